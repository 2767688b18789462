#include "filesystem/FolderNames.h"
#include "DriveFolder.h"
#include "core/CaseFold.h"
#include "core/NameShown.h"
#include "filesystem/OSFile.h"
#include "support/CaseBlindDisk.h"
#include "support/Descriptor.h"
#include "support/Fork.h"
#include "support/ScopedChild.h"
#include "support/TempFolder.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Runs `change` in a process of its own and waits for it; false when it did not end well.
bool InAnotherProcess(const std::function<void()>& change)
{
    const pid_t child = test::Fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        change();
        _exit(0);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `run` on the disk of the temporary folder, then on one that finds names in any case where the
// machine can make one (or says why not): whether the disk finds names in any case, and a folder on it.
void OnEachDisk(const test::CaseBlindDisk& blind,
                const std::function<void(bool caseBlind, const std::string& disk)>& run)
{
    for (const bool caseBlind : {false, true})
    {
        if (caseBlind && !blind.Failure().empty())
            ADD_FAILURE() << blind.Failure();
        else if (caseBlind && !blind.WhyNot().empty())
            std::printf("not run on a disk that ignores case: %s\n", blind.WhyNot().c_str());
        else
            run(caseBlind, caseBlind ? blind.Path() : test::FolderForTrees());
    }
}

void Touch(const std::string& path)
{
    test::WriteFile(path, "");
}

void SetReadTime(const std::string& path, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

time_t ReadTime(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_atim.tv_sec : 0;
}

void ReadFolder(const std::string& path)
{
    if (DIR* dir = opendir(path.c_str()))
    {
        while (readdir(dir))
        {
        }
        closedir(dir);
    }
}
} // namespace

// The spelling on disk of a name written in any letter case, as it stands when asked: looked up
// once, then again after another process changed the folder. The second look must never answer
// what the folder held before.
TEST(FolderNames, SpellingsFollowEveryChangeToTheFolder)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> files; // made before the first look
        const char* asked;
        const char* before; // the answer, under the drive folder
        std::function<void(const test::DriveFolder&)> change;
        const char* after;
    };
    const Case cases[] = {
        {"another spelling", {"Out/Tank.SVM"}, "c:\\out\\tank.svm", "Out/Tank.SVM", nullptr, "Out/Tank.SVM"},
        {"two spellings, the first in byte order",
         {"Out/tank.svm", "Out/TANK.svm", "Out/Tank.svm"},
         "c:\\OUT\\tank.SVM",
         "Out/TANK.svm",
         nullptr,
         "Out/TANK.svm"},
        {"a missing file keeps its spelling",
         {"Out/a.svm"},
         "c:\\OUT\\New.svm",
         "Out/New.svm",
         nullptr,
         "Out/New.svm"},
        {"a missing folder keeps the rest",
         {"Out/a.svm"},
         "c:\\out\\Units\\TANK.svm",
         "Out/Units/TANK.svm",
         nullptr,
         "Out/Units/TANK.svm"},
        {"an exact spelling wins",
         {"Out/tank.svm", "Out/Tank.svm"},
         "c:\\Out\\Tank.svm",
         "Out/Tank.svm",
         nullptr,
         "Out/Tank.svm"},
        {"a spelling made after a miss",
         {"Out/a.svm"},
         "c:\\out\\tank.svm",
         "Out/tank.svm",
         [](const test::DriveFolder& d) { Touch(d.Native("Out/TANK.SVM")); },
         "Out/TANK.SVM"},
        {"a spelling removed",
         {"Out/TANK.SVM"},
         "c:\\out\\tank.svm",
         "Out/TANK.SVM",
         [](const test::DriveFolder& d) { fs::remove(d.Native("Out/TANK.SVM")); },
         "Out/tank.svm"},
        {"a file renamed to another spelling",
         {"Out/TANK.SVM"},
         "c:\\out\\tank.svm",
         "Out/TANK.SVM",
         [](const test::DriveFolder& d) { fs::rename(d.Native("Out/TANK.SVM"), d.Native("Out/Tank.Svm")); },
         "Out/Tank.Svm"},
        {"two names exchanged",
         {"Out/TANK.SVM", "Out/Other.svm"},
         "c:\\out\\other.svm",
         "Out/Other.svm",
         [](const test::DriveFolder& d)
         {
             if (renameat2(AT_FDCWD, d.Native("Out/TANK.SVM").c_str(), AT_FDCWD,
                           d.Native("Out/Other.svm").c_str(), RENAME_EXCHANGE) != 0)
                 _exit(1);
         },
         "Out/Other.svm"},
        {"a spelling added that comes first",
         {"Out/tank.svm"},
         "c:\\out\\Tank.svm",
         "Out/tank.svm",
         [](const test::DriveFolder& d) { Touch(d.Native("Out/TANK.svm")); },
         "Out/TANK.svm"},
        {"the first of two spellings removed",
         {"Out/tank.svm", "Out/TANK.svm"},
         "c:\\out\\Tank.svm",
         "Out/TANK.svm",
         [](const test::DriveFolder& d) { fs::remove(d.Native("Out/TANK.svm")); },
         "Out/tank.svm"},
        {"the folder replaced by another of the same name",
         {"Out/TANK.SVM"},
         "c:\\out\\tank.svm",
         "Out/TANK.SVM",
         [](const test::DriveFolder& d)
         {
             fs::rename(d.Native("Out"), d.Native("Old"));
             fs::create_directory(d.Native("Out"));
             Touch(d.Native("Out/Tank.svm"));
         },
         "Out/Tank.svm"},
        {"the folder renamed to another spelling",
         {"Out/TANK.SVM"},
         "c:\\out\\tank.svm",
         "Out/TANK.SVM",
         [](const test::DriveFolder& d) { fs::rename(d.Native("Out"), d.Native("OUT")); },
         "OUT/TANK.SVM"},
        {"the folder removed",
         {"Out/TANK.SVM"},
         "c:\\out\\tank.svm",
         "Out/TANK.SVM",
         [](const test::DriveFolder& d) { fs::remove_all(d.Native("Out")); },
         "out/tank.svm"},
        {"a folder made in place of a missing one",
         {"Out/a.svm"},
         "c:\\out\\units\\tank.svm",
         "Out/units/tank.svm",
         [](const test::DriveFolder& d)
         {
             fs::create_directory(d.Native("Out/Units"));
             Touch(d.Native("Out/Units/Tank.svm"));
         },
         "Out/Units/Tank.svm"},
        // A forked copy shares its parent's queue of change reports; what it reads there for its
        // own looks must not be lost to the parent.
        {"a copy of this process that looks names up itself",
         {"Out/a.svm"},
         "c:\\out\\tank.svm",
         "Out/tank.svm",
         [](const test::DriveFolder& d)
         {
             Touch(d.Native("Out/TANK.SVM"));
             if (OSFile::ToNativePath("c:\\out\\TANK.svm") != d.Native("Out/TANK.SVM"))
                 _exit(1);
         },
         "Out/TANK.SVM"},
    };
    for (const Case& c : cases)
    {
        test::DriveFolder drive;
        for (const char* file : c.files)
            drive.Put(file, "x");
        EXPECT_EQ(OSFile::ToNativePath(c.asked), drive.Native(c.before)) << c.what;
        if (c.change)
        {
            ASSERT_TRUE(InAnotherProcess([&] { c.change(drive); })) << c.what;
        }
        EXPECT_EQ(OSFile::ToNativePath(c.asked), drive.Native(c.after)) << c.what;
    }
}

// Writing a new file into a folder must not read the whole folder again: the spelling of a new
// name is found from what is known of the folder. Seen by the folder's access time, which reading
// it sets (on file systems that record it).
TEST(FolderNames, ANewNameInAKnownFolderIsFoundWithoutReadingTheFolderAgain)
{
    test::DriveFolder drive;
    drive.Put("Out/a.svm", "x");
    drive.MakeFolder("Probe");
    Touch(drive.Native("Probe/a"));
    SetReadTime(drive.Native("Probe"), 1);
    ReadFolder(drive.Native("Probe"));
    if (ReadTime(drive.Native("Probe")) == 1)
        GTEST_SKIP() << "this file system does not record that a folder was read";
    const int reports = inotify_init1(IN_CLOEXEC);
    if (reports < 0)
        GTEST_SKIP() << "the kernel reports no changes to this process";
    close(reports);

    EXPECT_EQ(OSFile::ToNativePath("c:\\out\\New0.svm"), drive.Native("Out/New0.svm"));
    for (int i = 1; i <= 3; ++i)
    {
        Touch(drive.Native("Out/New" + std::to_string(i - 1) + ".svm"));
        SetReadTime(drive.Native("Out"), 1);
        const std::string name = "New" + std::to_string(i) + ".svm";
        EXPECT_EQ(OSFile::ToNativePath(("c:\\out\\" + name).c_str()), drive.Native("Out/" + name));
        EXPECT_EQ(ReadTime(drive.Native("Out")), 1) << name << ": the folder was read again";
    }
}

// Several threads writing into one folder and looking up spellings there at once, each finding its
// own files' spellings and keeping those of its missing names: `asked` gives the name asked for a
// name in the folder, `native` where it stands.
void ExpectSpellingsFromThreads(const std::function<std::string(const std::string&)>& asked,
                                const std::function<std::string(const std::string&)>& native)
{
    const int threadCount = 4, namesEach = 150;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < namesEach; ++i)
                {
                    const std::string stem = std::to_string(t) + "_" + std::to_string(i);
                    Touch(native("T" + stem + ".SVM"));
                    if (OSFile::ToNativePath(asked("t" + stem + ".svm").c_str()) !=
                        native("T" + stem + ".SVM"))
                        ++wrong;
                    if (OSFile::ToNativePath(asked("Missing" + stem + ".svm").c_str()) !=
                        native("Missing" + stem + ".svm"))
                        ++wrong;
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(FolderNames, SpellingsAreFoundFromSeveralThreadsAtOnce)
{
    test::DriveFolder drive;
    drive.MakeFolder("Out");
    ExpectSpellingsFromThreads([](const std::string& name) { return "c:\\OUT\\" + name; },
                               [&](const std::string& name) { return drive.Native("Out/" + name); });
}

// On a disk that finds names in any case, each spelt as its folders list them, however deep.
TEST(FolderNames, SpellingsOnADiskThatIgnoresCaseAreFoundFromSeveralThreadsAtOnce)
{
    const test::CaseBlindDisk disk;
    ASSERT_EQ(disk.Failure(), "");
    if (!disk.WhyNot().empty())
        GTEST_SKIP() << "no disk that ignores letter case: " << disk.WhyNot();
    const test::TempFolder top(disk.Path());
    fs::create_directories(top.File("Deep/Units/Out"));
    ExpectSpellingsFromThreads([&](const std::string& name) { return top.File("DEEP/units/OUT/" + name); },
                               [&](const std::string& name) { return top.File("Deep/Units/Out/" + name); });
}

// A folder on the way to a name, renamed or made again in another letter case while the process
// runs, by it or by another process, is spelt as it is listed now, on a disk that finds names in
// any case (where the name stands in every spelling) as elsewhere.
TEST(FolderNames, AFolderOnTheWayChangedInAnotherCaseIsSpeltAnew)
{
    const test::CaseBlindDisk blind;
    const struct
    {
        const char* what;
        const char* folder; // below the test's folder, as it stands first
        const char* then;   // as it stands after
        bool elsewhere;     // changed by another process
        bool madeAgain;     // a new folder, the old one moved aside
    } cases[] = {
        {"the top folder", "top", "TOP", false, false},
        {"a folder between", "top/units", "top/Units", false, false},
        {"the file's own folder", "top/units/x", "top/units/X", false, false},
        {"a folder between, by another process", "top/units", "top/uNITS", true, false},
        {"a folder between, made again", "top/units", "top/UNITS", false, true},
        {"the file's own folder, made again by another process", "top/units/x", "top/units/X", true, true},
    };
    OnEachDisk(blind,
               [&](const bool caseBlind, const std::string& disk)
               {
                   for (const auto& c : cases)
                   {
                       SCOPED_TRACE(std::string(c.what) + (caseBlind ? ", on a disk that ignores case" : ""));
                       const test::TempFolder at(disk);
                       fs::create_directories(at.File("top/units/x"));
                       Touch(at.File("top/units/x/f.sgm"));
                       const std::string file = at.File("Top/UNITS/x/F.sgm"),
                                         missing = at.File("TOP/units/X/new.sgm");
                       EXPECT_EQ(OSFile::ToNativePath(file.c_str()), at.File("top/units/x/f.sgm"));
                       EXPECT_EQ(OSFile::ToNativePath(missing.c_str()), at.File("top/units/x/new.sgm"));

                       const auto change = [&]
                       {
                           if (c.madeAgain)
                           {
                               fs::rename(at.File(c.folder), at.File("aside"));
                               fs::create_directories(at.File("top/units/x"));
                               Touch(at.File("top/units/x/f.sgm"));
                               fs::rename(at.File(c.folder), at.File(c.then));
                           }
                           else
                               fs::rename(at.File(c.folder), at.File(c.then));
                       };
                       if (c.elsewhere)
                           ASSERT_TRUE(InAnotherProcess(change));
                       else
                           change();
                       const std::string now =
                           at.File(c.then) + at.File("top/units/x/f.sgm").substr(at.File(c.folder).size());
                       EXPECT_EQ(OSFile::ToNativePath(file.c_str()), now);
                       bool found = false;
                       EXPECT_EQ(OSFile::SpeltOnDisk(file.c_str(), found), now);
                       EXPECT_TRUE(found);
                       EXPECT_EQ(OSFile::ToNativePath(missing.c_str()),
                                 fs::path(now).parent_path() / "new.sgm");
                   }
               });
}

// A folder's spelling holds only while its folders report no change to the names on the way: a
// folder renamed in another case, its old name left as a link to it (so that the old spelling still
// leads to the same folder), is spelt as listed now, also where the renamed name was looked up in
// between.
TEST(FolderNames, AFolderSpellingFollowsARenameWhereTheOldNameStillLeadsToIt)
{
    for (const bool lookedUpBetween : {false, true})
    {
        SCOPED_TRACE(lookedUpBetween ? "the name looked up in between" : "nothing looked up in between");
        const test::TempFolder at;
        fs::create_directories(at.File("top/units/x"));
        const std::vector<std::string_view> parts = {"TOP", "UNITS", "X"};
        std::string spelt;
        struct stat status;
        ASSERT_TRUE(FolderNames::SpeltFolder(at.Path(), parts, spelt, status));
        EXPECT_EQ(spelt, at.File("top/units/x"));

        fs::rename(at.File("top/units"), at.File("top/Units"));
        fs::create_directory_symlink("Units", at.File("top/units"));
        if (lookedUpBetween)
        {
            std::string found;
            EXPECT_TRUE(FolderNames::Find(at.File("top"), "units", found));
            EXPECT_EQ(found, "Units"); // of the two, the first in byte order
        }
        ASSERT_TRUE(FolderNames::SpeltFolder(at.Path(), parts, spelt, status));
        EXPECT_EQ(spelt, at.File("top/Units/x"));
    }
}

// A folder's spelling holds only while its name still leads to the folder it was spelt for. The
// folder the names start from (the base, which no kept folder reports on) made again, or reached
// through a link led elsewhere, holds a name of another case before the old one in byte order: the
// old spelling still stands, but is not that folder's, and the folder is spelt anew.
TEST(FolderNames, AFolderSpellingFromABaseMadeAgainIsSpeltAnew)
{
    const struct
    {
        const char* what;
        bool linked; // the base a link, led to another folder; else a folder, made again
    } cases[] = {{"the base made again", false}, {"the base a link led elsewhere", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const test::TempFolder at;
        const std::string base = at.File("base");
        if (c.linked)
            fs::create_directory_symlink("first", base);
        fs::create_directories(at.File(c.linked ? "first/top/units" : "base/top/units"));
        const std::vector<std::string_view> parts = {"TOP", "UNITS"};
        std::string spelt;
        struct stat status;
        ASSERT_TRUE(FolderNames::SpeltFolder(base, parts, spelt, status));
        EXPECT_EQ(spelt, base + "/top/units");

        if (c.linked)
        {
            fs::create_directories(at.File("second/top/units"));
            fs::create_directories(at.File("second/top/Units"));
            fs::remove(base);
            fs::create_directory_symlink("second", base);
        }
        else
        {
            fs::rename(base, at.File("aside"));
            fs::create_directories(base + "/top/units");
            fs::create_directories(base + "/top/Units");
        }
        ASSERT_TRUE(FolderNames::SpeltFolder(base, parts, spelt, status));
        // Of the two, the first in byte order, and the status is that folder's.
        EXPECT_EQ(spelt, base + "/top/Units");
        struct stat units;
        ASSERT_EQ(stat((base + "/top/Units").c_str(), &units), 0);
        EXPECT_EQ(status.st_ino, units.st_ino);
    }
}

// A folder's spelling, used again and again while many other folders are looked in, stays known
// without reading the folders on the way again.
TEST(FolderNames, AFolderSpellingInUseKeepsItsFoldersKnown)
{
    const test::TempFolder at;
    fs::create_directories(at.File("top/units"));
    SetReadTime(at.File("top"), 1);
    ReadFolder(at.File("top"));
    if (ReadTime(at.File("top")) == 1)
        GTEST_SKIP() << "this file system does not record that a folder was read";
    const std::vector<std::string_view> parts = {"TOP", "UNITS"};
    std::string spelt;
    struct stat status;
    ASSERT_TRUE(FolderNames::SpeltFolder(at.Path(), parts, spelt, status));
    SetReadTime(at.File("top"), 1);
    for (int i = 0; i < 100; ++i)
    {
        const std::string other = at.File("other" + std::to_string(i));
        fs::create_directory(other);
        std::string found;
        FolderNames::Find(other, "x", found);
        ASSERT_TRUE(FolderNames::SpeltFolder(at.Path(), parts, spelt, status));
        EXPECT_EQ(spelt, at.File("top/units"));
    }
    EXPECT_EQ(ReadTime(at.File("top")), 1) << "the folder on the way was read again";
}

// Looked up directly: the working folder when none is named, nothing in a folder that is not there.
TEST(FolderNames, FindsInTheWorkingFolderAndNotInAMissingOne)
{
    test::DriveFolder drive;
    drive.Put("Data/Tank.svm", "x");
    std::string found;
    EXPECT_TRUE(FolderNames::Find(drive.Native("Data"), "TANK.SVM", found));
    EXPECT_EQ(found, "Tank.svm");
    EXPECT_FALSE(FolderNames::Find(drive.Native("Data"), "tank.svmx", found));
    EXPECT_FALSE(FolderNames::Find(drive.Native("Nothing"), "tank.svm", found));
    EXPECT_FALSE(FolderNames::Find(drive.Native("Data/Tank.svm"), "x", found));
    test::ScopedCurrentFolder here(drive.Native("Data"));
    EXPECT_TRUE(FolderNames::Find("", "tank.SVM", found));
    EXPECT_EQ(found, "Tank.svm");
}

// Every spelling of a name stands for it, in its folder as a write finds the folder, and a change by
// another process is seen at once.
TEST(FolderNames, EverySpellingOfANameIsListed)
{
    test::DriveFolder drive;
    drive.Put("Data/units/tank.sgm", "x");
    drive.Put("Data/units/Tank.sgm", "y");
    drive.Put("Data/units/tanks.sgm", "z");
    const std::vector<std::string> both = {drive.Native("Data/units/Tank.sgm"),
                                           drive.Native("Data/units/tank.sgm")};
    EXPECT_EQ(OSFile::SpellingsOnDisk(drive.Native("DATA/Units/TANK.SGM").c_str()), both);
    EXPECT_EQ(OSFile::SpellingsOnDisk(drive.Native("Data/units/tank.sgm").c_str()), both);
    ASSERT_TRUE(InAnotherProcess([&] { Touch(drive.Native("Data/units/TANK.sgm")); }));
    EXPECT_EQ(OSFile::SpellingsOnDisk(drive.Native("Data/units/tank.sgm").c_str()).size(), 3u);
    EXPECT_TRUE(OSFile::SpellingsOnDisk(drive.Native("Data/units/tank.svm").c_str()).empty());
    EXPECT_TRUE(OSFile::SpellingsOnDisk(drive.Native("Nothing/tank.sgm").c_str()).empty());
    test::ScopedCurrentFolder here(drive.Native("Data/units"));
    EXPECT_EQ(OSFile::SpellingsOnDisk("TANKS.sgm"), std::vector<std::string>{"tanks.sgm"});
}

// Every part of a name counts, folders included: each file the name stands for in any case is
// listed, and a name spelt as none of several is said to stand for them all.
TEST(FolderNames, EveryPartOfANameIsLookedFor)
{
    test::DriveFolder drive;
    drive.Put("Data/units/tank.sgm", "x");
    drive.Put("Data/Units/tank.sgm", "y");
    drive.Put("data/units/Tank.sgm", "z");
    drive.Put("Data/Units/other.sgm", "w");
    const std::vector<std::string> all = {drive.Native("Data/Units/tank.sgm"),
                                          drive.Native("Data/units/tank.sgm"),
                                          drive.Native("data/units/Tank.sgm")};
    EXPECT_EQ(OSFile::SpellingsOnDisk(drive.Native("DATA/UNITS/TANK.SGM").c_str()), all);
    EXPECT_EQ(OSFile::SpellingsOnDisk("c:\\DATA\\units\\tank.sgm"), all);
    EXPECT_EQ(OSFile::SpellingsOnDisk(drive.Native("data/UNITS/other.sgm").c_str()),
              std::vector<std::string>{drive.Native("Data/Units/other.sgm")});
    EXPECT_EQ(OSFile::WhyNotOneFile(drive.Native("Data/Units/tank.sgm")), "");
    const std::string name = drive.Native("DATA/Units/tank.sgm");
    EXPECT_EQ(OSFile::WhyNotOneFile(name), "'" + NameWithEscapes(name) + "' stands for '" +
                                               NameWithEscapes(all[0]) + "', '" + NameWithEscapes(all[1]) +
                                               "' and '" + NameWithEscapes(all[2]) +
                                               "', whose names differ only in letter case");
}

// Letters past ASCII are matched without regard to case as ASCII ones are, in the file's name and in
// its folders, on a disk that keeps case and on one that finds names in any case alike; bytes that are
// no UTF-8 match only themselves.
TEST(FolderNames, LettersPastAsciiHaveOneNameInEveryCase)
{
    const test::CaseBlindDisk blind;
    const struct
    {
        const char* what;
        std::vector<const char*> files; // under the disk's folder; on a case-blind disk, the first only
        const char* asked;
        std::vector<const char*> found; // what the name stands for, on a disk that keeps case
    } cases[] = {
        {"ASCII", {"units/Tank.sgm"}, "UNITS/tank.SGM", {"units/Tank.sgm"}},
        {"an accented letter", {"units/é.sgm", "units/É.sgm"}, "units/É.sgm", {"units/É.sgm", "units/é.sgm"}},
        {"an accented letter asked in the other case", {"units/é.sgm"}, "units/É.sgm", {"units/é.sgm"}},
        {"three sigmas", {"units/σ.sgm", "units/ς.sgm"}, "units/Σ.sgm", {"units/ς.sgm", "units/σ.sgm"}},
        {"full-width letters", {"units/ａ.sgm"}, "units/Ａ.sgm", {"units/ａ.sgm"}},
        {"a folder",
         {"Ünits/tank.sgm", "ünits/tank.sgm"},
         "ÜNITS/tank.sgm",
         {"Ünits/tank.sgm", "ünits/tank.sgm"}},
        {"bytes that are no UTF-8", {"units/\xE9.sgm"}, "units/\xC9.sgm", {}},
    };
    OnEachDisk(blind,
               [&](const bool caseBlind, const std::string& disk)
               {
                   for (const auto& c : cases)
                   {
                       SCOPED_TRACE(std::string(c.what) + (caseBlind ? ", on a disk that ignores case" : ""));
                       // exFAT keeps no name that is no UTF-8.
                       if (caseBlind && std::string(c.what) == "bytes that are no UTF-8")
                           continue;
                       const test::TempFolder top(disk);
                       const auto at = [&](const std::string& name) { return top.File(name); };
                       const size_t made = caseBlind ? 1 : c.files.size();
                       for (size_t i = 0; i < made; ++i)
                       {
                           fs::create_directories(fs::path(at(c.files[i])).parent_path());
                           Touch(at(c.files[i]));
                       }
                       std::vector<std::string> expected;
                       for (const char* found : c.found)
                           if (!caseBlind || found == std::string(c.files[0]))
                               expected.push_back(at(found));
                       EXPECT_EQ(OSFile::SpellingsOnDisk(at(c.asked).c_str()), expected);
                       // The name is written into the file on disk, under its spelling there.
                       if (expected.size() == 1)
                       {
                           EXPECT_EQ(OSFile::ToNativePath(at(c.asked).c_str()), expected[0]);
                           OSFileWholeWrite whole;
                           OSFile::Handle file =
                               OSFile::Open(at(c.asked).c_str(), OSFile::Open_Write, true, false);
                           ASSERT_NE(file, nullptr);
                           EXPECT_TRUE(OSFile::Close(file));
                           EXPECT_EQ(OSFile::SpellingsOnDisk(at(c.asked).c_str()), expected);
                       }
                   }
               });
}

// A disk that finds names in any case takes two spellings as one name by its own table; the one-name
// rule counts that answer too, which it does where every two names the disk takes as one fold alike:
// letters whose case pairs are irregular, each written alone, and every other looked for beside it.
TEST(FolderNames, NamesTheDiskTakesAsOneFoldAlike)
{
    const test::CaseBlindDisk disk;
    ASSERT_EQ(disk.Failure(), "");
    if (!disk.WhyNot().empty())
        GTEST_SKIP() << "no disk that ignores letter case: " << disk.WhyNot();
    const std::vector<std::string> letters = {
        "i", "I", "ı", "İ", "s", "S", "ſ", "k", "K", "K", "µ", "μ", "Μ", "σ", "ς", "Σ", "ǆ", "ǅ", "Ǆ", "ß",
        "ẞ", "ͅ",  "ι", "Ι", "ι", "ϐ", "β", "Β", "ẛ", "ṡ", "Ṡ", "å", "Å", "Å", "ω", "Ω", "Ω", "ϑ", "θ", "ϴ"};
    const test::TempFolder top(disk.Path());
    int takenAsOne = 0;
    for (size_t i = 0; i < letters.size(); ++i)
    {
        const std::string folder = top.File(std::to_string(i));
        ASSERT_TRUE(fs::create_directory(folder));
        Touch(folder + "/" + letters[i] + ".svm");
        for (const std::string& other : letters)
        {
            struct stat st;
            if (other == letters[i] || stat((folder + "/" + other + ".svm").c_str(), &st) != 0)
                continue;
            ++takenAsOne;
            EXPECT_TRUE(CaseFold::Equal(letters[i], other)) << letters[i] << " and " << other;
        }
    }
    EXPECT_GT(takenAsOne, 0) << "the disk took no two of these letters as one";
}

// On a disk that itself finds a name in any case, a name is spelt as the disk lists it: a file
// written anew keeps its name, and a folder that stands is written into as it is spelt.
TEST(FolderNames, ADiskThatIgnoresCaseKeepsItsSpelling)
{
    const test::CaseBlindDisk disk;
    ASSERT_EQ(disk.Failure(), "");
    if (!disk.WhyNot().empty())
        GTEST_SKIP() << "no disk that ignores letter case: " << disk.WhyNot();
    const std::string folder = disk.Path() + "/Units";
    ASSERT_TRUE(fs::create_directory(folder));
    test::WriteFile(folder + "/hide.sgm", "old");
    bool found = false;
    EXPECT_EQ(OSFile::SpeltOnDisk((disk.Path() + "/UNITS/HIDE.SGM").c_str(), found), folder + "/hide.sgm");
    EXPECT_TRUE(found);
    EXPECT_EQ(OSFile::ToNativePath((disk.Path() + "/units/New.sgm").c_str()), folder + "/New.sgm");
    EXPECT_EQ(OSFile::SpellingsOnDisk((disk.Path() + "/units/HIDE.sgm").c_str()),
              std::vector<std::string>{folder + "/hide.sgm"});
    {
        OSFileWholeWrite whole;
        OSFile::Handle file =
            OSFile::Open((disk.Path() + "/UNITS/Hide.SGM").c_str(), OSFile::Open_Write, true, false);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(OSFile::Write(file, "new", 3), 3u);
        EXPECT_TRUE(OSFile::Close(file));
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"hide.sgm"});
    std::ifstream in(folder + "/hide.sgm");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

namespace
{
// A folder's name as /proc/self/mountinfo spells it: a blank, a tab, a line end or a backslash as
// its octal escape.
std::string AsMountInfoSpellsIt(const std::string& path)
{
    std::string spelt;
    for (const char c : path)
    {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
        {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", unsigned(static_cast<unsigned char>(c)));
            spelt += escape;
        }
        else
            spelt += c;
    }
    return spelt;
}

// What is left of a disk mounted on `mount` from the image `image`: its mount, a process whose
// arguments name the mount (the FUSE daemon serving it), a loop device set up on the image.
std::vector<std::string> LeftOf(const std::string& mount, const std::string& image)
{
    std::vector<std::string> left;
    if (test::ReadProcessFile("/proc/self/mountinfo").find(" " + AsMountInfoSpellsIt(mount) + " ") !=
        std::string::npos)
        left.push_back("its mount");
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string cmdline = test::ReadProcessFile(it->path().string() + "/cmdline");
        if (cmdline.find(std::string(1, '\0') + mount + '\0') != std::string::npos)
            left.push_back("the process " + it->path().filename().string() + " serving it");
    }
    for (fs::directory_iterator it("/sys/block", ec), end; !ec && it != end; it.increment(ec))
        if (test::ReadProcessFile(it->path().string() + "/loop/backing_file").starts_with(image))
            left.push_back("the loop device " + it->path().filename().string());
    return left;
}
} // namespace

// A test ended midway (its process killed) leaves nothing of its disk that finds names in any case:
// no mount, no FUSE daemon serving it, no loop device under it.
TEST(CaseBlindDisk, GoesWithTheProcessHoweverItEnds)
{
    test::Pipe said;
    ASSERT_TRUE(said.Open(O_CLOEXEC));
    const pid_t child = test::Fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        said.read.Close();
        std::optional<test::CaseBlindDisk> disk(std::in_place);
        const bool mounted = disk->WhyNot().empty();
        const std::string text = mounted                   ? "mounted\n" + disk->Path()
                                 : disk->Failure().empty() ? "not\n" + disk->WhyNot()
                                                           : "failed\n" + disk->Failure();
        // A disk that could not be made takes its folder with it here: only a mounted one is left
        // for the kill to end.
        if (!mounted)
            disk.reset();
        if (write(said.write.Get(), text.data(), text.size()) != ssize_t(text.size()))
            _exit(2);
        said.write.Close();
        if (!mounted)
            _exit(0);
        for (;;)
            pause();
    }
    test::ScopedChild ownChild(child);
    said.write.Close();
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(said.read.Get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
        text.append(buffer, size_t(std::max<ssize_t>(n, 0)));
    const size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos) << "the child said nothing: " << text;
    ASSERT_NE(text.substr(0, end), "failed") << text.substr(end + 1);
    if (text.substr(0, end) != "mounted")
        GTEST_SKIP() << "no disk that ignores letter case: " << text.substr(end + 1);
    const std::string mount = text.substr(end + 1);
    const std::string folder = fs::path(mount).parent_path().string();
    const std::string image = folder + "/disk.img";
    ASSERT_FALSE(LeftOf(mount, image).empty()) << "the disk is not found while it is there";
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_TRUE(ownChild.Wait());
    std::vector<std::string> left;
    EXPECT_TRUE(test::WaitFor([&] { return (left = LeftOf(mount, image)).empty(); }))
        << testing::PrintToString(left);
    if (left.empty())
        test::RemoveTree(folder);
}
