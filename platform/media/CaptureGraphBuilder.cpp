/*
 * Builds capture graphs over the filter graph. It finds pins by direction and category, hands out
 * a filter's stream configuration, and links a source output through an optional intermediate
 * filter to a sink input. The builder holds the graph weakly, so SetFiltergraph must come before
 * RenderStream, and the graph's owner must keep it alive. Preview requests are answered from the
 * capture category throughout.
 */
#include "platform/media/FilterGraph.h"

#include "platform/media/Media.h"

namespace media {

namespace {

    std::shared_ptr<Pin> FirstPin(Filter* filter, PinDirection direction, Guid category)
    {
        // The capture output also serves as the preview stream.
        if (category == Guid::PIN_CATEGORY_PREVIEW)
            category = Guid::PIN_CATEGORY_CAPTURE;
        // The first matching pin in EnumPins order is returned, so a filter with several matching
        // pins always yields the same one.
        for (const auto& pin : filter->EnumPins()) {
            if (pin->QueryDirection() != direction)
                continue;
            // Input pins match whatever the category, and a Null category matches any output pin.
            if (direction == PinDirection::Input || category == Guid::Null || pin->Category() == category)
                return pin;
        }
        return nullptr;
    }

    class Builder : public CaptureGraphBuilder {
    public:
        HRESULT SetFiltergraph(const std::shared_ptr<FilterGraph>& graph) override
        {
            if (!graph)
                return E_POINTER;
            m_graph = graph;
            return S_OK;
        }

        HRESULT FindPin(Filter* filter, PinDirection dir, Guid category, std::shared_ptr<Pin>& pin) override
        {
            if (!filter)
                return E_POINTER;
            pin = FirstPin(filter, dir, category);
            return pin ? S_OK : E_FAIL;
        }

        HRESULT FindInterface(
            Guid category, Guid majortype, Filter* filter, std::shared_ptr<IAMStreamConfig>& config) override
        {
            if (!filter)
                return E_POINTER;
            if (category == Guid::PIN_CATEGORY_PREVIEW)
                category = Guid::PIN_CATEGORY_CAPTURE;
            // An interleaved major type never gets a configuration, so the result is
            // E_NOINTERFACE.
            config = majortype == Guid::MEDIATYPE_Interleaved
                ? nullptr
                : filter->QueryStreamConfig(category, majortype);
            return config ? S_OK : E_NOINTERFACE;
        }

        HRESULT RenderStream(Guid category, Guid, Filter* source, Filter* intermediate, Filter* sink) override
        {
            // The graph is only weakly held. Once its owner has released it, rendering fails with
            // E_FAIL before any pin is looked up.
            auto graph = m_graph.lock();
            if (!graph)
                return E_FAIL;
            if (!source || !sink)
                return E_POINTER;
            // Only the source's output is chosen by category. The intermediate and the sink use
            // their first pins of the right direction.
            std::shared_ptr<Pin> out = FirstPin(source, PinDirection::Output, category);
            if (!out)
                return E_FAIL;
            if (intermediate) {
                std::shared_ptr<Pin> in = FirstPin(intermediate, PinDirection::Input, Guid::Null);
                if (!in)
                    return E_FAIL;
                // If this first link fails, the sink is never linked; the source-to-intermediate
                // link is not undone on later failures.
                const HRESULT hr = graph->Connect(out.get(), in.get());
                if (FAILED(hr))
                    return hr;
                // The chain goes on from the intermediate's first output, so the sink links after
                // it instead of to the source.
                out = FirstPin(intermediate, PinDirection::Output, Guid::Null);
                if (!out)
                    return E_FAIL;
            }
            std::shared_ptr<Pin> in = FirstPin(sink, PinDirection::Input, Guid::Null);
            if (!in)
                return E_FAIL;
            return graph->Connect(out.get(), in.get());
        }

    private:
        std::weak_ptr<FilterGraph> m_graph;
    };

} // namespace

std::shared_ptr<CaptureGraphBuilder> CaptureGraphBuilder::Create()
{
    // Initialize() runs before any builder exists.
    Initialize();
    return std::make_shared<Builder>();
}

} // namespace media
