/*
 * Converts between UTF-8 and UTF-16 one code point at a time, replacing malformed input with
 * U+FFFD and going on. In both directions a local put counts each output unit but stores it only
 * while there is room, so a caller can measure with cap 0 and then convert into a buffer of the
 * returned size.
 */
#include "platform/win/Utf.h"

#include <cstdint>

namespace Win::Detail {

namespace {

// Decodes one code point at s[i], advancing i; U+FFFD for a malformed one.
char32_t DecodeUtf8(const unsigned char* s, size_t n, size_t& i)
{
    const unsigned char b = s[i++];
    if (b < 0x80)
        return b;
    int extra;
    char32_t cp, min;
    if ((b & 0xE0) == 0xC0) {
        extra = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
        return 0xFFFD;
    }
    for (int k = 0; k < extra; ++k) {
        // The offending byte stays unread and starts the next code point, so E2 82 41 gives U+FFFD
        // and then 'A'.
        if (i >= n || (s[i] & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (s[i++] & 0x3F);
    }
    // min catches overlong forms such as C0 80, which decodes to 0 although it took two bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    return cp;
}

} // namespace

size_t Utf8ToUtf16(const char* s, size_t n, char16_t* out, size_t cap)
{
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    size_t units = 0;
    auto put = [&](char16_t c) {
        if (units < cap)
            out[units] = c;
        ++units;
    };
    for (size_t i = 0; i < n;) {
        const char32_t cp = DecodeUtf8(u, n, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
    }
    return units;
}

size_t Utf16ToUtf8(const char16_t* s, size_t n, char* out, size_t cap)
{
    size_t bytes = 0;
    auto put = [&](uint32_t b) {
        if (bytes < cap)
            out[bytes] = static_cast<char>(b);
        ++bytes;
    };
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = s[i];
        // Without the i + 1 < n test a high surrogate at the end would read past the input;
        // unpaired, it becomes U+FFFD below.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | (cp >> 6)), put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | (cp >> 12)), put(0x80 | ((cp >> 6) & 0x3F)), put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18)), put(0x80 | ((cp >> 12) & 0x3F)), put(0x80 | ((cp >> 6) & 0x3F)),
                put(0x80 | (cp & 0x3F));
        }
    }
    return bytes;
}

} // namespace Win::Detail
