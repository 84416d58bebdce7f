// Reads UTF-8 text character by character with a line counter, as the tagged
// elements of the project file or as comma-separated rows. Every defect is one
// of the load-format exceptions carrying the line.
//
// The reader neither opens nor closes the file. After an exception it is not
// used again.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Strings.h"
#include "platform/win/TextFile.h"
#include "project/LoadFormatErrors.h"

using COLORREF = uint32_t; // 0x00BBGGRR

struct TagAttribute {
    KVS::NarrowString name;
    KVS::NarrowString value; // exactly as written, quotes included; a quote only as a pair around the value
};

// One tag: <name attr='value' ...> or </name ...>.
struct FormatToken {
    KVS::NarrowString name;
    bool closing = false;
    int64_t line = 0; // when its '>' was read
    KVS::DynArray<TagAttribute> attributes{};

    FormatToken() = default;
    FormatToken(FormatToken&& other) noexcept;
    FormatToken& operator=(FormatToken&& other) noexcept;
    FormatToken(const FormatToken&) = delete;
    FormatToken& operator=(const FormatToken&) = delete;
    ~FormatToken() { ClearAttributes(); }

    bool Is(const char* tagName) const noexcept;
    bool IsOpening(const char* tagName) const noexcept { return !closing && Is(tagName); }
    bool IsClosing(const char* tagName) const noexcept { return closing && Is(tagName); }
    // True only when the first attribute of that name holds 'true' in single quotes.
    bool Flag(const char* attributeName) const noexcept;

private:
    void ClearAttributes() noexcept;
};

class TextReader {
public:
    // Names are read with fewer characters than this.
    static constexpr size_t kNameLimit = 128;

    explicit TextReader(Win::TextFile& file);
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // Characters are packed: the UTF-8 bytes of one character, the first in the
    // low 8 bits, so an ASCII character equals its code.
    uint32_t NextChar();
    void PushBackChar(uint32_t c);
    bool AtEnd() const noexcept;
    int64_t Line() const noexcept { return line_; }

    FormatToken ReadTag();
    void PushBackTag(FormatToken&& token);
    // The element text up to the next '<', without surrounding blanks and line
    // ends; returns the line of that '<'.
    int64_t ReadText(KVS::NarrowString& text);
    // Only blanks and line ends are left up to the end of the file; anything
    // else is a syntax error at its line.
    void ExpectEnd();
    FormatToken ExpectOpen(const char* name);
    FormatToken ExpectClose(const char* name);

    // Whole elements <name>text</name>; each returns the line of its text.
    int64_t ReadFloat(const char* name, float& value);
    int64_t ReadInt(const char* name, int32_t& value);
    // A name of kNameLimit characters or more is a format error at its line.
    int64_t ReadName(const char* name, KVS::NarrowString& value);
    int64_t ReadBool(const char* name, bool& value);
    int64_t ReadColour(const char* name, COLORREF& value);

    // Rows of comma-separated fields.
    int64_t SkipBlankLines();
    int64_t ReadCsvField(KVS::NarrowString& field);
    int64_t ExpectComma();
    int64_t ExpectEndOfLine();

private:
    int ReadByte();
    // One word of a tag, collected into scratch_ (result 0), or the single
    // delimiter character that stood in its place.
    uint32_t ReadWord();
    void AppendScratch(uint32_t c);
    KVS::NarrowString ScratchText(size_t n) const;
    [[noreturn]] void Syntax() const;

    Win::TextFile& file_;
    int lookahead_;
    int64_t line_ = 1;
    KVS::DynArray<uint32_t> pushedChars_{};
    KVS::DynArray<FormatToken> pushedTags_{};
    KVS::DynArray<char> scratch_{};
    size_t bufferPos_ = 0;
    size_t bufferLen_ = 0;
    char buffer_[1 << 16];
};

// atoi's reading of a decimal integer (leading blanks, optional sign, digits up
// to the first other character; none gives 0), saturating at the int range.
int32_t ParseCInt(const char* text) noexcept;
// atof in the C locale, narrowed to float; beyond the float range the result is
// the infinity of that sign.
float ParseCFloat(const char* text) noexcept;
