/*
 * Loads 2D field projects from disk into a Field2DModel and saves them back, comparing bytes,
 * error texts and loaded values. The usual input is the golden file: the fixture writes it to a
 * scratch folder as in.tsro, often with one edit, loads it, and saves the model beside it as
 * out.tsro. Loader, saver and models share one template store, where the weight sets of a file are
 * matched to templates. Loader and saver both report through a text that is empty on success, so a
 * test checks that text before the content. The expected line numbers count lines of the golden
 * file, so a line added to or taken from that file shifts them in the tables below.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "project/ProjectFile.h"
#include "project/tests/TestFiles.h"

namespace {

// Two 16-bit halves: (1 << 16) | 2 is 0x10002, major version above minor. Together with
// kVersionLow it must come out as the 1.2.3 in the golden file's root tag, or the byte comparisons
// fail.
constexpr uint32_t kVersionHigh = (1u << 16) | 2u; // 1.2
constexpr uint32_t kVersionLow = 3u;

// The macro has to expand to a string literal, as it is joined to the file name at compile time.
// The bytes must arrive unchanged, CR included: the tests compare them whole and search them for
// "\r\n".
std::string Golden() { return testfiles::ReadAll(TESSARO_PROJECT_TEST_DATA "/golden.tsro"); }

std::string Lf(std::string s)
{
    // Drops each CR wherever it stands, which for CRLF text leaves plain LF line ends and the same
    // number of lines.
    std::string out;
    for (char c : s)
        if (c != '\r')
            out += c;
    return out;
}

// Replaces the first occurrence of `from`, which must be there.
std::string Edit(std::string s, const std::string& from, const std::string& to)
{
    // A missing `from` is a non-fatal failure and the text comes back unedited, so a golden file
    // that has changed shows up here by the text that was not found. Only the first match is
    // replaced: where an element occurs more than once, `from` must carry enough of its value or
    // surroundings to pick the right one.
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

// Gives each test its own scratch folder and template store. Models are locals of the tests and
// hold a pointer to store_, so they go before the fixture does.
class ProjectFileTest : public ::testing::Test {
protected:
    // The weights 1, 2, 3, 4 are those of the golden file's surface, which therefore finds this
    // template on loading. With other numbers here the surface would get a temporary template and
    // the expected store counts would be off by one.
    void SetUp() override { store_.Append(u"Базовый", {1, 2, 3, 4}); }

    // Loads text written to a file; returns the error text.
    std::string Load(const std::string& bytes, Field2DModel& model)
    {
        // Every load overwrites the same in.tsro, so after any number of loads the folder holds
        // one input file. The tests that count files rely on that.
        const std::string path = dir_.Write("in.tsro", bytes);
        LoadFieldProject(model, testfiles::Wide(path).c_str(), store_);
        return model.errorText.Text();
    }
    std::string Save(const Field2DModel& model, const std::string& name = "out.tsro")
    {
        // Returns the refusal or failure text, empty when the file was written. The model is
        // const: a save that is refused leaves it for the test to correct and try again.
        return SaveFieldProject(model, testfiles::Wide((dir_.Path() / name).string()).c_str(), kVersionHigh,
                                kVersionLow, store_)
            .Text();
    }
    std::string Saved(const std::string& name = "out.tsro") { return testfiles::ReadAll((dir_.Path() / name).string()); }

    testfiles::ScratchDir dir_;
    TemplateStore store_;
};

// Reference to layer i as its concrete type. The cast checks nothing, so `kind` must be the
// constant that belongs to L; the expectation above it reports a list whose order or kinds have
// changed. Index i must lie within the list, hence the check of Count() before the first use.
template <class L>
const L& LayerAt(const SourceLayerList& list, int32_t i, int32_t kind)
{
    EXPECT_EQ(list.refs[i].kind, kind);
    return static_cast<const L&>(*list.refs[i].layer);
}

TEST_F(ProjectFileTest, GoldenFileLoadsAndSavesBackByteForByte)
{
    // The loaded values are checked before the save, as equal bytes alone would not show a value
    // that is read into the wrong field and written back from it.
    Field2DModel m(&store_);
    ASSERT_EQ(Load(Golden(), m), "");

    const CellsInfo& c = m.settings.cells;
    EXPECT_EQ(c.cellsX, 40);
    EXPECT_EQ(c.cellsY, 30);
    EXPECT_EQ(c.cellsMul, 3);
    EXPECT_EQ(c.basePower, 3);
    EXPECT_EQ(c.minX, -10.5f);
    EXPECT_EQ(c.maxValue, 75.125f);
    EXPECT_EQ(c.gridAngle, 15.0f);
    EXPECT_EQ(m.settings.surface.templateName.Text(), store_.At(0).name.Text()); // the stored template itself
    EXPECT_EQ(m.settings.surface.alpha, -45.0f);
    EXPECT_EQ(m.settings.surface.power, 0.75f);

    const SourceLayerList& layers = m.settings.sourceLayers;
    ASSERT_EQ(layers.Count(), 6);
    const auto& limit = LayerAt<AreaLimitLayer>(layers, 0, kAreaLimitKind);
    EXPECT_STREQ(limit.name.Text(), "потолок");
    EXPECT_TRUE(limit.above);
    EXPECT_TRUE(limit.invert);
    ASSERT_EQ(limit.polygons.count, 2);
    EXPECT_EQ(limit.polygons[0].count, 3);
    EXPECT_EQ(limit.polygons[0][2].y, 5.0f);
    EXPECT_EQ(limit.polygons[1].count, 0);
    EXPECT_EQ(limit.triangles, nullptr);
    const auto& values = LayerAt<ValuesLayer>(layers, 1, kValuesKind);
    EXPECT_TRUE(values.interpolate);
    EXPECT_EQ(values.defWeight, 2.0f);
    ASSERT_EQ(values.points.count, 2);
    EXPECT_EQ(values.points[1].id, 2);
    EXPECT_EQ(values.points[1].value, -0.125f);
    // The fit of a value point is NaN after a load, meaning that no fitted value is there yet. NaN
    // equals nothing, itself included, so it takes isnan and not EXPECT_EQ.
    EXPECT_TRUE(std::isnan(values.points[0].fit));
    const auto& normals = LayerAt<NormalsLayer>(layers, 2, kNormalsKind);
    ASSERT_EQ(normals.points.count, 1);
    EXPECT_EQ(normals.points[0].nz, 0.8f);
    EXPECT_EQ(normals.points[0].fitNx, 0.0f);
    EXPECT_TRUE(std::isnan(normals.points[0].fitValue));
    EXPECT_FALSE(LayerAt<AreaIntegralLayer>(layers, 3, kAreaIntegralKind).invert);
    const auto& intervals = LayerAt<IntervalsLayer>(layers, 4, kIntervalsKind);
    EXPECT_TRUE(intervals.name.IsEmpty());
    // Intervals may be open on either side: here infinities load and are saved again, unlike the
    // parameter numbers, for which FloatLimit refuses them.
    EXPECT_EQ(intervals.points[0].lower, -INFINITY);
    EXPECT_EQ(intervals.points[1].upper, INFINITY);
    EXPECT_EQ(LayerAt<ValuesLayer>(layers, 5, kValuesKind).points.count, 0);

    const RiftSettings& rifts = m.settings.rifts;
    EXPECT_TRUE(rifts.use);
    EXPECT_EQ(rifts.smoothK, 25.0f);
    EXPECT_EQ(rifts.smoothP, 1.5f);
    ASSERT_EQ(rifts.rifts.Count(), 2);
    EXPECT_STREQ(rifts.rifts[0].name.Text(), "сброс 1");
    ASSERT_EQ(rifts.rifts[0].edges.count, 2);
    EXPECT_EQ(rifts.rifts[0].edges[1].by, 4.5f);
    EXPECT_EQ(rifts.rifts[1].coherence, 0.25f);
    EXPECT_EQ(rifts.rifts[1].edges.count, 0);

    EXPECT_EQ(m.decoration.cageColor, 0x302010u);
    ASSERT_EQ(m.decoration.fillLevels.count, 2);
    EXPECT_EQ(m.decoration.fillLevels[1].to, 75.125f);
    EXPECT_EQ(m.decoration.fillLevels[1].colour, 0x00C0FFu);

    // Slots count from 0 in the model and from 1 in the file: detSlots[0] is DeterminatedProp2D_N1
    // and stochSlots[2] is StohasticProp2D_N3. Slots that the file does not mention stay switched
    // off, as detSlots[1] and stochSlots[1] show below.
    EXPECT_TRUE(m.detSlots[0].isDeterministic);
    EXPECT_TRUE(m.detSlots[0].dependence.limited);
    EXPECT_STREQ(KVS::Utf8::FromWide(m.detSlots[0].dependence.templateName.Text()).Text(), "временный шаблон");
    // One template came from SetUp; the second was added by the load, because the weights of slot
    // 1, with wp 8, match none in the store.
    ASSERT_EQ(store_.Count(), 2);
    EXPECT_EQ(store_.At(1).weights.wp, 8.0f);
    ASSERT_EQ(m.detSlots[0].layers.Count(), 2);
    EXPECT_EQ(m.detSlots[0].layers.refs[0].kind, kAttributeIntervalsKind);
    EXPECT_EQ(m.propDecorations[0].maxPropColor, 0xFFFFFFu);
    EXPECT_FALSE(m.detSlots[1].isDeterministic);
    EXPECT_FALSE(m.stochSlots[1].isStochastic);
    EXPECT_TRUE(m.stochSlots[2].isStochastic);
    EXPECT_EQ(m.stochSlots[2].dependence.varCount, 250);
    EXPECT_TRUE(m.stochSlots[2].dependence.templateName.IsEmpty());
    ASSERT_EQ(m.stochSlots[2].layers.Count(), 2);
    EXPECT_EQ(m.stochSlots[2].layers.refs[0].kind, kModelValuesKind);
    // Decorations are numbered by slot across both kinds: entry 0 goes with deterministic slot 0
    // and entry 2 with stochastic slot 2.
    EXPECT_EQ(m.propDecorations[2].index, 2);

    ASSERT_EQ(Save(m), "");
    // Compares the whole file, so element order, indentation, number format, CRLF and the version
    // are all held fixed. A deliberate change to the format needs a new golden file.
    EXPECT_EQ(Saved(), Golden());
}

TEST_F(ProjectFileTest, LineEndsOfEitherKindLoad)
{
    // The LF copy is saved and compared with the CRLF golden file, so the line ends of the input
    // leave no trace in the model and the saver writes CRLF whichever kind was read.
    Field2DModel crlf(&store_), lf(&store_);
    ASSERT_EQ(Load(Golden(), crlf), "");
    ASSERT_EQ(Load(Lf(Golden()), lf), "");
    ASSERT_EQ(Save(lf), "");
    EXPECT_EQ(Saved(), Golden());
}

TEST_F(ProjectFileTest, NewDocumentRoundTrips)
{
    Field2DModel fresh(&store_);
    ASSERT_EQ(Save(fresh), "");
    // The searches below pin defaults as they appear in the file: 50 cells, floats with six
    // decimals, colours as # and six hex digits.
    const std::string text = Saved();
    EXPECT_NE(text.find("<TessaroField2D version='1.2.3'>\r\n"), std::string::npos);
    EXPECT_NE(text.find("\t\t\t<cellsX>50</cellsX>\r\n"), std::string::npos);
    EXPECT_NE(text.find("\t\t\t\t<smoothK>20.000000</smoothK>\r\n\t\t\t\t<smoothP>1.000000</smoothP>\r\n"
                        "\t\t\t\t<smoothS>0.010000</smoothS>\r\n\t\t\t\t<calcEps>0.001000</calcEps>"),
              std::string::npos);
    EXPECT_NE(text.find("<frontFieldColor>#AF8000</frontFieldColor>"), std::string::npos);
    // A document without a template writes no Template block, and slots that are off write
    // nothing, so neither word may appear anywhere in the text.
    EXPECT_EQ(text.find("Template"), std::string::npos);
    EXPECT_EQ(text.find("Prop"), std::string::npos);

    Field2DModel back(&store_);
    ASSERT_EQ(Load(text, back), "");
    EXPECT_EQ(back.settings.cells.maxY, 100.0f);
    EXPECT_EQ(back.settings.rifts.calcEps, 0.001f);
    EXPECT_EQ(back.settings.sourceLayers.Count(), 0);
    EXPECT_EQ(back.propDecorations[1].minPropColor, 0x804010u);
    ASSERT_EQ(Save(back, "again.tsro"), "");
    // The second save must equal the first: writing with six decimals and reading again has to
    // settle at once, with no drift from one save to the next.
    EXPECT_EQ(Saved("again.tsro"), text);
}

// Line numbers below are those of the golden file.
TEST_F(ProjectFileTest, MalformedFilesGiveTheLineAndTheText)
{
    const std::string g = Golden();
    // Everything before the first slot, without the closing root tag. It serves as an unfinished
    // file by itself and, once the root is closed, as a complete file without slots.
    const std::string cutAfterDecoration = g.substr(0, g.find("\t<DeterminatedProp2D_N1>"));
    const std::string noSlots = cutAfterDecoration + "</TessaroField2D>\r\n";
    struct Case {
        std::string what;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"root missing", Edit(g, "<TessaroField2D version='1.2.3'>", "<Field2DRoot>"),
         "Строка 1: отсутствует блок TessaroField2D"},
        {"CellsInfo missing", Edit(g, "<CellsInfo>", "<Cells>"), "Строка 3: отсутствует блок CellsInfo"},
        {"wrong closing tag", Edit(g, "</CellsInfo>", "</Cells>"), "Строка 15: отсутствует блок /CellsInfo"},
        {"basePower 4", Edit(g, "<basePower>3<", "<basePower>4<"),
         "Строка 7: Значение basePower должно быть равно 2 или 3."},
        {"minX = maxX", Edit(g, "<minX>-10.500000<", "<minX>250<"),
         "Строка 9: Значение minX должно быть меньше значения maxX."},
        {"minY > maxY", Edit(g, "<minY>0.250000<", "<minY>500<"),
         "Строка 11: Значение minY должно быть меньше значения maxY."},
        {"attribute minValue = maxValue", Edit(g, "<maxValue>1.000000</maxValue>\r\n\t\t</PropCellsInfo>\r\n\t\t<Det",
                                               "<maxValue>0</maxValue>\r\n\t\t</PropCellsInfo>\r\n\t\t<Det"),
         "Строка 166: Значение minValue должно быть меньше значения maxValue."},
        {"varCount 0", Edit(g, "<varCount>250<", "<varCount>0<"),
         "Строка 213: Значение varCount должно быть в интервале от 1 до 1000."},
        {"varCount 1001", Edit(g, "<varCount>250<", "<varCount>1001<"),
         "Строка 213: Значение varCount должно быть в интервале от 1 до 1000."},
        {"unknown layer block", Edit(g, "<DotNormalsAndValues>", "<DotColours>"),
         "Строка 65: неизвестный блок DotColours"},
        {"normals in an attribute", Edit(g, "\t\t\t<DotIntervals>\r\n\t\t\t\t<name>пор", "\t\t\t<DotNormalsAndValues>\r\n\t\t\t\t<name>пор"),
         "Строка 179: неизвестный блок DotNormalsAndValues"},
        {"unknown fill level", Edit(g, "<Level>", "<Band>"), "Строка 150: неизвестный блок Band"},
        {"Edge2D expected", Edit(g, "<Edge2D>", "<Point>"), "Строка 126: отсутствует блок Edge2D"},
        {"decoration of slot missing", Edit(g, "<PropDecoration2D_N1>", "<PropDecoration2D_N2>"),
         "Строка 199: отсутствует блок PropDecoration2D_N1"},
        {"slot out of order", Edit(g, "StohasticProp2D_N3>", "StohasticProp2D_N0>"), "Строка 203: Неверный синтаксис файла"},
        {"flag that is no flag", Edit(g, "<above>true<", "<above>yes<"), "Строка 32: Неверный синтаксис файла"},
        {"name of 128 characters", Edit(g, "<name>area<", "<name>" + std::string(128, 'a') + "<"),
         "Строка 79: Имя длиннее 127 символов"},
        {"rift name of 128 characters", Edit(g, "<name>разрыв<", "<name>" + std::string(128, 'b') + "<"),
         "Строка 140: Имя длиннее 127 символов"},
        {"invalid UTF-8", Edit(g, "скважины", "\xD1\x28"), "Строка 52: Неверная кодировка файла"},
        {"end of file inside a block", g.substr(0, g.find("<Dot2D>")), "Строка 54: Незавершенный файл"},
        {"cut after FieldDecoration2D", cutAfterDecoration, "Строка 162: Незавершенный файл"},
        {"file appended to itself", g + g, "Строка 236: Неверный синтаксис файла"},
        {"text after the root", g + "\r\n\t x", "Строка 237: Неверный синтаксис файла"},
        {"version quote left open", Edit(g, "version='1.2.3'>", "version='1.2.3>"), "Строка 1: Неверный синтаксис файла"},
        {"flag quote left open", Edit(g, "limited='true'>", "limited='true>"), "Строка 168: Неверный синтаксис файла"},
        {"flag quote never opened", Edit(g, "limited='true'>", "limited=true'>"), "Строка 168: Неверный синтаксис файла"},
        {"quotes that differ", Edit(g, "invert='true'>", "invert='true\">"), "Строка 30: Неверный синтаксис файла"},
        {"a quote inside", Edit(g, "version='1.2.3'>", "version='1.2'3'>"), "Строка 1: Неверный синтаксис файла"},
        {"a lone quote", Edit(g, "interpolate='true'>", "interpolate='>"), "Строка 51: Неверный синтаксис файла"},
    };
    // A new model for each row keeps the values of one broken file out of the next. EXPECT rather
    // than ASSERT lets the remaining rows run after a mismatch, and `what` tells which row it was.
    for (const Case& c : cases) {
        Field2DModel m(&store_);
        EXPECT_EQ(Load(c.text, m), c.error) << c.what;
    }
    // Slots are optional: the same text that is unfinished without its closing root tag loads once
    // the tag is there, and the slots keep their defaults.
    Field2DModel m(&store_);
    EXPECT_EQ(Load(noSlots, m), "");
    EXPECT_FALSE(m.detSlots[0].isDeterministic);

    // Blanks after the root, double quotes and bare values are no defects;
    // only the exact 'true' sets a flag.
    const std::string fine[] = {
        g + "\r\n \t\r\n",
        Edit(g, "version='1.2.3'", "version=\"1.2.3\""),
        Edit(g, "limited='true'", "limited=true"),
        Edit(g, "limited='true'", "limited=''"),
    };
    for (const std::string& text : fine) {
        Field2DModel ok(&store_);
        EXPECT_EQ(Load(text, ok), "");
        // The flag must be set just where the exact limited='true' is still in the text, so the
        // bare true and the empty value load without an error but as false.
        EXPECT_EQ(ok.detSlots[0].dependence.limited, text.find("limited='true'") != std::string::npos);
        EXPECT_EQ(ok.stochSlots[2].dependence.varCount, 250);
    }
}

// Every number a parameter page edits loads only inside the range that page
// accepts: both ends load, the values just outside are refused at their line.
TEST_F(ProjectFileTest, ValuesOutsideTheRangesOfThePagesAreRefusedAtTheirLine)
{
    const std::string g = Golden();
    // The largest finite float written out in full, with a minus sign the lowest. It must load,
    // while 1e39 lies beyond what a float can hold and is refused.
    const std::string kFloatMax = "340282346638528859811704183484516925440";
    struct Case {
        std::string element; // its text in the golden file, up to the value
        std::string value;   // the golden value
        int line;
        std::vector<std::string> accepted;
        std::vector<std::string> refused;
        std::string message;
    };
    const std::string finite = " должно быть конечным числом.";
    const Case cases[] = {
        {"<cellsX>", "40", 4, {"1", "2000"}, {"0", "2001", "-40", "2147483647", "99999999999"},
         "Значение cellsX должно быть в интервале от 1 до 2000."},
        {"<cellsY>", "30", 5, {"1", "2000"}, {"0", "2001"}, "Значение cellsY должно быть в интервале от 1 до 2000."},
        {"<cellsMul>", "3", 6, {"1", "6"}, {"0", "7", "2147483647"},
         "Значение cellsMul должно быть в интервале от 1 до 6."},
        {"<cellsMul>", "2", 164, {"1", "6"}, {"0", "7"}, "Значение cellsMul должно быть в интервале от 1 до 6."},
        {"<basePower>", "3", 7, {"2"}, {"1", "4"}, "Значение basePower должно быть равно 2 или 3."},
        {"<varCount>", "250", 213, {"1", "1000"}, {"0", "1001", "-2147483648"},
         "Значение varCount должно быть в интервале от 1 до 1000."},
        {"<minX>", "-10.500000", 8, {"-" + kFloatMax}, {"-1e39", "nan"}, "Значение minX" + finite},
        {"<maxY>", "120.000000", 11, {kFloatMax}, {"1e39", "inf"}, "Значение maxY" + finite},
        {"<maxValue>", "1.000000", 166, {kFloatMax}, {"1e39"}, "Значение maxValue" + finite},
        {"<gridAngle>", "15.000000", 14, {kFloatMax, "-" + kFloatMax, "0"}, {"1e308", "-1e308", "nan"},
         "Значение gridAngle" + finite},
        {"<wp>", "4.000000", 21, {"-" + kFloatMax, "0"}, {"1e39"}, "Значение wp" + finite},
        {"<wDivGrad>", "1.500000", 23, {"1e-45", kFloatMax}, {"0", "-1", "1e39", "nan"},
         "Значение wDivGrad должно быть конечным числом больше 0."},
        {"<wStohastic>", "0.500000", 211, {"1e-45", kFloatMax}, {"0", "-0.5"},
         "Значение wStohastic должно быть конечным числом больше 0."},
        {"<reliefAnizotropy>", "0.500000", 176, {"0", kFloatMax}, {"-0.000001", "1e39"},
         "Значение reliefAnizotropy должно быть конечным числом не меньше 0."},
        {"<alpha>", "-45.000000", 25, {"-90", "90"}, {"-90.00001", "90.00001", "nan"},
         "Значение alpha должно быть в интервале от -90 до 90."},
        {"<power>", "0.750000", 26, {"0.0625", "1"}, {"0.06249", "1.0000001", "0"},
         "Значение power должно быть в интервале от 0.0625 до 1."},
        {"<smoothK>", "25.000000", 118, {kFloatMax}, {"1e39"}, "Значение smoothK" + finite},
        {"<coherence>", "0.250000", 141, {"-" + kFloatMax}, {"-1e39"}, "Значение coherence" + finite},
    };
    // The trailing "<" ends the search text at the end of the value, so that a golden value which
    // merely begins with the same digits is not taken for it.
    for (const Case& c : cases) {
        const std::string golden = c.element + c.value + "<";
        for (const std::string& v : c.accepted) {
            Field2DModel m(&store_);
            EXPECT_EQ(Load(Edit(g, golden, c.element + v + "<"), m), "") << c.element << v;
        }
        for (const std::string& v : c.refused) {
            Field2DModel m(&store_);
            // 99999999999 does not fit an int32_t, yet must give the same range message as 2001:
            // an overflow may neither wrap into the range nor produce another error.
            EXPECT_EQ(Load(Edit(g, golden, c.element + v + "<"), m), "Строка " + std::to_string(c.line) + ": " + c.message)
                << c.element << v;
        }
    }
    // A boundary that loads is kept as it was read.
    Field2DModel m(&store_);
    // 0.0625 is 1/16 and exact in binary, so the comparison with == below is sound. Both edits go
    // into one file, as they touch different elements.
    ASSERT_EQ(Load(Edit(Edit(g, "<cellsX>40<", "<cellsX>2000<"), "<power>0.750000<", "<power>0.0625<"), m), "");
    EXPECT_EQ(m.settings.cells.cellsX, 2000);
    EXPECT_EQ(m.settings.surface.power, 0.0625f);
}

TEST_F(ProjectFileTest, MissingFileGivesTheDefaults)
{
    // A file that is not there counts as a new document, not as a failure: the error text stays
    // empty and the model has its defaults, such as 50 cells.
    Field2DModel m(&store_);
    LoadFieldProject(m, u"/nonexistent/x.tsro", store_);
    EXPECT_TRUE(m.errorText.IsEmpty());
    EXPECT_EQ(m.settings.cells.cellsX, 50);
}

TEST_F(ProjectFileTest, WeightsMatchingNoTemplateMakeOneTemporaryEach)
{
    // Two different unmatched weight sets and one repeat of the first.
    std::string text = Edit(Golden(), "<ws>1.000000</ws>", "<ws>9.000000</ws>");
    // The surface now has 9, 2, 3, 4, which the stored 1, 2, 3, 4 does not match, and this edit
    // gives the same set to the stochastic slot, which had no Template block. The deterministic
    // slot keeps its own unmatched set from the golden file.
    text = Edit(text, "\t\t\t<wDivGrad>2.000000</wDivGrad>",
                "\t\t\t<Template>\r\n\t\t\t\t<ws>9.000000</ws>\r\n\t\t\t\t<wg>2.000000</wg>\r\n\t\t\t\t<wd>3.000000</wd>"
                "\r\n\t\t\t\t<wp>4.000000</wp>\r\n\t\t\t</Template>\r\n\t\t\t<wDivGrad>2.000000</wDivGrad>");
    Field2DModel m(&store_);
    ASSERT_EQ(Load(text, m), "");
    // The template from SetUp, one temporary for 9, 2, 3, 4 and one for the deterministic slot. A
    // fourth entry would mean that the repeated set was not recognised.
    ASSERT_EQ(store_.Count(), 3);
    EXPECT_EQ(m.stochSlots[2].dependence.templateName.Text(), m.settings.surface.templateName.Text());
    // Both temporaries carry the same name; each element saves its own weights.
    ASSERT_EQ(Save(m), "");
    // Weights looked up by name alone would give two elements the same set here; equal bytes show
    // that each kept its own.
    EXPECT_EQ(Saved(), text);
}

TEST_F(ProjectFileTest, NumbersStayInTheCLocale)
{
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    const std::string saved = previous ? previous : "C";
    bool comma = false;
    // setlocale returns null for a locale that is not installed. The decimal point is checked as
    // well, since the test proves something only where printf and strtod would use a comma.
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            comma = true;
            break;
        }
    if (!comma) {
        // The loop may have switched to a locale without a comma before giving up, so the old one
        // is restored on this way out too.
        std::setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    Field2DModel m(&store_);
    // The results are only stored while the comma locale is active. An ASSERT here could leave the
    // test early and hand that locale to every later test in the process.
    const std::string loaded = Load(Golden(), m);
    // Saves only after a good load; otherwise it carries the load error along, and the first
    // ASSERT below reports it.
    const std::string written = loaded.empty() ? Save(m) : loaded;
    std::setlocale(LC_ALL, saved.c_str());
    ASSERT_EQ(loaded, "");
    ASSERT_EQ(written, "");
    EXPECT_EQ(m.settings.cells.minX, -10.5f);
    EXPECT_EQ(Saved(), Golden());
}

TEST_F(ProjectFileTest, NamesThatCannotBeReadBackAreRefused)
{
    Field2DModel m(&store_);
    ASSERT_EQ(Load(Golden(), m), "");
    ASSERT_EQ(Save(m), "");
    // "<" would start a tag inside the text, and a line break would split an element that is read
    // from a single line or shift the lines after it.
    for (const char* bad : {"a<b", "two\nlines", "cr\rhere"}) {
        m.settings.rifts.rifts[1].name = KVS::NarrowString(bad);
        const std::string error = Save(m);
        EXPECT_NE(error.find("Недопустимое имя разрыва"), std::string::npos) << bad;
        EXPECT_EQ(Saved(), Golden()); // the old file is untouched
    }
    // The reader drops the blanks around a text, so such a name would come
    // back as another.
    for (const char* bad : {" lead", "trail ", "\tтаб", "таб\t", " "}) {
        m.settings.rifts.rifts[1].name = KVS::NarrowString(bad);
        EXPECT_NE(Save(m).find("имя не может начинаться или заканчиваться пробелом"), std::string::npos) << bad;
        EXPECT_EQ(Saved(), Golden());
    }
    // Puts the rift right first, so that the layer name is the only one left to refuse.
    m.settings.rifts.rifts[1].name = KVS::NarrowString("ok");
    auto& layer = static_cast<ValuesLayer&>(*m.settings.sourceLayers.refs[1].layer);
    for (const char* bad : {"<b>", " b", "b "}) {
        layer.name = KVS::NarrowString(bad);
        EXPECT_NE(Save(m).find("Недопустимое имя слоя \"" + std::string(bad) + "\""), std::string::npos) << bad;
        EXPECT_EQ(Saved(), Golden());
    }

    // Blanks inside a name are kept exactly.
    layer.name = KVS::NarrowString("два  слова\tи таб");
    // The layer name holds two spaces in a row and a tab, and neither may be merged or replaced on
    // the way through the file.
    m.settings.rifts.rifts[1].name = KVS::NarrowString("a b");
    ASSERT_EQ(Save(m), "");
    Field2DModel back(&store_);
    ASSERT_EQ(Load(Saved(), back), "");
    EXPECT_STREQ(back.settings.sourceLayers.refs[1].layer->name.Text(), "два  слова\tи таб");
    EXPECT_STREQ(back.settings.rifts.rifts[1].name.Text(), "a b");
}

// A model can come to hold what no file may (a cell count that follows the
// proportions of the domain, a weight set from outside): saving it would
// make a file that does not load, so the save refuses it and keeps the old file.
TEST_F(ProjectFileTest, ValuesThatWouldNotLoadAreNotSaved)
{
    Field2DModel m(&store_);
    ASSERT_EQ(Load(Golden(), m), "");
    ASSERT_EQ(Save(m), "");
    // The refusal names the field as its page labels it, not as the file does.
    m.settings.cells.cellsY = 5000;
    EXPECT_EQ(Save(m), "Значение «ячеек по вертикали» должно быть в интервале от 1 до 2000.");
    // Each bad value is corrected before the next is set, so every save has a single reason to be
    // refused. 2000 is the upper limit itself and stays in the model until the last save, which
    // must accept it.
    m.settings.cells.cellsY = 2000;
    m.settings.cells.basePower = 4;
    EXPECT_EQ(Save(m), "Выберите квадратичный или кубический B-сплайн.");
    m.settings.cells.basePower = 3;
    m.stochSlots[2].dependence.wStohastic = 0.0f;
    EXPECT_EQ(Save(m), "Значение «сглаженный тренд – белый шум» должно быть конечным числом больше 0.");
    m.stochSlots[2].dependence.wStohastic = 0.5f;
    m.settings.rifts.rifts[1].coherence = INFINITY;
    EXPECT_EQ(Save(m), "Значение «вес на когерентность» должно быть конечным числом.");
    EXPECT_EQ(Saved(), Golden());
    // Adds 1 for each regular file. The two are in.tsro and out.tsro; a third would be left behind
    // by one of the refused saves.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 2u) << "no temporary file is left";

    m.settings.rifts.rifts[1].coherence = 0.25f;
    ASSERT_EQ(Save(m), "");
    Field2DModel back(&store_);
    ASSERT_EQ(Load(Saved(), back), "");
    EXPECT_EQ(back.settings.cells.cellsY, 2000);
}

TEST_F(ProjectFileTest, FailedSaveKeepsTheOldFile)
{
    Field2DModel m(&store_);
    ASSERT_EQ(Save(m), "");
    // The old file holds a new document, and the model then takes on the golden content, so a save
    // that wrote anything to out.tsro would show as a difference.
    const std::string old = Saved();
    ASSERT_EQ(Load(Golden(), m), "");
    // Root may write regardless of permission bits, so the save would succeed and this part is
    // left out for it.
    if (geteuid() != 0) {
        // A folder without write access: nothing can be created there.
        std::filesystem::permissions(dir_.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(Save(m), "Ошибка открытия файла");
        // Restored before anything else, as the rest of the test creates a folder here and the
        // scratch folder must be removable in the end. The checks around it are EXPECTs, so a
        // mismatch cannot skip this line.
        std::filesystem::permissions(dir_.Path(), std::filesystem::perms::owner_all);
        EXPECT_EQ(Saved(), old);
    }
    // The rename fails when the target is a folder: the temporary file goes.
    std::filesystem::create_directory(dir_.Path() / "folder.tsro");
    EXPECT_EQ(Save(m, "folder.tsro"), "Неизвестная ошибка");
    size_t files = 0;
    // The folder made as a target is not a regular file and does not count.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 2u); // in.tsro and out.tsro, no temporary left
}

TEST_F(ProjectFileTest, SavedModeFollowsTheOldFile)
{
    Field2DModel m(&store_);
    ASSERT_EQ(Save(m), "");
    const std::string path = (dir_.Path() / "out.tsro").string();
    // 0640 is unlikely to be what a newly created file gets by default, so finding it after the
    // next save shows that the mode was taken over from the file being replaced.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(Save(m), "");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // st_mode also holds the file type; the mask leaves the nine permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

} // namespace
