// The interfaces of jobs and of the job-control server, which every
// deliverable speaks: a task offers IBSJob and its outcome IBSOutcome; the
// job-control server `RemoteJobControl` runs a job and reports its progress
// to the client's IJobCallback, the job reporting to the server's
// IJobProgress. The computation itself belongs to the task object a client
// hands in; the server only decides when it runs.
//
// Slot orders are part of the contract with every client module: methods are
// declared here in slot order and must never be reordered. Each interface
// that crosses apartments by reference has one enumeration of the numbers
// under which its proxy calls and its stub dispatches.
#pragma once

#include <cstdint>

#include "interfaces/GuidText.h"
#include "platform/com/Com.h"
#include "platform/win/WinTypes.h"

inline constexpr IID IID_IBSJob = ComIds::GuidFromText("AD26F7A8-DAFA-41A4-B1FF-38B332A45B02");
inline constexpr IID IID_IBSOutcome = ComIds::GuidFromText("A155187D-F1C9-48CD-8589-44ACCED27A74");
inline constexpr IID IID_IJobProgress = ComIds::GuidFromText("A43775E8-EED5-4A09-89AF-ED7A53B17FD6");

inline constexpr CLSID CLSID_RemoteJobControl = {
    0xA432CE06, 0x819D, 0x4124, {0xA4, 0x41, 0xCC, 0xB3, 0x41, 0x7C, 0x82, 0x17}};
inline constexpr IID IID_IRemoteJobControl = {
    0xAE30B931, 0x04A7, 0x402F, {0x83, 0x67, 0xE1, 0x48, 0xD6, 0x5F, 0x54, 0xEC}};
inline constexpr IID IID_IJobCallback = {
    0xA0AA6D69, 0x574C, 0x4FBB, {0xB5, 0x5A, 0xDB, 0x58, 0x46, 0x95, 0xC0, 0xDD}};

// The number a method's enumerator stands for on the wire.
template <class Slot>
constexpr uint32_t MethodNumber(Slot slot) noexcept
{
    return static_cast<uint32_t>(slot);
}

// ---------------------------------------------------------------------------
// Progress of a running job, implemented by the job-control server (and
// forwarded by it to the client).

// Command a Progress answer may leave: the job is to stop.
constexpr int32_t kJobCommandStop = 1;

struct IJobProgress : IUnknown {
    // names: count stage names, valid during the call only.
    virtual HRESULT BeginStages(const WCHAR* title, uint16_t count, const WCHAR** names) = 0;
    // Blocks while the job is held; leaves kJobCommandStop in *command when the
    // job is to end.
    virtual HRESULT Progress(uint16_t stage, double position, int32_t* command) = 0;

protected:
    ~IJobProgress() = default;
};

enum class JobProgressMethod : uint32_t { BeginStages = 0, Progress = 1 };

// ---------------------------------------------------------------------------
// What every task and every outcome offers besides its own interface.

// The job interface the job-control server runs; a task crosses to the
// server's process by value under this interface.
struct IBSJob : IUnknown {
    // Reserved slots answer E_NOTIMPL.
    virtual HRESULT Reserved1(uint64_t* a, uint64_t* b, uint64_t* c) = 0;
    virtual HRESULT Run(IJobProgress* progress, IUnknown** outcome) = 0;
    virtual HRESULT CreateEmptyOutcome(IUnknown** outcome) = 0;
    virtual HRESULT Reserved2() = 0;
    virtual HRESULT Reserved3() = 0;

protected:
    ~IBSJob() = default;
};

// A job that crosses by reference (the reserved slots do not cross).
enum class JobMethod : uint32_t { Run = 0, CreateEmptyOutcome = 1 };

// No method of an outcome crosses by reference.
struct IBSOutcome : IUnknown {
    virtual HRESULT Reserved1(int32_t* a) = 0;
    virtual HRESULT Reserved2(uint64_t* a) = 0;
    virtual HRESULT Reserved3(int32_t* a, int32_t* b) = 0;

protected:
    ~IBSOutcome() = default;
};

// ---------------------------------------------------------------------------
// The job-control server

// Commands a client answers with. Abandon reaches the job as its stop command.
constexpr int kJobGoOn = 0;
constexpr int kJobAbandon = 1;
constexpr int kJobHold = 2;
static_assert(kJobAbandon == kJobCommandStop);

// The most stages a job may declare: the count reaches the client as a
// signed 16-bit number.
constexpr int32_t kMaxJobStages = 0x7FFF;

// Implemented by clients.
struct IJobCallback : IUnknown {
    virtual HRESULT BeginStages(const WCHAR* title, int16_t count, const WCHAR** names) = 0;
    virtual HRESULT Progress(int16_t stage, double position, int* command) = 0;
    // state and priority as the scheduler keeps them; position in its list.
    virtual HRESULT QueueStatus(int state, int position, int priority, int* command) = 0;
    virtual HRESULT Reserved6() = 0;

protected:
    ~IJobCallback() = default;
};

enum class JobCallbackMethod : uint32_t { BeginStages = 0, Progress = 1, QueueStatus = 2, Reserved6 = 3 };

struct IRemoteJobControl : IUnknown {
    // Queues the job at client priority * 64 + 32, reports the queue to the
    // callback every 500 ms while it waits, runs it in its turn and forwards
    // its progress. owner and reserved are not used.
    virtual HRESULT RunJob(IUnknown* job, const WCHAR* owner, void* reserved, int16_t priority,
                           IJobCallback* callback, IUnknown** outcome) = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5(int* a, int* b, int64_t* c, int16_t* d, int64_t* e, int* f) = 0;
    virtual HRESULT Reserved6() = 0;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9(uintptr_t a, uintptr_t b, int64_t* out) = 0;
    virtual HRESULT Reserved10(uintptr_t a, int64_t* out) = 0;

protected:
    ~IRemoteJobControl() = default;
};

// Only RunJob crosses; the reserved slots answer in the caller's apartment.
enum class RemoteJobControlMethod : uint32_t { RunJob = 0 };

// Adds the proxies and stubs of IRemoteJobControl, IJobProgress and
// IJobCallback to the runtime's table. Safe to call more than once.
void RegisterJobControlInterfaces();
