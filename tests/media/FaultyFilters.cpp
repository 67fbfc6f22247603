/*
 * Registers itself with media::SetFilterSource when built and clears it when destroyed, so only
 * while a FaultyFilters lives do the media layer's CreateSampleGrabber and CreateVideoRenderer
 * hand out its filters. Each filter is a subclass of the real one that hides exactly what
 * FilterFaults names: the ISampleGrabber interface, or its input pins, which are stripped from
 * EnumPins while the outputs keep their order. The renderer can also be withheld altogether.
 */
#include "tests/media/FaultyFilters.h"

#include "platform/media/SampleGrabber.h"
#include "platform/media/VideoRenderer.h"

#include <algorithm>

namespace mediatest {

namespace {

    // The filter's pins less its input pins.
    std::vector<std::shared_ptr<media::Pin>> OutputsOnly(std::vector<std::shared_ptr<media::Pin>> pins)
    {
        pins.erase(std::remove_if(pins.begin(), pins.end(),
                       [](const auto& pin) { return pin->QueryDirection() == media::PinDirection::Input; }),
            pins.end());
        return pins;
    }

    class FaultyGrabber : public media::SampleGrabberFilter {
    public:
        explicit FaultyGrabber(const FilterFaults& faults)
            : m_faults(faults)
        {
        }
        std::shared_ptr<media::ISampleGrabber> QuerySampleGrabber() override
        {
            return m_faults.noSampleGrabber ? nullptr : SampleGrabberFilter::QuerySampleGrabber();
        }
        std::vector<std::shared_ptr<media::Pin>> EnumPins() override
        {
            return m_faults.noGrabberInputPin ? OutputsOnly(SampleGrabberFilter::EnumPins())
                                              : SampleGrabberFilter::EnumPins();
        }

    private:
        // A copy, so the grabber keeps its faults even after the FaultyFilters that made it is
        // gone.
        const FilterFaults m_faults;
    };

    class RendererWithoutInput : public media::VideoRendererFilter {
    public:
        std::vector<std::shared_ptr<media::Pin>> EnumPins() override
        {
            return OutputsOnly(VideoRendererFilter::EnumPins());
        }
    };

} // namespace

FaultyFilters::FaultyFilters(const FilterFaults& faults)
    : m_faults(faults)
{
    media::SetFilterSource(this);
}

FaultyFilters::~FaultyFilters() { media::SetFilterSource(nullptr); }

std::shared_ptr<media::Filter> FaultyFilters::MakeSampleGrabber()
{
    auto grabber = std::make_shared<FaultyGrabber>(m_faults);
    // A filter that fails IsValid is handed out as nullptr, the same answer as a missing one.
    return grabber->IsValid() ? grabber : nullptr;
}

std::shared_ptr<media::Filter> FaultyFilters::MakeVideoRenderer()
{
    if (m_faults.noRenderer)
        return nullptr;
    std::shared_ptr<media::VideoRendererFilter> renderer = m_faults.noRendererInputPin
        ? std::make_shared<RendererWithoutInput>()
        : std::make_shared<media::VideoRendererFilter>();
    return renderer->IsValid() ? renderer : nullptr;
}

} // namespace mediatest
