// UTF-8 <-> UTF-16 conversion for the platform layer's own use (paths and
// formatted numbers). Malformed input becomes U+FFFD.
#pragma once

#include <cstddef>

namespace Win::Detail {

// Converts n bytes; writes at most cap units and returns the units the whole
// text needs (no terminator is written or counted).
size_t Utf8ToUtf16(const char* s, size_t n, char16_t* out, size_t cap);
// Converts n units; writes at most cap bytes and returns the bytes needed.
size_t Utf16ToUtf8(const char16_t* s, size_t n, char* out, size_t cap);

} // namespace Win::Detail
