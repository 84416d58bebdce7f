// What a hand-written proxy and stub for one interface are built from: the
// argument buffer (Wire), the link of a proxy to its object (RemoteRef), the
// call (Invoke) and the table keyed by interface identifier.
//
// A proxy method writes its in-arguments into a Wire, calls Invoke with its
// method number and reads the out-arguments and the result from the reply.
// The stub function reads the same arguments, calls the real object and
// writes the reply. Every read is bounds-checked: a short or malformed buffer
// makes the Wire bad, and the call fails with RPC_E_INVALID_DATA.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/com/Com.h"

namespace Com {

class Wire {
public:
    void PutU32(uint32_t v) { PutBytes(&v, sizeof v); }
    void PutI32(int32_t v) { PutBytes(&v, sizeof v); }
    void PutU64(uint64_t v) { PutBytes(&v, sizeof v); }
    void PutGuid(REFGUID g) { PutBytes(&g, sizeof g); }
    void PutBytes(const void* p, size_t n); // throws KVS::EOutOfMemory
    // A length-prefixed block.
    void PutBlock(const void* p, uint32_t n)
    {
        PutU32(n);
        PutBytes(p, n);
    }
    // An interface pointer (null allowed), marshalled for another process.
    // Marshalled data too large for a frame crosses as a stream the receiver
    // reads in pieces.
    HRESULT PutInterface(REFIID riid, IUnknown* object);

    uint32_t GetU32() { return Get<uint32_t>(); }
    int32_t GetI32() { return Get<int32_t>(); }
    uint64_t GetU64() { return Get<uint64_t>(); }
    GUID GetGuid() { return Get<GUID>(); }
    bool GetBytes(void* p, size_t n);
    // The next n bytes in place, or null (and the Wire bad) when fewer remain.
    const uint8_t* GetSpan(size_t n);
    // A length-prefixed block no longer than cap; null when bad.
    const uint8_t* GetBlock(uint32_t cap, uint32_t* n);
    HRESULT GetInterface(REFIID riid, void** ppv);

    bool Ok() const { return !bad_; }
    void MarkBad() { bad_ = true; }
    size_t Remaining() const { return data_.size() - pos_; }
    const std::vector<uint8_t>& Data() const { return data_; }
    std::vector<uint8_t>& Data() { return data_; }
    void Rewind() { pos_ = 0; }
    // Gives the bytes back once a stub has read what it needs: a call that
    // runs long (a job) would hold its arguments, megabytes for a task of
    // many points, to its end.
    void ReleaseBytes()
    {
        std::vector<uint8_t>().swap(data_);
        pos_ = 0;
    }
    // This process's objects whose references the interfaces put here hold
    // (the transport gives them to the connection the Wire goes over).
    const std::vector<uint64_t>& Exported() const { return exported_; }
    std::vector<uint64_t>& Exported() { return exported_; }

private:
    template <class T>
    T Get()
    {
        T v{};
        GetBytes(&v, sizeof v);
        return v;
    }
    std::vector<uint8_t> data_;
    std::vector<uint64_t> exported_;
    size_t pos_ = 0;
    bool bad_ = false;
};

// One reference to an object in another apartment or process; released when
// the last RemoteRef to it goes.
class RemoteObject;
using RemoteRef = std::shared_ptr<RemoteObject>;

// Calls method of the object's interface riid. The calling thread waits and,
// when it is a single-threaded apartment, serves calls made into it meanwhile.
// The HRESULT is the transport's (RPC_E_DISCONNECTED, RPC_E_INVALID_DATA,
// CO_E_OBJNOTCONNECTED ...) or the stub's.
HRESULT Invoke(const RemoteRef& object, REFIID riid, uint32_t method, const Wire& in, Wire& out);

namespace Detail {
class Connection;
struct Pending;
} // namespace Detail

// A call sent without waiting for its reply, which Take waits for. A proxy
// reading a stream in pieces asks for the next piece this way before it
// copies the one it has. Dropped untaken, the call is given up: its reply is
// thrown away when it comes.
class SentCall {
public:
    SentCall() = default;
    ~SentCall();
    SentCall(const SentCall&) = delete;
    SentCall& operator=(const SentCall&) = delete;

    bool Sent() const noexcept { return pending_ != nullptr; }
    // Waits as Invoke does; the HRESULT is the call's.
    HRESULT Take(Wire& out);

private:
    friend class Detail::Connection;
    std::shared_ptr<Detail::Connection> connection_;
    std::shared_ptr<Detail::Pending> pending_;
    uint64_t id_ = 0;
};

// Sends the call and returns at once (S_OK), but only to an object of another
// process that lives in a single-threaded apartment, which runs the calls it
// gets one by one in the order they came, so a call sent later never
// overtakes it. S_FALSE, nothing sent, for any other object and while a stop
// scope of the thread refuses calls (no refusal is counted: the caller makes
// the call with Invoke when it needs its results). A failure is the
// transport's: the call could not be sent.
HRESULT InvokeLater(const RemoteRef& object, REFIID riid, uint32_t method, const Wire& in, SentCall* call);

// While a scope lives on a thread, the interface calls the thread makes
// through proxies are refused, unsent, with RPC_E_CALL_CANCELED as soon as
// stop(context) answers true (asked before each call); a call already sent
// waits for its reply as before, so no reply is ever left to arrive for
// nobody. The runtime's own traffic (QueryInterface, reference counts, the
// claims of marshalled data) goes on, so whatever a refused call leaves
// unread (a stream half pulled, an object never used) is released as usual.
// Scopes nest: any of them stopping refuses.
class CallStopScope {
public:
    CallStopScope(bool (*stop)(const void* context), const void* context) noexcept;
    ~CallStopScope();
    CallStopScope(const CallStopScope&) = delete;
    CallStopScope& operator=(const CallStopScope&) = delete;

    // The calls this scope refused so far.
    uint64_t Refused() const noexcept { return refused_; }
    // Whether a scope on the calling thread stops its calls now; counts a
    // refusal on the scope that stopped it.
    static bool StopsNow() noexcept;
    // The same without counting: for a call the caller can still make later.
    static bool Stopping() noexcept { return Stopper() != nullptr; }

private:
    static CallStopScope* Stopper() noexcept;

    bool (*stop_)(const void*);
    const void* context_;
    CallStopScope* outer_;
    uint64_t refused_ = 0;
};

// The IUnknown part every proxy shares: QueryInterface for another interface
// asks the object and builds that interface's proxy.
HRESULT ProxyQueryInterface(const RemoteRef& object, IUnknown* self, const IID* own, size_t ownCount, REFIID riid,
                            void** ppv);

// A proxy for interface I (whose identifiers, own and inherited, are ids).
template <class I>
class ProxyOf : public I {
public:
    ProxyOf(RemoteRef object, std::vector<IID> ids) : object_(std::move(object)), ids_(std::move(ids)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return ProxyQueryInterface(object_, this, ids_.data(), ids_.size(), riid, ppv);
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~ProxyOf() = default;
    HRESULT Call(uint32_t method, const Wire& in, Wire& out) { return Invoke(object_, ids_.front(), method, in, out); }
    RemoteRef object_;

private:
    std::vector<IID> ids_;
    std::atomic<ULONG> refs_{1};
};

struct ProxyStubEntry {
    IID iid;
    // A new proxy with one reference, owning object; null when out of memory.
    IUnknown* (*makeProxy)(RemoteRef object);
    // Runs method on the object's interface pointer (of iid); the returned
    // HRESULT is the call's. A bad `in` must give RPC_E_INVALID_DATA.
    HRESULT (*invokeStub)(IUnknown* iface, uint32_t method, Wire& in, Wire& out);
};

// Adds an interface to the table (process-wide; a second entry for one IID
// replaces the first). Done by the code that defines the interface, before
// any of its pointers cross.
void RegisterProxyStub(const ProxyStubEntry& entry);
const ProxyStubEntry* FindProxyStub(REFIID riid);

} // namespace Com
