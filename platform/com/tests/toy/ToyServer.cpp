// The toy local server: "-embedding" serves CLSID_ToyServer until its last
// client goes; "client <ms>" activates it and calls Hang(ms) over and over (for
// the test that kills a client mid-call).
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com/Internal.h"
#include "platform/com/tests/toy/Toy.h"

namespace {

HANDLE g_stop = nullptr;

void AddRef()
{
    ++g_toyServerRefs;
    CoAddRefServerProcess();
}

void Release()
{
    --g_toyServerRefs;
    if (CoReleaseServerProcess() == 0)
        SetEvent(g_stop);
}

class Factory final : public IClassFactory, public IExternalConnection {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory)
            *ppv = static_cast<IClassFactory*>(this);
        else if (riid == IID_IExternalConnection)
            *ppv = static_cast<IExternalConnection*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (const char* marker = std::getenv("TOY_SERVER_STOP_ONCE"); marker && access(marker, F_OK) != 0) {
            // The first server of the test answers as one that began to stop.
            if (FILE* f = std::fopen(marker, "w"))
                std::fclose(f);
            SetEvent(g_stop);
        }
        if (WaitForSingleObject(g_stop, 0) == WAIT_OBJECT_0)
            return CO_E_SERVER_STOPPING;
        ::AddRef(); // the object's, given back by g_toyGone
        IToy* toy = NewToy();
        const HRESULT hr = toy->QueryInterface(riid, ppv);
        toy->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            ::AddRef();
        else
            ::Release();
        return S_OK;
    }
    DWORD AddConnection(DWORD type, DWORD) override
    {
        if (type & EXTCONN_STRONG)
            ::AddRef();
        return 0;
    }
    DWORD ReleaseConnection(DWORD type, DWORD, BOOL) override
    {
        if (type & EXTCONN_STRONG)
            ::Release();
        return 0;
    }
};

int Serve()
{
    if (const char* log = std::getenv("TOY_SERVER_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
        }
    }
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_toyGone = &Release;
    static Factory factory;
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_ToyServer, static_cast<IClassFactory*>(&factory), CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie)))
        return 2;
    // Once it listens, a test may leave it few descriptors.
    if (const char* limit = std::getenv("TOY_SERVER_FD_LIMIT")) {
        rlimit r{};
        getrlimit(RLIMIT_NOFILE, &r);
        r.rlim_cur = static_cast<rlim_t>(std::atoi(limit));
        setrlimit(RLIMIT_NOFILE, &r);
    }
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjects(1, &g_stop, FALSE, 60000, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
            break;
        // A server nobody uses goes after a minute; one whose clients keep
        // it busy elsewhere (its apartment idle) stays.
        if (r == WAIT_TIMEOUT) {
            if (g_toyServerRefs.load() > 0)
                continue;
            break;
        }
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    CoRevokeClassObject(cookie);
    // The server that answered as stopping takes its time to end, as a busy
    // one does: its clients' connections stay open after the class is gone.
    if (std::getenv("TOY_SERVER_STOP_ONCE"))
        usleep(200000);
    CoUninitialize();
    return 0;
}

int Client(ULONG ms)
{
    CoInitialize(nullptr);
    IToy* toy = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ToyServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IToy,
                                reinterpret_cast<void**>(&toy))))
        return 3;
    std::puts("ready");
    std::fflush(stdout);
    for (;;)
        if (FAILED(toy->Hang(ms)))
            return 4;
}

} // namespace

int main(int argc, char** argv)
{
    RegisterToyInterfaces();
    if (const char* cap = std::getenv("TOY_SERVER_FRAME_CAP"))
        Com::Detail::SetFrameCapForTest(static_cast<uint32_t>(std::atol(cap)));
    if (argc == 2 && std::strcmp(argv[1], "-embedding") == 0)
        return Serve();
    if (argc == 3 && std::strcmp(argv[1], "client") == 0)
        return Client(static_cast<ULONG>(std::atoi(argv[2])));
    return 64;
}
