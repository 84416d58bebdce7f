/*
 * Checks the basic COM runtime calls from the caller's side: GUID text conversion, memory streams,
 * per-thread apartment counting, and activation of a class from a loadable module. The GUID and
 * stream tests run without initialising the runtime, while the activation test must enter an
 * apartment first. Apartment state belongs to the thread and outlives a test body, so the tests
 * that enter one also leave it on their normal path. The apartment test depends on that, as it
 * begins by expecting activation to be refused on a thread with no apartment.
 */
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/com/tests/ComTestSupport.h"

namespace {

TEST(ComGuids, TextRoundTripAndRejects)
{
    const CLSID id = {0xA432CE06, 0x819D, 0x4124, {0xA4, 0x41, 0xCC, 0xB3, 0x41, 0x7C, 0x82, 0x17}};
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(id, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"{A432CE06-819D-4124-A441-CCB3417C8217}");
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, id));
    // StringFromCLSID hands ownership of the text to the caller, so it is freed here, after its
    // last use as parser input.
    CoTaskMemFree(text);
    EXPECT_EQ(CLSIDFromString(u"{a432ce06-819d-4124-a441-ccb3417c8217}", &back), S_OK);
    EXPECT_TRUE(back == id);
    // Each entry breaks one rule of the format: empty, no braces, one digit short, a trailing
    // character, a plus sign in place of a hyphen, and a non-hex digit.
    for (const char16_t* bad : {u"", u"A432CE06-819D-4124-A441-CCB3417C8217", u"{A432CE06-819D-4124-A441-CCB3417C821}",
                                u"{A432CE06-819D-4124-A441-CCB3417C8217}x", u"{A432CE06+819D-4124-A441-CCB3417C8217}",
                                u"{G432CE06-819D-4124-A441-CCB3417C8217}"})
        EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING) << std::string(bad, bad + 0);
    // The text takes 38 characters with its braces and hyphens, plus a terminator, so 39 are
    // needed. A buffer of 38 is one short and yields 0, not a cut-off string.
    WCHAR small[38];
    EXPECT_EQ(StringFromGUID2(id, small, 38), 0);
    // HRESULT is signed and failure codes are negative, so the cast lets them be compared with
    // unsigned hex literals.
    EXPECT_EQ(static_cast<uint32_t>(RPC_E_CHANGED_MODE), 0x80010106u);
    EXPECT_EQ(static_cast<uint32_t>(CO_E_SERVER_STOPPING), 0x80080008u);
    EXPECT_EQ(static_cast<uint32_t>(REGDB_E_CLASSNOTREG), 0x80040154u);
}

TEST(ComStream, ReadWriteSeekAndBounds)
{
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    ULONG n = 0;
    EXPECT_EQ(s->Write("abcdef", 6, &n), S_OK);
    EXPECT_EQ(n, 6u);
    LARGE_INTEGER to;
    to.QuadPart = 2;
    ULARGE_INTEGER pos;
    EXPECT_EQ(s->Seek(to, STREAM_SEEK_SET, &pos), S_OK);
    // Zero-filled so that the four bytes read below are already terminated for the string
    // comparison.
    char buf[8] = {};
    EXPECT_EQ(s->Read(buf, 8, &n), S_FALSE); // short read at the end
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(buf, "cdef");
    // With six bytes stored, seven back from the end would be position -1, which is refused.
    to.QuadPart = -7;
    EXPECT_EQ(s->Seek(to, STREAM_SEEK_END, &pos), STG_E_INVALIDFUNCTION);
    to.QuadPart = 10;
    EXPECT_EQ(s->Seek(to, STREAM_SEEK_SET, &pos), S_OK); // past the end, then a write fills the gap
    EXPECT_EQ(s->Write("z", 1, &n), S_OK);
    STATSTG st;
    EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    // One byte written at position 10 makes the size 10 + 1 = 11.
    EXPECT_EQ(st.cbSize.QuadPart, 11u);
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(1), TRUE, &s), E_INVALIDARG);
}

// Bytes that were never written read as zeros, even where the buffer still
// holds what an earlier, longer content left there.
TEST(ComStream, UnwrittenBytesReadAsZerosAfterAShrink)
{
    struct Case {
        const char* name;
        bool bySeek; // a gap left by a write past the end, else a size set larger
    };
    for (const Case& c : {Case{"gap", true}, Case{"grown", false}}) {
        IStream* s = nullptr;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
        // The filler is non-zero and longer than the final 41 bytes, so stale content showing
        // through would appear as 'x'.
        const std::string dirty(48, 'x');
        ULONG n = 0;
        ASSERT_EQ(s->Write(dirty.data(), 48, &n), S_OK);
        ULARGE_INTEGER size{};
        size.QuadPart = 3;
        ASSERT_EQ(s->SetSize(size), S_OK);
        LARGE_INTEGER to{};
        if (c.bySeek) {
            to.QuadPart = 40;
            ASSERT_EQ(s->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
            ASSERT_EQ(s->Write("z", 1, &n), S_OK);
        } else {
            size.QuadPart = 41;
            ASSERT_EQ(s->SetSize(size), S_OK);
        }
        // Reading starts at the shared seek position, which the writes have moved, so it must go
        // back to the start.
        to.QuadPart = 0;
        ASSERT_EQ(s->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
        char back[64] = {};
        EXPECT_EQ(s->Read(back, 64, &n), S_FALSE) << c.name;
        ASSERT_EQ(n, 41u) << c.name;
        // Both cases end at 41 bytes: 3 kept, 37 zeros for offsets 3 to 39, then offset 40, which
        // holds 'z' or one more zero. The last zero is built with an explicit length because a
        // literal would stop at the NUL.
        std::string expected = std::string(3, 'x') + std::string(37, '\0') + (c.bySeek ? "z" : std::string(1, '\0'));
        EXPECT_EQ(std::string(back, 41), expected) << c.name;
        EXPECT_EQ(s->Release(), 0u);
    }
}

TEST(ComApartments, CountingAndModes)
{
    IUnknown* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ToyValue, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&p)),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    // The refused call adds nothing to the count, so the two successful calls above need just two
    // CoUninitialize calls.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); // fully left, so a new mode is fine
    CoUninitialize();
    CoUninitialize(); // one too many is harmless
    // A new thread starts with no apartment of its own, so its first call returns S_OK and it must
    // balance that call itself.
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    }).join();
}

TEST(ComActivation, InprocModuleLoadedOnceAndUnloadable)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IToyValue* a = nullptr;
    IToyValue* b = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ToyValue, nullptr, CLSCTX_INPROC_SERVER, IID_IToyValue,
                               reinterpret_cast<void**>(&a)),
              S_OK);
    // CLSCTX_SERVER includes the in-process context, so the same module can satisfy this wider
    // request.
    ASSERT_EQ(CoCreateInstance(CLSID_ToyValue, nullptr, CLSCTX_SERVER, IID_IToyValue, reinterpret_cast<void**>(&b)),
              S_OK);
    // RTLD_NOLOAD yields a handle only if the module is already loaded, so a non-null result shows
    // that activation loaded it. The handle still counts as a reference and needs its own dlclose.
    void* module = dlopen(TOY_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto objects = reinterpret_cast<int (*)()>(dlsym(module, "ToyValueObjects"));
    EXPECT_EQ(objects(), 2); // one module instance serves both
    // A non-null outer object asks for aggregation, which this class refuses.
    IUnknown* outer = a;
    IUnknown* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ToyValue, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&p)),
              CLASS_E_NOAGGREGATION);
    const CLSID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&p)),
              REGDB_E_CLASSNOTREG);
    // Order matters here: the objects go first, then the test's own module handle, and only then
    // is the runtime asked to free unused libraries. A live object or an open handle would keep
    // the module loaded. The function pointer from dlsym must not be called after this point.
    a->Release();
    b->Release();
    dlclose(module);
    CoFreeUnusedLibraries();
    // Loadable again after the runtime let go of it.
    ASSERT_EQ(CoCreateInstance(CLSID_ToyValue, nullptr, CLSCTX_INPROC_SERVER, IID_IToyValue,
                               reinterpret_cast<void**>(&a)),
              S_OK);
    a->Release();
    CoUninitialize();
}

} // namespace
