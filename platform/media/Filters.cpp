/*
 * Builds the sample grabber and video renderer: a FilterSource set through SetFilterSource
 * supplies them, otherwise the media layer's own filters are made and given out only when IsValid
 * holds, null otherwise.
 */
#include "platform/media/Filters.h"

#include "platform/media/SampleGrabber.h"
#include "platform/media/VideoRenderer.h"

#include <atomic>

namespace media {

namespace {

    // Null until SetFilterSource sets a source.
    std::atomic<FilterSource*> g_source { nullptr };

} // namespace

void SetFilterSource(FilterSource* source) { g_source = source; }

std::shared_ptr<Filter> CreateSampleGrabber()
{
    if (FilterSource* source = g_source)
        return source->MakeSampleGrabber();
    auto grabber = std::make_shared<SampleGrabberFilter>();
    return grabber->IsValid() ? grabber : nullptr;
}

std::shared_ptr<Filter> CreateVideoRenderer()
{
    if (FilterSource* source = g_source)
        return source->MakeVideoRenderer();
    auto renderer = std::make_shared<VideoRendererFilter>();
    return renderer->IsValid() ? renderer : nullptr;
}

} // namespace media
