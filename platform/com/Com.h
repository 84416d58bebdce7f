// The COM runtime: GUIDs, the base interfaces, apartments, activation, class
// objects and marshalling, implemented for this system on Linux.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/MessageQueue.h"
#include "platform/win/WinTypes.h"

// The fields take 4 + 2 + 2 + 8 bytes, so the struct is 16 bytes with no padding. operator< below
// compares its raw bytes and needs that: with padding, two equal GUIDs could order as different.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPOLESTR = WCHAR*;
using LPCOLESTR = const WCHAR*;
using HGLOBAL = void*;

// IsEqualIID, IsEqualCLSID and the == and != operators all end here, so equality has a single
// definition.
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
// Gives a strict order for use as a key in sorted containers, not a numeric one. On a
// little-endian machine the low byte of Data1 is compared first, so a GUID with Data1 = 0x100
// (bytes 00 01 00 00) sorts before one with Data1 = 1 (bytes 01 00 00 00). Equal GUIDs give false.
inline bool operator<(REFGUID a, REFGUID b)
{
    const auto* x = reinterpret_cast<const uint8_t*>(&a);
    const auto* y = reinterpret_cast<const uint8_t*>(&b);
    for (size_t i = 0; i < sizeof(GUID); ++i)
        if (x[i] != y[i])
            return x[i] < y[i];
    return false;
}

// CLSIDFromString leaves this value in its output when the text is not accepted.
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// The interface ids from here to IID_IExternalConnection differ only in Data1 and share the
// C0...46 tail, so this one reads {00000000-0000-0000-C000-000000000046} as text.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IExternalConnection = {0x00000019, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ISequentialStream
    = { 0x0C733A30, 0x2A1C, 0x11CE, { 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D } };

// HRESULT values of the COM runtime.
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
// The literals in this list are unsigned because they exceed the signed 32-bit range; the cast
// turns them into negative HRESULTs, which is what marks them as failures.
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);
// CoInitializeSecurity returns this on a thread that belongs to no apartment.
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CO_E_ALREADYINITIALIZED = static_cast<HRESULT>(0x800401F1u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT CO_E_APPNOTFOUND = static_cast<HRESULT>(0x800401F5u);
constexpr HRESULT CO_E_OBJNOTCONNECTED = static_cast<HRESULT>(0x800401FDu);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);
constexpr HRESULT CO_E_SERVER_STOPPING = static_cast<HRESULT>(0x80080008u);
constexpr HRESULT CO_E_OBJISREG = static_cast<HRESULT>(0x800401FCu);
constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FBu);
// CoInitializeEx returns this when the thread is already in an apartment of the other kind. The
// thread's count is not raised, so this result must not be paired with a CoUninitialize.
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
// RunInApartment returns this both when the work could not be queued to the target apartment and
// when it was queued but then cancelled.
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
constexpr HRESULT RPC_E_SERVERFAULT = static_cast<HRESULT>(0x80010105u);
constexpr HRESULT RPC_E_INVALID_DATA = static_cast<HRESULT>(0x8001000Fu);
constexpr HRESULT RPC_E_INVALID_OBJREF = static_cast<HRESULT>(0x8001011Du);
constexpr HRESULT RPC_E_ACCESS_DENIED = static_cast<HRESULT>(0x8001011Bu);
constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010Eu);
// Result of a second CoInitializeSecurity. The mark behind it is cleared when the last apartment
// of the process ends, after which the call can succeed again.
constexpr HRESULT RPC_E_TOO_LATE = static_cast<HRESULT>(0x80010119u);
constexpr HRESULT RPC_E_CALL_CANCELED = static_cast<HRESULT>(0x80010002u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008u);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);

// CoInitializeEx tests only the 0x2 bit. COINIT_MULTITHREADED is zero and cannot be tested as a
// flag: the absence of 0x2 selects the multithreaded apartment, and the 0x4 and 0x8 bits change
// nothing there.
enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

// Bit flags that callers combine. CLSCTX_SERVER is 0x1 | 0x4 | 0x10 = 0x15, and CLSCTX_ALL adds
// the handler bit to give 0x17.
enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
    CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

enum REGCLS : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8,
};

enum MSHLFLAGS : DWORD {
    MSHLFLAGS_NORMAL = 0,
    MSHLFLAGS_TABLESTRONG = 1,
    MSHLFLAGS_TABLEWEAK = 2,
    MSHLFLAGS_NOPING = 4,
};

// Plain numbers, not flags, unlike the neighbouring enums: MSHCTX_INPROC is 3 but does not mean 1
// and 2 together, so compare with == rather than &.
enum MSHCTX : DWORD {
    MSHCTX_LOCAL = 0,
    MSHCTX_NOSHAREDMEM = 1,
    MSHCTX_DIFFERENTMACHINE = 2,
    MSHCTX_INPROC = 3,
};

// Separate bits, so one AddConnection or ReleaseConnection call can name several kinds of
// connection in its extconn argument.
enum EXTCONN : DWORD {
    EXTCONN_STRONG = 0x1,
    EXTCONN_WEAK = 0x2,
    EXTCONN_CALLABLE = 0x4,
};

enum STREAM_SEEK : DWORD {
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
};

enum STATFLAG : DWORD {
    STATFLAG_DEFAULT = 0,
    STATFLAG_NONAME = 1,
};

constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD EOAC_NONE = 0;
constexpr DWORD EOAC_APPID = 0x8;

// The halves overlay QuadPart with the low one first, which fits a little-endian machine: QuadPart
// = 0x100000002 reads as LowPart 2 and HighPart 1. HighPart is signed here, so a backward move of
// -1 reads as LowPart 0xFFFFFFFF and HighPart -1.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

struct FILETIME_COM {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// By COM convention pwcsName is task memory that the caller of Stat frees with CoTaskMemFree;
// passing STATFLAG_NONAME asks for no name and so leaves nothing to free.
struct STATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME_COM mtime, ctime, atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

// The order of the virtual methods fixes their vtable slots, and derived interfaces append theirs
// after these three. Inserting or reordering methods makes code built against the earlier order
// call the wrong one, so implementers and callers must be rebuilt together.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected and not virtual, so deleting through an interface pointer does not compile. An
    // object's lifetime ends through Release, and the destructor takes no vtable slot. The other
    // interfaces repeat this.
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

struct ISequentialStream : IUnknown {
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    // A zero move with STREAM_SEEK_CUR leaves the position alone and is the usual way to ask for
    // it through newPosition.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
    virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
    virtual HRESULT Clone(IStream** clone) = 0;

protected:
    ~IStream() = default;
};

struct IMarshal : IUnknown {
    // This method and GetMarshalSizeMax take the same interface, context and flags as
    // MarshalInterface, so a caller should pass identical values to all three for the class id and
    // size to match the data written.
    virtual HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD destContext, void* pvDestContext, DWORD mshlflags,
                                      CLSID* clsid) = 0;
    virtual HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD destContext, void* pvDestContext,
                                      DWORD mshlflags, DWORD* size) = 0;
    virtual HRESULT MarshalInterface(IStream* stream, REFIID riid, void* pv, DWORD destContext, void* pvDestContext,
                                     DWORD mshlflags) = 0;
    virtual HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** ppv) = 0;
    virtual HRESULT ReleaseMarshalData(IStream* stream) = 0;
    virtual HRESULT DisconnectObject(DWORD reserved) = 0;

protected:
    ~IMarshal() = default;
};

struct IExternalConnection : IUnknown {
    // Unlike the other interfaces' own methods, these two return a DWORD rather than an HRESULT,
    // so the result must not be tested as a success or failure code.
    virtual DWORD AddConnection(DWORD extconn, DWORD reserved) = 0;
    virtual DWORD ReleaseConnection(DWORD extconn, DWORD reserved, BOOL lastReleaseCloses) = 0;

protected:
    ~IExternalConnection() = default;
};

using LPUNKNOWN = IUnknown*;
using LPSTREAM = IStream*;
using LPCLASSFACTORY = IClassFactory*;

// GUID text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex digits.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text); // *text from CoTaskMemAlloc
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size); // characters with the terminator, 0 if too small
// Accepts either case; CO_E_CLASSSTRING for anything else than the braced form.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// Accepts the same text as CLSIDFromString but reports bad or null text as E_INVALIDARG instead of
// CO_E_CLASSSTRING.
HRESULT IIDFromString(LPCOLESTR text, IID* iid);
HRESULT CoCreateGuid(GUID* guid);

void* CoTaskMemAlloc(SIZE_T size);
// When this returns null the old block is still valid and still belongs to the caller, so keep the
// old pointer until the result is checked.
void* CoTaskMemRealloc(void* p, SIZE_T size);
void CoTaskMemFree(void* p);

// A memory stream. hGlobal must be null (no global memory blocks here); the
// stream owns its buffer whatever deleteOnRelease says.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL deleteOnRelease, IStream** stream);

// Apartments.
HRESULT CoInitialize(void* reserved);
// S_OK for the thread's first call and S_FALSE for a nested one of the same kind. Both raise the
// thread's count and each needs its own CoUninitialize; failures leave the count as it was.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
// Only the call that brings the thread's count to zero leaves the apartment; a call without a
// matching start returns at once. When the last apartment of the process ends, the transport is
// reset as well.
void CoUninitialize();
// Always asks for a single-threaded apartment, so it fails with RPC_E_CHANGED_MODE on a thread
// that joined the multithreaded one.
HRESULT OleInitialize(void* reserved);
void OleUninitialize();
// The arguments are ignored. The calling thread must already be in an apartment, and the call
// succeeds once until the process's last apartment ends.
HRESULT CoInitializeSecurity(void* securityDescriptor, LONG authServices, void* authSvc, void* reserved1,
                             DWORD authnLevel, DWORD impLevel, void* authList, DWORD capabilities, void* reserved3);

// Activation and class objects.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* serverInfo, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv);
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD clsctx, DWORD flags, DWORD* cookie);
// Takes the cookie that CoRegisterClassObject handed out, so whoever registers must keep it.
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoResumeClassObjects();
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();
void CoFreeUnusedLibraries();

// Marshalling.
HRESULT CoMarshalInterface(IStream* stream, REFIID riid, IUnknown* object, DWORD destContext, void* pvDestContext,
                           DWORD mshlflags);
HRESULT CoUnmarshalInterface(IStream* stream, REFIID riid, void** ppv);
HRESULT CoReleaseMarshalData(IStream* stream);
HRESULT CoGetMarshalSizeMax(ULONG* size, REFIID riid, IUnknown* object, DWORD destContext, void* pvDestContext,
                            DWORD mshlflags);
HRESULT CoGetStandardMarshal(REFIID riid, IUnknown* object, DWORD destContext, void* pvDestContext, DWORD mshlflags,
                             IMarshal** marshal);
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* object, IStream** stream);
HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, void** ppv);
HRESULT CoDisconnectObject(IUnknown* object, DWORD reserved);
