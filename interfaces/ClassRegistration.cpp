/*
 * Writes and removes the registry keys through which COM finds the server of a class. The public
 * functions differ only in the subkey name they hand to one shared pair, Register and Unregister.
 * Both turn the class identifier into text, open CLSID and work from there, and the status of each
 * direct registry call goes through Check, so the first failure throws and skips the steps after
 * it.
 */
#include "interfaces/ClassRegistration.h"

#include "base/Exceptions.h"
#include "base/Registry.h"

namespace {

constexpr WCHAR kLocalServer[] = u"LocalServer32";
constexpr WCHAR kInprocServer[] = u"InprocServer32";
constexpr WCHAR kThreadingModel[] = u"ThreadingModel";
constexpr WCHAR kApartment[] = u"Apartment";

// The class identifier in its registry form, freed however the caller leaves.
class ClassIdText {
public:
    explicit ClassIdText(REFCLSID clsid)
    {
        KVS::ThrowIfFailed(StringFromCLSID(clsid, &text_));
    }
    // StringFromCLSID allocates from the COM task allocator, so the text must go back through
    // CoTaskMemFree.
    ~ClassIdText() { CoTaskMemFree(text_); }
    ClassIdText(const ClassIdText&) = delete;
    ClassIdText& operator=(const ClassIdText&) = delete;
    const WCHAR* Get() const noexcept { return text_; }

private:
    LPOLESTR text_ = nullptr;
};

// Registry functions return a Win32 code, not an HRESULT: a failure such as 5 is positive and
// would pass a FAILED test.
void Check(LONG result)
{
    if (result != ERROR_SUCCESS)
        throw KVS::EWinRegestryOp();
}

void Register(const WCHAR* description, REFCLSID clsid, const WCHAR* serverKind, const WCHAR* modulePath)
{
    const ClassIdText id(clsid);
    KVS::RegKey classes, classKey, serverKey;
    Check(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, classes.Put()));
    // An existing key is opened rather than refused, so registering twice works.
    Check(RegCreateKeyExW(classes.Get(), id.Get(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                          classKey.Put(), nullptr));
    Check(RegCreateKeyExW(classKey.Get(), serverKind, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                          serverKey.Put(), nullptr));
    KVS::RegWriteString(classKey, description);
    KVS::RegWriteString(serverKey, modulePath);
    // The size is in bytes and includes the terminating null: 10 units, 20 bytes.
    Check(RegSetValueExW(serverKey.Get(), kThreadingModel, 0, REG_SZ, reinterpret_cast<const BYTE*>(kApartment),
                         sizeof kApartment));
}

void Unregister(REFCLSID clsid, const WCHAR* serverKind)
{
    const ClassIdText id(clsid);
    KVS::RegKey classes, classKey;
    Check(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, classes.Put()));
    Check(RegOpenKeyExW(classes.Get(), id.Get(), 0, KEY_READ, classKey.Put()));
    // RegDeleteKeyW refuses a key that has subkeys, so the server subkey goes first.
    Check(RegDeleteKeyW(classKey.Get(), serverKind));
    Check(RegDeleteKeyW(classes.Get(), id.Get()));
}

} // namespace

void RegisterLocalServer(const WCHAR* description, REFCLSID clsid, const WCHAR* modulePath)
{
    Register(description, clsid, kLocalServer, modulePath);
}

void UnregisterLocalServer(REFCLSID clsid) { Unregister(clsid, kLocalServer); }

void RegisterInprocServer(const WCHAR* description, REFCLSID clsid, const WCHAR* modulePath)
{
    Register(description, clsid, kInprocServer, modulePath);
}

void UnregisterInprocServer(REFCLSID clsid) { Unregister(clsid, kInprocServer); }
