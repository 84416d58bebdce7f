// A peer that speaks the runtime's transport itself, over raw sockets, for
// the tests of what other processes of the same user can do to a server.
#pragma once

#include <cerrno>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Com.h"
#include "platform/com/Internal.h"

namespace ComTest {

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

// The class socket of clsid's local server in the current environment.
inline std::string ClassSocket(REFCLSID clsid)
{
    HRESULT hr;
    const std::string dir = Com::Detail::SocketDirectory(&hr);
    WCHAR w[40];
    StringFromGUID2(clsid, w, 40);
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
    // An end with our bytes still unread on the other side comes as a reset
    // rather than an orderly end of stream: the peer closed all the same.
    bool ClosedByPeer()
    {
        char byte;
        const ssize_t r = recv(fd_, &byte, 1, 0);
        return r == 0 || (r < 0 && errno == ECONNRESET);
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

// A local server's class object, asked for over a raw connection to its
// class socket: the reference is not claimed.
inline ObjectRef RawClassObject(RawPeer& classSocket, REFCLSID clsid)
{
    Com::Wire args, out;
    args.PutGuid(clsid);
    args.PutGuid(IID_IClassFactory);
    EXPECT_EQ(classSocket.Call(0, IID_IUnknown, Com::Detail::kMethodGetClassObject, args, &out), S_OK);
    return ReadObjectRef(out);
}

// An object made by a class object over a raw connection; not claimed.
inline ObjectRef RawCreateInstance(RawPeer& peer, uint64_t factory, REFIID riid)
{
    Com::Wire args, out;
    args.PutGuid(riid);
    EXPECT_EQ(peer.Call(factory, IID_IClassFactory, 0, args, &out), S_OK);
    return ReadObjectRef(out);
}
} // namespace ComTest
