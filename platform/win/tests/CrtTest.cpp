/*
 * Checks the Windows runtime and kernel helpers against fixed values or a second source: random
 * numbers, aligned allocation, interlocked operations, CPU detection, module paths, number
 * conversion and text files. The number checks sit in CheckCLocaleConversions, which runs once in
 * the process's current locale and once under CommaLocale, so both cases meet the same
 * expectations. The file test gets its path from TempPath and inspects written files through
 * ReadBytes, which bypasses the translation being tested.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/win/Cpu.h"
#include "platform/win/Crt.h"
#include "platform/win/Interlocked.h"
#include "platform/win/Kernel.h"
#include "platform/win/Module.h"
#include "platform/win/TextFile.h"

namespace {

// Uses TESSARO_TEST_TMP, or /tmp when that is unset or empty. The process id keeps test processes
// that run side by side from sharing a file. A failure to create the directory is swallowed here
// and shows up when the file is opened.
std::string TempPath(const char* name)
{
    const char* dir = std::getenv("TESSARO_TEST_TMP");
    std::string base = dir && *dir ? dir : "/tmp";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    return base + "/" + name + "-" + std::to_string(getpid());
}

// Binary mode keeps the CRs visible; a file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CrtRand, MatchesTheRuntimeSequencePerThread)
{
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    // A fresh thread is needed for the initial state, since this thread may already have drawn
    // numbers.
    std::thread([&] {
        for (int e : expected)
            EXPECT_EQ(Win::CrtRand(), e);
    }).join();
    // Another thread starts again from state 1, whatever this one did.
    Win::CrtSrand(12345);
    Win::CrtRand();
    std::thread([&] { EXPECT_EQ(Win::CrtRand(), 41); }).join();
    Win::CrtSrand(1);
    EXPECT_EQ(Win::CrtRand(), 41);
    EXPECT_EQ(Win::CrtRand(), 18467);
    // From state 0 the multiplier contributes nothing, so one step leaves just the additive
    // constant.
    Win::CrtSrand(0);
    EXPECT_EQ(Win::CrtRand(), 38); // 2531011 >> 16
}

TEST(CrtAlignedMalloc, AlignsAndRejectsBadAlignments)
{
    for (size_t alignment : {size_t{1}, size_t{8}, size_t{16}, size_t{64}, size_t{4096}}) {
        void* p = _aligned_malloc(100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        // Writing the whole block lets a sanitizer build notice one that is too short.
        std::memset(p, 0xAB, 100);
        _aligned_free(p);
    }
    // A zero-byte request still yields a pointer that has to be freed.
    void* zero = _aligned_malloc(0, 64);
    EXPECT_NE(zero, nullptr);
    _aligned_free(zero);
    // 48 is a multiple of 16 but no power of two, so it must be refused just as 0 is.
    EXPECT_EQ(_aligned_malloc(64, 48), nullptr);
    EXPECT_EQ(_aligned_malloc(64, 0), nullptr);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // Sanitizer allocators abort on such a request instead of failing it.
    EXPECT_EQ(_aligned_malloc(SIZE_MAX - 64, 64), nullptr);
#endif
    _aligned_free(nullptr);
}

TEST(Interlocked, OperationsReturnTheDocumentedValues)
{
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    // The exchange forms return the old value, while increment and decrement return the new one: 5
    // comes back here, 15 is stored, and the next call returns that 15.
    EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 5);
    EXPECT_EQ(InterlockedExchange(&v, -1), 15);
    EXPECT_EQ(InterlockedCompareExchange(&v, 7, 0), -1); // no match: unchanged
    EXPECT_EQ(v, -1);
    EXPECT_EQ(InterlockedCompareExchange(&v, 7, -1), -1);
    EXPECT_EQ(v, 7);
    v = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&v), static_cast<LONG>(0x80000000u)); // wraps like the hardware

    // Bit 40 lies outside the low half, so an operation that worked on 32 bits would give a wrong
    // result.
    volatile LONGLONG w = LONGLONG{1} << 40;
    EXPECT_EQ(InterlockedIncrement64(&w), (LONGLONG{1} << 40) + 1);
    EXPECT_EQ(InterlockedExchangeAdd64(&w, -1), (LONGLONG{1} << 40) + 1);
    EXPECT_EQ(InterlockedCompareExchange64(&w, 3, LONGLONG{1} << 40), LONGLONG{1} << 40);
    EXPECT_EQ(InterlockedExchange64(&w, 9), 3);
    EXPECT_EQ(InterlockedDecrement64(&w), 8);

    int a = 0, b = 0;
    void* volatile p = &a;
    // The comparand &b does not match, so p keeps &a and the next call can succeed.
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &b), &a);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
    EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &b);
    EXPECT_EQ(p, nullptr);

    volatile LONG counter = 0;
    // A plain read-add-write would lose updates when the two loops overlap, leaving less than
    // 20000.
    std::thread t1([&] { for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter); });
    std::thread t2([&] { for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter); });
    t1.join();
    t2.join();
    EXPECT_EQ(counter, 20000);
}

TEST(CpuFeatures, AvxTestAgreesWithTheCompilerRuntime)
{
    int info[4];
    ASSERT_TRUE(Win::CpuId(info, 0));
    char vendor[13] = {};
    // CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX in that order, hence the indexes
    // 1, 3, 2. The thirteenth byte stays zero and ends the string.
    std::memcpy(vendor, &info[1], 4);
    std::memcpy(vendor + 4, &info[3], 4);
    std::memcpy(vendor + 8, &info[2], 4);
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(vendor[i] >= 0x20 && vendor[i] < 0x7F) << vendor;
    // EAX holds the highest basic leaf, which must reach 1 for the query below.
    EXPECT_GE(info[0], 1);
    __builtin_cpu_init();
    EXPECT_EQ(Win::CpuHasAvx(), __builtin_cpu_supports("avx") != 0);
    Win::CpuId(info, 1);
    // Bit 27 of ECX is OSXSAVE; without it the XGETBV instruction raises an invalid-opcode fault.
    if (info[2] & (1 << 27)) {
        EXPECT_EQ(Win::XGetBv(0) & 0x3, 0x3u); // x87 and SSE state are always enabled
    }
}

TEST(ModulePaths, ExecutableAndLibraryPaths)
{
    char exe[4096];
    // readlink does not terminate its result, so one byte is held back for the zero added below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    WCHAR buf[4096];
    const DWORD len = GetModuleFileNameW(nullptr, buf, 4096);
    ASSERT_EQ(len, static_cast<DWORD>(n));
    EXPECT_EQ(std::u16string(buf, len), std::u16string(exe, exe + n)); // the path is ASCII here
    EXPECT_EQ(GetModuleFileNameW(Win::MainModule(), buf, 4096), len);

    // Too small: cut, terminated, the size returned, the error set.
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 5), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(buf), std::u16string(exe, exe + 4));
    // The path's n characters would fit, but not the terminator, so this still counts as too
    // small.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(n)), static_cast<DWORD>(n));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // An address inside the shared C library must lead to a module other than the executable.
    HMODULE libc = Win::ModuleFromAddress(reinterpret_cast<const void*>(&gnu_get_libc_version));
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(libc, Win::MainModule());
    const DWORD l = GetModuleFileNameW(libc, buf, 4096);
    ASSERT_GT(l, 0u);
    const std::u16string path(buf, l);
    EXPECT_EQ(path[0], u'/');
    EXPECT_NE(path.find(u"libc"), std::u16string::npos);

    int local = 0;
    // A stack address belongs to no loaded module, and used as a handle it has to be refused.
    EXPECT_EQ(Win::ModuleFromAddress(&local), nullptr);
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&local), buf, 4096), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// Switches the process to a locale that writes "," for the decimal point,
// when one is installed.
class CommaLocale {
public:
    CommaLocale()
    {
        const char* old = std::setlocale(LC_ALL, nullptr);
        // Copied, because a later setlocale call may overwrite the string it returned.
        saved_ = old ? old : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "ru_RU.UTF-8", "ru_RU.utf8", "fr_FR.UTF-8"}) {
            // An installed locale may still use a point, so the separator itself is checked.
            if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') {
                active_ = true;
                return;
            }
        }
        // A locale that was accepted but had no comma may be in force by now.
        std::setlocale(LC_ALL, saved_.c_str());
    }
    // The locale is process-wide, so leaving it changed would affect the tests that follow.
    ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool Active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

void CheckCLocaleConversions()
{
    // used counts the characters consumed from the start of text, leading blanks included: "
    // -0.25abc" gives 2 + 5 = 7. A value of 0 means that nothing was converted and end points at
    // text.
    struct Case {
        const char* text;
        double value;
        size_t used;
    };
    const Case cases[] = {
        {"3.5", 3.5, 3},      {"  -0.25abc", -0.25, 7}, {"1e3,5", 1000.0, 3}, {"2,5", 2.0, 1},
        {"0x10p1", 32.0, 6},  {"inf", INFINITY, 3},     {"x", 0.0, 0},        {"", 0.0, 0},
    };
    for (const Case& c : cases) {
        char* end = nullptr;
        EXPECT_EQ(Win::CStrToD(c.text, &end), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
        // Widening char by char is correct because the table is pure ASCII.
        std::u16string wide(c.text, c.text + std::strlen(c.text));
        WCHAR* wend = nullptr;
        EXPECT_EQ(Win::CWcsToD(wide.c_str(), &wend), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(wend - wide.c_str()), c.used) << c.text;
    }
    // A number longer than any stack buffer, followed by non-ASCII text.
    std::u16string longNumber = u"1." + std::u16string(300, u'0') + u"1\u00E9";
    WCHAR* wend = nullptr;
    EXPECT_EQ(Win::CWcsToD(longNumber.c_str(), &wend), 1.0);
    // The last digit is too small to change the double, yet it must be consumed: end lands after
    // 303 characters, on the é.
    EXPECT_EQ(*wend, u'\u00E9');

    char buf[64];
    EXPECT_EQ(Win::CFormat(buf, sizeof buf, "%f|%g|%.3e", 1.5, 0.25, 12345.678), 23);
    EXPECT_STREQ(buf, "1.500000|0.25|1.235e+04");
    // As with snprintf, a result equal to or above the size means the text was cut; three
    // characters and the terminator fit.
    EXPECT_EQ(Win::CFormat(buf, 4, "%g", 3.25), 4); // cut but measured
    EXPECT_STREQ(buf, "3.2");
    WCHAR wbuf[64];
    // The count is in UTF-16 units: the Cyrillic letter is two bytes going in but one unit coming
    // out.
    EXPECT_EQ(Win::CFormatW(wbuf, 64, "%.2f %s", 2.5, "\xD0\xBC"), 6); // "2.50 м"
    EXPECT_EQ(std::u16string(wbuf), u"2.50 \u043C");
    EXPECT_EQ(Win::CFormatW(wbuf, 3, "%g", 0.125), 5);
    EXPECT_EQ(std::u16string(wbuf), u"0.");
}

TEST(CLocaleNumbers, ParseAndFormatWithAPoint)
{
    CheckCLocaleConversions();
}

TEST(CLocaleNumbers, StayWithAPointUnderACommaLocale)
{
    CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    char native[32];
    std::snprintf(native, sizeof native, "%.1f", 1.5);
    ASSERT_STREQ(native, "1,5"); // the process locale really is a comma one
    CheckCLocaleConversions();
    // Under the comma locale the C library itself would read "2,5" whole.
    EXPECT_EQ(std::strtod("2,5", nullptr), 2.5);
}

TEST(TextFiles, WritingAddsCarriageReturnsAndReadingDropsThem)
{
    const std::string path = TempPath("textfile");
    {
        Win::TextFile f;
        ASSERT_TRUE(f.Open(path.c_str(), "w"));
        EXPECT_TRUE(f.PutString("one\ntwo\n"));
        // The result counts the caller's characters, 4, although the added CR makes it 5 bytes in
        // the file.
        EXPECT_EQ(f.Write("3\r4\n", 4), 4u);
        EXPECT_TRUE(f.Close());
    }
    EXPECT_EQ(ReadBytes(path), "one\r\ntwo\r\n3\r4\r\n");
    {
        Win::TextFile f;
        ASSERT_TRUE(f.Open(path.c_str(), "a"));
        // There is no Close here: the destructor has to flush and close before the bytes are
        // compared below.
        EXPECT_TRUE(f.PutChar('\n'));
    }
    EXPECT_EQ(ReadBytes(path), "one\r\ntwo\r\n3\r4\r\n\r\n");

    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // These 13 bytes hold two CR LF pairs, so 11 characters remain. The last byte is a CR with
        // nothing after it, which must be delivered and not swallowed.
        out << "a\r\nb\r\r\nc\rd\ne\r";
    }
    Win::TextFile f;
    const std::u16string wide(path.begin(), path.end());
    ASSERT_TRUE(f.Open(wide.c_str(), "rt"));
    char all[64];
    EXPECT_EQ(f.Read(all, sizeof all), 11u);
    EXPECT_EQ(std::string(all, 11), "a\nb\r\nc\rd\ne\r"); // only CR LF pairs change, a final CR stays
    EXPECT_EQ(f.GetChar(), EOF);
    EXPECT_TRUE(f.AtEnd());

    // f is still open from the first pass; opening it again has to start at the beginning of the
    // file.
    ASSERT_TRUE(f.Open(path.c_str(), "r"));
    char line[8];
    ASSERT_NE(f.GetLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "a\n");
    ASSERT_NE(f.GetLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "b\r\n");
    // The next read must begin with d, so looking past the CR for an LF may not lose a character.
    ASSERT_NE(f.GetLine(line, 3), nullptr); // cut at size - 1
    EXPECT_STREQ(line, "c\r");
    ASSERT_NE(f.GetLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "d\n");
    ASSERT_NE(f.GetLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "e\r");
    EXPECT_EQ(f.GetLine(line, sizeof line), nullptr);
    EXPECT_TRUE(f.Close());
    std::remove(path.c_str());

    // The file has just been removed, so EINVAL instead of ENOENT shows that the mode is checked
    // before the path.
    EXPECT_FALSE(f.Open(path.c_str(), "rb"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(f.Open((path + "-missing").c_str(), "r"));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
