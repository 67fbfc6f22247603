#include "platform/media/Filters.h"

#include "platform/media/SampleGrabber.h"
#include "platform/media/VideoRenderer.h"

#include <mutex>

namespace media {

namespace testing {

    namespace {
        std::mutex& FaultsLock()
        {
            static std::mutex lock;
            return lock;
        }
        Faults& CurrentFaults()
        {
            static Faults faults;
            return faults;
        }
    } // namespace

    void SetFaults(const Faults& faults)
    {
        std::lock_guard<std::mutex> lock(FaultsLock());
        CurrentFaults() = faults;
    }

    Faults GetFaults()
    {
        std::lock_guard<std::mutex> lock(FaultsLock());
        return CurrentFaults();
    }

} // namespace testing

std::shared_ptr<Filter> CreateSampleGrabber()
{
    auto grabber = std::make_shared<SampleGrabberFilter>();
    return grabber->IsValid() || testing::GetFaults().noGrabberInputPin ? grabber : nullptr;
}

std::shared_ptr<Filter> CreateVideoRenderer()
{
    if (testing::GetFaults().noRenderer)
        return nullptr;
    auto renderer = std::make_shared<VideoRendererFilter>();
    return renderer->IsValid() || testing::GetFaults().noRendererInputPin ? renderer : nullptr;
}

} // namespace media
