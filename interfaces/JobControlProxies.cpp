// The hand-written proxies and stubs of the job-control interfaces, linked
// into every module that calls the job-control server or is called by it.
// Everything a stub reads comes from another apartment or process: counts
// and texts are checked against what actually arrived before anything is
// built from them.
#include <cstring>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "interfaces/ComCalls.h"
#include "interfaces/JobInterfaces.h"
#include "platform/com/ProxyStub.h"

using Com::Wire;

namespace {

// Longest stage title or name that crosses, in UTF-16 units.
constexpr uint32_t kMaxTextUnits = 32768;

// Counts units up to the terminator. A null text counts as 0, so a null title is accepted and sent
// with zero bytes, like an empty one.
size_t TextLength(const WCHAR* text)
{
    size_t n = 0;
    if (text)
        while (text[n] != 0)
            ++n;
    return n;
}

// Sends the units without their terminator: "ab" goes as 4 bytes. The limit is the one GetText
// applies, so a text accepted here is not too long there, and it keeps the byte count (at most
// 65536) well inside 32 bits.
HRESULT PutText(Wire& w, const WCHAR* text)
{
    const size_t n = TextLength(text);
    if (n > kMaxTextUnits)
        return E_INVALIDARG;
    w.PutBlock(text, static_cast<uint32_t>(n * sizeof(WCHAR)));
    return S_OK;
}

// The reverse of PutText. An odd byte count would end in half a unit and is refused; 6 bytes give
// 3 units. The string supplies the terminator that was not sent, so c_str() can go straight to a
// callee.
bool GetText(Wire& w, std::u16string* text)
{
    uint32_t bytes = 0;
    const uint8_t* p = w.GetBlock(kMaxTextUnits * sizeof(WCHAR), &bytes);
    if (!p || bytes % sizeof(WCHAR) != 0)
        return false;
    text->resize(bytes / sizeof(WCHAR));
    if (bytes)
        std::memcpy(text->data(), p, bytes);
    return true;
}

// Title and names as a proxy sends them: the count first, then each name.
HRESULT PutStages(Wire& w, const WCHAR* title, int32_t count, const WCHAR** names)
{
    if (count < 0 || count > kMaxJobStages)
        return E_INVALIDARG;
    // A null table is accepted only with a count of 0, where it is not read.
    if (count > 0 && !names)
        return KVS::EInvalidPtr().code;
    HRESULT hr = PutText(w, title);
    if (FAILED(hr))
        return hr;
    w.PutI32(count);
    for (int32_t i = 0; i < count; ++i) {
        // A refusal here leaves the message half written; the proxies then return the code without
        // calling, so the fragment is not sent.
        if (!names[i])
            return KVS::EInvalidPtr().code;
        if (FAILED(hr = PutText(w, names[i])))
            return hr;
    }
    return S_OK;
}

// What a stub received: owned copies and the pointer table a callee expects.
struct Stages {
    std::u16string title;
    std::vector<std::u16string> names;
    // Each entry points into the string of the same index in names, so names must not be resized
    // or the struct copied once these are filled.
    std::vector<const WCHAR*> pointers;
};

// Reads in the order PutStages writes: title, count, names. On false the struct may be partly
// filled and must not be used.
bool GetStages(Wire& w, Stages* s)
{
    if (!GetText(w, &s->title))
        return false;
    // The checks come before the two resizes, so a forged count cannot cause a large allocation:
    // with 12 bytes left, a count of 4 is refused.
    const int32_t count = w.GetI32();
    // Every name needs at least its length word, so a count larger than what
    // is left cannot be genuine.
    if (!w.Ok() || count < 0 || count > kMaxJobStages || static_cast<size_t>(count) > w.Remaining() / 4)
        return false;
    s->names.resize(static_cast<size_t>(count));
    s->pointers.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        if (!GetText(w, &s->names[i]))
            return false;
        s->pointers[i] = s->names[i].c_str();
    }
    // Bytes left over after the last name make the whole message invalid.
    return w.Remaining() == 0;
}

// Carries a double as its bit pattern, so NaN and negative zero arrive unchanged; 1.0 travels as
// 0x3FF0000000000000. FromBits reverses it.
uint64_t Bits(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double FromBits(uint64_t b)
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// A reply that is short or malformed turns a success into RPC_E_INVALID_DATA.
HRESULT Checked(HRESULT hr, const Wire& out) { return SUCCEEDED(hr) && !out.Ok() ? RPC_E_INVALID_DATA : hr; }

// The caller's side of IJobCallback. In each method "in" is the request and "out" the reply, named
// from the callee's view. Fields must be written in the order and width in which JobCallbackStub
// reads them.
class JobCallbackProxy final : public Com::ProxyOf<IJobCallback> {
public:
    explicit JobCallbackProxy(Com::RemoteRef r) : ProxyOf(std::move(r), {IID_IJobCallback}) {}
    HRESULT BeginStages(const WCHAR* title, int16_t count, const WCHAR** names) override
    {
        return KVS::GuardedCall([&] {
            Wire in, out;
            HRESULT hr = PutStages(in, title, count, names);
            return FAILED(hr) ? hr : Call(MethodNumber(JobCallbackMethod::BeginStages), in, out);
        });
    }
    HRESULT Progress(int16_t stage, double position, int* command) override
    {
        if (!command)
            return KVS::EInvalidPtr().code;
        return KVS::GuardedCall([&] {
            Wire in, out;
            // Widened with its sign, so a stage of -1 arrives as -1 and the stub refuses it.
            in.PutI32(stage);
            in.PutU64(Bits(position));
            // The command is taken from the reply whatever Call returned, so the result code
            // decides whether it means anything.
            const HRESULT hr = Call(MethodNumber(JobCallbackMethod::Progress), in, out);
            *command = out.GetI32();
            return Checked(hr, out);
        });
    }
    HRESULT QueueStatus(int state, int position, int priority, int* command) override
    {
        if (!command)
            return KVS::EInvalidPtr().code;
        return KVS::GuardedCall([&] {
            Wire in, out;
            in.PutI32(state);
            in.PutI32(position);
            in.PutI32(priority);
            const HRESULT hr = Call(MethodNumber(JobCallbackMethod::QueueStatus), in, out);
            *command = out.GetI32();
            return Checked(hr, out);
        });
    }
    HRESULT Reserved6() override
    {
        return KVS::GuardedCall([&] {
            Wire in, out;
            return Call(MethodNumber(JobCallbackMethod::Reserved6), in, out);
        });
    }
};

// The callee's side: unpacks a request, calls the real object and packs the reply. The pointer
// must really be an IJobCallback, since the cast is unchecked. A method number that matches no
// case ends in RPC_E_INVALID_DATA.
HRESULT JobCallbackStub(IUnknown* p, uint32_t method, Wire& in, Wire& out)
{
    auto* cb = static_cast<IJobCallback*>(p);
    switch (static_cast<JobCallbackMethod>(method)) {
    case JobCallbackMethod::BeginStages: {
        Stages s;
        if (!GetStages(in, &s))
            return RPC_E_INVALID_DATA;
        // The texts live only until this call returns, so a callee that needs them later must copy
        // them. With no names the table pointer may be null.
        return cb->BeginStages(s.title.c_str(), static_cast<int16_t>(s.names.size()), s.pointers.data());
    }
    case JobCallbackMethod::Progress: {
        const int32_t stage = in.GetI32();
        const double position = FromBits(in.GetU64());
        // Checked before the narrowing to 16 bits, which would otherwise turn 65537 into stage 1.
        // The upper limit itself is allowed.
        if (!in.Ok() || stage < 0 || stage > kMaxJobStages)
            return RPC_E_INVALID_DATA;
        // A callee that leaves the command untouched thereby answers "go on". The command is put
        // in the reply even when the callee fails.
        int command = kJobGoOn;
        const HRESULT hr = cb->Progress(static_cast<int16_t>(stage), position, &command);
        out.PutI32(command);
        return hr;
    }
    case JobCallbackMethod::QueueStatus: {
        // Declarators are initialised from left to right, so these reads follow the order of the
        // proxy's writes.
        const int32_t state = in.GetI32(), position = in.GetI32(), priority = in.GetI32();
        if (!in.Ok())
            return RPC_E_INVALID_DATA;
        int command = kJobGoOn;
        const HRESULT hr = cb->QueueStatus(state, position, priority, &command);
        out.PutI32(command);
        return hr;
    }
    case JobCallbackMethod::Reserved6:
        return cb->Reserved6();
    }
    return RPC_E_INVALID_DATA;
}

// Works as JobCallbackProxy does, but stages and counts are unsigned 16-bit here and the stage
// crosses as an unsigned word. Its counterpart is JobProgressStub.
class JobProgressProxy final : public Com::ProxyOf<IJobProgress> {
public:
    explicit JobProgressProxy(Com::RemoteRef r) : ProxyOf(std::move(r), {IID_IJobProgress}) {}
    HRESULT BeginStages(const WCHAR* title, uint16_t count, const WCHAR** names) override
    {
        return KVS::GuardedCall([&] {
            Wire in, out;
            HRESULT hr = PutStages(in, title, count, names);
            return FAILED(hr) ? hr : Call(MethodNumber(JobProgressMethod::BeginStages), in, out);
        });
    }
    HRESULT Progress(uint16_t stage, double position, int* command) override
    {
        if (!command)
            return KVS::EInvalidPtr().code;
        return KVS::GuardedCall([&] {
            Wire in, out;
            in.PutU32(stage);
            in.PutU64(Bits(position));
            const HRESULT hr = Call(MethodNumber(JobProgressMethod::Progress), in, out);
            *command = out.GetI32();
            return Checked(hr, out);
        });
    }
};

HRESULT JobProgressStub(IUnknown* p, uint32_t method, Wire& in, Wire& out)
{
    auto* progress = static_cast<IJobProgress*>(p);
    switch (static_cast<JobProgressMethod>(method)) {
    case JobProgressMethod::BeginStages: {
        Stages s;
        if (!GetStages(in, &s))
            return RPC_E_INVALID_DATA;
        return progress->BeginStages(s.title.c_str(), static_cast<uint16_t>(s.names.size()), s.pointers.data());
    }
    case JobProgressMethod::Progress: {
        const uint32_t stage = in.GetU32();
        const double position = FromBits(in.GetU64());
        // Here the limit only protects the narrowing, where 65536 would become 0; the stage is not
        // compared with kMaxJobStages.
        if (!in.Ok() || stage > 0xFFFF)
            return RPC_E_INVALID_DATA;
        int command = kJobGoOn;
        const HRESULT hr = progress->Progress(static_cast<uint16_t>(stage), position, &command);
        out.PutI32(command);
        return hr;
    }
    }
    return RPC_E_INVALID_DATA;
}

// Only RunJob crosses to the server. The reserved slots are answered locally by the base class,
// without a call.
class RemoteJobControlProxy final : public Com::ProxyOf<RemoteJobControlReservedSlots> {
public:
    explicit RemoteJobControlProxy(Com::RemoteRef r) : ProxyOf(std::move(r), {IID_IRemoteJobControl}) {}
    // The second and third arguments are not sent; the stub passes null for both. Job, priority
    // and callback go in that order, which the stub relies on.
    HRESULT RunJob(IUnknown* job, const WCHAR*, void*, int16_t priority, IJobCallback* callback,
                   IUnknown** outcome) override
    {
        if (!outcome)
            return KVS::EInvalidPtr().code;
        *outcome = nullptr;
        return KVS::GuardedCall([&] {
            Wire in, out;
            // A task crosses by value, and only under its job interface; its
            // outcome comes back by value under the outcome interface.
            HRESULT hr = in.PutInterface(IID_IBSJob, job);
            if (FAILED(hr))
                return hr;
            in.PutI32(priority);
            if (FAILED(hr = in.PutInterface(IID_IJobCallback, callback)))
                return hr;
            hr = Call(MethodNumber(RemoteJobControlMethod::RunJob), in, out);
            if (FAILED(hr))
                return hr;
            // Received under its exact interface type and converted to IUnknown afterwards. The
            // reference goes to the caller, who releases it.
            IBSOutcome* got = nullptr;
            const HRESULT unmarshalled = out.GetInterface(IID_IBSOutcome, reinterpret_cast<void**>(&got));
            *outcome = got;
            // Returning hr rather than S_OK keeps a success code other than S_OK that the server
            // gave.
            return FAILED(unmarshalled) ? unmarshalled : hr;
        });
    }
};

// Runs the job on the server's side. Failures are collected in hr instead of returned at once, so
// every path after the method check reaches the releases below.
HRESULT RemoteJobControlStub(IUnknown* p, uint32_t method, Wire& in, Wire& out)
{
    if (method != MethodNumber(RemoteJobControlMethod::RunJob))
        return RPC_E_INVALID_DATA;
    auto* control = static_cast<IRemoteJobControl*>(p);
    IBSJob* job = nullptr;
    IJobCallback* callback = nullptr;
    HRESULT hr = in.GetInterface(IID_IBSJob, reinterpret_cast<void**>(&job));
    const int32_t priority = in.GetI32();
    if (SUCCEEDED(hr))
        hr = in.GetInterface(IID_IJobCallback, reinterpret_cast<void**>(&callback));
    // The priority must fit 16 bits before it is narrowed: 40000 would turn into -25536.
    if (SUCCEEDED(hr) && (!in.Ok() || priority < INT16_MIN || priority > INT16_MAX))
        hr = RPC_E_INVALID_DATA;
    // This must stay after the last read from the request, and before RunJob so that the bytes are
    // not held while the job runs.
    in.ReleaseBytes(); // the job has its own copy of the task now
    IUnknown* outcome = nullptr;
    if (SUCCEEDED(hr))
        hr = control->RunJob(job, nullptr, nullptr, static_cast<int16_t>(priority), callback, &outcome);
    if (job)
        job->Release();
    if (callback)
        callback->Release();
    if (SUCCEEDED(hr)) {
        // The guard keeps an exception from skipping the release of the outcome below. A failure
        // to pack the outcome replaces the job's success.
        const HRESULT put = KVS::GuardedCall([&] { return out.PutInterface(IID_IBSOutcome, outcome); });
        if (FAILED(put))
            hr = put;
    }
    if (outcome)
        outcome->Release();
    return hr;
}

} // namespace

// Ties each interface identifier to the function that makes its proxy and to its stub. IBSJob and
// IBSOutcome have no entry here because tasks and outcomes cross by value.
void RegisterJobControlInterfaces()
{
    Com::RegisterProxyStub({IID_IRemoteJobControl, &MakeProxy<RemoteJobControlProxy>, &RemoteJobControlStub});
    Com::RegisterProxyStub({IID_IJobProgress, &MakeProxy<JobProgressProxy>, &JobProgressStub});
    Com::RegisterProxyStub({IID_IJobCallback, &MakeProxy<JobCallbackProxy>, &JobCallbackStub});
}
