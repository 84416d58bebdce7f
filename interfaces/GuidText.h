// Identifiers written in their registry text, so that every interface and
// class identifier can be checked against the published tables by eye.
#pragma once

#include <cstdint>

#include "platform/com/Com.h"

namespace ComIds {

constexpr uint32_t HexDigit(char c)
{
    return c >= '0' && c <= '9' ? uint32_t(c - '0')
         : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
         : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
                                : throw "not a hexadecimal digit";
}

constexpr uint32_t HexField(const char* text, int digits)
{
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i)
        v = v * 16 + HexDigit(text[i]);
    return v;
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (no braces).
constexpr GUID GuidFromText(const char (&t)[37])
{
    if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
        throw "malformed identifier";
    GUID g{HexField(t, 8), uint16_t(HexField(t + 9, 4)), uint16_t(HexField(t + 14, 4)), {}};
    g.Data4[0] = uint8_t(HexField(t + 19, 2));
    g.Data4[1] = uint8_t(HexField(t + 21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = uint8_t(HexField(t + 24 + 2 * i, 2));
    return g;
}

} // namespace ComIds
