/*
 * Writes and deletes the registry entries through which COM finds an in-process server. Both
 * functions turn the class identifier into text, open the CLSID key and work downwards from it,
 * with each status passed through one check that throws.
 */
#include "server/Registration.h"

#include "base/Exceptions.h"
#include "base/Registry.h"

namespace {

constexpr WCHAR kClassesKey[] = u"CLSID";
constexpr WCHAR kServerKey[] = u"InprocServer32";
constexpr WCHAR kThreadingModelName[] = u"ThreadingModel";
constexpr WCHAR kThreadingModel[] = u"Apartment";

// The class identifier in its registry text, freed on every path.
class ClassIdText {
public:
    explicit ClassIdText(REFCLSID classId)
    {
        // If this throws, the destructor does not run, but no text has been allocated either.
        KVS::ThrowIfFailed(StringFromCLSID(classId, &text_));
    }
    ~ClassIdText() { CoTaskMemFree(text_); }
    ClassIdText(const ClassIdText&) = delete;
    ClassIdText& operator=(const ClassIdText&) = delete;
    const WCHAR* Get() const noexcept { return text_; }

private:
    LPOLESTR text_ = nullptr;
};

void Check(LONG status)
{
    if (status != ERROR_SUCCESS)
        throw KVS::EWinRegestryOp();
}

void CreateKey(const KVS::RegKey& parent, const WCHAR* name, KVS::RegKey& key)
{
    // Opens the key if it already exists, which is what lets a class be registered again over old
    // values.
    Check(RegCreateKeyExW(parent.Get(), name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.Put(),
                          nullptr));
}

void WriteNamedString(const KVS::RegKey& key, const WCHAR* name, const WCHAR* text, DWORD bytes)
{
    Check(RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes));
}

} // namespace

void RegisterInprocServer(const WCHAR* description, REFCLSID classId, const WCHAR* modulePath)
{
    const ClassIdText name(classId);
    KVS::RegKey classes, cls, server;
    Check(RegOpenKeyExW(HKEY_CLASSES_ROOT, kClassesKey, 0, KEY_READ, classes.Put()));
    CreateKey(classes, name.Get(), cls);
    CreateKey(cls, kServerKey, server);
    KVS::RegWriteString(cls, description);
    KVS::RegWriteString(server, modulePath);
    // The size is in bytes and includes the terminator, as REG_SZ expects: 10 characters of 2
    // bytes make 20.
    WriteNamedString(server, kThreadingModelName, kThreadingModel, sizeof kThreadingModel);
}

void UnregisterInprocServer(REFCLSID classId)
{
    const ClassIdText name(classId);
    KVS::RegKey classes, cls;
    Check(RegOpenKeyExW(HKEY_CLASSES_ROOT, kClassesKey, 0, KEY_READ, classes.Put()));
    Check(RegOpenKeyExW(classes.Get(), name.Get(), 0, KEY_READ, cls.Put()));
    // RegDeleteKeyW refuses a key that has subkeys, so the inner key must go first. If the class
    // key holds another subkey, the next step fails with this one already deleted.
    Check(RegDeleteKeyW(cls.Get(), kServerKey));
    Check(RegDeleteKeyW(classes.Get(), name.Get()));
}
