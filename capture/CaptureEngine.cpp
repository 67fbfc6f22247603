// Building, running and tearing down the capture graph.
#include "capture/CaptureEngine.h"

#include "capture/DeviceList.h"
#include "platform/DebugOut.h"
#include "platform/Prompts.h"
#include "platform/SystemLocale.h"
#include "platform/media/Devices.h"

#include <QString>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace capture {

namespace {

    // How long a start waits for the first frame or a failure.
    constexpr int kStreamStartMs = 1000;

    void ShowMessage(const char* utf8) { prompts::MessageBox(QString::fromUtf8(utf8)); }

    // The type the sample grabber insists on: uncompressed 24-bit RGB video.
    AM_MEDIA_TYPE RequiredGrabberType()
    {
        AM_MEDIA_TYPE mt;
        mt.majortype = Guid::MEDIATYPE_Video;
        mt.subtype = Guid::MEDIASUBTYPE_RGB24;
        mt.formattype = Guid::FORMAT_VideoInfo;
        mt.bFixedSizeSamples = false;
        mt.bTemporalCompression = false;
        mt.lSampleSize = 0;
        mt.format.reset();
        return mt;
    }

    void ClearPendingStill()
    {
        CaptureEngine& e = Engine();
        Frame old;
        {
            std::lock_guard<std::mutex> lock(e.pendingLock);
            old = std::move(e.pendingStill);
            e.pendingStill = Frame();
        }
    }

    // The capture format from the requested size, and the size it reports.
    void ChooseCaptureFormat(int& reportedWidth, int& reportedHeight)
    {
        CaptureEngine& e = Engine();
        AM_MEDIA_TYPE t;
        if (FAILED(e.pStreamConfig->GetFormat(t)) || !t.format) {
            // Without a current format there is nothing to report but the request.
            reportedWidth = e.nRequestWidth;
            reportedHeight = e.nRequestHeight;
            return;
        }
        if (e.nRequestWidth > 0) {
            int count = 0, size = 0;
            e.pStreamConfig->GetNumberOfCapabilities(count, size);
            if (count >= 1) {
                AM_MEDIA_TYPE cap;
                for (int i = 0; i < count; ++i) {
                    cap = AM_MEDIA_TYPE();
                    if (FAILED(e.pStreamConfig->GetStreamCaps(i, cap, nullptr)))
                        continue;
                    if (cap.format && cap.format->bmiHeader.biWidth == e.nRequestWidth)
                        break;
                }
                if (cap.format)
                    t = cap; // the match, or the last capability taken
            }
            if (t.format) {
                BITMAPINFOHEADER& bmi = t.format->bmiHeader;
                bmi.biWidth = e.nRequestWidth;
                bmi.biHeight = e.nRequestHeight;
                bmi.biSizeImage = static_cast<std::uint32_t>(
                    std::llabs(DibStride(bmi.biWidth, bmi.biBitCount) * bmi.biHeight));
            }
            if (t.formattype == Guid::FORMAT_VideoInfo) {
                HRESULT hr = e.pStreamConfig->SetFormat(t);
                DumpMediaType(t, "StartVideo");
                if (hr != S_OK)
                    prompts::MessageBox(QString::fromStdString(HResultName(hr)));
            }
        } else if (e.nRequestWidth < 0 && e.nKeptWidth > 0 && e.nKeptHeight > 0) {
            // The kept size, from the first capability of exactly that size; a
            // camera that does not offer it, or refuses it, keeps its own format.
            int count = 0, size = 0;
            e.pStreamConfig->GetNumberOfCapabilities(count, size);
            for (int i = 0; i < count; ++i) {
                AM_MEDIA_TYPE cap;
                if (FAILED(e.pStreamConfig->GetStreamCaps(i, cap, nullptr)) || !cap.format
                    || cap.formattype != Guid::FORMAT_VideoInfo)
                    continue;
                const BITMAPINFOHEADER& bmi = cap.format->bmiHeader;
                if (bmi.biWidth != e.nKeptWidth || std::abs(bmi.biHeight) != e.nKeptHeight)
                    continue;
                const HRESULT hr = e.pStreamConfig->SetFormat(cap);
                DumpMediaType(cap, "StartVideo");
                if (hr == S_OK)
                    t = cap;
                else
                    platform::OutputDebugString("StartVideo: kept size refused: " + HResultName(hr) + "\n");
                break;
            }
        } else if (e.nRequestWidth == 0 && e.nRequestHeight == 0) {
            e.nRequestWidth = t.format->bmiHeader.biWidth;
            e.nRequestHeight = t.format->bmiHeader.biHeight;
        }
        reportedWidth = t.format->bmiHeader.biWidth;
        reportedHeight = t.format->bmiHeader.biHeight;
    }

} // namespace

CaptureEngine& Engine()
{
    static CaptureEngine engine;
    return engine;
}

const char* HResultTableName(HRESULT hr)
{
    switch (static_cast<std::uint32_t>(hr)) {
    case 0x80004003u:
        return "E_POINTER";
    case 0x80040200u:
        return "VFW_E_INVALIDMEDIATYPE";
    case 0x80040209u:
        return "VFW_E_NOT_CONNECTED";
    case 0x80040224u:
        return "VFW_E_NOT_STOPPED";
    case 0x80040227u:
        return "VFW_E_WRONG_STATE";
    case 0x8007000Eu:
        return "E_OUTOFMEMORY";
    default:
        return nullptr;
    }
}

std::string HResultName(HRESULT hr)
{
    const char* name = HResultTableName(hr);
    return name ? name : "error:: VFW SetFormat";
}

const char* GuidName(Guid guid)
{
    switch (guid) {
    case Guid::MEDIATYPE_Video:
        return "MEDIATYPE_Video";
    case Guid::MEDIASUBTYPE_YUY2:
        return "MEDIASUBTYPE_YUY2";
    case Guid::MEDIASUBTYPE_RGB24:
        return "MEDIASUBTYPE_RGB24";
    case Guid::FORMAT_VideoInfo:
        return "FORMAT_VideoInfo";
    default:
        return "???";
    }
}

void DumpMediaType(const AM_MEDIA_TYPE& mt, const char* label)
{
    char line[260];
    auto out = [&line](int n) {
        (void)n;
        platform::OutputDebugString(line);
    };
    out(std::snprintf(line, sizeof line, "DumpMediaType:: %s\n", label));
    out(std::snprintf(line, sizeof line, "  majortype=%s\n", GuidName(mt.majortype)));
    out(std::snprintf(line, sizeof line, "  subtype=%s\n", GuidName(mt.subtype)));
    out(std::snprintf(line, sizeof line, "  bFixedSizeSamples=%s\n", mt.bFixedSizeSamples ? "YES" : "NO"));
    out(std::snprintf(
        line, sizeof line, "  bTemporalCompression=%s\n", mt.bTemporalCompression ? "YES" : "NO"));
    out(std::snprintf(line, sizeof line, "  lSampleSize=%d\n", static_cast<int>(mt.lSampleSize)));
    out(std::snprintf(line, sizeof line, "  formattype=%s\n", GuidName(mt.formattype)));
    out(std::snprintf(line, sizeof line, "  cbFormat=%d\n", static_cast<int>(mt.cbFormat())));
    if (!mt.format)
        return; // no format block to read
    const VIDEOINFOHEADER& v = *mt.format;
    const BITMAPINFOHEADER& b = v.bmiHeader;
    out(std::snprintf(line, sizeof line, "  rcSource=(%d,%d) - (%d,%d)\n", v.rcSource.left, v.rcSource.top,
        v.rcSource.right, v.rcSource.bottom));
    out(std::snprintf(line, sizeof line, "  rcTarget=(%d,%d) - (%d,%d)\n", v.rcTarget.left, v.rcTarget.top,
        v.rcTarget.right, v.rcTarget.bottom));
    out(std::snprintf(line, sizeof line, "  dwBitRate=%d\n", static_cast<int>(v.dwBitRate)));
    out(std::snprintf(line, sizeof line, "  dwBitErrorRate=%d\n", static_cast<int>(v.dwBitErrorRate)));
    out(std::snprintf(line, sizeof line, "  AvgTimePerFrame=%d\n",
        static_cast<int>(static_cast<std::uint32_t>(v.AvgTimePerFrame & 0xFFFFFFFF))));
    out(std::snprintf(line, sizeof line, "  biSize=%d\n", b.biSize));
    out(std::snprintf(line, sizeof line, "  biWidth=%d\n", b.biWidth));
    out(std::snprintf(line, sizeof line, "  biHeight=%d\n", b.biHeight));
    out(std::snprintf(line, sizeof line, "  biPlanes=%d\n", b.biPlanes));
    out(std::snprintf(line, sizeof line, "  biBitCount=%d\n", b.biBitCount));
    out(std::snprintf(line, sizeof line, "  biCompression=%d\n", static_cast<int>(b.biCompression)));
    out(std::snprintf(line, sizeof line, "  biSizeImage=%d\n", static_cast<int>(b.biSizeImage)));
    out(std::snprintf(line, sizeof line, "  biXPelsPerMeter=%d\n", b.biXPelsPerMeter));
    out(std::snprintf(line, sizeof line, "  biYPelsPerMeter=%d\n", b.biYPelsPerMeter));
    out(std::snprintf(line, sizeof line, "  biClrUsed=%d\n", static_cast<int>(b.biClrUsed)));
    out(std::snprintf(line, sizeof line, "  biClrImportant=%d\n", static_cast<int>(b.biClrImportant)));
}

HRESULT GetFirstInputPin(Filter* filter, std::shared_ptr<Pin>* pin)
{
    if (!pin)
        return E_POINTER;
    if (!filter)
        return E_POINTER;
    for (const std::shared_ptr<Pin>& p : filter->EnumPins()) {
        if (p && p->QueryDirection() == PinDirection::Input) {
            *pin = p;
            return S_OK;
        }
    }
    return E_FAIL;
}

bool StartVideo(int device, QWidget* owner, int width, int height, int& reportedWidth, int& reportedHeight)
{
    CaptureEngine& e = Engine();

    // A start from the window remembers the device and where the video goes; a
    // rebuild (after a format change) passes no owner and builds as before. The
    // device is the one the index names in the list last made, the list the user
    // saw (without one, in the system's list below).
    const bool inListShown = owner && !e.devices.empty();
    if (owner) {
        e.buildParams.identity = inListShown ? DeviceIdentity(device) : std::string();
        e.buildParams.device = device;
        e.buildParams.owner = owner;
        e.buildParams.left = 0;
        e.buildParams.top = 0;
        e.buildParams.width = width;
        e.buildParams.height = height;
    }
    const BuildParams p = e.buildParams;

    // A build replaces whatever an earlier failed build left behind.
    StopVideo();

    // The graph, named for inspection tools by its address and our process id, and
    // the builder and control interfaces that work on it.
    e.pGraph = FilterGraph::Create();
    {
        char item[128];
        std::snprintf(item, sizeof item, "FilterGraph %p pid %08x", static_cast<void*>(e.pGraph.get()),
            static_cast<unsigned>(getpid()));
        e.pGraph->Register(item);
    }
    e.pBuilder = CaptureGraphBuilder::Create();
    e.pBuilder->SetFiltergraph(e.pGraph);
    e.pMediaControl = e.pGraph;
    e.pVideoWindow = e.pGraph;
    e.pMediaEvent = e.pGraph;

    // The devices of the moment: the chosen one is found among them by what tells
    // it from the others, so that cameras come and gone since never change it.
    // Without any device there is nothing to build.
    const std::vector<std::shared_ptr<Moniker>> monikers = EnumerateVideoInputDevices();
    if (owner && !inListShown && device >= 0 && static_cast<std::size_t>(device) < monikers.size())
        e.buildParams.identity = monikers[static_cast<std::size_t>(device)]->Identity();
    const std::string identity = e.buildParams.identity;
    if (monikers.empty()) {
        ShowMessage("映像入力デバイスが一つも見つかりませんでした。");
        return false;
    }
    for (const std::shared_ptr<Moniker>& moniker : monikers) {
        if (!identity.empty() && moniker->Identity() == identity) {
            e.pDeviceFilter = moniker->BindToObject();
            break;
        }
    }
    if (!e.pDeviceFilter) {
        ShowMessage("デバイスのバインドに失敗しました。");
        return false;
    }
    e.pGraph->AddFilter(e.pDeviceFilter, "Device Filter");

    // The camera's outputs: a still output where it has one (stills then come
    // from it), its video control (the still trigger), and the capture output.
    e.pBuilder->FindPin(e.pDeviceFilter.get(), PinDirection::Output, Guid::PIN_CATEGORY_STILL, e.pStillPin);
    e.pAMVidControl = e.pDeviceFilter->QueryVideoControl();
    if (!e.pAMVidControl)
        ShowMessage("pAMVidControl の作成に失敗しました。");
    e.pBuilder->FindPin(
        e.pDeviceFilter.get(), PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE, e.pCaptureOut);
    if (!e.pCaptureOut)
        ShowMessage("pCaptureOut の作成に失敗しました。");

    // The sample grabber takes frames in the frame layout: behind a still output
    // it calls back with each still; otherwise it keeps the latest frame for a
    // still request.
    e.pGrabberFilter = CreateSampleGrabber();
    if (e.pGrabberFilter)
        e.pSampleGrabber = e.pGrabberFilter->QuerySampleGrabber();
    if (!e.pSampleGrabber)
        ShowMessage("pSampleGrabber の作成に失敗しました。");
    e.grabberType = RequiredGrabberType();
    e.pFrameFormat = nullptr;
    if (e.pSampleGrabber)
        e.pSampleGrabber->SetMediaType(e.grabberType);
    if (!e.pGrabberFilter || FAILED(GetFirstInputPin(e.pGrabberFilter.get(), &e.pSampGrabIn)))
        ShowMessage("pSampGrabIn の作成に失敗しました。");
    if (e.pGrabberFilter)
        e.pGraph->AddFilter(e.pGrabberFilter, "Sample Grabber");
    if (e.pSampleGrabber) {
        if (e.pStillPin) {
            e.pSampleGrabber->SetBufferSamples(false);
            e.pSampleGrabber->SetCallback(&e.grabberCallback, 1);
        } else {
            e.pSampleGrabber->SetBufferSamples(true);
        }
    }

    // The renderer that draws the live video into the video window.
    e.pRenderer = CreateVideoRenderer();
    if (!e.pRenderer) {
        ShowMessage("VideoRederer の作成に失敗しました。");
    } else {
        e.pGraph->AddFilter(e.pRenderer, "Video Renderer");
    }
    if (!e.pRenderer || FAILED(GetFirstInputPin(e.pRenderer.get(), &e.pRenderIn)))
        ShowMessage("pRenderIn の作成に失敗しました。");

    // The capture output's stream configuration, through which the capture size
    // is read and set; without it the camera keeps its own format.
    if (FAILED(e.pBuilder->FindInterface(
            Guid::PIN_CATEGORY_CAPTURE, Guid::MEDIATYPE_Interleaved, e.pDeviceFilter.get(), e.pStreamConfig))
        && FAILED(e.pBuilder->FindInterface(
            Guid::PIN_CATEGORY_CAPTURE, Guid::MEDIATYPE_Video, e.pDeviceFilter.get(), e.pStreamConfig))) {
        e.pStreamConfig.reset();
        char text[260];
        std::snprintf(
            text, sizeof text, " FindInterface(pStreamConfig) = hr=%s : width=%d", "ERROR", e.nRequestWidth);
        ShowMessage(text);
    }

    // The format to capture in: a requested size is set on the capability of that
    // width; with none requested, the camera's own size becomes the request.
    reportedWidth = 0;
    reportedHeight = 0;
    if (e.pStreamConfig)
        ChooseCaptureFormat(reportedWidth, reportedHeight);

    // With a still output, live video and stills go separate ways; without one,
    // the grabber sits between the capture output and the renderer.
    if (e.pStillPin) {
        if (e.pCaptureOut && e.pRenderIn)
            e.pGraph->Connect(e.pCaptureOut.get(), e.pRenderIn.get());
        if (e.pSampGrabIn)
            e.pGraph->Connect(e.pStillPin.get(), e.pSampGrabIn.get());
    } else {
        e.pBuilder->RenderStream(Guid::PIN_CATEGORY_PREVIEW, Guid::MEDIATYPE_Video, e.pDeviceFilter.get(),
            e.pGrabberFilter.get(), e.pRenderer.get());
    }

    // The format the grabber was connected with is what its frames will have.
    if (e.pSampleGrabber) {
        AM_MEDIA_TYPE connected;
        if (SUCCEEDED(e.pSampleGrabber->GetConnectedMediaType(connected))) {
            e.grabberType = connected;
            e.pFrameFormat = e.grabberType.format ? &*e.grabberType.format : nullptr;
        }
    }

    // The video window becomes a child of its owner at the remembered place.
    if (e.pRenderer) {
        e.pVideoWindow->put_Owner(p.owner.data());
        e.pVideoWindow->put_WindowStyle(WS_CHILD_CLIPSIBLINGS);
        // Positions are in the owner's client area, inside its border.
        const QPoint client = p.owner ? p.owner->contentsRect().topLeft() : QPoint();
        e.pVideoWindow->SetWindowPosition(p.left + client.x(), p.top + client.y(), p.width, p.height);
        e.pVideoWindow->SetWindowForeground(OATRUE);
        e.pVideoWindow->put_Visible(OATRUE);
        e.pVideoWindow->put_AutoShow(OATRUE);
    }

    // No still of an earlier graph may be taken for one of this one; then run.
    ClearPendingStill();
    HRESULT hr = e.pMediaControl->Run();
    if (FAILED(hr))
        return false;
    // A camera that is busy (another program has it) or fails at once reports it
    // only once it streams: a start whose stream fails at once has failed.
    if (e.pGraph->WaitForStream(kStreamStartMs) == E_FAIL) {
        ShowMessage(platform::SystemLocaleIsJapanese()
                ? "カメラの映像を開始できませんでした。他のプログラムがカメラを使用していないか、接続を確認し"
                  "てください。"
                : "ERROR: The camera's video could not be started. Check that no other program is using the "
                  "camera "
                  "and that it is plugged in.");
        return false;
    }
    return true;
}

bool StreamFailed()
{
    const CaptureEngine& e = Engine();
    return e.pGraph && e.pGraph->StreamFailed();
}

void StopVideo()
{
    CaptureEngine& e = Engine();
    StopRecording();
    e.pSampleGrabber.reset();
    e.pGrabberFilter.reset();
    e.pMediaEvent.reset();
    if (e.pMediaControl) {
        e.pMediaControl->Stop();
        e.pMediaControl.reset();
    }
    if (e.pGraph) {
        if (e.pDeviceFilter)
            e.pGraph->RemoveFilter(e.pDeviceFilter);
        e.pDeviceFilter.reset();
        e.pBuilder.reset();
    }
    e.pDeviceFilter.reset();
    e.pBuilder.reset();
    if (e.pVideoWindow) {
        e.pVideoWindow->put_Visible(OAFALSE);
        e.pVideoWindow.reset();
    }
    e.pStillPin.reset();
    e.pCaptureOut.reset();
    e.pSampGrabIn.reset();
    e.pRenderIn.reset();
    e.pAMVidControl.reset();
    e.pStreamConfig.reset();
    e.pRenderer.reset();
    e.grabberType = AM_MEDIA_TYPE();
    e.pFrameFormat = nullptr;
    e.pGraph.reset();
}

void RunVideo()
{
    CaptureEngine& e = Engine();
    if (e.pMediaControl)
        e.pMediaControl->Run();
}

} // namespace capture
