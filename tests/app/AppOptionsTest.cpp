// The program's command line: --virtual-camera[=LIST], --in-config-folder,
// --version and --help only; the settings folder a menu start uses.
#include "app/TrelvixApp.h"
#include "platform/media/Devices.h"

#include <gtest/gtest.h>

// One command line and the fields ParseArguments should give for it; version and inConfigFolder
// default to false, so most rows leave them out.
struct OptionsCase {
    std::vector<std::string> args;
    bool help;
    bool virtualCamera;
    std::string list;
    std::string error;
    bool version = false;
    bool inConfigFolder = false;
};

class AppOptionsTest : public ::testing::TestWithParam<OptionsCase> { };

TEST_P(AppOptionsTest, Parses)
{
    // All six fields are compared, so each row also checks that the options it does not name stay
    // off.
    const CTrelvixApp::Options o = CTrelvixApp::ParseArguments(GetParam().args);
    EXPECT_EQ(o.help, GetParam().help);
    EXPECT_EQ(o.virtualCamera, GetParam().virtualCamera);
    EXPECT_EQ(o.virtualList, GetParam().list);
    EXPECT_EQ(o.error, GetParam().error);
    EXPECT_EQ(o.version, GetParam().version);
    EXPECT_EQ(o.inConfigFolder, GetParam().inConfigFolder);
}

// An unknown option or a bare file name comes back whole in error, and "--in-config-folder" takes
// no value, so "=x" makes it an error; the list after "--virtual-camera=" is kept as written,
// spaces and ":nostill" included.
INSTANTIATE_TEST_SUITE_P(App, AppOptionsTest,
    ::testing::Values(OptionsCase { {}, false, false, "", "" },
        OptionsCase { { "--virtual-camera" }, false, true, "", "" },
        OptionsCase {
            { "--virtual-camera=Korvix Q9,Acme:nostill" }, false, true, "Korvix Q9,Acme:nostill", "" },
        OptionsCase { { "--help" }, true, false, "", "" },
        OptionsCase { { "--virtual-cameras" }, false, false, "", "--virtual-cameras" },
        OptionsCase { { "photo.jpg" }, false, false, "", "photo.jpg" },
        OptionsCase { { "--version" }, false, false, "", "", true, false },
        OptionsCase { { "--in-config-folder", "--virtual-camera" }, false, true, "", "", false, true },
        OptionsCase { { "--in-config-folder=x" }, false, false, "", "--in-config-folder=x" }));

// A null pointer stands for an environment variable that is not set.
struct ConfigFolderCase {
    const char* xdgConfigHome;
    const char* home;
    std::string folder;
};

class ConfigFolderTest : public ::testing::TestWithParam<ConfigFolderCase> { };

TEST_P(ConfigFolderTest, FollowsTheXdgRules)
{
    EXPECT_EQ(CTrelvixApp::ConfigFolder(GetParam().xdgConfigHome, GetParam().home), GetParam().folder);
}

// An absolute config home gets "/trelvix" appended; a null, empty or relative one falls back to
// home plus "/.config/trelvix"; with no home either, the folder is empty.
INSTANTIATE_TEST_SUITE_P(App, ConfigFolderTest,
    ::testing::Values(ConfigFolderCase { "/x/conf", "/home/u", "/x/conf/trelvix" },
        ConfigFolderCase { nullptr, "/home/u", "/home/u/.config/trelvix" },
        ConfigFolderCase { "", "/home/u", "/home/u/.config/trelvix" },
        ConfigFolderCase { "relative", "/home/u", "/home/u/.config/trelvix" },
        ConfigFolderCase { nullptr, nullptr, "" }, ConfigFolderCase { nullptr, "", "" }));

TEST(VirtualCameraListTest, NamesAndStillOutputs)
{
    // An empty list still gives one camera, Korvix Q9, with a still output.
    const auto none = media::ParseVirtualCameraList("");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].friendlyName, "Korvix Q9");
    EXPECT_TRUE(none[0].hasStillOutput);

    // Commas separate cameras, and a ":nostill" suffix turns off the still output and is not part
    // of the name.
    const auto two = media::ParseVirtualCameraList("Acme Scope,Korvix Q9:nostill");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].friendlyName, "Acme Scope");
    EXPECT_TRUE(two[0].hasStillOutput);
    EXPECT_EQ(two[1].friendlyName, "Korvix Q9");
    EXPECT_FALSE(two[1].hasStillOutput);
}

TEST(HelpTextTest, NamesTheOption)
{
    // Each text only has to appear somewhere in the help, and a miss reports which one through the
    // streamed option.
    for (const char* option :
        { "--virtual-camera[=LIST]", ":nostill", ":micrometer", "--in-config-folder", "--version", "--help" })
        EXPECT_NE(std::string(CTrelvixApp::HelpText()).find(option), std::string::npos) << option;
}
