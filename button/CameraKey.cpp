/*
 * Finds a camera's snapshot-button input device through sysfs and reads its key events on a thread
 * of its own. FindCameraKeyDevice resolves the video node to its sysfs parent. It then scans the
 * class/input eventN entries in numeric order and returns the first one that passes three tests:
 * its phys ends in /button, its key bitmap has KEY_CAMERA, and, when a video path is given, its
 * parent resolves to the same sysfs device. StartCameraKeyDetection opens that node, makes sure
 * the notification object exists, makes the monitor once and hands it the descriptor. ReadEvents
 * then posts WM_BUTTON_PRESSED for each press.
 */
#include "button/CameraKey.h"

#include "button/ButtonLog.h"
#include "button/ButtonNotify.h"
#include "platform/Messages.h"
#include "platform/hid/Sysfs.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <memory>
#include <sstream>
#include <vector>

namespace {

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    // An empty string stands for any realpath failure, and callers treat it as "not found".
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// N of "eventN"; -1 for any other name.
long EventIndex(const std::string& name)
{
    static const std::string prefix = "event";
    // At most nine digits are accepted, so the index stays at or below 999999999 and fits in a
    // long.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9
        || name.compare(0, prefix.size(), prefix))
        return -1;
    long index = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        // For "event12" the index goes from 1 to 12.
        index = index * 10 + (name[i] - '0');
    }
    return index;
}

// Made on the user-interface thread; stopped when the application object goes.
CameraKeyMonitor* g_pCameraKeyMonitor = nullptr;

void DestroyCameraKeyMonitor()
{
    delete g_pCameraKeyMonitor;
    g_pCameraKeyMonitor = nullptr;
}

} // namespace

bool HasKeyCapability(const std::string& bitmap, unsigned code, unsigned bitsPerWord)
{
    std::istringstream in(bitmap);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    // Example: with 64-bit words, code 70 gives wordIndex 1 and bit 6. With the bitmap "40 0", the
    // word taken is "40" = 0x40, whose bit 6 is set, so the result is true.
    const std::size_t wordIndex = code / bitsPerWord; // counted from the last word
    if (bitsPerWord == 0 || bitsPerWord > 64 || wordIndex >= words.size())
        return false;
    const std::string& word = words[words.size() - 1 - wordIndex];
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(word.c_str(), &end, 16);
    // The word must be wholly hexadecimal and must fit in unsigned long long; trailing text, an
    // empty parse or an overflow all give false.
    if (errno || end == word.c_str() || *end)
        return false;
    return (value >> (code % bitsPerWord)) & 1;
}

std::optional<std::string> FindCameraKeyDevice(
    const std::string& videoDevicePath, const std::string& sysRoot, const std::string& devRoot)
{
    std::string interfacePath;
    if (!videoDevicePath.empty()) {
        const std::string resolved = RealPath(videoDevicePath);
        // The video4linux entry is named after the last component of the real node path, so a
        // symlinked path is resolved first; if that fails, the name is taken as given.
        const std::string videoName = platform::NameOf(resolved.empty() ? videoDevicePath : resolved);
        // Following the class entry's device link gives the canonical sysfs path of the video
        // device's parent, which is compared with each input device's parent below.
        interfacePath = RealPath(sysRoot + "/class/video4linux/" + videoName + "/device");
        if (interfacePath.empty())
            return std::nullopt; // not a V4L2 device of this system (the virtual camera)
    }

    const std::string classPath = sysRoot + "/class/input";
    const platform::UniqueDir dir = platform::OpenDir(classPath);
    if (!dir)
        return std::nullopt;
    std::vector<std::pair<long, std::string>> events;
    while (const dirent* entry = ::readdir(dir.get())) {
        const long index = EventIndex(entry->d_name);
        if (index >= 0)
            events.emplace_back(index, entry->d_name);
    }
    // readdir order is unspecified. Sorting by the numeric index puts event2 before event10 and
    // makes the choice repeatable.
    std::sort(events.begin(), events.end());

    for (const auto& event : events) {
        const std::string eventPath = classPath + "/" + event.second;
        const std::string inputPath = eventPath + "/device";
        const auto phys = hid::ReadAttribute(inputPath + "/phys");
        if (!phys || !EndsWith(*phys, "/button"))
            continue;
        const auto keys = hid::ReadAttribute(inputPath + "/capabilities/key");
        if (!keys || !HasKeyCapability(*keys, KEY_CAMERA))
            continue;
        // The comparison uses canonical paths, so two links to the same sysfs directory count as
        // equal.
        if (!interfacePath.empty() && RealPath(inputPath + "/device") != interfacePath)
            continue;
        const auto uevent = hid::ReadSmallFile(eventPath + "/uevent");
        const auto devName = uevent ? hid::UeventValue(*uevent, "DEVNAME") : std::nullopt;
        // DEVNAME from uevent is taken as relative to devRoot; without it, the node is assumed to
        // be input/eventN under devRoot.
        return devRoot + "/" + (devName && !devName->empty() ? *devName : "input/" + event.second);
    }
    return std::nullopt;
}

CameraKeyMonitor::CameraKeyMonitor(QObject* notifyTarget)
    : m_notifyTarget(notifyTarget)
{
}

CameraKeyMonitor::~CameraKeyMonitor() { Stop(); }

bool CameraKeyMonitor::Start(platform::UniqueFd device)
{
    // An invalid descriptor starts no thread.
    if (!device)
        return false;
    return m_reader.Start(std::move(device), [this](int fd) { return ReadEvents(fd); });
}

void CameraKeyMonitor::Stop() { m_reader.Stop(); }

hid::ReadResult CameraKeyMonitor::ReadEvents(int fd)
{
    input_event events[16];
    const ssize_t n = ::read(fd, events, sizeof events);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return hid::ReadResult::Again;
    // A read of zero bytes, or an error other than EAGAIN or EINTR, tells the reader thread that
    // the device is gone.
    if (n <= 0)
        return hid::ReadResult::Gone;
    // evdev hands out whole events only.
    const std::size_t count = static_cast<std::size_t>(n) / sizeof(input_event);
    for (std::size_t i = 0; i < count; ++i) {
        // Value 1 is the press; 0 the release and 2 the auto-repeat of a held key.
        if (events[i].type == EV_KEY && events[i].code == KEY_CAMERA && events[i].value == 1)
            platform::PostMessage(m_notifyTarget, platform::WM_BUTTON_PRESSED, 0, 0);
    }
    // The count rises for every read that returned data, whether or not a press was among its
    // events.
    ++m_reads;
    return hid::ReadResult::Ok;
}

bool StartCameraKeyDetection(const std::string& videoDevicePath)
{
    // The earlier monitor's thread is stopped before the search, so a failed search leaves no
    // reader running; the object itself is kept for reuse.
    if (g_pCameraKeyMonitor)
        g_pCameraKeyMonitor->Stop();
    const auto devicePath = FindCameraKeyDevice(videoDevicePath);
    if (!devicePath) {
        qCDebug(lcButton) << "no camera snapshot button for" << videoDevicePath.c_str();
        return false;
    }
    // O_NONBLOCK makes an empty read fail with EAGAIN, which ReadEvents reports as Again;
    // O_CLOEXEC keeps the descriptor from child processes.
    platform::UniqueFd fd(::open(devicePath->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        qCDebug(lcButton) << "cannot open" << devicePath->c_str() << ":" << std::strerror(errno);
        return false;
    }
    // If the notification object cannot be made, fd closes on return and no thread is started.
    if (!EnsureButtonNotifyWindow())
        return false;
    if (!g_pCameraKeyMonitor) {
        g_pCameraKeyMonitor = new CameraKeyMonitor(ButtonNotifyWindow());
        // The post routine is registered only with the first monitor, so shutdown deletes it once,
        // and its destructor stops the thread.
        qAddPostRoutine(DestroyCameraKeyMonitor);
    }
    qCDebug(lcButton) << "reading the camera snapshot button" << devicePath->c_str();
    return g_pCameraKeyMonitor->Start(std::move(fd));
}
