#include "filesystem/OSFileInternal.h"

#include "core/Debug.h"
#include "core/MakeFolder.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace OSFileDetail;

namespace OSFileDetail
{
constinit thread_local int t_lastError = 0;

// Records the reason of a failed call; always false, for the caller to return.
bool Failed(int error)
{
    t_lastError = error;
    return false;
}
} // namespace OSFileDetail

namespace
{
int NativeOpen(const char* name, int flags)
{
    const std::string native = OSFile::ToNativePath(name);
    int fd;
    do
        fd = open(native.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        Failed(errno);
    return fd;
}

u32 ResultOf(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENOTDIR:
        return OSFile::Result_NotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return OSFile::Result_AccessDenied;
    default:
        return OSFile::Result_Failed;
    }
}

// A target that cannot be reached: "not found" belongs to the source alone, so a missing folder of
// the target is a plain failure.
u32 TargetResultOf(int error)
{
    return error == ENOENT || error == ENOTDIR || error == EEXIST ? OSFile::Result_Failed : ResultOf(error);
}

// Copies the rest of in to out within the kernel, with no pass through this process (and a shared
// copy where the file system offers one): 1 done, -1 failed, 0 when nothing was copied (refused, or
// a file that shows no contents this way), which is left to reads and writes.
int CopyInKernel(int in, int out)
{
    bool started = false;
    for (;;)
    {
        const ssize_t put = copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return !started ? 0 : put == 0 ? 1 : -1;
        started = true;
    }
}

// Copies the rest of in to out through a buffer of this process.
bool CopyByReads(int in, int out)
{
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    for (;;)
    {
        const ssize_t got = read(in, buffer.get(), 1 << 16);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        for (ssize_t done = 0; done < got;)
        {
            const ssize_t put = write(out, buffer.get() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

// Copies the bytes and permission bits of an open file into a new one.
u32 CopyContents(int in, const char* to, bool failIfExists)
{
    struct stat st;
    if (fstat(in, &st) != 0)
        return OSFile::Result_Failed;
    if (S_ISDIR(st.st_mode))
        return OSFile::Result_AccessDenied;
    // Truncated only once it is known not to be the source under another spelling.
    const int out = NativeOpen(to, O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : 0));
    if (out < 0)
        return TargetResultOf(errno);
    struct stat target;
    if (fstat(out, &target) != 0 || (target.st_dev == st.st_dev && target.st_ino == st.st_ino) ||
        ftruncate(out, 0) != 0)
    {
        close(out);
        return OSFile::Result_Failed;
    }
    const int inKernel = CopyInKernel(in, out);
    const bool ok = inKernel > 0 || (inKernel == 0 && CopyByReads(in, out));
    fchmod(out, st.st_mode & 07777);
    close(out);
    return ok ? OSFile::Result_Done : OSFile::Result_Failed;
}
} // namespace

// --- attributes and handles -------------------------------------------------------------------------

u32 OSFile::GetAttributes(const char* name)
{
    dbAssert(name && name[0]);
    if (!name || !name[0])
        return 0;
    // The walk that finds the path's spelling on disk already learns what it leads to.
    struct stat st;
    bool exists = false;
    Resolve(name, &st, &exists);
    if (!exists)
        return 0;
    u32 attributes = Attr_Exists | (S_ISDIR(st.st_mode) ? Attr_Folder : Attr_File);
    if (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))
        attributes |= Attr_Writable;
    return attributes;
}

OSFile::Handle OSFile::Open(const char* name, u32 openMode, bool /*share*/, bool randomAccess)
{
    dbAssert(name && name[0]);
    if (!name || !name[0])
        return nullptr;
    int fd;
    std::string temporary, final;
    int slot = -1;
    // Not blocking while opening: a pipe without a writer or reader would block the open itself.
    switch (openMode)
    {
    case Open_Read:
        fd = NativeOpen(name, O_RDONLY | O_NONBLOCK);
        if (fd >= 0)
            posix_fadvise(fd, 0, 0, randomAccess ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
        break;
    case Open_ReadWrite:
        fd = NativeOpen(name, O_RDWR | O_CREAT | O_NONBLOCK);
        if (fd >= 0 && lseek(fd, 0, SEEK_END) < 0)
        {
            close(fd);
            fd = -1;
        }
        break;
    case Open_Write:
        if (t_wholeWrites == 0)
        {
            fd = NativeOpen(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK);
            break;
        }
        {
            // A new file costs three calls beside the temporary's open, write, close and rename, each
            // a check: the stat of the name (what stands there: its kind, bits and owner, for the
            // permission check; for a file that exists, the only call), the stat of its folder (that
            // the path still leads to the folder whose names are kept, and who may read it: a rename
            // of it or of a folder above it reaches no watch of it), and the read of the name cache's
            // queue (names made meanwhile by any process, so that no twin in another letter case is
            // made). The ending signals are held back around the temporary's creation (two calls) so
            // that none ends the process with it untracked. The temporary's folder is held open (an
            // open and a close) for the temporary to be made in and removed from, whatever the folder
            // is called by then. The temporary is private until the close, which looks at the name
            // again (a stat) and gives the new file its bits (a chmod): those a file made there takes,
            // asked now of its folder's default entries and of the umask (four calls). A file that
            // would be refused its rights is refused now, before anything is written; they are given
            // at the close (PutInPlace).
            struct stat old;
            bool replaces;
            final = Resolve(name, &old, &replaces);
            if (replaces && !MayReplace(final, old))
                return nullptr;
            int folder;
            MadeFileRights made;
            fd = OpenTemporary(final, replaces ? &old : nullptr, temporary, slot, folder, made);
            if (fd < 0)
            {
                Failed(errno);
                return nullptr;
            }
            // Made here as a new regular file, and opened blocking.
            return new HandleData{fd, std::move(temporary), std::move(final), slot, folder, std::move(made)};
        }
    default:
        dbBreak();
        return nullptr;
    }
    if (fd < 0)
        return nullptr;
    // Regular files only (a folder opens for reading on Linux but not as a Windows file).
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    const bool regular = error == 0 && S_ISREG(st.st_mode);
    if (!regular || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        // A pipe or device is refused by this layer alone, without a reason of the system.
        if (regular)
            error = errno;
        if (error)
            Failed(error);
        close(fd);
        return nullptr;
    }
    return new HandleData{fd, std::move(temporary), std::move(final), slot};
}

bool OSFile::Close(Handle handle)
{
    if (!dbVerify(handle))
        return false;
    const bool placed = handle->temporary.empty() ? close(handle->fd) == 0 || Failed(errno) : PutInPlace(*handle);
    delete handle;
    return placed;
}

void OSFile::Discard(Handle handle)
{
    if (!dbVerify(handle))
        return;
    close(handle->fd);
    if (!handle->temporary.empty())
    {
        RemoveTemporary(*handle);
        ForgetEntry(handle->slot);
        close(handle->folder);
    }
    delete handle;
}

u32 OSFile::Tell(Handle handle)
{
    if (!dbVerify(handle))
        return 0;
    const off_t position = lseek(handle->fd, 0, SEEK_CUR);
    if (position < 0)
    {
        dbBreak();
        return 0;
    }
    return position > off_t(UINT32_MAX) ? UINT32_MAX : u32(position);
}

bool OSFile::Seek(Handle handle, u32 position)
{
    if (!dbVerify(handle))
        return false;
    return lseek(handle->fd, off_t(position), SEEK_SET) >= 0;
}

u32 OSFile::GetSize(Handle handle)
{
    if (!dbVerify(handle))
        return 0;
    struct stat st;
    if (fstat(handle->fd, &st) != 0)
    {
        dbBreak();
        return 0;
    }
    return st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : u32(st.st_size);
}

bool OSFile::IsWritingWhole(Handle handle)
{
    return handle && !handle->temporary.empty();
}

u32 OSFile::Read(Handle handle, void* dest, u32 size)
{
    dbAssert(handle);
    dbAssert(dest);
    if (!handle || !dest)
        return 0;
    u32 done = 0;
    while (done < size)
    {
        const ssize_t got = read(handle->fd, static_cast<char*>(dest) + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            Failed(errno);
        if (got <= 0)
            break;
        done += u32(got);
    }
    return done;
}

namespace
{
// Writes at the position, or at the handle's own one when it is negative.
u32 Put(OSFile::Handle handle, const void* src, u32 size, off_t position)
{
    dbAssert(handle);
    dbAssert(src);
    dbAssert(size != 0);
    if (!handle || !src || size == 0)
        return 0;
    u32 done = 0;
    while (done < size)
    {
        const char* from = static_cast<const char*>(src) + done;
        const ssize_t put = position < 0 ? write(handle->fd, from, size - done)
                                         : pwrite(handle->fd, from, size - done, position + off_t(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            Failed(errno);
        if (put <= 0)
            break;
        done += u32(put);
    }
    return done;
}
} // namespace

u32 OSFile::Write(Handle handle, const void* src, u32 size)
{
    return Put(handle, src, size, -1);
}

u32 OSFile::WriteAt(Handle handle, u32 position, const void* src, u32 size)
{
    return Put(handle, src, size, off_t(position));
}

void OSFile::Flush(Handle handle)
{
    dbAssert(handle);
    if (handle && fsync(handle->fd) != 0)
        dbBreak();
}

// --- whole files ------------------------------------------------------------------------------------

u32 OSFile::Delete(const char* name)
{
    dbAssert(name && name[0]);
    if (!name || !name[0])
        return Result_Failed;
    if (unlink(ToNativePath(name).c_str()) == 0)
        return Result_Done;
    Failed(errno);
    return ResultOf(errno);
}

u32 OSFile::Move(const char* from, const char* to)
{
    dbAssert(from && from[0]);
    dbAssert(to && to[0]);
    if (!from || !from[0] || !to || !to[0])
        return Result_Failed;
    const std::string source = ToNativePath(from);
    const std::string target = ToNativePath(to);
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return Result_Done;
    int error = errno;
    // A disk that refuses the rename's flag (a FAT disk through FUSE, a share): nothing may stand at
    // the target, asked first.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
    {
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0)
            error = EEXIST;
        else if (errno != ENOENT)
            error = errno;
        else if (rename(source.c_str(), target.c_str()) == 0)
            return Result_Done;
        else
            error = errno;
    }
    if (error != EXDEV)
        return Exists(source) ? TargetResultOf(error) : ResultOf(error);

    // Another file system: a file is copied and then deleted, as Windows moves it between volumes.
    const int in = NativeOpen(from, O_RDONLY);
    if (in < 0)
        return ResultOf(errno);
    const u32 copied = CopyContents(in, to, true);
    close(in);
    if (copied != Result_Done)
        return copied;
    return unlink(source.c_str()) == 0 ? Result_Done : ResultOf(errno);
}

u32 OSFile::Copy(const char* from, const char* to, bool failIfExists)
{
    dbAssert(from && from[0]);
    dbAssert(to && to[0]);
    if (!from || !from[0] || !to || !to[0])
        return Result_Failed;
    const int in = NativeOpen(from, O_RDONLY);
    if (in < 0)
        return ResultOf(errno);
    const u32 result = CopyContents(in, to, failIfExists);
    close(in);
    return result;
}

u32 OSFile::GetModifiedTime(const char* name)
{
    dbAssert(name && name[0]);
    if (!name || !name[0])
        return 0;
    struct stat st;
    if (stat(ToNativePath(name).c_str(), &st) != 0 || st.st_mtime < 0 || st.st_mtime > time_t(UINT32_MAX))
        return 0;
    return u32(st.st_mtime);
}

bool OSFile::CreateFolder(const char* path)
{
    dbAssert(path && path[0]);
    if (!path || !path[0])
        return false;
    const std::string native = ToNativePath(path);
    const int error = MakeFolder(native.c_str());
    if (error == 0)
        return true;
    struct stat st;
    if (error != EEXIST)
        return Failed(error);
    // A dangling link or a link loop stands at the name: the reason is where it leads.
    if (stat(native.c_str(), &st) != 0)
        return Failed(errno);
    // What stands at the name is no folder, as the system says of a path through a file.
    return S_ISDIR(st.st_mode) || Failed(ENOTDIR);
}

int OSFile::GetLastError()
{
    return t_lastError;
}

void OSFile::SetLastError(int error)
{
    t_lastError = error;
}

const char* OSFile::GetLastErrorText()
{
    return DescribeError(t_lastError);
}

std::string OSFile::GetLastErrorSuffix()
{
    return t_lastError ? std::string(": ") + GetLastErrorText() : std::string();
}
