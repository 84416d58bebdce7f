// Pieces of the C runtime the system's code relies on, with the behaviour of
// the runtime it was written for: aligned allocation, the rand() generator,
// and number conversion that is independent of the process locale.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/win/WinTypes.h"

// Null when out of memory or when alignment is not a power of two;
// _aligned_free(nullptr) does nothing.
void* _aligned_malloc(size_t size, size_t alignment);
void _aligned_free(void* p);

namespace Win {

// The runtime's rand(): one state per thread, starting at 1;
// state = state * 214013 + 2531011 (mod 2^32), result (state >> 16) & 0x7FFF.
int CrtRand();
void CrtSrand(unsigned seed);
constexpr int kCrtRandMax = 0x7FFF;

// strtod / wcstod in the C locale ("." as the decimal point) whatever the
// process locale is. CWcsToD sets errno to ENOMEM and converts nothing when
// it cannot get the memory for a very long number.
double CStrToD(const char* s, char** end);
double CWcsToD(const WCHAR* s, WCHAR** end);

// snprintf in the C locale. Returns the length of the whole result, or a
// negative value on failure; the output is cut to size - 1 and terminated.
int CFormat(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int CVFormat(char* buffer, size_t size, const char* format, va_list args);
// The same into UTF-16 (narrow format; %s arguments are UTF-8). Returns the
// number of UTF-16 units of the whole result; cut to count - 1 and terminated.
int CFormatW(WCHAR* buffer, size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace Win
