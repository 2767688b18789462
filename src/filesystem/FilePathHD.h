#pragma once
// The file source over one folder on disk, with a fixed access mode. Names are relative to the
// root and may not leave it: a name with a drive or stream colon, a '/', a leading '\' or a ".."
// component is refused.
#include "filesystem/FilePath.h"
#include "filesystem/HDNotification.h"

#include <memory>

class FilePathHD : public FilePath::Source
{
public:
    // CreateEx(root, mode, share = (mode is Mode_Read), no watching).
    static FilePathHD* Create(const char* root, u32 mode);
    // root: an operating-system folder with '\' separators. Reading sources need it to exist;
    // writing sources create it. With `watch`, the source reports files changed beneath its root.
    static FilePathHD* CreateEx(const char* root, u32 mode, bool share, bool watch);

    // root + name; writing modes create its folders, Mode_Read needs an existing file.
    bool ResolveName(char* out, const char* name, u32 mode) override;
    bool MakeRelative(char* out, const char* osPath) override;
    ByteStream* OpenStream(const char* name, u32 mode) override;
    bool DeleteFile(const char* name) override;
    bool CanAccess(const char* name, u32 mode) override;
    u32 GetPathType(const char* name) override;
    void FindFiles(const char* searchPath, FilePath::FileListObj* list) override;
    // Files changed beneath the root since the last call; false without watching.
    bool HasChanged(std::vector<FixedString<MAXPATH>>& changed) override;

    // Lower case, ending in '\'.
    const char* GetRoot() const { return m_root; }
    u32 GetMode() const { return m_mode; }

private:
    FilePathHD(const char* root, u32 mode, bool share, bool watch);

    bool Allows(u32 mode) const { return (mode & ~m_mode) == 0; }
    // root + name into a buffer of MAXPATH + 1 bytes; false when it does not fit.
    bool Join(char* out, const char* name) const;

    char m_root[MAXPATH];
    u32 m_mode;
    bool m_share;
    std::unique_ptr<HDNotification> m_notification;
};
