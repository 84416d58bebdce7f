// The local transport: Unix stream sockets in a per-user directory.
//
// A frame is a 16-byte header {payload length, type, call id} and its
// payload. Requests carry {object id, interface id, method, arguments};
// replies {HRESULT, results}; releases {object id, count} and get no reply.
// Every length is checked against the frame cap, and a frame's buffer grows
// as its bytes arrive, never to more than came; a frame that breaks the rules
// ends the connection, and every call still waiting on it fails.
//
// What a peer holds is its connection's: the references it claimed, the
// marshalled data sent to it unclaimed, the locks it took on class objects.
// All of it goes when the connection ends, and a peer gives back only what
// it holds.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <mutex>
#include <thread>

#include "base/Exceptions.h"
#include "platform/com/Internal.h"
#include "platform/win/Memory.h"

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
// Each incoming connection has a thread; beyond this many new ones are closed.
std::atomic<size_t> g_connectionCap{512};
std::atomic<size_t> g_incoming{0};
std::atomic<uint64_t> g_nextOwner{1};
std::atomic<size_t> g_framesInProgress{0};
std::atomic<size_t> g_frameBytes{0};

thread_local Connection* t_caller = nullptr;

bool PeerAllowed(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    const int64_t expected = g_expectedUid.load();
    return static_cast<int64_t>(cred.uid) == (expected >= 0 ? expected : static_cast<int64_t>(getuid()));
}

// The owner id of a new connection: its peer's pid in the upper half (what
// was sent to a process may be claimed over any of its connections), a
// counter that is never 0 in the lower one.
uint64_t NewOwner(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    const uint64_t pid =
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.pid > 0
            ? static_cast<uint64_t>(cred.pid) & 0x7FFFFFFFu
            : 0;
    uint64_t seq;
    do
        seq = g_nextOwner++ & 0xFFFFFFFFu;
    while (seq == 0);
    return (pid << 32) | seq;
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

// Some bytes into p (at most n); false at the end of the stream or on error.
bool ReadSome(int fd, void* p, size_t n, size_t* got)
{
    for (;;) {
        const ssize_t r = recv(fd, p, n, 0);
        if (r > 0) {
            *got = static_cast<size_t>(r);
            return true;
        }
        if (r < 0 && errno == EINTR)
            continue;
        return false;
    }
}

bool ReadAll(int fd, void* p, size_t n)
{
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        size_t got = 0;
        if (!ReadSome(fd, b, n, &got))
            return false;
        b += got;
        n -= got;
    }
    return true;
}

// One budget for the buffers of all frames being received. A frame that
// would grow past its part of it waits for others to finish, and a connection
// whose frame waits too long ends, giving its bytes back. The parts: a peer
// process holds at most its share, so one that holds many large frames
// half-sent makes its own frames wait and no one else's; and an eighth of the
// budget is kept for frames of at most a megabyte (the calls of an ordinary
// client), of which a peer may take half on top of its share.
//
// Shares alone cannot keep room for everyone: several processes of the user
// may each hold their share and together fill the budget. So while a frame
// waits although its own process is within its share, frames of other
// processes that sat on bytes granted to them for longer than an honest
// sender needs to send them end their connections, the process holding most
// first, until the waiting frame fits. A sender has all of a frame at hand
// when it begins it: one that stops halfway holds the budget, and it is the
// one to lose its place. Frames waiting for the budget themselves are left
// to their own deadline.
std::atomic<size_t> g_frameBudget{size_t{256} << 20};
std::atomic<int> g_frameBudgetWaitMs{10000};
std::atomic<size_t> g_framePeak{0};
std::mutex g_frameBudgetLock;
std::condition_variable g_frameBudgetFreed;
std::map<uint64_t, size_t>* g_peerFrameBytes = new std::map<uint64_t, size_t>; // by peer pid, under the lock

constexpr size_t kSmallFrame = size_t{1} << 20;
// Bytes a sender sits on this long while others wait for room are taken back.
constexpr auto kGrantFilledWithin = std::chrono::milliseconds(500);

// A frame holding part of the budget (of the waiting kind: over 64 KiB),
// linked in a list under the lock so that no allocation is needed. Its
// descriptor stays open while it is listed: the connection closes it only
// after its reader is done with the frame.
struct FrameClaim {
    int fd = -1;
    uint64_t peer = 0;
    size_t bytes = 0;
    std::chrono::steady_clock::time_point grantedAt{};
    bool listed = false;
    bool waiting = false;
    bool revoked = false;
    FrameClaim* prev = nullptr;
    FrameClaim* next = nullptr;
};
FrameClaim* g_claims = nullptr; // under the lock

void ListClaim(FrameClaim* c)
{
    c->listed = true;
    c->next = g_claims;
    if (g_claims)
        g_claims->prev = c;
    g_claims = c;
}

void UnlistClaim(FrameClaim* c)
{
    if (c->prev)
        c->prev->next = c->next;
    else if (g_claims == c)
        g_claims = c->next;
    if (c->next)
        c->next->prev = c->prev;
    c->prev = c->next = nullptr;
    c->listed = false;
}

size_t FrameReserve() { return g_frameBudget.load() / 8; }

// What one peer's frames may hold: half of the budget outside the reserve,
// never less than one frame of the cap's size when the budget has room for one.
size_t PeerFrameShare()
{
    const size_t open = g_frameBudget.load() - FrameReserve();
    return std::max(open / 2, std::min<size_t>(FrameCap(), open));
}

// A peer's share for frames of length bytes: the small ones may reach into
// the reserve.
size_t PeerFrameShare(uint32_t length)
{
    return length <= kSmallFrame ? PeerFrameShare() + FrameReserve() / 2 : PeerFrameShare();
}

// The budget frames of length bytes may fill.
size_t FrameRoom(uint32_t length)
{
    return length <= kSmallFrame ? g_frameBudget.load() : g_frameBudget.load() - FrameReserve();
}

size_t PeerHeld(uint64_t peer)
{
    const auto it = g_peerFrameBytes->find(peer);
    return it == g_peerFrameBytes->end() ? 0 : it->second;
}

// Whether a frame of length bytes from peer may take n more of the budget now.
bool FrameBytesFit(uint64_t peer, uint32_t length, size_t n)
{
    return g_frameBytes.load() + n <= FrameRoom(length) && PeerHeld(peer) + n <= PeerFrameShare(length);
}

// Ends frames of processes other than peer that sat on their granted bytes
// too long, of the process holding most first, until what the frames hold
// would leave n bytes in room. What a connection holds comes back once its
// reader sees the end.
void MakeRoomForFrame(uint64_t peer, size_t n, size_t room)
{
    const auto now = std::chrono::steady_clock::now();
    size_t coming = 0;
    while (g_frameBytes.load() - coming + n > room) {
        FrameClaim* pick = nullptr;
        size_t most = 0;
        for (FrameClaim* c = g_claims; c; c = c->next) {
            if (c->peer == peer || c->waiting || c->revoked || now - c->grantedAt < kGrantFilledWithin)
                continue;
            size_t going = 0; // of c's process, already on its way back
            for (FrameClaim* d = g_claims; d; d = d->next)
                if (d->peer == c->peer && d->revoked)
                    going += d->bytes;
            const size_t holds = PeerHeld(c->peer) - going;
            if (!pick || holds > most) {
                pick = c;
                most = holds;
            }
        }
        if (!pick)
            return;
        pick->revoked = true;
        coming += pick->bytes;
        shutdown(pick->fd, SHUT_RDWR);
    }
}

// False, with nothing counted, when the peer's entry cannot be had.
bool CountFrameBytes(uint64_t peer, size_t n)
{
    try {
        (*g_peerFrameBytes)[peer] += n;
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t now = g_frameBytes += n;
    if (now > g_framePeak.load())
        g_framePeak = now;
    return true;
}

// Takes n more bytes of the budget for the frame of claim, of length bytes;
// false when they did not come free in time or the peer closed meanwhile.
bool TakeFrameBytes(FrameClaim& claim, uint32_t length, size_t n)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_frameBudgetWaitMs.load());
    std::unique_lock lock(g_frameBudgetLock);
    if (!claim.listed)
        ListClaim(&claim);
    struct Leave {
        FrameClaim& claim;
        ~Leave() { claim.waiting = false; }
    } leave{claim};
    for (;;) {
        if (claim.revoked)
            return false;
        if (FrameBytesFit(claim.peer, length, n)) {
            if (!CountFrameBytes(claim.peer, n))
                return false;
            claim.bytes += n;
            claim.grantedAt = std::chrono::steady_clock::now();
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        claim.waiting = true;
        // What holds it back is others' frames, not its own process's share.
        if (PeerHeld(claim.peer) + n <= PeerFrameShare(length))
            MakeRoomForFrame(claim.peer, n, FrameRoom(length));
        g_frameBudgetFreed.wait_for(lock, std::chrono::milliseconds(50));
        pollfd p{claim.fd, POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return false;
    }
}

// Gives back n of the bytes peer's frames hold, and claim's own if it is
// listed.
void GiveFrameBytes(uint64_t peer, size_t n, FrameClaim* claim = nullptr)
{
    {
        std::lock_guard lock(g_frameBudgetLock);
        if (claim && claim->listed)
            UnlistClaim(claim);
        if (n == 0)
            return;
        g_frameBytes -= n;
        auto it = g_peerFrameBytes->find(peer);
        if (it != g_peerFrameBytes->end() && (it->second -= n) == 0)
            g_peerFrameBytes->erase(it);
    }
    g_frameBudgetFreed.notify_all();
}

// A frame's payload of length bytes. The buffer's size starts small and
// doubles as the bytes come in, and its room for the whole frame is address
// space only: what a peer announces costs nothing until it is sent, and
// nothing is moved as the frame grows.
bool ReadPayload(int fd, uint64_t peer, uint32_t length, std::vector<uint8_t>* buffer)
{
    constexpr size_t kFirst = size_t{64} << 10;
    // A frame that never finished gives its memory back to the system too:
    // the allocator would otherwise keep the freed buffers of many peers.
    constexpr size_t kTrimAbove = size_t{1} << 20;
    struct InProgress {
        std::vector<uint8_t>* buffer;
        uint64_t peer;
        size_t bytes = 0;
        bool done = false;
        FrameClaim claim;
        InProgress(std::vector<uint8_t>* b, uint64_t p, int fd) : buffer(b), peer(p)
        {
            claim.fd = fd;
            claim.peer = p;
            ++g_framesInProgress;
        }
        ~InProgress()
        {
            if (!done) {
                std::vector<uint8_t>().swap(*buffer);
                if (bytes >= kTrimAbove)
                    Win::TrimHeap();
            }
            GiveFrameBytes(peer, bytes, &claim);
            --g_framesInProgress;
        }
    } progress(buffer, peer, fd);
    try {
        buffer->reserve(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t got = 0;
    while (got < length) {
        if (got == buffer->size()) {
            const size_t grown = buffer->empty() ? kFirst : buffer->size() * 2;
            const size_t next = grown < length ? grown : length;
            // A small frame never waits: the connection cap bounds what those hold.
            if (length <= kFirst) {
                std::lock_guard lock(g_frameBudgetLock);
                if (!CountFrameBytes(peer, next - progress.bytes))
                    return false;
            } else if (!TakeFrameBytes(progress.claim, length, next - progress.bytes)) {
                return false;
            }
            try {
                // Made resident in one call, not a page fault per page.
                Win::PrepareForWriting(buffer->data() + buffer->size(), next - buffer->size());
                buffer->resize(next);
            } catch (const std::bad_alloc&) {
                progress.bytes = next; // given back as the frame ends
                return false;
            }
            progress.bytes = next;
        }
        size_t n = 0;
        if (!ReadSome(fd, buffer->data() + got, buffer->size() - got, &n))
            return false;
        got += n;
    }
    progress.done = true;
    return true;
}

} // namespace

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

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // incoming: accepted by a listener (and counted against the cap).
    Connection(int fd, std::string path, bool incoming)
        : owner_(NewOwner(fd)), fd_(fd), path_(std::move(path)), incoming_(incoming)
    {
        if (incoming_)
            ++g_incoming;
        // Room for a whole piece of a pulled stream: with the default room a
        // megabyte crosses in five handovers between the two processes. The
        // system may grant less (net.core.wmem_max), which only costs time.
        const int room = 2 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    ~Connection()
    {
        close(fd_);
        if (incoming_)
            --g_incoming;
    }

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
        SentCall call;
        const HRESULT hr = Begin(oid, riid, method, in, &call);
        return FAILED(hr) ? hr : Finish(call, out);
    }

    // Sends the request; its reply is waited for with Finish.
    HRESULT Begin(uint64_t oid, REFIID riid, uint32_t method, const Wire& in, SentCall* call)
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
            // Never sent: the references its interfaces hold go, and the
            // connection serves on.
            Forget(id);
            DropMarshalRefs(in.Exported());
            return RPC_E_INVALID_DATA;
        }
        // The data is the peer's before it can arrive: a peer that claims at
        // once finds it under its own name, never as data anyone may take.
        Adopt(in.Exported());
        if (!Send(kRequest, id, head.Data(), in.Data())) {
            Forget(id);
            Fail(); // what the peer was given goes with the connection
            return RPC_E_DISCONNECTED;
        }
        call->connection_ = shared_from_this();
        call->pending_ = std::move(p);
        call->id_ = id;
        return S_OK;
    }

    static HRESULT Finish(SentCall& call, Wire& out)
    {
        const std::shared_ptr<Pending> p = std::move(call.pending_);
        const ConnectionRef c = std::move(call.connection_);
        WaitServing(p->done);
        c->Forget(call.id_);
        // Positioned at the results (past the head of a reply frame).
        out = std::move(p->reply);
        return p->hr;
    }

    // A call given up: its reply is dropped when it comes.
    static void Abandon(SentCall& call)
    {
        call.pending_.reset();
        const ConnectionRef c = std::move(call.connection_);
        c->Forget(call.id_);
    }

    void Start()
    {
        auto self = shared_from_this();
        std::thread([self] { self->ReadLoop(); }).detach();
    }

    void Fail()
    {
        std::map<uint64_t, std::shared_ptr<Pending>> pending;
        std::map<IClassFactory*, Lock> locks;
        {
            std::lock_guard lock(lock_);
            if (dead_)
                return;
            dead_ = true;
            pending.swap(pending_);
            locks.swap(locks_);
        }
        shutdown(fd_, SHUT_RDWR);
        for (auto& [id, p] : pending) {
            p->hr = RPC_E_DISCONNECTED;
            SetEvent(p->done);
        }
        // The peer's references, its unclaimed data and its locks die with it.
        ReleaseOwnerRefs(owner_);
        for (auto& [factory, l] : locks) {
            IClassFactory* f = factory;
            const uint64_t n = l.count;
            auto unlock = [f, n] {
                for (uint64_t i = 0; i < n; ++i)
                    f->LockServer(FALSE);
                f->Release();
            };
            QueueInApartment(l.apartment, unlock, nullptr); // an ended apartment already let go of its objects
        }
        Forget(*this);
    }

    // n references of the object for this connection to claim.
    bool AddRefsToClaim(uint64_t oid, uint64_t n)
    {
        std::lock_guard lock(lock_);
        return !dead_ && AddMarshalRefs(oid, n, owner_);
    }

    // In the class object's apartment.
    bool RecordLock(IClassFactory* f)
    {
        std::lock_guard lock(lock_);
        if (dead_)
            return false;
        Lock& l = locks_[f];
        if (l.count++ == 0) {
            f->AddRef();
            l.apartment = CurrentApartment();
        }
        return true;
    }

    bool ReturnLock(IClassFactory* f)
    {
        {
            std::lock_guard lock(lock_);
            auto it = locks_.find(f);
            if (it == locks_.end())
                return false;
            if (--it->second.count > 0)
                return true;
            locks_.erase(it);
        }
        f->Release();
        return true;
    }

    const std::string& Path() const { return path_; }

private:
    struct Lock {
        DWORD apartment = 0;
        uint64_t count = 0;
    };

    static void Forget(Connection& c); // drops it from the outgoing table

    void Forget(uint64_t id)
    {
        std::lock_guard lock(lock_);
        pending_.erase(id);
    }

    // Marshalled data of this process went to the peer: its references are
    // the peer's to claim, and go with the connection otherwise, also when
    // the peer went while the data was on its way.
    void Adopt(const std::vector<uint64_t>& oids)
    {
        if (oids.empty())
            return;
        bool dead;
        {
            std::lock_guard lock(lock_);
            dead = dead_;
            AdoptMarshalRefs(owner_, oids);
        }
        if (dead)
            ReleaseOwnerRefs(owner_);
    }

    void Reply(uint64_t call, HRESULT hr, const Wire& out)
    {
        Wire head;
        head.PutI32(hr);
        if (head.Data().size() + out.Data().size() <= FrameCap()) {
            Adopt(out.Exported());
            if (!Send(kReply, call, head.Data(), out.Data()))
                Fail(); // what the peer was given goes with the connection
            return;
        }
        DropMarshalRefs(out.Exported());
        Wire none;
        head = Wire();
        head.PutI32(RPC_E_INVALID_DATA); // results too large for a frame
        if (!Send(kReply, call, head.Data(), none.Data()))
            Fail();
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
            if (!ReadPayload(fd_, owner_ >> 32, h.length, &payload.Data()))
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
        // The results are read on from the end of the head, in the frame's
        // own buffer: a large reply (a piece of a stream) is not copied again.
        Complete(call, hr, std::move(payload));
    }

    void OnRelease(Wire& payload)
    {
        const uint64_t oid = payload.GetU64();
        const uint32_t n = payload.GetU32();
        if (!payload.Ok())
            return;
        ReleaseHeldRefs(oid, n, owner_); // never more than this connection holds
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
        // The arguments keep the frame's buffer: a task's request is megabytes.
        Wire args;
        std::vector<uint8_t>& bytes = payload.Data();
        bytes.erase(bytes.begin(), bytes.begin() + 28);
        args.Data() = std::move(bytes);
        if (method == kMethodClaim || method == kMethodAddRef) {
            const uint32_t n = args.GetU32();
            if (!args.Ok() || n == 0 || n > 1024) {
                Reply(call, RPC_E_INVALID_DATA, Wire());
                return;
            }
            bool done;
            if (method == kMethodClaim) {
                // Only the references of marshalled data can be claimed.
                std::lock_guard lock(lock_);
                done = !dead_ && ClaimMarshalRefs(oid, n, owner_);
            } else {
                done = AddRefsToClaim(oid, n);
            }
            Reply(call, done ? S_OK : CO_E_OBJNOTCONNECTED, Wire());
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
            const HRESULT hr = ServeClassObject(clsid, riid, [self, call](HRESULT r, Wire& out) {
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
            const HRESULT hr = DispatchHere(stub, iid, method, *shared, out, self.get());
            self->Reply(call, hr, out);
        };
        if (!QueueInApartment(StubApartment(*stub), work,
                              [self, call] { self->Reply(call, RPC_E_DISCONNECTED, Wire()); }))
            Reply(call, RPC_E_DISCONNECTED, Wire());
    }

    const uint64_t owner_; // what the peer holds is held under this id
    int fd_;
    std::string path_; // the peer's listener for outgoing connections, else empty
    bool incoming_;
    std::mutex writeLock_;
    std::mutex lock_;
    bool dead_ = false;
    uint64_t nextCall_ = 1;
    std::map<uint64_t, std::shared_ptr<Pending>> pending_;
    std::map<IClassFactory*, Lock> locks_; // one reference each
};

Connection* CurrentCaller() { return t_caller; }

CallerScope::CallerScope(Connection* caller) : previous_(t_caller) { t_caller = caller; }
CallerScope::~CallerScope() { t_caller = previous_; }

bool AddMarshalRefsFor(Connection* c, uint64_t oid, uint64_t n)
{
    return c ? c->AddRefsToClaim(oid, n) : AddStubRefs(oid, n);
}

bool RecordCallerLock(IClassFactory* object) { return !t_caller || t_caller->RecordLock(object); }
bool ReturnCallerLock(IClassFactory* object) { return !t_caller || t_caller->ReturnLock(object); }

namespace {

// Never destroyed: reader threads may still use it while the process exits.
struct TransportState {
    std::mutex lock;
    std::map<std::string, ConnectionRef> outgoing;
    std::string endpoint;
    std::shared_ptr<Listener> processListener; // its thread may accept until the process is gone
    bool removalAtExit = false;
};
TransportState& State()
{
    static auto* state = new TransportState;
    return *state;
}

void RemoveProcessSocket()
{
    std::lock_guard lock(State().lock);
    if (!State().endpoint.empty())
        unlink(State().endpoint.c_str());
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

// A server may be asked for many connections at once: the soft limit on
// descriptors goes up to the hard one, once per process.
void RaiseDescriptorLimit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit r{};
        if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max)
            return;
        r.rlim_cur = r.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &r) != 0) {
            r.rlim_cur = 1u << 20; // an unlimited hard limit is more than the kernel takes
            if (r.rlim_cur < r.rlim_max)
                setrlimit(RLIMIT_NOFILE, &r);
        }
    });
}

// Errors of accept that pass: out of descriptors or memory for a moment.
bool Transient(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

void Connection::Forget(Connection& c)
{
    if (c.path_.empty())
        return;
    std::lock_guard lock(State().lock);
    auto& outgoing = State().outgoing;
    auto it = outgoing.find(c.path_);
    if (it != outgoing.end() && it->second.get() == &c)
        outgoing.erase(it);
}

void ServeConnection(int fd)
{
    std::shared_ptr<Connection> conn;
    try {
        conn = std::make_shared<Connection>(fd, std::string(), true);
    } catch (...) {
        close(fd);
        return;
    }
    try {
        conn->Start();
    } catch (...) {
        conn->Fail(); // no thread: it closes as it goes
    }
}

class Listener {
public:
    ~Listener()
    {
        // A listener still open at exit keeps its thread to the end.
        if (acceptor.joinable())
            acceptor.detach();
        if (reserve >= 0)
            close(reserve);
    }
    int fd = -1;
    int reserve = -1; // kept free to turn a client away when descriptors run out
    std::atomic<bool> stopping{false};
    std::string path;
    struct stat bound {};
    std::thread acceptor;

    void Run()
    {
        int delayMs = 10;
        while (!stopping) {
            const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                delayMs = 10;
                Serve(c);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (!Transient(errno))
                return; // shut down by StopListener
            // Out of descriptors or memory: a client waiting now is turned
            // away rather than left waiting; then wait a little and retry.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                TurnAwayOne();
            } else {
                poll(&p, 1, delayMs);
                delayMs = delayMs < 320 ? delayMs * 2 : 640;
            }
        }
    }

private:
    void Serve(int c)
    {
        if (!PeerAllowed(c) || g_incoming.load() >= g_connectionCap.load()) {
            close(c);
            return;
        }
        ServeConnection(c);
    }

    void TurnAwayOne()
    {
        if (reserve < 0) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 50);
            reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
            return;
        }
        close(reserve);
        reserve = -1;
        const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0)
            close(c);
        reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
};

HRESULT StartListener(const std::string& path, std::shared_ptr<Listener>* out)
{
    RaiseDescriptorLimit();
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
    l->reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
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

namespace {

// Whether the listener's socket file is still its own.
bool StillBound(const Listener& l)
{
    struct stat now {};
    return stat(l.path.c_str(), &now) == 0 && now.st_ino == l.bound.st_ino && now.st_dev == l.bound.st_dev;
}

} // namespace

void StopListener(const std::shared_ptr<Listener>& l)
{
    if (!l || l->fd < 0)
        return;
    // Only our own socket file goes: a newer server may have replaced it.
    if (StillBound(*l))
        unlink(l->path.c_str());
    l->stopping = true;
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

namespace {

// Whether name is a process socket of this runtime, "p<pid>-<16 hex digits>",
// or the private name it is bound under first ("...new<pid>"); its pid.
bool ProcessSocketName(const char* name, pid_t* pid)
{
    if (name[0] != 'p')
        return false;
    const char* p = name + 1;
    long long value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 10; ++p, ++digits)
        value = value * 10 + (*p - '0');
    if (digits == 0 || value <= 0 || value > 0x7FFFFFFF || *p++ != '-')
        return false;
    for (int i = 0; i < 16; ++i, ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return false;
    if (*p != '\0') {
        if (std::strncmp(p, ".new", 4) != 0)
            return false;
        p += 4;
        int tail = 0;
        for (; *p >= '0' && *p <= '9' && tail < 10; ++p, ++tail) {
        }
        if (tail == 0 || *p != '\0')
            return false;
    }
    *pid = static_cast<pid_t>(value);
    return true;
}

// Removes the process sockets in dir that processes now gone left behind
// (killed ones never remove theirs). Only sockets of this runtime's naming
// and of this user go, only when their process is gone and nobody answers on
// them: a live peer's socket always stays.
void SweepDeadProcessSockets(const std::string& dir)
{
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0)
        return;
    DIR* d = fdopendir(dfd);
    if (!d) {
        close(dfd);
        return;
    }
    std::vector<std::string> dead;
    while (const dirent* e = readdir(d)) {
        pid_t pid;
        if (!ProcessSocketName(e->d_name, &pid) || pid == getpid())
            continue;
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
            st.st_uid != getuid())
            continue;
        if (kill(pid, 0) == 0 || errno != ESRCH)
            continue; // alive, or not ours to tell
        sockaddr_un addr;
        if (!FillAddress(dir + "/" + e->d_name, &addr))
            continue;
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            continue;
        const bool answers = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        const bool refused = !answers && errno == ECONNREFUSED;
        close(probe);
        if (refused)
            dead.emplace_back(e->d_name);
    }
    for (const std::string& name : dead)
        unlinkat(dfd, name.c_str(), 0);
    closedir(d);
}

} // namespace

std::string ProcessEndpoint()
{
    std::shared_ptr<Listener> old;
    std::string endpoint;
    {
        std::lock_guard lock(State().lock);
        TransportState& st = State();
        HRESULT hr;
        const std::string dir = SocketDirectory(&hr);
        if (dir.empty())
            return {};
        char name[64];
        std::snprintf(name, sizeof name, "/p%d-%016llx", static_cast<int>(getpid()),
                      static_cast<unsigned long long>(ProcessToken()));
        // The socket is made again when its file went (a cleaned folder) or
        // the socket folder changed.
        if (!st.endpoint.empty() && st.endpoint == dir + name && st.processListener &&
            StillBound(*st.processListener))
            return st.endpoint;
        old = std::move(st.processListener);
        st.endpoint.clear();
        SweepDeadProcessSockets(dir);
        std::shared_ptr<Listener> l;
        if (SUCCEEDED(StartListener(dir + name, &l))) {
            st.processListener = std::move(l);
            st.endpoint = dir + name;
            if (!st.removalAtExit) {
                st.removalAtExit = true;
                std::atexit(&RemoveProcessSocket);
            }
        }
        endpoint = st.endpoint;
    }
    if (old) {
        old->path.clear(); // its file is gone or another's
        StopListener(old);
    }
    return endpoint;
}

void ResetProcessTransport()
{
    std::shared_ptr<Listener> listener;
    std::map<std::string, ConnectionRef> outgoing;
    {
        std::lock_guard lock(State().lock);
        listener = std::move(State().processListener);
        State().endpoint.clear();
        outgoing.swap(State().outgoing);
    }
    StopListener(listener);
    for (auto& [path, c] : outgoing)
        c->Fail();
}

HRESULT Connect(const std::string& path, ConnectionRef* out)
{
    {
        std::lock_guard lock(State().lock);
        auto it = State().outgoing.find(path);
        if (it != State().outgoing.end() && it->second->Alive()) {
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
        c = std::make_shared<Connection>(fd, path, false);
        c->Start();
        std::lock_guard lock(State().lock);
        auto& slot = State().outgoing[path];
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

HRESULT BeginCallOver(const ConnectionRef& c, uint64_t oid, REFIID riid, uint32_t method, const Wire& in,
                      SentCall* call)
{
    return c->Begin(oid, riid, method, in, call);
}

HRESULT FinishCall(SentCall& call, Wire& out) { return Connection::Finish(call, out); }

void AbandonCall(SentCall& call) { Connection::Abandon(call); }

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
void SetConnectionCapForTest(size_t cap) { g_connectionCap = cap; }
IncomingFrames IncomingFramesForTest() { return {g_framesInProgress.load(), g_frameBytes.load()}; }
size_t IncomingConnectionsForTest() { return g_incoming.load(); }
void SetFrameBudgetForTest(size_t bytes, int waitMs)
{
    g_frameBudget = bytes;
    g_frameBudgetWaitMs = waitMs;
    g_framePeak = g_frameBytes.load();
}
size_t PeakFrameBytesForTest() { return g_framePeak.load(); }

} // namespace Com::Detail
