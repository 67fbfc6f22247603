// The picture listing of a folder and its name order.
#include "store/ImageList.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using testsupport::TempDir;
using testsupport::WriteFileBytes;

TEST(NtfsNameLess, Table)
{
    const struct {
        std::string a, b;
        bool less;
    } cases[] = {
        { "20240101120000-1.jpg", "20240101120000.jpg", true }, // '-' before '.'
        { "20240101120000.jpg", "20240101120000-1.jpg", false },
        { "20240101120000-2.jpg", "20240101120000-10.jpg", false }, // by character, not number
        { "20240101115959.jpg", "20240101120000.jpg", true },
        { "a.jpg", "B.jpg", true }, // letter case ignored
        { "b.jpg", "A.jpg", false },
        { "Z.jpg", "_.jpg", true }, // '_' after the upper-case letters
        { "z.jpg", "_.jpg", true },
        { "abc.jpg", "abc.jpgx", true }, // a prefix first
        { "\xC3\xA9.jpg", "z.jpg", false }, // other bytes raw, after ASCII
        { "\xC3\xA9.jpg", "\xC3\xA8.jpg", false },
        { "A.jpg", "a.jpg", true }, // same but for case: still a total order
        { "a.jpg", "A.jpg", false },
        { "same.jpg", "same.jpg", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(store::NtfsNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// The sort with its keys made once gives the order of NtfsNameLess itself, from
// any starting order, for names that differ only where the rule is subtle.
TEST(SortNtfs, SameOrderAsTheComparison)
{
    const std::vector<std::string> names = { "20240101120000.jpg", "20240101120000-1.jpg",
        "20240101120000-2.jpg", "20240101120000-10.jpg", "20240101115959.jpg", "a.jpg", "A.jpg", "a.JPG",
        "A.JPG", "b.jpg", "B.jpg", "Zeta.jpg", "zeta.jpg", "ZETA.jpg", "_u.jpg", "^u.jpg", "`u.jpg", "[u.jpg",
        "{u.jpg", "~u.jpg", "abc.jpg", "abc.jpgx", "ab.jpg", "ABC.jpg", "abcd.jpg", "\xC3\xA9.jpg",
        "\xC3\xA8.jpg", "\xC3\x89.jpg", "\xFF\xFE q'\"uote.jpg", "\x7F.jpg", "\x80.jpg", " .jpg", "0.jpg",
        "9.jpg", ".jpg", "x", "X", "", std::string("n\0ul.jpg", 8), std::string("N\0ul.jpg", 8) };
    std::vector<std::string> expected = names;
    std::stable_sort(expected.begin(), expected.end(), store::NtfsNameLess);

    std::vector<std::string> start = names;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("start order " + std::to_string(round));
        std::vector<std::string> sorted = start;
        store::SortNtfs(sorted);
        EXPECT_EQ(sorted, expected);
        // Reversed, then rotated by a few places: other comparisons in the sort.
        std::reverse(start.begin(), start.end());
        std::rotate(start.begin(),
            start.begin() + 7 * (round + 1) % static_cast<std::ptrdiff_t>(start.size()), start.end());
    }
    std::vector<std::string> empty;
    store::SortNtfs(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(ListImages, MatchesAndOrder)
{
    TempDir dir;
    const std::string odd = "\xFF\xFE q'\"uote.jpg"; // not UTF-8, blanks and quotes
    for (const std::string& name : { std::string("20240101120000.jpg"), std::string("20240101120001.jpg"),
             std::string("20240101120000-1.jpg"), std::string("b.JPG"), std::string("Zeta.jpg"),
             std::string("_u.jPg"), odd, std::string("a.jpeg"), std::string("a.jpg.txt"), std::string("jpg"),
             std::string("20240101120000.txt"), std::string(".hidden.jpg.1234.part") })
        WriteFileBytes(dir.file(name), "x");
    ASSERT_EQ(::mkdir(dir.file("x.jpg").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0777), 0);
    WriteFileBytes(dir.file("sub/inner.jpg"), "x");

    const std::vector<std::string> expected = { "20240101120000-1.jpg", "20240101120000.jpg",
        "20240101120001.jpg", "b.JPG", "x.jpg", "Zeta.jpg", "_u.jPg", odd };
    EXPECT_EQ(store::ListImages(dir.path()), expected);
}

TEST(ListImages, MissingOrEmptyFolderGivesNothing)
{
    TempDir dir;
    EXPECT_TRUE(store::ListImages(dir.path()).empty());
    EXPECT_TRUE(store::ListImages(dir.file("missing")).empty());
    WriteFileBytes(dir.file("file.jpg"), "x");
    EXPECT_TRUE(store::ListImages(dir.file("file.jpg")).empty()); // not a folder
}

TEST(ListImages, TenThousandPicturesInOrder)
{
    TempDir dir;
    for (int i = 9999; i >= 0; --i) {
        char name[32];
        std::snprintf(name, sizeof name, "2024%010d.jpg", i);
        WriteFileBytes(dir.file(name), "");
    }
    const std::vector<std::string> names = store::ListImages(dir.path());
    ASSERT_EQ(names.size(), 10000u);
    EXPECT_EQ(names.front(), "20240000000000.jpg");
    EXPECT_EQ(names.back(), "20240000009999.jpg");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), store::NtfsNameLess));
}
