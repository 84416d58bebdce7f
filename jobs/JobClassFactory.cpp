/*
 * Publishes the job-control class to COM and ties the server's life to its clients. Strong
 * connections, LockServer locks and creations in progress each hold a JobServer reference,
 * separate from the factory's own count in refs_.
 */
#include "jobs/JobClassFactory.h"

#include "jobs/JobObject.h"
#include "jobs/JobServerLife.h"
#include "interfaces/JobInterfaces.h"

ClassFactory::~ClassFactory() { Revoke(); }

HRESULT ClassFactory::Register()
{
    return CoRegisterClassObject(CLSID_RemoteJobControl, static_cast<IClassFactory*>(this),
                                 CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

void ClassFactory::Revoke() noexcept
{
    // Zeroing the cookie makes a second call harmless, so the destructor may follow an explicit
    // Revoke.
    if (cookie_) {
        CoRevokeClassObject(cookie_);
        cookie_ = 0;
    }
}

HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    AddRef();
    if (!ppv) {
        Release();
        return E_INVALIDARG;
    }
    // IUnknown is answered through one fixed base, since COM compares objects by that pointer.
    if (riid == IID_IUnknown || riid == IID_IExternalConnection)
        *ppv = static_cast<IExternalConnection*>(this);
    else if (riid == IID_IClassFactory)
        *ppv = static_cast<IClassFactory*>(this);
    else {
        *ppv = nullptr;
        Release();
        return E_NOINTERFACE;
    }
    return S_OK;
}

ULONG ClassFactory::AddRef() { return static_cast<ULONG>(++refs_); }

// Reaching zero deletes nothing: the factory's lifetime belongs to whoever owns it, not to its
// count.
ULONG ClassFactory::Release() { return static_cast<ULONG>(--refs_); }

DWORD ClassFactory::AddConnection(DWORD type, DWORD)
{
    if (!(type & EXTCONN_STRONG))
        return 0;
    JobServer::AddRef();
    return static_cast<DWORD>(++strong_);
}

DWORD ClassFactory::ReleaseConnection(DWORD type, DWORD, BOOL lastReleaseCloses)
{
    if (!(type & EXTCONN_STRONG))
        return 0;
    const int32_t left = --strong_;
    // With two strong connections, the first release leaves 1 and skips this; the second leaves 0
    // and disconnects if the caller asked for it. The server reference is dropped only afterwards.
    if (left == 0 && lastReleaseCloses)
        CoDisconnectObject(static_cast<IExternalConnection*>(this), 0);
    JobServer::Release();
    return static_cast<DWORD>(left < 0 ? 0 : left);
}

HRESULT ClassFactory::LockServer(BOOL lock)
{
    if (lock)
        JobServer::AddRef();
    else
        JobServer::Release();
    return S_OK;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    // This temporary reference spans the creation and is dropped on success and failure alike.
    if (!JobServer::AddRefUnlessStopping())
        return CO_E_SERVER_STOPPING;
    const HRESULT hr = outer ? CLASS_E_NOAGGREGATION : StartJobObject(riid, ppv);
    if (SUCCEEDED(hr))
        JobServer::AllowStop();
    JobServer::Release();
    return hr;
}
