#pragma once
// A disk that finds a name in any letter case, as a FAT card or a share of a Windows server does: a
// small exFAT image mounted through FUSE (exfat-fuse) in a fresh temporary folder, unmounted and
// removed at the end. Where this machine cannot make one, WhyNot says why, for the test to skip naming it.
#include "support/TempFolder.h"
#include "support/ToolRun.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace test
{
class CaseBlindDisk
{
public:
    CaseBlindDisk()
    {
        m_mount = m_folder.File("disk");
        const std::string image = m_folder.File("disk.img");
        const std::string mkfs = Program("mkfs.exfat");
        const std::string mount = Program("mount.exfat-fuse");
        if (m_folder.Path().empty())
            m_why = "no temporary folder could be made";
        else if (mkfs.empty() || mount.empty())
            m_why =
                "mkfs.exfat (exfatprogs) and mount.exfat-fuse (exfat-fuse) are needed to make an exFAT disk";
        else if (::access("/dev/fuse", R_OK | W_OK) != 0)
            m_why = "/dev/fuse cannot be opened by this user, so no FUSE disk can be mounted";
        else if (!std::filesystem::create_directory(m_mount) || !MakeImage(image) ||
                 RunTool(mkfs, {image}).status != 0)
            m_why = "mkfs.exfat could not make an image in '" + m_folder.Path() + "'";
        else
        {
            // The system's user mounts it through a loop device, as a block device; another user
            // mounts the image itself.
            std::string device = image;
            if (::geteuid() == 0)
            {
                const ToolStreams loop = RunToolApart(Program("losetup"), {"-f", "--show", image});
                m_loop = loop.status == 0 ? loop.out.substr(0, loop.out.find('\n')) : std::string();
                device = m_loop;
            }
            if (device.empty())
                m_why = "no loop device could be set up for the exFAT image";
            else if (RunTool(mount, {device, m_mount}).status != 0 ||
                     !(m_mounted = Mounted()))
                m_why = "mount.exfat-fuse could not mount the exFAT image (is FUSE allowed here?)";
            else if (!FindsAnyCase())
                m_why = "the exFAT disk keeps letter case";
        }
    }
    ~CaseBlindDisk()
    {
        if (m_mounted)
            for (const auto& [unmount, args] : {std::pair<const char*, std::vector<std::string>>{
                                                     "fusermount3", {"-u", m_mount}},
                                                 {"fusermount", {"-u", m_mount}},
                                                 {"umount", {m_mount}}})
                if (const std::string program = Program(unmount);
                    !program.empty() && RunTool(program, args).status == 0)
                    break;
        if (!m_loop.empty())
            RunTool(Program("losetup"), {"-d", m_loop});
    }
    CaseBlindDisk(const CaseBlindDisk&) = delete;
    CaseBlindDisk& operator=(const CaseBlindDisk&) = delete;

    // Empty when the disk is there.
    const std::string& WhyNot() const { return m_why; }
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

    // An image of 32 MiB, a hole that the file system fills.
    static bool MakeImage(const std::string& image)
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool made = fd >= 0 && ::ftruncate(fd, off_t(32) << 20) == 0;
        if (fd >= 0)
            ::close(fd);
        return made;
    }

    // FUSE mounts before the command that asked returns: the folder is then another disk's.
    bool Mounted() const
    {
        struct stat disk, folder;
        return ::stat(m_mount.c_str(), &disk) == 0 && ::stat(m_folder.Path().c_str(), &folder) == 0 &&
               disk.st_dev != folder.st_dev;
    }

    bool FindsAnyCase() const
    {
        const std::string probe = m_mount + "/probe";
        const bool written = (std::ofstream(probe) << "x").good();
        struct stat st;
        const bool found = written && ::stat((m_mount + "/PROBE").c_str(), &st) == 0;
        std::error_code ignored;
        std::filesystem::remove(probe, ignored);
        return found;
    }

    TempFolder m_folder;
    std::string m_mount;
    std::string m_why;
    std::string m_loop; // the loop device the image is mounted through, if any
    bool m_mounted = false;
};
} // namespace test
