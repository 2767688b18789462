#pragma once
// A disk that finds a name in any letter case, as a FAT card or a share of a Windows server does: a
// small exFAT image mounted through FUSE (exfat-fuse) in a fresh temporary folder, unmounted and
// removed at the end, or as the test's process ends however it ends. Where this machine cannot
// make one, WhyNot says why, for the test to skip naming it.
#include "support/Descriptor.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <linux/loop.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace test
{
class CaseBlindDisk
{
public:
    // In a fresh folder of `parent`.
    explicit CaseBlindDisk(const std::string& parent = FolderForTrees()) : m_folder(parent)
    {
        m_mount = m_folder.File("disk");
        const std::string image = m_folder.File("disk.img");
        const std::string mkfs = Program("mkfs.exfat");
        const std::string mount = Program("mount.exfat-fuse");
        if (mkfs.empty() || mount.empty())
            m_why =
                "mkfs.exfat (exfatprogs) and mount.exfat-fuse (exfat-fuse) are needed to make an exFAT disk";
        else if (const std::string why = WhyNoFuseDevice(); !why.empty())
            m_why = why + ", so no FUSE disk can be mounted";
        else if (std::error_code error; !std::filesystem::create_directory(m_mount, error))
            m_failure = "the disk's folder '" + m_mount + "' could not be made: " + error.message();
        else if (const std::string why = MakeImage(image); !why.empty())
            m_failure = why;
        else if (const ToolRun made = RunTool(mkfs, {image}); made.status != 0)
            m_failure = "mkfs.exfat could not make a disk in '" + image + "'" +
                        (HasNoRoomLeft(m_folder.Path()) ? " (No space left on device)" : "") + ": " +
                        made.output;
        else if (m_why = Mount(mount, image); m_why.empty())
            FindAnyCase();
    }
    // The keeper unmounts the disk once its pipe closes; the disk's folder goes once it has.
    ~CaseBlindDisk()
    {
        m_control.Close();
        char byte;
        for (ssize_t n; m_done && ((n = ::read(m_done.Get(), &byte, 1)) > 0 || (n < 0 && errno == EINTR));)
        {
        }
    }
    CaseBlindDisk(const CaseBlindDisk&) = delete;
    CaseBlindDisk& operator=(const CaseBlindDisk&) = delete;

    // Empty when the disk is there: why this machine cannot give one (the test skips naming it), or
    // the test's own set-up failure (Failure()).
    const std::string& WhyNot() const { return m_failure.empty() ? m_why : m_failure; }
    // What the disk's set-up could not make where the machine gives all it needs (no room in the
    // temporary folder, say): a failure of the test, never a skip. Empty where none.
    const std::string& Failure() const { return m_failure; }
    // The disk's top folder.
    const std::string& Path() const { return m_mount; }

private:
    // The program's path, looked for where the system's programs lie as well as on PATH (mkfs.fat
    // lies in sbin, which a user's PATH may leave out).
    static std::string Program(const std::string& name)
    {
        const char* path = std::getenv("PATH");
        const std::string folders = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
        for (size_t start = 0; start <= folders.size();)
        {
            size_t end = folders.find(':', start);
            if (end == std::string::npos)
                end = folders.size();
            const std::string candidate = folders.substr(start, end - start) + "/" + name;
            if (end > start && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
        return std::string();
    }

    // Why the FUSE device cannot be opened here, naming the cause (a container gives none, or one
    // this user may not open); empty where it can.
    static std::string WhyNoFuseDevice()
    {
        const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd >= 0)
        {
            ::close(fd);
            return std::string();
        }
        if (errno == ENOENT)
            return "there is no /dev/fuse here";
        return std::string("/dev/fuse cannot be opened by this user: ") + std::strerror(errno);
    }

    // An image of 32 MiB, a hole that the file system fills.
    static std::string MakeImage(const std::string& image)
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool made = fd >= 0 && ::ftruncate(fd, off_t(32) << 20) == 0;
        const std::string why =
            made ? std::string()
                 : "the disk's image '" + image + "' could not be made: " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return why;
    }

    // FUSE mounts before the command that asked returns: the folder is then another disk's.
    bool Mounted() const
    {
        struct stat disk, folder;
        return ::stat(m_mount.c_str(), &disk) == 0 && ::stat(m_folder.Path().c_str(), &folder) == 0 &&
               disk.st_dev != folder.st_dev;
    }

    // Mounts the image through a keeper: a process of its own session, which no longer descends from
    // this one (a runner that ends a test ends its descendants), mounts it and unmounts it once the
    // pipe it reads closes: when this disk goes, or when this process ends however it ends (killed
    // midway). An ended test so leaves no mount, nor the FUSE daemon (which ends with its mount) or
    // the loop device (which clears itself once nothing holds it). Empty when mounted, else why not.
    std::string Mount(const std::string& program, const std::string& image)
    {
        // The system's user mounts it through a loop device, as a block device; another user
        // mounts the image itself.
        std::string device = image;
        Descriptor loop;
        if (::geteuid() == 0 && !(loop = LoopDevice(image, device)))
            return "no loop device could be set up for the exFAT image";
        // All the keeper runs is made ready before it forks: after, it only calls the system.
        const Command mount({program, device, m_mount});
        // Each way to unmount in turn, at once; then, where something still uses the disk, as soon
        // as nothing does.
        std::vector<Command> unmounts;
        for (const auto& [name, flag] :
             std::vector<std::pair<const char*, const char*>>{{"fusermount3", nullptr},
                                                              {"fusermount", nullptr},
                                                              {"umount", nullptr},
                                                              {"fusermount3", "-z"},
                                                              {"fusermount", "-z"},
                                                              {"umount", "-l"}})
            if (const std::string path = Program(name); !path.empty())
            {
                std::vector<std::string> words{path};
                if (std::string(name) != "umount")
                    words.push_back("-u");
                if (flag)
                    words.push_back(flag);
                words.push_back(m_mount);
                unmounts.emplace_back(words);
            }
        Pipe control, report;
        if (!control.Open(O_CLOEXEC) || !report.Open(O_CLOEXEC))
            return "no pipe to a keeper of the mount";
        const pid_t between = ::fork();
        if (between == 0)
        {
            if (::setsid() < 0 || ::fork() != 0)
                ::_exit(0);
            Keep(control.read.Get(), report.write.Get(), loop.Get(), mount, unmounts);
        }
        int status = 0;
        while (between > 0 && ::waitpid(between, &status, 0) < 0 && errno == EINTR)
        {
        }
        control.read.Close();
        report.write.Close();
        loop.Close();
        char mounted = 0;
        m_control = std::move(control.write);
        m_done = std::move(report.read);
        if (between < 0 || ::read(m_done.Get(), &mounted, 1) != 1 || mounted != 1 || !Mounted())
            return "mount.exfat-fuse could not mount the exFAT image (is FUSE allowed here?)";
        return std::string();
    }

    // An argument vector ready for execv.
    struct Command
    {
        explicit Command(std::vector<std::string> words) : words(std::move(words))
        {
            for (std::string& word : this->words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
        }
        Command(const Command& other) : Command(other.words) {}
        std::vector<std::string> words;
        std::vector<char*> argv;
    };

    // The keeper (never returns): runs `mount`, says on `report` whether it mounted, lets go of the
    // loop device, waits for `control` to close, then unmounts (at once where it can, else as soon
    // as nothing uses the disk) and ends, closing `report`. Only calls of the system.
    [[noreturn]] static void Keep(int control, int report, int loop, const Command& mount,
                                  const std::vector<Command>& unmounts)
    {
        // Nothing of this process's but its own: a runner waiting for its output's end, or a peer
        // for a pipe's, is not kept waiting for the keeper. Its own lie above the standard three
        // (which a test process may have had closed), which read and write nothing.
        const auto above = [](int fd) { return fd >= 0 && fd < 3 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd; };
        control = above(control);
        report = above(report);
        loop = above(loop);
        const int null = above(::open("/dev/null", O_RDWR | O_CLOEXEC));
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        int kept[] = {control, report, loop, null};
        std::sort(std::begin(kept), std::end(kept));
        unsigned from = 3;
        for (const int fd : kept)
            if (fd >= int(from))
            {
                if (fd > int(from))
                    ::close_range(from, unsigned(fd) - 1, 0);
                from = unsigned(fd) + 1;
            }
        ::close_range(from, ~0u, 0);
        const auto run = [](const Command& command)
        {
            const pid_t child = ::fork();
            if (child == 0)
            {
                ::execv(command.argv[0], command.argv.data());
                ::_exit(127);
            }
            int status = 0;
            while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR)
            {
            }
            return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
        const char mounted = run(mount) ? 1 : 0;
        if (loop >= 0)
            ::close(loop);
        while (::write(report, &mounted, 1) < 0 && errno == EINTR)
        {
        }
        char byte;
        while (::read(control, &byte, 1) != 0 && errno == EINTR)
        {
        }
        if (mounted)
            for (const Command& unmount : unmounts)
                if (run(unmount))
                    break;
        ::_exit(0);
    }

    // A free loop device set up on the image that clears itself once its last holder lets go of it:
    // the mount, once made, or before that the descriptor returned (invalid when none could be set
    // up), so that a process ended anywhere on the way leaves none behind.
    static Descriptor LoopDevice(const std::string& image, std::string& device)
    {
        const Descriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
        const Descriptor backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
        // Another process may take the free device first: a few more are asked for.
        for (int tries = 0; control && backing && tries < 16; ++tries)
        {
            const int number = ::ioctl(control.Get(), LOOP_CTL_GET_FREE);
            if (number < 0)
                break;
            const std::string name = "/dev/loop" + std::to_string(number);
            Descriptor loop(::open(name.c_str(), O_RDWR | O_CLOEXEC));
            loop_config config{};
            config.fd = unsigned(backing.Get());
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (loop && ::ioctl(loop.Get(), LOOP_CONFIGURE, &config) == 0)
            {
                device = name;
                return loop;
            }
            if (errno != EBUSY)
                break;
        }
        return Descriptor();
    }

    // Whether a name written on the disk is found in another case: a disk that keeps case is one this
    // machine cannot give; a probe that could not be written (no room for the image) is a failure.
    void FindAnyCase()
    {
        const std::string probe = m_mount + "/probe";
        if (std::string why = WriteSetUpFile(probe, "x"); !why.empty())
            m_failure = why + " (the exFAT disk of '" + m_folder.Path() + "')";
        else if (struct stat st; ::stat((m_mount + "/PROBE").c_str(), &st) != 0)
            m_why = "the exFAT disk keeps letter case";
        std::error_code ignored;
        std::filesystem::remove(probe, ignored);
    }

    TempFolder m_folder;
    std::string m_mount;
    std::string m_why;
    std::string m_failure;
    Descriptor m_control; // closed, it tells the keeper to unmount
    Descriptor m_done;    // at its end once the keeper has
};
} // namespace test
