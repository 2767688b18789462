#pragma once
// The host scene as bytes: what a reading child process made of a scene file, handed to the
// parent, which rebuilds the same scene from them. The form is a chunky file of one data chunk
// ("HSCN") holding the load's report, the host's settings and file properties, the objects,
// materials, maps and modifiers the scene owns, and its nodes. The bytes come from a process that
// read an untrusted file, so the reader checks every count against the bytes left, every
// reference against what it may name, and every key time against the one before, before it is
// used or anything is allocated for it.
#include "max/SceneImport.h"

#include <string>

class ByteStream;

class SceneTransfer
{
public:
    // Writes the host's scene and the load's report (a failed load is its error and an empty
    // scene). False when the scene holds a class the form does not carry or the stream refused
    // bytes; what the stream holds is of no use then.
    static bool Write(Interface& host, const SceneImport::Report& report, ByteStream& out);
    // The same into the file behind a descriptor, from its start, cut to its end.
    static bool WriteToDescriptor(Interface& host, const SceneImport::Report& report, int fd);

    // Replaces the host's scene with the one the bytes hold and the report with theirs (the load
    // failed when report.error is set). False with `error` set when the bytes are refused; the
    // host's scene is empty then.
    static bool Read(const void* bytes, size_t size, Interface& host, SceneImport::Report& report,
                     std::string& error);

private:
    struct Writer;
    struct Reader;
};
