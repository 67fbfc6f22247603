/*
 * Builds a virtual capture device as a GStreamer chain inside the CaptureFilter bin. One
 * test-pattern buffer is caught and frozen into a live stream at the format's rate, and each
 * repeated buffer is replaced by a frame that the VirtualFrameMaker composes from the scene, the
 * look and the buffer's time. ApplyFormat resets both capsfilters and adds or removes the JPEG
 * stage. Control changes reach the maker as a look through the VirtualControlSet listener. Still
 * triggers each let one buffer through a probe on the still queue.
 */
#include "platform/media/VirtualCaptureFilter.h"

#include "platform/media/MediaLog.h"

#include <cstdlib>

namespace media {

namespace {

    // Holds a strong reference to the filter, so the filter lives at least as long as any video
    // control handed out by QueryVideoControl.
    class VirtualVideoControl : public IAMVideoControl {
    public:
        explicit VirtualVideoControl(std::shared_ptr<VirtualCaptureFilter> filter)
            : m_filter(std::move(filter))
        {
        }
        HRESULT SetMode(Pin* pin, long mode) override
        {
            // Any mode without the trigger flag is accepted and does nothing; only a trigger on
            // the still pin counts, and TriggerStill rejects any other pin with E_INVALIDARG.
            if (!(mode & VideoControlFlag_Trigger))
                return S_OK;
            return m_filter->TriggerStill(pin);
        }

    private:
        std::shared_ptr<VirtualCaptureFilter> m_filter;
    };

    class FilterPages : public ISpecifyPropertyPages {
    public:
        HRESULT GetPages(std::vector<PropertyPage>& pages) override
        {
            pages = { PropertyPage::VideoProcAmp, PropertyPage::CameraControl };
            return S_OK;
        }
    };

    // A format with no positive frame rate is described at 30/1; for example, framesPerSecond 0
    // gives fpsNumerator 30.
    VideoFormatDesc DescOf(const VirtualFormat& f)
    {
        VideoFormatDesc desc;
        desc.subtype = f.subtype;
        desc.rawFormat = GstFormatForSubtype(f.subtype);
        desc.width = f.width;
        desc.height = f.height;
        desc.fpsNumerator = f.framesPerSecond > 0 ? f.framesPerSecond : 30;
        desc.fpsDenominator = 1;
        return desc;
    }

    GstCapsPtr DrawCaps(const VideoFormatDesc& f)
    {
        // The height's sign is dropped, so a format with height -480 and one with 480 both give
        // caps with height 480.
        return GstCapsPtr(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
            VirtualDrawFormat(f.subtype), "width", G_TYPE_INT, f.width, "height", G_TYPE_INT,
            std::abs(f.height), "framerate", GST_TYPE_FRACTION, f.fpsNumerator, f.fpsDenominator, nullptr));
    }

} // namespace

const char* VirtualDrawFormat(Guid subtype) { return subtype == Guid::MEDIASUBTYPE_YUY2 ? "YUY2" : "I420"; }

VirtualCaptureFilter::VirtualCaptureFilter(
    const VirtualMicroscope& microscope, std::shared_ptr<VirtualControlSet> controls)
    : CaptureFilter("virtual-microscope")
    , m_microscope(microscope)
    , m_controls(std::move(controls))
    , m_maker(std::make_unique<VirtualFrameMaker>(microscope.scene))
{
    // Initialised here so that m_poolInfo holds a defined value before MakeFrame first fills it
    // from caps.
    gst_video_info_init(&m_poolInfo);
    for (const VirtualFormat& f : m_microscope.formats) {
        VideoFormatDesc desc = DescOf(f);
        m_capabilities.push_back({ desc, MakeVideoMediaType(desc) });
    }
    // A microscope that lists no formats still gets exactly one capability, built from a default
    // VirtualFormat, so m_capabilities is never empty and indexing it below is in range.
    if (m_capabilities.empty()) {
        VideoFormatDesc desc = DescOf(VirtualFormat());
        m_capabilities.push_back({ desc, MakeVideoMediaType(desc) });
    }
    // An out-of-range current format, for example -1 or 5 when there are three capabilities, falls
    // back to the first one.
    if (m_microscope.currentFormat < 0
        || m_microscope.currentFormat >= static_cast<int>(m_capabilities.size()))
        m_microscope.currentFormat = 0;
    m_streamFormat = m_capabilities[static_cast<std::size_t>(m_microscope.currentFormat)].format;
    m_valid = Build();
}

VirtualCaptureFilter::~VirtualCaptureFilter()
{
    // Shut down first so that streaming stops before the listener handle and the buffer pool,
    // which the probes and control callbacks use, are released.
    ShutDownBin();
    m_listening.reset();
    DropPool();
}

void VirtualCaptureFilter::DropPool()
{
    if (m_pool) {
        gst_buffer_pool_set_active(m_pool, FALSE);
        gst_object_unref(m_pool);
        m_pool = nullptr;
    }
    if (m_poolCaps) {
        gst_caps_unref(m_poolCaps);
        m_poolCaps = nullptr;
    }
}

bool VirtualCaptureFilter::Build()
{
    // videotestsrc draws the bars once and imagefreeze repeats a frame at the frame
    // rate as a live source; each frame it sends is replaced by one made from the
    // shaped scene and the clock (MakeFrame).
    GstElement* src = AddElement("videotestsrc");
    // The same caps go on both capsfilters in ApplyFormat: the first one makes videotestsrc draw
    // at the target size and raw format, and the second one sets the frame rate after imagefreeze.
    m_sourceCaps = AddElement("capsfilter");
    GstElement* flip = AddElement("videoflip");
    GstElement* freeze = AddElement("imagefreeze");
    m_rateCaps = AddElement("capsfilter");
    m_convert = AddElement("videoconvert");
    m_out = AddElement("identity");
    if (!src || !m_sourceCaps || !flip || !freeze || !m_rateCaps || !m_convert || !m_out)
        return false;
    // num-buffers 1 makes the test source send a single frame, which imagefreeze then repeats.
    g_object_set(src, "num-buffers", 1, "pattern", 0 /* smpte */, nullptr);
    g_object_set(freeze, "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(flip), "video-direction", "horiz");
    g_object_set(m_out, "silent", TRUE, nullptr);
    // TakeBars sees the single buffer that enters imagefreeze and hands it to the maker as the
    // base picture. MakeFrame sees every buffer that leaves imagefreeze and replaces it.
    gst_pad_add_probe(StaticPad(freeze, "sink").get(), GST_PAD_PROBE_TYPE_BUFFER,
        &VirtualCaptureFilter::TakeBars, this, nullptr);
    gst_pad_add_probe(StaticPad(freeze, "src").get(), GST_PAD_PROBE_TYPE_BUFFER,
        &VirtualCaptureFilter::MakeFrame, this, nullptr);
    if (!LinkChain({ src, m_sourceCaps, flip, freeze, m_rateCaps, m_convert }))
        return false;
    // This first ApplyFormat call also links the converter to the output, because m_out's sink is
    // still unlinked at this point.
    if (FAILED(ApplyFormat(m_streamFormat)))
        return false;

    GstElement* head = m_out;
    if (m_microscope.hasStillOutput) {
        GstElement* tee = AddElement("tee");
        GstElement* stillQueue = AddElement("queue");
        if (!tee || !stillQueue || !LinkChain({ m_out, tee, stillQueue }))
            return false;
        // Both queues hold at most two buffers and leak downstream, dropping the oldest, so a
        // still branch that nobody reads cannot stall the capture branch of the tee.
        g_object_set(stillQueue, "max-size-buffers", 2u, "leaky", 2 /* downstream */, nullptr);
        GstPtr<GstPad> stillSrc = StaticPad(stillQueue, "src");
        gst_pad_add_probe(
            stillSrc.get(), GST_PAD_PROBE_TYPE_BUFFER, &VirtualCaptureFilter::StillGate, this, nullptr);
        if (m_microscope.hasCaptureOutput) {
            GstElement* captureQueue = AddElement("queue");
            if (!captureQueue || !LinkChain({ tee, captureQueue }))
                return false;
            g_object_set(captureQueue, "max-size-buffers", 2u, "leaky", 2, nullptr);
            head = captureQueue;
        } else {
            // With a still output and no capture output, the tee feeds only the still queue and no
            // capture pin is made.
            head = nullptr;
        }
        if (head) {
            GstPtr<GstPad> pad = StaticPad(head, "src");
            if (!AddPin(PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE, "Capture", pad.get()))
                return false;
        }
        m_stillPin = AddPin(PinDirection::Output, Guid::PIN_CATEGORY_STILL, "Still", stillSrc.get());
        if (!m_stillPin)
            return false;
    } else if (m_microscope.hasCaptureOutput) {
        GstPtr<GstPad> pad = StaticPad(m_out, "src");
        if (!AddPin(PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE, "Capture", pad.get()))
            return false;
    }
    // Listen calls the lambda at once for every current value, so the look is set before the first
    // frame. The handle must be kept, because the listener stays registered only while it lives.
    m_listening
        = m_controls->Listen([this](std::uint32_t id, std::int32_t value) { ApplyControl(id, value); });
    return true;
}

GstPadProbeReturn VirtualCaptureFilter::TakeBars(GstPad* pad, GstPadProbeInfo* info, gpointer self)
{
    auto* filter = static_cast<VirtualCaptureFilter*>(self);
    GstCapsPtr caps(gst_pad_get_current_caps(pad));
    GstVideoInfo video;
    if (caps && gst_video_info_from_caps(&video, caps.get()))
        filter->m_maker->SetBars(GST_PAD_PROBE_INFO_BUFFER(info), video);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn VirtualCaptureFilter::MakeFrame(GstPad* pad, GstPadProbeInfo* info, gpointer self)
{
    auto* filter = static_cast<VirtualCaptureFilter*>(self);
    GstBuffer* in = GST_PAD_PROBE_INFO_BUFFER(info);
    GstCapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps)
        return GST_PAD_PROBE_OK;
    // The pool is rebuilt only when the caps leaving imagefreeze differ from the ones it was made
    // for, for example after a change of format.
    if (!filter->m_poolCaps || !gst_caps_is_equal(caps.get(), filter->m_poolCaps)) {
        filter->DropPool();
        if (!gst_video_info_from_caps(&filter->m_poolInfo, caps.get()))
            return GST_PAD_PROBE_OK;
        filter->m_pool = gst_buffer_pool_new();
        GstStructure* config = gst_buffer_pool_get_config(filter->m_pool);
        // Each buffer is sized for one whole frame of these caps; the pool keeps at least 2
        // buffers, and 0 places no upper limit.
        gst_buffer_pool_config_set_params(
            config, caps.get(), static_cast<guint>(GST_VIDEO_INFO_SIZE(&filter->m_poolInfo)), 2, 0);
        if (!gst_buffer_pool_set_config(filter->m_pool, config)
            || !gst_buffer_pool_set_active(filter->m_pool, TRUE)) {
            filter->DropPool();
            return GST_PAD_PROBE_OK;
        }
        filter->m_poolCaps = gst_caps_ref(caps.get());
    }
    GstBuffer* out = nullptr;
    if (gst_buffer_pool_acquire_buffer(filter->m_pool, &out, nullptr) != GST_FLOW_OK || !out)
        return GST_PAD_PROBE_OK;
    GstVideoFrame frame;
    bool made = false;
    if (gst_video_frame_map(&frame, &filter->m_poolInfo, out, GST_MAP_WRITE)) {
        made = filter->m_maker->Compose(&frame, GST_BUFFER_PTS(in));
        gst_video_frame_unmap(&frame);
    }
    // When Compose fails, for example before the bars have arrived, the frozen buffer goes
    // downstream unchanged.
    if (!made) {
        gst_buffer_unref(out); // back to the pool; imagefreeze's frame goes on
        return GST_PAD_PROBE_OK;
    }
    // Flags and timestamps are copied from the frozen buffer, so the new frame keeps the live
    // timing that imagefreeze gave it. The probe then owns the replacement, and the old buffer's
    // reference is dropped.
    gst_buffer_copy_into(out, in,
        static_cast<GstBufferCopyFlags>(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0,
        static_cast<gsize>(-1));
    gst_buffer_unref(in);
    GST_PAD_PROBE_INFO_DATA(info) = out;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn VirtualCaptureFilter::StillGate(GstPad*, GstPadProbeInfo*, gpointer self)
{
    auto* filter = static_cast<VirtualCaptureFilter*>(self);
    // Each pending trigger lets exactly one buffer pass. If compare_exchange_weak fails, pending
    // is reloaded and checked again. With two triggers, the next two buffers pass and the third is
    // dropped.
    int pending = filter->m_stillTriggers.load();
    while (pending > 0) {
        if (filter->m_stillTriggers.compare_exchange_weak(pending, pending - 1))
            return GST_PAD_PROBE_OK;
    }
    return GST_PAD_PROBE_DROP;
}

HRESULT VirtualCaptureFilter::TriggerStill(Pin* pin)
{
    if (!m_stillPin || pin != m_stillPin.get())
        return E_INVALIDARG;
    // Triggers add up: each one releases one future buffer at StillGate.
    ++m_stillTriggers;
    return S_OK;
}

HRESULT VirtualCaptureFilter::ApplyFormat(const VideoFormatDesc& format)
{
    GstCapsPtr caps = DrawCaps(format);
    g_object_set(m_sourceCaps, "caps", caps.get(), nullptr);
    g_object_set(m_rateCaps, "caps", caps.get(), nullptr);
    const bool wantJpeg = format.subtype == Guid::MEDIASUBTYPE_MJPG;
    // Nothing needs relinking when the JPEG stage is already as wanted and the chain is already
    // linked. On the first call, with a raw format and no encoder, the unlinked sink of m_out
    // forces the link below.
    if (wantJpeg == (m_jpegenc != nullptr)
        && (m_jpegenc || gst_pad_is_linked(StaticPad(m_out, "sink").get())))
        return S_OK;
    // Between the converter and the output: a JPEG encoder for MJPG, nothing else.
    if (m_jpegenc) {
        gst_element_unlink_many(m_convert, m_jpegenc, m_out, nullptr);
        // The encoder bin is set to NULL before it is removed from the running bin, so it leaves
        // with no streaming state.
        gst_element_set_state(m_jpegenc, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(Bin()), m_jpegenc);
        m_jpegenc = nullptr;
    } else {
        gst_element_unlink(m_convert, m_out);
    }
    if (wantJpeg) {
        // JPEG as cameras send it (JFIF): full-range YCbCr, which the converter makes
        // of the drawn picture.
        GError* error = nullptr;
        // The full-range colorimetry caps make videoconvert produce full-range YCbCr for jpegenc.
        m_jpegenc = gst_parse_bin_from_description(
            "capsfilter caps=video/x-raw,colorimetry=1:4:0:0 ! jpegenc", TRUE, &error);
        if (error) {
            qCWarning(lcMedia) << "no JPEG encoder:" << error->message;
            g_clear_error(&error);
        }
        if (!m_jpegenc)
            return E_FAIL;
        gst_bin_add(GST_BIN(Bin()), m_jpegenc);
        return LinkChain({ m_convert, m_jpegenc, m_out }) ? S_OK : E_FAIL;
    }
    return LinkChain({ m_convert, m_out }) ? S_OK : E_FAIL;
}

AM_MEDIA_TYPE VirtualCaptureFilter::CurrentMediaType()
{
    // Falls back to the first capability when no capability matches the stream format.
    const int index = MatchCapability(m_capabilities, MakeVideoMediaType(m_streamFormat));
    return m_capabilities[static_cast<std::size_t>(index < 0 ? 0 : index)].mediaType;
}

void VirtualCaptureFilter::ApplyControl(std::uint32_t id, std::int32_t value)
{
    // Set runs listeners on the setting thread, so m_look is guarded here; SetLook then takes the
    // maker's own lock.
    std::lock_guard<std::mutex> lock(m_lookLock);
    switch (id) {
    case CID_BRIGHTNESS:
        m_look.brightness = VirtualBrightness(value);
        break;
    case CID_CONTRAST:
        m_look.contrast = VirtualContrast(value);
        break;
    case CID_SATURATION:
        m_look.saturation = VirtualSaturation(value);
        break;
    case CID_GAMMA:
        m_look.gamma = VirtualGamma(value);
        break;
    default:
        return; // sharpness, white balance and exposure leave the picture alone
    }
    m_maker->SetLook(m_look);
}

std::shared_ptr<IAMVideoControl> VirtualCaptureFilter::QueryVideoControl()
{
    if (!m_microscope.hasVideoControl)
        return nullptr;
    // shared_from_this needs the filter to be owned by a shared_ptr when this is called.
    return std::make_shared<VirtualVideoControl>(
        std::static_pointer_cast<VirtualCaptureFilter>(shared_from_this()));
}

std::shared_ptr<IAMVideoProcAmp> VirtualCaptureFilter::QueryVideoProcAmp()
{
    return m_microscope.hasControls ? MakeVideoProcAmp(m_controls) : nullptr;
}

std::shared_ptr<IAMCameraControl> VirtualCaptureFilter::QueryCameraControl()
{
    return m_microscope.hasControls ? MakeCameraControl(m_controls) : nullptr;
}

std::shared_ptr<ISpecifyPropertyPages> VirtualCaptureFilter::QueryPropertyPages()
{
    return m_microscope.hasPropertyPages ? std::make_shared<FilterPages>() : nullptr;
}

std::shared_ptr<IAMStreamConfig> VirtualCaptureFilter::QueryStreamConfig(Guid category, Guid majortype)
{
    // Stream configuration is offered only for the capture pin, and only when the media type asked
    // for is video or none.
    if (!m_microscope.hasStreamConfig || !m_microscope.hasCaptureOutput
        || category != Guid::PIN_CATEGORY_CAPTURE)
        return nullptr;
    if (majortype != Guid::MEDIATYPE_Video && majortype != Guid::Null)
        return nullptr;
    return MakeStreamConfig(m_microscope.hasPropertyPages);
}

} // namespace media
