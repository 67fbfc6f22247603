// The value/flags mapping over control sets: order of writes, refusals, missing
// controls, ranges; and the virtual microscope's own control set.
#include "platform/media/Controls.h"
#include "platform/media/VirtualControls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

using namespace media;

namespace {

// A camera double that records every write and refuses a manual value while the
// automatic mode is on (when told to, as real cameras do).
class RecordingControls : public ControlSet {
public:
    // With refuseWhileAuto set, Set refuses a manual white balance temperature or exposure value
    // while its automatic switch is on, so a mapping that writes the value before switching the
    // mode off fails. The default leaves every known id writable.
    explicit RecordingControls(bool refuseWhileAuto = false)
        : m_refuseWhileAuto(refuseWhileAuto)
    {
        // Each control starts at its default, so white balance starts automatic (1) and the
        // temperature reads 4600 until something writes it.
        Add(CID_BRIGHTNESS, 0, 255, 128);
        Add(CID_WHITE_BALANCE_TEMPERATURE, 2800, 6500, 4600);
        Add(CID_AUTO_WHITE_BALANCE, 0, 1, 1);
        Add(CID_EXPOSURE_AUTO, 0, 3, 3);
        Add(CID_EXPOSURE_ABSOLUTE, 3, 2047, 156);
    }
    // Listed in ascending id order, since m_info is a std::map.
    std::vector<ControlInfo> Enumerate() override
    {
        std::vector<ControlInfo> list;
        for (const auto& [id, info] : m_info)
            list.push_back(info);
        return list;
    }
    // An id never passed to Add yields std::nullopt. MissingControlIsUnsupported relies on hue,
    // gamma, colour enable and focus being absent here.
    std::optional<ControlInfo> Query(std::uint32_t id) override
    {
        auto it = m_info.find(id);
        if (it == m_info.end())
            return std::nullopt;
        return it->second;
    }
    // count is checked before operator[], so reading an unknown id returns EINVAL without
    // inserting it.
    int Get(std::uint32_t id, std::int32_t& value) override
    {
        if (!m_values.count(id))
            return EINVAL;
        value = m_values[id];
        return 0;
    }
    // The checks run in a fixed order: unknown id first, then the refusal. Only a write that
    // passes both is logged, so writes holds accepted writes only and a refused one leaves no
    // trace.
    int Set(std::uint32_t id, std::int32_t value) override
    {
        if (!m_values.count(id))
            return EINVAL;
        // The refusal reads the current mode. The temperature is refused while auto white balance
        // is nonzero, and the absolute exposure while the exposure mode is anything but
        // EXPOSURE_MANUAL.
        if (m_refuseWhileAuto
            && ((id == CID_WHITE_BALANCE_TEMPERATURE && m_values[CID_AUTO_WHITE_BALANCE] != 0)
                || (id == CID_EXPOSURE_ABSOLUTE && m_values[CID_EXPOSURE_AUTO] != EXPOSURE_MANUAL)))
            return EACCES;
        writes.emplace_back(id, value);
        m_values[id] = value;
        return 0;
    }
    // Changes a value without the refusal check and without logging it, to put the device in a
    // state before a test reads it.
    void SetRaw(std::uint32_t id, std::int32_t value) { m_values[id] = value; }
    // Every accepted Set as an (id, value) pair in call order. Tests compare it whole, so the
    // order of writes matters as much as their values.
    std::vector<std::pair<std::uint32_t, std::int32_t>> writes;

private:
    // Registers the range and makes the default the current value. A second Add of the same id
    // replaces both.
    void Add(std::uint32_t id, std::int32_t min, std::int32_t max, std::int32_t def)
    {
        ControlInfo info;
        info.id = id;
        info.minimum = min;
        info.maximum = max;
        info.defaultValue = def;
        m_info[id] = info;
        m_values[id] = def;
    }
    bool m_refuseWhileAuto;
    std::map<std::uint32_t, ControlInfo> m_info;
    // Current values. Only ids present here are accepted by Get and Set.
    std::map<std::uint32_t, std::int32_t> m_values;
};

using Writes = std::vector<std::pair<std::uint32_t, std::int32_t>>;

} // namespace

// Each case gets a fresh refusing double, so the expected list is every write that one Set call
// makes. A manual value is accepted only if the mode switch comes before it.
TEST(ValueFlags, SetWritesAutomaticModeFirst)
{
    const struct {
        const char* what;
        bool camera; // camera control (exposure) or proc amp (white balance)
        long property, value, flags;
        Writes expected;
    } cases[] = {
        { "white balance manual", false, VideoProcAmp_WhiteBalance, 5000, Flags_Manual,
            { { CID_AUTO_WHITE_BALANCE, 0 }, { CID_WHITE_BALANCE_TEMPERATURE, 5000 } } },
        { "white balance auto", false, VideoProcAmp_WhiteBalance, 5000, Flags_Auto,
            { { CID_AUTO_WHITE_BALANCE, 1 } } },
        { "exposure manual", true, CameraControl_Exposure, -7, Flags_Manual,
            { { CID_EXPOSURE_AUTO, EXPOSURE_MANUAL }, { CID_EXPOSURE_ABSOLUTE, 78 } } },
        { "exposure auto", true, CameraControl_Exposure, -7, Flags_Auto,
            { { CID_EXPOSURE_AUTO, EXPOSURE_APERTURE_PRIORITY } } },
        { "brightness has no automatic mode", false, VideoProcAmp_Brightness, 70, Flags_Manual,
            { { CID_BRIGHTNESS, 70 } } },
    };
    for (const auto& c : cases) {
        auto controls = std::make_shared<RecordingControls>(true);
        // c.camera picks the camera-control mapping (exposure) or the proc-amp mapping (white
        // balance, brightness) over the same controls.
        HRESULT hr = c.camera ? MakeCameraControl(controls)->Set(c.property, c.value, c.flags)
                              : MakeVideoProcAmp(controls)->Set(c.property, c.value, c.flags);
        EXPECT_EQ(hr, S_OK) << c.what;
        // Compared whole: the manual exposure of -7 must become 78 units. To rounding, the pairs
        // checked in this file fit units ≈ 10000 · 2^value, since 10000 / 128 ≈ 78.
        EXPECT_EQ(controls->writes, c.expected) << c.what;
    }
}

TEST(ValueFlags, AutomaticExposureIsAModeTheMenuOffers)
{
    // The exposure menu as cameras offer it: a value missing from the menu is
    // refused, so switching to automatic must pick one that is there.
    class ExposureMenu : public RecordingControls {
    public:
        explicit ExposureMenu(std::vector<std::int32_t> items)
            : m_items(std::move(items))
        {
        }
        // Only the exposure mode gets this menu; every other id keeps the base's answer.
        std::vector<std::int32_t> MenuItems(std::uint32_t id) override
        {
            return id == CID_EXPOSURE_AUTO ? m_items : RecordingControls::MenuItems(id);
        }
        // A mode missing from the menu is refused with EINVAL before the base logs anything, so a
        // wrong choice never shows in writes.
        int Set(std::uint32_t id, std::int32_t value) override
        {
            if (id == CID_EXPOSURE_AUTO && std::find(m_items.begin(), m_items.end(), value) == m_items.end())
                return EINVAL;
            return RecordingControls::Set(id, value);
        }

    private:
        std::vector<std::int32_t> m_items;
    };
    const struct {
        const char* what;
        std::vector<std::int32_t> menu;
        HRESULT result;
        Writes expected;
    } cases[] = {
        { "UVC camera: manual and aperture priority", { EXPOSURE_MANUAL, EXPOSURE_APERTURE_PRIORITY }, S_OK,
            { { CID_EXPOSURE_AUTO, EXPOSURE_APERTURE_PRIORITY } } },
        { "fully automatic only", { EXPOSURE_AUTO, EXPOSURE_MANUAL }, S_OK,
            { { CID_EXPOSURE_AUTO, EXPOSURE_AUTO } } },
        { "shutter priority only", { EXPOSURE_MANUAL, EXPOSURE_SHUTTER_PRIORITY }, S_OK,
            { { CID_EXPOSURE_AUTO, EXPOSURE_SHUTTER_PRIORITY } } },
        { "every mode: aperture priority", { 0, 1, 2, 3 }, S_OK,
            { { CID_EXPOSURE_AUTO, EXPOSURE_APERTURE_PRIORITY } } },
        { "manual only: nothing written", { EXPOSURE_MANUAL }, E_INVALIDARG, {} },
    };
    // The value is -7 with Flags_Auto, yet every expected list holds the mode alone and never an
    // absolute exposure.
    for (const auto& c : cases) {
        auto controls = std::make_shared<ExposureMenu>(c.menu);
        EXPECT_EQ(MakeCameraControl(controls)->Set(CameraControl_Exposure, -7, Flags_Auto), c.result)
            << c.what;
        // For the manual-only case the log must be empty: with no automatic mode in the menu
        // nothing at all is written, and the call fails with E_INVALIDARG.
        EXPECT_EQ(controls->writes, c.expected) << c.what;
    }
    // Manual exposure is the same everywhere.
    auto controls
        = std::make_shared<ExposureMenu>(std::vector<std::int32_t> { EXPOSURE_AUTO, EXPOSURE_MANUAL });
    // With the menu {EXPOSURE_AUTO, EXPOSURE_MANUAL}, manual exposure writes the same two pairs as
    // in SetWritesAutomaticModeFirst.
    EXPECT_EQ(MakeCameraControl(controls)->Set(CameraControl_Exposure, -7, Flags_Manual), S_OK);
    EXPECT_EQ(
        controls->writes, (Writes { { CID_EXPOSURE_AUTO, EXPOSURE_MANUAL }, { CID_EXPOSURE_ABSOLUTE, 78 } }));
}

// A non-refusing double, whose state comes only from defaults and SetRaw, so nothing here depends
// on Set.
TEST(ValueFlags, GetReportsValueAndFlags)
{
    auto controls = std::make_shared<RecordingControls>();
    auto procAmp = MakeVideoProcAmp(controls);
    auto camera = MakeCameraControl(controls);
    long value = 0, flags = 0;
    // The value is the temperature's default, 4600. The flags come from the auto switch, which
    // defaults to 1.
    ASSERT_EQ(procAmp->Get(VideoProcAmp_WhiteBalance, value, flags), S_OK);
    EXPECT_EQ(value, 4600);
    EXPECT_EQ(flags, Flags_Auto);
    controls->SetRaw(CID_EXPOSURE_AUTO, EXPOSURE_MANUAL);
    controls->SetRaw(CID_EXPOSURE_ABSOLUTE, 5000);
    // Manual exposure at 5000 units reads as -1, since 10000 · 2^-1 = 5000.
    ASSERT_EQ(camera->Get(CameraControl_Exposure, value, flags), S_OK);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(flags, Flags_Manual);
    // Brightness has no automatic switch, so it always reports Flags_Manual.
    ASSERT_EQ(procAmp->Get(VideoProcAmp_Brightness, value, flags), S_OK);
    EXPECT_EQ(value, 128);
    EXPECT_EQ(flags, Flags_Manual);
}

TEST(ValueFlags, RefusedValueFailsAndKeepsDevicesOwn)
{
    // A device whose automatic control cannot be switched off: the value is refused.
    class StuckAuto : public RecordingControls {
    public:
        StuckAuto()
            : RecordingControls(true)
        {
        }
        // Switching auto white balance off is answered with success, but the switch keeps its 1.
        // The base therefore refuses the following temperature write with EACCES.
        int Set(std::uint32_t id, std::int32_t value) override
        {
            if (id == CID_AUTO_WHITE_BALANCE)
                return 0; // accepted, but stays automatic
            return RecordingControls::Set(id, value);
        }
    };
    auto controls = std::make_shared<StuckAuto>();
    auto procAmp = MakeVideoProcAmp(controls);
    // The mapping must pass that refusal on as a failure rather than report S_OK.
    EXPECT_TRUE(FAILED(procAmp->Set(VideoProcAmp_WhiteBalance, 3000, Flags_Manual)));
    std::int32_t value = 0;
    controls->Get(CID_WHITE_BALANCE_TEMPERATURE, value);
    // The temperature is still its default: the refused value never reached it.
    EXPECT_EQ(value, 4600);
}

TEST(ValueFlags, MissingControlIsUnsupported)
{
    auto controls = std::make_shared<RecordingControls>();
    auto procAmp = MakeVideoProcAmp(controls);
    long v = 0, f = 0, mn = 0, mx = 0, st = 0, d = 0, c = 0;
    // 42L matches no property at all. Each of Get, Set and GetRange must answer
    // E_PROP_ID_UNSUPPORTED.
    for (long property :
        { long(VideoProcAmp_Hue), long(VideoProcAmp_Gamma), long(VideoProcAmp_ColorEnable), 42L }) {
        EXPECT_EQ(procAmp->Get(property, v, f), E_PROP_ID_UNSUPPORTED) << property;
        EXPECT_EQ(procAmp->Set(property, 1, Flags_Manual), E_PROP_ID_UNSUPPORTED) << property;
        EXPECT_EQ(procAmp->GetRange(property, mn, mx, st, d, c), E_PROP_ID_UNSUPPORTED) << property;
    }
    EXPECT_EQ(MakeCameraControl(controls)->Get(CameraControl_Focus, v, f), E_PROP_ID_UNSUPPORTED);
    EXPECT_EQ(MakeVideoProcAmp(nullptr), nullptr);
}

TEST(ValueFlags, RangesInSettingsUnits)
{
    auto controls = std::make_shared<RecordingControls>();
    long mn = 0, mx = 0, st = 0, d = 0, c = 0;
    ASSERT_EQ(MakeCameraControl(controls)->GetRange(CameraControl_Exposure, mn, mx, st, d, c), S_OK);
    EXPECT_EQ(mn, -12); // 3 units
    EXPECT_EQ(mx, -2); // 2047 units
    EXPECT_EQ(d, -6); // 156 units
    // Both flags are offered because this double has an exposure mode control. Brightness, which
    // has none, offers only Flags_Manual.
    EXPECT_EQ(c, Flags_Auto | Flags_Manual);
    ASSERT_EQ(MakeVideoProcAmp(controls)->GetRange(VideoProcAmp_Brightness, mn, mx, st, d, c), S_OK);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 255);
    EXPECT_EQ(d, 128);
    EXPECT_EQ(c, Flags_Manual);
}

TEST(VirtualControls, DefaultsAndRefusals)
{
    // The virtual microscope's own control set, driven both directly by control id and through the
    // two mappings.
    auto controls = std::make_shared<VirtualControlSet>();
    auto procAmp = MakeVideoProcAmp(controls);
    auto camera = MakeCameraControl(controls);
    const struct {
        long property;
        long value;
    } defaults[]
        = { { VideoProcAmp_Brightness, 70 }, { VideoProcAmp_Contrast, 2 }, { VideoProcAmp_Saturation, 50 },
              { VideoProcAmp_Sharpness, 2 }, { VideoProcAmp_Gamma, 3 }, { VideoProcAmp_WhiteBalance, 1 } };
    for (const auto& d : defaults) {
        long v = 0, f = 0;
        ASSERT_EQ(procAmp->Get(d.property, v, f), S_OK);
        EXPECT_EQ(v, d.value) << d.property;
        EXPECT_EQ(f, Flags_Manual) << d.property;
    }
    long v = 0, f = 0;
    ASSERT_EQ(camera->Get(CameraControl_Exposure, v, f), S_OK);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(f, Flags_Manual);

    // Direct writes by id follow the same refusal rule: once a mode is automatic, its manual value
    // is refused with EACCES. Exposure mode 2 is refused with EINVAL.
    EXPECT_EQ(controls->Set(CID_AUTO_WHITE_BALANCE, 1), 0);
    EXPECT_EQ(controls->Set(CID_WHITE_BALANCE_TEMPERATURE, 5), EACCES);
    EXPECT_EQ(controls->Set(CID_EXPOSURE_AUTO, EXPOSURE_APERTURE_PRIORITY), 0);
    EXPECT_EQ(controls->Set(CID_EXPOSURE_ABSOLUTE, 100), EACCES);
    EXPECT_EQ(controls->Set(CID_EXPOSURE_AUTO, 2), EINVAL);
    // Through the mapping the automatic mode goes off first, so the value is taken.
    EXPECT_EQ(procAmp->Set(VideoProcAmp_WhiteBalance, 5, Flags_Manual), S_OK);
    // The exposure mode, left automatic above, is switched to manual first, and -7 then reads back
    // unchanged.
    EXPECT_EQ(camera->Set(CameraControl_Exposure, -7, Flags_Manual), S_OK);
    ASSERT_EQ(camera->Get(CameraControl_Exposure, v, f), S_OK);
    EXPECT_EQ(v, -7);
    // Integers are clamped to their range, as V4L2 does.
    EXPECT_EQ(controls->Set(CID_BRIGHTNESS, 999), 0);
    std::int32_t raw = 0;
    controls->Get(CID_BRIGHTNESS, raw);
    // 999 lands on the maximum, 255, while Set still returns 0.
    EXPECT_EQ(raw, 255);
}

TEST(VirtualControls, NeutralAtDefaults)
{
    // The defaults checked in DefaultsAndRefusals (70, 2, 50, 3) change nothing: a zero brightness
    // offset and unit contrast, saturation and gamma.
    EXPECT_DOUBLE_EQ(VirtualBrightness(70), 0.0);
    EXPECT_DOUBLE_EQ(VirtualContrast(2), 1.0);
    EXPECT_DOUBLE_EQ(VirtualSaturation(50), 1.0);
    EXPECT_DOUBLE_EQ(VirtualGamma(3), 1.0);
}
