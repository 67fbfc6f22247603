/*
 * Maps value/flags properties onto a ControlSet's V4L2 controls through two static tables.
 * ValueFlags finds a property's row and requires the set to offer its control. It converts
 * exposure between log2 seconds and 100 us units, and handles the row's automatic control before
 * any manual value. ValueFlagsInterface forwards each interface method to one ValueFlags, and the
 * Make functions build it over the proc-amp or camera-control table. The file also holds the
 * default menu listing and the choice of automatic exposure mode.
 */
#include "platform/media/Controls.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>

namespace media {

namespace {

    // One value/flags property on a V4L2 control, with its automatic control.
    struct PropertyMap {
        long property;
        std::uint32_t id;
        std::uint32_t autoId; // 0: the property has no automatic mode
        std::int32_t autoOn; // value of autoId that means automatic
        std::int32_t autoOff; // value of autoId that means manual
        bool exposure; // value in log2 seconds, the device's in 100 us units
    };

    // Only white balance has an automatic control here; the other rows report and accept manual
    // only.
    const PropertyMap kProcAmp[] = {
        { VideoProcAmp_Brightness, CID_BRIGHTNESS, 0, 0, 0, false },
        { VideoProcAmp_Contrast, CID_CONTRAST, 0, 0, 0, false },
        { VideoProcAmp_Hue, CID_HUE, 0, 0, 0, false },
        { VideoProcAmp_Saturation, CID_SATURATION, 0, 0, 0, false },
        { VideoProcAmp_Sharpness, CID_SHARPNESS, 0, 0, 0, false },
        { VideoProcAmp_Gamma, CID_GAMMA, 0, 0, 0, false },
        { VideoProcAmp_WhiteBalance, CID_WHITE_BALANCE_TEMPERATURE, CID_AUTO_WHITE_BALANCE, 1, 0, false },
        { VideoProcAmp_BacklightCompensation, CID_BACKLIGHT_COMPENSATION, 0, 0, 0, false },
        { VideoProcAmp_Gain, CID_GAIN, 0, 0, 0, false },
    };

    // The autoOn listed for exposure is not used; AutoOn asks the camera's menu instead.
    const PropertyMap kCameraControl[] = {
        { CameraControl_Exposure, CID_EXPOSURE_ABSOLUTE, CID_EXPOSURE_AUTO, EXPOSURE_APERTURE_PRIORITY,
            EXPOSURE_MANUAL, true },
    };

    // Success is 0. Permission or busy errors become access denied, invalid or out-of-range errors
    // become invalid argument, and any other errno (ENODEV, say) becomes E_FAIL.
    HRESULT FromErrno(int error)
    {
        switch (error) {
        case 0:
            return S_OK;
        case EACCES:
        case EBUSY:
            return E_ACCESSDENIED;
        case EINVAL:
        case ERANGE:
            return E_INVALIDARG;
        default:
            return E_FAIL;
        }
    }

    // The value/flags interface over a control set, for one table of properties.
    class ValueFlags {
    public:
        // N is deduced from the array, so the count always matches the table.
        template <std::size_t N>
        ValueFlags(std::shared_ptr<ControlSet> controls, const PropertyMap (&table)[N])
            : m_controls(std::move(controls))
            , m_table(table)
            , m_count(N)
        {
        }

        HRESULT Get(long property, long& value, long& flags)
        {
            const PropertyMap* map = Find(property);
            // Query serves as an existence check: a row whose control the set lacks is
            // unsupported.
            if (!map || !m_controls->Query(map->id))
                return E_PROP_ID_UNSUPPORTED;
            std::int32_t raw = 0;
            if (const int error = m_controls->Get(map->id, raw))
                return FromErrno(error);
            value = map->exposure ? ExposureV4l2ToLog2(raw) : raw;
            flags = Flags_Manual;
            std::int32_t mode = 0;
            // Any mode but the manual value counts as automatic, so exposure modes 0, 2 and 3 all
            // report Flags_Auto. If reading the mode fails, the flags stay manual rather than
            // failing the call.
            if (HasAuto(*map) && m_controls->Get(map->autoId, mode) == 0 && mode != map->autoOff)
                flags = Flags_Auto;
            return S_OK;
        }

        // The value of the automatic control that means automatic on this camera.
        std::optional<std::int32_t> AutoOn(const PropertyMap& map)
        {
            // Exposure menus differ between cameras, so the mode is chosen per camera; other
            // automatic controls use the table's value.
            if (map.autoId == CID_EXPOSURE_AUTO)
                return AutoExposureMode(*m_controls);
            return map.autoOn;
        }

        // The automatic mode first, since a camera refuses or ignores a manual
        // value while it is on; the value only in manual mode.
        HRESULT Set(long property, long value, long flags)
        {
            const PropertyMap* map = Find(property);
            if (!map || !m_controls->Query(map->id))
                return E_PROP_ID_UNSUPPORTED;
            const bool wantAuto = (flags & Flags_Auto) != 0;
            if (HasAuto(*map)) {
                const std::optional<std::int32_t> autoOn = AutoOn(*map);
                // Automatic is requested but the camera's menu offers only manual, so nothing is
                // set.
                if (wantAuto && !autoOn)
                    return E_INVALIDARG;
                if (const int error = m_controls->Set(map->autoId, wantAuto ? *autoOn : map->autoOff))
                    return FromErrno(error);
                // In automatic mode the given value is not written at all.
                if (wantAuto)
                    return S_OK;
            } else if (wantAuto) {
                return E_INVALIDARG;
            }
            // Example: exposure -5 gives round(10000 × 2^-5) = round(312.5) = 313 units. Other
            // values are clamped, since long can be wider than int32.
            const std::int32_t raw = map->exposure ? ExposureLog2ToV4l2(value) : ClampToInt32(value);
            return FromErrno(m_controls->Set(map->id, raw));
        }

        HRESULT GetRange(long property, long& min, long& max, long& step, long& def, long& capsFlags)
        {
            const PropertyMap* map = Find(property);
            if (!map)
                return E_PROP_ID_UNSUPPORTED;
            const std::optional<ControlInfo> info = m_controls->Query(map->id);
            if (!info)
                return E_PROP_ID_UNSUPPORTED;
            // The exposure step is 1 in log2 units, whatever the device's step.
            if (map->exposure) {
                min = ExposureV4l2ToLog2(info->minimum);
                max = ExposureV4l2ToLog2(info->maximum);
                step = 1;
                def = ExposureV4l2ToLog2(info->defaultValue);
            } else {
                min = info->minimum;
                max = info->maximum;
                step = info->step;
                def = info->defaultValue;
            }
            // Flags_Auto is advertised only when the set also has the automatic control.
            capsFlags = Flags_Manual | (HasAuto(*map) ? Flags_Auto : 0);
            return S_OK;
        }

    private:
        const PropertyMap* Find(long property) const
        {
            for (std::size_t i = 0; i < m_count; ++i)
                if (m_table[i].property == property)
                    return &m_table[i];
            return nullptr;
        }
        bool HasAuto(const PropertyMap& map) const
        {
            // autoId 0 means the row has no automatic mode; otherwise the set must offer the
            // control.
            return map.autoId != 0 && m_controls->Query(map.autoId).has_value();
        }
        static std::int32_t ClampToInt32(long value)
        {
            if (value > std::numeric_limits<std::int32_t>::max())
                return std::numeric_limits<std::int32_t>::max();
            if (value < std::numeric_limits<std::int32_t>::min())
                return std::numeric_limits<std::int32_t>::min();
            return static_cast<std::int32_t>(value);
        }

        std::shared_ptr<ControlSet> m_controls;
        const PropertyMap* m_table;
        std::size_t m_count;
    };

    // Both value/flags interfaces are the same mapping over their own table.
    template <typename Interface, std::size_t N> class ValueFlagsInterface : public Interface {
    public:
        ValueFlagsInterface(std::shared_ptr<ControlSet> controls, const PropertyMap (&table)[N])
            : m_map(std::move(controls), table)
        {
        }
        HRESULT Get(long p, long& v, long& f) override { return m_map.Get(p, v, f); }
        HRESULT Set(long p, long v, long f) override { return m_map.Set(p, v, f); }
        HRESULT GetRange(long p, long& mn, long& mx, long& st, long& d, long& c) override
        {
            return m_map.GetRange(p, mn, mx, st, d, c);
        }

    private:
        ValueFlags m_map;
    };

} // namespace

std::vector<std::int32_t> ControlSet::MenuItems(std::uint32_t id)
{
    std::vector<std::int32_t> items;
    const std::optional<ControlInfo> info = Query(id);
    if (!info)
        return items;
    // Every value from minimum to maximum is listed, with a step of 0 or less treated as 1. The
    // list is capped at 256 items. v is 64-bit, so adding the step at INT32_MAX does not overflow.
    // Example: 0..3 step 1 gives 0, 1, 2, 3.
    for (std::int64_t v = info->minimum; v <= info->maximum && items.size() < 256;
         v += std::max(info->step, 1))
        items.push_back(static_cast<std::int32_t>(v));
    return items;
}

std::optional<std::int32_t> AutoExposureMode(ControlSet& controls)
{
    const std::vector<std::int32_t> items = controls.MenuItems(CID_EXPOSURE_AUTO);
    // Examples: menu {1, 3} gives 3; {0, 1, 2} gives 0, the first non-manual entry; {1} gives
    // nullopt.
    if (std::find(items.begin(), items.end(), EXPOSURE_APERTURE_PRIORITY) != items.end())
        return EXPOSURE_APERTURE_PRIORITY;
    for (const std::int32_t item : items)
        if (item != EXPOSURE_MANUAL)
            return item;
    return std::nullopt;
}

std::int32_t ExposureLog2ToV4l2(long log2Seconds)
{
    // 2^31 units is far beyond any exposure; clamp the exponent before computing.
    const double exponent = std::min(std::max(static_cast<double>(log2Seconds), -64.0), 17.0);
    const double units = std::round(10000.0 * std::exp2(exponent));
    return static_cast<std::int32_t>(
        std::min(units, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

long ExposureV4l2ToLog2(std::int32_t units100us)
{
    // Zero or negative units are read as 1, giving round(log2(0.0001)) = -13. Example: 10000 gives
    // 0, and 313 gives round(-4.998) = -5, the inverse of the example above.
    const double units = units100us > 0 ? static_cast<double>(units100us) : 1.0;
    return static_cast<long>(std::lround(std::log2(units / 10000.0)));
}

std::shared_ptr<IAMVideoProcAmp> MakeVideoProcAmp(std::shared_ptr<ControlSet> controls)
{
    // A null set yields a null interface.
    if (!controls)
        return nullptr;
    return std::make_shared<ValueFlagsInterface<IAMVideoProcAmp, std::size(kProcAmp)>>(
        std::move(controls), kProcAmp);
}

std::shared_ptr<IAMCameraControl> MakeCameraControl(std::shared_ptr<ControlSet> controls)
{
    if (!controls)
        return nullptr;
    return std::make_shared<ValueFlagsInterface<IAMCameraControl, std::size(kCameraControl)>>(
        std::move(controls), kCameraControl);
}

} // namespace media
