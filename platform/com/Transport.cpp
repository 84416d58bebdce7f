// The local transport: Unix stream sockets in a per-user directory.
//
// A frame is a 16-byte header {payload length, type, call id} and its
// payload. Requests carry {object id, interface id, method, arguments};
// replies {HRESULT, results}; releases {object id, count} and get no reply.
// Every length is checked against the frame cap before anything is read into
// memory; a frame that breaks the rules ends the connection, and every call
// still waiting on it fails.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <mutex>
#include <thread>

#include "base/Exceptions.h"
#include "platform/com/Internal.h"

namespace Com::Detail {

namespace {

constexpr uint32_t kRequest = 1;
constexpr uint32_t kReply = 2;
constexpr uint32_t kRelease = 3;

struct Header {
    uint32_t length;
    uint32_t type;
    uint64_t call;
};
static_assert(sizeof(Header) == 16);

std::atomic<uint32_t> g_frameCap{64u << 20};
std::atomic<int64_t> g_expectedUid{-1};

bool PeerAllowed(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    const int64_t expected = g_expectedUid.load();
    return static_cast<int64_t>(cred.uid) == (expected >= 0 ? expected : static_cast<int64_t>(getuid()));
}

bool WriteAll(int fd, const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        const ssize_t w = send(fd, b, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, void* p, size_t n)
{
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        const ssize_t r = recv(fd, b, n, 0);
        if (r == 0)
            return false;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

struct Pending {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HRESULT hr = RPC_E_DISCONNECTED;
    Wire reply;
    ~Pending()
    {
        if (done)
            CloseHandle(done);
    }
};

} // namespace

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~Connection() { close(fd_); }

    bool Alive()
    {
        std::lock_guard lock(lock_);
        return !dead_;
    }

    bool Send(uint32_t type, uint64_t call, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        if (a.size() + b.size() > FrameCap())
            return false;
        Header h{static_cast<uint32_t>(a.size() + b.size()), type, call};
        std::lock_guard lock(writeLock_);
        return WriteAll(fd_, &h, sizeof h) && WriteAll(fd_, a.data(), a.size()) && WriteAll(fd_, b.data(), b.size());
    }

    HRESULT Call(uint64_t oid, REFIID riid, uint32_t method, const Wire& in, Wire& out)
    {
        std::shared_ptr<Pending> p;
        uint64_t id;
        try {
            p = std::make_shared<Pending>();
            if (!p->done)
                return E_OUTOFMEMORY;
            std::lock_guard lock(lock_);
            if (dead_)
                return RPC_E_DISCONNECTED;
            id = nextCall_++;
            pending_[id] = p;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        Wire head;
        head.PutU64(oid);
        head.PutGuid(riid);
        head.PutU32(method);
        if (head.Data().size() + in.Data().size() > FrameCap()) {
            Forget(id);
            return RPC_E_INVALID_DATA;
        }
        if (!Send(kRequest, id, head.Data(), in.Data())) {
            Forget(id);
            Fail();
            return RPC_E_DISCONNECTED;
        }
        WaitServing(p->done);
        Forget(id);
        out = std::move(p->reply);
        out.Rewind();
        return p->hr;
    }

    void Start()
    {
        auto self = shared_from_this();
        std::thread([self] { self->ReadLoop(); }).detach();
    }

    void Fail()
    {
        std::map<uint64_t, std::shared_ptr<Pending>> pending;
        std::map<uint64_t, uint64_t> claimed;
        {
            std::lock_guard lock(lock_);
            if (dead_)
                return;
            dead_ = true;
            pending.swap(pending_);
            claimed.swap(claimed_);
        }
        shutdown(fd_, SHUT_RDWR);
        for (auto& [id, p] : pending) {
            p->hr = RPC_E_DISCONNECTED;
            SetEvent(p->done);
        }
        // The peer's references die with it.
        for (auto& [oid, n] : claimed)
            ReleaseStubRefs(oid, n);
        Forget(*this);
    }

    const std::string& Path() const { return path_; }

private:
    static void Forget(Connection& c); // drops it from the outgoing table

    void Forget(uint64_t id)
    {
        std::lock_guard lock(lock_);
        pending_.erase(id);
    }

    void Reply(uint64_t call, HRESULT hr, const Wire& out)
    {
        Wire head;
        head.PutI32(hr);
        if (!Send(kReply, call, head.Data(), out.Data())) {
            Wire none;
            head = Wire();
            head.PutI32(RPC_E_INVALID_DATA); // results too large for a frame
            if (!Send(kReply, call, head.Data(), none.Data()))
                Fail();
        }
    }

    void ReadLoop()
    {
        for (;;) {
            Header h;
            if (!ReadAll(fd_, &h, sizeof h))
                break;
            if (h.length > FrameCap()) {
                if (h.type == kRequest) {
                    Wire head, none;
                    head.PutI32(RPC_E_INVALID_DATA);
                    Send(kReply, h.call, head.Data(), none.Data());
                } else if (h.type == kReply) {
                    Complete(h.call, RPC_E_INVALID_DATA, Wire());
                }
                break;
            }
            Wire payload;
            try {
                payload.Data().resize(h.length);
            } catch (const std::bad_alloc&) {
                break;
            }
            if (!ReadAll(fd_, payload.Data().data(), h.length))
                break;
            if (h.type == kRequest)
                OnRequest(h.call, payload);
            else if (h.type == kReply)
                OnReply(h.call, payload);
            else if (h.type == kRelease)
                OnRelease(payload);
            else
                break;
        }
        Fail();
    }

    void Complete(uint64_t call, HRESULT hr, Wire reply)
    {
        std::shared_ptr<Pending> p;
        {
            std::lock_guard lock(lock_);
            auto it = pending_.find(call);
            if (it == pending_.end())
                return;
            p = it->second;
            pending_.erase(it);
        }
        p->hr = hr;
        p->reply = std::move(reply);
        SetEvent(p->done);
    }

    void OnReply(uint64_t call, Wire& payload)
    {
        const HRESULT hr = payload.GetI32();
        if (!payload.Ok()) {
            Complete(call, RPC_E_INVALID_DATA, Wire());
            return;
        }
        Wire rest;
        rest.Data().assign(payload.Data().begin() + 4, payload.Data().end());
        Complete(call, hr, std::move(rest));
    }

    void OnRelease(Wire& payload)
    {
        const uint64_t oid = payload.GetU64();
        const uint32_t n = payload.GetU32();
        if (!payload.Ok())
            return;
        uint64_t take = 0;
        {
            std::lock_guard lock(lock_);
            auto it = claimed_.find(oid);
            if (it != claimed_.end()) {
                take = it->second < n ? it->second : n;
                it->second -= take;
                if (it->second == 0)
                    claimed_.erase(it);
            }
        }
        (void)take;
        ReleaseStubRefs(oid, n);
    }

    void OnRequest(uint64_t call, Wire& payload)
    {
        const uint64_t oid = payload.GetU64();
        const IID iid = payload.GetGuid();
        const uint32_t method = payload.GetU32();
        if (!payload.Ok()) {
            Reply(call, RPC_E_INVALID_DATA, Wire());
            return;
        }
        Wire args;
        args.Data().assign(payload.Data().begin() + 28, payload.Data().end());
        if (method == kMethodClaim || method == kMethodAddRef) {
            const uint32_t n = args.GetU32();
            if (!args.Ok() || n == 0 || n > 1024) {
                Reply(call, RPC_E_INVALID_DATA, Wire());
                return;
            }
            if (method == kMethodClaim) {
                std::shared_ptr<Stub> s = FindStub(oid);
                if (!s) {
                    Reply(call, CO_E_OBJNOTCONNECTED, Wire());
                    return;
                }
                std::lock_guard lock(lock_);
                claimed_[oid] += n;
            } else if (!AddStubRefs(oid, n)) {
                Reply(call, CO_E_OBJNOTCONNECTED, Wire());
                return;
            }
            Reply(call, S_OK, Wire());
            return;
        }
        auto self = shared_from_this();
        if (method == kMethodGetClassObject) {
            const CLSID clsid = args.GetGuid();
            const IID riid = args.GetGuid();
            if (!args.Ok()) {
                Reply(call, RPC_E_INVALID_DATA, Wire());
                return;
            }
            const HRESULT hr = ServeClassObject(clsid, riid, [self, call](HRESULT r, std::vector<uint8_t> bytes) {
                Wire out;
                if (SUCCEEDED(r))
                    out.PutBlock(bytes.data(), static_cast<uint32_t>(bytes.size()));
                self->Reply(call, r, out);
            });
            if (FAILED(hr))
                Reply(call, hr, Wire());
            return;
        }
        std::shared_ptr<Stub> stub = FindStub(oid);
        if (!stub) {
            Reply(call, CO_E_OBJNOTCONNECTED, Wire());
            return;
        }
        auto shared = std::make_shared<Wire>(std::move(args));
        auto work = [self, call, stub, iid, method, shared] {
            Wire out;
            const HRESULT hr = DispatchHere(stub, iid, method, *shared, out);
            self->Reply(call, hr, out);
        };
        if (!QueueInApartment(StubApartment(*stub), work,
                              [self, call] { self->Reply(call, RPC_E_DISCONNECTED, Wire()); }))
            Reply(call, RPC_E_DISCONNECTED, Wire());
    }

    int fd_;
    std::string path_; // the peer's listener for outgoing connections, else empty
    std::mutex writeLock_;
    std::mutex lock_;
    bool dead_ = false;
    uint64_t nextCall_ = 1;
    std::map<uint64_t, std::shared_ptr<Pending>> pending_;
    std::map<uint64_t, uint64_t> claimed_; // references the peer holds, by object
};

namespace {

// Never destroyed: reader threads may still use them while the process exits.
struct TransportState {
    std::mutex lock;
    std::map<std::string, ConnectionRef> outgoing;
    std::string endpoint;
    std::shared_ptr<Listener> processListener; // its thread may accept until the process is gone
};
TransportState& State()
{
    static auto* state = new TransportState;
    return *state;
}
std::mutex& g_lock = State().lock;
std::map<std::string, ConnectionRef>& g_outgoing = State().outgoing;
std::string& g_endpoint = State().endpoint;

void RemoveProcessSocket()
{
    std::lock_guard lock(g_lock);
    if (!g_endpoint.empty())
        unlink(g_endpoint.c_str());
}

bool FillAddress(const std::string& path, sockaddr_un* addr)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

void Connection::Forget(Connection& c)
{
    if (c.path_.empty())
        return;
    std::lock_guard lock(g_lock);
    auto it = g_outgoing.find(c.path_);
    if (it != g_outgoing.end() && it->second.get() == &c)
        g_outgoing.erase(it);
}

void ServeConnection(int fd)
{
    try {
        auto conn = std::make_shared<Connection>(fd, std::string());
        conn->Start();
    } catch (...) {
        close(fd);
    }
}

class Listener {
public:
    ~Listener()
    {
        // A listener still open at exit keeps its thread to the end.
        if (acceptor.joinable())
            acceptor.detach();
    }
    int fd = -1;
    std::string path;
    struct stat bound {};
    std::thread acceptor;

    void Run()
    {
        for (;;) {
            const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            if (!PeerAllowed(c)) {
                close(c);
                continue;
            }
            ServeConnection(c);
        }
    }
};

HRESULT StartListener(const std::string& path, std::shared_ptr<Listener>* out)
{
    sockaddr_un addr;
    if (!FillAddress(path, &addr))
        return E_INVALIDARG;
    // A socket file nobody answers on is left from a server that died.
    {
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            return E_FAIL;
        const bool live = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(probe);
        if (live)
            return CO_E_OBJISREG;
    }
    auto l = std::make_shared<Listener>();
    l->path = path;
    l->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l->fd < 0)
        return E_FAIL;
    const std::string temp = path + ".new" + std::to_string(getpid());
    sockaddr_un tempAddr;
    if (!FillAddress(temp, &tempAddr)) {
        close(l->fd);
        return E_INVALIDARG;
    }
    unlink(temp.c_str());
    // Bound under a private name first, so clients never see a socket that
    // does not listen yet.
    if (bind(l->fd, reinterpret_cast<sockaddr*>(&tempAddr), sizeof tempAddr) != 0 || chmod(temp.c_str(), 0600) != 0 ||
        listen(l->fd, 64) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        close(l->fd);
        unlink(temp.c_str());
        return E_FAIL;
    }
    stat(path.c_str(), &l->bound);
    Listener* raw = l.get();
    try {
        l->acceptor = std::thread([raw] { raw->Run(); });
    } catch (...) {
        close(l->fd);
        unlink(path.c_str());
        return E_OUTOFMEMORY;
    }
    *out = std::move(l);
    return S_OK;
}

void StopListener(const std::shared_ptr<Listener>& l)
{
    if (!l || l->fd < 0)
        return;
    struct stat now {};
    // Only our own socket file goes: a newer server may have replaced it.
    if (stat(l->path.c_str(), &now) == 0 && now.st_ino == l->bound.st_ino && now.st_dev == l->bound.st_dev)
        unlink(l->path.c_str());
    shutdown(l->fd, SHUT_RDWR);
    if (l->acceptor.joinable())
        l->acceptor.join();
    close(l->fd);
    l->fd = -1;
}

std::string SocketDirectory(HRESULT* hr)
{
    std::string dir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        dir = std::string(runtime) + "/tessaro";
    else
        dir = "/tmp/tessaro-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *hr = E_ACCESSDENIED;
        return {};
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        *hr = E_ACCESSDENIED;
        return {};
    }
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
        *hr = E_ACCESSDENIED;
        return {};
    }
    *hr = S_OK;
    return dir;
}

std::string ProcessEndpoint()
{
    std::lock_guard lock(g_lock);
    if (!g_endpoint.empty())
        return g_endpoint;
    HRESULT hr;
    const std::string dir = SocketDirectory(&hr);
    if (dir.empty())
        return {};
    char name[64];
    std::snprintf(name, sizeof name, "/p%d-%016llx", static_cast<int>(getpid()),
                  static_cast<unsigned long long>(ProcessToken()));
    std::shared_ptr<Listener> l;
    if (FAILED(StartListener(dir + name, &l)))
        return {};
    State().processListener = std::move(l);
    g_endpoint = dir + name;
    std::atexit(&RemoveProcessSocket);
    return g_endpoint;
}

HRESULT Connect(const std::string& path, ConnectionRef* out)
{
    {
        std::lock_guard lock(g_lock);
        auto it = g_outgoing.find(path);
        if (it != g_outgoing.end() && it->second->Alive()) {
            *out = it->second;
            return S_OK;
        }
    }
    sockaddr_un addr;
    if (path.empty() || !FillAddress(path, &addr))
        return RPC_E_INVALID_OBJREF;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return E_OUTOFMEMORY;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return RPC_E_DISCONNECTED;
    }
    if (!PeerAllowed(fd)) {
        close(fd);
        return RPC_E_ACCESS_DENIED;
    }
    ConnectionRef c;
    try {
        c = std::make_shared<Connection>(fd, path);
        c->Start();
        std::lock_guard lock(g_lock);
        auto& slot = g_outgoing[path];
        if (slot && slot->Alive()) {
            *out = slot; // another thread won; ours closes when released
        } else {
            slot = c;
            *out = c;
        }
    } catch (...) {
        if (!c)
            close(fd);
        return E_OUTOFMEMORY;
    }
    if (*out != c)
        c->Fail();
    return S_OK;
}

HRESULT CallOver(const ConnectionRef& c, uint64_t oid, REFIID riid, uint32_t method, const Wire& in, Wire& out)
{
    return c->Call(oid, riid, method, in, out);
}

void ReleaseOver(const ConnectionRef& c, uint64_t oid, uint32_t n)
{
    Wire w;
    try {
        w.PutU64(oid);
        w.PutU32(n);
    } catch (...) {
        return;
    }
    c->Send(kRelease, 0, w.Data(), {});
}

void SetExpectedPeerUidForTest(int64_t uid) { g_expectedUid = uid; }
void SetFrameCapForTest(uint32_t cap) { g_frameCap = cap; }
uint32_t FrameCap() { return g_frameCap.load(); }

} // namespace Com::Detail
