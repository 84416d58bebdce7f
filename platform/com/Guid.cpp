/*
 * Converts GUIDs to and from their braced text form, creates random ones and provides the task
 * memory in which text is returned. The formatting functions all end in Format, which writes 38
 * characters at fixed offsets plus a terminator, so it needs room for 39. Parsing checks length
 * and punctuation first and then reads hex digits at those same offsets, so a change to the layout
 * must be made in both directions.
 */
#include <fcntl.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/com/Com.h"

namespace {

// Fills from the right, lowest four bits first, which keeps leading zeros: 0x1F with 4 digits
// gives 001F. No terminator is written.
void Hex(WCHAR* out, uint64_t value, int digits)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<WCHAR>(kDigits[value & 0xF]);
        value >>= 4;
    }
}

int HexValue(WCHAR c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Stops at the first character that is not a hex digit and then leaves *value untouched. The
// callers ask for at most 8 digits, well within 64 bits.
bool ReadHex(const WCHAR* p, int digits, uint64_t* value)
{
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexValue(p[i]);
        if (d < 0)
            return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    *value = v;
    return true;
}

constexpr int kGuidChars = 38; // without the terminator

void Format(REFGUID g, WCHAR* out)
{
    out[0] = u'{';
    Hex(out + 1, g.Data1, 8);
    out[9] = u'-';
    Hex(out + 10, g.Data2, 4);
    out[14] = u'-';
    Hex(out + 15, g.Data3, 4);
    out[19] = u'-';
    Hex(out + 20, g.Data4[0], 2);
    Hex(out + 22, g.Data4[1], 2);
    out[24] = u'-';
    // The last six bytes start at offsets 25, 27 and so on to 35, ending just before the brace at
    // 37.
    for (int i = 0; i < 6; ++i)
        Hex(out + 25 + 2 * i, g.Data4[2 + i], 2);
    out[37] = u'}';
    out[38] = 0;
}

// On success the caller owns *text and frees it with CoTaskMemFree; if allocation fails, *text is
// null.
HRESULT ToText(REFGUID g, LPOLESTR* text)
{
    if (!text)
        return E_INVALIDARG;
    *text = static_cast<WCHAR*>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(WCHAR)));
    if (!*text)
        return E_OUTOFMEMORY;
    Format(g, *text);
    return S_OK;
}

} // namespace

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size)
{
    // size counts characters, not bytes: 38 is refused with the buffer untouched, 39 is enough.
    if (!buffer || size < kGuidChars + 1)
        return 0;
    Format(guid, buffer);
    return kGuidChars + 1;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return ToText(clsid, text); }
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return ToText(iid, text); }

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid)
{
    if (!clsid)
        return E_INVALIDARG;
    *clsid = GUID_NULL;
    if (!text)
        return CO_E_CLASSSTRING;
    // Finds an early terminator before the fixed positions are read, since text[37] would lie past
    // the end of a shorter string.
    for (int i = 0; i < kGuidChars; ++i)
        if (text[i] == 0)
            return CO_E_CLASSSTRING;
    if (text[kGuidChars] != 0 || text[0] != u'{' || text[9] != u'-' || text[14] != u'-' || text[19] != u'-' ||
        text[24] != u'-' || text[37] != u'}')
        return CO_E_CLASSSTRING;
    // Parsed into a local first, so a bad digit halfway leaves *clsid as GUID_NULL, not half
    // filled.
    GUID g;
    uint64_t v;
    if (!ReadHex(text + 1, 8, &v))
        return CO_E_CLASSSTRING;
    g.Data1 = static_cast<uint32_t>(v);
    if (!ReadHex(text + 10, 4, &v))
        return CO_E_CLASSSTRING;
    g.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(text + 15, 4, &v))
        return CO_E_CLASSSTRING;
    g.Data3 = static_cast<uint16_t>(v);
    for (int i = 0; i < 8; ++i) {
        // Skips the dash at offset 24: byte 1 is read at 22, byte 2 at 25 and byte 7 at 35.
        if (!ReadHex(text + (i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2)), 2, &v))
            return CO_E_CLASSSTRING;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    *clsid = g;
    return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid)
{
    const HRESULT hr = CLSIDFromString(text, iid);
    return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

HRESULT CoCreateGuid(GUID* guid)
{
    if (!guid)
        return E_INVALIDARG;
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // May be interrupted by a signal or return fewer bytes than asked, so the loop continues
        // from what it has got.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return E_FAIL;
        }
        got += static_cast<size_t>(n);
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::memcpy(&guid->Data1, bytes, 4);
    std::memcpy(&guid->Data2, bytes + 4, 2);
    std::memcpy(&guid->Data3, bytes + 6, 2);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return S_OK;
}

// malloc(0) may return null; asking for one byte instead keeps null as a sign of failure only.
void* CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
// A size of zero shrinks the block to one byte rather than freeing it, so the caller still has a
// block to free.
void* CoTaskMemRealloc(void* p, SIZE_T size) { return std::realloc(p, size ? size : 1); }
void CoTaskMemFree(void* p) { std::free(p); }
