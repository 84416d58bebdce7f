/*
 * Checks reading points from text files and writing them back, using real files of exact bytes.
 * The fixture gives each test a directory of its own; Write puts the bytes there and returns the
 * UTF-16 path the loaders take, and Import chains that with a CSV load and hands back the message,
 * empty on success. Targets are mostly seeded with a point of id 7 beforehand, so a refused load
 * shows as that point still standing and a good one as that point replaced. Two readers with
 * different rules are covered: the strict comma-separated one and the looser line reader.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win/Utf.h"
#include "workspaces/editors/PointTextFiles.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kNotFinite[] = "Недопустимое число (nan, inf или слишком большое) в строке ";

// The directory name joins the process id and the test name, so test processes running side by
// side do not delete each other's files.
class PointFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TESSARO_TEST_TMP, when set, replaces the system's temporary directory as the parent.
        const char* tmp = std::getenv("TESSARO_TEST_TMP");
        dir_ = (tmp ? fs::path(tmp) : fs::temp_directory_path()) /
               ("point-files-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before TearDown can leave a directory of the same name, so it is
        // removed before a fresh one is made.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the full path in UTF-16. A second call with the same name replaces the file's
    // content.
    std::u16string Write(const std::string& bytes, const std::string& name = "points.csv")
    {
        const fs::path p = dir_ / name;
        // Binary mode keeps LF, CR LF and lone CR as the test wrote them. The stream is a
        // temporary, so it is flushed and closed at the end of this statement, before a loader
        // opens the file.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.u16string();
    }
    std::string Import(const std::string& bytes, ValuesLayer& layer)
    {
        // The path string is a temporary that lives until the end of the full expression, so its
        // pointer holds for the whole import. The message is copied into the returned string
        // before the temporaries go. The cast relies on WCHAR being a 16-bit unit like char16_t.
        return PointFiles::ImportCsvFile(reinterpret_cast<const WCHAR*>(Write(bytes).c_str()), layer).Text();
    }
    fs::path dir_;
};

// A layer that already holds one point, so that a failed import shows it
// left the points alone.
void Seed(ValuesLayer& layer)
{
    // The fields are id, x, y, fit and value. Id 7 is more than the rows in these short files, so
    // numbering from 1 cannot produce it by chance.
    KVS::Append(layer.points, ValuePoint{7, 1.5f, 2.5f, 0.25f, 9.0f});
}

TEST_F(PointFilesTest, RowsOfLfAndCrLfFilesBecomePointsNumberedFromOne)
{
    // The same text is built with either line end and must give the same points.
    for (const char* eol : {"\n", "\r\n"}) {
        ValuesLayer layer;
        Seed(layer);
        // Rows that are blank or hold only spaces and tabs give no point. Spaces and tabs around a
        // number are skipped, text that is no number reads as 0, and one semicolon after the last
        // number is accepted. The leading bare LF also puts an LF line into the CR LF file.
        const std::string text = std::string("\n  \t") + eol + "1, 2, 3" + eol + eol + " 4 ,5\t,6 " + eol +
                                 "-1.5e1,-2.5E-1,0x10" + eol + "x,y,z" + eol + "7,8,9;" + eol + eol;
        ASSERT_EQ(Import(text, layer), "") << (eol[0] == '\r' ? "CR LF" : "LF");
        // Five and not six: the import replaces the seeded point instead of adding to it.
        ASSERT_EQ(layer.points.count, 5);
        // -1.5e1 is -15, -2.5E-1 is -0.25, hexadecimal 0x10 is 16, and x,y,z gives three zeros.
        const float expected[5][3] = {{1, 2, 3}, {4, 5, 6}, {-15, -0.25f, 16}, {0, 0, 0}, {7, 8, 9}};
        for (int32_t i = 0; i < 5; ++i) {
            const ValuePoint& p = layer.points[i];
            // Ids count points and not lines, so the blank lines between rows leave no gap.
            EXPECT_EQ(p.id, i + 1);
            EXPECT_EQ(p.x, expected[i][0]) << i;
            EXPECT_EQ(p.y, expected[i][1]) << i;
            EXPECT_EQ(p.value, expected[i][2]) << i;
            // An imported point has no fitted value yet, which NaN marks.
            EXPECT_TRUE(std::isnan(p.fit));
        }
    }
    // The last row may end the file without a line end; an empty file
    // leaves no points.
    ValuesLayer layer;
    ASSERT_EQ(Import("1, 2, 3\n4,5,6", layer), "");
    EXPECT_EQ(layer.points.count, 2);
    EXPECT_EQ(layer.points[1].id, 2);
    // The layer still holds the two points of the import above, so a count of 0 shows that an
    // empty file succeeds and clears them.
    ASSERT_EQ(Import("", layer), "");
    EXPECT_EQ(layer.points.count, 0);
}

TEST_F(PointFilesTest, DefectsNameTheirLineAndLeaveThePoints)
{
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"1,2", "Неожиданный конец файла в строке 1"},
        {"1,2,3\n\n1,2,3,4\n", "Несовместимый ситаксис в строке 3"},
        {"1;2;3\n", "Несовместимый ситаксис в строке 1"},
        {"1 2 3\n", "Несовместимый ситаксис в строке 1"},
        {"1,2,3\r\n4,5,6\r7,8,9\r\n", "Несовместимый ситаксис в строке 2"},  // a lone CR is no line end
        {"\xD5\xEE\xF0,y,z\r\n1,2,3\r\n", "Неверная кодировка в строке 1"},     // a single-byte code page
        {"1,2,3\r\n4,5,", "Неожиданный конец файла в строке 2"},
        {"1.00; 2.00; 6.00\r\n", "Несовместимый ситаксис в строке 1"},       // an export is no CSV file
        // Numbers no fit can take, in any field, refused with their row's
        // line as a syntax error is (the rows before them were fine).
        {"1,2,3\n4,5,nan\n7,8,inf\n", std::string(kNotFinite) + "2"},
        {"1,2,3\n\n\n7,8,inf\n", std::string(kNotFinite) + "4"},
        {"1,2,3\r\n-INF, 5, 6\r\n", std::string(kNotFinite) + "2"},
        {"1,2,3\n4,NaN(1),6\n", std::string(kNotFinite) + "2"},
        {"1,2,3\n4,5,6\n7,8,1e39", std::string(kNotFinite) + "3"}, // beyond the float range
    };
    for (const Case& c : cases) {
        ValuesLayer layer;
        Seed(layer);
        EXPECT_EQ(Import(c.text, layer), c.message) << c.text;
        // Several cases have good rows before the defect. One point with id 7 means those rows
        // were not stored either: an import takes the whole file or nothing.
        ASSERT_EQ(layer.points.count, 1);
        EXPECT_EQ(layer.points[0].id, 7);
    }
}

TEST_F(PointFilesTest, PathsAreCheckedBeforeAnythingIsRead)
{
    ValuesLayer layer;
    Seed(layer);
    std::u16string missing = (dir_ / "нет.csv").u16string();
    // A missing file gives a message without a line number, since no line was reached.
    EXPECT_STREQ(PointFiles::ImportCsvFile(reinterpret_cast<const WCHAR*>(missing.c_str()), layer).Text(),
                 "Не удается открыть файл");
    // A valid file under a path of 128 characters is refused; 127 are read.
    const std::u16string base = (dir_ / "").u16string();
    // Keeps the subtraction below from wrapping round, as size_t has no negative values: with a
    // base of 99 and a length of 127 the name still gets 24 letters.
    ASSERT_LT(base.size(), 100u);
    // The refused length comes first, because the import at 127 replaces the seeded point that the
    // check at 128 looks for.
    for (size_t length : {size_t{128}, size_t{127}}) {
        // The base already ends in a separator and ".csv" takes 4, so a base of 60 with a length
        // of 128 needs a name of 64 letters.
        const std::string name(length - base.size() - 4, 'a');
        const std::u16string path = Write("1,2,3\n", name + ".csv");
        ASSERT_EQ(path.size(), length);
        const std::string message = PointFiles::ImportCsvFile(reinterpret_cast<const WCHAR*>(path.c_str()), layer).Text();
        if (length == 128) {
            EXPECT_EQ(message, PointFiles::kPathTooLong);
            EXPECT_EQ(layer.points[0].id, 7);
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(layer.points[0].x, 1.0f);
        }
    }
}

TEST_F(PointFilesTest, VariationLayersImportAndExportOneVariationPerLine)
{
    ApproxValuesLayer layer;
    ASSERT_STREQ(PointFiles::ImportCsvFile(reinterpret_cast<const WCHAR*>(Write("1,2,3\n3,4,5\n-1.005,2.5,7\n").c_str()),
                                           layer)
                     .Text(),
                 "");
    // Variation layers go through the same CSV import, with numbering from 1 and no variations to
    // begin with.
    ASSERT_EQ(layer.points.count, 3);
    EXPECT_EQ(layer.points[2].id, 3);
    EXPECT_EQ(layer.points[2].variations.count, 0);
    const float first[] = {5.0f, 6.0f};
    const float third[] = {1.0f, 2.345f, 8.0f};
    // The first point gets two variations, the third gets three and the second keeps none, so each
    // export below has a point to leave out.
    KVS::AssignCopy(layer.points.items[0].variations, 2, first);
    KVS::AssignCopy(layer.points.items[2].variations, 3, third);
    const std::u16string out = (dir_ / "export.csv").u16string();
    // The variation number counts from 1: 2 picks 6 from the first point and 2.345 from the third.
    ASSERT_TRUE(PointFiles::ExportVariation(reinterpret_cast<const WCHAR*>(out.c_str()), layer.points, 2));
    std::ifstream in(dir_ / "export.csv", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A line holds x, y and the chosen variation; the imported values 3 and 7 are not written.
    // Rounding works on the stored floats: -1.005f lies just nearer zero than -1.005 and gives
    // -1.00, while 2.345f lies just above 2.345 and gives 2.35.
    EXPECT_EQ(bytes, "1.00; 2.00; 6.00\r\n-1.00; 2.50; 2.35\r\n");
    // The same path is used again, so the check below also shows that an export replaces the file
    // instead of appending to it.
    ASSERT_TRUE(PointFiles::ExportVariation(reinterpret_cast<const WCHAR*>(out.c_str()), layer.points, 3));
    std::ifstream again(dir_ / "export.csv", std::ios::binary);
    const std::string third3((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(third3, "-1.00; 2.50; 8.00\r\n"); // a point with fewer variations is left out
    // The directory "no" does not exist and is not created, so the export reports failure.
    EXPECT_FALSE(PointFiles::ExportVariation(reinterpret_cast<const WCHAR*>((dir_ / "no/such.csv").u16string().c_str()),
                                             layer.points, 1));
}

// Point lines: each case a file and the points it gives (x, y, value or x,
// y, z, value), or the message; a failed load leaves the seeded point.
TEST_F(PointFilesTest, PointLinesGiveThePointsOrTheFailingLine)
{
    // One text is loaded twice, as 3-number and as 4-number points, so each load has its own
    // expected points and message. An empty message means success, even with no points expected.
    struct Case {
        std::string text;
        std::vector<std::vector<float>> plane; // of a 3-number load
        std::string planeMessage;
        std::vector<std::vector<float>> box; // of a 4-number load
        std::string boxMessage;
    };
    const std::string longLine = std::string(991, ' ') + "1 2 3 4 5\n"; // 1000 bytes and its LF
    // 992 spaces and 7 characters make 999 bytes. The CR LF is not counted, so the line is still
    // accepted.
    const std::string fullLine = std::string(992, ' ') + "1 2 3 4\r\n"; // 999 bytes and its line end
    // A line is skipped when it starts with a slash or holds only separators, but is still
    // counted. With a space before the slash it is data, and "/1" reads as 0. Trailing text after
    // a number is dropped: "2.5e+2x" is 250. "1,5;2,5;3;9" has several tokens, so it reads 1.5,
    // 2.5, 3, 9, while the single token "1,5,2" splits into 1, 5, 2. Too few numbers is reported
    // before a bad one: "4,5,nan" fails as not finite for three numbers, but as too short for
    // four.
    const Case cases[] = {
        {"// header\r\n1 2 3 4\r\n\r\n ;\t\r\n1,5;2,5;3;9\n", {{1, 2, 3}, {1.5f, 2.5f, 3}}, "",
         {{1, 2, 3, 4}, {1.5f, 2.5f, 3, 9}}, ""},
        {" /1 2 3 7\n- 2 3 -4e1\n0x10 abc 2.5e+2x 1\n", {{0, 2, 3}, {0, 2, 3}, {16, 0, 250}}, "",
         {{0, 2, 3, 7}, {0, 2, 3, -40}, {16, 0, 250, 1}}, ""},
        {"1 2 3 4\n\n7 8\n9 9 9 9\n", {}, "Недостаточно чисел в строке 3", {}, "Недостаточно чисел в строке 3"},
        {"1 2 3\n", {{1, 2, 3}}, "", {}, "Недостаточно чисел в строке 1"},
        // A CSV row is one token with commas: its commas separate; a line
        // of several tokens keeps its decimal commas.
        {"1,5,2\n3.5,4,-1e1\n", {{1, 5, 2}, {3.5f, 4, -10}}, "", {}, "Недостаточно чисел в строке 1"},
        {"1,5,2,7\n", {{1, 5, 2}}, "", {{1, 5, 2, 7}}, ""},
        {"1 2 3 4\n1,5 2,5\n", {}, "Недостаточно чисел в строке 2", {}, "Недостаточно чисел в строке 2"},
        // Numbers no fit can take: refused with the line when they are kept,
        // ignored past the count.
        {"1 2 3 4\n4,5,nan\n", {}, std::string(kNotFinite) + "2", {}, "Недостаточно чисел в строке 2"},
        {"1 2 3 inf\n", {{1, 2, 3}}, "", {}, std::string(kNotFinite) + "1"},
        {"/ x y z v\n1 2 3 4\n7;-inf;9;1\n", {}, std::string(kNotFinite) + "3", {}, std::string(kNotFinite) + "3"},
        {"1 2 3 4\n1 2 1e39 4\n", {}, std::string(kNotFinite) + "2", {}, std::string(kNotFinite) + "2"},
        {"/ only\n\n", {}, "", {}, ""},
        {"1 2 3 4\n" + fullLine + std::string(992, ' ') + "5 6 7 8", {{1, 2, 3}, {1, 2, 3}, {5, 6, 7}}, "",
         {{1, 2, 3, 4}, {1, 2, 3, 4}, {5, 6, 7, 8}}, ""},
        {"1 2 3 4\n" + longLine, {}, "Строка длиннее 999 байт: строка 2", {}, "Строка длиннее 999 байт: строка 2"},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Adds the case's index to failures reported within this pass, since the checks below do
        // not print the text.
        SCOPED_TRACE(index++);
        const std::u16string path = Write(c.text, "points.txt");
        // Points into path, which has to stay alive and unchanged through both loads.
        const WCHAR* wpath = reinterpret_cast<const WCHAR*>(path.c_str());

        KVS::DynArray<TableValuePoint> plane{};
        KVS::Append(plane, TableValuePoint{7, 1.0f, 1.0f, 1.0f, 0.5f});
        // The element type of the array decides how many numbers a line must have: three here,
        // four for ValuePoint3D below. Numbers beyond that are ignored.
        EXPECT_EQ(std::string(PointFiles::LoadPointLines(wpath, plane).Text()), c.planeMessage);
        if (c.planeMessage.empty()) {
            // The count must match before the loop uses it to index the expected rows.
            ASSERT_EQ(plane.count, static_cast<int32_t>(c.plane.size()));
            for (int32_t i = 0; i < plane.count; ++i) {
                const TableValuePoint& p = plane[i];
                EXPECT_EQ(p.id, i + 1);
                EXPECT_EQ(std::vector<float>({p.x, p.y, p.value}), c.plane[static_cast<size_t>(i)]);
                EXPECT_TRUE(std::isnan(p.fit));
            }
        } else {
            // The bad line is often not the first, so a single point with id 7 shows that the
            // earlier good lines were dropped too.
            ASSERT_EQ(plane.count, 1);
            EXPECT_EQ(plane[0].id, 7);
        }
        KVS::DynArrayFree(plane);

        KVS::DynArray<ValuePoint3D> box{};
        KVS::Append(box, ValuePoint3D{7, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f});
        EXPECT_EQ(std::string(PointFiles::LoadPointLines(wpath, box).Text()), c.boxMessage);
        if (c.boxMessage.empty()) {
            ASSERT_EQ(box.count, static_cast<int32_t>(c.box.size()));
            for (int32_t i = 0; i < box.count; ++i) {
                const ValuePoint3D& p = box[i];
                EXPECT_EQ(p.id, i + 1);
                EXPECT_EQ(std::vector<float>({p.x, p.y, p.z, p.value}), c.box[static_cast<size_t>(i)]);
                EXPECT_TRUE(std::isnan(p.fit));
            }
        } else {
            ASSERT_EQ(box.count, 1);
            EXPECT_EQ(box[0].id, 7);
        }
        KVS::DynArrayFree(box);
    }

    // Variation points come without variations; a missing file and a long
    // path are refused before anything changes.
    KVS::DynArray<TableVariationPoint> variations{};
    const float fitted[] = {4.0f};
    // Seeds a point that does have a variation, so the load has to replace it and not just fill in
    // new coordinates.
    TablePoints::AppendVariation(variations, 3, 0.0f, 0.0f, 0.0f, fitted, 1);
    const std::u16string good = Write("1 2 3\n4 5 6\n", "v.txt");
    EXPECT_STREQ(PointFiles::LoadPointLines(reinterpret_cast<const WCHAR*>(good.c_str()), variations).Text(), "");
    ASSERT_EQ(variations.count, 2);
    EXPECT_EQ(variations[1].value, 6.0f);
    EXPECT_EQ(variations[1].variations.count, 0);
    const std::u16string missing = (dir_ / "none.txt").u16string();
    EXPECT_STREQ(PointFiles::LoadPointLines(reinterpret_cast<const WCHAR*>(missing.c_str()), variations).Text(),
                 "Не удается открыть файл");
    // 128 UTF-16 units, one too many. No such file exists either, so getting the length message
    // shows that the length is checked before the file is opened.
    const std::u16string longPath = std::u16string(u"/") + std::u16string(127, u'д');
    EXPECT_STREQ(PointFiles::LoadPointLines(reinterpret_cast<const WCHAR*>(longPath.c_str()), variations).Text(),
                 PointFiles::kPathTooLong);
    EXPECT_EQ(variations.count, 2);
    // These points hold arrays of their own, so the list goes through ClearVariations and not
    // through the DynArrayFree used for the plain points.
    TablePoints::ClearVariations(variations);
}

} // namespace
