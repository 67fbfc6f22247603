// Recording the live video: a branch on the running graph's capture stream.
#include "capture/CaptureEngine.h"

#include "platform/media/Recording.h"

namespace capture {

namespace {

    // The recording has left the graph and its clip is complete: the engine lets
    // go of it and says how it ended.
    void OnRecordingEnded(const std::shared_ptr<media::Recording>& recording)
    {
        CaptureEngine& e = Engine();
        // Only the engine's current recording is dropped: after StopRecording or a newer start,
        // the pointer differs and is left alone, but the end is still reported.
        if (e.pRecording == recording)
            e.pRecording.reset();
        RecordingEnd end;
        end.writeError = recording->WriteError();
        end.failure = recording->Failure();
        end.streamLost = recording->StreamLost();
        // Any one sign fails the clip: a nonzero write error, a failure text, or a lost stream.
        end.failed = end.writeError != 0 || !end.failure.empty() || end.streamLost;
        end.bytes = recording->Bytes();
        if (e.recordingEnded)
            e.recordingEnded(end);
    }

} // namespace

bool StartRecording(platform::UniqueFd fd, std::string& error)
{
    CaptureEngine& e = Engine();
    // One recording at a time; the error tells a clip still being completed from one still under
    // way.
    if (e.pRecording) {
        error
            = e.pRecording->Ending() ? "the last clip is still being completed" : "a recording is under way";
        return false;
    }
    if (!e.pGraph || !e.pCaptureOut || !e.pMediaControl || e.pGraph->StreamFailed()) {
        error = "the video is not running";
        return false;
    }
    std::shared_ptr<media::Recording> recording
        = media::Recording::Start(e.pGraph, e.pCaptureOut.get(), std::move(fd), error);
    if (!recording)
        return false;
    // The handler keeps only a weak reference, so it never keeps the recording alive; once the
    // recording is gone it does nothing.
    std::weak_ptr<media::Recording> weak = recording;
    recording->SetEndedHandler([weak] {
        if (std::shared_ptr<media::Recording> r = weak.lock())
            OnRecordingEnded(r);
    });
    e.pRecording = std::move(recording);
    return true;
}

void RequestRecordingStop()
{
    // Only asks the recording to stop; the engine keeps it until the ended handler runs.
    if (std::shared_ptr<media::Recording> recording = Engine().pRecording)
        recording->Stop();
}

void StopRecording()
{
    CaptureEngine& e = Engine();
    // Finishes the clip, then drops the engine's reference at once, without waiting for the ended
    // handler.
    if (std::shared_ptr<media::Recording> recording = e.pRecording)
        recording->Finish();
    e.pRecording.reset();
}

bool IsRecording()
{
    const CaptureEngine& e = Engine();
    return e.pRecording && e.pRecording->Active();
}

bool IsRecordingFinishing()
{
    const CaptureEngine& e = Engine();
    return e.pRecording && e.pRecording->Ending();
}

void RecordingProgress(std::int64_t& elapsedMs, std::uint64_t& bytes)
{
    const CaptureEngine& e = Engine();
    // With no recording, both values are 0.
    elapsedMs = e.pRecording ? e.pRecording->ElapsedMs() : 0;
    bytes = e.pRecording ? e.pRecording->Bytes() : 0;
}

void SetRecordingEndedHandler(std::function<void(const RecordingEnd&)> handler)
{
    // Replaces any earlier handler; with an empty one, ends go unreported.
    Engine().recordingEnded = std::move(handler);
}

} // namespace capture
