/*
 * Holds UTF-16 and UTF-8 text in three kinds of string value and converts strictly between the two
 * encodings. SharedString copies share one counted block, while WideString and NarrowString each
 * own a block and duplicate it on copy. Default-built and moved-from values point at static empty
 * texts, recognised by address, so Release must tell these from heap blocks before it frees.
 * Lengths and contents are checked first, then a block is allocated and filled, and only then does
 * a string adopt it, so a throw leaves an existing target as it was.
 */
#include "base/Strings.h"

#include <cstring>

#include "base/Array.h"

namespace KVS {

namespace {

// The static counterpart of a heap block: the text directly follows the head, which is where
// TextOf looks for it.
struct EmptySharedBlock {
    SharedString::Block head;
    WCHAR text[4];
};

// Constant-initialised, so strings built by other static initialisers can use
// them whatever the start-up order.
constinit EmptySharedBlock g_emptyShared = {{0}, {0, 0, 0, 0}};
// Every default-built or moved-from WideString points at this one unit, so a write through such a
// string would show in all of them. The array is never handed to MemFree.
constinit WCHAR g_emptyWide[1] = {0};
constinit char g_emptyNarrow[1] = {0};

SharedString::Block* EmptyBlock() noexcept
{
    return &g_emptyShared.head;
}

// The characters start right behind the head, in heap blocks and in the static empty one alike.
WCHAR* TextOf(SharedString::Block* block) noexcept
{
    return reinterpret_cast<WCHAR*>(block + 1);
}

// n units and a terminator.
template <class Unit>
Unit* AllocText(size_t n)
{
    // Keeps (n + 1) * sizeof(Unit) from wrapping round to a small size that the later copy would
    // overrun.
    if (n >= SIZE_MAX / sizeof(Unit))
        throw EOutOfMemory();
    return static_cast<Unit*>(MemAlloc((n + 1) * sizeof(Unit)));
}

// A null pointer is accepted only together with a zero count.
template <class Unit>
void RequireText(const Unit* text, size_t n)
{
    if (!text && n != 0)
        throw EInvalidPtr();
}

// Returns a new block holding both parts and a terminator, which the caller must own or free. Two
// empty parts still give a block of one terminator, so callers that want the static empty text
// test for zero length beforehand.
template <class Unit>
Unit* Join(const Unit* first, size_t a, const Unit* second, size_t b)
{
    if (a > SIZE_MAX - b)
        throw EOverflow();
    Unit* text = AllocText<Unit>(a + b);
    // An empty part may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (a)
        std::memcpy(text, first, a * sizeof(Unit));
    if (b)
        std::memcpy(text + a, second, b * sizeof(Unit));
    text[a + b] = 0;
    return text;
}

// Continuation bytes have the bit pattern 10xxxxxx, 0x80 to 0xBF.
bool IsContinuation(unsigned char byte) noexcept
{
    return (byte & 0xC0) == 0x80;
}

// Continuation bytes that follow a lead byte; -1 for a byte that cannot lead.
int TrailCount(unsigned char lead) noexcept
{
    if (lead < 0x80)
        return 0;
    if ((lead & 0xE0) == 0xC0)
        return 1;
    if ((lead & 0xF0) == 0xE0)
        return 2;
    if ((lead & 0xF8) == 0xF0)
        return 3;
    return -1;
}

// One well-formed scalar value at p (n bytes available, n >= 1): its length in
// bytes, and the value.
size_t DecodeStrict(const unsigned char* p, size_t n, char32_t& value)
{
    const int trail = TrailCount(p[0]);
    // The lead byte counts towards n, so trail must stay below it: a three-byte character has
    // trail 2 and needs n of at least 3. A zero byte is refused as content.
    if (trail < 0 || p[0] == 0 || static_cast<size_t>(trail) >= n)
        throw EUTF8();
    if (trail == 0) {
        value = p[0];
        return 1;
    }
    static constexpr unsigned char kLeadMask[4] = {0, 0x1F, 0x0F, 0x07};
    static constexpr char32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    // The lead gives its low bits and each continuation byte adds six more. For E2 82 AC, v goes
    // from 0x2 to 0x82 to 0x20AC.
    char32_t v = p[0] & kLeadMask[trail];
    for (int k = 1; k <= trail; ++k) {
        if (!IsContinuation(p[k]))
            throw EUTF8();
        v = (v << 6) | (p[k] & 0x3F);
    }
    // Refuses values written in more bytes than they need, values past the Unicode range and
    // surrogates. C0 80 decodes to 0, below the two-byte minimum of 0x80, so it throws.
    if (v < kMinimum[trail] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        throw EUTF8();
    value = v;
    return static_cast<size_t>(trail) + 1;
}

// One scalar value from UTF-16 at p (n units available, n >= 1): its length in
// units, and the value.
size_t DecodeUtf16(const WCHAR* p, size_t n, char32_t& value)
{
    const char16_t u = p[0];
    if (u == 0)
        throw EUTF8();
    if (u < 0xD800 || u > 0xDFFF) {
        value = u;
        return 1;
    }
    // A low surrogate cannot come first, and a high one must be followed by a low one within the n
    // units.
    if (u > 0xDBFF || n < 2 || p[1] < 0xDC00 || p[1] > 0xDFFF)
        throw EUTF8();
    // Each surrogate carries ten bits above an offset of 0x10000. D83D DE00 gives 0x3D << 10 |
    // 0x200 = 0xF600, hence 0x1F600.
    value = 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | static_cast<char32_t>(p[1] - 0xDC00));
    return 2;
}

size_t Utf8Bytes(char32_t v) noexcept
{
    return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
}

} // namespace

size_t WideLength(const WCHAR* text) noexcept
{
    if (!text)
        return 0;
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Builds string values from raw blocks for the conversions below.
class Utf8Access {
public:
    // The string takes the block over without copying, so it must come from MemAlloc: Release
    // later gives it to MemFree.
    static WideString Wide(WCHAR* text) noexcept { return WideString(text, WideString::Adopt{}); }
    static NarrowString Narrow(char* text) noexcept { return NarrowString(text, NarrowString::Adopt{}); }
};

// ---------------------------------------------------------------------------
// SharedString

SharedString::SharedString() noexcept : block_(EmptyBlock()) {}

// Null and empty text stay on the static block and allocate nothing.
SharedString::SharedString(const WCHAR* text) : block_(EmptyBlock())
{
    const size_t n = WideLength(text);
    if (n != 0)
        *this = Create(text, n);
}

// Always allocates, even for n of 0, so the result is then empty without being the static empty
// string.
SharedString SharedString::Create(const WCHAR* text, size_t n)
{
    RequireText(text, n);
    // Keeps 2 * n + 16 within size_t; the 16 extra bytes have to hold the head and the terminator.
    if (n > (SIZE_MAX - 16) / 2)
        throw EOutOfMemory();
    auto* block = static_cast<Block*>(MemAlloc(2 * n + 16));
    block->count = 1;
    WCHAR* chars = TextOf(block);
    if (n)
        std::memcpy(chars, text, n * sizeof(WCHAR));
    chars[n] = 0;
    return SharedString(block);
}

SharedString::SharedString(const SharedString& other) noexcept : block_(other.block_)
{
    Retain();
}

SharedString::SharedString(SharedString&& other) noexcept : block_(other.block_)
{
    other.block_ = EmptyBlock();
}

SharedString& SharedString::operator=(const SharedString& other) noexcept
{
    // Comparing blocks covers self-assignment and two strings that already share a block; in both
    // cases the count is right as it stands.
    if (block_ != other.block_) {
        Block* previous = block_;
        block_ = other.block_;
        Retain();
        // Takes over the reference this string held before, without counting it again, and drops
        // it at the end of the scope.
        SharedString old(previous);
    }
    return *this;
}

SharedString& SharedString::operator=(SharedString&& other) noexcept
{
    if (this != &other) {
        Release();
        block_ = other.block_;
        other.block_ = EmptyBlock();
    }
    return *this;
}

// The static block is not counted: its count stays 0 and it is never freed.
void SharedString::Retain() noexcept
{
    if (block_ != EmptyBlock())
        ++block_->count;
}

void SharedString::Release() noexcept
{
    Block* block = block_;
    // The string is put back on the static block first, so a second Release finds nothing to drop.
    block_ = EmptyBlock();
    if (block == EmptyBlock())
        return;
    if (--block->count == 0)
        MemFree(block);
}

bool SharedString::IsStaticEmpty() const noexcept
{
    return block_ == EmptyBlock();
}

// ---------------------------------------------------------------------------
// WideString

WideString::WideString() noexcept : text_(g_emptyWide) {}

WideString::WideString(const WCHAR* text) : text_(g_emptyWide)
{
    const size_t n = WideLength(text);
    if (n != 0)
        text_ = Join<WCHAR>(text, n, nullptr, 0);
}

WideString WideString::Create(const WCHAR* text, size_t n)
{
    RequireText(text, n);
    return WideString(Join<WCHAR>(text, n, nullptr, 0), Adopt{});
}

WideString WideString::CreateJoined(const WCHAR* first, size_t a, const WCHAR* second, size_t b)
{
    RequireText(first, a);
    RequireText(second, b);
    return WideString(Join<WCHAR>(first, a, second, b), Adopt{});
}

WideString WideString::Concat(const WCHAR* first, const WCHAR* second)
{
    const size_t a = WideLength(first);
    const size_t b = WideLength(second);
    if (a > SIZE_MAX - b)
        throw EOverflow();
    if (a + b == 0)
        return WideString();
    return WideString(Join<WCHAR>(first, a, second, b), Adopt{});
}

// The new text is built before the old one is freed. A throw therefore leaves holder unchanged,
// and text may point into holder's own characters.
void WideString::AssignName(WideString& holder, const WCHAR* text)
{
    const size_t n = WideLength(text);
    if (n >= kNameLimit)
        throw EOverflow();
    WCHAR* fresh = n == 0 ? g_emptyWide : Join<WCHAR>(text, n, nullptr, 0);
    holder.Release();
    holder.text_ = fresh;
}

// Measures the text again up to its first zero, so a copy of an empty heap text goes back to the
// static one.
WideString::WideString(const WideString& other) : WideString(static_cast<const WCHAR*>(other.text_)) {}

WideString::WideString(WideString&& other) noexcept : text_(other.text_)
{
    other.text_ = g_emptyWide;
}

WideString& WideString::operator=(const WideString& other)
{
    if (this != &other) {
        // The copy is made first and then moved in, so a failed allocation leaves this string
        // untouched.
        WideString copy(other);
        *this = static_cast<WideString&&>(copy);
    }
    return *this;
}

WideString& WideString::operator=(WideString&& other) noexcept
{
    // Without this test a self-move would free the text and then lose it.
    if (this != &other) {
        Release();
        text_ = other.text_;
        other.text_ = g_emptyWide;
    }
    return *this;
}

void WideString::Release() noexcept
{
    if (text_ != g_emptyWide)
        MemFree(text_);
    text_ = g_emptyWide;
}

// Tests the address, not the content: an empty string made by Create has its own block and answers
// false.
bool WideString::IsStaticEmpty() const noexcept
{
    return text_ == g_emptyWide;
}

// ---------------------------------------------------------------------------
// NarrowString

NarrowString::NarrowString() noexcept : text_(g_emptyNarrow) {}

NarrowString::NarrowString(const char* text) : text_(g_emptyNarrow)
{
    // Measure checks the bytes as well as counting them, so malformed text throws before anything
    // is allocated.
    const size_t n = Utf8::Measure(text).bytes;
    if (n != 0)
        text_ = Join<char>(text, n, nullptr, 0);
}

NarrowString NarrowString::Create(const char* bytes, size_t n)
{
    RequireText(bytes, n);
    Utf8::Measure(bytes, n);
    return NarrowString(Join<char>(bytes, n, nullptr, 0), Adopt{});
}

NarrowString NarrowString::CreateJoined(const char* first, size_t a, const char* second, size_t b)
{
    RequireText(first, a);
    RequireText(second, b);
    // Each part must be well formed by itself. A character split between them, such as E2 82 and
    // then AC, is refused although the joined bytes would be valid.
    Utf8::Measure(first, a);
    Utf8::Measure(second, b);
    return NarrowString(Join<char>(first, a, second, b), Adopt{});
}

NarrowString NarrowString::Concat(const char* first, const char* second)
{
    const size_t a = Utf8::Measure(first).bytes;
    const size_t b = Utf8::Measure(second).bytes;
    if (a > SIZE_MAX - b)
        throw EOverflow();
    if (a + b == 0)
        return NarrowString();
    return NarrowString(Join<char>(first, a, second, b), Adopt{});
}

NarrowString::NarrowString(const NarrowString& other) : text_(g_emptyNarrow)
{
    // The content was checked when it came in; only its length is needed.
    const size_t n = std::strlen(other.text_);
    if (n != 0)
        text_ = Join<char>(other.text_, n, nullptr, 0);
}

NarrowString::NarrowString(NarrowString&& other) noexcept : text_(other.text_)
{
    other.text_ = g_emptyNarrow;
}

NarrowString& NarrowString::operator=(const NarrowString& other)
{
    if (this != &other) {
        NarrowString copy(other);
        *this = static_cast<NarrowString&&>(copy);
    }
    return *this;
}

NarrowString& NarrowString::operator=(NarrowString&& other) noexcept
{
    if (this != &other) {
        Release();
        text_ = other.text_;
        other.text_ = g_emptyNarrow;
    }
    return *this;
}

void NarrowString::Release() noexcept
{
    if (text_ != g_emptyNarrow)
        MemFree(text_);
    text_ = g_emptyNarrow;
}

size_t NarrowString::Length() const noexcept
{
    return std::strlen(text_);
}

bool NarrowString::IsStaticEmpty() const noexcept
{
    return text_ == g_emptyNarrow;
}

// ---------------------------------------------------------------------------
// Utf8

namespace Utf8 {

// Checks the pattern of lead and continuation bytes, not the decoded value, which DecodeStrict
// tests during ToWide. The four bytes 61 E2 82 AC give {4, 2}.
Size Measure(const char* text)
{
    if (!text)
        return {0, 0};
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    size_t characters = 0;
    while (p[i] != 0) {
        const int trail = TrailCount(p[i]);
        if (trail < 0)
            throw EUTF8();
        // A terminator is not a continuation byte, so this never reads past it.
        for (int k = 1; k <= trail; ++k) {
            if (!IsContinuation(p[i + k]))
                throw EUTF8();
        }
        i += static_cast<size_t>(trail) + 1;
        ++characters;
    }
    return {i, characters};
}

Size Measure(const char* bytes, size_t n)
{
    RequireText(bytes, n);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    size_t characters = 0;
    while (i < n) {
        const int trail = TrailCount(p[i]);
        // n - i bytes remain, lead included. A zero inside the counted range is an error here, not
        // an end.
        if (trail < 0 || p[i] == 0 || static_cast<size_t>(trail) >= n - i)
            throw EUTF8();
        for (int k = 1; k <= trail; ++k) {
            if (!IsContinuation(p[i + k]))
                throw EUTF8();
        }
        i += static_cast<size_t>(trail) + 1;
        ++characters;
    }
    return {n, characters};
}

WideString ToWide(const char* text)
{
    return ToWide(text, text ? std::strlen(text) : 0);
}

// Works in two passes: the first checks everything and counts UTF-16 units, the second writes into
// a block of exactly that size.
WideString ToWide(const char* bytes, size_t n)
{
    RequireText(bytes, n);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t units = 0;
    char32_t v;
    for (size_t i = 0; i < n;) {
        i += DecodeStrict(p + i, n - i, v);
        units += v >= 0x10000 ? 2 : 1;
    }
    if (units == 0)
        return WideString();
    WCHAR* text = AllocText<WCHAR>(units);
    size_t o = 0;
    // The first pass has accepted these same bytes, so DecodeStrict does not throw here, where the
    // raw block has no owner yet to free it.
    for (size_t i = 0; i < n;) {
        i += DecodeStrict(p + i, n - i, v);
        if (v >= 0x10000) {
            // Splits the value less 0x10000 into two ten-bit halves: 0x1F600 leaves 0xF600, giving
            // D83D and DE00.
            text[o++] = static_cast<WCHAR>(0xD800 + ((v - 0x10000) >> 10));
            text[o++] = static_cast<WCHAR>(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            text[o++] = static_cast<WCHAR>(v);
        }
    }
    text[o] = 0;
    return Utf8Access::Wide(text);
}

NarrowString FromWide(const WCHAR* text)
{
    return FromWide(text, WideLength(text));
}

// Mirrors ToWide: the first pass refuses zero units and unpaired surrogates and adds up the bytes,
// so the second can fill the unowned block without throwing.
NarrowString FromWide(const WCHAR* units, size_t n)
{
    RequireText(units, n);
    size_t bytes = 0;
    char32_t v;
    for (size_t i = 0; i < n;) {
        i += DecodeUtf16(units + i, n - i, v);
        bytes += Utf8Bytes(v);
    }
    if (bytes == 0)
        return NarrowString();
    char* text = AllocText<char>(bytes);
    auto* out = reinterpret_cast<unsigned char*>(text);
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        i += DecodeUtf16(units + i, n - i, v);
        // Must use the same lengths as the counting pass, or the writes would not match the
        // block's size.
        switch (Utf8Bytes(v)) {
        case 1:
            out[o++] = static_cast<unsigned char>(v);
            break;
        case 2:
            out[o++] = static_cast<unsigned char>(0xC0 | (v >> 6));
            out[o++] = static_cast<unsigned char>(0x80 | (v & 0x3F));
            break;
        case 3:
            // Four, six and six bits, highest first: 0x20AC becomes E2 82 AC.
            out[o++] = static_cast<unsigned char>(0xE0 | (v >> 12));
            out[o++] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
            out[o++] = static_cast<unsigned char>(0x80 | (v & 0x3F));
            break;
        default:
            out[o++] = static_cast<unsigned char>(0xF0 | (v >> 18));
            out[o++] = static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F));
            out[o++] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
            out[o++] = static_cast<unsigned char>(0x80 | (v & 0x3F));
            break;
        }
    }
    out[o] = 0;
    return Utf8Access::Narrow(text);
}

} // namespace Utf8

} // namespace KVS
