/*
 * Keeps a table of nine integer, boolean and menu controls with their current values, guarded by
 * one mutex. Query and Set treat the manual white balance and exposure as inactive while their
 * automatic modes are on. Set validates or clamps a value, stores it, and calls the live listeners
 * after releasing the lock. Listen registers a listener by weak reference and replays every
 * current value to it. Free functions map the stored integers to the picture factors the capture
 * filters use.
 */
#include "platform/media/VirtualControls.h"

#include <algorithm>
#include <cerrno>

namespace media {

namespace {

    ControlInfo Integer(std::uint32_t id, std::int32_t min, std::int32_t max, std::int32_t def)
    {
        ControlInfo info;
        info.id = id;
        info.type = ControlInfo::Integer;
        info.minimum = min;
        info.maximum = max;
        info.step = 1;
        info.defaultValue = def;
        return info;
    }

} // namespace

VirtualControlSet::VirtualControlSet()
{
    m_info = {
        Integer(CID_BRIGHTNESS, 0, 255, 70),
        Integer(CID_CONTRAST, 0, 10, 2),
        Integer(CID_SATURATION, 0, 100, 50),
        Integer(CID_SHARPNESS, 0, 10, 2),
        Integer(CID_GAMMA, 1, 10, 3),
        Integer(CID_WHITE_BALANCE_TEMPERATURE, 0, 10, 1),
        Integer(CID_AUTO_WHITE_BALANCE, 0, 1, 0),
        Integer(CID_EXPOSURE_AUTO, EXPOSURE_MANUAL, EXPOSURE_APERTURE_PRIORITY, EXPOSURE_MANUAL),
        Integer(CID_EXPOSURE_ABSOLUTE, 1, 10000, 5000),
    };
    // These indices depend on the order of the list above: entry 6 is the automatic white balance
    // and entry 7 is the automatic exposure.
    m_info[6].type = ControlInfo::Boolean;
    m_info[7].type = ControlInfo::Menu;
    for (const auto& info : m_info)
        m_values[info.id] = info.defaultValue;
}

std::vector<ControlInfo> VirtualControlSet::Enumerate()
{
    std::vector<ControlInfo> list;
    for (std::uint32_t id :
        { CID_BRIGHTNESS, CID_CONTRAST, CID_SATURATION, CID_SHARPNESS, CID_GAMMA,
            CID_WHITE_BALANCE_TEMPERATURE, CID_AUTO_WHITE_BALANCE, CID_EXPOSURE_AUTO, CID_EXPOSURE_ABSOLUTE })
        list.push_back(*Query(id));
    return list;
}

std::optional<ControlInfo> VirtualControlSet::Query(std::uint32_t id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (ControlInfo info : m_info)
        if (info.id == id) {
            // The copy is marked inactive while the matching automatic mode is on, and this state
            // follows the current values, so it changes without any change to the table.
            if (id == CID_WHITE_BALANCE_TEMPERATURE)
                info.inactive = m_values[CID_AUTO_WHITE_BALANCE] != 0;
            if (id == CID_EXPOSURE_ABSOLUTE)
                info.inactive = m_values[CID_EXPOSURE_AUTO] != EXPOSURE_MANUAL;
            return info;
        }
    return std::nullopt;
}

int VirtualControlSet::Get(std::uint32_t id, std::int32_t& value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_values.find(id);
    if (it == m_values.end())
        return EINVAL;
    value = it->second;
    return 0;
}

int VirtualControlSet::Set(std::uint32_t id, std::int32_t value)
{
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto info
            = std::find_if(m_info.begin(), m_info.end(), [id](const ControlInfo& i) { return i.id == id; });
        if (info == m_info.end())
            return EINVAL;
        if (id == CID_WHITE_BALANCE_TEMPERATURE && m_values[CID_AUTO_WHITE_BALANCE] != 0)
            return EACCES;
        if (id == CID_EXPOSURE_ABSOLUTE && m_values[CID_EXPOSURE_AUTO] != EXPOSURE_MANUAL)
            return EACCES;
        // Menu values are checked against the two offered items and never clamped. Integers are
        // clamped instead, so brightness 300 is stored as 255 and contrast -4 as 0, and the
        // listeners receive the clamped value.
        if (info->type == ControlInfo::Menu) {
            if (value != EXPOSURE_MANUAL && value != EXPOSURE_APERTURE_PRIORITY)
                return EINVAL;
        } else {
            value = std::clamp(value, info->minimum, info->maximum);
        }
        m_values[id] = value;
        // Live listeners are copied under the lock and called after it is released, so a listener
        // may call Get or Set without deadlocking on the non-recursive mutex. Expired entries are
        // skipped here and pruned in Listen.
        for (const auto& weak : m_listeners)
            if (auto listener = weak.lock())
                listeners.push_back(std::move(listener));
    }
    for (const auto& listener : listeners)
        (*listener)(id, value);
    return 0;
}

std::shared_ptr<VirtualControlSet::Listener> VirtualControlSet::Listen(Listener listener)
{
    auto handle = std::make_shared<Listener>(std::move(listener));
    std::map<std::uint32_t, std::int32_t> values;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(),
                              [](const std::weak_ptr<Listener>& w) { return w.expired(); }),
            m_listeners.end());
        m_listeners.push_back(handle);
        // The replay uses a snapshot taken under the lock, so the new listener gets a consistent
        // set of values without holding the lock while it runs.
        values = m_values;
    }
    for (const auto& [id, value] : values)
        (*handle)(id, value);
    return handle;
}

// The default 70 maps to 0; 255 maps to 185/255, about 0.73; and 0 maps to about -0.27.
double VirtualBrightness(std::int32_t value) { return (value - 70) / 255.0; }
// The default 2 gives 1.0; values from 4 upward are capped at 2.0.
double VirtualContrast(std::int32_t value) { return std::min(value / 2.0, 2.0); }
double VirtualSaturation(std::int32_t value) { return std::min(value / 50.0, 2.0); }
// The default 3 gives 1.0, and values below 1 count as 1, which gives 1/3.
double VirtualGamma(std::int32_t value) { return std::max(value, 1) / 3.0; }

std::vector<std::int32_t> VirtualControlSet::MenuItems(std::uint32_t id)
{
    if (id == CID_EXPOSURE_AUTO)
        return { EXPOSURE_MANUAL, EXPOSURE_APERTURE_PRIORITY };
    return ControlSet::MenuItems(id);
}

} // namespace media
