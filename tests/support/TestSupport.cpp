/*
 * Gives tests scratch folders and a small tmpfs disk that clean up in their destructors, a way to
 * fill that disk to a chosen free size, screenshot and pixel checks, an event-loop wait, small
 * file and shell helpers, and a forked child that runs a function under a time limit. RunInChild
 * carries the child's answer back through its exit code alone.
 */
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/trelvix-test-XXXXXX"));
    // Auto-removal is off because the QTemporaryDir is a local that dies here; the TempDir
    // destructor removes the folder instead.
    dir.setAutoRemove(false);
    if (!dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    // Kept in the file-system encoding so it can go straight to POSIX calls; the destructor
    // decodes it back.
    m_path = QFile::encodeName(dir.path()).toStdString();
}

TempDir::~TempDir() { QDir(QFile::decodeName(QByteArray::fromStdString(m_path))).removeRecursively(); }

SmallDisk::SmallDisk(const std::string& folder, const char* options)
    : m_folder(folder)
{
    // Mounting fails without root; m_error keeps errno for Why().
    m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0;
    m_error = m_mounted ? 0 : errno;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

std::string SmallDisk::Why() const { return std::strerror(m_error); }

std::uint64_t SmallDisk::FreeBytes() const
{
    struct statvfs st { };
    return ::statvfs(m_folder.c_str(), &st) == 0 ? std::uint64_t(st.f_bavail) * st.f_frsize : 0;
}

bool SmallDisk::FillUpTo(std::uint64_t bytesLeft, const std::string& name) const
{
    const std::uint64_t free = FreeBytes();
    // Already at or below the target: nothing is written and the result is false.
    if (free <= bytesLeft)
        return false;
    // One file of exactly the surplus: 10 MiB free with bytesLeft 1 MiB writes 9 MiB of 'x'. Free
    // space is read back afterwards, so a short write shows as false.
    WriteFileBytes(m_folder + "/" + name, std::string(free - bytesLeft, 'x'));
    return FreeBytes() <= bytesLeft;
}

void KeepScreenshot(const QImage& image, const std::string& name)
{
    const QByteArray folder = qgetenv("TRELVIX_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        image.save(QFile::decodeName(folder) + QLatin1Char('/') + QString::fromStdString(name));
}

bool HasDarkPixel(const QImage& image, const QRect& r)
{
    const QRect inside = r.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (qGray(image.pixel(x, y)) < 100)
                return true;
    return false;
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // One last check after the deadline, so a condition that became true during the final
        // sleep still counts.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string CommandOutput(const std::string& command)
{
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "(" + command + " did not start)";
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

bool HaveProgram(const std::string& name)
{
    return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<bool> RunInChild(const std::function<bool()>& fn, ChildUser user)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::alarm(kChildSeconds); // its default action ends a child that blocks
        // The group is dropped before the user, because after setuid the process could no longer
        // call setgid. Exit code 2 marks a failed switch.
        if (user == ChildUser::Ordinary && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        ::_exit(fn() ? 1 : 0);
    }
    int status = 0;
    // A failed wait, death by a signal, or exit code 2 or higher all become nullopt; 1 is true and
    // 0 false.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return std::nullopt;
    return WEXITSTATUS(status) == 1;
}

} // namespace testsupport
