/*
 * Turns interface pointers into bytes in a stream and back, so that an object can be called from
 * another apartment or process. Marshalling enters the object in the stub table with one reference
 * counted for the data; unmarshalling claims that reference and gives back the object itself, in
 * its home apartment, or a proxy on a RemoteObject. A call on a proxy goes through Invoke, either
 * over a connection or into the object's apartment, where DispatchHere finds the interface and
 * runs it. The table and its counts are shared by all threads under one mutex, and a stub taken
 * out is destroyed only after the mutex is let go. Objects with an IMarshal of their own write
 * their own data behind a small header instead.
 */
#include <sys/random.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "base/Exceptions.h"
#include "platform/com/Internal.h"

namespace Com {

// Where an object lives and the one reference this RemoteObject holds on it.
class RemoteObject {
public:
    uint64_t token = 0;   // the exporting process
    std::string endpoint; // its listener ("" when in this process and never exported further)
    DWORD apartment = 0;
    uint64_t oid = 0;
    Detail::ConnectionRef connection; // null for an object of this process

    // Gives the one reference back by the way it was obtained. With no connection and oid still 0,
    // as in an object that was made but not filled in, ReleaseStubRefs finds no stub and nothing
    // happens, because NewOid never hands out 0.
    ~RemoteObject()
    {
        if (connection)
            Detail::ReleaseOver(connection, oid, 1);
        else
            Detail::ReleaseStubRefs(oid, 1);
    }
};

} // namespace Com

namespace Com::Detail {

// An exported object: the references that marshalled data and proxies hold.
struct Stub {
    uint64_t oid = 0;
    // Keeps the object alive while it is exported and is what new interfaces are asked from. Null
    // once DestroyStub has run, which DispatchHere and UnmarshalStandard test for.
    IUnknown* identity = nullptr; // one reference
    DWORD apartment = 0;
    // Equals loose plus all of pending plus all of held plus what proxies of this process hold,
    // which has no counter of its own. With loose 1, pending 2, held 3 and one proxy here it is 7.
    // Moving a reference between the groups leaves it alone; the stub goes when it reaches 0.
    uint64_t refs = 0;  // all of them; of which
    uint64_t loose = 0; // held by marshalled data not sent to another process (yet)
    std::map<uint64_t, uint64_t> pending; // by data sent over a connection, not claimed yet
    std::map<uint64_t, uint64_t> held;    // by a connection's proxies
    // Null when the object does not implement IExternalConnection; otherwise one reference, with
    // one strong connection reported to it for as long as the stub lives.
    IExternalConnection* external = nullptr;
    // Filled by DispatchHere on the first call to each interface, emptied by DestroyStub.
    std::map<IID, IUnknown*> interfaces; // one reference each
};

namespace {

// Marks a proxy: QueryInterface for it gives the proxy's const RemoteRef*
// without a reference.
constexpr IID IID_ProxyMarker = {0x6A1F3C55, 0x0E9B, 0x4E0C, {0x9C, 0x2D, 0x51, 0x77, 0x0B, 0x3A, 0xE4, 0x18}};
constexpr IID CLSID_StdMarshal = {0x00000017, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

constexpr uint32_t kMagic = 0x4A424F54; // "TOBJ"
constexpr uint8_t kStandard = 1;
constexpr uint8_t kCustom = 2;
constexpr uint32_t kMaxEndpoint = 200;
constexpr uint32_t kMaxCustomData = 1u << 30;

// Never destroyed: reader threads may still release stubs while the process exits.
struct StubTable {
    // Covers both maps and the counts and interfaces of each stub. It is not recursive, and
    // releasing an object can lead back into this table, so DestroyStub must be called without it.
    std::mutex lock;
    std::map<uint64_t, std::shared_ptr<Stub>> stubs;
    // The key is a plain pointer; the stub's own identity reference keeps it valid, so an entry
    // has to leave together with its stub.
    std::map<IUnknown*, uint64_t> byIdentity;
};
StubTable& Stubs()
{
    static auto* table = new StubTable;
    return *table;
}

// Object ids are not guessable: marshalled data is what entitles a peer to
// claim an object.
uint64_t NewOid()
{
    // Called with Stubs().lock held, since it looks into the table. 0 is refused because it stands
    // for a class object request and for a RemoteObject that is not filled in yet.
    uint64_t oid = 0;
    while (oid == 0 || Stubs().stubs.count(oid))
        if (getrandom(&oid, sizeof oid, 0) != static_cast<ssize_t>(sizeof oid))
            oid = (oid * 6364136223846793005ull) + 1442695040888963407ull;
    return oid;
}

// Takes one reference out of m (by key k); false when it has none.
bool TakeOne(std::map<uint64_t, uint64_t>& m, uint64_t k)
{
    auto it = m.find(k);
    if (it == m.end())
        return false;
    // An entry is erased when it reaches 0, so a key that is present stands for at least one
    // reference. TakeMarshalRef relies on this when it tests pending for being empty.
    if (--it->second == 0)
        m.erase(it);
    return true;
}

// The process behind an owner: connections carry their peer's pid in their
// upper half (0 when it is not known), this process is owner 0.
uint64_t ProcessOfOwner(uint64_t owner) { return owner >> 32; }

// Whether owner may take what marshalled data for k holds: the data sent to
// one connection of a process can be claimed over any connection of that
// process, never by another one.
bool SameProcess(uint64_t owner, uint64_t k)
{
    // Owner 0x000004D200000003 belongs to process 0x4D2 (1234) and may take data sent to
    // 0x000004D200000001. An owner whose upper half is 0 matches only itself, so two peers of
    // unknown pid are never taken for the same process.
    return k == owner || (ProcessOfOwner(owner) != 0 && ProcessOfOwner(k) == ProcessOfOwner(owner));
}

// How many references of marshalled data owner may take. (Stubs().lock)
uint64_t ClaimableBy(const Stub& s, uint64_t owner)
{
    // With loose 1 and pending {A: 2, B: 1}, where A and B are different processes, owner A may
    // take 2 and this process (owner 0) may take all 4.
    uint64_t n = 0;
    for (const auto& [k, count] : s.pending)
        if (owner == 0 || SameProcess(owner, k))
            n += count;
    return owner == 0 ? n + s.loose : n;
}

// Takes one reference of marshalled data. A peer takes only what was sent to
// its own process, preferring what went over its own connection. This
// process takes its loose data first, then data that went out and was passed
// back to it by another process. (Stubs().lock)
bool TakeMarshalRef(Stub& s, uint64_t owner)
{
    if (owner != 0) {
        if (TakeOne(s.pending, owner))
            return true;
        // The loop must return at once after taking: TakeOne may erase the entry the loop stands
        // on, and going on from it would use a dead iterator.
        for (const auto& [k, count] : s.pending)
            if (SameProcess(owner, k))
                return TakeOne(s.pending, k);
        return false;
    }
    if (s.loose > 0) {
        --s.loose;
        return true;
    }
    return !s.pending.empty() && TakeOne(s.pending, s.pending.begin()->first);
}

// Drops n references of a stub; the stub when it was the last. (Stubs().lock)
std::shared_ptr<Stub> DropRefs(std::map<uint64_t, std::shared_ptr<Stub>>::iterator it, uint64_t n)
{
    Stub& s = *it->second;
    // Stops at 0 instead of wrapping when n is larger than what is left. The caller has already
    // taken the n references out of loose, pending or held where they were counted there; only the
    // total changes here.
    s.refs -= n < s.refs ? n : s.refs;
    if (s.refs > 0)
        return nullptr;
    // This copy keeps the stub alive while its table entries are erased. It is returned rather
    // than destroyed because the lock is still held: the caller passes it to DestroyStub after
    // unlocking.
    std::shared_ptr<Stub> dead = it->second;
    Stubs().byIdentity.erase(s.identity);
    Stubs().stubs.erase(it);
    return dead;
}

void DestroyStub(const std::shared_ptr<Stub>& s);

// Drops the references count(stub) gives of a live stub, under the table's
// lock; the stub goes when they were its last.
template <class F>
void DropFromStub(uint64_t oid, F count)
{
    // Declared outside the locked block, so the stub outlives the lock and is destroyed without
    // it. An unknown oid is ignored: the stub may have been disconnected while proxies still held
    // references.
    std::shared_ptr<Stub> dead;
    {
        std::lock_guard lock(Stubs().lock);
        auto it = Stubs().stubs.find(oid);
        if (it == Stubs().stubs.end())
            return;
        const uint64_t n = count(*it->second);
        if (n > 0)
            dead = DropRefs(it, n);
    }
    if (dead)
        DestroyStub(dead);
}

// Releases what a dead stub held; in its apartment.
void DestroyStub(const std::shared_ptr<Stub>& s)
{
    // The captured pointer keeps the stub alive until a queued run is done. The identity goes
    // last, so the object still has a reference while its interfaces and its external connection
    // are let go.
    auto finish = [s] {
        for (auto& [iid, p] : s->interfaces)
            p->Release();
        s->interfaces.clear();
        if (s->external) {
            // Pairs with the AddConnection in Export.
            s->external->ReleaseConnection(EXTCONN_STRONG, 0, TRUE);
            s->external->Release();
            s->external = nullptr;
        }
        if (s->identity) {
            s->identity->Release();
            s->identity = nullptr;
        }
    };
    // An object of a single-threaded apartment must be released on its own thread; one of the
    // multithreaded apartment can be released from here.
    if (s->apartment == kMta || s->apartment == CurrentApartment())
        finish();
    else
        QueueInApartment(s->apartment, finish, nullptr); // an ended apartment already let go of its objects
}

HRESULT Write(IStream* stream, const void* p, ULONG n)
{
    ULONG written = 0;
    const HRESULT hr = stream->Write(p, n, &written);
    if (FAILED(hr))
        return hr;
    // A stream may report success and still take fewer bytes than asked, so the count is compared
    // as well.
    return written == n ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT Read(IStream* stream, void* p, ULONG n)
{
    ULONG got = 0;
    const HRESULT hr = stream->Read(p, n, &got);
    if (FAILED(hr))
        return hr;
    // A short read can also come with a success code. It means the marshalled data was cut off, so
    // it is reported as a bad reference.
    return got == n ? S_OK : RPC_E_INVALID_OBJREF;
}

// Copies the value's bytes as they lie in memory, with no change of byte order, so T must be a
// plain type and writer and reader must agree on its size and layout.
template <class T>
HRESULT WriteValue(IStream* s, const T& v)
{
    return Write(s, &v, sizeof v);
}
template <class T>
HRESULT ReadValue(IStream* s, T* v)
{
    return Read(s, v, sizeof *v);
}

// Exports the object from the calling apartment with one more reference,
// held by the marshalled data about to be written.
HRESULT Export(IUnknown* object, uint64_t* oid, DWORD* apartment)
{
    const DWORD apt = CurrentApartment();
    if (apt == kNoApartment)
        return CO_E_NOTINITIALIZED;
    // QueryInterface for IID_IUnknown gives the same pointer whichever interface the caller holds,
    // so it serves as the key that finds an object exported before.
    IUnknown* identity = nullptr;
    HRESULT hr = object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (FAILED(hr) || !identity)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    {
        std::lock_guard lock(Stubs().lock);
        auto it = Stubs().byIdentity.find(identity);
        if (it != Stubs().byIdentity.end()) {
            Stub& s = *Stubs().stubs.at(it->second);
            ++s.refs;
            // An object already exported keeps its first stub: the oid and apartment returned are
            // that stub's, even when the calling apartment is another one.
            ++s.loose;
            *oid = s.oid;
            *apartment = s.apartment;
            // The stub holds its own reference to the identity, so this is not the last one and no
            // destructor runs under the lock.
            identity->Release();
            return S_OK;
        }
    }
    std::shared_ptr<Stub> s;
    try {
        s = std::make_shared<Stub>();
    } catch (const std::bad_alloc&) {
        identity->Release();
        return E_OUTOFMEMORY;
    }
    // The reference from QueryInterface passes to the stub here; from now on DestroyStub gives it
    // back, also when entering the table fails.
    s->identity = identity;
    s->apartment = apt;
    // The new stub starts with one reference, counted as loose: it belongs to the data the caller
    // is about to write and must be dropped if that write fails.
    s->refs = 1;
    s->loose = 1;
    IExternalConnection* ext = nullptr;
    if (SUCCEEDED(identity->QueryInterface(IID_IExternalConnection, reinterpret_cast<void**>(&ext))) && ext) {
        s->external = ext;
        ext->AddConnection(EXTCONN_STRONG, 0);
    }
    try {
        std::lock_guard lock(Stubs().lock);
        s->oid = NewOid();
        Stubs().stubs[s->oid] = s;
        Stubs().byIdentity[identity] = s->oid;
    } catch (const std::bad_alloc&) {
        DestroyStub(s);
        return E_OUTOFMEMORY;
    }
    *oid = s->oid;
    *apartment = apt;
    return S_OK;
}

// Field order: magic (4 bytes), kind (1), interface id (16), token (8), endpoint length (2),
// endpoint, apartment (4), oid (8). ReadStandard reads the same order after the first two. An
// endpoint of 30 bytes gives 73 in all.
HRESULT WriteStandard(IStream* stream, REFIID riid, uint64_t token, const std::string& endpoint, DWORD apartment,
                      uint64_t oid)
{
    HRESULT hr;
    const uint8_t kind = kStandard;
    const uint16_t len = static_cast<uint16_t>(endpoint.size());
    if (FAILED(hr = WriteValue(stream, kMagic)) || FAILED(hr = WriteValue(stream, kind)) ||
        FAILED(hr = WriteValue(stream, riid)) || FAILED(hr = WriteValue(stream, token)) ||
        FAILED(hr = WriteValue(stream, len)) || FAILED(hr = Write(stream, endpoint.data(), len)) ||
        FAILED(hr = WriteValue(stream, apartment)) || FAILED(hr = WriteValue(stream, oid)))
        return hr;
    return S_OK;
}

// Gives back the reference of marshalled data for an object of another
// process: claimed, then released, over the connection to it.
void ReleaseMarshalDataOver(const ConnectionRef& c, uint64_t oid)
{
    // A peer can release only what its connection holds, so the reference is first moved from the
    // data to this connection. When the claim fails there is nothing to give back and the failure
    // is ignored.
    Wire in, out;
    in.PutU32(1);
    if (SUCCEEDED(CallOver(c, oid, IID_IUnknown, kMethodClaim, in, out)))
        ReleaseOver(c, oid, 1);
}

// Standard marshalling of a real object or of a proxy.
HRESULT MarshalStandard(IStream* stream, REFIID riid, IUnknown* object, DWORD destContext)
{
    // Refused before any reference is taken, as no proxy could be made for the interface on the
    // other side.
    if (!(riid == IID_IUnknown) && !FindProxyStub(riid))
        return E_NOINTERFACE;
    // The marker query succeeds only on a proxy and adds no reference, so nothing is released here
    // and proxied is valid only while object is.
    const RemoteRef* proxied = nullptr;
    if (object->QueryInterface(IID_ProxyMarker, const_cast<void**>(reinterpret_cast<const void**>(&proxied))) == S_OK
        && proxied) {
        const RemoteObject& r = **proxied;
        std::string endpoint = r.endpoint;
        // The object lives in another process. That process is asked for one more reference, and
        // the data names it directly with its token and endpoint, so whoever unmarshals it talks
        // to the owner and not through this process.
        if (r.connection) {
            Wire in, out;
            in.PutU32(1);
            const HRESULT hr = CallOver(r.connection, r.oid, IID_IUnknown, kMethodAddRef, in, out);
            if (FAILED(hr))
                return hr;
        } else {
            // The object belongs to another apartment of this process. A proxy unmarshalled from
            // in-process data has no endpoint yet, so the listener is asked for only now that the
            // data may leave the process.
            if (destContext != MSHCTX_INPROC && endpoint.empty())
                endpoint = ProcessEndpoint();
            if (destContext != MSHCTX_INPROC && endpoint.empty())
                return E_FAIL;
            if (!AddMarshalRefs(r.oid, 1, 0))
                return CO_E_OBJNOTCONNECTED;
        }
        const HRESULT hr = WriteStandard(stream, riid, r.token, endpoint, r.apartment, r.oid);
        // The reference was taken before writing, so complete data is always backed by one. If the
        // write fails, that reference goes back the way it came.
        if (FAILED(hr)) {
            if (r.connection)
                ReleaseMarshalDataOver(r.connection, r.oid);
            else
                DropMarshalRefs({r.oid});
        } else if (!r.connection && destContext != MSHCTX_INPROC) {
            // Only references counted in this process's own table are noted, and only when the
            // data may leave it; AdoptMarshalRefs moves such references from loose to a
            // connection.
            ExportCollector::Note(r.oid);
        }
        return hr;
    }
    void* iface = nullptr;
    HRESULT hr = object->QueryInterface(riid, &iface);
    if (FAILED(hr) || !iface)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    // Only checks that the object has the interface. The pointer is not kept: the stub holds the
    // identity, and DispatchHere asks for the interface at the first call.
    static_cast<IUnknown*>(iface)->Release();
    std::string endpoint;
    if (destContext != MSHCTX_INPROC) {
        // Obtained before Export, so a listener that does not start leaves no reference to undo.
        endpoint = ProcessEndpoint();
        if (endpoint.empty())
            return E_FAIL;
    }
    uint64_t oid;
    DWORD apartment;
    if (FAILED(hr = Export(object, &oid, &apartment)))
        return hr;
    hr = WriteStandard(stream, riid, ProcessToken(), endpoint, apartment, oid);
    // Takes back the loose reference Export counted, which also destroys the stub if Export had
    // just made it.
    if (FAILED(hr))
        DropMarshalRefs({oid});
    else if (destContext != MSHCTX_INPROC)
        ExportCollector::Note(oid);
    return hr;
}

struct StandardRef {
    IID iid;
    uint64_t token;
    std::string endpoint;
    DWORD apartment;
    uint64_t oid;
};

// Reads a standard reference after its magic and kind.
HRESULT ReadStandard(IStream* stream, StandardRef* r)
{
    HRESULT hr;
    uint16_t len = 0;
    if (FAILED(hr = ReadValue(stream, &r->iid)) || FAILED(hr = ReadValue(stream, &r->token)) ||
        FAILED(hr = ReadValue(stream, &len)))
        return hr;
    // The length comes from the stream, so it is checked before that many bytes are read into the
    // fixed buffer. A length of 0 is normal for in-process data.
    if (len > kMaxEndpoint)
        return RPC_E_INVALID_OBJREF;
    char buffer[kMaxEndpoint];
    if (FAILED(hr = Read(stream, buffer, len)))
        return hr;
    r->endpoint.assign(buffer, len);
    if (FAILED(hr = ReadValue(stream, &r->apartment)) || FAILED(hr = ReadValue(stream, &r->oid)))
        return hr;
    return S_OK;
}

HRESULT UnmarshalStandard(IStream* stream, REFIID riid, void** ppv)
{
    StandardRef r;
    HRESULT hr = ReadStandard(stream, &r);
    if (FAILED(hr))
        return hr;
    RemoteRef remote;
    // Made before anything is claimed, so running out of memory here leaves the data unspent.
    // Until oid is set, destroying it releases nothing.
    try {
        remote = std::make_shared<RemoteObject>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (r.token == ProcessToken()) {
        std::shared_ptr<Stub> s = FindStub(r.oid);
        if (!s)
            return CO_E_OBJNOTCONNECTED;
        // The apartment recorded in the stub decides, not the one in the data.
        if (s->apartment == CurrentApartment()) {
            // Home again: the real object, and the marshalled reference is spent.
            IUnknown* identity;
            {
                std::lock_guard lock(Stubs().lock);
                // The extra reference keeps the object alive through the steps below, which may
                // drop the stub along with its own reference.
                identity = s->identity;
                if (identity)
                    identity->AddRef();
            }
            if (!identity)
                return CO_E_OBJNOTCONNECTED;
            // Claiming as owner 0 takes the reference out of loose (or pending) but leaves it in
            // the total. ReleaseStubRefs below then takes it off the total, after the caller has
            // its own pointer.
            if (!ClaimMarshalRefs(r.oid, 1, 0)) {
                identity->Release();
                return CO_E_OBJNOTCONNECTED; // the data was spent already
            }
            hr = identity->QueryInterface(riid, ppv);
            identity->Release();
            ReleaseStubRefs(r.oid, 1);
            return hr;
        }
        // The claimed reference passes to remote, which gives it back when the last proxy sharing
        // it goes. The oid is filled in only afterwards, so a refused claim releases nothing.
        if (!ClaimMarshalRefs(r.oid, 1, 0))
            return CO_E_OBJNOTCONNECTED;
        remote->token = r.token;
        remote->endpoint = r.endpoint;
        remote->apartment = r.apartment;
        remote->oid = r.oid;
    } else {
        ConnectionRef c;
        if (FAILED(hr = Connect(r.endpoint, &c)))
            return hr;
        Wire in, out;
        in.PutU32(1);
        // Moves the reference in the exporting process from the data to this connection.
        if (FAILED(hr = CallOver(c, r.oid, IID_IUnknown, kMethodClaim, in, out)))
            return hr;
        remote->token = r.token;
        remote->endpoint = r.endpoint;
        remote->apartment = r.apartment;
        remote->oid = r.oid;
        // Set last, after the claim has succeeded, because with a connection the destructor of
        // remote releases a reference over it.
        remote->connection = std::move(c);
    }
    // The proxy is made for the interface that was marshalled. If riid is a different one, the
    // QueryInterface below asks the object for it.
    const ProxyStubEntry* entry = FindProxyStub(r.iid);
    if (!entry)
        return E_NOINTERFACE; // the reference is released with remote
    IUnknown* proxy = entry->makeProxy(std::move(remote));
    if (!proxy)
        return E_OUTOFMEMORY;
    hr = proxy->QueryInterface(riid, ppv);
    proxy->Release();
    return hr;
}

// The runtime's own marshaler, for CoGetStandardMarshal.
class StandardMarshaler final : public IMarshal {
public:
    // The object may be null, as CoGetStandardMarshal passes on whatever it was given; hence the
    // null tests in the destructor and DisconnectObject.
    explicit StandardMarshaler(IUnknown* object) : object_(object)
    {
        if (object_)
            object_->AddRef();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMarshal) {
            *ppv = static_cast<IMarshal*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_StdMarshal;
        return S_OK;
    }
    // The parts are those of WriteStandard with the longest endpoint: 4 + 1 + 16 + 8 + 2 + 200 + 4
    // + 8 = 243 bytes.
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override
    {
        if (!size)
            return E_POINTER;
        *size = 4 + 1 + 16 + 8 + 2 + kMaxEndpoint + 4 + 8;
        return S_OK;
    }
    HRESULT MarshalInterface(IStream* stream, REFIID riid, void* pv, DWORD ctx, void*, DWORD) override
    {
        if (!stream || !pv)
            return E_INVALIDARG;
        // Goes to MarshalStandard and not to CoMarshalInterface, which would ask the object for
        // its IMarshal again and recurse when that one had delegated to this marshaler. The object
        // marshalled is pv, not object_.
        return MarshalStandard(stream, riid, static_cast<IUnknown*>(pv), ctx);
    }
    HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** ppv) override
    {
        return CoUnmarshalInterface(stream, riid, ppv);
    }
    HRESULT ReleaseMarshalData(IStream* stream) override { return CoReleaseMarshalData(stream); }
    HRESULT DisconnectObject(DWORD) override { return object_ ? CoDisconnectObject(object_, 0) : S_OK; }

private:
    // Private, so that only Release can end the object.
    ~StandardMarshaler()
    {
        if (object_)
            object_->Release();
    }
    // Starts at 1: the reference the caller of CoGetStandardMarshal receives.
    std::atomic<ULONG> refs_{1};
    IUnknown* object_;
};

} // namespace

std::shared_ptr<Stub> FindStub(uint64_t oid)
{
    std::lock_guard lock(Stubs().lock);
    auto it = Stubs().stubs.find(oid);
    return it == Stubs().stubs.end() ? nullptr : it->second;
}

DWORD StubApartment(const Stub& s) { return s.apartment; }

// With kNoOwner only the total grows and no group is charged, which is how references of this
// process's proxies are counted.
bool AddStubRefs(uint64_t oid, uint64_t n) { return AddMarshalRefs(oid, n, kNoOwner); }

bool AddMarshalRefs(uint64_t oid, uint64_t n, uint64_t owner)
{
    std::lock_guard lock(Stubs().lock);
    auto it = Stubs().stubs.find(oid);
    if (it == Stubs().stubs.end())
        return false;
    Stub& s = *it->second;
    s.refs += n;
    if (owner == 0)
        s.loose += n;
    else if (owner != kNoOwner)
        s.pending[owner] += n;
    return true;
}

// Moves one reference from loose to pending for each entry and leaves the total alone; an oid
// listed twice moves two. From then on the references go when the connection ends, unless they are
// claimed first.
void AdoptMarshalRefs(uint64_t owner, const std::vector<uint64_t>& oids)
{
    std::lock_guard lock(Stubs().lock);
    for (uint64_t oid : oids) {
        auto it = Stubs().stubs.find(oid);
        // Already claimed (the peer may be quicker than this thread) is fine.
        if (it != Stubs().stubs.end() && it->second->loose > 0) {
            --it->second->loose;
            ++it->second->pending[owner];
        }
    }
}

void DropMarshalRefs(const std::vector<uint64_t>& oids)
{
    std::vector<std::shared_ptr<Stub>> dead;
    {
        std::lock_guard lock(Stubs().lock);
        for (uint64_t oid : oids) {
            auto it = Stubs().stubs.find(oid);
            // Each entry stands for one piece of data. One whose stub is gone or whose reference
            // is already taken is skipped, so the total never drops for a reference that was not
            // there.
            if (it == Stubs().stubs.end() || !TakeMarshalRef(*it->second, 0))
                continue;
            if (auto d = DropRefs(it, 1))
                dead.push_back(std::move(d));
        }
    }
    for (auto& d : dead)
        DestroyStub(d);
}

bool ClaimMarshalRefs(uint64_t oid, uint64_t n, uint64_t owner)
{
    std::lock_guard lock(Stubs().lock);
    auto it = Stubs().stubs.find(oid);
    if (it == Stubs().stubs.end())
        return false;
    Stub& s = *it->second;
    // All or nothing: the check comes first, so the loop below cannot run out halfway, and n never
    // exceeds what the stub has. With pending {A: 2}, a claim of 3 by A fails and leaves both in
    // place.
    if (ClaimableBy(s, owner) < n)
        return false;
    for (uint64_t i = 0; i < n; ++i)
        TakeMarshalRef(s, owner);
    // For this process nothing is recorded by owner. The reference stays in the total, and the
    // caller has to give it back with ReleaseStubRefs.
    if (owner != 0)
        s.held[owner] += n;
    return true;
}

void ReleaseHeldRefs(uint64_t oid, uint64_t n, uint64_t owner)
{
    DropFromStub(oid, [n, owner](Stub& s) -> uint64_t {
        auto h = s.held.find(owner);
        if (h == s.held.end())
            return 0; // a peer can only give back what it holds
        // With 2 held and 5 given back, 2 are taken, the entry goes and the total drops by 2.
        // References of other owners are not touched.
        const uint64_t take = h->second < n ? h->second : n;
        if ((h->second -= take) == 0)
            s.held.erase(h);
        return take;
    });
}

void ReleaseOwnerRefs(uint64_t owner)
{
    std::vector<std::shared_ptr<Stub>> dead;
    {
        std::lock_guard lock(Stubs().lock);
        for (auto it = Stubs().stubs.begin(); it != Stubs().stubs.end();) {
            Stub& s = *it->second;
            uint64_t n = 0;
            // References sent to the owner but not claimed and those its proxies hold are added
            // up, so the stub is dropped at most once.
            for (auto* m : {&s.pending, &s.held}) {
                auto k = m->find(owner);
                if (k != m->end()) {
                    n += k->second;
                    m->erase(k);
                }
            }
            // Taken before DropRefs, which may erase the entry it points to.
            auto next = std::next(it);
            if (n > 0)
                if (auto d = DropRefs(it, n))
                    dead.push_back(std::move(d));
            it = next;
        }
    }
    for (auto& d : dead)
        DestroyStub(d);
}

void ReleaseStubRefs(uint64_t oid, uint64_t n)
{
    // Takes n off the total without looking at any group, so the caller must really hold them:
    // through a proxy of this process, or from a claim as owner 0.
    DropFromStub(oid, [n](Stub&) { return n; });
}

void DisconnectApartment(DWORD apartment)
{
    std::vector<std::shared_ptr<Stub>> dead;
    {
        std::lock_guard lock(Stubs().lock);
        for (auto it = Stubs().stubs.begin(); it != Stubs().stubs.end();) {
            // Stubs of the apartment go whatever their counts are. Proxies that remain find no
            // stub: their calls give CO_E_OBJNOTCONNECTED and their releases do nothing.
            if (it->second->apartment == apartment) {
                dead.push_back(it->second);
                Stubs().byIdentity.erase(it->second->identity);
                it = Stubs().stubs.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : dead)
        DestroyStub(s);
}

// For an ordinary method, uses the interface kept in the stub, or asks the object for it and keeps
// it, then lets the registered stub code read the arguments from in and write results to out.
// QueryInterface is answered here and does not get that far.
HRESULT DispatchHere(const std::shared_ptr<Stub>& stub, REFIID riid, uint32_t method, Wire& in, Wire& out,
                     Connection* caller)
{
    const CallerScope scope(caller);
    IUnknown* iface = nullptr;
    {
        std::lock_guard lock(Stubs().lock);
        // The stub may have been disconnected between being looked up and this call running in its
        // apartment. The shared pointer keeps the struct alive, but not the object behind it.
        if (!stub->identity || !Stubs().stubs.count(stub->oid))
            return CO_E_OBJNOTCONNECTED;
        auto it = stub->interfaces.find(riid);
        if (it != stub->interfaces.end())
            iface = it->second;
    }
    if (method == kMethodQueryInterface) {
        const IID wanted = in.GetGuid();
        if (!in.Ok())
            return RPC_E_INVALID_DATA;
        // Checked first, so no reference is added for an interface the caller could not make a
        // proxy for.
        if (!(wanted == IID_IUnknown) && !FindProxyStub(wanted))
            return E_NOINTERFACE;
        void* p = nullptr;
        const HRESULT hr = stub->identity->QueryInterface(wanted, &p);
        if (FAILED(hr) || !p)
            return FAILED(hr) ? hr : E_NOINTERFACE;
        // Only the answer matters: what the caller gets is one more reference on the stub, and the
        // interface is fetched again at its first call.
        static_cast<IUnknown*>(p)->Release();
        // For a caller in another process the new reference is its to claim.
        return AddMarshalRefsFor(caller, stub->oid, 1) ? S_OK : CO_E_OBJNOTCONNECTED;
    }
    const ProxyStubEntry* entry = FindProxyStub(riid);
    if (!entry)
        return E_NOINTERFACE;
    if (!iface) {
        void* p = nullptr;
        // Asked without the lock, because this runs the object's own code.
        const HRESULT hr = stub->identity->QueryInterface(riid, &p);
        if (FAILED(hr) || !p)
            return FAILED(hr) ? hr : E_NOINTERFACE;
        iface = static_cast<IUnknown*>(p);
        std::lock_guard lock(Stubs().lock);
        // In the multithreaded apartment two first calls can both get here. The later one finds
        // the entry taken, releases its own pointer and uses the stored one, so one reference per
        // interface is kept.
        auto [it, added] = stub->interfaces.emplace(riid, iface);
        if (!added) {
            iface->Release();
            iface = it->second;
        }
    }
    HRESULT hr;
    // An exception of the object must not unwind into the transport or the apartment's loop; it
    // becomes the call's HRESULT.
    try {
        hr = entry->invokeStub(iface, method, in, out);
    } catch (...) {
        hr = KVS::CurrentExceptionCode();
    }
    // Asked only after the call, since the stub code reads the arguments while it runs. Arguments
    // that did not read properly override whatever the method returned.
    return in.Ok() ? hr : RPC_E_INVALID_DATA;
}

namespace {
// The list being filled on this thread, or null. A collector saves the one before it and restores
// it, so they can nest but must end in reverse order.
thread_local std::vector<uint64_t>* t_exports = nullptr;
} // namespace

ExportCollector::ExportCollector(std::vector<uint64_t>* into) : previous_(t_exports) { t_exports = into; }
ExportCollector::~ExportCollector() { t_exports = previous_; }

void ExportCollector::Note(uint64_t oid)
{
    if (t_exports)
        t_exports->push_back(oid); // std::bad_alloc meets the entry point's guard
}

uint64_t ProcessToken()
{
    // Made once and then fixed for the life of the process. UnmarshalStandard compares it with the
    // token in the data to tell this process's objects from others.
    static const uint64_t token = [] {
        uint64_t t = 0;
        if (getrandom(&t, sizeof t, 0) != static_cast<ssize_t>(sizeof t) || t == 0)
            t = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&t));
        return t;
    }();
    return token;
}

} // namespace Com::Detail

namespace Com {

// Answers for the proxy's own interfaces without a call. For any other registered one it asks the
// object and returns a new, separate proxy; nothing is remembered, so asking again makes another
// call and another proxy.
HRESULT ProxyQueryInterface(const RemoteRef& object, IUnknown* self, const IID* own, size_t ownCount, REFIID riid,
                            void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // No reference is added, against the usual rule: the pointer leads into the proxy itself and
    // must not be released or kept beyond it.
    if (riid == Detail::IID_ProxyMarker) {
        *ppv = const_cast<RemoteRef*>(&object);
        return S_OK;
    }
    if (riid == IID_IUnknown) {
        self->AddRef();
        *ppv = self;
        return S_OK;
    }
    for (size_t i = 0; i < ownCount; ++i)
        if (riid == own[i]) {
            self->AddRef();
            *ppv = self;
            return S_OK;
        }
    const ProxyStubEntry* entry = FindProxyStub(riid);
    if (!entry)
        return E_NOINTERFACE;
    Wire in, out;
    in.PutGuid(riid);
    const HRESULT hr = Invoke(object, IID_IUnknown, Detail::kMethodQueryInterface, in, out);
    // A lost object is reported as such, so that the caller can tell it from an interface the
    // object does not have.
    if (FAILED(hr))
        return hr == RPC_E_DISCONNECTED || hr == CO_E_OBJNOTCONNECTED ? hr : E_NOINTERFACE;
    RemoteRef another;
    try {
        another = std::make_shared<RemoteObject>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    another->token = object->token;
    another->endpoint = object->endpoint;
    another->apartment = object->apartment;
    another->oid = object->oid;
    another->connection = object->connection;
    // Without a connection the reference DispatchHere added already belongs to this process, so
    // there is nothing to claim.
    if (another->connection) {
        Wire claimIn, claimOut;
        claimIn.PutU32(1);
        // The reference the QueryInterface added belongs to this connection.
        const HRESULT c = Detail::CallOver(another->connection, another->oid, IID_IUnknown, Detail::kMethodClaim,
                                           claimIn, claimOut);
        if (FAILED(c))
            return c;
    }
    IUnknown* proxy = entry->makeProxy(std::move(another));
    if (!proxy)
        return E_OUTOFMEMORY;
    *ppv = proxy;
    return S_OK;
}

namespace {
// The innermost scope on this thread; outer_ links the rest. Each scope puts its predecessor back,
// so scopes must end in reverse order, as local variables do.
thread_local CallStopScope* t_stopScope = nullptr;
}

CallStopScope::CallStopScope(bool (*stop)(const void*), const void* context) noexcept
    : stop_(stop), context_(context), outer_(t_stopScope)
{
    t_stopScope = this;
}

CallStopScope::~CallStopScope() { t_stopScope = outer_; }

CallStopScope* CallStopScope::Stopper() noexcept
{
    // Searches from the innermost scope outwards, so an outer scope still stops calls made inside
    // an inner one that does not. A scope without a stop function is passed over.
    for (CallStopScope* s = t_stopScope; s; s = s->outer_)
        if (s->stop_ && s->stop_(s->context_))
            return s;
    return nullptr;
}

bool CallStopScope::StopsNow() noexcept
{
    CallStopScope* s = Stopper();
    // The refusal is counted on the scope that caused it, which need not be the innermost. Stopper
    // alone counts nothing.
    if (s)
        ++s->refused_;
    return s != nullptr;
}

// Returns S_FALSE when nothing was sent: for an object of this process, for one in a multithreaded
// apartment, or while a scope stops calls. S_FALSE passes SUCCEEDED, so the caller must compare
// with S_OK before relying on the call.
HRESULT InvokeLater(const RemoteRef& object, REFIID riid, uint32_t method, const Wire& in, SentCall* call)
{
    if (!object || !call || call->Sent())
        return E_INVALIDARG;
    if (!object->connection || object->apartment == Detail::kMta)
        return S_FALSE;
    if (CallStopScope::Stopping())
        return S_FALSE;
    return Detail::BeginCallOver(object->connection, object->oid, riid, method, in, call);
}

SentCall::~SentCall()
{
    // A call whose answer was never taken is given up here.
    if (Sent())
        Detail::AbandonCall(*this);
}

HRESULT SentCall::Take(Wire& out)
{
    if (!Sent())
        return E_UNEXPECTED;
    return Detail::FinishCall(*this, out);
}

HRESULT Invoke(const RemoteRef& object, REFIID riid, uint32_t method, const Wire& in, Wire& out)
{
    if (!object)
        return E_POINTER;
    // System methods lie at or above kMethodQueryInterface and pass even while calls are stopped,
    // so interfaces can still be asked for and references claimed.
    if (method < Detail::kMethodQueryInterface && CallStopScope::StopsNow())
        return RPC_E_CALL_CANCELED;
    if (object->connection)
        return Detail::CallOver(object->connection, object->oid, riid, method, in, out);
    std::shared_ptr<Detail::Stub> stub = Detail::FindStub(object->oid);
    if (!stub)
        return CO_E_OBJNOTCONNECTED;
    // The callee reads its own copy, so a stub cannot disturb the caller's buffer.
    Wire args = in;
    // The copy may carry the position of the original, so it is set back to the start before the
    // callee reads it.
    args.Rewind();
    Wire reply;
    // RunInApartment waits for the call, so capturing locals by reference is fine here. The stub's
    // apartment is used, not the one noted in the proxy.
    const HRESULT hr = Detail::RunInApartment(
        stub->apartment, [&] { return Detail::DispatchHere(stub, riid, method, args, reply, nullptr); });
    out = std::move(reply);
    out.Rewind();
    return hr;
}

} // namespace Com

using namespace Com;
using namespace Com::Detail;

static HRESULT CoMarshalInterfaceImpl(
    IStream* stream, REFIID riid, IUnknown* object, DWORD destContext, void* pvDestContext, DWORD mshlflags)
{
    if (!stream || !object)
        return E_INVALIDARG;
    if (CurrentApartment() == kNoApartment)
        return CO_E_NOTINITIALIZED;
    // Asked before IMarshal, so a proxy is passed on as a reference to the real object and never
    // by custom marshalling.
    const RemoteRef* proxied = nullptr;
    if (object->QueryInterface(IID_ProxyMarker, const_cast<void**>(reinterpret_cast<const void**>(&proxied))) == S_OK
        && proxied)
        return MarshalStandard(stream, riid, object, destContext);
    IMarshal* custom = nullptr;
    if (object->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&custom)) != S_OK || !custom)
        return MarshalStandard(stream, riid, object, destContext);

    CLSID clsid;
    HRESULT hr = custom->GetUnmarshalClass(riid, object, destContext, pvDestContext, mshlflags, &clsid);
    ULARGE_INTEGER sizeAt{}, end{};
    LARGE_INTEGER zero{};
    const uint8_t kind = kCustom;
    uint32_t size = 0;
    // Writes magic, kind, interface id, class id and a size of 0, then lets the object write its
    // own data. The position of the size field is noted so the true size can be filled in
    // afterwards.
    if (SUCCEEDED(hr) && SUCCEEDED(hr = WriteValue(stream, kMagic)) && SUCCEEDED(hr = WriteValue(stream, kind)) &&
        SUCCEEDED(hr = WriteValue(stream, riid)) && SUCCEEDED(hr = WriteValue(stream, clsid)) &&
        SUCCEEDED(hr = stream->Seek(zero, STREAM_SEEK_CUR, &sizeAt)) && SUCCEEDED(hr = WriteValue(stream, size)) &&
        SUCCEEDED(hr = custom->MarshalInterface(stream, riid, object, destContext, pvDestContext, mshlflags)) &&
        SUCCEEDED(hr = stream->Seek(zero, STREAM_SEEK_CUR, &end))) {
        // If the data starts at 0, the size field is at 37 (4 + 1 + 16 + 16). A marshaler that
        // writes 100 bytes ends at 141, and 141 - 37 - 4 gives 100.
        const uint64_t written = end.QuadPart - sizeAt.QuadPart - sizeof size;
        // If the marshaler left the stream before the end of the size field, the unsigned
        // subtraction above has wrapped; the first test catches that whatever the result was.
        if (end.QuadPart < sizeAt.QuadPart + sizeof size || written > kMaxCustomData) {
            hr = E_FAIL;
        } else {
            size = static_cast<uint32_t>(written);
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(sizeAt.QuadPart);
            if (SUCCEEDED(hr = stream->Seek(at, STREAM_SEEK_SET, nullptr))
                && SUCCEEDED(hr = WriteValue(stream, size))) {
                // Back to the end, so that the next thing written follows the data instead of
                // overwriting it.
                at.QuadPart = static_cast<LONGLONG>(end.QuadPart);
                hr = stream->Seek(at, STREAM_SEEK_SET, nullptr);
            }
        }
    }
    custom->Release();
    return hr;
}

HRESULT CoGetMarshalSizeMax(ULONG* size, REFIID riid, IUnknown* object, DWORD destContext, void* pvDestContext,
                            DWORD mshlflags)
{
    if (!size || !object)
        return E_INVALIDARG;
    IMarshal* m = nullptr;
    const bool custom = object->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&m)) == S_OK && m;
    if (!custom) {
        HRESULT hr = CoGetStandardMarshal(riid, object, destContext, pvDestContext, mshlflags, &m);
        if (FAILED(hr))
            return hr;
    }
    DWORD inner = 0;
    // The 41 bytes added to this are the header of custom data (4 + 1 + 16 + 16 + 4). Standard
    // data has no such header, so for it the result, 243 + 41 = 284, is simply a roomy upper
    // bound.
    const HRESULT hr = m->GetMarshalSizeMax(riid, object, destContext, pvDestContext, mshlflags, &inner);
    m->Release();
    if (FAILED(hr))
        return hr;
    *size = inner + 4 + 1 + 16 + 16 + 4;
    return S_OK;
}

static HRESULT CoUnmarshalInterfaceImpl(IStream* stream, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!stream)
        return E_INVALIDARG;
    if (CurrentApartment() == kNoApartment)
        return CO_E_NOTINITIALIZED;
    uint32_t magic = 0;
    uint8_t kind = 0;
    HRESULT hr;
    if (FAILED(hr = ReadValue(stream, &magic)) || FAILED(hr = ReadValue(stream, &kind)))
        return hr;
    if (magic != kMagic)
        return RPC_E_INVALID_OBJREF;
    if (kind == kStandard)
        return UnmarshalStandard(stream, riid, ppv);
    if (kind != kCustom)
        return RPC_E_INVALID_OBJREF;
    IID iid;
    CLSID clsid;
    uint32_t size = 0;
    // Where the class's own data begins, just after the size field; the check and the final seek
    // below are measured from it.
    ULARGE_INTEGER start{};
    LARGE_INTEGER zero{};
    if (FAILED(hr = ReadValue(stream, &iid)) || FAILED(hr = ReadValue(stream, &clsid)) ||
        FAILED(hr = ReadValue(stream, &size)) || FAILED(hr = stream->Seek(zero, STREAM_SEEK_CUR, &start)))
        return hr;
    if (size > kMaxCustomData)
        return RPC_E_INVALID_OBJREF;
    IMarshal* m = nullptr;
    // The data names the class that can read it. It is created in this process and asked for
    // IMarshal.
    if (FAILED(hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshal, reinterpret_cast<void**>(&m))))
        return hr;
    hr = m->UnmarshalInterface(stream, riid, ppv);
    m->Release();
    ULARGE_INTEGER now{};
    if (SUCCEEDED(hr) && SUCCEEDED(stream->Seek(zero, STREAM_SEEK_CUR, &now)) &&
        now.QuadPart > start.QuadPart + size) {
        // The class read past its own data: what follows is not trustworthy.
        static_cast<IUnknown*>(*ppv)->Release();
        *ppv = nullptr;
        return RPC_E_INVALID_OBJREF;
    }
    LARGE_INTEGER after;
    // Also done when the class failed or read less than its size, so the stream stands right
    // behind this data: with start 41 and size 100, at 141. What follows in the stream can then
    // still be read.
    after.QuadPart = static_cast<LONGLONG>(start.QuadPart + size);
    stream->Seek(after, STREAM_SEEK_SET, nullptr);
    return hr;
}

static HRESULT CoReleaseMarshalDataImpl(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    uint32_t magic = 0;
    uint8_t kind = 0;
    HRESULT hr;
    if (FAILED(hr = ReadValue(stream, &magic)) || FAILED(hr = ReadValue(stream, &kind)))
        return hr;
    if (magic != kMagic)
        return RPC_E_INVALID_OBJREF;
    if (kind == kStandard) {
        StandardRef r;
        if (FAILED(hr = ReadStandard(stream, &r)))
            return hr;
        if (r.token == ProcessToken()) {
            // Claim and release together drop the data's reference. Data that was already
            // unmarshalled or whose object is gone has nothing left to release, and that counts as
            // success.
            if (ClaimMarshalRefs(r.oid, 1, 0))
                ReleaseStubRefs(r.oid, 1);
            return S_OK;
        }
        ConnectionRef c;
        if (FAILED(hr = Connect(r.endpoint, &c)))
            return hr;
        ReleaseMarshalDataOver(c, r.oid);
        return S_OK;
    }
    if (kind != kCustom)
        return RPC_E_INVALID_OBJREF;
    IID iid;
    CLSID clsid;
    uint32_t size = 0;
    ULARGE_INTEGER start{};
    LARGE_INTEGER zero{};
    if (FAILED(hr = ReadValue(stream, &iid)) || FAILED(hr = ReadValue(stream, &clsid)) ||
        FAILED(hr = ReadValue(stream, &size)) || FAILED(hr = stream->Seek(zero, STREAM_SEEK_CUR, &start)))
        return hr;
    IMarshal* m = nullptr;
    if (SUCCEEDED(
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshal, reinterpret_cast<void**>(&m)))) {
        hr = m->ReleaseMarshalData(stream);
        m->Release();
    }
    // The stream is moved past the data even when the class could not be created, as in
    // unmarshalling.
    LARGE_INTEGER after;
    after.QuadPart = static_cast<LONGLONG>(start.QuadPart + size);
    stream->Seek(after, STREAM_SEEK_SET, nullptr);
    return hr;
}

// Hands the marshaler out with the reference it was born with. It takes one of its own on the
// object, if there is one.
HRESULT CoGetStandardMarshal(REFIID, IUnknown* object, DWORD, void*, DWORD, IMarshal** marshal)
{
    if (!marshal)
        return E_INVALIDARG;
    *marshal = new (std::nothrow) StandardMarshaler(object);
    return *marshal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* object, IStream** stream)
{
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    IStream* s = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (FAILED(hr))
        return hr;
    // In-process data needs no endpoint, so this starts no listener. The reference stays with the
    // data: the stream has to be unmarshalled or passed to CoReleaseMarshalData, as freeing it
    // alone does not give the reference back.
    hr = CoMarshalInterface(s, riid, object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
    if (FAILED(hr)) {
        s->Release();
        return hr;
    }
    LARGE_INTEGER zero{};
    // Back to the start, because unmarshalling reads from the current position.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    *stream = s;
    return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, void** ppv)
{
    if (!stream)
        return E_INVALIDARG;
    const HRESULT hr = CoUnmarshalInterface(stream, riid, ppv);
    // The stream is used up even when unmarshalling fails, so the caller must not release it
    // again.
    stream->Release();
    return hr;
}

static HRESULT CoDisconnectObjectImpl(IUnknown* object, DWORD)
{
    if (!object)
        return E_INVALIDARG;
    IUnknown* identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity)
        return E_NOINTERFACE;
    std::shared_ptr<Stub> dead;
    {
        std::lock_guard lock(Stubs().lock);
        auto it = Stubs().byIdentity.find(identity);
        // The stub goes whatever its reference count is, and remaining proxies get
        // CO_E_OBJNOTCONNECTED. An object that was never exported is not an error; nor is a proxy,
        // which answers IUnknown with itself and so is not found here.
        if (it != Stubs().byIdentity.end()) {
            dead = Stubs().stubs.at(it->second);
            Stubs().stubs.erase(it->second);
            Stubs().byIdentity.erase(it);
        }
    }
    // Only the reference from the query above; the stub's own one is given back by DestroyStub, in
    // the object's apartment.
    identity->Release();
    if (dead)
        DestroyStub(dead);
    return S_OK;
}

// The public entry points: an allocation failure or an exception of the
// system's family anywhere below becomes its HRESULT, never an escape.
HRESULT CoMarshalInterface(IStream* stream, REFIID riid, IUnknown* object, DWORD destContext, void* pvDestContext,
                           DWORD mshlflags)
{
    return KVS::GuardedCall(
        [&] { return CoMarshalInterfaceImpl(stream, riid, object, destContext, pvDestContext, mshlflags); });
}

HRESULT CoUnmarshalInterface(IStream* stream, REFIID riid, void** ppv)
{
    return KVS::GuardedCall([&] { return CoUnmarshalInterfaceImpl(stream, riid, ppv); });
}

HRESULT CoReleaseMarshalData(IStream* stream)
{
    return KVS::GuardedCall([&] { return CoReleaseMarshalDataImpl(stream); });
}

HRESULT CoDisconnectObject(IUnknown* object, DWORD reserved)
{
    return KVS::GuardedCall([&] { return CoDisconnectObjectImpl(object, reserved); });
}
