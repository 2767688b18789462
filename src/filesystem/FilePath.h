#pragma once
// The process-wide alias table. Every file name is an alias path: an alias name, a colon and a
// path relative to that alias. Each alias holds prioritised sources; asking for a file asks them
// in order and the first that can serve wins. Nothing here throws: failures give null, false,
// 0 or an invalid id, with a warning for a missing alias.
#include "core/FixedString.h"
#include "core/SharedPtr.h"
#include "filesystem/ByteStream.h"

#include <functional>
#include <vector>

class FilePath
{
public:
    class SourceID
    {
    public:
        static const SourceID InvalidID;

        SourceID() = default;
        explicit SourceID(u32 value) : m_value(value) {}
        u32 GetValue() const { return m_value; }
        bool IsValid() const { return m_value != 0; }
        bool operator==(const SourceID& other) const { return m_value == other.m_value; }
        bool operator!=(const SourceID& other) const { return m_value != other.m_value; }
        bool operator<(const SourceID& other) const { return m_value < other.m_value; }

    private:
        u32 m_value = 0;
    };

    // Receives each name a source reports.
    class FileListObj
    {
    public:
        virtual void AddFile(const char* name) = 0;
        virtual ~FileListObj();
    };

    // A provider of files behind an alias. Names are relative to the source's root with '\'
    // separators; name buffers hold MAXPATH + 1 bytes.
    class Source
    {
    public:
        virtual ~Source();
        virtual bool ResolveName(char* out, const char* name, u32 mode) = 0;
        virtual bool MakeRelative(char* out, const char* osPath) = 0;
        virtual ByteStream* OpenStream(const char* name, u32 mode) = 0;
        virtual bool DeleteFile(const char* name) = 0;
        virtual bool CanAccess(const char* name, u32 mode) = 0;
        // 0 missing, 1 file, 2 folder.
        virtual u32 GetPathType(const char* name) = 0;
        // Reports the bare name of every entry matching the search path's wildcards.
        virtual void FindFiles(const char* searchPath, FileListObj* list) = 0;
        virtual bool HasChanged(std::vector<FixedString<MAXPATH>>& changed);
    };

    // Told about each changed file beneath the folder it was registered for.
    class ChangeListener
    {
    public:
        virtual ~ChangeListener();
        // aliasPath: lower case, with its alias.
        virtual void OnFileChanged(const char* aliasPath) = 0;
    };

    // Told about every successful open.
    class OpenObserver
    {
    public:
        virtual ~OpenObserver();
        virtual void OnOpen(const char* relativePath, const char* alias, const char* sourceIdText) = 0;
    };

    enum SEARCH_Type : u32
    {
        SEARCH_Files = 0,
        SEARCH_Folders = 1,
        SEARCH_Both = 2,
    };

    // The alias paths a search found, each once (compared without regard to case). Copies share
    // one list.
    class FileSet : public FileListObj
    {
    public:
        // prefix: the alias path of a folder, ending in '\'.
        explicit FileSet(const char* prefix = "");
        FileSet(const FileSet& other);
        FileSet& operator=(const FileSet& other);
        ~FileSet() override;
        void AddFile(const char* name) override;
        u32 GetCount() const;
        const char* GetFileName(u32 index) const;
        void Sort(const std::function<bool(const char*, const char*)>& less);

    private:
        struct Data;
        SharedPtr<Data> m_data;
    };

    // Registration. The table owns an added source; on refusal the caller keeps it.
    static bool AddAlias(const char* alias, const char* idText, s32 priority, Source* source);
    static bool RemoveAlias(const char* alias, const char* idText);
    // Whether alias has a source registered as idText (adding it again is a programming error).
    static bool HasAlias(const char* alias, const char* idText);

    static ByteStreamPtr OpenStream(const char* name, u32 mode);
    static ByteStreamPtr OpenStreamFromSource(const char* name, u32 mode, SourceID source);
    // source must be invalid on entry; it receives the id of the source that opened the stream.
    static ByteStreamPtr OpenStreamGetSource(const char* name, u32 mode, SourceID& source);
    static SourceID FindSource(const char* name, u32 mode);
    static u32 GetPathType(const char* name);
    static bool DeleteFile(const char* name);
    // name (MAXPATH + 1 bytes) becomes what the first accepting source resolves it to.
    static bool FindFile(char* name, u32 mode);
    static bool ConvertToAliasPath(char* path);
    static bool IsAliasPath(const char* name);
    static FileSet FindFiles(const char* searchPath, bool recurse, SEARCH_Type type);

    // alias: the lower-cased text before the first colon; path: the cleaned relative path.
    static bool ParseName(const char* name, char* alias, char* path);
    static bool SplitPath(const char* fullPath, char* alias, char* folder, char* name, char* extension);
    static bool MakePath(char* fullPath, const char* alias, const char* folder, const char* name,
                         const char* extension);
    static void ToLowerForwardSlashes(char* path);

    // Observers are not owned.
    static bool RegisterOpenObserver(const char* name, OpenObserver* observer);
    static bool UnregisterOpenObserver(const char* name);

    // Listeners are not owned and are held once per alias and folder (the folder part of the path,
    // without regard to case). A null path removes the listener everywhere.
    static bool AddChangeListener(const char* aliasPath, ChangeListener* listener);
    static void RemoveChangeListener(ChangeListener* listener, const char* aliasPath);
    // Collects the changes of every source and passes each changed file to the listeners of every
    // folder whose path it contains. Call it regularly from the thread that made the sources.
    static void Update();

private:
    static ByteStreamPtr Open(const char* name, u32 mode, SourceID& source);
};
