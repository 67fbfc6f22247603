// The program's command line: --virtual-camera[=LIST] and --help only.
#include "app/TrelvixApp.h"
#include "platform/media/Devices.h"

#include <gtest/gtest.h>

struct OptionsCase {
    std::vector<std::string> args;
    bool help;
    bool virtualCamera;
    std::string list;
    std::string error;
};

class AppOptionsTest : public ::testing::TestWithParam<OptionsCase> { };

TEST_P(AppOptionsTest, Parses)
{
    const CTrelvixApp::Options o = CTrelvixApp::ParseArguments(GetParam().args);
    EXPECT_EQ(o.help, GetParam().help);
    EXPECT_EQ(o.virtualCamera, GetParam().virtualCamera);
    EXPECT_EQ(o.virtualList, GetParam().list);
    EXPECT_EQ(o.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(App, AppOptionsTest,
    ::testing::Values(OptionsCase { {}, false, false, "", "" },
        OptionsCase { { "--virtual-camera" }, false, true, "", "" },
        OptionsCase {
            { "--virtual-camera=Korvix Q9,Acme:nostill" }, false, true, "Korvix Q9,Acme:nostill", "" },
        OptionsCase { { "--help" }, true, false, "", "" },
        OptionsCase { { "--virtual-cameras" }, false, false, "", "--virtual-cameras" },
        OptionsCase { { "photo.jpg" }, false, false, "", "photo.jpg" }));

TEST(VirtualCameraListTest, NamesAndStillOutputs)
{
    const auto none = media::ParseVirtualCameraList("");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].friendlyName, "Korvix Q9");
    EXPECT_TRUE(none[0].hasStillOutput);

    const auto two = media::ParseVirtualCameraList("Acme Scope,Korvix Q9:nostill");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].friendlyName, "Acme Scope");
    EXPECT_TRUE(two[0].hasStillOutput);
    EXPECT_EQ(two[1].friendlyName, "Korvix Q9");
    EXPECT_FALSE(two[1].hasStillOutput);
}

TEST(HelpTextTest, NamesTheOption)
{
    EXPECT_NE(std::string(CTrelvixApp::HelpText()).find("--virtual-camera[=LIST]"), std::string::npos);
}
