#pragma once
// The virtual microscope's capture filter: a live picture (the SMPTE bars,
// mirrored so that the blue bar stands at the left, or a stage micrometer), with
// a running clock at the bottom right, shaped by the image controls, in the
// formats its description lists; optionally a still output that sends one frame
// per trigger. The still scene is shaped once per change of the controls; a frame
// costs a copy of it and the clock (VirtualScene.h).
#include "platform/media/CaptureFilter.h"
#include "platform/media/Devices.h"
#include "platform/media/VirtualControls.h"
#include "platform/media/VirtualScene.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace media {

class VirtualCaptureFilter : public CaptureFilter {
public:
    VirtualCaptureFilter(const VirtualMicroscope& microscope, std::shared_ptr<VirtualControlSet> controls);
    ~VirtualCaptureFilter() override;
    bool IsValid() const { return m_valid; }

    AM_MEDIA_TYPE CurrentMediaType() override;

    std::shared_ptr<IAMVideoControl> QueryVideoControl() override;
    std::shared_ptr<IAMVideoProcAmp> QueryVideoProcAmp() override;
    std::shared_ptr<IAMCameraControl> QueryCameraControl() override;
    std::shared_ptr<ISpecifyPropertyPages> QueryPropertyPages() override;
    std::shared_ptr<IAMStreamConfig> QueryStreamConfig(Guid category, Guid majortype) override;

    // One more frame may leave the still output.
    HRESULT TriggerStill(Pin* pin);

    void OnStopped() override { DropPool(); }

protected:
    HRESULT ApplyFormat(const VideoFormatDesc& format) override;

private:
    bool Build();
    void ApplyControl(std::uint32_t id, std::int32_t value);
    static GstPadProbeReturn StillGate(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn TakeBars(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn MakeFrame(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void DropPool();

    VirtualMicroscope m_microscope;
    std::shared_ptr<VirtualControlSet> m_controls;
    std::shared_ptr<VirtualControlSet::Listener> m_listening;
    bool m_valid = false;
    GstElement* m_sourceCaps = nullptr; // owned by the bin
    GstElement* m_rateCaps = nullptr;
    GstElement* m_convert = nullptr;
    GstElement* m_jpegenc = nullptr; // present while the format is MJPG (a bin: range, encoder)
    GstElement* m_out = nullptr;
    std::shared_ptr<GstPin> m_stillPin;
    std::atomic<int> m_stillTriggers { 0 };
    std::unique_ptr<VirtualFrameMaker> m_maker;
    std::mutex m_lookLock;
    VirtualLook m_look;
    // The frames' buffers (the streaming thread's while it runs).
    GstBufferPool* m_pool = nullptr;
    GstCaps* m_poolCaps = nullptr;
    GstVideoInfo m_poolInfo;
};

// Raw format the virtual source draws in for a subtype: YUY2 for YUY2, I420 for
// every other (MJPG is encoded from it, another raw format converted from it).
const char* VirtualDrawFormat(Guid subtype);

} // namespace media
