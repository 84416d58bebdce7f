/*
 * Turns a UTF-8 byte stream into tags, element texts and comma-separated fields, counting lines
 * for the errors it throws. Bytes flow from ReadByte through a one-byte lookahead into NextChar;
 * ReadWord, ReadText and ReadCsvField gather characters in the shared scratch_ buffer, which the
 * next such call overwrites. Above them ReadTag builds tokens, and element readers such as ReadInt
 * run ExpectOpen, ReadText, a conversion and ExpectClose in that order. Pushed-back characters and
 * tags wait in two separate queues, each served before new input. The two number parsers at the
 * end stand alone and do not throw.
 */
#include "project/TextReader.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/win/Crt.h"

namespace SplineTools {

ELoadFormat MakeLoadFormatError(int64_t line, const char* message, const char* detail)
{
    return ELoadFormat(line, KVS::NarrowString::Concat(message, detail));
}

} // namespace SplineTools

using SplineTools::ELoadFormatBrokedEncode;
using SplineTools::ELoadFormatBrokedSyntax;
using SplineTools::ELoadFormatUnexpectedEOF;

// ---------------------------------------------------------------------------

FormatToken::FormatToken(FormatToken&& other) noexcept
    : name(std::move(other.name)), closing(other.closing), line(other.line), attributes(other.attributes)
{
    // The array was copied as a plain handle, so the source must let go of it, or both destructors
    // would free the same attributes.
    other.attributes = {};
    other.closing = false;
    other.line = 0;
}

FormatToken& FormatToken::operator=(FormatToken&& other) noexcept
{
    if (this != &other) {
        ClearAttributes();
        name = std::move(other.name);
        closing = other.closing;
        line = other.line;
        attributes = other.attributes;
        other.attributes = {};
    }
    return *this;
}

void FormatToken::ClearAttributes() noexcept
{
    KVS::FreeEach(attributes, [](TagAttribute& a) noexcept { a.~TagAttribute(); });
    attributes = {};
}

bool FormatToken::Is(const char* tagName) const noexcept { return std::strcmp(name.Text(), tagName) == 0; }

bool FormatToken::Flag(const char* attributeName) const noexcept
{
    for (const TagAttribute& a : attributes)
        if (std::strcmp(a.name.Text(), attributeName) == 0)
            return std::strcmp(a.value.Text(), "'true'") == 0;
    return false;
}

// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t kTab = '\t', kLf = '\n', kCr = '\r', kBlank = ' ';

bool IsBlankOrLineEnd(uint32_t c) noexcept { return c == kTab || c == kLf || c == kCr || c == kBlank; }

bool IsWordDelimiter(uint32_t c) noexcept
{
    // Neither quotes nor '/' end a word. A value with a blank inside, 'a b', is therefore cut to
    // 'a, which QuotesPaired refuses.
    return c == kTab || c == kLf || c == kCr || c == kBlank || c == '<' || c == '=' || c == '>';
}

bool IsQuote(char c) noexcept { return c == '\'' || c == '"'; }

// A value is a bare word or one word in a pair of like quotes: a quote at
// either end needs its partner at the other, and none stands inside, so a
// quote left open is seen where it is instead of ending somewhere later.
bool QuotesPaired(const KVS::NarrowString& value) noexcept
{
    const char* t = value.Text();
    const size_t n = std::strlen(t);
    size_t inner = 0, end = n;
    if (n > 0 && (IsQuote(t[0]) || IsQuote(t[n - 1]))) {
        // A lone quote has length 1 and no partner; '' passes with an empty inner range, and 'a"
        // fails on its unlike ends.
        if (n < 2 || t[0] != t[n - 1])
            return false;
        inner = 1;
        end = n - 1;
    }
    for (size_t i = inner; i < end; ++i)
        if (IsQuote(t[i]))
            return false;
    return true;
}

} // namespace

TextReader::TextReader(Win::TextFile& file) : file_(file)
{
    // Set in the body, not in an initializer: lookahead_ is declared before bufferPos_ and
    // bufferLen_, which ReadByte needs already zero so that its first call fills the buffer.
    lookahead_ = ReadByte();
}

TextReader::~TextReader()
{
    KVS::DynArrayFree(pushedChars_);
    KVS::FreeEach(pushedTags_, [](FormatToken& t) noexcept { t.~FormatToken(); });
    KVS::DynArrayFree(scratch_);
}

int TextReader::ReadByte()
{
    if (bufferPos_ == bufferLen_) {
        bufferLen_ = file_.Read(buffer_, sizeof buffer_);
        bufferPos_ = 0;
        if (bufferLen_ == 0)
            return EOF;
    }
    return static_cast<unsigned char>(buffer_[bufferPos_++]);
}

uint32_t TextReader::NextChar()
{
    // Pushed-back characters come out in the order they went in, as from a queue and not a stack.
    // A line feed is counted again here because PushBackChar took it off line_.
    if (pushedChars_.count > 0) {
        const uint32_t c = pushedChars_[0];
        std::memmove(pushedChars_.items, pushedChars_.items + 1,
                     static_cast<size_t>(pushedChars_.count - 1) * sizeof(uint32_t));
        --pushedChars_.count;
        if (c == kLf)
            ++line_;
        return c;
    }
    if (lookahead_ == EOF)
        throw ELoadFormatUnexpectedEOF(line_);
    const uint32_t lead = static_cast<uint32_t>(lookahead_);
    lookahead_ = ReadByte();
    if (lead < 0x80) {
        // No text of the system holds a 0 byte.
        if (lead == 0)
            throw ELoadFormatBrokedEncode(line_);
        if (lead == kLf)
            ++line_;
        return lead;
    }
    // The leading 1 bits give the length: 0xD1 has one byte to follow. A stray continuation byte
    // (10xxxxxx) or a lead of 0xF8 and above is refused.
    int continuation;
    if ((lead & 0xE0) == 0xC0)
        continuation = 1;
    else if ((lead & 0xF0) == 0xE0)
        continuation = 2;
    else if ((lead & 0xF8) == 0xF0)
        continuation = 3;
    else
        throw ELoadFormatBrokedEncode(line_);
    uint32_t packed = lead;
    for (int k = 1; k <= continuation; ++k) {
        if (lookahead_ == EOF)
            throw ELoadFormatUnexpectedEOF(line_);
        const uint32_t b = static_cast<uint32_t>(lookahead_);
        lookahead_ = ReadByte();
        if ((b & 0xC0) != 0x80)
            throw ELoadFormatBrokedEncode(line_);
        // The bytes are stored from the low end up and not decoded: D1 8F becomes 0x8FD1, which
        // AppendScratch splits into D1 8F again.
        packed |= b << (8 * k);
    }
    return packed;
}

void TextReader::PushBackChar(uint32_t c)
{
    KVS::Append(pushedChars_, c);
    if (c == kLf)
        --line_;
}

bool TextReader::AtEnd() const noexcept { return pushedChars_.count == 0 && lookahead_ == EOF; }

void TextReader::Syntax() const { throw ELoadFormatBrokedSyntax(line_); }

void TextReader::AppendScratch(uint32_t c)
{
    // Stopping at 0 loses nothing, since no byte of a longer character is 0: NextChar takes only
    // continuation bytes, which are at least 0x80.
    do {
        KVS::Append(scratch_, static_cast<char>(c & 0xFF));
        c >>= 8;
    } while (c != 0);
}

KVS::NarrowString TextReader::ScratchText(size_t n) const
{
    return n == 0 ? KVS::NarrowString() : KVS::NarrowString::Create(scratch_.items, n);
}

uint32_t TextReader::ReadWord()
{
    uint32_t c;
    do
        c = NextChar();
    while (c == kBlank || c == kTab);
    scratch_.count = 0;
    while (!IsWordDelimiter(c)) {
        AppendScratch(c);
        c = NextChar();
    }
    // With no word gathered the delimiter is consumed and returned; after a word it is pushed back
    // for the next call. 0 can stand for a word because NextChar refuses a 0 byte.
    if (scratch_.count == 0)
        return c;
    PushBackChar(c);
    return 0;
}

FormatToken TextReader::ReadTag()
{
    if (pushedTags_.count > 0) {
        FormatToken token(std::move(pushedTags_[0]));
        pushedTags_[0].~FormatToken();
        // The rest slides down as raw bytes over the slot just destroyed, so FormatToken must
        // remain movable that way.
        std::memmove(static_cast<void*>(pushedTags_.items), pushedTags_.items + 1,
                     static_cast<size_t>(pushedTags_.count - 1) * sizeof(FormatToken));
        --pushedTags_.count;
        return token;
    }
    uint32_t w;
    do
        w = ReadWord();
    while (w == kLf || w == kCr);
    if (w != '<')
        Syntax();
    FormatToken token;
    // Taken as a character because ReadWord would make the slash part of the name.
    const uint32_t c = NextChar();
    if (c == '/')
        token.closing = true;
    else
        PushBackChar(c);
    if (ReadWord() != 0)
        Syntax();
    token.name = ScratchText(static_cast<size_t>(scratch_.count));
    for (;;) {
        // For <a on='true'> the calls from here give 0 (on), '=', 0 ('true') and '>'. Blanks
        // around '=' are skipped, but a line end comes back as a delimiter and so is a syntax
        // error inside a tag.
        w = ReadWord();
        if (w == '>')
            break;
        if (w != 0)
            Syntax();
        TagAttribute attribute;
        attribute.name = ScratchText(static_cast<size_t>(scratch_.count));
        if (ReadWord() != '=')
            Syntax();
        if (ReadWord() != 0)
            Syntax();
        attribute.value = ScratchText(static_cast<size_t>(scratch_.count));
        if (!QuotesPaired(attribute.value))
            Syntax();
        KVS::AppendMove(token.attributes, attribute);
    }
    token.line = line_;
    return token;
}

void TextReader::PushBackTag(FormatToken&& token)
{
    // Only ReadTag looks at this queue. ReadText and AtEnd work on characters, so a pushed-back
    // tag has to be read again before either is used.
    KVS::AppendMove(pushedTags_, token);
}

int64_t TextReader::ReadText(KVS::NarrowString& text)
{
    uint32_t c;
    do
        c = NextChar();
    while (IsBlankOrLineEnd(c));
    scratch_.count = 0;
    // Bytes up to the last character that is not a blank or line end.
    size_t kept = 0;
    while (c != '<') {
        AppendScratch(c);
        // Blanks inside the text stay, those at its end go: "a b " followed by '<' appends 4 bytes
        // but leaves kept at 3.
        if (!IsBlankOrLineEnd(c))
            kept = static_cast<size_t>(scratch_.count);
        c = NextChar();
    }
    PushBackChar(c);
    text = ScratchText(kept);
    return line_;
}

void TextReader::ExpectEnd()
{
    while (!AtEnd()) {
        const uint32_t c = NextChar();
        if (!IsBlankOrLineEnd(c))
            Syntax();
    }
}

FormatToken TextReader::ExpectOpen(const char* name)
{
    FormatToken token = ReadTag();
    if (token.closing)
        throw ELoadFormatBrokedSyntax(token.line);
    if (!token.Is(name))
        throw SplineTools::MakeLoadFormatError(token.line, "отсутствует блок ", name);
    return token;
}

FormatToken TextReader::ExpectClose(const char* name)
{
    FormatToken token = ReadTag();
    if (!token.closing)
        throw ELoadFormatBrokedSyntax(token.line);
    if (!token.Is(name))
        throw SplineTools::MakeLoadFormatError(token.line, "отсутствует блок /", name);
    return token;
}

int64_t TextReader::ReadFloat(const char* name, float& value)
{
    ExpectOpen(name);
    KVS::NarrowString text;
    const int64_t line = ReadText(text);
    // value is already replaced when the closing tag is checked, so it may have changed even if
    // ExpectClose throws.
    value = ParseCFloat(text.Text());
    ExpectClose(name);
    return line;
}

int64_t TextReader::ReadInt(const char* name, int32_t& value)
{
    ExpectOpen(name);
    KVS::NarrowString text;
    const int64_t line = ReadText(text);
    value = ParseCInt(text.Text());
    ExpectClose(name);
    return line;
}

int64_t TextReader::ReadName(const char* name, KVS::NarrowString& value)
{
    ExpectOpen(name);
    KVS::NarrowString text;
    const int64_t line = ReadText(text);
    // A name that long cannot be kept; it is a defect of the file like any
    // other, not a reason to end the program.
    if (KVS::Utf8::Measure(text.Text()).characters >= kNameLimit)
        throw SplineTools::MakeLoadFormatError(line, "Имя длиннее 127 символов");
    value = std::move(text);
    ExpectClose(name);
    return line;
}

int64_t TextReader::ReadBool(const char* name, bool& value)
{
    ExpectOpen(name);
    KVS::NarrowString text;
    const int64_t line = ReadText(text);
    if (std::strcmp(text.Text(), "true") == 0)
        value = true;
    else if (std::strcmp(text.Text(), "false") == 0)
        value = false;
    else
        throw ELoadFormatBrokedSyntax(line);
    ExpectClose(name);
    return line;
}

int64_t TextReader::ReadColour(const char* name, COLORREF& value)
{
    ExpectOpen(name);
    KVS::NarrowString text;
    const int64_t line = ReadText(text);
    const char* t = text.Text();
    if (text.Length() != 7 || t[0] != '#')
        throw ELoadFormatBrokedSyntax(line);
    // #FF8000 gives rgb = 0xFF8000 and then the COLORREF 0x000080FF. Of the hex letters only
    // capitals are taken.
    uint32_t rgb = 0;
    for (int i = 1; i < 7; ++i) {
        const char c = t[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            throw ELoadFormatBrokedSyntax(line);
        rgb = rgb * 16 + digit;
    }
    // Text order is red, green, blue; a COLORREF keeps red in the low byte.
    value = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
    ExpectClose(name);
    return line;
}

// ---------------------------------------------------------------------------

int64_t TextReader::SkipBlankLines()
{
    while (!AtEnd()) {
        const uint32_t c = NextChar();
        if (!IsBlankOrLineEnd(c)) {
            PushBackChar(c);
            break;
        }
    }
    return line_;
}

int64_t TextReader::ReadCsvField(KVS::NarrowString& field)
{
    uint32_t c = NextChar();
    while (c == kBlank || c == kTab)
        c = NextChar();
    scratch_.count = 0;
    for (;;) {
        // The character that ends a field stays unread for ExpectComma or ExpectEndOfLine. A blank
        // ends it too, so "a b" yields a, and ExpectComma then fails on b.
        if (c == ',' || IsBlankOrLineEnd(c)) {
            PushBackChar(c);
            break;
        }
        AppendScratch(c);
        // The last field of the file may have no line end; another NextChar would throw the
        // end-of-file error.
        if (AtEnd())
            break;
        c = NextChar();
    }
    field = ScratchText(static_cast<size_t>(scratch_.count));
    return line_;
}

int64_t TextReader::ExpectComma()
{
    uint32_t c;
    do
        c = NextChar();
    while (c == kBlank || c == kTab);
    if (c != ',')
        Syntax();
    return line_;
}

int64_t TextReader::ExpectEndOfLine()
{
    // Until a line feed is seen, anything but blanks is a syntax error; after it, empty lines and
    // leading blanks are passed over and the first character of the next row is pushed back. The
    // end of the file also serves as a line end.
    bool ended = false;
    while (!AtEnd()) {
        const uint32_t c = NextChar();
        if (c == kBlank || c == kTab)
            continue;
        if (c == kLf) {
            ended = true;
            if (!AtEnd()) {
                const uint32_t next = NextChar();
                if (next != kCr)
                    PushBackChar(next);
            }
            continue;
        }
        if (!ended)
            Syntax();
        PushBackChar(c);
        break;
    }
    return line_;
}

// ---------------------------------------------------------------------------

int32_t ParseCInt(const char* text) noexcept
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t magnitude = 0;
    // One larger for negative numbers, since INT32_MIN has no positive int32_t counterpart:
    // "-2147483649" stops at 2147483648 and gives INT32_MIN, while "2147483648" gives INT32_MAX.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // magnitude is at most 2147483648 before this step, so ten times that plus 9 cannot
        // overflow 64 bits.
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit)
            magnitude = limit; // saturate; further digits keep it there
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

float ParseCFloat(const char* text) noexcept
{
    // errno is put back so that a range error in the conversion does not disturb a caller that is
    // using errno itself.
    const int saved = errno;
    const double d = Win::CStrToD(text, nullptr);
    errno = saved;
    // Round to nearest as the conversion would, but say what happens beyond
    // the float range instead of leaving it to the compiler: up to half a step
    // past the largest float it rounds down to it, further out it is infinite.
    constexpr double kMax = std::numeric_limits<float>::max();
    // Neighbouring floats just below the maximum lie 2^104 apart, so half a step is 2^103. The
    // exact tie goes to infinity, hence >= in the test.
    const double kHalfStep = std::ldexp(1.0, 103);
    if (d >= kMax + kHalfStep)
        return std::numeric_limits<float>::infinity();
    if (d <= -(kMax + kHalfStep))
        return -std::numeric_limits<float>::infinity();
    if (d > kMax)
        return std::numeric_limits<float>::max();
    if (d < -kMax)
        return -std::numeric_limits<float>::max();
    return static_cast<float>(d);
}
