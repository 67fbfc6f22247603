#include "platform/media/Devices.h"

#include "platform/media/Media.h"
#include "platform/media/MediaLog.h"
#include "platform/media/V4l2CaptureFilter.h"
#include "platform/media/VirtualCaptureFilter.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace media {

namespace {

    struct VirtualDevice {
        VirtualMicroscope microscope;
        std::shared_ptr<VirtualControlSet> controls; // kept for the run, as a camera keeps its settings
    };

    // The virtual devices in use instead of the system's (none set: the system's).
    struct VirtualDevices {
        std::mutex lock;
        bool active = false;
        std::vector<VirtualDevice> devices;
    };
    VirtualDevices& Virtual()
    {
        static VirtualDevices v;
        return v;
    }

    class VirtualMoniker : public Moniker {
    public:
        explicit VirtualMoniker(VirtualDevice device)
            : m_device(std::move(device))
        {
        }
        std::optional<std::string> FriendlyName() const override { return m_device.microscope.friendlyName; }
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
        V4l2Moniker(std::string name, std::string path, GstCapsPtr caps)
            : m_name(std::move(name))
            , m_path(std::move(path))
            , m_caps(std::move(caps))
        {
        }
        std::optional<std::string> FriendlyName() const override
        {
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
        const std::string& Path() const { return m_path; }

    private:
        std::string m_name;
        std::string m_path;
        GstCapsPtr m_caps;
    };

    // "/dev/video2" before "/dev/video10".
    bool NaturalLess(const std::string& a, const std::string& b)
    {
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
        if (na.size() != nb.size())
            return na.size() < nb.size();
        return na < nb;
    }

    std::vector<std::shared_ptr<Moniker>> EnumerateV4l2()
    {
        GstPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
        GstCapsPtr caps(gst_caps_from_string("video/x-raw; image/jpeg"));
        gst_device_monitor_add_filter(monitor.get(), "Video/Source", caps.get());
        GList* devices = gst_device_monitor_get_devices(monitor.get());
        std::vector<std::shared_ptr<V4l2Moniker>> found;
        for (GList* item = devices; item; item = item->next) {
            GstDevice* device = GST_DEVICE(item->data);
            // Only the V4L2 provider's devices: PipeWire and libcamera list the same cameras again.
            if (std::strcmp(G_OBJECT_TYPE_NAME(device), "GstV4l2Device") != 0)
                continue;
            GstStructurePtr props(gst_device_get_properties(device));
            const char* path = props ? gst_structure_get_string(props.get(), "device.path") : nullptr;
            if (!path && props)
                path = gst_structure_get_string(props.get(), "api.v4l2.path");
            if (!path)
                continue;
            GCharPtr name(gst_device_get_display_name(device));
            found.push_back(std::make_shared<V4l2Moniker>(
                name ? name.get() : "", path, GstCapsPtr(gst_device_get_caps(device))));
        }
        g_list_free_full(devices, gst_object_unref);
        std::stable_sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return NaturalLess(a->Path(), b->Path()); });
        return std::vector<std::shared_ptr<Moniker>>(found.begin(), found.end());
    }

    std::string Trim(const std::string& s)
    {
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
        if (v.active) {
            std::vector<std::shared_ptr<Moniker>> list;
            for (const VirtualDevice& device : v.devices)
                list.push_back(std::make_shared<VirtualMoniker>(device));
            return list;
        }
    }
    return EnumerateV4l2();
}

void UseVirtualDevices(const std::vector<VirtualMicroscope>& devices)
{
    VirtualDevices& v = Virtual();
    std::lock_guard<std::mutex> lock(v.lock);
    v.active = true;
    v.devices.clear();
    for (const VirtualMicroscope& microscope : devices)
        v.devices.push_back({ microscope, std::make_shared<VirtualControlSet>() });
}

void UseSystemDevices()
{
    VirtualDevices& v = Virtual();
    std::lock_guard<std::mutex> lock(v.lock);
    v.active = false;
    v.devices.clear();
}

std::vector<VirtualMicroscope> ParseVirtualCameraList(const std::string& list)
{
    static const std::string kNoStill = ":nostill";
    std::vector<VirtualMicroscope> microscopes;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string item = Trim(list.substr(start, end - start));
        start = end + 1;
        if (item.empty())
            continue;
        VirtualMicroscope microscope;
        if (item.size() > kNoStill.size()
            && item.compare(item.size() - kNoStill.size(), kNoStill.size(), kNoStill) == 0) {
            microscope.hasStillOutput = false;
            item = Trim(item.substr(0, item.size() - kNoStill.size()));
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
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= 2 * height / 3)
        return { -1, -1, -1 };
    const int bar = std::min(6, static_cast<int>(static_cast<long long>(x) * 7 / width));
    return kBars[bar];
}

} // namespace media
