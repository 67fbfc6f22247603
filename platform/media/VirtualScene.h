#pragma once
// The virtual microscope's frames, made cheaply: the still scene (the colour bars
// as videotestsrc draws them, or the stage micrometer drawn here) is shaped by
// the image controls once, whenever they change, into a canvas in the frame's own
// layout (YUY2 or I420). A frame is then a copy of the canvas rows (at the
// micrometer's drift, an offset of whole macropixels) and the running clock at
// the bottom right (the micrometer's at the top right), pasted from glyphs drawn once.
#include "platform/media/Devices.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace media {

// How the picture follows the controls: videobalance's brightness, contrast and
// saturation, then gamma on the luma (all neutral at the defaults).
struct VirtualLook {
    double brightness = 0, contrast = 1, saturation = 1, gamma = 1;
    bool operator==(const VirtualLook& o) const
    {
        return brightness == o.brightness && contrast == o.contrast && saturation == o.saturation
            && gamma == o.gamma;
    }
};

// The micrometer's drift at running time t: the scene's offset in pixels, even
// numbers within +-kVirtualMicrometerMaxDrift.
void VirtualMicrometerDrift(GstClockTime t, int& dx, int& dy);

class VirtualFrameMaker {
public:
    explicit VirtualFrameMaker(VirtualScene scene);

    // The look to apply from the next frame on (any thread).
    void SetLook(const VirtualLook& look);
    // The colour bars as drawn in the frames' format (the streaming thread, once
    // per start); the micrometer draws its own scene.
    void SetBars(GstBuffer* buffer, const GstVideoInfo& info);
    // Writes the frame of running time t into frame (the streaming thread); false
    // when there is no scene for it yet (the bars not seen, a format not drawn).
    bool Compose(GstVideoFrame* frame, GstClockTime t);

private:
    struct Plane {
        std::vector<std::uint8_t> bytes;
        int stride = 0;
        int rows = 0;
    };
    // Planes in the frames' layout (YUY2: one packed plane; I420: Y, U, V), over
    // width x height pixels.
    struct Canvas {
        Plane planes[3];
        int planeCount = 0;
        int width = 0, height = 0;
    };

    bool Prepare(const GstVideoInfo& info);
    void DrawMicrometer(const GstVideoInfo& info);
    void ApplyLook();
    void PasteClock(GstVideoFrame* frame, GstClockTime t);

    std::mutex m_lock;
    VirtualScene m_scene;
    VirtualLook m_look, m_applied;
    bool m_lookDirty = true;
    GstVideoFormat m_format = GST_VIDEO_FORMAT_UNKNOWN;
    int m_frameWidth = 0, m_frameHeight = 0;
    int m_margin = 0; // around the frame, for the drift
    Canvas m_base; // the scene as drawn
    Canvas m_canvas; // the scene with the look applied; empty at the neutral look
    bool m_haveBase = false;
    // The clock's strip (luma, strip width x strip height), made again from the
    // glyphs' cells (drawn once per size) only when its text changes.
    struct ClockCell {
        int width = 0; // pixels
        std::vector<std::uint8_t> bytes; // in the strip's packing
    };
    std::map<char, ClockCell> m_clockCells;
    std::string m_clockText;
    std::vector<std::uint8_t> m_clockStrip;
    int m_clockWidth = 0, m_clockHeight = 0;
};

} // namespace media
