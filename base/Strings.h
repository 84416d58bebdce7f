// The system's three string types.
//
// SharedString: a reference-counted UTF-16 text, for texts many objects hold at
// once (captions, template and layer names). WideString: a plainly owned UTF-16
// text. NarrowString: an owned UTF-8 text, for everything that goes to or comes
// from files; text from outside is checked to be well-formed UTF-8 on the way in.
//
// Each holder is one pointer. Each type has one static empty value shared by
// every empty string and never freed. Lengths count code units (UTF-16) or bytes
// (UTF-8) without the terminator; a null text counts as empty. On any throw the
// holder that was to receive the result keeps its old value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Exceptions.h"
#include "platform/win/WinTypes.h"

namespace KVS {

// Code units before the terminator; 0 for null.
size_t WideLength(const WCHAR* text) noexcept;

// ---------------------------------------------------------------------------

// Counts are plain, not atomic: a SharedString and its copies stay on one thread.
class SharedString {
public:
    // The block head; the characters and their terminator follow it. The static
    // empty block has count 0 and is never counted or freed.
    struct Block {
        int64_t count;
    };

    SharedString() noexcept;
    // Measures the text; an empty one takes the static empty block.
    explicit SharedString(const WCHAR* text);
    SharedString(const SharedString& other) noexcept;
    SharedString(SharedString&& other) noexcept;
    SharedString& operator=(const SharedString& other) noexcept;
    SharedString& operator=(SharedString&& other) noexcept;
    ~SharedString() { Release(); }

    // A new block of count 1 holding n characters of text (n = 0 stores only
    // the terminator).
    static SharedString Create(const WCHAR* text, size_t n);

    // Drops this holder's reference (freeing the block with the last one) and
    // leaves the holder empty.
    void Release() noexcept;

    const WCHAR* Text() const noexcept { return reinterpret_cast<const WCHAR*>(block_ + 1); }
    size_t Length() const noexcept { return WideLength(Text()); }
    bool IsEmpty() const noexcept { return Text()[0] == 0; }
    bool IsStaticEmpty() const noexcept;
    // 0 for the static empty block.
    int64_t RefCount() const noexcept { return block_->count; }

private:
    explicit SharedString(Block* block) noexcept : block_(block) {}
    void Retain() noexcept;

    Block* block_;
};

// ---------------------------------------------------------------------------

class WideString {
public:
    // Names are kept under this many characters.
    static constexpr size_t kNameLimit = 128;

    WideString() noexcept;
    // Measures the text; an empty one gives the static empty value.
    explicit WideString(const WCHAR* text);
    WideString(const WideString& other);
    WideString(WideString&& other) noexcept;
    WideString& operator=(const WideString& other);
    WideString& operator=(WideString&& other) noexcept;
    ~WideString() { Release(); }

    // n characters of text and a terminator, always in a new block.
    static WideString Create(const WCHAR* text, size_t n);
    // a characters of first, then b characters of second.
    static WideString CreateJoined(const WCHAR* first, size_t a, const WCHAR* second, size_t b);
    // Two empty texts give the static empty value; EOverflow when the length
    // would not fit.
    static WideString Concat(const WCHAR* first, const WCHAR* second);
    // Replaces a name: EOverflow at kNameLimit characters or more, with the
    // holder unchanged. The new value is built before the old one is freed, so
    // assigning a holder its own text is safe.
    static void AssignName(WideString& holder, const WCHAR* text);

    // Frees the text unless it is the static empty value; the holder becomes empty.
    void Release() noexcept;

    const WCHAR* Text() const noexcept { return text_; }
    size_t Length() const noexcept { return WideLength(text_); }
    bool IsEmpty() const noexcept { return text_[0] == 0; }
    bool IsStaticEmpty() const noexcept;

private:
    struct Adopt {};
    WideString(WCHAR* text, Adopt) noexcept : text_(text) {}
    friend class Utf8Access;

    WCHAR* text_;
};

// ---------------------------------------------------------------------------

class NarrowString {
public:
    NarrowString() noexcept;
    // Outside text: measured and checked by Utf8::Measure (EUTF8); an empty one
    // gives the static empty value.
    explicit NarrowString(const char* text);
    NarrowString(const NarrowString& other);
    NarrowString(NarrowString&& other) noexcept;
    NarrowString& operator=(const NarrowString& other);
    NarrowString& operator=(NarrowString&& other) noexcept;
    ~NarrowString() { Release(); }

    // n bytes and a terminator, always in a new block. The bytes must be
    // well-formed UTF-8 without a 0 byte (EUTF8 otherwise), so that every
    // NarrowString holds a text that Utf8::Measure accepts.
    static NarrowString Create(const char* bytes, size_t n);
    // a bytes of first, then b bytes of second; both checked as in Create.
    static NarrowString CreateJoined(const char* first, size_t a, const char* second, size_t b);
    // Measures and so checks both texts; two empty ones give the static empty
    // value; EOverflow when the length would not fit.
    static NarrowString Concat(const char* first, const char* second);

    // Frees the text unless it is the static empty value; the holder becomes empty.
    void Release() noexcept;

    const char* Text() const noexcept { return text_; }
    size_t Length() const noexcept;
    bool IsEmpty() const noexcept { return text_[0] == 0; }
    bool IsStaticEmpty() const noexcept;

private:
    struct Adopt {};
    NarrowString(char* text, Adopt) noexcept : text_(text) {}
    friend class Utf8Access;

    char* text_;
};

// ---------------------------------------------------------------------------

namespace Utf8 {

struct Size {
    size_t bytes;
    size_t characters;
};

// Byte length and character count of a zero-terminated UTF-8 text (null counts
// as empty); EUTF8 when a lead byte is not one, or a sequence is cut short. Only
// the shape of each sequence is checked: overlong forms, encoded surrogates and
// values above U+10FFFF pass as one character each.
Size Measure(const char* text);
// The same test over exactly n bytes, in which a 0 byte is not allowed.
Size Measure(const char* bytes, size_t n);

// Conversions between the system's narrow texts (UTF-8) and wide texts
// (UTF-16). These decode, so they are strict: an overlong form, an encoded
// surrogate, a value above U+10FFFF, an unpaired surrogate or a 0 unit inside
// the given length throws EUTF8.
WideString ToWide(const char* text);
WideString ToWide(const char* bytes, size_t n);
NarrowString FromWide(const WCHAR* text);
NarrowString FromWide(const WCHAR* units, size_t n);

} // namespace Utf8

} // namespace KVS
