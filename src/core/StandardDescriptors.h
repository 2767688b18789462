#pragma once
// The standard descriptors 0, 1 and 2 of a process started with some of them closed (by a runner or
// daemon that closes them instead of pointing them at /dev/null). Whatever the process opens next
// takes the lowest free number: its prints then land in a file of its own, and a child that points
// its output at /dev/null closes that file under it.

// Opens /dev/null on each of 0, 1 and 2 that is closed, as careful daemons do: what is printed there
// goes nowhere. It calls only the system, so it may run before any constructor. Where one is closed
// and /dev/null cannot be opened, the process cannot work safely: it says so on stderr where that is
// open, and ends with status 1.
void OpenStandardDescriptors();

// `fd` itself; or where it is one of 0, 1 and 2, a duplicate above them with its close-on-exec flag,
// the original closed: a descriptor a child must keep survives the child pointing its standard
// descriptors elsewhere. -1 with errno (and `fd` closed) where no duplicate can be had.
int AboveStandardDescriptors(int fd);
