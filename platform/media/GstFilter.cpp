/*
 * Builds each filter as a GstBin that owns its elements and shows ghost pads of inner pads as
 * GstPin objects, which the graph links by peer. A derived filter adds elements with AddElement,
 * links them with LinkChain and publishes pads with AddPin. Each pin keeps a raw pointer back to
 * its filter.
 */
#include "platform/media/GstFilter.h"

#include "platform/media/Media.h"
#include "platform/media/MediaLog.h"

namespace media {

GstPin::GstPin(GstFilter* owner, PinDirection direction, Guid category, std::string name, GstPad* ghost)
    : m_owner(owner)
    , m_direction(direction)
    , m_category(category)
    , m_name(std::move(name))
    , m_pad(ghost)
{
}

Filter* GstPin::OwnerFilter() const { return m_owner; }

GstFilter::GstFilter(const char* binName)
{
    Initialize();
    // A new bin has a floating reference; AdoptSink sinks it, so m_bin holds the owning one.
    m_bin = AdoptSink(gst_bin_new(binName));
}

GstFilter::~GstFilter() { ShutDownBin(); }

void GstFilter::ShutDownBin()
{
    if (m_bin)
        gst_element_set_state(m_bin.get(), GST_STATE_NULL);
}

std::vector<std::shared_ptr<Pin>> GstFilter::EnumPins()
{
    return std::vector<std::shared_ptr<Pin>>(m_pins.begin(), m_pins.end());
}

GstCapsPtr GstFilter::OutputCaps(const GstPin&) const { return nullptr; }

bool GstFilter::IsRunning() const
{
    GstState state = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    // With a timeout of 0 this returns at once with the current and pending states, so a bin on
    // its way from READY to PAUSED counts as running through pending.
    gst_element_get_state(m_bin.get(), &state, &pending, 0);
    return state >= GST_STATE_PAUSED || pending >= GST_STATE_PAUSED;
}

bool GstFilter::IsConnected() const
{
    for (const auto& pin : m_pins)
        if (pin->ConnectedTo())
            return true;
    return false;
}

std::shared_ptr<GstPin> GstFilter::AddPin(
    PinDirection direction, Guid category, const std::string& name, GstPad* target)
{
    GstPad* ghost = gst_ghost_pad_new(name.c_str(), target);
    if (!ghost) {
        qCWarning(lcMedia) << "cannot make pin" << name.c_str() << "of" << GST_ELEMENT_NAME(m_bin.get());
        return nullptr;
    }
    // The pad is activated before it is added, so it can pass data when the bin is already
    // running.
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(m_bin.get(), ghost); // the bin takes the floating reference
    // The pin keeps the raw pad pointer without taking a reference of its own; the pointer is
    // valid while the bin holds the pad.
    auto pin = std::make_shared<GstPin>(this, direction, category, name, ghost);
    m_pins.push_back(pin);
    return pin;
}

GstElement* GstFilter::AddElement(const char* factory, const char* name)
{
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element) {
        qCWarning(lcMedia) << "GStreamer element" << factory << "is not installed";
        return nullptr;
    }
    // gst_bin_add sinks the element's floating reference, so the bin owns the element and the
    // returned pointer is only borrowed.
    gst_bin_add(GST_BIN(m_bin.get()), element);
    return element;
}

bool LinkChain(const std::vector<GstElement*>& chain)
{
    // Writing i + 1 < size keeps size - 1 from wrapping on an empty chain; chains of zero or one
    // element link nothing and return true.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        if (!gst_element_link(chain[i], chain[i + 1])) {
            qCWarning(lcMedia) << "cannot link" << GST_ELEMENT_NAME(chain[i]) << "to"
                               << GST_ELEMENT_NAME(chain[i + 1]);
            return false;
        }
    return true;
}

GstPtr<GstPad> StaticPad(GstElement* element, const char* name)
{
    // gst_element_get_static_pad returns a new reference, which the GstPtr releases; a null
    // element gives a null pointer.
    return GstPtr<GstPad>(element ? gst_element_get_static_pad(element, name) : nullptr);
}

} // namespace media
