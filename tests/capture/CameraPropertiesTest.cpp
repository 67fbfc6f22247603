// The image property table to and from a camera: the order of the writes, cameras
// that refuse values or lack controls, and the settings file that follows.
#include "capture/CameraProperties.h"
#include "capture/CaptureEngine.h"

#include "app/settings/Settings.h"
#include "platform/Ini.h"
#include "platform/media/Controls.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace capture;
using namespace media;

namespace {

using Writes = std::vector<std::pair<std::uint32_t, std::int32_t>>;

// A camera with the seven controls and their automatic modes. It records every
// write it takes, refuses a manual white balance or exposure while the automatic
// mode is on (EACCES, as UVC cameras do), and can be told to lack controls or to
// refuse every write of one.
class CameraDouble : public ControlSet {
public:
    CameraDouble()
    {
        Add(CID_BRIGHTNESS, ControlInfo::Integer, 0, 255, 128);
        Add(CID_CONTRAST, ControlInfo::Integer, 0, 10, 5);
        Add(CID_SATURATION, ControlInfo::Integer, 0, 100, 60);
        Add(CID_SHARPNESS, ControlInfo::Integer, 0, 10, 6);
        Add(CID_GAMMA, ControlInfo::Integer, 1, 10, 5);
        Add(CID_WHITE_BALANCE_TEMPERATURE, ControlInfo::Integer, 0, 10, 4);
        Add(CID_AUTO_WHITE_BALANCE, ControlInfo::Boolean, 0, 1, 1);
        Add(CID_EXPOSURE_AUTO, ControlInfo::Menu, EXPOSURE_MANUAL, EXPOSURE_APERTURE_PRIORITY,
            EXPOSURE_APERTURE_PRIORITY);
        Add(CID_EXPOSURE_ABSOLUTE, ControlInfo::Integer, 1, 10000, 300);
    }
    void Lack(std::uint32_t id)
    {
        m_info.erase(id);
        m_values.erase(id);
    }
    void Refuse(std::uint32_t id) { m_refused.insert(id); }
    std::int32_t Value(std::uint32_t id) { return m_values.at(id); }

    std::vector<ControlInfo> Enumerate() override
    {
        std::vector<ControlInfo> list;
        for (const auto& [id, info] : m_info)
            list.push_back(info);
        return list;
    }
    std::optional<ControlInfo> Query(std::uint32_t id) override
    {
        auto it = m_info.find(id);
        return it == m_info.end() ? std::nullopt : std::optional<ControlInfo>(it->second);
    }
    int Get(std::uint32_t id, std::int32_t& value) override
    {
        auto it = m_values.find(id);
        if (it == m_values.end())
            return EINVAL;
        value = it->second;
        return 0;
    }
    int Set(std::uint32_t id, std::int32_t value) override
    {
        if (!m_values.count(id))
            return EINVAL;
        if (m_refused.count(id)
            || (id == CID_WHITE_BALANCE_TEMPERATURE && m_values[CID_AUTO_WHITE_BALANCE] != 0)
            || (id == CID_EXPOSURE_ABSOLUTE && m_values[CID_EXPOSURE_AUTO] != EXPOSURE_MANUAL)) {
            refusals.emplace_back(id, value);
            return EACCES;
        }
        writes.emplace_back(id, value);
        m_values[id] = value;
        return 0;
    }

    Writes writes;
    Writes refusals;

private:
    void Add(std::uint32_t id, ControlInfo::Type type, std::int32_t min, std::int32_t max, std::int32_t value)
    {
        ControlInfo info;
        info.id = id;
        info.type = type;
        info.minimum = min;
        info.maximum = max;
        info.defaultValue = value;
        m_info[id] = info;
        m_values[id] = value;
    }
    std::map<std::uint32_t, ControlInfo> m_info;
    std::map<std::uint32_t, std::int32_t> m_values;
    std::set<std::uint32_t> m_refused;
};

class CameraPropertiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetCameraProperties();
        settings::SetSettingsPathForTesting(work.file("Trelvix.ini"));
    }
    void TearDown() override
    {
        settings::SetSettingsPathForTesting("");
        ResetCameraProperties();
    }
    void Apply() { ApplyCameraProperties(procAmp.get(), cameraControl.get()); }
    void Read() { ReadCameraProperties(procAmp.get(), cameraControl.get()); }
    std::string FileValue(const char* section, const char* key)
    {
        return platform::GetPrivateProfileString(section, key, "?", 32, work.file("Trelvix.ini"));
    }
    static CameraProperty& Record(const char* name)
    {
        for (CameraProperty& r : g_cameraProperties)
            if (std::string(r.name) == name)
                return r;
        throw std::logic_error(name);
    }

    testsupport::TempDir work;
    std::shared_ptr<CameraDouble> camera = std::make_shared<CameraDouble>();
    std::shared_ptr<IAMVideoProcAmp> procAmp = MakeVideoProcAmp(camera);
    std::shared_ptr<IAMCameraControl> cameraControl = MakeCameraControl(camera);
};

struct OrderCase {
    const char* name;
    int whiteBalanceFlags;
    int exposureFlags;
    Writes writes; // in this order
};

class ApplyOrderTest : public CameraPropertiesTest, public ::testing::WithParamInterface<OrderCase> { };

// Every automatic mode the table asks for is on before any manual value is written;
// a manual record turns its own automatic mode off right before its value; an
// automatic record writes no value. The camera refuses nothing on the way.
TEST_P(ApplyOrderTest, AutomaticModesComeBeforeManualValues)
{
    Record("WhiteBalance").flags = GetParam().whiteBalanceFlags;
    Record("Exposure").flags = GetParam().exposureFlags;
    Apply();
    EXPECT_EQ(camera->writes, GetParam().writes);
    EXPECT_TRUE(camera->refusals.empty());
}

const Writes kManualProcAmp = { { CID_BRIGHTNESS, 70 }, { CID_CONTRAST, 2 }, { CID_SATURATION, 50 },
    { CID_SHARPNESS, 2 }, { CID_GAMMA, 3 } };

Writes Concat(std::initializer_list<Writes> parts)
{
    Writes all;
    for (const Writes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, ApplyOrderTest,
    ::testing::Values(
        OrderCase { "AllManual", 2, 2,
            Concat({ kManualProcAmp,
                { { CID_AUTO_WHITE_BALANCE, 0 }, { CID_WHITE_BALANCE_TEMPERATURE, 1 },
                    { CID_EXPOSURE_AUTO, EXPOSURE_MANUAL }, { CID_EXPOSURE_ABSOLUTE, 5000 } } }) },
        OrderCase { "AutoWhiteBalance", 1, 2,
            Concat({ { { CID_AUTO_WHITE_BALANCE, 1 } }, kManualProcAmp,
                { { CID_EXPOSURE_AUTO, EXPOSURE_MANUAL }, { CID_EXPOSURE_ABSOLUTE, 5000 } } }) },
        OrderCase { "AutoExposure", 2, 1,
            Concat({ { { CID_EXPOSURE_AUTO, EXPOSURE_APERTURE_PRIORITY } }, kManualProcAmp,
                { { CID_AUTO_WHITE_BALANCE, 0 }, { CID_WHITE_BALANCE_TEMPERATURE, 1 } } }) },
        OrderCase { "BothAutomatic", 1, 1,
            Concat({ { { CID_AUTO_WHITE_BALANCE, 1 }, { CID_EXPOSURE_AUTO, EXPOSURE_APERTURE_PRIORITY } },
                kManualProcAmp }) }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraPropertiesTest, ManualValuesReachACameraThatWasInAutomaticMode)
{
    Apply();
    EXPECT_EQ(camera->Value(CID_AUTO_WHITE_BALANCE), 0);
    EXPECT_EQ(camera->Value(CID_WHITE_BALANCE_TEMPERATURE), 1);
    EXPECT_EQ(camera->Value(CID_EXPOSURE_AUTO), EXPOSURE_MANUAL);
    EXPECT_EQ(camera->Value(CID_EXPOSURE_ABSOLUTE), 5000); // half a second
    EXPECT_TRUE(camera->refusals.empty());

    // Read back: the table's own numbers, all manual.
    ResetCameraProperties();
    for (CameraProperty& r : g_cameraProperties)
        r.value = r.flags = 99;
    Read();
    const int expected[kCameraPropertyCount] = { 70, 2, 50, 2, 3, 1, -1 };
    for (int i = 0; i < kCameraPropertyCount; ++i) {
        EXPECT_EQ(g_cameraProperties[i].value, expected[i]) << g_cameraProperties[i].name;
        EXPECT_EQ(g_cameraProperties[i].flags, 2) << g_cameraProperties[i].name;
    }
}

// A camera that refuses brightness and lacks sharpness: the rest is applied, the
// refused control keeps the camera's value, the missing one keeps the table's, and
// what is stored afterwards is what the camera has.
TEST_F(CameraPropertiesTest, RefusedAndMissingControlsLeaveTheRestAndTheFileConsistent)
{
    camera->Refuse(CID_BRIGHTNESS);
    camera->Lack(CID_SHARPNESS);
    Record("Sharpness").value = 9;
    Apply();
    EXPECT_EQ(camera->Value(CID_BRIGHTNESS), 128);
    EXPECT_EQ(camera->Value(CID_CONTRAST), 2);
    EXPECT_EQ(camera->Value(CID_GAMMA), 3);
    EXPECT_EQ(camera->Value(CID_EXPOSURE_ABSOLUTE), 5000);

    Read();
    settings::WriteCameraSections();
    EXPECT_EQ(Record("Brightness").value, 128);
    EXPECT_EQ(FileValue("Brightness", "Value"), "128");
    EXPECT_EQ(FileValue("Sharpness", "Value"), "9");
    EXPECT_EQ(FileValue("Contrast", "Value"), "2");
    EXPECT_EQ(FileValue("Exposure", "Value"), "-1");
    EXPECT_EQ(FileValue("Exposure", "Flags"), "2");
}

TEST_F(CameraPropertiesTest, ACameraWithoutTheInterfacesIsLeftAlone)
{
    ApplyCameraProperties(nullptr, nullptr);
    ReadCameraProperties(nullptr, nullptr);
    EXPECT_EQ(Record("Brightness").value, 70);
    EXPECT_EQ(Record("Exposure").value, -1);

    // Only the camera control: the six amplifier records are skipped.
    ApplyCameraProperties(nullptr, cameraControl.get());
    EXPECT_EQ(
        camera->writes, (Writes { { CID_EXPOSURE_AUTO, EXPOSURE_MANUAL }, { CID_EXPOSURE_ABSOLUTE, 5000 } }));
}

TEST_F(CameraPropertiesTest, WithoutAGraphNothingIsReadOrApplied)
{
    Engine().pDeviceFilter.reset();
    ApplyCameraProperties();
    ReadCameraProperties();
    EXPECT_EQ(Record("Brightness").value, 70);
}

} // namespace
