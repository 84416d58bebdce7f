#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/com/Com.h"
#include "platform/com/Internal.h"
#include "platform/com/tests/toy/Toy.h"
#include "platform/registry/Registry.h"

namespace ComTest {

// A fresh registry and socket directory for this test process, with the toy
// classes registered.
inline std::string PrepareEnvironment()
{
    const char* base = getenv("TESSARO_TEST_TMP");
    std::string root = base ? base : "/tmp";
    mkdir(root.c_str(), 0700);
    std::string dir = root + "/comXXXXXX";
    EXPECT_NE(mkdtemp(dir.data()), nullptr);
    setenv("TESSARO_REGISTRY", (dir + "/registry.sqlite3").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("TOY_SERVER_LOG", (dir + "/starts.log").c_str(), 1);
    tessaro_registry::CloseDatabase(); // a test may move to a second environment
    auto set = [](REFCLSID clsid, const char16_t* server, const char* path) {
        WCHAR name[40];
        StringFromGUID2(clsid, name, 40);
        HKEY root = nullptr, cls = nullptr, key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr), 0);
        ASSERT_EQ(RegCreateKeyExW(root, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &cls, nullptr), 0);
        ASSERT_EQ(RegCreateKeyExW(cls, server, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
        std::u16string w(path, path + std::char_traits<char>::length(path));
        ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                                 static_cast<DWORD>((w.size() + 1) * 2)),
                  0);
        RegCloseKey(key);
        RegCloseKey(cls);
        RegCloseKey(root);
    };
    set(CLSID_ToyServer, u"LocalServer32", TOY_SERVER_PATH);
    set(CLSID_ToyValue, u"InprocServer32", TOY_MODULE_PATH);
    RegisterToyInterfaces();
    return dir;
}

inline IToy* Activate()
{
    IToy* toy = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ToyServer, nullptr, CLSCTX_SERVER, IID_IToy, reinterpret_cast<void**>(&toy)),
              S_OK);
    return toy;
}

// Whether cond comes true within ms (what another process does takes its time).
inline bool Eventually(const std::function<bool()>& cond, int ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool ProcessGone(pid_t pid, int ms) { return Eventually([pid] { return kill(pid, 0) != 0; }, ms); }

// A socket connected to path whose reads give up after 5 s; -1 when nobody listens.
inline int RawConnect(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// The toy server's class socket in the current environment.
inline std::string ToyClassSocket()
{
    HRESULT hr;
    const std::string dir = Com::Detail::SocketDirectory(&hr);
    WCHAR w[40];
    StringFromGUID2(CLSID_ToyServer, w, 40);
    return dir + "/" + std::string(w, w + 38);
}

// A peer that speaks the transport's frames itself, as a hostile or careless
// process of the same user could.
class RawPeer {
public:
    explicit RawPeer(const std::string& path) : fd_(RawConnect(path)) {}
    ~RawPeer() { Close(); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connected() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

    // A request and its reply; false when no reply came.
    bool Request(uint64_t oid, REFIID iid, uint32_t method, const Com::Wire& args, HRESULT* hr, Com::Wire* out)
    {
        Com::Wire frame;
        frame.PutU32(static_cast<uint32_t>(28 + args.Data().size()));
        frame.PutU32(1);
        frame.PutU64(next_++);
        frame.PutU64(oid);
        frame.PutGuid(iid);
        frame.PutU32(method);
        frame.PutBytes(args.Data().data(), args.Data().size());
        if (!SendAll(frame.Data().data(), frame.Data().size()))
            return false;
        uint32_t header[4];
        if (!RecvAll(header, sizeof header) || header[1] != 2 || header[0] < 4)
            return false;
        std::vector<uint8_t> payload(header[0]);
        if (!RecvAll(payload.data(), payload.size()))
            return false;
        std::memcpy(hr, payload.data(), 4);
        if (out) {
            out->Data().assign(payload.begin() + 4, payload.end());
            out->Rewind();
        }
        return true;
    }
    HRESULT Call(uint64_t oid, REFIID iid, uint32_t method, const Com::Wire& args, Com::Wire* out = nullptr)
    {
        HRESULT hr = E_FAIL;
        return Request(oid, iid, method, args, &hr, out) ? hr : RPC_E_DISCONNECTED;
    }
    HRESULT Claim(uint64_t oid)
    {
        Com::Wire n;
        n.PutU32(1);
        return Call(oid, IID_IUnknown, Com::Detail::kMethodClaim, n);
    }
    void Release(uint64_t oid, uint32_t n)
    {
        Com::Wire frame;
        frame.PutU32(12);
        frame.PutU32(3);
        frame.PutU64(0);
        frame.PutU64(oid);
        frame.PutU32(n);
        SendAll(frame.Data().data(), frame.Data().size());
    }
    // Whether the other side closed the connection (rather than going quiet).
    bool ClosedByPeer()
    {
        char byte;
        return recv(fd_, &byte, 1, 0) == 0;
    }
    bool SendAll(const void* p, size_t n) { return send(fd_, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n); }

private:
    bool RecvAll(void* p, size_t n) { return recv(fd_, p, n, MSG_WAITALL) == static_cast<ssize_t>(n); }
    int fd_;
    uint64_t next_ = 1;
};

// Where a marshalled standard reference points: the exporter's socket and
// the object's id.
struct ObjectRef {
    std::string endpoint;
    uint64_t oid = 0;
};

// Reads the interface an answer carries (a standard reference inline).
inline ObjectRef ReadObjectRef(Com::Wire& out)
{
    ObjectRef r;
    uint32_t n = 0;
    const uint8_t* p = out.GetBlock(4096, &n);
    constexpr size_t kEndpointAt = 4 + 1 + 16 + 8; // magic, kind, interface, process
    if (!p || n < kEndpointAt + 2)
        return r;
    uint16_t len = 0;
    std::memcpy(&len, p + kEndpointAt, 2);
    if (n < kEndpointAt + 2 + len + 4 + 8)
        return r;
    r.endpoint.assign(reinterpret_cast<const char*>(p + kEndpointAt + 2), len);
    std::memcpy(&r.oid, p + kEndpointAt + 2 + len + 4, 8);
    return r;
}

// The toy server's class object, asked for over a raw connection to its
// class socket: the reference is not claimed.
inline ObjectRef RawClassObject(RawPeer& classSocket)
{
    Com::Wire args, out;
    args.PutGuid(CLSID_ToyServer);
    args.PutGuid(IID_IClassFactory);
    EXPECT_EQ(classSocket.Call(0, IID_IUnknown, Com::Detail::kMethodGetClassObject, args, &out), S_OK);
    return ReadObjectRef(out);
}

// A toy made by the class object over a raw connection; not claimed.
inline ObjectRef RawCreateToy(RawPeer& peer, uint64_t factory)
{
    Com::Wire args, out;
    args.PutGuid(IID_IToy);
    EXPECT_EQ(peer.Call(factory, IID_IClassFactory, 0, args, &out), S_OK);
    return ReadObjectRef(out);
}

inline LONG ServerRefs(IToy* toy)
{
    LONG n = -1;
    EXPECT_EQ(toy->ServerRefs(&n), S_OK);
    return n;
}

// A callback implemented by the client.
class Callback final : public IToyCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IToyCallback) {
            *ppv = static_cast<IToyCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT Ping(LONG value, LONG* result) override
    {
        threadOfLastPing = GetCurrentThreadId();
        *result = value * 10;
        return S_OK;
    }
    std::atomic<ULONG> refs{1};
    std::atomic<DWORD> threadOfLastPing{0};
};

} // namespace ComTest
