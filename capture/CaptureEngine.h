#pragma once
// The capture engine: one graph, one device at a time, module-wide state.
// Builds and runs the capture graph (with or without a still output), delivers
// still frames, moves the video window between hosts and to full screen, and copies
// the camera's image properties. Runs on the user-interface thread, except
// SampleGrabberCallback::BufferCB, which runs on the streaming thread.
#include "platform/Files.h"
#include "platform/media/FilterGraph.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QWidget;

namespace media {
class Moniker;
class Recording;
}

namespace capture {

using namespace media;

// The one static callback of the sample grabber on the still output.
class SampleGrabberCallback : public ISampleGrabberCB {
public:
    HRESULT QueryInterface(int iid, void** ppv); // iid 0 = IUnknown, 1 = ISampleGrabberCB
    unsigned long AddRef() { return 1; }
    unsigned long Release() { return 2; }
    HRESULT SampleCB(double sampleTime, void* sample) override;
    HRESULT BufferCB(double sampleTime, std::uint8_t* buffer, long length) override;
};

// A still frame handed over with its length; the receiver owns it.
struct Frame {
    std::unique_ptr<std::uint8_t[]> data;
    long length = 0;
    explicit operator bool() const { return data != nullptr; }
};

struct BuildParams {
    int device = -1;
    std::string identity; // the device's (Moniker::Identity), for a rebuild
    QPointer<QWidget> owner;
    int left = 0, top = 0, width = 0, height = 0;
};

struct RecordingEnd;

struct CaptureEngine {
    std::shared_ptr<FilterGraph> pGraph;
    std::shared_ptr<CaptureGraphBuilder> pBuilder;
    std::shared_ptr<IMediaControl> pMediaControl;
    std::shared_ptr<IVideoWindow> pVideoWindow;
    std::shared_ptr<IMediaEventEx> pMediaEvent;
    std::shared_ptr<Filter> pDeviceFilter;
    std::shared_ptr<Pin> pStillPin;
    std::shared_ptr<IAMVideoControl> pAMVidControl;
    std::shared_ptr<Pin> pCaptureOut;
    std::shared_ptr<Filter> pGrabberFilter;
    std::shared_ptr<ISampleGrabber> pSampleGrabber;
    std::shared_ptr<Pin> pSampGrabIn;
    std::shared_ptr<Filter> pRenderer;
    std::shared_ptr<Pin> pRenderIn;
    std::shared_ptr<IAMStreamConfig> pStreamConfig;
    AM_MEDIA_TYPE grabberType;
    const VIDEOINFOHEADER* pFrameFormat = nullptr; // points into grabberType.format
    int nRequestWidth = -1;
    int nRequestHeight = -1;
    // The size kept in the settings file for the device being started: taken when
    // no size is requested and the camera offers it exactly (-1: none kept).
    int nKeptWidth = -1;
    int nKeptHeight = -1;
    BuildParams buildParams;
    // The devices as EnumVideoDevices last listed them: a start binds the one at
    // its index, so that an index always names the device the list shows, however
    // the system's cameras have come and gone since. Empty: none listed (a start
    // takes the index in the system's list of the moment).
    std::vector<std::shared_ptr<media::Moniker>> devices;
    SampleGrabberCallback grabberCallback;

    // The recording under way or ending, if any, and who is told when one ends.
    std::shared_ptr<media::Recording> pRecording;
    std::function<void(const RecordingEnd&)> recordingEnded;

    // Pending still: guarded by pendingLock, which guards only these two fields.
    std::mutex pendingLock;
    Frame pendingStill;
    QPointer<QObject> hNotifyWnd; // where BufferCB posts WM_APP+1
};

// The module-wide engine.
CaptureEngine& Engine();

// --- Part of the engine that the windows call ---------------------------------

// Builds and runs the graph for the device at index inside owner (a video window
// of width x height at (0, 0) of the owner): the index is a place in the list
// EnumVideoDevices last made (in the system's list of the moment when none was
// made). owner null: rebuild on the same device with buildParams. Fails when that
// device is no longer plugged in.
// Reports the capture format's width and height.
bool StartVideo(int device, QWidget* owner, int width, int height, int& reportedWidth, int& reportedHeight);
void StopVideo();
void RunVideo();
// Whether the running graph's stream has died (the camera was unplugged or taken).
bool StreamFailed();

HRESULT GetFirstInputPin(Filter* filter, std::shared_ptr<Pin>* pin);
void DumpMediaType(const AM_MEDIA_TYPE& mt, const char* label);
const char* GuidName(Guid guid);
// The name of a result as the engine's messages show it ("error:: VFW SetFormat" for others).
std::string HResultName(HRESULT hr);
// The name of a failure of the table the messages know, or null.
const char* HResultTableName(HRESULT hr);

// Still frames.
Frame TakePendingStill();
bool HasStillPin();
void TriggerStill();
Frame GrabCurrentFrame();
const VIDEOINFOHEADER* FrameFormat();
// Drains the graph's event queue (the first half of OnCameraEvent). Returns the
// event code variable as the last GetEvent left it.
long DrainGraphEvents();

// Video window and full screen.
void AttachVideoWindow(QWidget* host);
void SetFullScreen(int on, int keepAspect);

// Image properties: the table (g_cameraProperties) to and from the given
// interfaces of a camera; a null interface skips its records. The forms without
// arguments work on the running device filter.
void ReadCameraProperties(IAMVideoProcAmp* procAmp, IAMCameraControl* cameraControl);
void ApplyCameraProperties(IAMVideoProcAmp* procAmp, IAMCameraControl* cameraControl);

// Capture formats.
// Takes the graph down to the capture filter, shows the capture output's format
// page at (30, 30) of owner, and rebuilds the graph (StartVideo without owner) at
// the chosen width and |height|. width and height receive the size the rebuilt
// graph reports. False when the rebuild failed or there was no graph to rebuild.
bool OpenVideoFormatDlg(QWidget* owner, int& width, int& height);
// Sets width x height (YUY2) on the running graph's capture output and says how
// the device answered in a message box. Always 1.
int SetVideoFormat(int width, int height);
// Recording the live video (the running graph's capture stream) into a clip.
struct RecordingEnd {
    bool failed = false; // a write or an element failed
    int writeError = 0; // errno of a failed write
    std::string failure; // what the failing element said
    bool streamLost = false; // the camera's stream failed (unplugged)
    std::uint64_t bytes = 0; // the clip's size
};
// Starts recording into fd, a new empty file. False, with why, when it cannot
// (no video running, an encoder missing, the last clip not yet complete).
bool StartRecording(platform::UniqueFd fd, std::string& error);
// Asks the recording under way to end and returns at once: its clip is
// completed in the background (the encoder and the muxer finish their work,
// within a bounded time), and the ended handler is called once it is.
void RequestRecordingStop();
// Ends the recording under way, or the ending already asked for, and returns
// once its clip is complete and the ended handler has run. Stopping, rebuilding
// or leaving the graph does this first.
void StopRecording();
// Frames go into a clip (a recording is under way and not asked to end).
bool IsRecording();
// A recording has been asked to end (or failed) and its clip is not yet
// complete; no new recording starts meanwhile.
bool IsRecordingFinishing();
// Time since the recording started (its length once ending) and the bytes
// written; zeros without a recording.
void RecordingProgress(std::int64_t& elapsedMs, std::uint64_t& bytes);
// Called on the user-interface thread whenever a recording ends, however it
// ends, once its clip is complete.
void SetRecordingEndedHandler(std::function<void(const RecordingEnd&)> handler);

// Removes from the graph every filter downstream of filter, the farthest first;
// filter stays with its pins unconnected.
void RemoveDownstream(Filter* filter);

} // namespace capture
