// The job-control COM server: the class object of `RemoteJobControl`, one
// single-threaded apartment per job-control object, and the interfaces the
// server and its clients speak. The computation itself belongs to the task
// object (`IBSJob`) a client hands in; the server only decides when it runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/Com.h"
#include "platform/win/WinTypes.h"
// IBSJob, IBSOutcome and IJobProgress: declared once, by the computation
// server, whose task objects the job-control server runs. A header only; the
// program does not link the server.
#include "server/ComInterfaces.h"

inline constexpr CLSID CLSID_RemoteJobControl = {
    0xA432CE06, 0x819D, 0x4124, {0xA4, 0x41, 0xCC, 0xB3, 0x41, 0x7C, 0x82, 0x17}};
inline constexpr IID IID_IRemoteJobControl = {
    0xAE30B931, 0x04A7, 0x402F, {0x83, 0x67, 0xE1, 0x48, 0xD6, 0x5F, 0x54, 0xEC}};
inline constexpr IID IID_IJobCallback = {
    0xA0AA6D69, 0x574C, 0x4FBB, {0xB5, 0x5A, 0xDB, 0x58, 0x46, 0x95, 0xC0, 0xDD}};

// The description under which the class is registered.
inline constexpr WCHAR kRemoteJobControlDescription[] = u"Tessaro.RemoteJobControl Class";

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

// Adds the proxies and stubs of IRemoteJobControl, IJobProgress and
// IJobCallback to the runtime's table. Safe to call more than once.
void RegisterJobControlInterfaces();

// The one class object of the server, living in the entry's frame. Releases
// that bring the server-process count to 0 set the server stop event.
class ClassFactory final : public IExternalConnection, public IClassFactory {
public:
    ClassFactory() noexcept = default;
    ~ClassFactory();
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    DWORD AddConnection(DWORD type, DWORD reserved) override;
    DWORD ReleaseConnection(DWORD type, DWORD reserved, BOOL lastReleaseCloses) override;
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL lock) override;

    // CoRegisterClassObject for local and remote use, multiple use.
    HRESULT Register();
    // Revokes the registration if there is one; safe to call twice.
    void Revoke() noexcept;
    DWORD Cookie() const noexcept { return cookie_; }

private:
    std::atomic<int32_t> refs_{0};
    std::atomic<int32_t> strong_{0};
    DWORD cookie_ = 0;
};

// How long a freshly started server waits for its first client.
constexpr DWORD kServerGraceMs = 30000;

// The "-embedding" mode after the program globals exist: COM, security, the
// class object, the scheduler loop until the server stop event is set.
// Until a client has taken its first object, the server-process count going
// back to 0 does not stop it; once graceMs pass without any client, it stops
// when nothing holds it. Returns the exit code: 0, or -1.
int RunJobControlServer(DWORD graceMs = kServerGraceMs);

namespace JobServer {
// The server-process count, up and down; a release to 0 sets the stop event
// once a client was served or the grace time is over.
void AddRef() noexcept;
void Release() noexcept;
// For a new run of the server in this process (tests): no client seen yet.
void ResetLife() noexcept;
} // namespace JobServer
