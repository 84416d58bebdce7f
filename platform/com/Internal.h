// Shared between the files of the COM runtime; not for its callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/ProxyStub.h"

namespace Com::Detail {

constexpr DWORD kMta = 0;        // the apartment id of the multithreaded apartment
constexpr DWORD kNoApartment = ~0u;

// The calling thread's apartment: its thread id for a single-threaded one.
DWORD CurrentApartment();

// Runs fn in the apartment and waits for it, serving the caller's own
// apartment meanwhile. RPC_E_DISCONNECTED when the apartment is gone.
HRESULT RunInApartment(DWORD apartment, const std::function<HRESULT()>& fn);
// Queues work there without waiting; cancel runs instead if the apartment ends.
bool QueueInApartment(DWORD apartment, std::function<void()> work, std::function<void()> cancel);
// Waits for a kernel event, serving the calling apartment's incoming calls
// when it is single-threaded.
void WaitServing(HANDLE event);

// Exported objects. Every reference a stub counts is held by someone: by
// this process (its proxies in other apartments), by marshalled data that is
// still on its way, or by another process through one connection. What a
// connection holds, and what was sent over it unclaimed, dies with it.
struct Stub;
class Connection;
constexpr uint64_t kNoOwner = ~uint64_t{0}; // owners (connections) count from 1; 0 is this process
std::shared_ptr<Stub> FindStub(uint64_t oid);
DWORD StubApartment(const Stub& s);
// Adds n references held by this process to a live stub; false when it is gone.
bool AddStubRefs(uint64_t oid, uint64_t n);
void ReleaseStubRefs(uint64_t oid, uint64_t n);
// n references held by marshalled data: on its way (owner 0) or asked for by
// the connection owner (given back when it ends unless claimed first).
bool AddMarshalRefs(uint64_t oid, uint64_t n, uint64_t owner);
// Marshalled data of this process's objects went over the connection owner.
void AdoptMarshalRefs(uint64_t owner, const std::vector<uint64_t>& oids);
// Marshalled data that will never be unmarshalled: its references go.
void DropMarshalRefs(const std::vector<uint64_t>& oids);
// The references of n unmarshalled copies of the data now belong to owner (0:
// this process). False, with nothing changed, when no such data is known.
bool ClaimMarshalRefs(uint64_t oid, uint64_t n, uint64_t owner);
// Releases up to n references that owner holds.
void ReleaseHeldRefs(uint64_t oid, uint64_t n, uint64_t owner);
// Everything owner held or had unclaimed.
void ReleaseOwnerRefs(uint64_t owner);
// Runs a call on the stub's object; must run in the stub's apartment. caller:
// the connection the call came over, null for a call from this process.
HRESULT DispatchHere(const std::shared_ptr<Stub>& stub, REFIID riid, uint32_t method, Wire& in, Wire& out,
                     Connection* caller);

// While a call from another process is served: the connection it came over
// (null otherwise).
Connection* CurrentCaller();
class CallerScope {
public:
    explicit CallerScope(Connection* caller);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

private:
    Connection* previous_;
};
// n more references for the connection to claim (gone with it unless
// claimed); with no connection, references of this process.
bool AddMarshalRefsFor(Connection* c, uint64_t oid, uint64_t n);
// Locks that the serving call's connection took on a class object: taken,
// and given back only by that connection; what is left goes when it ends.
// Without a caller (a call from this process) both just say yes.
bool RecordCallerLock(IClassFactory* object);
bool ReturnCallerLock(IClassFactory* object);

// Collects, on the calling thread, the objects of this process whose
// references marshalled data holds while a Wire is being filled.
class ExportCollector {
public:
    explicit ExportCollector(std::vector<uint64_t>* into);
    ~ExportCollector();
    ExportCollector(const ExportCollector&) = delete;
    ExportCollector& operator=(const ExportCollector&) = delete;
    static void Note(uint64_t oid);

private:
    std::vector<uint64_t>* previous_;
};

// System methods, below every interface's own numbers.
constexpr uint32_t kMethodQueryInterface = 0xFFFFFF00u;
constexpr uint32_t kMethodClaim = 0xFFFFFF01u;         // the caller's connection now holds n references
constexpr uint32_t kMethodAddRef = 0xFFFFFF02u;        // n more references, held by marshalled data
constexpr uint32_t kMethodGetClassObject = 0xFFFFFF03u; // object id 0

uint64_t ProcessToken();

// The transport.
using ConnectionRef = std::shared_ptr<Connection>;
// A connection to the process listening at path (reused while it lives).
// RPC_E_DISCONNECTED when nobody answers, RPC_E_ACCESS_DENIED for a peer of
// another user.
HRESULT Connect(const std::string& path, ConnectionRef* out);
HRESULT CallOver(const ConnectionRef& c, uint64_t oid, REFIID riid, uint32_t method, const Wire& in, Wire& out);
void ReleaseOver(const ConnectionRef& c, uint64_t oid, uint32_t n);
HRESULT BeginCallOver(const ConnectionRef& c, uint64_t oid, REFIID riid, uint32_t method, const Wire& in,
                      SentCall* call);
HRESULT FinishCall(SentCall& call, Wire& out);
void AbandonCall(SentCall& call);
// This process's listener for objects marshalled to other processes; started
// on first use. Empty on failure.
std::string ProcessEndpoint();
// The per-user socket directory, created 0700; empty (and hr set) on failure.
std::string SocketDirectory(HRESULT* hr);

// Serves the frames that arrive on a connected socket, as for an accepted
// peer: a reader thread of its own until the peer or a bad frame ends it, when
// the socket is shut down. Takes the descriptor (closed even on failure).
void ServeConnection(int fd);

class Listener;
// Listens at path (a stale socket file is replaced, a live one is
// CO_E_OBJISREG).
HRESULT StartListener(const std::string& path, std::shared_ptr<Listener>* out);
void StopListener(const std::shared_ptr<Listener>& l);

// Activation served to other processes: marshals the class object for riid.
// The reply carries the class object as an interface of the Wire.
HRESULT ServeClassObject(REFCLSID clsid, REFIID riid, std::function<void(HRESULT, Wire&)> reply);

// Streams.

// Grows a vector without clearing the new room: for buffers that are
// written over as soon as they grow, where a zero fill of every byte first
// (and the page faults it takes) would be wasted.
template <class T>
struct UncleanedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UncleanedAllocator<U>;
    };
    UncleanedAllocator() noexcept = default;
    template <class U>
    UncleanedAllocator(const UncleanedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using RawBytes = std::vector<uint8_t, UncleanedAllocator<uint8_t>>;

HRESULT StreamBytes(IStream* stream, std::vector<uint8_t>* bytes);
HRESULT StreamFromBytes(const uint8_t* p, size_t n, IStream** stream);
// A stream that takes the bytes over, positioned at their start.
HRESULT StreamOverBytes(RawBytes&& bytes, IStream** stream);
// An empty stream with room for `capacity` bytes: what is written up to
// there is never moved while the stream grows. E_OUTOFMEMORY when the room
// cannot be had.
HRESULT StreamWithRoom(size_t capacity, IStream** stream);

// Tests only: the user id a peer must have (-1: the real one).
void SetExpectedPeerUidForTest(int64_t uid);
void SetFrameCapForTest(uint32_t cap);
uint32_t FrameCap();
// Incoming connections a process serves at most; over it new ones are closed.
void SetConnectionCapForTest(size_t cap);
// Frames being received now and the bytes their buffers hold.
struct IncomingFrames {
    size_t frames;
    size_t bytes;
};
IncomingFrames IncomingFramesForTest();
// Incoming connections open now.
size_t IncomingConnectionsForTest();
// The budget of all frames being received, how long a frame waits for it
// (ms), and the most bytes they held at once since it was last set.
void SetFrameBudgetForTest(size_t bytes, int waitMs);
size_t PeakFrameBytesForTest();

// Ends the per-process transport state when the last apartment of the
// process ends: the listener for exported objects and every outgoing
// connection. The next apartment starts afresh.
void ResetProcessTransport();

} // namespace Com::Detail
