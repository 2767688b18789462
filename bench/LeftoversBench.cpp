// The first whole write into a folder judges the leftovers stamped there before it writes: names any
// user may have planted. A write of a model into a folder holding N planted names of an earlier
// version's stamp (a process id alone) whose id runs a process holding 20 000 descriptors, beside the
// same write into an empty folder; and 300 planted names of each kind (regular file, link, pipe,
// folder) in a sticky folder (1777) and in a team folder (set-group-id), stamped with that running
// process's id or with an ended one's, beside the same write into the same kind of folder, empty.
// The names are planted before that process starts, as a planter may do. Run as root, the planted
// names are a stranger's (the user nobody's). A process may hold only as many descriptors as its
// limit lets it: the number it holds is printed, and shown beside each time.
#include "BenchRatios.h"
#include "filesystem/OSFile.h"
#include "platform/Leftovers.h"
#include "support/Fork.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kHeldDescriptors = 20000;
constexpr uid_t kStranger = 65534;

// A process of this host holding kHeldDescriptors descriptors (or as many as the system lets it)
// until the bench ends: the maker a planter names.
class Holder
{
public:
    Holder()
    {
        int ready[2], hold[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0)
            return;
        m_pid = test::Fork();
        if (m_pid == 0)
        {
            close(ready[0]);
            close(hold[1]);
            // Room for them where the system lets a process raise its own limit (which root may not
            // be allowed in a container); the descriptors it has from its parent count too.
            rlimit limit = {kHeldDescriptors, kHeldDescriptors};
            if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < rlim_t(kHeldDescriptors))
                for (const rlimit more :
                     {rlimit{kHeldDescriptors, std::max(limit.rlim_max, rlim_t(kHeldDescriptors))},
                      rlimit{limit.rlim_max, limit.rlim_max}})
                    if (setrlimit(RLIMIT_NOFILE, &more) == 0)
                    {
                        limit = more;
                        break;
                    }
            const auto heldNow = [&]
            {
                int held = 0;
                for (rlim_t fd = 0; fd < limit.rlim_cur; ++fd)
                    held += fcntl(int(fd), F_GETFD) != -1;
                return held;
            };
            for (int held = heldNow(); held < kHeldDescriptors && open("/dev/null", O_RDONLY) >= 0;)
                ++held;
            const int held = heldNow();
            if (write(ready[1], &held, sizeof held) != sizeof held)
                _exit(2);
            char byte;
            (void)!read(hold[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        m_hold = hold[1];
        if (m_pid < 0 || read(ready[0], &m_held, sizeof m_held) != sizeof m_held)
            m_held = 0;
        close(ready[0]);
    }
    ~Holder()
    {
        close(m_hold);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    pid_t Pid() const { return m_pid; }
    int Held() const { return m_held; }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    int m_held = 0;
};

Holder& TheHolder()
{
    static Holder s_holder;
    return s_holder;
}

// An id that runs nothing now: a child's, ended and reaped.
pid_t EndedId()
{
    static const pid_t s_ended = []
    {
        const pid_t child = test::Fork();
        if (child == 0)
            _exit(0);
        if (child > 0)
            waitpid(child, nullptr, 0);
        return child;
    }();
    return s_ended;
}

std::string Tag()
{
    const std::string stamp = Leftovers::Stamp();
    return stamp.substr(stamp.find('-') + 1);
}

enum Kind
{
    Regular,
    Link,
    Pipe,
    Folder,
};

enum class Shared
{
    Plain,  // 0755, the writer's
    Sticky, // 1777
    Team,   // 2775, its group's files
};

// A folder holding planted names, given a new name before each write, as a process looks into a
// folder once by its name.
class Planted
{
public:
    Planted(const std::string& parent, const std::string& name, Shared shared) : m_parent(parent + "/" + name)
    {
        m_ok =
            mkdir(Path().c_str(), 0755) == 0 &&
            (shared == Shared::Plain || chmod(Path().c_str(), shared == Shared::Sticky ? 01777 : 02775) == 0);
    }
    bool Ok() const { return m_ok; }
    std::string Path() const { return m_parent + std::to_string(m_serial); }

    // Plants `count` names of the kind, made a stranger's where this process may give them away,
    // still without a stamp.
    void Plant(Kind kind, int count)
    {
        for (int i = 0; m_ok && i < count; ++i)
        {
            const std::string name = std::string(1, "flpd"[kind]) + std::to_string(i) + ".sgm";
            const std::string path = Path() + "/" + name;
            bool made = false;
            switch (kind)
            {
            case Regular:
            {
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                made = fd >= 0 && write(fd, "planted", 7) == 7;
                if (fd >= 0)
                    close(fd);
                break;
            }
            case Link:
                made = symlink("/etc/shadow", path.c_str()) == 0;
                break;
            case Pipe:
                made = mkfifo(path.c_str(), 0644) == 0;
                break;
            case Folder:
                made = mkdir(path.c_str(), 0755) == 0;
                break;
            }
            m_ok = made && (geteuid() != 0 || lchown(path.c_str(), kStranger, kStranger) == 0);
            m_names.push_back(name);
        }
    }

    // Gives each planted name the stamp of `maker` as an earlier version stamped a temporary (its
    // process id alone); a rename, so the names stay made when they were.
    void Stamp(pid_t maker)
    {
        const std::string stamp = ".~es-" + std::to_string(maker) + "-" + Tag() + "-";
        for (size_t i = 0; m_ok && i < m_names.size(); ++i)
            m_ok = rename((Path() + "/" + m_names[i]).c_str(),
                          (Path() + "/" + m_names[i] + stamp + std::to_string(i) + ".tmp").c_str()) == 0;
    }

    bool Rename()
    {
        const std::string from = Path();
        ++m_serial;
        return rename(from.c_str(), Path().c_str()) == 0;
    }

private:
    std::string m_parent;
    int m_serial = 0;
    bool m_ok = false;
    std::vector<std::string> m_names;
};

// A model's bytes, written whole as the export writes its model.
const std::string& Model()
{
    static const std::string s_model(64 << 10, 'm');
    return s_model;
}

bool WriteModel(const std::string& path)
{
    OSFileWholeWrite whole;
    OSFile::Handle file = OSFile::Open(path.c_str(), OSFile::Open_Write, false, false);
    if (!file)
        return false;
    const bool written = OSFile::Write(file, Model().data(), u32(Model().size())) == Model().size();
    return OSFile::Close(file) && written;
}

// Each pass writes the model into the folder under a name the process has not written into yet, and
// removes it again; the renaming and the removing are not counted.
void WriteBeside(benchmark::State& state, Planted& planted)
{
    if (!planted.Ok())
    {
        state.SkipWithError("the planted names or their maker could not be made");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        if (!planted.Rename())
        {
            state.SkipWithError("the folder could not be renamed");
            break;
        }
        const std::string model = planted.Path() + "/a.sgm";
        state.ResumeTiming();
        const bool written = WriteModel(model);
        state.PauseTiming();
        if (!written || unlink(model.c_str()) != 0)
        {
            state.SkipWithError(("the model could not be written: " + model).c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.counters["held"] = TheHolder().Held();
}

enum class Maker
{
    Holder, // the process holding the descriptors
    Ended,  // an id that runs nothing
};

struct Case
{
    std::string name;
    Shared shared;
    Maker maker;
    std::vector<Kind> kinds;
    int perKind;
};

constexpr int kFewNames = 300, kManyNames = 10000;
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string few = std::to_string(kFewNames), many = std::to_string(kManyNames);
    std::vector<Case> cases = {
        {"Write/BesideDescriptors/0", Shared::Plain, Maker::Holder, {}, 0},
        {"Write/BesideDescriptors/" + few, Shared::Plain, Maker::Holder, {Regular}, kFewNames},
        {"Write/BesideDescriptors/" + many, Shared::Plain, Maker::Holder, {Regular}, kManyNames},
    };
    std::vector<BenchRatios::Pair> ratios = {
        {few + " names beside " + std::to_string(kHeldDescriptors) + " descriptors / none", cases[1].name,
         cases[0].name},
        {many + " names beside " + std::to_string(kHeldDescriptors) + " descriptors / none", cases[2].name,
         cases[0].name},
    };
    for (const auto& [shared, folder] :
         {std::pair{Shared::Sticky, "Sticky"}, std::pair{Shared::Team, "Team"}})
    {
        const std::string empty = std::string("Write/") + folder + "/Empty";
        cases.push_back({empty, shared, Maker::Holder, {}, 0});
        for (const auto& [maker, whose] :
             {std::pair{Maker::Holder, "KindsOfTheHolder"}, std::pair{Maker::Ended, "KindsOfAnEnded"}})
        {
            const std::string name = std::string("Write/") + folder + "/" + whose + "/" + few;
            cases.push_back({name, shared, maker, {Regular, Link, Pipe, Folder}, kFewNames});
            ratios.push_back({std::string(folder) + ", 4 x " + few + " " + whose + " / empty", name, empty});
        }
    }

    // The names are planted first and their maker starts over a second later, as a planter may do:
    // its start then says nothing of whether it made them.
    test::TempFolder root;
    std::vector<std::unique_ptr<Planted>> planted;
    for (const Case& c : cases)
    {
        planted.push_back(
            std::make_unique<Planted>(root.Path(), std::to_string(planted.size()) + "_", c.shared));
        for (Kind kind : c.kinds)
            planted.back()->Plant(kind, c.perKind);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    std::fprintf(BenchRatios::TextOut(), "the planted names' maker, process %d, holds %d descriptors\n",
                 int(TheHolder().Pid()), TheHolder().Held());
    for (size_t i = 0; i < cases.size(); ++i)
    {
        planted[i]->Stamp(cases[i].maker == Maker::Holder ? TheHolder().Pid() : EndedId());
        Planted& folder = *planted[i];
        benchmark::RegisterBenchmark(cases[i].name.c_str(),
                                     [&folder](benchmark::State& state) { WriteBeside(state, folder); })
            ->Unit(benchmark::kMillisecond);
    }
    BenchRatios::RunAndPrint(ratios);
    benchmark::Shutdown();
    return 0;
}
