// The V4L2 camera double (see V4l2Double.h for what it offers and its
// description file). It replaces the C library's file calls by symbol
// interposition: calls on paths and descriptors of the fake nodes are answered
// here the way the kernel's uvcvideo driver answers them, everything else goes
// on to the next definition (dlsym(RTLD_NEXT)).
//
// Every open of a fake node gets a real eventfd, so descriptor numbers are
// unique, close and dup work, and a poll on it can be woken: the frame thread
// and the unplug write to it, poll and select recompute what the node reports.
#include "tests/v4l2double/V4l2Double.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <jpeglib.h>

// Default visibility with C linkage lets these definitions take the place of the C library's
// functions of the same name.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---------------------------------------------------------------------------
// The next definitions of the interposed functions.

template <typename F> F Next(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

// Each call site looks its next definition up once: the function-local static is initialised on
// first use, and the void cast keeps it counted as used.
#define NEXT(name, type)                                                                                     \
    static const auto next_##name = Next<type>(#name);                                                       \
    (void)next_##name

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using Openat2Fn = int (*)(int, const char*, int);
using CloseFn = int (*)(int);
using StatFn = int (*)(const char*, struct stat*);
using Stat64Fn = int (*)(const char*, struct stat64*);
using FstatFn = int (*)(int, struct stat*);
using Fstat64Fn = int (*)(int, struct stat64*);
using FstatatFn = int (*)(int, const char*, struct stat*, int);
using Fstatat64Fn = int (*)(int, const char*, struct stat64*, int);
using XstatFn = int (*)(int, const char*, struct stat*);
using Xstat64Fn = int (*)(int, const char*, struct stat64*);
using FxstatFn = int (*)(int, int, struct stat*);
using Fxstat64Fn = int (*)(int, int, struct stat64*);
using FxstatatFn = int (*)(int, int, const char*, struct stat*, int);
using Fxstatat64Fn = int (*)(int, int, const char*, struct stat64*, int);
using StatxFn = int (*)(int, const char*, int, unsigned, struct statx*);
using AccessFn = int (*)(const char*, int);
using FaccessatFn = int (*)(int, const char*, int, int);
using IoctlFn = int (*)(int, unsigned long, ...);
using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
using Mmap64Fn = void* (*)(void*, size_t, int, int, int, off64_t);
using MunmapFn = int (*)(void*, size_t);
using PollFn = int (*)(struct pollfd*, nfds_t, int);
using PpollFn = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
using SelectFn = int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
using PselectFn = int (*)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*);
using ReadFn = ssize_t (*)(int, void*, size_t);
using DupFn = int (*)(int);
using Dup2Fn = int (*)(int, int);
using Dup3Fn = int (*)(int, int, int);
using FcntlFn = int (*)(int, int, ...);
using FopenFn = FILE* (*)(const char*, const char*);

// The Real helpers call the next definitions directly, so the double's own file work never passes
// back through the interposed functions, which would try to take the lock again.
int RealOpen(const char* path, int flags, mode_t mode = 0)
{
    NEXT(open, OpenFn);
    return next_open(path, flags, mode);
}
int RealClose(int fd)
{
    NEXT(close, CloseFn);
    return next_close(fd);
}
ssize_t RealRead(int fd, void* buf, size_t n)
{
    NEXT(read, ReadFn);
    return next_read(fd, buf, n);
}
// Poll's own waiting must reach the kernel's ppoll, not the interposed one that would call Poll
// again.
int RealPpoll(struct pollfd* fds, nfds_t n, const struct timespec* t, const sigset_t* mask)
{
    NEXT(ppoll, PpollFn);
    return next_ppoll(fds, n, t, mask);
}
// The camera's own view of each buffer is mapped through here, so it does not pass through
// MmapFake.
void* RealMmap(void* addr, size_t len, int prot, int flags, int fd, off_t off)
{
    NEXT(mmap, MmapFn);
    return next_mmap(addr, len, prot, flags, fd, off);
}
int RealMunmap(void* addr, size_t len)
{
    NEXT(munmap, MunmapFn);
    return next_munmap(addr, len);
}
// Used by Refresh, which runs with the lock held; the interposed stat would reach CameraAt and
// take the same lock again.
int RealFstatFile(const char* path, struct stat* st)
{
    NEXT(stat, StatFn);
    return next_stat(path, st);
}

using Clock = std::chrono::steady_clock;
// Both how often the description file is looked at again and the longest any blocking wait sleeps
// before looking again, so it bounds how late an unplug or a change is noticed.
constexpr auto kRecheck = std::chrono::milliseconds(25);
// REQBUFS and CREATE_BUFS never give a camera more buffers than this.
constexpr unsigned kMaxBuffers = 32; // UVC_MAX_VIDEO_BUFFERS
// Reported as the metadata node's buffer size; the double never fills metadata buffers.
constexpr std::uint32_t kMetaBufferSize = 10240; // UVC_METADATA_BUF_SIZE
// vb2's fill_buf_caps for the double's queue: buffers freed while still mapped
// stay valid until unmapped (orphaned), as with every vb2 queue. uvcvideo also
// offers USERPTR and DMABUF, which the double does not.
constexpr std::uint32_t kBufferCapabilities
    = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;

// ---------------------------------------------------------------------------
// Controls, as uvcvideo maps a typical camera's processing unit and camera
// terminal (ids, types and menus from uvc_ctrl.c, names from the V4L2 core).

struct ControlDef {
    std::uint32_t id;
    std::uint32_t type;
    const char* name;
    std::int32_t minimum;
    std::int32_t maximum;
    std::int32_t step;
    std::int32_t defaultValue;
    // Bit i set means menu index i exists for QUERYMENU and the set calls: 0x7 allows indices 0, 1
    // and 2.
    std::uint32_t menuMask;
    std::uint32_t masterId; // this control only applies while the master holds masterManual
    std::int32_t masterManual;
    // Setting a master also sends flag events for its slaves, and QUERYCTRL reports it with the
    // UPDATE flag.
    bool isMaster;
};

// Enumeration with NEXT_CTRL returns the first entry whose id is larger than the last one given,
// so the entries must stay in ascending id order, each class heading before its controls.
const ControlDef kControls[] = {
    { V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0, 0, 0, 0, false },
    { V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0, 0, 0, 0, false },
    { V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 64, 1, 32, 0, 0, 0, false },
    { V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER, "Saturation", 0, 128, 1, 64, 0, 0, 0, false },
    { V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 1, 0, 0, 0,
        true },
    { V4L2_CID_GAMMA, V4L2_CTRL_TYPE_INTEGER, "Gamma", 72, 500, 1, 100, 0, 0, 0, false },
    { V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 1, 0x7, 0, 0,
        false },
    { V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature", 2800, 6500, 10,
        4600, 0, V4L2_CID_AUTO_WHITE_BALANCE, 0, false },
    { V4L2_CID_SHARPNESS, V4L2_CTRL_TYPE_INTEGER, "Sharpness", 0, 6, 1, 3, 0, 0, 0, false },
    { V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "Camera Controls", 0, 0, 0, 0, 0, 0, 0, false },
    { V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 1, 3, 1, V4L2_EXPOSURE_APERTURE_PRIORITY,
        (1u << V4L2_EXPOSURE_MANUAL) | (1u << V4L2_EXPOSURE_APERTURE_PRIORITY), 0, 0, true },
    { V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time, Absolute", 3, 2047, 1, 166, 0,
        V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, false },
};

// Names of menu entries by index; the indices menuMask admits all have a name here.
const char* MenuName(std::uint32_t id, std::uint32_t index)
{
    static const char* const powerLine[] = { "Disabled", "50 Hz", "60 Hz", "Auto" };
    static const char* const exposure[]
        = { "Auto Mode", "Manual Mode", "Shutter Priority Mode", "Aperture Priority Mode" };
    if (id == V4L2_CID_POWER_LINE_FREQUENCY && index < 4)
        return powerLine[index];
    if (id == V4L2_CID_EXPOSURE_AUTO && index < 4)
        return exposure[index];
    return nullptr;
}

// A linear search of kControls, null for an unknown id. It does not look at whether the camera
// offers controls, so callers check desc.controls themselves.
const ControlDef* FindControl(std::uint32_t id)
{
    for (const ControlDef& c : kControls)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Class entries are headings in an enumeration and hold no value: get and set answer them EACCES.
bool IsClass(const ControlDef& c) { return c.type == V4L2_CTRL_TYPE_CTRL_CLASS; }

// ---------------------------------------------------------------------------
// Cameras as the description file sets them up.

// A frame size and its frame intervals in 100 ns units, as a UVC frame
// descriptor lists them; the first interval is the frame's default.
struct Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Never empty once parsed: ParseFrame drops a frame with no valid rate.
    std::vector<std::uint32_t> intervals;
};

struct Format {
    std::uint32_t fourcc = 0;
    std::vector<Frame> frames; // the first is the power-on frame of the first format
};

// 1e7 / fps, rounded: 30 fps gives 333333, 7.5 fps gives 1333333.
std::uint32_t IntervalOf(double fps) { return static_cast<std::uint32_t>(std::lround(1e7 / fps)); }

// One camera as the description file gives it; Parse fills defaults so that the format list and
// each frame list are never empty.
struct Description {
    std::string node;
    std::string metaNode;
    std::string product;
    std::string function;
    std::string usbId = "1209:7b01";
    std::string busInfo;
    std::vector<Format> formats;
    bool controls = true;
    // A camera described as not plugged is left out by Apply, so its node does not exist.
    bool plugged = true;
    // STREAMON answers EBUSY while this is set.
    bool busyStreamOn = false;
    // S_FMT, S_PARM, and REQBUFS or CREATE_BUFS with a count answer EBUSY while this is set.
    bool busySetFormat = false;
    // Every damageEvery-th MJPG frame is damaged (0: none).
    enum class Damage { None, Truncated, Garbage } damage = Damage::None;
    // 0 when damage is None. With 3, frames numbered 2, 5, 8 and so on are damaged (sequence % 3
    // == 2).
    std::uint32_t damageEvery = 0;
    int number = 0; // N of /dev/videoN

    // Everything but the switches a test flips while the camera stays plugged.
    std::string Identity() const
    {
        // Two descriptions with equal identities are one device, so Apply keeps the plugged camera
        // and its state (format, buffers, open handles) when only switches such as busy or damage
        // change; any other difference unplugs it and plugs in a new one.
        std::string s = node + "|" + product + "|" + function + "|" + usbId + "|" + busInfo + "|"
            + (controls ? "c" : "n");
        for (const Format& f : formats) {
            s += "|" + std::to_string(f.fourcc);
            for (const Frame& frame : f.frames) {
                s += ":" + std::to_string(frame.width) + "x" + std::to_string(frame.height);
                for (std::uint32_t interval : frame.intervals)
                    s += "@" + std::to_string(interval);
            }
        }
        return s;
    }

    // The first format with that fourcc; null when the camera does not offer it.
    const Format* FindFormat(std::uint32_t fourcc) const
    {
        for (const Format& f : formats)
            if (f.fourcc == fourcc)
                return &f;
        return nullptr;
    }
};

struct Buffer {
    // Byte offset in the camera's memfd; also the offset a program passes to mmap, which MmapFake
    // matches exactly.
    std::uint32_t offset = 0;
    // The image size asked for, not the page-rounded size mapped.
    std::uint32_t length = 0;
    std::uint8_t* memory = nullptr; // our own view of the shared memory
    // Dequeued: held by the program; Queued: waiting in Camera::queued for a frame; Done: filled
    // and waiting in Camera::done.
    enum State { Dequeued, Queued, Done } state = Dequeued;
    std::uint32_t bytesused = 0;
    std::uint32_t sequence = 0;
    // CLOCK_MONOTONIC at the moment the frame was copied in.
    struct timeval timestamp { };
};

struct OpenFile;

struct Camera {
    Description desc;
    // Set by an unplug; the camera has then left Double::cameras, and handles still open on it get
    // ENODEV.
    bool gone = false;
    // The current format, at plug-in the first format's first frame, then whatever S_FMT chose.
    std::uint32_t pixelformat = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // 333333 is 30 frames per second; plug-in, S_FMT and S_PARM replace it.
    std::uint32_t interval = 333333; // 100 ns units
    // Control values by id; empty for a camera without controls, where ControlValue falls back to
    // defaults.
    std::map<std::uint32_t, std::int32_t> values;
    // Open handles at each priority, of the capture node [0] and the metadata node [1].
    std::array<std::array<int, V4L2_PRIORITY_RECORD + 1>, 2> priorities {};

    // The handle that set the format or owns the buffers (uvcvideo's privileges, vb2's owner).
    const OpenFile* owner = nullptr;
    // One memfd backs every buffer, each at its own page-aligned offset; -1 until the first
    // buffers are made.
    int memfd = -1;
    // Bytes of the memfd in use, and so the offset of the next buffer.
    std::uint32_t memorySize = 0;
    std::vector<Buffer> buffers;
    // Indices of Queued buffers in QBUF order; FrameLoop fills the front one.
    std::deque<std::uint32_t> queued;
    // Indices of Done buffers in the order they were filled; DQBUF hands out the front one.
    std::deque<std::uint32_t> done;
    bool streaming = false;
    // Raised at every stop and unplug, so a FrameLoop thread started earlier sees another number
    // and ends, even if streaming was switched on again meanwhile.
    std::uint64_t streamGeneration = 0;
    // Frame counter, set to 0 at STREAMON; frames lost for want of a queued buffer use up numbers
    // too.
    std::uint32_t sequence = 0;
    std::uint64_t taken = 0; // frames a program has dequeued, since the camera was plugged in

    // Releases the camera's own mappings and its memfd; mappings a program made of the memfd stay
    // valid until it unmaps them, which is the orphaned-buffer behaviour kBufferCapabilities
    // announces.
    ~Camera() { FreeBuffers(); }

    void FreeBuffers()
    {
        for (Buffer& b : buffers)
            if (b.memory)
                RealMunmap(b.memory, b.length);
        buffers.clear();
        queued.clear();
        done.clear();
        if (memfd >= 0)
            RealClose(memfd);
        memfd = -1;
        memorySize = 0;
    }
};

struct OpenFile {
    // Shared, so a handle keeps its camera alive after an unplug has removed it from
    // Double::cameras.
    std::shared_ptr<Camera> camera;
    bool meta = false;
    // From O_NONBLOCK at open, FIONBIO or F_SETFL; DQBUF then answers EAGAIN and DQEVENT ENOENT
    // instead of waiting.
    bool nonblocking = false;
    int wakeFd = -1; // the first eventfd; dups share it
    // How many descriptors in Double::files point to this handle; its priority and ownership are
    // released when the last one closes.
    int references = 0;
    // Counted in Camera::priorities from open until the last close.
    v4l2_priority priority = V4L2_PRIORITY_DEFAULT;
    // Control events (the V4L2 core's per-handle event queue): the controls this
    // handle subscribed to with their flags, and the events not yet dequeued, at
    // most one per control as uvcvideo subscribes them.
    std::map<std::uint32_t, std::uint32_t> subscriptions;
    std::deque<v4l2_event> events;
    // Numbers the events queued on this handle, from 0.
    std::uint32_t eventSequence = 0;
};

// What Refresh compares to tell whether the description file changed: device, inode, size and
// modification time.
struct FileId {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
};

// All the double's state, guarded by lock. Every interposed call that reads or changes cameras or
// files holds it, and waits on changed release it while they sleep.
class Double {
public:
    std::mutex lock;
    std::condition_variable changed;
    // An unplugged camera leaves this map but lives on through the OpenFile objects that still
    // hold it.
    std::map<std::string, std::shared_ptr<Camera>> cameras; // by node path, plugged only
    // Keyed by the eventfd descriptor each fake open returns, and by every dup of it.
    std::map<int, std::shared_ptr<OpenFile>> files; // by descriptor
    // Follows files.size() without the lock, so calls on real descriptors skip the lock while no
    // fake node is open.
    std::atomic<int> fileCount { 0 };
    // The path last read, empty when the variable is unset; SaveControls writes its state file
    // after it.
    std::string descriptionPath;

    // Rereads the description when it changed, at most every kRecheck.
    void Refresh(bool force = false)
    {
        // Called with lock held. Without force it looks at the file at most once per kRecheck,
        // however often it is called.
        const auto now = Clock::now();
        if (!force && now - m_lastCheck < kRecheck)
            return;
        m_lastCheck = now;
        const char* env = std::getenv(v4l2double::kEnvironmentVariable);
        std::string path = env ? env : "";
        struct stat st { };
        // A variable naming a missing file counts as no description, which unplugs every camera.
        const bool present = !path.empty() && RealFstatFile(path.c_str(), &st) == 0;
        // Same path, same presence and, when present, same device, inode, size and modification
        // time: nothing to do.
        if (path == descriptionPath && present == m_present
            && (!present
                || (st.st_dev == m_id.dev && st.st_ino == m_id.ino && st.st_size == m_id.size
                    && st.st_mtim.tv_sec == m_id.mtime.tv_sec && st.st_mtim.tv_nsec == m_id.mtime.tv_nsec)))
            return;
        descriptionPath = path;
        m_present = present;
        m_id = { st.st_dev, st.st_ino, st.st_size, st.st_mtim };
        // An absent file applies an empty list, which unplugs every camera.
        Apply(present ? Parse(ReadAll(path)) : std::vector<Description> {});
    }

    // The plugged camera at path, as capture (meta false) or metadata node.
    std::shared_ptr<Camera> Find(const char* path, bool& meta)
    {
        // The capture node is matched before the metadata node; meta tells the caller which one
        // path names.
        if (!path)
            return nullptr;
        for (auto& [node, camera] : cameras) {
            if (node == path) {
                meta = false;
                return camera;
            }
            if (!camera->desc.metaNode.empty() && camera->desc.metaNode == path) {
                meta = true;
                return camera;
            }
        }
        return nullptr;
    }

    void Wake(const Camera& camera)
    {
        // Writes to the eventfd of every handle on this camera, so a Poll blocked in ppoll
        // returns, and wakes threads waiting on changed (DQBUF, DQEVENT, FrameLoop).
        for (auto& [fd, file] : files)
            if (file->camera.get() == &camera)
                eventfd_write(file->wakeFd, 1);
        changed.notify_all();
    }

private:
    Clock::time_point m_lastCheck {};
    bool m_present = false;
    FileId m_id {};

    static std::string ReadAll(const std::string& path)
    {
        std::string text;
        // The real open and read, since the interposed ones would take the lock that the caller of
        // Refresh already holds.
        const int fd = RealOpen(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return text;
        char chunk[4096];
        ssize_t n;
        while ((n = RealRead(fd, chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<std::size_t>(n));
        RealClose(fd);
        return text;
    }

    static std::uint32_t FourCc(const std::string& s)
    {
        // Four characters exactly, else 0, which matches no format.
        if (s.size() != 4)
            return 0;
        return v4l2_fourcc(s[0], s[1], s[2], s[3]);
    }

    static bool ParseSize(const std::string& word, std::uint32_t& w, std::uint32_t& h)
    {
        unsigned width = 0, height = 0;
        char rest = 0;
        // %c catches trailing text: "640x480" scans 2 items and passes, "640x480p" scans 3 and
        // fails. Widths must be even, as each YUYV group covers two pixels, and between 16 and
        // 8192; heights between 16 and 8192.
        if (std::sscanf(word.c_str(), "%ux%u%c", &width, &height, &rest) != 2 || width < 16 || height < 16
            || width % 2 != 0 || width > 8192 || height > 8192)
            return false;
        w = width;
        h = height;
        return true;
    }

    // "30 15 7.5": frame rates, fastest first as cameras list them.
    static std::vector<std::uint32_t> ParseRates(const std::string& text, char separator)
    {
        std::vector<std::uint32_t> intervals;
        std::istringstream in(text);
        std::string word;
        // Words that are not wholly a number, or outside 0.1 to 1000 fps, are skipped: "30,abc,15"
        // gives 333333 and 666667.
        while (std::getline(in, word, separator)) {
            char* end = nullptr;
            const double fps = std::strtod(word.c_str(), &end);
            if (end != word.c_str() && *end == '\0' && fps >= 0.1 && fps <= 1000)
                intervals.push_back(IntervalOf(fps));
        }
        return intervals;
    }

    // "640x480@30,15": a frame size with its own rates; without "@" it takes rates.
    static bool ParseFrame(const std::string& word, const std::vector<std::uint32_t>& rates, Frame& frame)
    {
        // Without "@", at is npos and the whole word is the size.
        const std::size_t at = word.find('@');
        if (!ParseSize(word.substr(0, at), frame.width, frame.height))
            return false;
        frame.intervals = at == std::string::npos ? rates : ParseRates(word.substr(at + 1), ',');
        // A frame without a single valid rate is dropped.
        return !frame.intervals.empty();
    }

    // Reads the description line by line: "camera <node>" starts a camera, later keys apply to the
    // last one started, and lines before the first camera, lines starting with '#' and unknown
    // keys are skipped. Frame lists are built only after the whole text is read, so the order of
    // keys within a camera does not matter.
    static std::vector<Description> Parse(const std::string& text)
    {
        std::vector<Description> list;
        // What the keys "formats", "sizes", "fps" and "format" said, per camera.
        struct Given {
            // The order when no "formats" line is given: YUYV, then MJPEG.
            std::vector<std::uint32_t> order { V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG };
            std::vector<std::string> sizes;
            std::vector<std::uint32_t> intervals;
            std::vector<std::pair<std::uint32_t, std::vector<std::string>>> own; // "format" lines
        };
        std::vector<Given> given;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line[start] == '#')
                continue;
            const std::size_t keyEnd = line.find_first_of(" \t", start);
            const std::string key = line.substr(start, keyEnd - start);
            std::string value;
            if (keyEnd != std::string::npos) {
                const std::size_t valueStart = line.find_first_not_of(" \t", keyEnd);
                if (valueStart != std::string::npos)
                    value = line.substr(valueStart);
            }
            // Trailing blanks and the CR of a CRLF line end are dropped.
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
                value.pop_back();
            if (key == "camera") {
                list.emplace_back();
                list.back().node = value;
                given.emplace_back();
                continue;
            }
            if (list.empty())
                continue;
            Description& d = list.back();
            Given& g = given.back();
            std::istringstream words(value);
            std::string word;
            if (key == "product") {
                d.product = value;
            } else if (key == "function") {
                d.function = value;
            } else if (key == "usb_id") {
                d.usbId = value;
            } else if (key == "bus_info") {
                d.busInfo = value;
            } else if (key == "formats") {
                g.order.clear();
                // Only YUYV and MJPG are kept, each once. A "formats" line naming neither leaves
                // the order empty, which ends as MJPEG alone unless a "format" line names one.
                while (words >> word)
                    if (const std::uint32_t f = FourCc(word);
                        (f == V4L2_PIX_FMT_YUYV || f == V4L2_PIX_FMT_MJPEG)
                        && std::find(g.order.begin(), g.order.end(), f) == g.order.end())
                        g.order.push_back(f);
            } else if (key == "sizes") {
                g.sizes.clear();
                while (words >> word)
                    g.sizes.push_back(word);
            } else if (key == "fps") {
                std::string rates;
                while (words >> word)
                    rates += word + ",";
                // The words are joined with commas and parsed as one list, so "fps 30 15" gives
                // 333333 and 666667.
                g.intervals = ParseRates(rates, ',');
            } else if (key == "format") {
                words >> word;
                const std::uint32_t f = FourCc(word);
                // A "format" line for any other fourcc is ignored.
                if (f != V4L2_PIX_FMT_YUYV && f != V4L2_PIX_FMT_MJPEG)
                    continue;
                std::vector<std::string> frames;
                while (words >> word)
                    frames.push_back(word);
                // Several "format" lines for one fourcc are all kept; the last whose frames parse
                // decides.
                g.own.emplace_back(f, frames);
            } else if (key == "controls") {
                // Anything but "off" or "no" leaves controls on; the same holds for plugged below.
                d.controls = value != "off" && value != "no";
            } else if (key == "plugged") {
                d.plugged = value != "no" && value != "off";
            } else if (key == "busy") {
                // "both" sets both switches; any other word clears both.
                d.busyStreamOn = value == "streamon" || value == "both";
                d.busySetFormat = value == "s_fmt" || value == "both";
            } else if (key == "damaged") {
                unsigned every = 0;
                // "damaged truncated 5" or "damaged garbage 5"; an unknown kind turns damage off,
                // and a missing count leaves damageEvery 0, which damages nothing.
                words >> word >> every;
                d.damage = word == "truncated" ? Description::Damage::Truncated
                    : word == "garbage"        ? Description::Damage::Garbage
                                               : Description::Damage::None;
                d.damageEvery = d.damage == Description::Damage::None ? 0 : every;
            }
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            Description& d = list[i];
            Given& g = given[i];
            // Every format offers "sizes" at "fps", but for a format with a "format"
            // line of its own; a format named only there comes after the others.
            if (g.intervals.empty())
                g.intervals.push_back(IntervalOf(30));
            // Built from "sizes" at the shared rates, which are 30 fps when no "fps" line gave
            // any.
            std::vector<Frame> common;
            for (const std::string& word : g.sizes)
                if (Frame frame; ParseFrame(word, g.intervals, frame))
                    common.push_back(frame);
            // No valid size given: a single 640x480 frame.
            if (common.empty())
                common.push_back({ 640, 480, g.intervals });
            // Formats named only by a "format" line come after those of "formats", in the order of
            // their lines.
            for (const auto& [fourcc, words] : g.own)
                if (std::find(g.order.begin(), g.order.end(), fourcc) == g.order.end())
                    g.order.push_back(fourcc);
            if (g.order.empty())
                g.order.push_back(V4L2_PIX_FMT_MJPEG);
            // Each format starts from the common frames, replaced by its own "format" frames when
            // those parse. So formats and every frame list are non-empty, which Apply and
            // TryFormat count on when they take front().
            for (std::uint32_t fourcc : g.order) {
                Format format { fourcc, common };
                for (const auto& [own, words] : g.own) {
                    if (own != fourcc)
                        continue;
                    std::vector<Frame> frames;
                    for (const std::string& word : words)
                        if (Frame frame; ParseFrame(word, g.intervals, frame))
                            frames.push_back(frame);
                    if (!frames.empty())
                        format.frames = frames;
                }
                d.formats.push_back(format);
            }
            // Default bus info numbers cameras by their place in the file, from 1.
            if (d.busInfo.empty())
                d.busInfo = "usb-0000:00:14.0-" + std::to_string(i + 1);
            if (d.product.empty()) {
                // Default product from usb_id: "1209:7b01" gives "UVC Camera (1209:7b01)"; an id
                // that does not scan gives zeros.
                unsigned vendor = 0, product = 0;
                std::sscanf(d.usbId.c_str(), "%x:%x", &vendor, &product);
                char name[32];
                std::snprintf(name, sizeof name, "UVC Camera (%04x:%04x)", vendor & 0xffff, product & 0xffff);
                d.product = name;
            }
            // The metadata node is the capture node's number plus one: "/dev/video4" gives number
            // 4 and "/dev/video5". A node without trailing digits gets number 0 and no metadata
            // node.
            const std::size_t digits = d.node.find_last_not_of("0123456789");
            if (digits != std::string::npos && digits + 1 < d.node.size()) {
                d.number = std::atoi(d.node.c_str() + digits + 1);
                d.metaNode = d.node.substr(0, digits + 1) + std::to_string(d.number + 1);
            }
        }
        return list;
    }

    // Marks the camera gone and raises the generation so its FrameLoop ends; the wake makes
    // blocked poll, DQBUF and DQEVENT calls find it gone.
    void Unplug(const std::shared_ptr<Camera>& camera)
    {
        camera->gone = true;
        camera->streaming = false;
        ++camera->streamGeneration;
        Wake(*camera);
    }

    // Builds the new set of plugged cameras. A description whose identity matches a plugged camera
    // keeps that Camera object with all its state; the others get fresh ones at power-on settings.
    // Whatever remains in cameras afterwards was removed, set unplugged or changed, and is
    // unplugged.
    void Apply(const std::vector<Description>& list)
    {
        std::map<std::string, std::shared_ptr<Camera>> next;
        for (const Description& d : list) {
            // A second camera on the same node is ignored, as are unplugged and nameless ones.
            if (!d.plugged || d.node.empty() || next.count(d.node))
                continue;
            auto it = cameras.find(d.node);
            if (it != cameras.end() && it->second->desc.Identity() == d.Identity()) {
                // The switches (busy, damage) take effect on the plugged camera at once.
                it->second->desc = d;
                next[d.node] = it->second;
                // Erased so the unplug loop below does not reach it.
                cameras.erase(it);
                continue;
            }
            auto camera = std::make_shared<Camera>();
            camera->desc = d;
            const Frame& first = d.formats.front().frames.front();
            camera->pixelformat = d.formats.front().fourcc;
            camera->width = first.width;
            camera->height = first.height;
            camera->interval = first.intervals.front();
            // Only value controls get entries; class headings have none.
            if (d.controls)
                for (const ControlDef& c : kControls)
                    if (!IsClass(c))
                        camera->values[c.id] = c.defaultValue;
            next[d.node] = camera;
        }
        for (auto& [node, camera] : cameras)
            Unplug(camera);
        cameras = std::move(next);
    }
};

// Created on first use and never destroyed, so interposed calls made late in process exit still
// find it.
Double& D()
{
    static Double* instance = new Double;
    return *instance;
}

// ---------------------------------------------------------------------------
// Frames.

void RenderYuyv(std::vector<std::uint8_t>& out, std::uint32_t w, std::uint32_t h, std::uint32_t sequence)
{
    // Two bytes per pixel; each four-byte group Y U Y V covers two pixels that share the colour
    // taken at the even x.
    out.resize(static_cast<std::size_t>(w) * h * 2);
    // The block's left edge is computed from the frame's sequence number, so frames differ inside
    // the strip.
    const int blockLeft = v4l2double::MovingBlockLeft(sequence, static_cast<int>(w));
    const int blockRight = blockLeft + v4l2double::MovingBlockWidth(static_cast<int>(w));
    std::uint8_t* p = out.data();
    for (std::uint32_t y = 0; y < h; ++y) {
        const bool strip = v4l2double::InMovingStrip(static_cast<int>(y), static_cast<int>(h));
        for (std::uint32_t x = 0; x < w; x += 2) {
            v4l2double::Rgb c = v4l2double::PictureAt(
                static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
            if (strip && static_cast<int>(x) >= blockLeft && static_cast<int>(x) < blockRight)
                c = { 255, 255, 255 };
            // Integer BT.601 conversion to limited range: white (255, 255, 255) gives Y 235 and U,
            // V 128.
            const int luma = 16 + (66 * c.r + 129 * c.g + 25 * c.b + 128) / 256;
            const int u = 128 + (-38 * c.r - 74 * c.g + 112 * c.b + 128) / 256;
            const int v = 128 + (112 * c.r - 94 * c.g - 18 * c.b + 128) / 256;
            *p++ = static_cast<std::uint8_t>(luma);
            *p++ = static_cast<std::uint8_t>(u);
            *p++ = static_cast<std::uint8_t>(luma);
            *p++ = static_cast<std::uint8_t>(v);
        }
    }
}

void RenderJpeg(std::vector<std::uint8_t>& out, std::uint32_t w, std::uint32_t h, std::uint32_t sequence)
{
    // libjpeg takes one RGB row at a time.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
    const int blockLeft = v4l2double::MovingBlockLeft(sequence, static_cast<int>(w));
    const int blockRight = blockLeft + v4l2double::MovingBlockWidth(static_cast<int>(w));
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr jerr {};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates and grows the output itself; data and size hold it after finishing,
    // and it is released with free below.
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    // Luma sampled twice as densely as chroma across, equally down.
    cinfo.comp_info[0].h_samp_factor = 2; // 4:2:2, as most UVC cameras send
    cinfo.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    for (std::uint32_t y = 0; y < h; ++y) {
        const bool strip = v4l2double::InMovingStrip(static_cast<int>(y), static_cast<int>(h));
        for (std::uint32_t x = 0; x < w; ++x) {
            v4l2double::Rgb c = v4l2double::PictureAt(
                static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
            if (strip && static_cast<int>(x) >= blockLeft && static_cast<int>(x) < blockRight)
                c = { 255, 255, 255 };
            row[x * 3] = static_cast<std::uint8_t>(c.r);
            row[x * 3 + 1] = static_cast<std::uint8_t>(c.g);
            row[x * 3 + 2] = static_cast<std::uint8_t>(c.b);
        }
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out.assign(data, data + size);
    std::free(data);
}

// A faulty frame as cameras send them now and then: cut short (the end of the
// frame lost on the bus), or bytes that are no picture at all.
void Damage(std::vector<std::uint8_t>& frame, Description::Damage damage, std::uint32_t sequence)
{
    // Truncated keeps the first half: a 40000-byte JPEG becomes 20000 bytes.
    if (damage == Description::Damage::Truncated) {
        frame.resize(frame.size() / 2);
        return;
    }
    // Every byte is overwritten with pseudo-random noise seeded by the sequence number, so one
    // frame number always gives the same garbage.
    std::uint32_t noise = sequence * 2654435761u + 1u;
    for (std::uint8_t& byte : frame) {
        noise = noise * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(noise >> 24);
    }
}

// Runs on a detached thread for one streaming session, named by generation. It holds the lock
// except while it renders or sleeps, makes one frame per interval and moves the oldest queued
// buffer to done. It ends once the camera is gone, streaming stops, or a newer session has
// started.
void FrameLoop(std::shared_ptr<Camera> camera, std::uint64_t generation)
{
    // Named, so that a benchmark can leave the camera's own work out of the program's.
    pthread_setname_np(pthread_self(), "v4l2double");
    Double& d = D();
    std::unique_lock<std::mutex> lock(d.lock);
    // Read once: S_PARM and S_FMT are refused while streaming, so the interval cannot change
    // within a session.
    auto interval = std::chrono::nanoseconds(std::int64_t(camera->interval) * 100);
    auto next = Clock::now() + interval;
    std::vector<std::uint8_t> frame;
    auto running
        = [&] { return !camera->gone && camera->streaming && camera->streamGeneration == generation; };
    while (running()) {
        // Lets a session with no program calls still notice a changed description, such as an
        // unplug.
        d.Refresh();
        if (!running())
            break;
        const auto now = Clock::now();
        if (now < next) {
            // Sleeps until the next frame is due, waking after kRecheck or on changed; the wait
            // releases the lock.
            d.changed.wait_until(lock, std::min(next, now + kRecheck));
            continue;
        }
        next += interval;
        // After a long stall the schedule restarts from now instead of catching up with a burst of
        // late frames.
        if (next < now)
            next = now + interval;
        // Taken before the queue is checked, so a frame lost for lack of a queued buffer still
        // uses a number and programs see a gap.
        const std::uint32_t sequence = camera->sequence++;
        if (camera->queued.empty())
            continue; // the frame is lost, as on the USB bus
        const std::uint32_t format = camera->pixelformat;
        const std::uint32_t w = camera->width;
        const std::uint32_t h = camera->height;
        const std::uint32_t every = camera->desc.damageEvery;
        const Description::Damage damage = camera->desc.damage;
        // Rendering runs unlocked so ioctls on other threads are not held up; format, size and
        // damage were copied first for that reason.
        lock.unlock();
        if (format == V4L2_PIX_FMT_MJPEG) {
            RenderJpeg(frame, w, h, sequence);
            // Damage applies to MJPEG frames only; YUYV frames always come out whole.
            if (every > 0 && sequence % every == every - 1)
                Damage(frame, damage, sequence);
        } else {
            RenderYuyv(frame, w, h, sequence);
        }
        lock.lock();
        // While the lock was free the stream may have stopped, or STREAMOFF emptied queued, so
        // both are checked again.
        if (!running() || camera->queued.empty())
            continue;
        const std::uint32_t index = camera->queued.front();
        camera->queued.pop_front();
        Buffer& b = camera->buffers[index];
        // A frame larger than the buffer is cut to fit; bytesused tells the program how much is
        // valid.
        const std::size_t n = std::min<std::size_t>(frame.size(), b.length);
        std::memcpy(b.memory, frame.data(), n);
        b.bytesused = static_cast<std::uint32_t>(n);
        b.sequence = sequence;
        struct timespec ts { };
        clock_gettime(CLOCK_MONOTONIC, &ts);
        b.timestamp.tv_sec = ts.tv_sec;
        b.timestamp.tv_usec = ts.tv_nsec / 1000;
        b.state = Buffer::Done;
        camera->done.push_back(index);
        // Wakes pollers of this camera and any DQBUF waiting on changed.
        d.Wake(*camera);
    }
}

// ---------------------------------------------------------------------------
// The ioctls.

void CopyString(std::uint8_t* to, std::size_t size, const std::string& from)
{
    // Zero-filled and cut one byte short of size, so the field always ends in NUL: "uvcvideo" in a
    // 16-byte field keeps all 8 characters.
    std::memset(to, 0, size);
    std::memcpy(to, from.data(), std::min(size - 1, from.size()));
}

std::uint32_t BytesPerLine(std::uint32_t format, std::uint32_t width)
{
    // 0 for MJPEG, a compressed format with no fixed line length; 640-wide YUYV gives 1280.
    return format == V4L2_PIX_FMT_YUYV ? width * 2 : 0;
}

// Two bytes per pixel for either format, so MJPEG buffers are as large as YUYV ones: 640x480 gives
// 614400 bytes.
std::uint32_t SizeImage(std::uint32_t width, std::uint32_t height) { return width * height * 2; }

// What uvcvideo fills in; the V4L2 core then marks the extended fields valid
// (priv), as it does for every driver since it sets V4L2_CAP_EXT_PIX_FORMAT.
void FillPix(v4l2_pix_format& pix, std::uint32_t format, std::uint32_t w, std::uint32_t h)
{
    std::memset(&pix, 0, sizeof pix);
    pix.pixelformat = format;
    pix.width = w;
    pix.height = h;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = BytesPerLine(format, w);
    pix.sizeimage = SizeImage(w, h);
    pix.colorspace = V4L2_COLORSPACE_SRGB;
    pix.xfer_func = V4L2_XFER_FUNC_SRGB;
    pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
    pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
}

// Exact size only; null when the format has no such frame.
const Frame* FindFrame(const Format& format, std::uint32_t width, std::uint32_t height)
{
    for (const Frame& f : format.frames)
        if (f.width == width && f.height == height)
            return &f;
    return nullptr;
}

// uvc_v4l2_try_format: the requested format or the first one, then the frame
// size with the smallest non-overlapping area; the frame's default interval.
const Frame& TryFormat(const Camera& c, v4l2_pix_format& pix)
{
    // An unknown pixel format becomes the first format rather than an error.
    const Format* format = c.desc.FindFormat(pix.pixelformat);
    if (!format)
        format = &c.desc.formats.front();
    const std::uint64_t rw = pix.width;
    const std::uint64_t rh = pix.height;
    std::uint64_t best = ~0ull;
    const Frame* chosen = &format->frames.front();
    for (const Frame& f : format->frames) {
        const std::uint64_t overlap
            = std::min<std::uint64_t>(f.width, rw) * std::min<std::uint64_t>(f.height, rh);
        // The area of the two rectangles not shared. Asking 800x600 among 640x480 and 1280x720
        // gives 307200 + 480000 - 2 x 307200 = 172800 and 921600 + 480000 - 2 x 480000 = 441600,
        // so 640x480 wins.
        const std::uint64_t distance = std::uint64_t(f.width) * f.height + rw * rh - 2 * overlap;
        // Strictly less, so on a tie the earlier frame stays.
        if (distance < best) {
            best = distance;
            chosen = &f;
        }
    }
    // The core keeps the extended fields only from a caller that marked them valid.
    const bool extended = pix.priv == V4L2_PIX_FMT_PRIV_MAGIC;
    const std::uint32_t flags = extended ? pix.flags : 0;
    const std::uint32_t quantization = extended ? pix.quantization : 0;
    FillPix(pix, format->fourcc, chosen->width, chosen->height);
    pix.flags = flags;
    pix.quantization = quantization;
    return *chosen;
}

// uvc_fraction_to_interval: a V4L2 frame period in 100 ns units, saturated.
std::uint32_t IntervalFromFraction(const v4l2_fract& f)
{
    // A zero denominator, or a whole-number period of 429 seconds or more, saturates to the
    // largest value; otherwise numerator x 1e7 / denominator, so 1/30 gives 333333.
    if (f.denominator == 0 || f.numerator / f.denominator >= 0xffffffffu / 10000000u)
        return 0xffffffffu;
    // Widened to 64 bits so numerator x 1e7 cannot overflow.
    return static_cast<std::uint32_t>(std::uint64_t(f.numerator) * 10000000u / f.denominator);
}

// v4l2_simplify_fraction(interval, 10000000, 8, 333), as uvcvideo reports periods.
v4l2_fract FractionFromInterval(std::uint32_t interval)
{
    // First expands interval / 1e7 into at most 8 continued-fraction terms, stopping at a term of
    // 333 or more, then folds the terms back into a fraction. For 333333 the terms are 0 and 30,
    // and the next (33333) ends the expansion, giving 1/30.
    std::uint32_t terms[8];
    std::uint32_t x = interval, y = 10000000, n = 0;
    for (; n < 8 && y != 0; ++n) {
        terms[n] = x / y;
        // A large term means what remains is negligible and is dropped, except as the first or
        // second term, which is kept: 10000 gives terms 0 and 1000 and so 1/1000.
        if (terms[n] >= 333) {
            if (n < 2)
                ++n;
            break;
        }
        const std::uint32_t r = x - terms[n] * y;
        x = y;
        y = r;
    }
    x = 0;
    y = 1;
    for (std::uint32_t i = n; i > 0; --i) {
        const std::uint32_t r = y;
        y = terms[i - 1] * y + x;
        x = r;
    }
    // y is the numerator, x the denominator.
    return { y, x };
}

// uvc_try_frame_interval: the frame's listed interval nearest the one asked for.
std::uint32_t NearestInterval(const Frame& frame, std::uint32_t wanted)
{
    // Starts at the frame's default and moves only to a strictly nearer one, so ties keep the
    // earlier interval: 500000 between 333333 and 666667, equally far, gives 333333.
    std::uint32_t best = frame.intervals.front();
    auto distance = [wanted](std::uint32_t i) { return i > wanted ? i - wanted : wanted - i; };
    for (std::uint32_t i : frame.intervals)
        if (distance(i) < distance(best))
            best = i;
    return best;
}

// The frame of the current format and size, or the power-on frame when none matches.
const Frame& CurrentFrame(const Camera& c)
{
    const Format* format = c.desc.FindFormat(c.pixelformat);
    const Frame* frame = format ? FindFrame(*format, c.width, c.height) : nullptr;
    return frame ? *frame : c.desc.formats.front().frames.front();
}

// The default for a control never set, and on a camera without controls.
std::int32_t ControlValue(const Camera& c, const ControlDef& def)
{
    auto it = c.values.find(def.id);
    return it == c.values.end() ? def.defaultValue : it->second;
}

// Null on a camera without controls; starting from 0 gives the first class heading.
const ControlDef* NextControl(const Camera& c, std::uint32_t after)
{
    if (!c.desc.controls)
        return nullptr;
    for (const ControlDef& def : kControls)
        if (def.id > after)
            return &def;
    return nullptr;
}

// Class headings are both read-only and write-only. A slave is INACTIVE while its master is not at
// its manual value: with auto exposure at aperture priority, the default, exposure time is
// inactive.
std::uint32_t Flags(const Camera& c, const ControlDef& def)
{
    if (IsClass(def))
        return V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
    std::uint32_t flags = 0;
    if (def.masterId) {
        const ControlDef* master = FindControl(def.masterId);
        if (master && ControlValue(c, *master) != def.masterManual)
            flags |= V4L2_CTRL_FLAG_INACTIVE;
    }
    // Masters carry UPDATE, since setting one changes the flags of others.
    if (def.isMaster)
        flags |= V4L2_CTRL_FLAG_UPDATE;
    return flags;
}

// uvc_find_control: NEXT_CTRL walks the plain controls, NEXT_COMPOUND alone
// only compound ones, of which a UVC camera's standard mappings have none.
const ControlDef* LookUp(const Camera& c, std::uint32_t& id)
{
    // LookUp only reads id; the caller writes the found control's id back.
    const bool next = id & V4L2_CTRL_FLAG_NEXT_CTRL;
    const bool nextCompound = id & V4L2_CTRL_FLAG_NEXT_COMPOUND;
    const std::uint32_t plain = id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    // NEXT_COMPOUND alone finds nothing, every control here being plain; together with NEXT_CTRL
    // the plain walk applies.
    if (nextCompound && !next)
        return nullptr;
    if (next)
        return NextControl(c, plain);
    // A direct id needs the camera to offer controls.
    const ControlDef* def = FindControl(plain);
    return def && c.desc.controls ? def : nullptr;
}

int QueryControl(const Camera& c, v4l2_queryctrl& q)
{
    const ControlDef* def = LookUp(c, q.id);
    if (!def)
        return EINVAL;
    // Cleared only after LookUp has read q.id, which the memset would wipe.
    std::memset(&q, 0, sizeof q);
    q.id = def->id;
    q.type = def->type;
    CopyString(q.name, sizeof q.name, def->name);
    q.minimum = def->minimum;
    q.maximum = def->maximum;
    q.step = def->step;
    q.default_value = def->defaultValue;
    q.flags = Flags(c, *def);
    return 0;
}

int QueryExtControl(const Camera& c, v4l2_query_ext_ctrl& q)
{
    const ControlDef* def = LookUp(c, q.id);
    if (!def)
        return EINVAL;
    std::memset(&q, 0, sizeof q);
    q.id = def->id;
    q.type = def->type;
    // strncpy with one byte to spare, after the memset, leaves the name NUL-terminated.
    std::strncpy(q.name, def->name, sizeof q.name - 1);
    q.minimum = def->minimum;
    q.maximum = def->maximum;
    q.step = static_cast<std::uint64_t>(def->step);
    q.default_value = def->defaultValue;
    q.flags = Flags(c, *def);
    // Class headings carry no payload; every other control is one 32-bit value.
    q.elem_size = IsClass(*def) ? 0 : 4;
    q.elems = 1;
    return 0;
}

int QueryMenu(const Camera& c, v4l2_querymenu& m)
{
    const ControlDef* def = c.desc.controls ? FindControl(m.id) : nullptr;
    // Only menu controls and only indices menuMask admits; the index is checked below 32 before
    // the shift. Exposure index 0 is refused since its bit is clear.
    if (!def || def->type != V4L2_CTRL_TYPE_MENU || m.index >= 32 || !(def->menuMask & (1u << m.index)))
        return EINVAL;
    const std::uint32_t id = m.id;
    const std::uint32_t index = m.index;
    std::memset(&m, 0, sizeof m);
    m.id = id;
    m.index = index;
    CopyString(m.name, sizeof m.name, MenuName(id, index));
    return 0;
}

// defaults gives the default instead of the current value, for WHICH_DEF_VAL.
int GetControl(const Camera& c, std::uint32_t id, std::int32_t& value, bool defaults = false)
{
    const ControlDef* def = c.desc.controls ? FindControl(id) : nullptr;
    if (!def)
        return EINVAL;
    if (IsClass(*def))
        return EACCES;
    value = defaults ? def->defaultValue : ControlValue(c, *def);
    return 0;
}

// uvc_ctrl_set's checks and clamping; the value comes back adjusted.
int CheckControl(const Camera& c, std::uint32_t id, std::int32_t& value)
{
    const ControlDef* def = c.desc.controls ? FindControl(id) : nullptr;
    if (!def)
        return EINVAL;
    if (IsClass(*def))
        return EACCES;
    switch (def->type) {
    case V4L2_CTRL_TYPE_INTEGER: {
        // Integers round to the nearest step from minimum, halves away from zero, then clamp:
        // white balance (2800 to 6500, step 10) turns 4604 into 4600, 4605 into 4610 and 7000 into
        // 6500.
        const std::int64_t step = def->step > 0 ? def->step : 1;
        std::int64_t v = value;
        const std::int64_t offset = v - def->minimum;
        const std::int64_t rounded
            = offset >= 0 ? (offset + step / 2) / step : -((-offset + step / 2) / step);
        v = def->minimum + rounded * step;
        value = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, def->minimum, def->maximum));
        break;
    }
    case V4L2_CTRL_TYPE_BOOLEAN:
        // Booleans are clamped to 0 or 1, not refused.
        value = std::clamp(value, 0, 1);
        break;
    case V4L2_CTRL_TYPE_MENU:
        // Menus are not clamped: out of range is ERANGE, a hole in the menu EINVAL. Exposure 2
        // lies within 1 to 3 but its bit is clear.
        if (value < def->minimum || value > def->maximum)
            return ERANGE;
        if (!(def->menuMask & (1u << value)))
            return EINVAL;
        break;
    default:
        break;
    }
    return 0;
}

// uvc_ctrl_is_accessible: a manual value while its automatic mode is on.
int CheckMaster(const Camera& c, std::uint32_t id, const v4l2_ext_control* batch, std::uint32_t count)
{
    // A value for the master in the same batch counts, else the master's stored value decides; so
    // exposure time may be set together with auto exposure at manual even while the stored mode is
    // automatic.
    const ControlDef* def = FindControl(id);
    if (!def || !def->masterId)
        return 0;
    // Searched backwards, so the last value given for the master wins.
    for (std::uint32_t i = count; i-- > 0;)
        if (batch[i].id == def->masterId)
            return batch[i].value == def->masterManual ? 0 : EACCES;
    const ControlDef* master = FindControl(def->masterId);
    return master && ControlValue(c, *master) != def->masterManual ? EACCES : 0;
}

// Writes every stored value as a "0x<id> <value>" line to the state file for this node, through a
// per-process temporary file and rename, so a reader sees either the old file or the new one
// whole. Nothing is saved while no description is in use.
void SaveControls(const Double& d, const Camera& c)
{
    if (d.descriptionPath.empty())
        return;
    const std::string path = v4l2double::ControlStatePath(d.descriptionPath, c.desc.node);
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    std::string text;
    char line[64];
    for (const auto& [id, value] : c.values) {
        std::snprintf(line, sizeof line, "0x%08x %d\n", id, value);
        text += line;
    }
    const int fd = RealOpen(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    RealClose(fd);
    // A short write removes the temporary file and leaves the previous state file as it was.
    if (written)
        std::rename(temporary.c_str(), path.c_str());
    else
        ::unlink(temporary.c_str());
}

// v4l2_event_queue_fh for one handle: a control's event replaces the one still
// queued for it (its changes added), and goes to the end of the queue.
void QueueEvent(OpenFile& f, v4l2_event event)
{
    // Keeps at most one pending event per control: a value change queued after a flags change
    // leaves one event with both change bits and the newer value, at the end of the queue.
    for (auto it = f.events.begin(); it != f.events.end(); ++it)
        if (it->type == event.type && it->id == event.id) {
            event.u.ctrl.changes |= it->u.ctrl.changes;
            f.events.erase(it);
            break;
        }
    // Each handle numbers its own events from 0; the timestamp is the moment of queueing.
    event.sequence = f.eventSequence++;
    clock_gettime(CLOCK_MONOTONIC, &event.timestamp);
    f.events.push_back(event);
    // Wakes a poll on this handle so it sees POLLPRI.
    eventfd_write(f.wakeFd, 1);
}

// uvc_ctrl_fill_event.
v4l2_event ControlEvent(const Camera& c, const ControlDef& def, std::int32_t value, std::uint32_t changes)
{
    // Cleared so that unused union bytes and reserved fields go out as zero.
    v4l2_event event;
    std::memset(&event, 0, sizeof event);
    event.type = V4L2_EVENT_CTRL;
    event.id = def.id;
    event.u.ctrl.changes = changes;
    event.u.ctrl.type = def.type;
    event.u.ctrl.value = value;
    // Flags are computed now, so a slave's INACTIVE bit reflects the master value just stored.
    event.u.ctrl.flags = Flags(c, def);
    event.u.ctrl.minimum = def.minimum;
    event.u.ctrl.maximum = def.maximum;
    event.u.ctrl.step = def.step;
    event.u.ctrl.default_value = def.defaultValue;
    return event;
}

// uvc_ctrl_send_event: to every handle subscribed to the control, the setter
// only when it asked for feedback or the control's flags changed.
void SendControlEvent(Double& d, const Camera& c, const OpenFile* setter, const ControlDef& def,
    std::int32_t value, std::uint32_t changes)
{
    // Only handles on this camera that subscribed to this control get it.
    for (auto& [fd, file] : d.files) {
        if (file->camera.get() != &c)
            continue;
        auto sub = file->subscriptions.find(def.id);
        if (sub == file->subscriptions.end())
            continue;
        // The setter is skipped unless it subscribed with ALLOW_FEEDBACK or the control's flags
        // changed.
        if (file.get() == setter && !(sub->second & V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK)
            && !(changes & V4L2_EVENT_CTRL_CH_FLAGS))
            continue;
        QueueEvent(*file, ControlEvent(c, def, value, changes));
    }
}

// uvc_ctrl_send_events after a successful S_EXT_CTRLS: the value of every control
// set, and the flags of the controls an automatic mode switched on or off.
void SendControlEvents(Double& d, const Camera& c, const OpenFile* setter, const v4l2_ext_controls& x)
{
    auto inBatch = [&x](std::uint32_t id) {
        for (std::uint32_t i = 0; i < x.count; ++i)
            if (x.controls[i].id == id)
                return true;
        return false;
    };
    for (std::uint32_t i = 0; i < x.count; ++i) {
        const ControlDef* def = FindControl(x.controls[i].id);
        if (!def)
            continue;
        // A master's change sends each slave not in the same batch its current value and new
        // flags, before the master's own event.
        if (def->isMaster)
            for (const ControlDef& slave : kControls)
                if (slave.masterId == def->id && !inBatch(slave.id))
                    SendControlEvent(d, c, setter, slave, ControlValue(c, slave),
                        V4L2_EVENT_CTRL_CH_FLAGS | V4L2_EVENT_CTRL_CH_VALUE);
        std::uint32_t changes = V4L2_EVENT_CTRL_CH_VALUE;
        // A slave set in the same batch as its master reports a flags change as well.
        if (def->masterId && inBatch(def->masterId))
            changes |= V4L2_EVENT_CTRL_CH_FLAGS;
        // The value sent is the clamped one written back into the batch.
        SendControlEvent(d, c, setter, *def, x.controls[i].value, changes);
    }
}

// The V4L2 core's check_ext_ctrls, then uvcvideo's: access is checked for all
// controls first (error_idx = count, but for TRY the failing index), then each
// value (error_idx = count for S, the index for TRY).
int ExtControls(Double& d, Camera& c, const OpenFile* setter, unsigned long request, v4l2_ext_controls& x)
{
    const bool get = request == VIDIOC_G_EXT_CTRLS;
    const bool set = request == VIDIOC_S_EXT_CTRLS;
    const bool tryOnly = request == VIDIOC_TRY_EXT_CTRLS;
    // Reserved fields are cleared before anything else, as the core does before a driver sees
    // them.
    x.reserved[0] = 0;
    // A count without an array is EFAULT, as copying the array in would fail.
    if (x.count > 0 && !x.controls)
        return EFAULT;
    for (std::uint32_t i = 0; i < x.count; ++i)
        x.controls[i].reserved2[0] = 0;
    // Request values are not supported, and default values can only be read.
    if (x.which == V4L2_CTRL_WHICH_REQUEST_VAL || (x.which == V4L2_CTRL_WHICH_DEF_VAL && !get)) {
        x.error_idx = x.count;
        return EINVAL;
    }
    // Any other which names a control class, and every control in the batch must belong to it.
    if (x.which != V4L2_CTRL_WHICH_CUR_VAL && x.which != V4L2_CTRL_WHICH_DEF_VAL) {
        if (x.which == V4L2_CID_PRIVATE_BASE)
            return EINVAL;
        for (std::uint32_t i = 0; i < x.count; ++i)
            if (V4L2_CTRL_ID2WHICH(x.controls[i].id) != x.which) {
                x.error_idx = tryOnly ? i : x.count;
                return EINVAL;
            }
    }
    // An empty batch succeeds once which has passed, touching nothing.
    if (x.count == 0)
        return 0;
    // First pass: every id must exist and hold a value, and for S a slave needs its master at
    // manual. Nothing has changed if this pass fails.
    for (std::uint32_t i = 0; i < x.count; ++i) {
        const ControlDef* def = c.desc.controls ? FindControl(x.controls[i].id) : nullptr;
        int error = !def ? EINVAL : IsClass(*def) ? EACCES : 0;
        if (!error && set)
            error = CheckMaster(c, x.controls[i].id, x.controls, x.count);
        if (error) {
            x.error_idx = tryOnly ? i : x.count;
            return error;
        }
    }
    // Second pass: each value is read, or checked and clamped in place; a failure here reports the
    // index for G and TRY, count for S.
    x.error_idx = x.count;
    for (std::uint32_t i = 0; i < x.count; ++i) {
        std::int32_t value = x.controls[i].value;
        const int error = get ? GetControl(c, x.controls[i].id, value, x.which == V4L2_CTRL_WHICH_DEF_VAL)
                              : CheckControl(c, x.controls[i].id, value);
        if (error) {
            x.error_idx = get || tryOnly ? i : x.count;
            return error;
        }
        x.controls[i].value = value;
    }
    // S and TRY report error_idx 0 on success; G leaves it at count.
    if (!get)
        x.error_idx = 0;
    // Values are stored only after all passed, so a batch is applied whole or not at all, each
    // value as clamped.
    if (set) {
        for (std::uint32_t i = 0; i < x.count; ++i)
            c.values[x.controls[i].id] = x.controls[i].value;
        SaveControls(d, c);
        SendControlEvents(d, c, setter, x);
    }
    return 0;
}

// Ends the session, since FrameLoop sees the new generation, and gives every buffer back to the
// program: both queues are emptied and each buffer counts as dequeued. Without a running stream it
// only does the latter.
int StopStreaming(Double& d, Camera& c)
{
    if (c.streaming) {
        c.streaming = false;
        ++c.streamGeneration;
        d.changed.notify_all();
    }
    c.queued.clear();
    c.done.clear();
    for (Buffer& b : c.buffers)
        b.state = Buffer::Dequeued;
    return 0;
}

void FillBuffer(const Camera& c, std::uint32_t index, v4l2_buffer& b)
{
    const Buffer& buffer = c.buffers[index];
    std::memset(&b, 0, sizeof b);
    b.index = index;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.m.offset = buffer.offset;
    b.length = buffer.length;
    b.bytesused = buffer.bytesused;
    b.field = V4L2_FIELD_NONE;
    b.sequence = buffer.sequence;
    b.timestamp = buffer.timestamp;
    // The flags declare monotonic timestamps taken at start of exposure.
    b.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    // QUEUED and DONE mirror the buffer's state; DQBUF clears DONE on the buffer it returns.
    if (buffer.state == Buffer::Queued)
        b.flags |= V4L2_BUF_FLAG_QUEUED;
    if (buffer.state == Buffer::Done)
        b.flags |= V4L2_BUF_FLAG_DONE;
}

// Rounds up to whole pages: with 4096-byte pages 614400 stays 614400 and 100 becomes 4096.
std::uint32_t PageAlign(std::uint32_t n)
{
    const std::uint32_t page = static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

// Grows the camera's memfd by one page-aligned slice per buffer and maps each slice for the frame
// thread. Offsets follow on from earlier buffers, so CREATE_BUFS adds to what REQBUFS made; a
// failure part-way keeps the buffers already added.
int AddBuffers(Camera& c, std::uint32_t count, std::uint32_t size)
{
    if (c.memfd < 0) {
        c.memfd = memfd_create("v4l2double-buffers", MFD_CLOEXEC);
        if (c.memfd < 0)
            return ENOMEM;
    }
    const std::uint32_t length = PageAlign(size);
    for (std::uint32_t i = 0; i < count; ++i) {
        Buffer b;
        b.offset = c.memorySize;
        b.length = length;
        // The file is grown first, as touching a mapping beyond its end would fault.
        if (ftruncate(c.memfd, c.memorySize + length) != 0)
            return ENOMEM;
        void* p = RealMmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, c.memfd, b.offset);
        if (p == MAP_FAILED)
            return ENOMEM;
        b.memory = static_cast<std::uint8_t*>(p);
        // After mapping, length becomes the asked size, which QUERYBUF reports; FreeBuffers unmaps
        // with it, and munmap covers every page the range touches.
        b.length = size;
        c.memorySize += length;
        c.buffers.push_back(b);
    }
    return 0;
}

// v4l2_prio_max: the highest priority an open handle of the node holds.
std::uint32_t MaxPriority(const Camera& c, bool meta)
{
    for (std::uint32_t p = V4L2_PRIORITY_RECORD; p > V4L2_PRIORITY_UNSET; --p)
        if (c.priorities[meta][p] > 0)
            return p;
    return V4L2_PRIORITY_UNSET;
}

// The ioctls the V4L2 core refuses (EBUSY) to a handle below the node's highest
// priority (INFO_FL_PRIO), of those the double answers.
bool PriorityChecked(unsigned long request)
{
    switch (request) {
    case VIDIOC_S_PRIORITY:
    case VIDIOC_S_FMT:
    case VIDIOC_S_PARM:
    case VIDIOC_S_INPUT:
    case VIDIOC_S_CTRL:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_REQBUFS:
    case VIDIOC_CREATE_BUFS:
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
        return true;
    default:
        return false;
    }
}

// VIDIOC_G/S_PRIORITY, answered by the V4L2 core for both nodes.
int Priority(Camera& c, OpenFile& f, unsigned long request, std::uint32_t& value)
{
    // G answers the node's highest held priority, not the handle's own.
    if (request == VIDIOC_G_PRIORITY) {
        value = MaxPriority(c, f.meta);
        return 0;
    }
    // BACKGROUND to RECORD only; UNSET is refused.
    if (value < V4L2_PRIORITY_BACKGROUND || value > V4L2_PRIORITY_RECORD)
        return EINVAL;
    // The handle's count moves from its old priority to the new one.
    --c.priorities[f.meta][f.priority];
    f.priority = static_cast<v4l2_priority>(value);
    ++c.priorities[f.meta][f.priority];
    return 0;
}

// vb2's rule: a queue belongs to the handle that allocated its buffers; uvcvideo
// also gives S_FMT and S_PARM to one handle at a time.
bool Acquire(Camera& c, const OpenFile& f)
{
    // Succeeds when no handle owns the camera or f already does; ownership lasts until REQBUFS
    // with count 0 or the owner's last close.
    if (c.owner && c.owner != &f)
        return false;
    c.owner = &f;
    return true;
}

// The metadata node describes its single UVC format but refuses every buffer and streaming call.
int MetaIoctl(Camera& c, unsigned long request, void* arg)
{
    switch (request) {
    case VIDIOC_ENUM_FMT: {
        auto& f = *static_cast<v4l2_fmtdesc*>(arg);
        // Only index 0 exists.
        if (f.type != V4L2_BUF_TYPE_META_CAPTURE || f.index > 0)
            return EINVAL;
        const std::uint32_t type = f.type;
        std::memset(&f, 0, sizeof f);
        f.type = type;
        f.pixelformat = V4L2_META_FMT_UVC;
        CopyString(f.description, sizeof f.description, "UVC Payload Header Metadata");
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
        auto& f = *static_cast<v4l2_format*>(arg);
        if (f.type != V4L2_BUF_TYPE_META_CAPTURE)
            return EINVAL;
        // G, S and TRY all answer the same fixed format; S changes nothing.
        std::memset(&f.fmt, 0, sizeof f.fmt);
        f.fmt.meta.dataformat = V4L2_META_FMT_UVC;
        f.fmt.meta.buffersize = kMetaBufferSize;
        return 0;
    }
    case VIDIOC_REQBUFS:
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF:
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
    case VIDIOC_CREATE_BUFS:
        return EINVAL; // the double does not stream metadata
    default:
        (void)c;
        return ENOTTY;
    }
}

// Answers capture-node ioctls with lock held; lock is passed in so that DQBUF and DQEVENT can
// release it while they wait.
int VideoIoctl(Double& d, OpenFile& f, std::unique_lock<std::mutex>& lock, unsigned long request, void* arg)
{
    Camera& c = *f.camera;
    switch (request) {
    case VIDIOC_ENUM_FMT: {
        auto& e = *static_cast<v4l2_fmtdesc*>(arg);
        // Formats are listed in description order.
        if (e.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || e.index >= c.desc.formats.size())
            return EINVAL;
        const std::uint32_t index = e.index;
        std::memset(&e, 0, sizeof e);
        e.index = index;
        e.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        e.pixelformat = c.desc.formats[index].fourcc;
        const bool jpeg = e.pixelformat == V4L2_PIX_FMT_MJPEG;
        e.flags = jpeg ? V4L2_FMT_FLAG_COMPRESSED : 0;
        CopyString(e.description, sizeof e.description, jpeg ? "Motion-JPEG" : "YUYV 4:2:2");
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        // The core clears everything after pixel_format first.
        auto& e = *static_cast<v4l2_frmsizeenum*>(arg);
        std::memset(&e.type, 0, sizeof e - offsetof(v4l2_frmsizeenum, type));
        const Format* format = c.desc.FindFormat(e.pixel_format);
        // An unknown format, or an index past the last size, gives EINVAL, which ends an
        // enumeration.
        if (!format || e.index >= format->frames.size())
            return EINVAL;
        e.type = V4L2_FRMSIZE_TYPE_DISCRETE;
        e.discrete.width = format->frames[e.index].width;
        e.discrete.height = format->frames[e.index].height;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        // The core clears everything after height first.
        auto& e = *static_cast<v4l2_frmivalenum*>(arg);
        std::memset(&e.type, 0, sizeof e - offsetof(v4l2_frmivalenum, type));
        const Format* format = c.desc.FindFormat(e.pixel_format);
        const Frame* frame = format ? FindFrame(*format, e.width, e.height) : nullptr;
        // Only a listed size has intervals; each is reported as a fraction such as 1/30.
        if (!frame || e.index >= frame->intervals.size())
            return EINVAL;
        e.type = V4L2_FRMIVAL_TYPE_DISCRETE;
        e.discrete = FractionFromInterval(frame->intervals[e.index]);
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        auto& fmt = *static_cast<v4l2_format*>(arg);
        if (fmt.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return EINVAL;
        if (request == VIDIOC_G_FMT) {
            std::memset(&fmt.fmt, 0, sizeof fmt.fmt);
            FillPix(fmt.fmt.pix, c.pixelformat, c.width, c.height);
            return 0;
        }
        if (request == VIDIOC_S_FMT) {
            // S_FMT takes ownership before the change is checked, so the handle stays owner even
            // when the change is refused below.
            if (c.desc.busySetFormat || !Acquire(c, f))
                return EBUSY;
        }
        // The core clears the rest of the union after pix.
        std::memset(
            reinterpret_cast<char*>(&fmt.fmt) + sizeof fmt.fmt.pix, 0, sizeof fmt.fmt - sizeof fmt.fmt.pix);
        // TRY and S both adjust the request to what the camera offers; only S stores it.
        const Frame& frame = TryFormat(c, fmt.fmt.pix);
        if (request == VIDIOC_S_FMT) {
            // The format cannot change while buffers exist or the stream runs, since their size
            // came from it.
            if (!c.buffers.empty() || c.streaming)
                return EBUSY;
            c.pixelformat = fmt.fmt.pix.pixelformat;
            c.width = fmt.fmt.pix.width;
            c.height = fmt.fmt.pix.height;
            c.interval = frame.intervals.front(); // the frame's default interval
        }
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto& p = *static_cast<v4l2_streamparm*>(arg);
        if (p.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return EINVAL;
        if (request == VIDIOC_S_PARM) {
            if (c.desc.busySetFormat || !Acquire(c, f))
                return EBUSY;
            if (c.streaming)
                return EBUSY;
            // v4l_s_parm clears what drivers never use.
            std::memset(p.parm.capture.reserved, 0, sizeof p.parm.capture.reserved);
            p.parm.capture.extendedmode = 0;
            p.parm.capture.capturemode &= V4L2_MODE_HIGHQUALITY;
            // The wish is moved to the nearest interval of the current frame and written back as a
            // fraction: 1/25 s (400000) on a frame with 30 and 15 fps gives 1/30.
            c.interval = NearestInterval(CurrentFrame(c), IntervalFromFraction(p.parm.capture.timeperframe));
            p.parm.capture.timeperframe = FractionFromInterval(c.interval);
            p.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            return 0;
        }
        std::memset(&p.parm, 0, sizeof p.parm);
        p.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p.parm.capture.timeperframe = FractionFromInterval(c.interval);
        return 0;
    }
    case VIDIOC_ENUMINPUT: {
        auto& in = *static_cast<v4l2_input*>(arg);
        // A single input, index 0.
        if (in.index != 0)
            return EINVAL;
        std::memset(&in, 0, sizeof in);
        CopyString(in.name, sizeof in.name, "Camera 1");
        in.type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    case VIDIOC_G_INPUT:
        *static_cast<int*>(arg) = 0;
        return 0;
    case VIDIOC_S_INPUT:
        if (!Acquire(c, f))
            return EBUSY;
        // S_INPUT takes ownership too, then accepts only input 0.
        return *static_cast<int*>(arg) == 0 ? 0 : EINVAL;
    case VIDIOC_QUERYCTRL:
        return QueryControl(c, *static_cast<v4l2_queryctrl*>(arg));
    case VIDIOC_QUERY_EXT_CTRL:
        return QueryExtControl(c, *static_cast<v4l2_query_ext_ctrl*>(arg));
    case VIDIOC_QUERYMENU:
        return QueryMenu(c, *static_cast<v4l2_querymenu*>(arg));
    case VIDIOC_G_CTRL: {
        auto& ctrl = *static_cast<v4l2_control*>(arg);
        return GetControl(c, ctrl.id, ctrl.value);
    }
    case VIDIOC_S_CTRL: {
        auto& ctrl = *static_cast<v4l2_control*>(arg);
        // Runs as a one-control S_EXT_CTRLS, so it gets the same checks, clamping, saving and
        // events; the clamped value is copied back.
        v4l2_ext_control one {};
        one.id = ctrl.id;
        one.value = ctrl.value;
        v4l2_ext_controls x {};
        x.which = V4L2_CTRL_WHICH_CUR_VAL;
        x.count = 1;
        x.controls = &one;
        const int error = ExtControls(d, c, &f, VIDIOC_S_EXT_CTRLS, x);
        if (!error)
            ctrl.value = one.value;
        return error;
    }
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS:
        return ExtControls(d, c, &f, request, *static_cast<v4l2_ext_controls*>(arg));
    case VIDIOC_SUBSCRIBE_EVENT: {
        // uvcvideo offers control events only; SEND_INITIAL queues the current
        // value and flags at once (a control class has no event).
        const auto& s = *static_cast<v4l2_event_subscription*>(arg);
        if (s.type != V4L2_EVENT_CTRL)
            return EINVAL;
        const ControlDef* def = c.desc.controls ? FindControl(s.id) : nullptr;
        if (!def)
            return EINVAL;
        // A second subscription keeps the first one's flags and succeeds; class headings are
        // accepted and ignored.
        if (IsClass(*def) || f.subscriptions.count(s.id))
            return 0;
        f.subscriptions[s.id] = s.flags;
        if (s.flags & V4L2_EVENT_SUB_FL_SEND_INITIAL)
            QueueEvent(f,
                ControlEvent(
                    c, *def, ControlValue(c, *def), V4L2_EVENT_CTRL_CH_FLAGS | V4L2_EVENT_CTRL_CH_VALUE));
        return 0;
    }
    case VIDIOC_UNSUBSCRIBE_EVENT: {
        const auto& s = *static_cast<v4l2_event_subscription*>(arg);
        // Drops the queued events of one control, or all of them.
        auto forget = [&f](std::uint32_t type, std::uint32_t id, bool all) {
            for (auto it = f.events.begin(); it != f.events.end();)
                it = all || (it->type == type && it->id == id) ? f.events.erase(it) : std::next(it);
        };
        if (s.type == V4L2_EVENT_ALL) {
            f.subscriptions.clear();
            forget(0, 0, true);
        } else if (s.type == V4L2_EVENT_CTRL && f.subscriptions.erase(s.id)) {
            forget(s.type, s.id, false);
        }
        return 0;
    }
    case VIDIOC_DQEVENT: {
        // v4l2_event_dequeue: a blocking handle waits for an event.
        while (f.events.empty()) {
            // A nonblocking handle gets ENOENT when no event waits.
            if (f.nonblocking)
                return ENOENT;
            // Waits at most kRecheck at a time with the lock released, then looks at the
            // description again, so an unplug ends the wait with ENODEV.
            d.changed.wait_for(lock, kRecheck);
            d.Refresh();
            if (c.gone)
                return ENODEV;
        }
        auto& event = *static_cast<v4l2_event*>(arg);
        event = f.events.front();
        f.events.pop_front();
        // pending tells how many events remain after this one.
        event.pending = static_cast<std::uint32_t>(f.events.size());
        return 0;
    }

    case VIDIOC_REQBUFS: {
        auto& rb = *static_cast<v4l2_requestbuffers*>(arg);
        if (rb.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || rb.memory != V4L2_MEMORY_MMAP)
            return EINVAL;
        // Another handle's queue is EBUSY, even for count 0.
        if (c.owner && c.owner != &f)
            return EBUSY;
        if (c.streaming)
            return EBUSY;
        // Capabilities are reported on every accepted call, count 0 included.
        rb.capabilities = kBufferCapabilities;
        std::memset(rb.reserved, 0, sizeof rb.reserved);
        rb.flags = 0;
        // Count 0 frees the buffers and gives up ownership; mappings a program still holds stay
        // valid.
        if (rb.count == 0) {
            c.FreeBuffers();
            c.owner = nullptr;
            return 0;
        }
        if (c.desc.busySetFormat)
            return EBUSY;
        // Earlier buffers are replaced, not added to.
        c.FreeBuffers();
        Acquire(c, f);
        // Capped at kMaxBuffers: asking for 64 gives 32.
        rb.count = std::min(rb.count, kMaxBuffers);
        // Every buffer holds a full SizeImage for the current format.
        return AddBuffers(c, rb.count, SizeImage(c.width, c.height));
    }
    case VIDIOC_CREATE_BUFS: {
        // The core clears everything after flags; uvcvideo takes the privileges
        // first, even to ask what the queue can do (count 0); vb2 then answers.
        auto& cb = *static_cast<v4l2_create_buffers*>(arg);
        std::memset(cb.reserved, 0, sizeof cb.reserved);
        if (cb.format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return EINVAL;
        if (!Acquire(c, f))
            return EBUSY;
        cb.capabilities = kBufferCapabilities;
        cb.flags = 0;
        // index is where new buffers will start, reported even for count 0.
        cb.index = static_cast<std::uint32_t>(c.buffers.size());
        if (cb.memory != V4L2_MEMORY_MMAP)
            return EINVAL;
        // Count 0 only asks what the queue can do.
        if (cb.count == 0)
            return 0;
        if (c.desc.busySetFormat)
            return EBUSY;
        const std::uint32_t size = SizeImage(c.width, c.height);
        // The asked size must hold at least the current image; a larger one is honoured.
        if (cb.format.fmt.pix.sizeimage < size)
            return EINVAL;
        // Full is ENOBUFS; else the count is cut to the room left: 30 existing and 5 asked gives
        // 2.
        if (c.buffers.size() >= kMaxBuffers)
            return ENOBUFS;
        cb.count
            = std::min<std::uint32_t>(cb.count, kMaxBuffers - static_cast<std::uint32_t>(c.buffers.size()));
        return AddBuffers(c, cb.count, std::max(size, cb.format.fmt.pix.sizeimage));
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF: {
        auto& b = *static_cast<v4l2_buffer*>(arg);
        if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return EINVAL;
        // vb2's queue owner rule, as uvcvideo has it since it uses vb2's ioctl
        // helpers; before, a handle without privileges got EBUSY also while no
        // handle held them.
        if (c.owner && c.owner != &f)
            return EBUSY;
        if (request == VIDIOC_QUERYBUF) {
            // Any index below the buffer count; reports state, offset and length.
            if (b.index >= c.buffers.size())
                return EINVAL;
            FillBuffer(c, b.index, b);
            return 0;
        }
        if (b.memory != V4L2_MEMORY_MMAP)
            return EINVAL;
        if (request == VIDIOC_QBUF) {
            // Only a buffer the program holds can be queued, so a second QBUF of one index is
            // EINVAL.
            if (b.index >= c.buffers.size() || c.buffers[b.index].state != Buffer::Dequeued)
                return EINVAL;
            c.buffers[b.index].state = Buffer::Queued;
            // bytesused is reset so a stale size is not reported while the buffer waits.
            c.buffers[b.index].bytesused = 0;
            c.queued.push_back(b.index);
            FillBuffer(c, b.index, b);
            return 0;
        }
        while (true) {
            // Gone wins over stopped, so an unplug gives ENODEV and a stopped stream EINVAL;
            // otherwise the loop waits for a done buffer, or gives EAGAIN to a nonblocking handle.
            if (c.gone)
                return ENODEV;
            if (!c.streaming)
                return EINVAL;
            if (!c.done.empty())
                break;
            if (f.nonblocking)
                return EAGAIN;
            // Waits with the lock released, at most kRecheck at a time, then checks the
            // description for an unplug.
            d.changed.wait_for(lock, kRecheck);
            d.Refresh();
        }
        const std::uint32_t index = c.done.front();
        c.done.pop_front();
        FillBuffer(c, index, b);
        // A returned buffer carries neither QUEUED nor DONE.
        b.flags &= ~V4L2_BUF_FLAG_DONE;
        c.buffers[index].state = Buffer::Dequeued;
        // Read by v4l2double_frames_taken.
        ++c.taken;
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
        const int type = *static_cast<int*>(arg);
        // Only the owner, or any handle while none owns the camera, may start or stop.
        if (c.owner && c.owner != &f)
            return EBUSY;
        if (type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return EINVAL;
        // STREAMOFF succeeds even when not streaming, and always gives queued buffers back.
        if (request == VIDIOC_STREAMOFF)
            return StopStreaming(d, c);
        // A second STREAMON leaves the running session as it is.
        if (c.streaming)
            return 0;
        // Streaming needs buffers but may start with none queued; frames are then lost until QBUF.
        if (c.buffers.empty())
            return EINVAL;
        if (c.desc.busyStreamOn)
            return EBUSY;
        c.streaming = true;
        c.sequence = 0; // uvc_video_start_streaming: the first frame is number 0
        const std::uint64_t generation = ++c.streamGeneration;
        // One detached thread per session; it holds the camera through the shared pointer, so an
        // unplug cannot free it while the thread runs.
        std::thread(FrameLoop, f.camera, generation).detach();
        return 0;
    }
    default:
        // No standards, tuners, audio, selection/crop, DV timings or buffer export.
        return ENOTTY;
    }
}

// Returns -1 when fd is not a fake node, so the caller passes the call on, 1 with errno set on
// failure, and 0 on success. Refresh runs first so an unplug is seen before any answer.
int Ioctl(int fd, unsigned long request, void* arg)
{
    Double& d = D();
    std::unique_lock<std::mutex> lock(d.lock);
    d.Refresh();
    auto it = d.files.find(fd);
    if (it == d.files.end())
        return -1; // not ours
    // A copy of the pointer, so the handle outlives a close on another thread while DQBUF or
    // DQEVENT waits with the lock released.
    std::shared_ptr<OpenFile> file = it->second;
    Camera& c = *file->camera;
    int error = 0;
    // video_usercopy: without an argument, an ioctl that reads one fails with
    // EFAULT; the others run on a zeroed copy, and fail to copy an answer back.
    std::vector<char> scratch;
    const bool noArgument = !arg;
    // With no argument, FIONBIO and every ioctl that reads from the caller fail with EFAULT, or
    // ENODEV on a gone camera.
    if (noArgument && (request == FIONBIO || (_IOC_DIR(request) & _IOC_WRITE))) {
        errno = c.gone ? ENODEV : EFAULT;
        return 1;
    }
    if (noArgument) {
        // At least one byte, so a request of size 0 still gets a usable pointer.
        scratch.assign(std::max<std::size_t>(_IOC_SIZE(request), 1), 0);
        arg = scratch.data();
    }
    // FIONBIO works even on a gone camera.
    if (request == FIONBIO) {
        file->nonblocking = *static_cast<int*>(arg) != 0;
    } else if (c.gone) {
        error = ENODEV;
    } else if (PriorityChecked(request) && file->priority < MaxPriority(c, file->meta)) {
        error = EBUSY;
    } else if (request == VIDIOC_G_PRIORITY || request == VIDIOC_S_PRIORITY) {
        error = Priority(c, *file, request, *static_cast<std::uint32_t*>(arg));
    } else if (request == VIDIOC_QUERYCAP) {
        auto& cap = *static_cast<v4l2_capability*>(arg);
        std::memset(&cap, 0, sizeof cap);
        CopyString(cap.driver, sizeof cap.driver, "uvcvideo");
        // uvc_probe: the product, then ": " and the function or interface string,
        // in a 32-byte name.
        std::string card = c.desc.product.substr(0, 31);
        // card is cut to 31 characters twice: the product alone, then together with ": " and the
        // function.
        if (!c.desc.function.empty())
            card = (card + ": " + c.desc.function).substr(0, 31);
        CopyString(cap.card, sizeof cap.card, card);
        CopyString(cap.bus_info, sizeof cap.bus_info, c.desc.busInfo);
        cap.version = (6u << 16) | (1u << 8); // 6.1.0
        // v4l_querycap adds V4L2_CAP_EXT_PIX_FORMAT for every driver.
        cap.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING
            | V4L2_CAP_DEVICE_CAPS | V4L2_CAP_EXT_PIX_FORMAT;
        // capabilities covers both nodes of the device, device_caps only this one.
        cap.device_caps = (file->meta ? V4L2_CAP_META_CAPTURE : V4L2_CAP_VIDEO_CAPTURE) | V4L2_CAP_STREAMING
            | V4L2_CAP_EXT_PIX_FORMAT;
    } else if (file->meta) {
        error = MetaIoctl(c, request, arg);
    } else {
        error = VideoIoctl(d, *file, lock, request, arg);
    }
    // A request that ran on the scratch copy succeeded but could not copy its answer back, so it
    // fails with EFAULT.
    if (noArgument && !error)
        error = EFAULT;
    if (error) {
        errno = error;
        return 1;
    }
    return 0;
}

// What poll reports for a fake node (vb2_poll, and v4l2_poll after unregistering):
// buffers only to a caller that waits for them, POLLPRI while an event waits.
short Revents(const OpenFile& f, short events)
{
    const Camera& c = *f.camera;
    // An unplugged node reports error and hang-up, plus POLLPRI if asked, so pollers wake and then
    // find ENODEV.
    if (c.gone)
        return static_cast<short>(POLLERR | POLLHUP | (events & POLLPRI));
    // POLLPRI whenever an event waits on this handle, whatever was asked.
    int result = f.events.empty() ? 0 : POLLPRI;
    if (events & (POLLIN | POLLRDNORM)) {
        // Asking for input is an error on the metadata node, while not streaming, or from a handle
        // that does not own the queue; otherwise the node is readable once a buffer is done.
        if (f.meta || !c.streaming || (c.owner && c.owner != &f))
            result |= POLLERR;
        else if (!c.done.empty())
            result |= events & (POLLIN | POLLRDNORM);
    }
    // Only bits asked for, plus POLLERR and POLLHUP, which poll always reports.
    return static_cast<short>(result & (events | POLLERR | POLLHUP));
}

// fileCount first, so a poll while no fake node is open never takes the lock.
bool AnyFake(const struct pollfd* fds, nfds_t n)
{
    Double& d = D();
    if (d.fileCount.load() == 0)
        return false;
    std::lock_guard<std::mutex> lock(d.lock);
    for (nfds_t i = 0; i < n; ++i)
        if (fds[i].fd >= 0 && d.files.count(fds[i].fd))
            return true;
    return false;
}

// Polls real and fake descriptors together: the fake ones wait on their eventfd
// and are re-evaluated after every wake-up and every kRecheck.
int Poll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask)
{
    Double& d = D();
    const bool forever = timeout == nullptr;
    // A null timeout waits forever; otherwise the deadline is fixed here, so the repeated slices
    // below never extend it.
    const auto deadline = forever
        ? Clock::time_point::max()
        : Clock::now() + std::chrono::seconds(timeout->tv_sec) + std::chrono::nanoseconds(timeout->tv_nsec);
    std::vector<struct pollfd> work(fds, fds + n);
    std::vector<short> fake(n, -1); // -1: a real descriptor, else the fake revents
    while (true) {
        int fakeReady = 0;
        {
            std::lock_guard<std::mutex> lock(d.lock);
            d.Refresh();
            for (nfds_t i = 0; i < n; ++i) {
                fake[i] = -1;
                // Each round starts again from the caller's entries, since the last ppoll changed
                // work.
                work[i] = fds[i];
                auto it = fds[i].fd >= 0 ? d.files.find(fds[i].fd) : d.files.end();
                if (it == d.files.end())
                    continue;
                std::uint64_t drained;
                // Drains the nonblocking eventfd, so it wakes ppoll again only after a new write.
                while (RealRead(it->second->wakeFd, &drained, sizeof drained) > 0) { }
                fake[i] = Revents(*it->second, fds[i].events);
                if (fake[i])
                    ++fakeReady;
                // A fake entry not yet ready is polled as its own eventfd for input, which Wake
                // and QueueEvent write; a ready one is left out (fd -1) since its answer is known.
                work[i].events = POLLIN;
                work[i].fd = fake[i] ? -1 : fds[i].fd;
            }
        }
        const auto now = Clock::now();
        auto slice = std::chrono::nanoseconds(0);
        // A zero slice when a fake entry is ready, so real descriptors are only sampled; otherwise
        // at most kRecheck before the fake entries are computed again.
        if (!fakeReady && now < deadline)
            slice = std::min<std::chrono::nanoseconds>(deadline - now, kRecheck);
        struct timespec ts {
            static_cast<time_t>(slice.count() / 1000000000), static_cast<long>(slice.count() % 1000000000)
        };
        // Uses the caller's signal mask; an error or interrupting signal is returned as it is.
        const int rc = RealPpoll(work.data(), n, &ts, mask);
        if (rc < 0)
            return rc;
        int ready = 0;
        bool realReady = false;
        for (nfds_t i = 0; i < n; ++i) {
            if (fake[i] < 0) {
                fds[i].revents = work[i].revents;
                realReady = realReady || work[i].revents;
            } else {
                fds[i].revents = fake[i];
            }
            ready += fds[i].revents ? 1 : 0;
        }
        // Returns when anything is ready or the deadline has passed; otherwise another round
        // recomputes the fake entries.
        if (ready > 0 || (!forever && Clock::now() >= deadline))
            return ready;
        (void)realReady;
    }
}

// poll's millisecond timeout: negative waits forever, 1500 becomes 1 s and 500000000 ns.
int PollMs(struct pollfd* fds, nfds_t n, int timeoutMs)
{
    if (timeoutMs < 0)
        return Poll(fds, n, nullptr, nullptr);
    struct timespec ts {
        timeoutMs / 1000, (timeoutMs % 1000) * 1000000L
    };
    return Poll(fds, n, &ts, nullptr);
}

// True when any fake descriptor below nfds is in any of the three sets.
bool SetHasFake(int nfds, fd_set* a, fd_set* b, fd_set* c)
{
    Double& d = D();
    if (d.fileCount.load() == 0)
        return false;
    std::lock_guard<std::mutex> lock(d.lock);
    for (auto& [fd, file] : d.files)
        if (fd < nfds && fd < FD_SETSIZE
            && ((a && FD_ISSET(fd, a)) || (b && FD_ISSET(fd, b)) || (c && FD_ISSET(fd, c))))
            return true;
    return false;
}

// Turns the three sets into poll entries (read as POLLIN, write as POLLOUT, except as POLLPRI),
// polls them and rebuilds the sets. The count is of bits set, so a descriptor ready for reading
// and writing counts twice, as select counts it.
int Select(int nfds, fd_set* r, fd_set* w, fd_set* e, const struct timespec* timeout, const sigset_t* mask)
{
    std::vector<struct pollfd> fds;
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
        short events = 0;
        if (r && FD_ISSET(fd, r))
            events |= POLLIN;
        if (w && FD_ISSET(fd, w))
            events |= POLLOUT;
        if (e && FD_ISSET(fd, e))
            events |= POLLPRI;
        if (events)
            fds.push_back({ fd, events, 0 });
    }
    const int rc = Poll(fds.data(), fds.size(), timeout, mask);
    if (rc < 0)
        return rc;
    int count = 0;
    for (fd_set* set : { r, w, e })
        if (set)
            FD_ZERO(set);
    for (const auto& p : fds) {
        // Hang-up and error count as readable, as select reports them.
        if (r && (p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            FD_SET(p.fd, r);
            ++count;
        }
        if (w && (p.events & POLLOUT) && (p.revents & (POLLOUT | POLLERR))) {
            FD_SET(p.fd, w);
            ++count;
        }
        if (e && (p.events & POLLPRI) && (p.revents & POLLPRI)) {
            FD_SET(p.fd, e);
            ++count;
        }
    }
    return count;
}

// ---------------------------------------------------------------------------
// Paths and descriptors.

std::shared_ptr<Camera> CameraAt(const char* path, bool& meta)
{
    // Nothing is faked while the environment variable is unset, whatever description was read
    // last.
    if (!path || std::getenv(v4l2double::kEnvironmentVariable) == nullptr)
        return nullptr;
    Double& d = D();
    std::lock_guard<std::mutex> lock(d.lock);
    d.Refresh();
    return d.Find(path, meta);
}

// Returns -2 when path is not a fake node.
int OpenFake(const char* path, int flags)
{
    bool meta = false;
    if (!path || std::getenv(v4l2double::kEnvironmentVariable) == nullptr)
        return -2;
    Double& d = D();
    std::lock_guard<std::mutex> lock(d.lock);
    d.Refresh();
    std::shared_ptr<Camera> camera = d.Find(path, meta);
    if (!camera)
        return -2; // unplugged or never described: the C library finds no such node
    // A fake node is a character device: O_DIRECTORY gives ENOTDIR, and O_CREAT is answered
    // EEXIST.
    if (flags & (O_CREAT | O_DIRECTORY)) {
        errno = (flags & O_DIRECTORY) ? ENOTDIR : EEXIST;
        return -1;
    }
    // The eventfd becomes the program's descriptor: a unique number that can be closed, duplicated
    // and polled; O_CLOEXEC carries over.
    const int fd = eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    if (fd < 0)
        return -1;
    auto file = std::make_shared<OpenFile>();
    file->camera = camera;
    file->meta = meta;
    file->nonblocking = (flags & O_NONBLOCK) != 0;
    file->wakeFd = fd;
    file->references = 1;
    ++camera->priorities[meta][file->priority]; // v4l2_prio_open
    d.files[fd] = file;
    ++d.fileCount;
    return fd;
}

// Fills what stat shows of a fake node: a character device of major 81 whose minor and inode
// follow the node number, one more for the metadata node, mode 0660, owned by root, with all times
// set to now.
void FillStat(const Camera& c, bool meta, struct stat64& st)
{
    std::memset(&st, 0, sizeof st);
    st.st_dev = makedev(0, 5);
    st.st_ino = 1000 + static_cast<ino_t>(c.desc.number) + (meta ? 1 : 0);
    st.st_mode = S_IFCHR | 0660;
    st.st_nlink = 1;
    st.st_uid = 0;
    st.st_gid = 44; // video
    st.st_rdev = makedev(81, static_cast<unsigned>(c.desc.number + (meta ? 1 : 0)));
    st.st_blksize = 4096;
    clock_gettime(CLOCK_REALTIME, &st.st_atim);
    st.st_mtim = st.st_atim;
    st.st_ctim = st.st_atim;
}

// Field by field, so one filled stat64 serves stat, stat64 and the older entry points, whose
// layouts differ.
template <typename StatT> void CopyStat(const struct stat64& from, StatT* to)
{
    std::memset(to, 0, sizeof *to);
    to->st_dev = from.st_dev;
    to->st_ino = from.st_ino;
    to->st_mode = from.st_mode;
    to->st_nlink = from.st_nlink;
    to->st_uid = from.st_uid;
    to->st_gid = from.st_gid;
    to->st_rdev = from.st_rdev;
    to->st_blksize = from.st_blksize;
    to->st_atim = from.st_atim;
    to->st_mtim = from.st_mtim;
    to->st_ctim = from.st_ctim;
}

// 0 and *out filled when path or fd is a fake node; -1 when not ours.
template <typename StatT> int StatPath(const char* path, StatT* out)
{
    bool meta = false;
    std::shared_ptr<Camera> camera = CameraAt(path, meta);
    if (!camera)
        return -1;
    struct stat64 st;
    FillStat(*camera, meta, st);
    CopyStat(st, out);
    return 0;
}

template <typename StatT> int StatFd(int fd, StatT* out)
{
    Double& d = D();
    if (d.fileCount.load() == 0)
        return -1;
    std::lock_guard<std::mutex> lock(d.lock);
    auto it = d.files.find(fd);
    if (it == d.files.end())
        return -1;
    struct stat64 st;
    FillStat(*it->second->camera, it->second->meta, st);
    CopyStat(st, out);
    return 0;
}

// A path relative to a directory descriptor other than the working directory is never faked; a
// relative path with AT_FDCWD is compared to node names as written.
bool Absolute(int dirfd, const char* path) { return path && (path[0] == '/' || dirfd == AT_FDCWD); }

// True only for a non-null empty string, the AT_EMPTY_PATH form that means the descriptor itself.
__attribute__((noinline)) bool EmptyPath(const char* path) { return path && !*path; }

// -2 for descriptors not in the table. The entry goes at once; the handle's priority and ownership
// go only with its last descriptor, and an owner's last close stops streaming and frees the
// buffers. The eventfd itself is then closed for real.
int CloseFake(int fd)
{
    Double& d = D();
    if (d.fileCount.load() == 0)
        return -2;
    std::lock_guard<std::mutex> lock(d.lock);
    auto it = d.files.find(fd);
    if (it == d.files.end())
        return -2;
    std::shared_ptr<OpenFile> file = it->second;
    d.files.erase(it);
    --d.fileCount;
    if (--file->references == 0) {
        Camera& c = *file->camera;
        --c.priorities[file->meta][file->priority]; // v4l2_prio_close
        if (c.owner == file.get()) {
            StopStreaming(d, c);
            c.FreeBuffers();
            c.owner = nullptr;
        }
    }
    return RealClose(fd);
}

// Called after the real dup made newfd; a failed dup, negative, passes through untouched.
int DupFake(int oldfd, int newfd)
{
    // newfd is open now; the table follows it.
    Double& d = D();
    std::lock_guard<std::mutex> lock(d.lock);
    auto it = d.files.find(oldfd);
    if (it == d.files.end() || newfd < 0)
        return newfd;
    ++it->second->references;
    d.files[newfd] = it->second;
    ++d.fileCount;
    return newfd;
}

bool IsFake(int fd)
{
    Double& d = D();
    if (fd < 0 || d.fileCount.load() == 0)
        return false;
    std::lock_guard<std::mutex> lock(d.lock);
    return d.files.count(fd) != 0;
}

// ours tells the caller not to pass the call on; it is set for fake descriptors only.
void* MmapFake(int fd, void* addr, size_t len, int prot, int flags, off64_t offset, bool& ours)
{
    Double& d = D();
    ours = false;
    if (fd < 0 || d.fileCount.load() == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(d.lock);
    auto it = d.files.find(fd);
    if (it == d.files.end())
        return nullptr;
    ours = true;
    Camera& c = *it->second->camera;
    if (c.gone) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    // Only shared mappings, and only of the capture node.
    if (!(flags & MAP_SHARED) || it->second->meta) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // The offset must be a buffer's own, as QUERYBUF gives it, and the length must fit its
    // page-rounded size; the mapping is then of the camera's memfd at that offset, sharing memory
    // with the frame thread's view.
    for (const Buffer& b : c.buffers)
        if (b.offset == offset && len <= PageAlign(b.length))
            return RealMmap(addr, len, prot, flags, c.memfd, static_cast<off_t>(offset));
    errno = EINVAL;
    return MAP_FAILED;
}

// The uevent file the kernel gives every device node in sysfs: v4l-utils reads
// /sys/dev/char/MAJOR:MINOR/uevent to learn that a node is a video device. Only
// that file is answered (for reading); the rest of sysfs stays the machine's.
FILE* OpenUevent(const char* path, const char* mode)
{
    unsigned major = 0, minor = 0;
    int end = 0;
    // Only "/sys/dev/char/81:<minor>/uevent" opened for reading; %n records where the match ended,
    // so any trailing text is refused.
    if (!path || !mode || mode[0] != 'r' || std::strchr(mode, '+')
        || std::sscanf(path, "/sys/dev/char/%u:%u/uevent%n", &major, &minor, &end) != 2 || path[end] != '\0'
        || major != 81 || std::getenv(v4l2double::kEnvironmentVariable) == nullptr)
        return nullptr;
    std::string text;
    {
        Double& d = D();
        std::lock_guard<std::mutex> lock(d.lock);
        d.Refresh();
        // Each plugged camera owns two minors: its number for capture, the next for metadata.
        for (const auto& [node, camera] : d.cameras)
            for (const bool meta : { false, true }) {
                const std::string& devnode = meta ? camera->desc.metaNode : node;
                if (devnode.empty() || static_cast<unsigned>(camera->desc.number + (meta ? 1 : 0)) != minor)
                    continue;
                // DEVNAME is relative to /dev: "/dev/video4" becomes "video4".
                const std::string name = devnode.rfind("/dev/", 0) == 0 ? devnode.substr(5) : devnode;
                text = "MAJOR=81\nMINOR=" + std::to_string(minor) + "\nDEVNAME=" + name + "\n";
            }
    }
    if (text.empty())
        return nullptr;
    // The text goes into an anonymous memfd, rewound and opened as a FILE, so the reader gets an
    // ordinary stream.
    const int fd = memfd_create("v4l2double-uevent", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())
        || lseek(fd, 0, SEEK_SET) != 0) {
        RealClose(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "r");
    if (!file)
        RealClose(fd);
    return file;
}

// -2 from OpenFake means the path is not a fake node; -1 is a failed fake open and is returned
// with its errno.
int OpenAny(const char* path, int flags, mode_t mode, int (*real)(const char*, int, mode_t))
{
    const int fd = OpenFake(path, flags);
    if (fd != -2)
        return fd;
    return real(path, flags, mode);
}

// The mode argument exists only with O_CREAT or O_TMPFILE, which shares a bit with O_DIRECTORY and
// so is compared whole; variadic passing promotes it to int.
mode_t ModeArg(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The interposed C library functions.

// How many frames programs in this process have taken from the camera at node;
// 0 when none is plugged in there.
EXPORT unsigned long long v4l2double_frames_taken(const char* node)
{
    // Takes the lock but does not call Refresh, so it answers for the cameras as last read; a
    // metadata node gives 0.
    Double& d = D();
    std::lock_guard<std::mutex> lock(d.lock);
    bool meta = false;
    const std::shared_ptr<Camera> camera = d.Find(node, meta);
    return camera && !meta ? camera->taken : 0;
}

// Each open entry point tries the fake nodes first and only then calls its own next definition.
EXPORT int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAny(path, flags, mode, [](const char* p, int f, mode_t m) {
        NEXT(open, OpenFn);
        return next_open(p, f, m);
    });
}

EXPORT int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAny(path, flags, mode, [](const char* p, int f, mode_t m) {
        NEXT(open64, OpenFn);
        return next_open64(p, f, m);
    });
}

// The fortified forms, called for opens that pass no mode.
EXPORT int __open_2(const char* path, int flags)
{
    return OpenAny(path, flags, 0, [](const char* p, int f, mode_t) {
        NEXT(__open_2, Open2Fn);
        return next___open_2(p, f);
    });
}

EXPORT int __open64_2(const char* path, int flags)
{
    return OpenAny(path, flags, 0, [](const char* p, int f, mode_t) {
        NEXT(__open64_2, Open2Fn);
        return next___open64_2(p, f);
    });
}

EXPORT int openat(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    // Only absolute paths, or paths relative to the working directory, can name a fake node.
    if (Absolute(dirfd, path)) {
        const int fd = OpenFake(path, flags);
        if (fd != -2)
            return fd;
    }
    NEXT(openat, OpenatFn);
    return next_openat(dirfd, path, flags, mode);
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    if (Absolute(dirfd, path)) {
        const int fd = OpenFake(path, flags);
        if (fd != -2)
            return fd;
    }
    NEXT(openat64, OpenatFn);
    return next_openat64(dirfd, path, flags, mode);
}

EXPORT int __openat_2(int dirfd, const char* path, int flags)
{
    if (Absolute(dirfd, path)) {
        const int fd = OpenFake(path, flags);
        if (fd != -2)
            return fd;
    }
    NEXT(__openat_2, Openat2Fn);
    return next___openat_2(dirfd, path, flags);
}

EXPORT int __openat64_2(int dirfd, const char* path, int flags)
{
    if (Absolute(dirfd, path)) {
        const int fd = OpenFake(path, flags);
        if (fd != -2)
            return fd;
    }
    NEXT(__openat64_2, Openat2Fn);
    return next___openat64_2(dirfd, path, flags);
}

EXPORT FILE* fopen(const char* path, const char* mode)
{
    // Only the uevent files of fake nodes are answered here; every other path goes to the C
    // library.
    if (FILE* uevent = OpenUevent(path, mode))
        return uevent;
    NEXT(fopen, FopenFn);
    return next_fopen(path, mode);
}

EXPORT FILE* fopen64(const char* path, const char* mode)
{
    if (FILE* uevent = OpenUevent(path, mode))
        return uevent;
    NEXT(fopen64, FopenFn);
    return next_fopen64(path, mode);
}

EXPORT int close(int fd)
{
    const int rc = CloseFake(fd);
    if (rc != -2)
        return rc;
    return RealClose(fd);
}

// Generates a path-based stat entry point that answers fake nodes and passes everything else on.
// The lstat forms answer the same as stat, a fake node being no link.
#define STAT_PATH(name, StatT, FnT)                                                                          \
    EXPORT int name(const char* path, StatT* buf)                                                            \
    {                                                                                                        \
        if (StatPath(path, buf) == 0)                                                                        \
            return 0;                                                                                        \
        NEXT(name, FnT);                                                                                     \
        return next_##name(path, buf);                                                                       \
    }
STAT_PATH(stat, struct stat, StatFn)
STAT_PATH(stat64, struct stat64, Stat64Fn)
STAT_PATH(lstat, struct stat, StatFn)
STAT_PATH(lstat64, struct stat64, Stat64Fn)

EXPORT int fstat(int fd, struct stat* buf)
{
    if (StatFd(fd, buf) == 0)
        return 0;
    NEXT(fstat, FstatFn);
    return next_fstat(fd, buf);
}

EXPORT int fstat64(int fd, struct stat64* buf)
{
    if (StatFd(fd, buf) == 0)
        return 0;
    NEXT(fstat64, Fstat64Fn);
    return next_fstat64(fd, buf);
}

EXPORT int fstatat(int dirfd, const char* path, struct stat* buf, int flags)
{
    // AT_EMPTY_PATH with an empty path stats dirfd itself.
    if ((flags & AT_EMPTY_PATH) && EmptyPath(path) && StatFd(dirfd, buf) == 0)
        return 0;
    if (Absolute(dirfd, path) && StatPath(path, buf) == 0)
        return 0;
    NEXT(fstatat, FstatatFn);
    return next_fstatat(dirfd, path, buf, flags);
}

EXPORT int fstatat64(int dirfd, const char* path, struct stat64* buf, int flags)
{
    if ((flags & AT_EMPTY_PATH) && EmptyPath(path) && StatFd(dirfd, buf) == 0)
        return 0;
    if (Absolute(dirfd, path) && StatPath(path, buf) == 0)
        return 0;
    NEXT(fstatat64, Fstatat64Fn);
    return next_fstatat64(dirfd, path, buf, flags);
}

// The stat entry points of binaries built against glibc before 2.33.
EXPORT int __xstat(int ver, const char* path, struct stat* buf)
{
    if (StatPath(path, buf) == 0)
        return 0;
    NEXT(__xstat, XstatFn);
    return next___xstat(ver, path, buf);
}

EXPORT int __xstat64(int ver, const char* path, struct stat64* buf)
{
    if (StatPath(path, buf) == 0)
        return 0;
    NEXT(__xstat64, Xstat64Fn);
    return next___xstat64(ver, path, buf);
}

EXPORT int __lxstat(int ver, const char* path, struct stat* buf)
{
    if (StatPath(path, buf) == 0)
        return 0;
    NEXT(__lxstat, XstatFn);
    return next___lxstat(ver, path, buf);
}

EXPORT int __lxstat64(int ver, const char* path, struct stat64* buf)
{
    if (StatPath(path, buf) == 0)
        return 0;
    NEXT(__lxstat64, Xstat64Fn);
    return next___lxstat64(ver, path, buf);
}

EXPORT int __fxstat(int ver, int fd, struct stat* buf)
{
    if (StatFd(fd, buf) == 0)
        return 0;
    NEXT(__fxstat, FxstatFn);
    return next___fxstat(ver, fd, buf);
}

EXPORT int __fxstat64(int ver, int fd, struct stat64* buf)
{
    if (StatFd(fd, buf) == 0)
        return 0;
    NEXT(__fxstat64, Fxstat64Fn);
    return next___fxstat64(ver, fd, buf);
}

EXPORT int __fxstatat(int ver, int dirfd, const char* path, struct stat* buf, int flags)
{
    if (Absolute(dirfd, path) && StatPath(path, buf) == 0)
        return 0;
    NEXT(__fxstatat, FxstatatFn);
    return next___fxstatat(ver, dirfd, path, buf, flags);
}

EXPORT int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* buf, int flags)
{
    if (Absolute(dirfd, path) && StatPath(path, buf) == 0)
        return 0;
    NEXT(__fxstatat64, Fxstatat64Fn);
    return next___fxstatat64(ver, dirfd, path, buf, flags);
}

// A fake node's basic fields come from the same stat64 as stat's; mask is not consulted and
// STATX_BASIC_STATS is reported.
EXPORT int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* buf)
{
    struct stat64 st;
    bool found = false;
    if ((flags & AT_EMPTY_PATH) && EmptyPath(path))
        found = StatFd(dirfd, &st) == 0;
    else if (Absolute(dirfd, path))
        found = StatPath(path, &st) == 0;
    if (found) {
        std::memset(buf, 0, sizeof *buf);
        buf->stx_mask = STATX_BASIC_STATS;
        buf->stx_blksize = static_cast<std::uint32_t>(st.st_blksize);
        buf->stx_nlink = static_cast<std::uint32_t>(st.st_nlink);
        buf->stx_uid = st.st_uid;
        buf->stx_gid = st.st_gid;
        buf->stx_mode = static_cast<std::uint16_t>(st.st_mode);
        buf->stx_ino = st.st_ino;
        buf->stx_atime = { st.st_atim.tv_sec, static_cast<std::uint32_t>(st.st_atim.tv_nsec), 0 };
        buf->stx_mtime = buf->stx_atime;
        buf->stx_ctime = buf->stx_atime;
        buf->stx_rdev_major = major(st.st_rdev);
        buf->stx_rdev_minor = minor(st.st_rdev);
        buf->stx_dev_major = major(st.st_dev);
        buf->stx_dev_minor = minor(st.st_dev);
        return 0;
    }
    NEXT(statx, StatxFn);
    return next_statx(dirfd, path, flags, mask, buf);
}

EXPORT int access(const char* path, int mode)
{
    bool meta = false;
    // A fake node grants reading and writing to any caller and refuses execution.
    if (CameraAt(path, meta))
        return (mode & X_OK) ? (errno = EACCES, -1) : 0;
    NEXT(access, AccessFn);
    return next_access(path, mode);
}

EXPORT int faccessat(int dirfd, const char* path, int mode, int flags)
{
    bool meta = false;
    if (Absolute(dirfd, path) && CameraAt(path, meta))
        return (mode & X_OK) ? (errno = EACCES, -1) : 0;
    NEXT(faccessat, FaccessatFn);
    return next_faccessat(dirfd, path, mode, flags);
}

EXPORT int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    // Skipped entirely while no fake file is open. Ioctl answers 0 or 1 for fake descriptors and
    // -1 for the rest, which go on to the next ioctl.
    if (D().fileCount.load() > 0) {
        const int rc = Ioctl(fd, request, arg);
        if (rc == 0)
            return 0;
        if (rc == 1)
            return -1;
    }
    NEXT(ioctl, IoctlFn);
    return next_ioctl(fd, request, arg);
}

EXPORT void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset)
{
    bool ours = false;
    // MmapFake sets ours only for a fake descriptor; otherwise the real mmap runs.
    void* p = MmapFake(fd, addr, len, prot, flags, offset, ours);
    if (ours)
        return p;
    return RealMmap(addr, len, prot, flags, fd, offset);
}

EXPORT void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t offset)
{
    bool ours = false;
    void* p = MmapFake(fd, addr, len, prot, flags, offset, ours);
    if (ours)
        return p;
    NEXT(mmap64, Mmap64Fn);
    return next_mmap64(addr, len, prot, flags, fd, offset);
}

EXPORT int munmap(void* addr, size_t len)
{
    // Buffer mappings are ordinary shared mappings of the buffers' memory.
    return RealMunmap(addr, len);
}

// glibc declares poll's array write-only, yet poll reads every entry's fd and
// events; GCC's optimiser then takes our reads for reads of unset memory.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

static int PollEntry(struct pollfd* fds, nfds_t n, int timeout)
{
    // Only a poll that includes a fake descriptor takes the slow path through Poll.
    if (AnyFake(fds, n))
        return PollMs(fds, n, timeout);
    NEXT(poll, PollFn);
    return next_poll(fds, n, timeout);
}

static int PpollEntry(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask)
{
    if (AnyFake(fds, n))
        return Poll(fds, n, timeout, mask);
    return RealPpoll(fds, n, timeout, mask);
}

EXPORT int poll(struct pollfd* fds, nfds_t n, int timeout) { return PollEntry(fds, n, timeout); }

// The fortified entry points drop the size argument and behave as poll and ppoll.
EXPORT int __poll_chk(struct pollfd* fds, nfds_t n, int timeout, size_t)
{
    return PollEntry(fds, n, timeout);
}

EXPORT int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask)
{
    return PpollEntry(fds, n, timeout, mask);
}

#pragma GCC diagnostic pop

EXPORT int __ppoll_chk(
    struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask, size_t)
{
    return PpollEntry(fds, n, timeout, mask);
}

EXPORT int select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout)
{
    if (SetHasFake(nfds, r, w, e)) {
        struct timespec ts { };
        // The timeval becomes a timespec; the caller's timeval is not updated with the time left.
        if (timeout)
            ts = { timeout->tv_sec, timeout->tv_usec * 1000 };
        return Select(nfds, r, w, e, timeout ? &ts : nullptr, nullptr);
    }
    NEXT(select, SelectFn);
    return next_select(nfds, r, w, e, timeout);
}

EXPORT int pselect(
    int nfds, fd_set* r, fd_set* w, fd_set* e, const struct timespec* timeout, const sigset_t* mask)
{
    if (SetHasFake(nfds, r, w, e))
        return Select(nfds, r, w, e, timeout, mask);
    NEXT(pselect, PselectFn);
    return next_pselect(nfds, r, w, e, timeout, mask);
}

EXPORT ssize_t read(int fd, void* buf, size_t n)
{
    if (IsFake(fd)) {
        errno = EINVAL; // uvcvideo has no read() I/O
        return -1;
    }
    return RealRead(fd, buf, n);
}

EXPORT int dup(int fd)
{
    NEXT(dup, DupFn);
    // The real dup makes a second descriptor for the same eventfd; DupFake then maps it to the
    // same handle.
    const int copy = next_dup(fd);
    return IsFake(fd) ? DupFake(fd, copy) : copy;
}

EXPORT int dup2(int fd, int target)
{
    // A fake target is first dropped from the table, as dup2 closes it silently.
    if (fd != target && IsFake(target))
        CloseFake(target);
    NEXT(dup2, Dup2Fn);
    const int copy = next_dup2(fd, target);
    // dup2 of a descriptor onto itself changes nothing, so the table is left alone.
    return IsFake(fd) && fd != target ? DupFake(fd, copy) : copy;
}

EXPORT int dup3(int fd, int target, int flags)
{
    if (fd != target && IsFake(target))
        CloseFake(target);
    NEXT(dup3, Dup3Fn);
    const int copy = next_dup3(fd, target, flags);
    return IsFake(fd) ? DupFake(fd, copy) : copy;
}

// For fake descriptors F_GETFL reports read-write plus the handle's own O_NONBLOCK, F_SETFL
// changes only that flag, and the duplicating commands add the copy to the table; every other
// command goes to the next fcntl on the eventfd.
static int FcntlAny(const char* name, int fd, int cmd, void* arg)
{
    // Looked up by name, so fcntl and fcntl64 each pass on to their own next definition.
    FcntlFn next = Next<FcntlFn>(name);
    if (IsFake(fd)) {
        Double& d = D();
        if (cmd == F_GETFL) {
            std::lock_guard<std::mutex> lock(d.lock);
            auto it = d.files.find(fd);
            return it == d.files.end() ? next(fd, cmd) : O_RDWR | (it->second->nonblocking ? O_NONBLOCK : 0);
        }
        if (cmd == F_SETFL) {
            std::lock_guard<std::mutex> lock(d.lock);
            auto it = d.files.find(fd);
            if (it != d.files.end())
                it->second->nonblocking = (reinterpret_cast<intptr_t>(arg) & O_NONBLOCK) != 0;
            return 0;
        }
        if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)
            return DupFake(fd, next(fd, cmd, arg));
    }
    return next(fd, cmd, arg);
}

EXPORT int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return FcntlAny("fcntl", fd, cmd, arg);
}

EXPORT int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return FcntlAny("fcntl64", fd, cmd, arg);
}
