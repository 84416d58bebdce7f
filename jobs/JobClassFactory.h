// The one class object of the job-control server, living in the entry's
// frame: every CreateInstance starts a new job-control object in an
// apartment of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/Com.h"
#include "platform/win/WinTypes.h"

// Releases that bring the server-process count to 0 set the server stop
// event.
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
