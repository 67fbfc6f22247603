#pragma once
// The virtual microscope's image controls: a table with the ranges and defaults of
// the default microscope, kept per virtual device for the whole run (as a camera
// keeps its settings between graphs). Capture filters of the device listen to it
// and apply brightness, contrast, saturation and gamma to their picture.
#include "platform/media/Controls.h"

#include <functional>
#include <map>
#include <mutex>

namespace media {

class VirtualControlSet : public ControlSet {
public:
    using Listener = std::function<void(std::uint32_t id, std::int32_t value)>;

    VirtualControlSet();
    std::vector<ControlInfo> Enumerate() override;
    std::optional<ControlInfo> Query(std::uint32_t id) override;
    int Get(std::uint32_t id, std::int32_t& value) override;
    // EACCES for a manual white balance or exposure while its automatic mode is on;
    // integers are clamped to their range, a menu value not offered is EINVAL.
    int Set(std::uint32_t id, std::int32_t value) override;
    // The exposure menu offers manual and aperture priority only, as UVC cameras do.
    std::vector<std::int32_t> MenuItems(std::uint32_t id) override;

    // The listener is called (on the setting thread) for every value set, and once
    // now for every current value. It stays registered while the handle lives.
    std::shared_ptr<Listener> Listen(Listener listener);

private:
    std::mutex m_lock;
    std::vector<ControlInfo> m_info;
    std::map<std::uint32_t, std::int32_t> m_values;
    std::vector<std::weak_ptr<Listener>> m_listeners;
};

// How the picture follows the controls (neutral at the defaults).
double VirtualBrightness(std::int32_t value); // as videobalance's brightness
double VirtualContrast(std::int32_t value); // videobalance contrast
double VirtualSaturation(std::int32_t value); // videobalance saturation
double VirtualGamma(std::int32_t value); // gamma

} // namespace media
