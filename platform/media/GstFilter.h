#pragma once
// The common ground of every filter: a GstBin whose ghost pads are the filter's
// pins, and the pins themselves (which know their peer once the graph links them).
#include "platform/media/Filters.h"
#include "platform/media/GstPtr.h"

#include <memory>
#include <string>
#include <vector>

namespace media {

class GstFilter;

class GstPin : public Pin {
public:
    GstPin(GstFilter* owner, PinDirection direction, Guid category, std::string name, GstPad* ghost);

    PinDirection QueryDirection() const override { return m_direction; }
    Guid Category() const override { return m_category; }
    Filter* OwnerFilter() const override;
    std::shared_ptr<Pin> ConnectedTo() const override { return m_peer.lock(); }
    const std::string& Name() const override { return m_name; }

    GstFilter* Owner() const { return m_owner; }
    GstPad* Pad() const { return m_pad; } // the ghost pad; the filter's bin owns it
    void SetPeer(const std::shared_ptr<Pin>& peer) { m_peer = peer; }

private:
    GstFilter* m_owner;
    PinDirection m_direction;
    Guid m_category;
    std::string m_name;
    GstPad* m_pad;
    std::weak_ptr<Pin> m_peer;
};

class GstFilter : public Filter, public std::enable_shared_from_this<GstFilter> {
public:
    ~GstFilter() override;
    GstFilter(const GstFilter&) = delete;
    GstFilter& operator=(const GstFilter&) = delete;

    std::vector<std::shared_ptr<Pin>> EnumPins() override;

    GstElement* Bin() const { return m_bin.get(); }
    // The caps an output pin sends (null when unknown). The graph chooses converters
    // by them; the grabber derives its connected type from them before caps flow.
    virtual GstCapsPtr OutputCaps(const GstPin& pin) const;
    // The graph has stopped (state NULL): no streaming thread runs in the filter.
    virtual void OnStopped() { }
    // Whether the filter's input takes JPEG frames itself (else the graph puts a
    // decoder in front of it).
    virtual bool AcceptsJpeg() const { return false; }
    // The bin is paused or playing (or on its way there).
    bool IsRunning() const;
    // Whether one of the filter's pins is linked.
    bool IsConnected() const;

protected:
    explicit GstFilter(const char* binName);
    // Ghost pad for target (a pad of an element inside the bin) and the pin on it.
    std::shared_ptr<GstPin> AddPin(
        PinDirection direction, Guid category, const std::string& name, GstPad* target);
    // A new element inside the bin; null (and a warning) when the factory is missing.
    GstElement* AddElement(const char* factory, const char* name = nullptr);
    // Derived destructors call this first: stops every streaming thread of the bin
    // before the members its callbacks use go away.
    void ShutDownBin();

private:
    GstPtr<GstElement> m_bin;
    std::vector<std::shared_ptr<GstPin>> m_pins;
};

// Links a chain of elements (each to the next); false when a link fails.
bool LinkChain(const std::vector<GstElement*>& chain);
// Static pad of an element (a new reference).
GstPtr<GstPad> StaticPad(GstElement* element, const char* name);

} // namespace media
