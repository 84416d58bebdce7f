/*
 * Provides aligned allocation, a rand() generator with per-thread state, and number parsing and
 * formatting tied to the C locale. Parsing goes through CStrToD and formatting through CVFormat,
 * both using one shared locale object; the UTF-16 variants convert to or from narrow text around
 * them.
 */
#include "platform/win/Crt.h"

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/win/Utf.h"

void* _aligned_malloc(size_t size, size_t alignment)
{
    // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 48 & 47 is 32 and is
    // rejected.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    // posix_memalign accepts no alignment below the size of a pointer.
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    void* p = nullptr;
    // A zero-byte block is still a distinct block, as with malloc(0) there.
    const int rc = posix_memalign(&p, alignment, size ? size : 1);
    if (rc != 0) {
        // posix_memalign returns its error code and does not promise to set errno.
        errno = rc;
        return nullptr;
    }
    return p;
}

void _aligned_free(void* p) { free(p); }

namespace Win {

namespace {

thread_local uint32_t t_randState = 1;

locale_t CLocale()
{
    // Created once and kept. A failure is kept too, so callers must check for null each time.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool IsNumberChar(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'.' ||
           c == u'+' || c == u'-' || c == u'(' || c == u')' || c == u'_';
}

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

} // namespace

int CrtRand()
{
    // Unsigned arithmetic supplies the wrap modulo 2^32. From state 1 the next state is 2745024,
    // and shifted right by 16 that gives 41.
    t_randState = t_randState * 214013u + 2531011u;
    return static_cast<int>((t_randState >> 16) & 0x7FFFu);
}

void CrtSrand(unsigned seed) { t_randState = seed; }

double CStrToD(const char* s, char** end)
{
    const locale_t c = CLocale();
    if (!c) {
        errno = ENOMEM;
        if (end)
            *end = const_cast<char*>(s);
        return 0.0;
    }
    return strtod_l(s, end, c);
}

double CWcsToD(const WCHAR* s, WCHAR** end)
{
    // Everything a number can be made of is ASCII, so the longest run that
    // could belong to one is converted as narrow text.
    size_t n = 0;
    while (IsSpace(s[n]))
        ++n;
    while (IsNumberChar(s[n]))
        ++n;
    char local[128];
    // A run of 127 characters still fits with its terminator; 128 or more go to the heap.
    char* narrow = n < sizeof local ? local : static_cast<char*>(malloc(n + 1));
    if (!narrow) {
        errno = ENOMEM;
        if (end)
            *end = const_cast<WCHAR*>(s);
        return 0.0;
    }
    for (size_t i = 0; i < n; ++i)
        narrow[i] = static_cast<char>(s[i]);
    narrow[n] = '\0';
    char* stop = narrow;
    const double value = CStrToD(narrow, &stop);
    // Each UTF-16 unit became one char, so the narrow offset is also the offset in s.
    if (end)
        *end = const_cast<WCHAR*>(s) + (stop - narrow);
    if (narrow != local)
        free(narrow);
    return value;
}

int CVFormat(char* buffer, size_t size, const char* format, va_list args)
{
    const locale_t c = CLocale();
    if (!c) {
        errno = ENOMEM;
        return -1;
    }
    // uselocale changes the calling thread only, and the previous locale must be put back before
    // returning.
    const locale_t previous = uselocale(c);
    const int r = vsnprintf(buffer, size, format, args);
    uselocale(previous);
    return r;
}

int CFormat(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = CVFormat(buffer, size, format, args);
    va_end(args);
    return r;
}

int CFormatW(WCHAR* buffer, size_t count, const char* format, ...)
{
    char local[512];
    va_list args, again;
    va_start(args, format);
    // The first formatting uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int r = CVFormat(local, sizeof local, format, args);
    va_end(args);
    char* text = local;
    // The length excludes the terminator, so 512 already means that the local buffer was too
    // small.
    if (r >= static_cast<int>(sizeof local)) {
        text = static_cast<char*>(malloc(static_cast<size_t>(r) + 1));
        if (text)
            r = CVFormat(text, static_cast<size_t>(r) + 1, format, again);
        else
            errno = ENOMEM, r = -1;
    }
    va_end(again);
    int units = -1;
    if (r >= 0) {
        // One unit is reserved for the terminator: with count 4 and a result of 5 units, it goes
        // to index 3 and 5 is returned.
        const size_t cap = count ? count - 1 : 0;
        const size_t need = Detail::Utf8ToUtf16(text, static_cast<size_t>(r), buffer, cap);
        if (count)
            buffer[need < cap ? need : cap] = u'\0';
        units = static_cast<int>(need);
    }
    if (text != local)
        free(text);
    return units;
}

} // namespace Win
