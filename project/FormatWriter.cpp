/*
 * Turns tags and typed values into lines of tagged text and hands the bytes to the TextFile.
 * depth_ is the one piece of state that changes: opening a tag raises it after the line is written
 * and Close lowers it before, so both tags of a block get the same indent. Values are formatted
 * into stack buffers and pass through Element. Open and Close calls must pair up, since nothing
 * compares their names.
 */
#include "project/FormatWriter.h"

#include <climits>
#include <cstring>

#include "base/Exceptions.h"
#include "platform/win/Crt.h"

namespace {

// The results of the writes are not looked at here: the file keeps its error
// state and the save looks at it when it closes the file.
constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

} // namespace

void FormatWriter::Put(const char* bytes, size_t n) { file_.Write(bytes, n); }

void FormatWriter::Indent()
{
    int32_t left = depth_;
    // Sixteen tabs at most go out per write, so a depth of 35 takes writes of 16, 16 and 3.
    while (left > 0) {
        const int32_t n = left < 16 ? left : 16;
        Put(kTabs, static_cast<size_t>(n));
        left -= n;
    }
}

void FormatWriter::Deeper()
{
    if (depth_ == INT_MAX)
        throw KVS::EOverflow();
    ++depth_;
}

void FormatWriter::Open(const char* name)
{
    // Tested before the first byte, because the test in Deeper comes only after the tag has been
    // written.
    if (depth_ == INT_MAX)
        throw KVS::EOverflow();
    Indent();
    Put("<", 1);
    Put(name, std::strlen(name));
    Put(">\n", 2);
    Deeper();
}

void FormatWriter::OpenWithAttribute(const char* name, const char* attribute, const char* value)
{
    if (depth_ == INT_MAX)
        throw KVS::EOverflow();
    Indent();
    Put("<", 1);
    Put(name, std::strlen(name));
    Put(" ", 1);
    Put(attribute, std::strlen(attribute));
    Put("='", 2);
    Put(value, std::strlen(value));
    Put("'>\n", 3);
    Deeper();
}

void FormatWriter::Close(const char* name)
{
    --depth_;
    Indent();
    Put("</", 2);
    Put(name, std::strlen(name));
    Put(">\n", 2);
}

void FormatWriter::Element(const char* name, const char* text, size_t length)
{
    const size_t n = std::strlen(name);
    char line[256];
    // The 6 stands for five bracket and slash characters and the line end: a four-letter name
    // leaves 256 - 8 - 6 = 242 bytes for the text.
    if (2 * n + length + 6 <= sizeof line) {
        // The common case in one write: <name>text</name>\n
        char* p = line;
        *p++ = '<';
        std::memcpy(p, name, n);
        p += n;
        *p++ = '>';
        std::memcpy(p, text, length);
        p += length;
        *p++ = '<';
        *p++ = '/';
        std::memcpy(p, name, n);
        p += n;
        *p++ = '>';
        *p++ = '\n';
        Indent();
        Put(line, static_cast<size_t>(p - line));
        return;
    }
    Indent();
    Put("<", 1);
    Put(name, n);
    Put(">", 1);
    Put(text, length);
    Put("</", 2);
    Put(name, n);
    Put(">\n", 2);
}

void FormatWriter::WriteInt(const char* name, int32_t value)
{
    char text[16];
    const int n = Win::CFormat(text, sizeof text, "%d", value);
    Element(name, text, n > 0 ? static_cast<size_t>(n) : 0);
}

void FormatWriter::WriteFloat(const char* name, float value)
{
    // The largest float has 39 integer digits.
    char text[64];
    const int n = Win::CFormat(text, sizeof text, "%f", static_cast<double>(value));
    Element(name, text, n > 0 ? static_cast<size_t>(n) : 0);
}

void FormatWriter::WriteText(const char* name, const char* text)
{
    Element(name, text ? text : "", text ? std::strlen(text) : 0);
}

void FormatWriter::WriteColour(const char* name, COLORREF colour)
{
    char text[8];
    // The low byte is red, so 0x00112233 gives #332211; seven characters and the terminator fill
    // the buffer exactly.
    Win::CFormat(text, sizeof text, "#%02X%02X%02X", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    Element(name, text, 7);
}
