#pragma once
// The video sources of the live video benchmarks, at 1280 x 960, 30 frames per
// second: the virtual microscope (YUY2, made in the program), and uvcvideo
// cameras of the V4L2 double sending MJPG or YUY2 (the benchmark preloads the
// double into itself).
#include "platform/media/Devices.h"
#include "platform/media/GstFilter.h"
#include "tests/v4l2double/V4l2Double.h"

#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace bench {

// The camera double works only when loaded before everything else: the
// benchmark starts itself again with it preloaded. Returns only when it cannot.
inline int RestartWithCameraDouble(char** argv, const char* program, const char* library)
{
    ::setenv("LD_PRELOAD", library, 1);
    ::execv("/proc/self/exe", argv);
    std::fprintf(
        stderr, "%s: cannot start again with the camera double: %s\n", program, std::strerror(errno));
    return 1;
}

inline bool CameraDoubleLoaded(const char* library)
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, library);
}

// A pad probe counting the buffers that pass into data, a
// std::atomic<unsigned long long> (quint64).
inline GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo*, gpointer frames)
{
    ++*static_cast<std::atomic<unsigned long long>*>(frames);
    return GST_PAD_PROBE_OK;
}

// A fresh folder under /tmp for one measurement, removed with the object.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* program)
    {
        std::string pattern = std::string("/tmp/") + program + ".XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchFolder()
    {
        if (!m_path.empty())
            std::filesystem::remove_all(m_path);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool ok() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

enum class Source { Virtual, Mjpg, Yuy2 };

inline constexpr const char* kCameraNode = "/dev/video60";

// Makes the devices of the source the ones in use (before anything opens them);
// the camera's description goes into workFolder.
inline void UseSource(Source source, const std::string& workFolder)
{
    if (source == Source::Virtual) {
        media::VirtualMicroscope microscope;
        microscope.friendlyName = "Korvix Q9";
        microscope.currentFormat = 2; // 1280 x 960
        media::UseVirtualDevices({ microscope });
        return;
    }
    v4l2double::Camera camera;
    camera.node = kCameraNode;
    camera.formats = { source == Source::Mjpg ? "MJPG" : "YUYV" };
    camera.sizes = { { 1280, 960 } };
    camera.fps = { 30 };
    camera.perFormat.clear(); // YUYV too at 30 frames a second, as on USB 3
    const std::string description = workFolder + "/camera.conf";
    v4l2double::WriteDescription(description, { camera });
    ::setenv(v4l2double::kEnvironmentVariable, description.c_str(), 1);
    media::UseSystemDevices();
}

// The source at the head of a plain GStreamer pipeline: the program's own
// microscope (its capture output) for the virtual microscope, v4l2src with the
// frame size for a camera. The pipeline takes head; for the microscope, the
// filter owns it (take it out of the pipeline before the filter goes).
struct SourceHead {
    std::shared_ptr<media::Filter> microscope;
    GstElement* head = nullptr;
    GstPad* out = nullptr; // head's output, owned by head
};

// decodeJpeg: an MJPG camera's frames decoded, else left as JPEG.
inline SourceHead MakeSourceHead(Source source, bool decodeJpeg)
{
    SourceHead s;
    if (source == Source::Virtual) {
        s.microscope = media::EnumerateVideoInputDevices().at(0)->BindToObject();
        s.head = std::dynamic_pointer_cast<media::GstFilter>(s.microscope)->Bin();
        for (const auto& pin : s.microscope->EnumPins())
            if (pin->Category() == media::Guid::PIN_CATEGORY_CAPTURE)
                s.out = static_cast<media::GstPin*>(pin.get())->Pad();
        return s;
    }
    const std::string camera = std::string("v4l2src device=") + kCameraNode
        + (source == Source::Mjpg
                ? std::string(" ! capsfilter caps=image/jpeg,width=1280,height=960")
                    + (decodeJpeg ? " ! jpegdec" : "")
                : std::string(" ! capsfilter caps=video/x-raw,format=YUY2,width=1280,height=960"));
    GError* error = nullptr;
    s.head = gst_parse_bin_from_description(camera.c_str(), TRUE, &error);
    g_clear_error(&error);
    s.out = s.head ? gst_element_get_static_pad(s.head, "src") : nullptr;
    if (s.out)
        gst_object_unref(s.out); // the bin keeps its ghost pad
    return s;
}

} // namespace bench
