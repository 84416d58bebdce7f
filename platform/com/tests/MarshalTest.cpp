/*
 * Tests how interface pointers cross between apartments of one process: by proxy, as a copy, or
 * through an object's own IMarshal. An object is marshalled into a stream on the thread that owns
 * it, the stream is unmarshalled on the using side, and calls on the proxy then run on the owner's
 * thread. An owner in a single-threaded apartment serves such calls only while it waits or peeks
 * for messages, so the owning threads here run bounded peek loops. Releases arrive the same way,
 * which is why reference counts are polled before they are checked. PulledBuffer records what its
 * remote reader asks for, and the later tests use that record to judge the proxy's reading ahead.
 */
#include <algorithm>
#include <thread>

#include "platform/com/ProxyStub.h"
#include "platform/com/tests/ComTestSupport.h"

namespace {

// An STA thread that owns a toy, hands it out through a stream and serves
// calls until told to stop.
struct StaServer {
    // Written by the thread before it sets ready and read by the test after the constructor.
    // CoGetInterfaceAndReleaseStream consumes it, so the destructor does not release it.
    IStream* stream = nullptr;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Manual reset, so the stop stays signalled even if it is set while the thread is busy serving
    // a call.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD threadId = 0;
    std::atomic<bool> toyGone{false};
    std::thread thread;

    // Returns once the toy is marshalled, so a test can use stream at once. The wait is limited to
    // 5 seconds, and running out of time fails the test but does not end the constructor.
    StaServer()
    {
        thread = std::thread([this] {
            CoInitialize(nullptr);
            threadId = GetCurrentThreadId();
            IToy* toy = NewToy();
            // Has to run on this thread: the apartment that marshals the toy is the one its calls
            // are delivered to.
            EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IToy, toy, &stream), S_OK);
            toy->Release(); // the marshalled reference keeps it alive
            SetEvent(ready);
            for (;;) {
                // With one handle, WAIT_OBJECT_0 means stop and WAIT_OBJECT_0 + 1 means there is
                // input to serve. Anything else leaves the loop too, so ten seconds without input
                // end the apartment even when nobody sets stop.
                const DWORD r = MsgWaitForMultipleObjects(1, &stop, FALSE, 10000, QS_ALLINPUT);
                if (r != WAIT_OBJECT_0 + 1)
                    break;
                MSG m;
                // The body is empty because peeking is what runs the queued calls; there are no
                // window messages to dispatch.
                while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                }
            }
            // Ends the apartment even if proxies to the toy still exist elsewhere, which
            // CallsIntoAnEndedApartmentFail depends on.
            CoUninitialize();
        });
        EXPECT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
    }
    ~StaServer()
    {
        // Stop comes before the join, or the join would last until the loop's idle timeout. The
        // handles are closed after it because the thread waits on stop until it ends.
        SetEvent(stop);
        thread.join();
        CloseHandle(ready);
        CloseHandle(stop);
    }
};


TEST(ComMarshal, CrossThreadCallsRunInTheOwningApartmentAndServeCallbacks)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Static, so the hook's lambda can count without capturing anything.
    static std::atomic<int> gone{0};
    g_toyGone = [] { ++gone; };
    {
        StaServer server;
        IToy* toy = nullptr;
        ASSERT_EQ(CoGetInterfaceAndReleaseStream(server.stream, IID_IToy, reinterpret_cast<void**>(&toy)), S_OK);
        LONG sum = 0;
        EXPECT_EQ(toy->Add(2, 40, &sum), S_OK);
        EXPECT_EQ(sum, 42);

        // The server calls back into this apartment while this thread waits.
        ComTest::Callback cb;
        LONG result = 0;
        EXPECT_EQ(toy->CallBack(&cb, &result), S_OK);
        EXPECT_EQ(result, 30);
        // The ping ran on this very thread, although it was blocked in CallBack: waiting for a
        // reply also serves calls into the apartment.
        EXPECT_EQ(cb.threadOfLastPing.load(), GetCurrentThreadId());
        // The server's proxy let go of it; the release reaches this
        // apartment as queued work.
        MSG m;
        // Peeking with PM_NOREMOVE is enough to run the queued release. The count has to come back
        // to 1, the callback's own initial reference, before cb goes out of scope, since a later
        // release would touch a dead stack object.
        for (int i = 0; i < 500 && cb.refs.load() != 1; ++i) {
            PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
            Sleep(1);
        }
        EXPECT_EQ(cb.refs.load(), 1u);

        // A stream crosses by reference and is pulled in pieces.
        ISequentialStream* s = nullptr;
        // 200000 bytes are three full reads of 65536 (196608) and one of 3392, and that short read
        // ends the loop.
        ASSERT_EQ(toy->OpenStream(200000, &s), S_OK);
        std::vector<uint8_t> got(65536);
        size_t total = 0;
        bool pattern = true;
        for (;;) {
            ULONG n = 0;
            ASSERT_TRUE(SUCCEEDED(s->Read(got.data(), 65536, &n)));
            for (ULONG i = 0; i < n; ++i)
                pattern = pattern && got[i] == static_cast<uint8_t>(((total + i) * 7) & 0xFF);
            total += n;
            if (n < 65536)
                break;
        }
        EXPECT_EQ(total, 200000u);
        EXPECT_TRUE(pattern);
        s->Release();

        // A second interface of the same object through QueryInterface.
        IUnknown* unk = nullptr;
        EXPECT_EQ(toy->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
        unk->Release();
        IStream* notThere = nullptr;
        EXPECT_EQ(toy->QueryInterface(IID_IStream, reinterpret_cast<void**>(&notThere)), E_NOINTERFACE);

        // The owner gave up its own reference right after marshalling, so what has kept the toy
        // alive through all these calls is the reference behind the proxy.
        EXPECT_EQ(gone.load(), 0);
        toy->Release();
        // The last proxy's release reaches the owner's apartment and frees the toy.
        for (int i = 0; i < 500 && gone.load() == 0; ++i)
            Sleep(2);
        // The wait above sleeps without peeking because the release is served by the StaServer
        // thread, which runs its own loop.
        EXPECT_EQ(gone.load(), 1);
    }
    // Unhooked so that toys freed by later tests are not counted here.
    g_toyGone = nullptr;
    CoUninitialize();
}

// The proxy is taken inside the block and outlives the StaServer, whose destructor ends the owning
// apartment. A call must then return an error instead of waiting for a thread that is gone, and
// releasing the proxy must still work.
TEST(ComMarshal, CallsIntoAnEndedApartmentFail)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IToy* toy = nullptr;
    {
        StaServer server;
        ASSERT_EQ(CoGetInterfaceAndReleaseStream(server.stream, IID_IToy, reinterpret_cast<void**>(&toy)), S_OK);
    }
    LONG sum = 0;
    EXPECT_EQ(toy->Add(1, 2, &sum), CO_E_OBJNOTCONNECTED);
    toy->Release();
    CoUninitialize();
}

TEST(ComMarshal, ByValueAndHomeApartmentAndMalformedData)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IToyValue* v = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ToyValue, nullptr, CLSCTX_INPROC_SERVER, IID_IToyValue,
                               reinterpret_cast<void**>(&v)),
              S_OK);
    v->Set(5);
    IStream* s = nullptr;
    // TRUE makes the stream free its memory with its last release.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    ASSERT_EQ(CoMarshalInterface(s, IID_IToyValue, v, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
    // A second reference after it: the by-value data must be self-delimiting.
    IToy* toy = NewToy();
    ASSERT_EQ(CoMarshalInterface(s, IID_IToy, toy, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
    LARGE_INTEGER zero{};
    // Marshalling left the position behind the second reference; unmarshalling reads from the
    // current position, so both are read back in the order they were written.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    IToyValue* copy = nullptr;
    ASSERT_EQ(CoUnmarshalInterface(s, IID_IToyValue, reinterpret_cast<void**>(&copy)), S_OK);
    EXPECT_NE(copy, v);
    LONG got = 0;
    copy->Get(&got);
    EXPECT_EQ(got, 5);
    IToy* same = nullptr;
    ASSERT_EQ(CoUnmarshalInterface(s, IID_IToy, reinterpret_cast<void**>(&same)), S_OK);
    EXPECT_EQ(same, toy); // unmarshalled in its own apartment: the object itself
    // same is the toy itself with one more reference, which has to go first for the next Release
    // to reach zero.
    same->Release();
    EXPECT_EQ(toy->Release(), 0u); // and no stub kept it

    // Truncated and corrupted references fail cleanly.
    std::vector<uint8_t> bytes;
    IStream* good = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &good), S_OK);
    ASSERT_EQ(CoMarshalInterface(good, IID_IToyValue, v, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
    STATSTG st;
    // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
    good->Stat(&st, STATFLAG_NONAME);
    bytes.resize(st.cbSize.QuadPart);
    good->Seek(zero, STREAM_SEEK_SET, nullptr);
    good->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    good->Release();
    // The cuts run from an empty stream to one that lacks just its last byte, so a length check
    // that covers only the start of the data is not enough.
    for (size_t cut : {size_t{0}, size_t{3}, size_t{20}, bytes.size() - 1}) {
        IStream* t = nullptr;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &t), S_OK);
        t->Write(bytes.data(), static_cast<ULONG>(cut), nullptr);
        t->Seek(zero, STREAM_SEEK_SET, nullptr);
        // Starts as a non-null value so that the check for nullptr proves the failing call cleared
        // it.
        IUnknown* p = reinterpret_cast<IUnknown*>(1);
        EXPECT_TRUE(FAILED(CoUnmarshalInterface(t, IID_IToyValue, reinterpret_cast<void**>(&p)))) << cut;
        EXPECT_EQ(p, nullptr);
        t->Release();
    }
    // A standard reference to an object id nobody exported.
    Com::Wire w;
    // The fields are written by hand in the order the marshaler uses, ending in the object id. If
    // that layout changes, this has to follow: the test accepts any failure, so it would go on
    // passing without reaching the lookup of the id.
    w.PutU32(0x4A424F54);
    const uint8_t kind = 1;
    w.PutBytes(&kind, 1);
    w.PutGuid(IID_IToy);
    w.PutU64(0);
    const uint16_t len = 0;
    w.PutBytes(&len, 2);
    w.PutU32(0);
    w.PutU64(999999);
    IStream* forged = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &forged), S_OK);
    forged->Write(w.Data().data(), static_cast<ULONG>(w.Data().size()), nullptr);
    forged->Seek(zero, STREAM_SEEK_SET, nullptr);
    IUnknown* p = nullptr;
    EXPECT_TRUE(FAILED(CoUnmarshalInterface(forged, IID_IToy, reinterpret_cast<void**>(&p))));
    forged->Release();

    copy->Release();
    v->Release();
    s->Release();
    CoUninitialize();
}

} // namespace

namespace {

// GetUnmarshalClass names this class to the receiving side, so a factory must be registered under
// it before anything is unmarshalled.
const CLSID CLSID_PulledBuffer = {0x1B0E7C11, 0x52A4, 0x4D2F, {0x9E, 0x61, 0x3A, 0x0C, 0x44, 0x19, 0x7D, 0x20}};

// An object that crosses as data pulled through a standard-marshalled
// ISequentialStream of itself: on the sending side it serves reads, on the
// receiving side it holds the proxy.
class PulledBuffer final : public IMarshal, public ISequentialStream {
public:
    // The size matters to a sender only. The factory creates receivers with size 0, and they turn
    // into forwarding objects when UnmarshalInterface sets source.
    explicit PulledBuffer(size_t size = 0) : size_(size) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // Both bases derive from IUnknown, so IUnknown is answered through IMarshal every time;
        // one object must give one IUnknown pointer.
        if (riid == IID_IUnknown || riid == IID_IMarshal)
            *ppv = static_cast<IMarshal*>(this);
        else if (riid == IID_ISequentialStream)
            *ppv = static_cast<ISequentialStream*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override
    {
        // The result is kept in a local because refs is gone once the object is deleted.
        const ULONG n = --refs;
        if (!n)
            delete this;
        return n;
    }
    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* clsid) override
    {
        *clsid = CLSID_PulledBuffer;
        return S_OK;
    }
    // MarshalInterface writes nothing but the standard reference, so the standard marshaler's size
    // is the whole size.
    HRESULT GetMarshalSizeMax(REFIID, void* pv, DWORD ctx, void* dc, DWORD flags, DWORD* size) override
    {
        IMarshal* std = nullptr;
        HRESULT hr = CoGetStandardMarshal(IID_ISequentialStream, static_cast<IMarshal*>(this), ctx, dc, flags, &std);
        if (FAILED(hr))
            return hr;
        hr = std->GetMarshalSizeMax(IID_ISequentialStream, pv, ctx, dc, flags, size);
        std->Release();
        return hr;
    }
    HRESULT MarshalInterface(IStream* s, REFIID, void*, DWORD ctx, void* dc, DWORD flags) override
    {
        IMarshal* std = nullptr;
        // The standard marshaler is asked for directly. CoMarshalInterface would find this
        // object's IMarshal and come straight back here.
        HRESULT hr = CoGetStandardMarshal(IID_ISequentialStream, static_cast<IMarshal*>(this), ctx, dc, flags, &std);
        if (FAILED(hr))
            return hr;
        hr = std->MarshalInterface(s, IID_ISequentialStream, static_cast<ISequentialStream*>(this), ctx, dc, flags);
        std->Release();
        return hr;
    }
    HRESULT UnmarshalInterface(IStream* s, REFIID riid, void** ppv) override
    {
        // source receives a proxy to the sender's stream. The caller gets an interface of this
        // local object instead, so a read goes from here through the proxy to the sender's Read.
        HRESULT hr = CoUnmarshalInterface(s, IID_ISequentialStream, reinterpret_cast<void**>(&source));
        if (FAILED(hr))
            return hr;
        return QueryInterface(riid, ppv);
    }
    HRESULT ReleaseMarshalData(IStream*) override { return E_NOTIMPL; }
    HRESULT DisconnectObject(DWORD) override { return E_NOTIMPL; }
    HRESULT Read(void* pv, ULONG cb, ULONG* read) override
    {
        if (source)
            return source->Read(pv, cb, read);
        // Records the size asked for, not the size served; the two differ at the end of the data.
        // On the sending side this runs in the owning apartment, on one thread, so the vector
        // needs no lock.
        asks.push_back(cb);
        ULONG n = 0;
        // The byte at offset k is k % 251. Since 65536 % 251 is 25, a 64 KB piece that is lost,
        // repeated or swapped with its neighbour shows up as wrong bytes.
        while (n < cb && position_ < size_)
            static_cast<uint8_t*>(pv)[n++] = static_cast<uint8_t>(position_++ % 251);
        *read = n;
        // A read that ends exactly at the last byte still returns S_OK; the one after it returns
        // S_FALSE with 0 bytes.
        return n < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override
    {
        if (source)
            return source->Write(pv, cb, written);
        return STG_E_INVALIDFUNCTION;
    }

    std::atomic<ULONG> refs{1};
    // Null on the sending side; on the receiving side an owned reference, released by the
    // destructor.
    ISequentialStream* source = nullptr;
    // What the remote side asked of the sending object, read by the test
    // after the receiver is done.
    std::vector<ULONG> asks;

private:
    // Private, so an instance can end only through Release and cannot live on the stack.
    ~PulledBuffer()
    {
        if (source)
            source->Release();
    }
    size_t size_;
    size_t position_ = 0;
};

class PulledBufferFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The tests use static instances, so the counts are constants and QueryInterface has no need
    // to call AddRef.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* b = new PulledBuffer;
        const HRESULT hr = b->QueryInterface(riid, ppv);
        // Drops the creator's reference. On success the caller's remains; if QueryInterface
        // failed, this deletes the object.
        b->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

// Pulls `sender` across apartments through its standard-marshalled stream:
// `pull` runs on the receiving thread with the proxy.
// `marshalledRefs`, when given, gets the sender's count once it is marshalled.
template <class Pull>
void PullAcrossApartments(PulledBuffer* sender, Pull pull, ULONG* marshalledRefs = nullptr)
{
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IMarshal, static_cast<IMarshal*>(sender), &stream), S_OK);
    // Taken before the receiver starts, while nothing can have released the marshalled reference
    // yet.
    if (marshalledRefs)
        *marshalledRefs = sender->refs.load();
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Captures by reference, which holds because the thread is joined before this function
    // returns.
    std::thread receiver([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ISequentialStream* pulled = nullptr;
        EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_ISequentialStream, reinterpret_cast<void**>(&pulled)),
                  S_OK);
        if (pulled) {
            pull(pulled);
            pulled->Release();
        }
        CoUninitialize();
        // Signalled last, so the owner goes on serving while the receiver lets go of its proxy and
        // leaves COM.
        SetEvent(done);
    });
    // Serve the receiver's reads (and its final release) until it is done.
    while (MsgWaitForMultipleObjects(1, &done, FALSE, 10000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG m;
        // Runs the queued calls without taking messages out. The loop ends when done is set, or
        // after ten seconds in which nothing arrives.
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    }
    receiver.join();
    CloseHandle(done);
}

// Reads `pulled` in 64 KB pieces to its end, checking the bytes against the
// sender's pattern.
void DrainInPieces(ISequentialStream* pulled, size_t& total, bool& pattern)
{
    // total must be the offset of the next unread byte, since the pattern is checked against it. A
    // caller that has already read 12 bytes passes 12.
    std::vector<uint8_t> buf(65536);
    for (;;) {
        ULONG n = 0;
        // Returns without reporting the failure; the caller sees it as a total that falls short.
        if (FAILED(pulled->Read(buf.data(), 65536, &n)))
            return;
        for (ULONG i = 0; i < n; ++i)
            pattern = pattern && buf[i] == static_cast<uint8_t>((total + i) % 251);
        total += n;
        if (n < 65536)
            return;
    }
}

TEST(ComMarshal, CustomMarshalOverTheStandardMarshaler)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Static, so that it outlives its registration whatever way the test ends.
    static PulledBufferFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_PulledBuffer, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    // Two full pieces (131072 bytes) and a last one of 18928.
    auto* sender = new PulledBuffer(150000);
    size_t total = 0;
    bool pattern = true;
    ULONG marshalledRefs = 0;
    PullAcrossApartments(
        sender, [&](ISequentialStream* pulled) { DrainInPieces(pulled, total, pattern); }, &marshalledRefs);
    EXPECT_EQ(marshalledRefs, 2u); // the stub holds it
    EXPECT_EQ(total, 150000u);
    EXPECT_TRUE(pattern);
    // The receiver's last release may still be queued when the pull returns, so it is given the
    // chance to run.
    for (int i = 0; i < 500 && sender->refs.load() != 1; ++i) {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        Sleep(1);
    }
    EXPECT_EQ(sender->refs.load(), 1u); // no stub left behind
    sender->Release();
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    // A cookie is good for one revocation.
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    CoUninitialize();
}

// A large stream read in 64 KB pieces (how an outcome crosses back) must not
// pay a round trip per piece, yet every byte arrives once and in order; small
// reads move exactly what they ask; a write behind bytes read ahead fails.
TEST(ComMarshal, StreamPulledInPiecesCrossesInFewLargeReads)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    static PulledBufferFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_PulledBuffer, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    {
        // With asks that double from 64 KB, the data takes the 12-byte ask, four asks of 64 to 512
        // KB (983040 bytes together) and seven of up to 1 MiB: 12 asks, within the limit of 16
        // below.
        constexpr size_t kSize = 8000000;
        auto* sender = new PulledBuffer(kSize);
        size_t total = 0;
        bool pattern = true;
        PullAcrossApartments(sender, [&](ISequentialStream* pulled) {
            uint8_t header[12];
            ULONG n = 0;
            EXPECT_EQ(pulled->Read(header, 12, &n), S_OK);
            for (ULONG i = 0; i < n; ++i)
                pattern = pattern && header[i] == static_cast<uint8_t>(i % 251);
            // Lets DrainInPieces go on from offset 12 with the pattern in step.
            total = n;
            DrainInPieces(pulled, total, pattern);
        });
        EXPECT_EQ(total, kSize);
        EXPECT_TRUE(pattern);
        // 123 pieces of 64 KB; read ahead, the asks grow to 1 MiB.
        EXPECT_LE(sender->asks.size(), 16u);
        ASSERT_GE(sender->asks.size(), 2u);
        // A small read goes out as it is; reading ahead has to wait for the large ones.
        EXPECT_EQ(sender->asks[0], 12u);
        EXPECT_EQ(*std::max_element(sender->asks.begin(), sender->asks.end()), 1u << 20);
        sender->Release();
    }
    {
        auto* sender = new PulledBuffer(300000);
        size_t total = 0;
        bool pattern = true;
        HRESULT behind = S_OK;
        PullAcrossApartments(sender, [&](ISequentialStream* pulled) {
            std::vector<uint8_t> buf(65536);
            for (int k = 0; k < 2; ++k) {
                ULONG n = 0;
                EXPECT_EQ(pulled->Read(buf.data(), 65536, &n), S_OK);
                for (ULONG i = 0; i < n; ++i)
                    pattern = pattern && buf[i] == static_cast<uint8_t>((total + i) % 251);
                total += n;
            }
            // Not zero beforehand, so the check below proves that the failing Write set it.
            ULONG w = 7;
            behind = pulled->Write(buf.data(), 4, &w); // 64 KB wait unread here
            EXPECT_EQ(w, 0u);
            // The refused write must not disturb the bytes waiting in the proxy: the remaining
            // 168928 still arrive in order.
            DrainInPieces(pulled, total, pattern);
        });
        EXPECT_EQ(behind, E_UNEXPECTED);
        EXPECT_EQ(total, 300000u);
        EXPECT_TRUE(pattern);
        sender->Release();
    }
    {
        // Read in small steps: nothing is asked beyond them.
        auto* sender = new PulledBuffer(1000);
        size_t total = 0;
        PullAcrossApartments(sender, [&](ISequentialStream* pulled) {
            uint8_t buf[100];
            for (int i = 0; i < 5; ++i) {
                ULONG n = 0;
                EXPECT_EQ(pulled->Read(buf, 100, &n), S_OK);
                total += n;
            }
        });
        EXPECT_EQ(total, 500u);
        // Five separate asks of exactly 100, so small reads are neither merged nor enlarged. Half
        // of the sender's data stays unread.
        EXPECT_EQ(sender->asks, (std::vector<ULONG>(5, 100)));
        sender->Release();
    }
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    CoUninitialize();
}

// A stop raised on the reading thread halfway through a large pull: the
// next remote read is refused unsent, so the sender serves nothing more than
// the piece it was asked for before; the stopped proxy still answers
// QueryInterface, and letting it go leaves no stub holding the sender.
TEST(ComMarshal, AStopScopeEndsAPullAtTheNextRemoteReadAndLeavesNothingHeld)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    static PulledBufferFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_PulledBuffer, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    constexpr size_t kSize = 8000000;
    constexpr size_t kStopAt = 2000000;
    auto* sender = new PulledBuffer(kSize);
    size_t total = 0;
    bool pattern = true;
    HRESULT refusedRead = S_OK;
    uint64_t refused = 0;
    HRESULT queried = E_FAIL;
    PullAcrossApartments(sender, [&](ISequentialStream* pulled) {
        bool stop = false;
        // Applies to calls made on this thread until the lambda returns. The proxy's final release
        // comes after that, in PullAcrossApartments, and so outside the scope.
        const Com::CallStopScope scope([](const void* flag) { return *static_cast<const bool*>(flag); }, &stop);
        std::vector<uint8_t> buf(65536);
        for (;;) {
            // Set between reads on the reading thread itself, so a plain bool will do. It first
            // becomes true after 31 pieces, at 2031616 bytes.
            stop = total >= kStopAt;
            ULONG n = 0;
            const HRESULT hr = pulled->Read(buf.data(), 65536, &n);
            if (FAILED(hr)) {
                refusedRead = hr;
                break;
            }
            for (ULONG i = 0; i < n; ++i)
                pattern = pattern && buf[i] == static_cast<uint8_t>((total + i) % 251);
            total += n;
            if (n < 65536)
                break;
        }
        refused = scope.Refused();
        IUnknown* unknown = nullptr;
        // stop is still true here, so this shows that the question is answered despite it.
        queried = pulled->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
        if (unknown)
            unknown->Release();
    });
    EXPECT_EQ(refusedRead, RPC_E_CALL_CANCELED);
    EXPECT_EQ(refused, 1u);
    EXPECT_EQ(queried, S_OK);
    EXPECT_TRUE(pattern);
    EXPECT_GE(total, kStopAt);
    // Adding up the asks gives the bytes served only because the pull stops far from the sender's
    // end, where an ask can exceed what is left.
    size_t served = 0;
    for (ULONG ask : sender->asks)
        served += ask;
    // What was read ahead before the stop is used up; nothing is asked after.
    EXPECT_LT(total, kStopAt + (size_t{1} << 20));
    // Equal totals mean that every byte the sender gave out reached the reader before the refusal.
    // With asks of 1, 2, 4, 8 and 16 pieces, both come to 31 pieces.
    EXPECT_EQ(served, total);
    for (int i = 0; i < 500 && sender->refs.load() != 1; ++i) {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        Sleep(1);
    }
    EXPECT_EQ(sender->refs.load(), 1u) << "the stub let the sender go";
    sender->Release();
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    CoUninitialize();
}

TEST(ComMarshal, DisconnectedObjectsFailTheirProxies)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IToy* toy = NewToy();
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IToy, toy, &stream), S_OK);
    // Each starts as the opposite of what is expected, so a call that was not made fails the test.
    // They are atomic because this thread polls before while the other writes it.
    std::atomic<HRESULT> before{E_FAIL}, after{S_OK};
    HANDLE unmarshalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE disconnected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread other([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IToy* proxy = nullptr;
        EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IToy, reinterpret_cast<void**>(&proxy)), S_OK);
        SetEvent(unmarshalled);
        LONG sum;
        before = proxy->Add(1, 1, &sum);
        // Holds the second call back until the object has been disconnected.
        WaitForSingleObject(disconnected, 5000);
        after = proxy->Add(1, 1, &sum);
        proxy->Release();
        CoUninitialize();
    });
    // Serve the first call, then cut the object off.
    for (int i = 0; i < 5000 && before != S_OK; ++i) {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        Sleep(1);
    }
    // Done by the owning thread, after the first call has succeeded, so the same proxy is seen
    // both working and cut off.
    EXPECT_EQ(CoDisconnectObject(toy, 0), S_OK);
    SetEvent(disconnected);
    // Nothing is peeked for from here on, so the second call has to fail without being served by
    // this thread.
    other.join();
    EXPECT_EQ(before.load(), S_OK);
    EXPECT_EQ(after.load(), CO_E_OBJNOTCONNECTED);
    EXPECT_EQ(toy->Release(), 0u); // the stub let go of it
    CloseHandle(unmarshalled);
    CloseHandle(disconnected);
    CoUninitialize();
}

} // namespace
