#pragma once
// A sample grabber and a video renderer that each lack one part, handed to the
// engine in place of the media layer's own (media::SetFilterSource), so that tests
// reach the engine's message for each missing part. The filters are otherwise the
// real ones: they join the graph and the build goes on around the missing part.
#include "platform/media/Filters.h"

#include <memory>

namespace mediatest {

struct FilterFaults {
    bool noSampleGrabber = false; // the grabber answers no ISampleGrabber
    bool noGrabberInputPin = false; // the grabber shows no input pin
    bool noRenderer = false; // no renderer is made
    bool noRendererInputPin = false; // the renderer shows no input pin
};

// While it lives, CreateSampleGrabber and CreateVideoRenderer hand out its filters.
class FaultyFilters : public media::FilterSource {
public:
    explicit FaultyFilters(const FilterFaults& faults);
    ~FaultyFilters() override;
    FaultyFilters(const FaultyFilters&) = delete;
    FaultyFilters& operator=(const FaultyFilters&) = delete;

    std::shared_ptr<media::Filter> MakeSampleGrabber() override;
    std::shared_ptr<media::Filter> MakeVideoRenderer() override;

private:
    FilterFaults m_faults;
};

} // namespace mediatest
