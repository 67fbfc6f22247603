// Capture formats: the format page of the capture output with the graph rebuilt
// around the choice, a size set on the running graph, and taking a graph apart
// below a filter.
#include "capture/CaptureEngine.h"

#include "platform/Prompts.h"
#include "platform/media/PropertyPages.h"

#include <QString>

#include <cstdlib>

namespace capture {

namespace {

    // How the message of SetVideoFormat names a result.
    const char* SetFormatResultName(HRESULT hr)
    {
        if (hr == S_OK)
            return "S_OK";
        const char* name = HResultTableName(hr);
        return name ? name : "error";
    }

    std::shared_ptr<IAMStreamConfig> CaptureStreamConfig(CaptureEngine& e)
    {
        std::shared_ptr<IAMStreamConfig> config;
        if (FAILED(e.pBuilder->FindInterface(
                Guid::PIN_CATEGORY_CAPTURE, Guid::MEDIATYPE_Interleaved, e.pDeviceFilter.get(), config))
            && FAILED(e.pBuilder->FindInterface(
                Guid::PIN_CATEGORY_CAPTURE, Guid::MEDIATYPE_Video, e.pDeviceFilter.get(), config)))
            config.reset();
        return config;
    }

    // Shows the format page of config; afterwards the engine's requested size (and
    // width, height) are what the capture output reports.
    void ShowFormatPage(
        QWidget* owner, const std::shared_ptr<IAMStreamConfig>& config, int& width, int& height)
    {
        std::shared_ptr<ISpecifyPropertyPages> specify = config->QueryPropertyPages();
        if (!specify)
            return;
        std::vector<PropertyPage> pages;
        specify->GetPages(pages);
        PropertyObject object;
        object.streamConfig = config;
        OleCreatePropertyFrame(owner, 30, 30, object, pages);

        AM_MEDIA_TYPE chosen;
        if (SUCCEEDED(config->GetFormat(chosen))) {
            if (chosen.formattype == Guid::FORMAT_VideoInfo && chosen.format) {
                CaptureEngine& e = Engine();
                e.nRequestWidth = chosen.format->bmiHeader.biWidth;
                e.nRequestHeight = std::abs(chosen.format->bmiHeader.biHeight);
                width = e.nRequestWidth;
                height = e.nRequestHeight;
            }
            DumpMediaType(chosen, "OpenVideoFormatDlg");
        }
    }

} // namespace

void RemoveDownstream(Filter* filter)
{
    CaptureEngine& e = Engine();
    if (!filter || !e.pGraph)
        return;
    for (const std::shared_ptr<Pin>& pin : filter->EnumPins()) {
        std::shared_ptr<Pin> peer = pin->ConnectedTo();
        if (!peer)
            continue;
        Filter* peerFilter = peer->OwnerFilter();
        if (!peerFilter)
            break; // the peer cannot say where it belongs: the walk ends
        if (peer->QueryDirection() != PinDirection::Input)
            continue;
        RemoveDownstream(peerFilter);
        e.pGraph->Disconnect(peer.get());
        e.pGraph->Disconnect(pin.get());
        e.pGraph->RemoveFilter(peerFilter);
    }
}

bool OpenVideoFormatDlg(QWidget* owner, int& width, int& height)
{
    CaptureEngine& e = Engine();
    if (!e.pGraph || !e.pBuilder || !e.pDeviceFilter)
        return false; // no capture filter to ask

    // The video stops while the user chooses a format, and a recording ends with
    // its clip complete; the old video window leaves its host.
    StopRecording();
    if (e.pMediaControl)
        e.pMediaControl->Stop();
    if (e.pVideoWindow) {
        e.pVideoWindow->put_Visible(OAFALSE);
        e.pVideoWindow->put_Owner(nullptr);
    }
    e.pMediaControl.reset();
    e.pVideoWindow.reset();

    // Everything after the capture filter is taken out, so that its output pin
    // is free to offer every format the device has, not only the one it was
    // connected at.
    RemoveDownstream(e.pDeviceFilter.get());
    e.pSampleGrabber.reset();
    e.pGrabberFilter.reset();
    e.pGraph.reset();

    // The format page works on the capture output's stream settings and hands
    // back the size the output is set to: the user's choice, or the current one
    // when the page is cancelled.
    if (std::shared_ptr<IAMStreamConfig> config = CaptureStreamConfig(e))
        ShowFormatPage(owner, config, width, height);

    // The graph is built anew from the device at the chosen size (the request
    // the page left in the engine); with no window given, StartVideo puts the
    // video back where the last start showed it and reports the size it runs at.
    e.pDeviceFilter.reset();
    e.pBuilder.reset();
    StopVideo();
    return StartVideo(-1, nullptr, 0, 0, width, height);
}

int SetVideoFormat(int width, int height)
{
    CaptureEngine& e = Engine();
    if (!e.pMediaControl || !e.pStreamConfig)
        return 1;
    e.pMediaControl->Stop();
    AM_MEDIA_TYPE t;
    e.pStreamConfig->GetFormat(t);
    if (t.formattype != Guid::FORMAT_VideoInfo || !t.format) {
        prompts::MessageBox(QStringLiteral(" Error GetFormat"));
    } else {
        t.majortype = Guid::MEDIATYPE_Video;
        t.subtype = Guid::MEDIASUBTYPE_YUY2;
        BITMAPINFOHEADER& bmi = t.format->bmiHeader;
        bmi.biWidth = width;
        bmi.biHeight = height;
        t.format->AvgTimePerFrame = 15;
        bmi.biSizeImage
            = static_cast<std::uint32_t>(std::llabs(DibStride(bmi.biWidth, bmi.biBitCount) * bmi.biHeight));
        const HRESULT hr = e.pStreamConfig->SetFormat(t);
        prompts::MessageBox(QString::fromLatin1(SetFormatResultName(hr)));
    }
    e.pMediaControl->Run();
    return 1;
}

} // namespace capture
