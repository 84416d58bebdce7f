// The Z-point file and the random fill.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/Exceptions.h"
#include "platform/win/Crt.h"
#include "workspaces_extra/pkgmodel/ZPoints.h"

using namespace PackageModel;

namespace {

// The stream is a temporary, so the file is flushed and closed before the path is returned; binary
// mode keeps the "\r\n" ends as written.
std::string Write(const char* name, const std::string& text)
{
    const char* dir = std::getenv("TESSARO_TEST_TMP");
    const std::string path = std::string(dir ? dir : "/tmp") + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(ZPointFile, ReadsCommasSemicolonsDashesAndSkipsBlankLines)
{
    ZPointSet set;
    // Five lines give two points: the first is a comment, and the third and fourth hold no token.
    // In the last line the lone '-' reads as 0 while "-4.25" is an ordinary number.
    ASSERT_TRUE(set.LoadFile(Write("zp-good.txt", "/ x y z\r\n1,5;2;3\r\n\r\n ;\t\n-\t-4.25 7e1\n").c_str()));
    ASSERT_EQ(set.points.size(), 2u);
    EXPECT_EQ(set.points[0].id, 1);
    EXPECT_EQ(set.points[0].x, 1.5f);
    EXPECT_EQ(set.points[0].y, 2.0f);
    EXPECT_EQ(set.points[0].z, 3.0f);
    EXPECT_EQ(set.points[1].id, 2);
    EXPECT_EQ(set.points[1].x, 0.0f);
    EXPECT_EQ(set.points[1].y, -4.25f);
    EXPECT_EQ(set.points[1].z, 70.0f);
    EXPECT_EQ(set.points[1].flag, 0);
    EXPECT_EQ(set.points[1].weight, 0.0f);
}

TEST(ZPointFile, AShortLineOrAMissingFileKeepsTheOldPoints)
{
    ZPointSet set;
    set.points.push_back({9, 1, 2, 3, 1, 0.5f});
    // The first line is good and the second is short, so this also shows that points read before
    // the failure are dropped.
    EXPECT_FALSE(set.LoadFile(Write("zp-short.txt", "1 2 3\n4 5\n").c_str()));
    EXPECT_FALSE(set.LoadFile(Write("zp-short.txt", "1 2 3\n4 5\n").append(".none").c_str()));
    ASSERT_EQ(set.points.size(), 1u);
    EXPECT_EQ(set.points[0].id, 9);
    // An empty file is a success with no points, and it does replace the old ones.
    EXPECT_TRUE(set.LoadFile(Write("zp-empty.txt", "").c_str()));
    EXPECT_TRUE(set.points.empty());
}

TEST(ZPointRandom, DrawsZThenYThenXFromTheThreadGenerator)
{
    Win::CrtSrand(1);
    // The generator's first draws from seed 1: 41, 18467, 6334, 26500, 19169, 15724.
    const ZPointSet set = ZPointSet::ZPointSetRandom(u"r", 2, 10, 20, 110, 220, -5, 5);
    ASSERT_EQ(set.points.size(), 2u);
    constexpr float k = static_cast<float>(1.0 / 32767.0);
    // The expected values repeat the float operations of FillRandom, so exact equality holds; here
    // z is about -4.99.
    EXPECT_EQ(set.points[0].z, 41 * k * 10.0f - 5.0f);
    EXPECT_EQ(set.points[0].y, 200.0f * (18467 * k) + 20.0f);
    EXPECT_EQ(set.points[0].x, 100.0f * (6334 * k) + 10.0f);
    EXPECT_EQ(set.points[1].id, 2);
    // Each point takes three draws, which makes the second point's x the sixth one.
    EXPECT_EQ(set.points[1].x, 100.0f * (15724 * k) + 10.0f);
    EXPECT_THROW(ZPointSet::ZPointSetRandom(u"r", -1, 0, 0, 1, 1, 0, 1), KVS::ERange);
    EXPECT_THROW(ZPointSet::ZPointSetRandom(std::u16string(128, u'n'), 1, 0, 0, 1, 1, 0, 1), KVS::EOverflow);
}

} // namespace
