#include <mutex>
#include <thread>

#include "base/Exceptions.h"
#include "platform/com/Internal.h"

namespace Com::Detail {

namespace {

struct ApartmentState {
    int count = 0;
    bool sta = false;
};
thread_local ApartmentState t_apartment;
thread_local bool t_mtaWorker = false; // a runtime thread that serves the MTA

// Never destroyed, as the other runtime tables.
struct ProcessState {
    std::mutex lock;
    // Held while the process's first apartment starts and its last one ends,
    // so that a new start never meets the end of the previous one.
    std::recursive_mutex cycle;
    int apartments = 0;       // single-threaded apartments, and the MTA while it has threads
    int mtaThreads = 0;       // threads in the MTA
    bool securitySet = false;
};
ProcessState& Process()
{
    static auto* state = new ProcessState;
    return *state;
}

struct CallState {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HRESULT hr = RPC_E_DISCONNECTED;
    ~CallState()
    {
        if (done)
            CloseHandle(done);
    }
};

} // namespace

DWORD CurrentApartment()
{
    if (t_apartment.count > 0)
        return t_apartment.sta ? GetCurrentThreadId() : kMta;
    if (t_mtaWorker)
        return kMta;
    return kNoApartment;
}

void WaitServing(HANDLE event)
{
    if (t_apartment.count > 0 && t_apartment.sta) {
        for (;;) {
            const DWORD r = MsgWaitForMultipleObjectsEx(1, &event, INFINITE, QS_SENDMESSAGE, 0);
            if (r == WAIT_OBJECT_0)
                return;
            if (r == WAIT_OBJECT_0 + 1)
                Win::RunSentWork();
            else
                WaitForSingleObject(event, INFINITE);
        }
    }
    WaitForSingleObject(event, INFINITE);
}

bool QueueInApartment(DWORD apartment, std::function<void()> work, std::function<void()> cancel)
{
    if (apartment == kMta) {
        try {
            std::thread([work = std::move(work)] {
                t_mtaWorker = true;
                work();
            }).detach();
        } catch (...) {
            return false;
        }
        return true;
    }
    return Win::SendWorkToThread(apartment, std::move(work), std::move(cancel));
}

HRESULT RunInApartment(DWORD apartment, const std::function<HRESULT()>& fn)
{
    if (apartment == CurrentApartment())
        return fn();
    std::shared_ptr<CallState> state;
    try {
        state = std::make_shared<CallState>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!state->done)
        return E_OUTOFMEMORY;
    auto work = [state, &fn] {
        try {
            state->hr = fn();
        } catch (...) {
            state->hr = KVS::CurrentExceptionCode();
        }
        SetEvent(state->done);
    };
    auto cancel = [state] {
        state->hr = RPC_E_DISCONNECTED;
        SetEvent(state->done);
    };
    if (!QueueInApartment(apartment, work, cancel))
        return RPC_E_DISCONNECTED;
    WaitServing(state->done);
    return state->hr;
}

void DisconnectApartment(DWORD apartment); // Marshal.cpp
void RevokeApartmentClasses(DWORD apartment); // Activation.cpp

} // namespace Com::Detail

using namespace Com::Detail;

HRESULT CoInitializeEx(void*, DWORD coinit)
{
    const bool sta = (coinit & COINIT_APARTMENTTHREADED) != 0;
    if (t_apartment.count > 0) {
        if (t_apartment.sta != sta)
            return RPC_E_CHANGED_MODE;
        ++t_apartment.count;
        return S_FALSE;
    }
    if (sta && !Win::EnsureMessageQueue())
        return E_OUTOFMEMORY;
    t_apartment.count = 1;
    t_apartment.sta = sta;
    std::lock_guard cycle(Process().cycle);
    std::lock_guard lock(Process().lock);
    if (sta || Process().mtaThreads++ == 0)
        ++Process().apartments;
    return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize()
{
    if (t_apartment.count <= 0)
        return;
    if (--t_apartment.count > 0)
        return;
    bool ended = true;
    if (t_apartment.sta) {
        const DWORD self = GetCurrentThreadId();
        RevokeApartmentClasses(self);
        DisconnectApartment(self);
        Win::RunSentWork(); // calls queued meanwhile fail rather than wait for a thread that left
    } else {
        {
            std::lock_guard lock(Process().lock);
            ended = --Process().mtaThreads == 0;
        }
        if (ended) {
            RevokeApartmentClasses(kMta);
            DisconnectApartment(kMta);
        }
    }
    if (!ended)
        return;
    std::lock_guard cycle(Process().cycle);
    bool last;
    {
        std::lock_guard lock(Process().lock);
        last = --Process().apartments == 0;
        if (last)
            Process().securitySet = false;
    }
    // COM ends in this process: its transport too, so that the next start
    // (a workspace runs each computation on a new thread) begins afresh.
    if (last)
        ResetProcessTransport();
}

HRESULT OleInitialize(void*)
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return hr;
}

void OleUninitialize() { CoUninitialize(); }

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*)
{
    // Peers are always held to the same user (see the transport); the
    // arguments choose nothing more here.
    if (CurrentApartment() == kNoApartment)
        return CO_E_NOTINITIALIZED;
    std::lock_guard lock(Process().lock);
    if (Process().securitySet)
        return RPC_E_TOO_LATE;
    Process().securitySet = true;
    return S_OK;
}
