/*
 * Checks that the project text format is read and written exactly, down to the line number carried
 * by each error. The fixture writes literal bytes to a scratch file, opens it in text mode and
 * builds a fresh reader on it, so a test states its input and then pulls tags, typed elements or
 * CSV fields in file order. Failures are examined through a helper that runs a callable and
 * returns the line stored in the expected exception. The writer test goes the other way and
 * compares the bytes of the finished file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "project/FormatWriter.h"
#include "project/TextReader.h"
#include "project/tests/TestFiles.h"

namespace {

// Builds a reader on a file holding `bytes` (opened as text, so CR LF arrives as LF).
class ReaderTest : public ::testing::Test {
protected:
    // The reader is rebuilt in place, so a reference from an earlier call must not be used for the
    // earlier text after a new call. The open is checked with EXPECT because gtest's ASSERT macros
    // need a function returning void.
    TextReader& Reader(const std::string& bytes)
    {
        path_ = dir_.Write("in.txt", bytes);
        EXPECT_TRUE(file_.Open(path_.c_str(), "rt"));
        reader_.emplace(file_);
        return *reader_;
    }
    // Declared first and so destroyed last: the reader and the file are gone before the folder is
    // removed.
    testfiles::ScratchDir dir_;
    std::string path_;
    Win::TextFile file_;
    std::optional<TextReader> reader_;
};

// An exception that is not an E passes through and fails the test in gtest itself. The -1 after a
// missing throw matches no line expected here.
template <class E>
int64_t LineOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.line;
    }
    ADD_FAILURE() << "expected exception not thrown";
    return -1;
}

TEST_F(ReaderTest, TagsKeepAttributeQuotesAndLines)
{
    TextReader& r = Reader("\n<DotValues interpolate = 'true' a=\"x\">\r\n</ Field2D >\n<b a='true' a='false'>");
    FormatToken t = r.ReadTag();
    EXPECT_STREQ(t.name.Text(), "DotValues");
    EXPECT_FALSE(t.closing);
    EXPECT_EQ(t.line, 2);
    ASSERT_EQ(t.attributes.count, 2);
    EXPECT_STREQ(t.attributes[0].value.Text(), "'true'");
    EXPECT_STREQ(t.attributes[1].value.Text(), "\"x\"");
    EXPECT_TRUE(t.Flag("interpolate"));
    EXPECT_FALSE(t.Flag("a"));
    FormatToken c = r.ReadTag();
    EXPECT_TRUE(c.IsClosing("Field2D"));
    EXPECT_EQ(c.line, 3);
    EXPECT_TRUE(r.ReadTag().Flag("a")); // the first attribute of a name decides
}

// The near misses are a bare value, upper case, double quotes and an absent attribute. Each reads
// as false without an error.
TEST_F(ReaderTest, FlagNeedsTrueInSingleQuotes)
{
    for (const char* text : {"<x limited=true>", "<x limited='TRUE'>", "<x limited=\"true\">", "<x>"})
        EXPECT_FALSE(Reader(text).ReadTag().Flag("limited")) << text;
}

// A quote stands only as a pair of like quotes around a value; one left
// open or closed without opening is a syntax error at its line.
TEST_F(ReaderTest, AttributeQuotesComeInPairs)
{
    for (const char* text : {"<x a=''>", "<x a=\"v\">", "<x a=bare>", "<x a='v' b=\"w\">"})
        EXPECT_NO_THROW(Reader(text).ReadTag()) << text;
    // Each text starts with a line end, so a reader that reported a constant first line would
    // fail.
    for (const char* text : {"\n<x a='v>", "\n<x a=v'>", "\n<x a='>", "\n<x a='v\">", "\n<x a='v'w'>", "\n<x a=v\"w>"})
        EXPECT_EQ(LineOf<SplineTools::ELoadFormatBrokedSyntax>([&] { Reader(text).ReadTag(); }), 2) << text;
}

TEST_F(ReaderTest, ExpectEndTakesOnlyBlanksAndLineEnds)
{
    TextReader& r = Reader("<a>\n \t\r\n\n");
    r.ReadTag();
    EXPECT_NO_THROW(r.ExpectEnd());
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(LineOf<SplineTools::ELoadFormatBrokedSyntax>([&] {
                  TextReader& again = Reader("<a>\n\n  <a>");
                  again.ReadTag();
                  again.ExpectEnd();
              }),
              3);
}

TEST_F(ReaderTest, PushedBackTagComesFirst)
{
    TextReader& r = Reader("<a><b>");
    FormatToken a = r.ReadTag();
    // The token is moved in, so `a` is not used again. The next read must return it before
    // anything more is taken from the file.
    r.PushBackTag(std::move(a));
    EXPECT_TRUE(r.ReadTag().IsOpening("a"));
    EXPECT_TRUE(r.ReadTag().IsOpening("b"));
}

TEST_F(ReaderTest, TypedElementsTrimAndConvert)
{
    TextReader& r = Reader("<cellsX>  50  </cellsX>\n<e></e><f>-1.5e1</f><b>true </b><c>#80FF00</c>\n"
                           "<t>two\nlines</t>");
    int32_t i = -1;
    // The typed readers return a line number and deliver the value through the argument. The empty
    // element `e` then has to overwrite the 50 with 0, not leave it.
    EXPECT_EQ(r.ReadInt("cellsX", i), 1);
    EXPECT_EQ(i, 50);
    r.ReadInt("e", i);
    EXPECT_EQ(i, 0);
    float f = 0;
    r.ReadFloat("f", f);
    EXPECT_EQ(f, -15.0f);
    bool b = false;
    r.ReadBool("b", b);
    EXPECT_TRUE(b);
    COLORREF colour = 0;
    r.ReadColour("c", colour);
    // COLORREF keeps red in the low byte, so #80FF00 (red 80, green FF, blue 00) becomes 0x00FF80.
    EXPECT_EQ(colour, 0x00FF80u);
    KVS::NarrowString text;
    EXPECT_EQ(r.ReadName("t", text), 4); // the line of the closing tag
    EXPECT_STREQ(text.Text(), "two\nlines");
}

TEST_F(ReaderTest, NumbersOutsideTheirRangeSaturate)
{
    // Conversion skips leading blanks, takes a sign and stops at the first character that does not
    // fit, so "+12abc" is 12 and "abc" is 0. Integers clamp to the int32 limits, while 1e39,
    // beyond the largest float of about 3.4e38, becomes infinity.
    EXPECT_EQ(ParseCInt("99999999999"), INT32_MAX);
    EXPECT_EQ(ParseCInt(" -99999999999x"), INT32_MIN);
    EXPECT_EQ(ParseCInt("+12abc"), 12);
    EXPECT_EQ(ParseCFloat("1e39"), INFINITY);
    EXPECT_EQ(ParseCFloat("-1e39"), -INFINITY);
    EXPECT_TRUE(std::isinf(ParseCFloat("-inf")));
    EXPECT_EQ(ParseCFloat("abc"), 0.0f);
}

TEST_F(ReaderTest, DefectsCarryTheirLine)
{
    using namespace SplineTools;
    struct Case {
        const char* text;
        std::function<void(TextReader&)> read;
        int kind; // 0 syntax, 1 encode, 2 EOF, 3 format
        int64_t line;
    };
    auto tag = [](TextReader& r) { r.ReadTag(); };
    auto boolean = [](TextReader& r) { bool b; r.ReadBool("b", b); };
    auto colour = [](TextReader& r) { COLORREF c; r.ReadColour("c", c); };
    const Case cases[] = {
        {"\xEF\xBB\xBF<a>", tag, 0, 1},              // a byte-order mark is text before the tag
        {"<a\n>", tag, 0, 2},                         // a tag must lie on one line
        {"text <a>", tag, 0, 1},                      // text between tags
        {"<a b>", tag, 0, 1},                         // attribute without value
        {"\n\n<b>\nTrue</b>", boolean, 0, 4},         // flags are lower case
        {"<c>#80ff00</c>", colour, 0, 1},            // colour digits are upper case
        {"<c>#80FF0</c>", colour, 0, 1},
        {"\n\n\n\n\n\n\x80<a>", tag, 1, 7},           // 0x80 as a lead byte
        {"<a\xC3(>", tag, 1, 1},                      // continuation missing
        {"<a>\xC3", [](TextReader& r) { r.ReadTag(); KVS::NarrowString t; r.ReadText(t); }, 2, 1},
        {"<a>\n", [](TextReader& r) { r.ReadTag(); r.ReadTag(); }, 2, 2},
        {"<b>x</c>", [](TextReader& r) { KVS::NarrowString t; r.ReadName("b", t); }, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextReader& r = Reader(c.text);
        const auto run = [&] { c.read(r); };
        switch (c.kind) {
        case 0: EXPECT_EQ(LineOf<ELoadFormatBrokedSyntax>(run), c.line); break;
        case 1: EXPECT_EQ(LineOf<ELoadFormatBrokedEncode>(run), c.line); break;
        case 2: EXPECT_EQ(LineOf<ELoadFormatUnexpectedEOF>(run), c.line); break;
        default: EXPECT_EQ(LineOf<ELoadFormat>(run), c.line); break;
        }
        // The reader works on file_, so it goes before the file is closed. Both must be finished
        // before the next case opens its own text.
        reader_.reset();
        file_.Close();
    }
}

// A missing opening tag is reported by its bare name and a missing closing tag with a slash before
// it. FAIL leaves the test at once, so the second half runs only if the first threw.
TEST_F(ReaderTest, ExpectMessagesNameTheMissingBlock)
{
    TextReader& r = Reader("<y>1</y>");
    try {
        r.ExpectOpen("x");
        FAIL();
    } catch (const SplineTools::ELoadFormat& e) {
        EXPECT_STREQ(e.message.Text(), "отсутствует блок x");
    }
    TextReader& r2 = Reader("<x>1</y>");
    float f;
    try {
        r2.ReadFloat("x", f);
        FAIL();
    } catch (const SplineTools::ELoadFormat& e) {
        EXPECT_STREQ(e.message.Text(), "отсутствует блок /x");
    }
}

TEST_F(ReaderTest, NamesOf128CharactersAreFormatErrors)
{
    // Each "я" takes two bytes in UTF-8, so name127 is 254 bytes long and is still accepted: the
    // limit counts characters, while Length counts bytes.
    std::string name127, name128;
    for (int i = 0; i < 127; ++i)
        name127 += "я";
    name128 = name127 + "z";
    TextReader& r = Reader("<name>" + name127 + "</name>\n<name>" + name128 + "</name>");
    KVS::NarrowString n;
    r.ReadName("name", n);
    EXPECT_EQ(n.Length(), name127.size());
    EXPECT_EQ(LineOf<SplineTools::ELoadFormat>([&] { r.ReadName("name", n); }), 2);
}

TEST_F(ReaderTest, CsvRows)
{
    TextReader& r = Reader("1, 2, 3\r\n\r\n4,5,6 x");
    KVS::NarrowString f;
    r.SkipBlankLines();
    r.ReadCsvField(f);
    EXPECT_STREQ(f.Text(), "1");
    r.ExpectComma();
    r.ReadCsvField(f);
    r.ExpectComma();
    r.ReadCsvField(f);
    EXPECT_STREQ(f.Text(), "3");
    r.ExpectEndOfLine();
    EXPECT_EQ(r.ReadCsvField(f), 3);
    EXPECT_STREQ(f.Text(), "4");
    r.ExpectComma();
    r.ReadCsvField(f);
    r.ExpectComma();
    r.ReadCsvField(f);
    EXPECT_STREQ(f.Text(), "6");
    // The field "6" ends at the blank, which leaves the x to be refused as text after the row.
    EXPECT_THROW(r.ExpectEndOfLine(), SplineTools::ELoadFormatBrokedSyntax);
}

TEST(FormatWriter, LinesAsTheReaderExpects)
{
    testfiles::ScratchDir dir;
    const std::string path = (dir.Path() / "out.txt").string();
    {
        // The inner scope ends the writer and the file before the bytes are read back.
        Win::TextFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "wt"));
        FormatWriter w(file);
        w.Open("a");
        w.OpenWithAttribute("b", "limited", "true");
        w.WriteFloat("beg", 0.5f);
        // Floats are written in fixed notation with six decimals. The float nearest to -1e20
        // therefore shows all its digits, and 1e-7 rounds to 0.000000.
        w.WriteFloat("big", -1e20f);
        w.WriteFloat("tiny", 1e-7f);
        w.WriteInt("n", -7);
        // The low byte 0x80 is red and 0x20 is green, so the text is #802000, the reverse of the
        // byte order in the number.
        w.WriteColour("c", 0x002080);
        w.WriteText("name", "имя");
        w.Close("b");
        w.Close("a");
        EXPECT_EQ(w.Depth(), 0);
        ASSERT_TRUE(file.Close());
    }
    EXPECT_EQ(testfiles::ReadAll(path), "<a>\r\n\t<b limited='true'>\r\n\t\t<beg>0.500000</beg>\r\n"
                                        "\t\t<big>-100000002004087734272.000000</big>\r\n"
                                        "\t\t<tiny>0.000000</tiny>\r\n\t\t<n>-7</n>\r\n\t\t<c>#802000</c>\r\n"
                                        "\t\t<name>имя</name>\r\n\t</b>\r\n</a>\r\n");
}

} // namespace
