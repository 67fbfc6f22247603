#pragma once
// Helpers shared by the tests.
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Saves a window's picture into the folder TRELVIX_SCREENSHOT_DIR names, if any, so
// that a developer can look at what a test saw.
void KeepScreenshot(const QImage& image, const std::string& name);

// Whether any pixel of image inside r is darker than mid-grey (text or a frame line).
bool HasDarkPixel(const QImage& image, const QRect& r);

// Runs the event loop until pred() holds or timeoutMs passes; returns pred().
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000);

std::string ReadFileBytes(const std::string& path);
// What a shell command prints on its standard output.
std::string CommandOutput(const std::string& command);
// Whether a program of that name is on the PATH.
bool HaveProgram(const std::string& name);
// Every entry of a folder but "." and "..", hidden ones included, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// A small disk of its own (tmpfs, with the mount options given) on an empty
// folder, unmounted with the object. Mounting needs root: Mounted() tells.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, const char* options);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return m_mounted; }
    std::string Why() const; // why it could not be mounted
    std::uint64_t FreeBytes() const;
    // Fills the disk with a file of its own (name) until bytesLeft are free.
    bool FillUpTo(std::uint64_t bytesLeft, const std::string& name = "other") const;

private:
    std::string m_folder;
    bool m_mounted = false;
    int m_error = 0;
};

// Who a child process of RunInChild is: the test's own user, or an ordinary user
// (65534) that permission bits stop, as they do not stop root.
enum class ChildUser { Same, Ordinary };

// Runs fn in a child process and gives what it returned there; nullopt when the
// child did not end by itself within kChildSeconds (a call blocked on a FIFO, say:
// the child is then ended, not the test) or could not become the user asked for.
constexpr unsigned kChildSeconds = 20;
std::optional<bool> RunInChild(const std::function<bool()>& fn, ChildUser user = ChildUser::Same);

} // namespace testsupport
