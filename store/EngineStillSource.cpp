// The capture engine's still operations as the still capture's frame source.
#include "store/StillCapture.h"

#include "capture/CaptureEngine.h"

namespace store {

namespace {

    // Adapts the capture engine's free functions to the StillSource interface.
    class EngineSource final : public StillSource {
    public:
        bool TakePendingStill(std::unique_ptr<std::uint8_t[]>& data, long& length) override
        {
            return Take(capture::TakePendingStill(), data, length);
        }
        bool HasStillPin() override { return capture::HasStillPin(); }
        void TriggerStill() override { capture::TriggerStill(); }
        bool GrabCurrentFrame(std::unique_ptr<std::uint8_t[]>& data, long& length) override
        {
            return Take(capture::GrabCurrentFrame(), data, length);
        }
        bool FrameFormat(int& width, int& height, int& bitCount) override
        {
            // A null format means no format is known yet; the outputs are then left untouched.
            const capture::VIDEOINFOHEADER* format = capture::FrameFormat();
            if (!format)
                return false;
            width = format->bmiHeader.biWidth;
            height = format->bmiHeader.biHeight;
            bitCount = format->bmiHeader.biBitCount;
            return true;
        }

    private:
        // Moves the frame's buffer into data; an empty frame returns false and leaves data and
        // length as they were.
        static bool Take(capture::Frame frame, std::unique_ptr<std::uint8_t[]>& data, long& length)
        {
            if (!frame)
                return false;
            data = std::move(frame.data);
            length = frame.length;
            return true;
        }
    };

} // namespace

StillSource& EngineStillSource()
{
    // A function-local static: one instance, created on first call and shared by every caller.
    static EngineSource source;
    return source;
}

} // namespace store
