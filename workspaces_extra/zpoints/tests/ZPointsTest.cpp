/*
 * Checks the point set without a window: reading point lines, random filling, ownership of copies
 * and the box check behind the dialog's refusal. Most load tests start from the two points of
 * TwoPoints, so a replaced set and an untouched one can be told apart. The files are written to a
 * temporary directory first and read back through Load. Expected numbers are compared exactly, so
 * they are either binary fractions or computed by the same float formula as the code.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/Exceptions.h"
#include "platform/win/Crt.h"
#include "workspaces/core/RandomPoints.h"
#include "workspaces_extra/zpoints/ZPointListDialog.h"
#include "workspaces_extra/zpoints/ZPoints.h"

namespace {

using namespace ZPoints;

std::string TempPath(const char* name)
{
    // An unset or empty variable falls back to the current directory.
    const char* dir = std::getenv("TESSARO_TEST_TMP");
    return std::string(dir && *dir ? dir : ".") + "/" + name;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A set of two known points, to see that a failed load keeps them.
ZPointSet TwoPoints()
{
    ZPointSet set(u"старые");
    AppendPoint(set, 1.5f, 2.5f, 3.5f);
    AppendPoint(set, 4.0f, 5.0f, 6.0f);
    // AppendPoint leaves ids at 0; this makes them 1 and 2.
    RenumberPoints(set);
    return set;
}

TEST(ZPointSet, PointLinesReadWithCommasSemicolonsDashesAndSkippedLines)
{
    const std::string path = TempPath("zpoints_good.csv");
    std::ofstream(path) << "/ скважины\n"
                           "1,5;2,25;-3,75\n"
                           "\n"
                           " ;\t\n"
                           "10 - 7\r\n"
                           "4\t5\t6 99\n";
    ZPointSet set = TwoPoints();
    EXPECT_EQ(std::string(set.Load(Wide(path).c_str()).Text()), "");
    // Three and not five: the two old points are replaced, and the ids count points rather than
    // file lines.
    ASSERT_EQ(set.points.count, 3);
    const ZPoint want[] = {{1, 1.5f, 2.25f, -3.75f, 0, 0.0f}, {2, 10.0f, 0.0f, 7.0f, 0, 0.0f}, {3, 4.0f, 5.0f, 6.0f, 0, 0.0f}};
    for (int i = 0; i < 3; ++i) {
        const ZPoint& p = set.points[i];
        EXPECT_EQ(p.id, want[i].id) << i;
        EXPECT_EQ(p.x, want[i].x) << i;
        EXPECT_EQ(p.y, want[i].y) << i;
        EXPECT_EQ(p.z, want[i].z) << i;
        EXPECT_EQ(p.flag, 0) << i;
        EXPECT_EQ(p.weight, 0.0f) << i;
    }
    // The name is the caller's business (the editor gives it the path).
    EXPECT_EQ(std::u16string(set.name.Text()), u"старые");
}

TEST(ZPointSet, ABadFileIsRefusedNamingItsLineAndKeepsThePoints)
{
    struct Case {
        const char* file;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"zpoints_short.csv", "1 2 3\n4 5 6\n7 8\n9 10 11\n", "Недостаточно чисел в строке 3"},
        {"zpoints_comment_short.csv", "/ x y z\n1 2 3\n4;5\n", "Недостаточно чисел в строке 3"},
        {"zpoints_inf.csv", "/ x y z\n1 2 3\n4 inf 6\n", "Недопустимое число (nan, inf или слишком большое) в строке 3"},
        {"zpoints_nan.csv", "1 2 nan\n", "Недопустимое число (nan, inf или слишком большое) в строке 1"},
        {"zpoints_huge.csv", "1 2 3\n4 5 1e39\n", "Недопустимое число (nan, inf или слишком большое) в строке 2"},
    };
    for (const Case& c : cases) {
        const std::string path = TempPath(c.file);
        std::ofstream(path) << c.text;
        ZPointSet set = TwoPoints();
        EXPECT_EQ(std::string(set.Load(Wide(path).c_str()).Text()), c.message) << c.file;
        // Good lines before the bad one must not reach the set either.
        ASSERT_EQ(set.points.count, 2) << c.file;
        EXPECT_EQ(set.points[0].x, 1.5f) << c.file;
        EXPECT_EQ(set.points[1].z, 6.0f) << c.file;
    }
    ZPointSet set = TwoPoints();
    EXPECT_FALSE(set.LoadFile(Wide(TempPath("zpoints_missing.csv")).c_str()));
    EXPECT_EQ(set.points.count, 2);
    // A file with no point lines is a success, not an error, and leaves the set empty.
    const std::string empty = TempPath("zpoints_empty.csv");
    std::ofstream(empty) << "\n/ nothing\n";
    EXPECT_TRUE(set.LoadFile(Wide(empty).c_str()));
    EXPECT_EQ(set.points.count, 0);
}

// A line of 999 bytes before its LF is read; one byte more refuses the file
// (read in pieces, the rest would pass for a line of its own).
TEST(ZPointSet, PointLinesUpTo999BytesAreReadALongerOneRefusesTheFile)
{
    for (const size_t length : {size_t(999), size_t(1000)}) {
        std::string line = "1 2 3";
        // The line is five characters, then blanks, then "44": for 999 that is 5 + 992 + 2. The
        // three numbers that matter stand at the front, and the 44 is an ignored fourth.
        line.append(length - line.size() - 2, ' ');
        line += "44";
        ASSERT_EQ(line.size(), length);
        const std::string path = TempPath("zpoints_long.csv");
        std::ofstream(path) << "5 6 7\n" << line << "\n8 9 10\n";
        ZPointSet set = TwoPoints();
        const std::string message = set.Load(Wide(path).c_str()).Text();
        if (length == 999) {
            EXPECT_EQ(message, "");
            ASSERT_EQ(set.points.count, 3);
            EXPECT_EQ(set.points[1].z, 3.0f);
        } else {
            EXPECT_EQ(message, "Строка длиннее 999 байт: строка 2");
            EXPECT_EQ(set.points.count, 2);
        }
    }
}

// Numbers keep their decimal point whatever the process locale says.
TEST(ZPointSet, PointLinesIgnoreADecimalCommaLocale)
{
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied because later setlocale calls may overwrite the string the pointer refers to.
    const std::string saved = previous ? previous : "C";
    bool comma = false;
    // Locale names differ between systems, so several are tried and the decimal point is checked
    // instead of trusting the name.
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            comma = true;
            break;
        }
    if (!comma) {
        // A locale tried above may have been set although it has no decimal comma, so it is undone
        // before skipping.
        std::setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    const std::string path = TempPath("zpoints_locale.csv");
    // The line mixes a point, a comma and an exponent; -3.75e1 is -37.5. A parser that followed
    // the locale would stop at the point in 1.5.
    std::ofstream(path) << "1.5 2,25 -3.75e1\n";
    ZPointSet set;
    const std::string message = set.Load(Wide(path).c_str()).Text();
    // Restored before the checks, since a failing ASSERT returns at once and would leave the
    // locale set for later tests.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(message, "");
    ASSERT_EQ(set.points.count, 1);
    EXPECT_EQ(set.points[0].x, 1.5f);
    EXPECT_EQ(set.points[0].y, 2.25f);
    EXPECT_EQ(set.points[0].z, -37.5f);
}

TEST(ZPointSet, RandomPointsDrawZThenYThenXOverTheBox)
{
    // The generator is seeded twice with the same value: the first run records six raw draws,
    // three per point, and the second feeds the same six to the code under test.
    Win::CrtSrand(1);
    int draws[6];
    for (int& d : draws)
        d = Win::CrtRand();
    // Maps a raw draw to lo and upward, so a draw of 0 gives lo itself. The order of the float
    // operations matters, because the results are compared for equality.
    auto at = [](int r, float lo, float hi) { return (hi - lo) * (float(r) * RandomPoints::kDrawScale) + lo; };

    Win::CrtSrand(1);
    // The ranges are 100 wide in x, 50 in y and 10 in z, so swapped arguments or draws would show.
    const ZPointSet set = ZPointSet::ZPointSetRandom(u"случайные", 2, 10.0f, 20.0f, 110.0f, 70.0f, -5.0f, 5.0f);
    ASSERT_EQ(set.points.count, 2);
    for (int i = 0; i < 2; ++i) {
        const ZPoint& p = set.points[i];
        EXPECT_EQ(p.id, i + 1);
        // Point i uses draws 3i to 3i + 2: the second takes draw 3 for z, 4 for y and 5 for x.
        EXPECT_EQ(p.z, at(draws[3 * i], -5.0f, 5.0f));
        EXPECT_EQ(p.y, at(draws[3 * i + 1], 20.0f, 70.0f));
        EXPECT_EQ(p.x, at(draws[3 * i + 2], 10.0f, 110.0f));
        EXPECT_EQ(p.flag, 0);
        EXPECT_EQ(p.weight, 0.0f);
    }

    ZPointSet other = TwoPoints();
    EXPECT_THROW(other.FillRandom(-1, 0, 0, 1, 1, 0, 1), KVS::ERange);
    EXPECT_EQ(other.points.count, 2);
    // Zero is a valid count that empties the set, unlike -1, which throws and keeps both points.
    other.FillRandom(0, 0, 0, 1, 1, 0, 1);
    EXPECT_EQ(other.points.count, 0);
    // 127 characters are the longest name accepted, so 128 is the first length to throw.
    EXPECT_THROW(ZPointSet::ZPointSetRandom(std::u16string(128, u'a').c_str(), 1, 0, 0, 1, 1, 0, 1), KVS::EOverflow);
}

TEST(ZPointSet, CopiesOwnTheirPoints)
{
    ZPointSet a = TwoPoints();
    ZPointSet b = a;
    // Changing and growing b would show in a if they shared one array.
    b.points[0].x = 100.0f;
    AppendPoint(b, 7, 8, 9);
    EXPECT_EQ(a.points.count, 2);
    EXPECT_EQ(a.points[0].x, 1.5f);
    EXPECT_EQ(b.points[2].id, 0);
    // Assignment over a set that already has points, where the copy constructor above started from
    // nothing.
    a = b;
    EXPECT_EQ(a.points.count, 3);
    EXPECT_EQ(a.points[0].x, 100.0f);
    RemovePoint(a, 0);
    // The second point has moved to index 0, bringing its z of 6.
    EXPECT_EQ(a.points[0].z, 6.0f);
    EXPECT_EQ(b.points.count, 3);
    // Two points are left, so index 2 is just past the end.
    EXPECT_THROW(RemovePoint(a, 2), KVS::ERange);
}

TEST(ZPointListDialog, AcceptingRefusesAPointOutsideTheBoxNamingItsRow)
{
    const WorldBox box{0.0f, 0.0f, -10.0f, 100.0f, 50.0f, 10.0f};
    struct Case {
        float x, y, z;
        bool inside;
    };
    // The first two cases are opposite corners, as edges count as inside. The next six pass one
    // bound each by 0.01, and the last two are not finite.
    const Case cases[] = {
        {0.0f, 0.0f, -10.0f, true},    {100.0f, 50.0f, 10.0f, true}, {-0.01f, 25.0f, 0.0f, false},
        {100.01f, 25.0f, 0.0f, false}, {50.0f, -0.01f, 0.0f, false}, {50.0f, 50.01f, 0.0f, false},
        {50.0f, 25.0f, -10.01f, false}, {50.0f, 25.0f, 10.01f, false}, {NAN, 25.0f, 0.0f, false},
        {50.0f, 25.0f, INFINITY, false},
    };
    for (const Case& c : cases) {
        ZPointSet set = TwoPoints(); // both inside
        AppendPoint(set, c.x, c.y, c.z);
        // This point has index 3 and x = 200 against the limit of 100. If the case point at index
        // 2 is inside, the search goes on to this one and names row 4; otherwise it stops at row
        // 3.
        AppendPoint(set, 200.0f, 0.0f, 0.0f); // behind it: only the first is named
        const KVS::WideString message = ZPointListDialog::OutsideMessage(set, box);
        EXPECT_EQ(FirstPointOutside(set, box), c.inside ? 3 : 2) << c.x << ' ' << c.y << ' ' << c.z;
        EXPECT_EQ(std::u16string(message.Text()), c.inside ? u"Точка в строке 4 лежит вне области."
                                                           : u"Точка в строке 3 лежит вне области.");
    }
    EXPECT_TRUE(ZPointListDialog::OutsideMessage(TwoPoints(), box).IsEmpty());
}

} // namespace
