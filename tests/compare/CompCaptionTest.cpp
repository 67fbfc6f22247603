// The comparison pane's caption: the folder's last component in brackets.
#include "compare/CompCaption.h"

#include <gtest/gtest.h>

namespace {

struct CaptionCase {
    const char* folder;
    const char* expected;
};

class CompCaptionTest : public ::testing::TestWithParam<CaptionCase> { };

TEST_P(CompCaptionTest, TheLastComponentInBracketsThenTheName)
{
    EXPECT_EQ(compare::CompCaption(GetParam().folder, "20261215103000.jpg"), GetParam().expected)
        << "folder \"" << GetParam().folder << "\"";
}

INSTANTIATE_TEST_SUITE_P(Caption, CompCaptionTest,
    ::testing::Values(CaptionCase { "/home/kim/Scope", "[Scope]20261215103000.jpg" },
        CaptionCase { "/mnt/usb/Microscope Pictures", "[Microscope Pictures]20261215103000.jpg" },
        CaptionCase { "relative/Scope", "[Scope]20261215103000.jpg" },
        // A trailing separator names no component.
        CaptionCase { "/mnt/Scope/", "[Scope]20261215103000.jpg" },
        CaptionCase { "/mnt/Scope//", "[Scope]20261215103000.jpg" },
        // The root: an empty pair of brackets.
        CaptionCase { "/", "[]20261215103000.jpg" }, CaptionCase { "//", "[]20261215103000.jpg" },
        // No separator after the first character: the name alone.
        CaptionCase { "/Scope", "20261215103000.jpg" }, CaptionCase { "/Scope/", "20261215103000.jpg" },
        CaptionCase { "Scope", "20261215103000.jpg" }, CaptionCase { "S", "20261215103000.jpg" },
        CaptionCase { "", "20261215103000.jpg" },
        // The second character is examined.
        CaptionCase { "a/b", "[b]20261215103000.jpg" },
        // Bytes, not text.
        CaptionCase { "/data/\xe9\x01", "[\xe9\x01]20261215103000.jpg" }));

TEST(CompCaption, AnEmptyNameKeepsTheBrackets) { EXPECT_EQ(compare::CompCaption("/a/Scope", ""), "[Scope]"); }

} // namespace
