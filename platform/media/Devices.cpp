/*
 * Lists video input devices, either from a process-wide set of virtual microscopes or from the
 * system's V4L2 cameras, and watches for cameras arriving or leaving. While UseVirtualDevices is
 * in force, enumeration and the signature come from the mutex-guarded virtual set alone. Otherwise
 * cameras come from GStreamer's device monitor, and when the monitor lists none, from opening
 * /dev/video0 to /dev/video63 one by one. Each camera becomes a moniker that builds its capture
 * filter only when it is bound. Friendly names are derived from driver card names, and the virtual
 * camera list and test pattern colours are computed here too.
 */
#include "platform/media/Devices.h"

#include "platform/media/Media.h"
#include "platform/media/MediaLog.h"
#include "platform/media/V4l2CaptureFilter.h"
#include "platform/media/V4l2Controls.h"
#include "platform/media/VirtualCaptureFilter.h"

#include "platform/media/GstFilter.h"

#include <QObject>

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace media {

namespace {

    // Both the probing fallback and VideoNodesSignature walk exactly this many node numbers, so a
    // node numbered 64 or higher is seen by neither.
    constexpr int kProbedNodes = 64; // /dev/video0 to /dev/video63

    struct VirtualDevice {
        // Identity() includes it, so two entries with the same friendly name still differ.
        int number = 0; // its place in the list set, for the run
        VirtualMicroscope microscope;
        // Every moniker copied from this entry shares this pointer, so filters bound from one list
        // see the same control values; each UseVirtualDevices call makes fresh sets.
        std::shared_ptr<VirtualControlSet> controls; // kept for the run, as a camera keeps its settings
    };

    // The virtual devices in use instead of the system's (none set: the system's).
    struct VirtualDevices {
        // Guards active, generation and devices; enumeration, the signature and both Use functions
        // take it.
        std::mutex lock;
        bool active = false;
        // Raised by each UseVirtualDevices call and put into the signature, so setting a list,
        // even an equal one, changes the sign.
        unsigned generation = 0; // counts the lists set
        std::vector<VirtualDevice> devices;
    };
    // A function-local static built on first use, whose initialization C++ makes thread-safe.
    VirtualDevices& Virtual()
    {
        static VirtualDevices v;
        return v;
    }

    class VirtualMoniker : public Moniker {
    public:
        // Holds its own copy of the entry, so the moniker stays usable after the list is changed
        // or cleared.
        explicit VirtualMoniker(VirtualDevice device)
            : m_device(std::move(device))
        {
        }
        std::optional<std::string> FriendlyName() const override { return m_device.microscope.friendlyName; }
        std::string Identity() const override
        {
            // For example "virtual:1:Scope" for the second entry named Scope.
            return "virtual:" + std::to_string(m_device.number) + ":" + m_device.microscope.friendlyName;
        }
        std::shared_ptr<Filter> BindToObject() override
        {
            auto filter = std::make_shared<VirtualCaptureFilter>(m_device.microscope, m_device.controls);
            return filter->IsValid() ? filter : nullptr;
        }

    private:
        VirtualDevice m_device;
    };

    class V4l2Moniker : public Moniker {
    public:
        // The caps are the formats found at enumeration and are handed to the filter on bind.
        V4l2Moniker(std::string name, std::string path, GstCapsPtr caps)
            : m_name(std::move(name))
            , m_path(std::move(path))
            , m_caps(std::move(caps))
        {
        }
        std::optional<std::string> FriendlyName() const override
        {
            // An empty card name means the device has no friendly name.
            if (m_name.empty())
                return std::nullopt;
            return m_name;
        }
        std::shared_ptr<Filter> BindToObject() override
        {
            auto filter = std::make_shared<V4l2CaptureFilter>(m_path, m_caps.get());
            if (!filter->IsValid()) {
                qCDebug(lcMedia) << "cannot bind" << m_path.c_str();
                return nullptr;
            }
            return filter;
        }
        std::string Identity() const override { return m_path; }
        const std::string& Path() const { return m_path; }

    private:
        std::string m_name;
        std::string m_path;
        GstCapsPtr m_caps;
    };

    // "/dev/video2" before "/dev/video10".
    bool NaturalLess(const std::string& a, const std::string& b)
    {
        // Splits off the trailing run of decimal digits: "/dev/video10" gives ("/dev/video",
        // "10"), and a name without trailing digits gives an empty number.
        const auto split = [](const std::string& s) {
            std::size_t digits = s.size();
            while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9')
                --digits;
            return std::make_pair(s.substr(0, digits), s.substr(digits));
        };
        const auto [pa, na] = split(a);
        const auto [pb, nb] = split(b);
        if (pa != pb)
            return pa < pb;
        // With equal prefixes the shorter number sorts first, so "2" precedes "10"; equal lengths
        // compare character by character, which for digits is numeric order. Leading zeros count
        // as length, so "02" sorts after "9".
        if (na.size() != nb.size())
            return na.size() < nb.size();
        return na < nb;
    }

    // Shared by the one-shot listing and by DeviceWatch, so both see the same raw video or JPEG
    // sources.
    GstPtr<GstDeviceMonitor> MakeCameraMonitor()
    {
        GstPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
        GstCapsPtr caps(gst_caps_from_string("video/x-raw; image/jpeg"));
        gst_device_monitor_add_filter(monitor.get(), "Video/Source", caps.get());
        // PipeWire's provider hides the V4L2 provider's cameras unless asked for all.
        gst_device_monitor_set_show_all_devices(monitor.get(), TRUE);
        return monitor;
    }

    // The V4L2 cameras the device monitor knows, one entry per device node.
    std::vector<std::shared_ptr<V4l2Moniker>> MonitorCameras()
    {
        GstPtr<GstDeviceMonitor> monitor = MakeCameraMonitor();
        GList* devices = gst_device_monitor_get_devices(monitor.get());
        std::vector<std::shared_ptr<V4l2Moniker>> found;
        for (GList* item = devices; item; item = item->next) {
            GstDevice* device = GST_DEVICE(item->data);
            // Only the V4L2 provider's devices: PipeWire and libcamera list the same cameras again.
            if (std::strcmp(G_OBJECT_TYPE_NAME(device), "GstV4l2Device") != 0)
                continue;
            GstStructurePtr props(gst_device_get_properties(device));
            // Either property may carry the node path; a device with neither is skipped.
            const char* path = props ? gst_structure_get_string(props.get(), "device.path") : nullptr;
            if (!path && props)
                path = gst_structure_get_string(props.get(), "api.v4l2.path");
            if (!path)
                continue;
            // A node listed more than once keeps only its first entry.
            const bool known = std::any_of(
                found.begin(), found.end(), [path](const auto& m) { return m->Path() == path; });
            if (known)
                continue;
            GCharPtr name(gst_device_get_display_name(device));
            // The display name, null treated as empty, goes through the same card-name shortening
            // as a probed node.
            found.push_back(std::make_shared<V4l2Moniker>(
                CameraNameFromCard(name ? name.get() : ""), path, GstCapsPtr(gst_device_get_caps(device))));
        }
        // Frees the list and drops the reference held for each device.
        g_list_free_full(devices, gst_object_unref);
        return found;
    }

    // The capture formats of a node, as v4l2src reads them from the device.
    GstCapsPtr ProbeCaps(const std::string& path)
    {
        // Null caps result when v4l2src is not installed or the node cannot reach READY.
        GstElement* src = gst_element_factory_make("v4l2src", nullptr);
        if (!src)
            return GstCapsPtr();
        // Takes the floating reference, so the final gst_object_unref frees the element.
        gst_object_ref_sink(src);
        g_object_set(src, "device", path.c_str(), nullptr);
        GstCapsPtr caps;
        // Only a synchronous SUCCESS counts; in READY the device is open and the src pad's caps
        // query reflects what it reports.
        if (gst_element_set_state(src, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) {
            GstPtr<GstPad> pad = StaticPad(src, "src");
            caps.reset(gst_pad_query_caps(pad.get(), nullptr));
        }
        // Back to NULL closes the node before the element is dropped, also after a failed READY.
        gst_element_set_state(src, GST_STATE_NULL);
        gst_object_unref(src);
        return caps;
    }

    // Cameras found by asking the nodes themselves, for systems whose device
    // monitor sees none (no udev, as in many containers and sandboxes).
    std::vector<std::shared_ptr<V4l2Moniker>> ProbeCameraNodes()
    {
        std::vector<std::shared_ptr<V4l2Moniker>> found;
        for (int n = 0; n < kProbedNodes; ++n) {
            const std::string path = "/dev/video" + std::to_string(n);
            // Skips numbers with no node and nodes that are not video capture nodes.
            std::optional<std::string> card = CaptureNodeCard(path);
            if (!card)
                continue;
            GstCapsPtr caps = ProbeCaps(path);
            // A node whose formats cannot be read, or which reports none, is not listed.
            if (!caps || gst_caps_is_empty(caps.get()))
                continue;
            found.push_back(std::make_shared<V4l2Moniker>(CameraNameFromCard(*card), path, std::move(caps)));
        }
        return found;
    }

    std::vector<std::shared_ptr<Moniker>> EnumerateV4l2()
    {
        // The probe runs only when the monitor lists no V4L2 camera at all, so the two sources
        // never mix in one list.
        std::vector<std::shared_ptr<V4l2Moniker>> found = MonitorCameras();
        if (found.empty())
            found = ProbeCameraNodes();
        // Natural path order makes the list order the same whichever source produced it.
        std::stable_sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return NaturalLess(a->Path(), b->Path()); });
        return std::vector<std::shared_ptr<Moniker>>(found.begin(), found.end());
    }

    std::string Trim(const std::string& s)
    {
        // Only spaces and tabs are trimmed; an all-blank string gives the empty string.
        const auto begin = s.find_first_not_of(" \t");
        if (begin == std::string::npos)
            return std::string();
        return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
    }

} // namespace

std::vector<std::shared_ptr<Moniker>> EnumerateVideoInputDevices()
{
    Initialize();
    {
        VirtualDevices& v = Virtual();
        std::lock_guard<std::mutex> lock(v.lock);
        // An active but empty virtual list yields an empty enumeration, not the system's cameras.
        // The lock is released before EnumerateV4l2, so the GStreamer probing runs without holding
        // it.
        if (v.active) {
            std::vector<std::shared_ptr<Moniker>> list;
            for (const VirtualDevice& device : v.devices)
                list.push_back(std::make_shared<VirtualMoniker>(device));
            return list;
        }
    }
    return EnumerateV4l2();
}

std::string VideoNodesSignature()
{
    {
        VirtualDevices& v = Virtual();
        std::lock_guard<std::mutex> lock(v.lock);
        if (v.active)
            return "virtual " + std::to_string(v.generation);
    }
    // A node made anew (a camera plugged in again) has a new inode.
    std::string sign;
    for (int n = 0; n < kProbedNodes; ++n) {
        const std::string path = "/dev/video" + std::to_string(n);
        struct stat st { };
        if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            continue;
        // Each present character node adds "number:rdev:inode ", so a node recreated under the
        // same number still alters the sign; with no nodes the sign is empty.
        sign += std::to_string(n) + ":" + std::to_string(st.st_rdev) + ":" + std::to_string(st.st_ino) + " ";
    }
    return sign;
}

std::string CameraNameFromCard(const std::string& card)
{
    // uvcvideo writes "<product>: <function>" into a 32-byte field; a camera whose
    // function string repeats its product is known by the product alone.
    constexpr std::size_t kCardBytes = 31;
    // A card of 31 bytes or more is taken as cut short by the driver.
    const bool cut = card.size() >= kCardBytes;
    // Tries each colon as the product/function split, skipping a colon in first place so the
    // product is never empty. "Scope 2: Scope 2" splits at its colon; the function after ": "
    // equals the product, so "Scope 2" is returned.
    for (std::size_t colon = card.find(':', 1); colon != std::string::npos;
         colon = card.find(':', colon + 1)) {
        const std::string product = card.substr(0, colon);
        const std::string rest = card.substr(colon + 1);
        // A colon at the very end matters only when the card was cut.
        if (rest.empty()) {
            if (cut)
                return product; // cut right after the colon
            continue;
        }
        // Only ": " separates; a colon followed by anything else, as in "A:B", is no split.
        if (rest[0] != ' ')
            continue;
        const std::string function = rest.substr(1);
        // For a cut card the function need only begin the product: the 31-byte "ABCDEFGHIJKLMNOP:
        // ABCDEFGHIJKLM" gives "ABCDEFGHIJKLMNOP". With no matching split the whole card is
        // returned.
        if (function == product || (cut && product.compare(0, function.size(), function) == 0))
            return product;
    }
    return card;
}

std::optional<std::string> CaptureNodeCard(const std::string& path)
{
    // Never wait on whatever else may stand at the name.
    struct stat st { };
    // Only character devices get opened.
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::nullopt;
    const platform::UniqueFd fd = OpenDeviceNode(path);
    if (!fd)
        return std::nullopt;
    v4l2_capability cap {};
    // A failing ioctl gives nullopt.
    if (XIoctl(fd.get(), VIDIOC_QUERYCAP, &cap) != 0)
        return std::nullopt;
    // When V4L2_CAP_DEVICE_CAPS is set, capabilities describes the whole device and device_caps
    // this node, so the node's own bits are used.
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    // Metadata and output nodes of the same camera are not cameras of their own.
    if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))
        || !(caps & (V4L2_CAP_STREAMING | V4L2_CAP_READWRITE)))
        return std::nullopt;
    const auto* card = reinterpret_cast<const char*>(cap.card);
    // card is a fixed array that need not end in a NUL, so its length is bounded by the array
    // size.
    return std::string(card, strnlen(card, sizeof cap.card));
}

struct DeviceWatch::Monitor {
    GstPtr<GstDeviceMonitor> monitor;
    // Receiver of the queued calls: made on the thread that builds the DeviceWatch, so onChanged
    // runs there, and calls still queued when it is destroyed are discarded.
    QObject context; // the callback's thread
    std::function<void()> onChanged;
    bool started = false;

    // Runs synchronously on whichever thread posts the bus message, so it only queues the
    // notification.
    static GstBusSyncReply OnMessage(GstBus*, GstMessage* message, gpointer self)
    {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_ADDED
            || GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_REMOVED) {
            auto* m = static_cast<Monitor*>(self);
            QMetaObject::invokeMethod(
                &m->context, [m] { m->onChanged(); }, Qt::QueuedConnection);
        }
        // Every message is dropped here, so nothing piles up on the monitor's bus.
        return GST_BUS_DROP;
    }
};

DeviceWatch::DeviceWatch(std::function<void()> onChanged)
    : m_monitor(std::make_unique<Monitor>())
{
    Initialize();
    m_monitor->onChanged = std::move(onChanged);
    m_monitor->monitor = MakeCameraMonitor();
    GstPtr<GstBus> bus(gst_device_monitor_get_bus(m_monitor->monitor.get()));
    // The handler is in place before the monitor starts, so no arrival is missed; a failed start
    // means onChanged is never called.
    gst_bus_set_sync_handler(bus.get(), &Monitor::OnMessage, m_monitor.get(), nullptr);
    m_monitor->started = gst_device_monitor_start(m_monitor->monitor.get());
}

DeviceWatch::~DeviceWatch()
{
    // Stops the monitor first, then removes the handler so nothing calls into the Monitor being
    // destroyed.
    if (m_monitor->started)
        gst_device_monitor_stop(m_monitor->monitor.get());
    GstPtr<GstBus> bus(gst_device_monitor_get_bus(m_monitor->monitor.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

void UseVirtualDevices(const std::vector<VirtualMicroscope>& devices)
{
    VirtualDevices& v = Virtual();
    std::lock_guard<std::mutex> lock(v.lock);
    // The generation rises even for an empty or unchanged list. Each entry is numbered by its
    // position and gets a fresh control set, so earlier settings do not carry over.
    v.active = true;
    ++v.generation;
    v.devices.clear();
    for (const VirtualMicroscope& microscope : devices)
        v.devices.push_back(
            { static_cast<int>(v.devices.size()), microscope, std::make_shared<VirtualControlSet>() });
}

void UseSystemDevices()
{
    VirtualDevices& v = Virtual();
    std::lock_guard<std::mutex> lock(v.lock);
    // The generation is kept; with active false the signature comes from the nodes again.
    v.active = false;
    v.devices.clear();
}

std::vector<VirtualMicroscope> ParseVirtualCameraList(const std::string& list)
{
    static const std::string kNoStill = ":nostill";
    static const std::string kMicrometer = ":micrometer";
    // Cuts suffix off the end of item and trims the rest; fails when item is the suffix alone or
    // shorter, so ":nostill" by itself stays a name.
    auto cutSuffix = [](std::string& item, const std::string& suffix) {
        if (item.size() <= suffix.size()
            || item.compare(item.size() - suffix.size(), suffix.size(), suffix) != 0)
            return false;
        item = Trim(item.substr(0, item.size() - suffix.size()));
        return true;
    };
    std::vector<VirtualMicroscope> microscopes;
    std::size_t start = 0;
    // Using <= lets the part after a last comma be read; blank parts are skipped, so "A,,B" gives
    // two entries and "" gives none.
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string item = Trim(list.substr(start, end - start));
        start = end + 1;
        if (item.empty())
            continue;
        VirtualMicroscope microscope;
        // Repeats until a pass cuts nothing, and each suffix is cut at most once because its field
        // changes after the first cut. "Scope:micrometer:nostill" loses ":nostill", then
        // ":micrometer", leaving "Scope".
        for (bool cut = true; cut;) {
            cut = false;
            if (microscope.hasStillOutput && cutSuffix(item, kNoStill)) {
                microscope.hasStillOutput = false;
                cut = true;
            }
            if (microscope.scene == VirtualScene::ColourBars && cutSuffix(item, kMicrometer)) {
                microscope.scene = VirtualScene::Micrometer;
                cut = true;
            }
        }
        // The bare name, which "micrometer:nostill" also leaves, means the default name showing
        // the micrometer.
        if (item == "micrometer") {
            microscope.scene = VirtualScene::Micrometer;
            item = VirtualMicroscope().friendlyName;
        }
        microscope.friendlyName = item;
        microscopes.push_back(microscope);
    }
    if (microscopes.empty())
        microscopes.push_back(VirtualMicroscope());
    return microscopes;
}

Rgb VirtualPatternColourAt(int x, int y, int width, int height)
{
    // The colour bars, mirrored: blue stands at the left, white at the right. They
    // fill the upper two thirds; the rest of the picture is not modelled.
    static const Rgb kBars[7] = { { 0, 0, 255 }, { 255, 0, 0 }, { 255, 0, 255 }, { 0, 255, 0 },
        { 0, 255, 255 }, { 255, 255, 0 }, { 255, 255, 255 } };
    // Outside the frame or below its top two thirds, -1 in every channel says no colour is
    // modelled; at height 480 rows 0 to 319 are modelled.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= 2 * height / 3)
        return { -1, -1, -1 };
    // The product is widened so x * 7 cannot overflow; at width 640, x 100 gives 700 / 640 = bar
    // 1, red. The min keeps the index within the seven bars.
    const int bar = std::min(6, static_cast<int>(static_cast<long long>(x) * 7 / width));
    return kBars[bar];
}

} // namespace media
