#include "jobs/JobControlServer.h"

#include <cstdint>

#include "jobs/JobClassFactory.h"
#include "jobs/JobObject.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobServerLife.h"
#include "jobs/JobGlobals.h"
#include "base/Exceptions.h"
#include "interfaces/JobInterfaces.h"
#include "platform/win/Kernel.h"

namespace {

// Ends the grace time: a server no client reached stops now unless something
// holds it, and any later release to 0 stops it.
unsigned GraceWatch(void* arg)
{
    const auto ms = static_cast<DWORD>(reinterpret_cast<uintptr_t>(arg));
    if (WaitForSingleObject(JobGlobals::ServerStopEvent(), ms) != WAIT_TIMEOUT)
        return 0;
    JobServer::AllowStop();
    JobServer::AddRef();
    JobServer::Release();
    return 0;
}

} // namespace

int RunJobControlServer(DWORD graceMs)
{
    RegisterJobControlInterfaces();
    JobServer::ResetLife();
    if (FAILED(CoInitialize(nullptr)))
        return -1;
    // With EOAC_APPID the first argument names the application identifier.
    // Security set once already in this process (a server run before this
    // one) is what this call would set.
    const HRESULT security = CoInitializeSecurity(const_cast<CLSID*>(&CLSID_RemoteJobControl), 0, nullptr, nullptr,
                                                  0, 0, nullptr, EOAC_APPID, nullptr);
    if (FAILED(security) && security != RPC_E_TOO_LATE) {
        CoUninitialize();
        return -1;
    }
    int code = 0;
    uintptr_t watch = 0;
    {
        ClassFactory factory;
        try {
            KVS::ThrowIfFailed(factory.Register());
            watch = _beginthreadex(nullptr, 0, &GraceWatch, reinterpret_cast<void*>(uintptr_t{graceMs}), 0,
                                   nullptr);
            if (!watch)
                throw KVS::EThread();
            JobGlobals::Scheduler().ServerLoop(JobGlobals::ServerStopEvent());
        } catch (...) {
            code = -1;
        }
        factory.Revoke();
    }
    if (watch) {
        SetEvent(JobGlobals::ServerStopEvent());
        WaitForSingleObject(reinterpret_cast<HANDLE>(watch), INFINITE);
        CloseHandle(reinterpret_cast<HANDLE>(watch));
    }
    CoUninitialize();
    WaitForJobThreads();
    return code;
}
