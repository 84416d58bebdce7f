/*
 * Serves the module's COM classes from one table, kClasses. DllGetClassObject finds the row of a
 * class id and makes a factory, whose CreateInstance makes the objects; registration and
 * unregistration walk the same rows. The module handle is stored while static data is initialised,
 * and DllRegisterServer later turns it into the path it registers. Live factories are counted in
 * the module's object count, which DllCanUnloadNow consults.
 */
#include "server/Module.h"

#include "base/Exceptions.h"
#include "interfaces/ClassRegistration.h"
#include "platform/win/Module.h"
#include "server/common/ComObjects.h"
#include "server/field2d/Outcomes.h"
#include "server/field3d/Outcomes3D.h"
#include "server/process2d/ProcessOutcomes.h"
#include "server/process2d/ProcessTasks.h"
#include "server/rift2d/RiftOutcomes.h"
#include "server/package/RiftPackageOutcomes.h"
#include "server/package/RiftPackageTasks.h"
#include "server/rift2d/RiftTasks.h"
#include "server/field2d/Tasks.h"
#include "server/field3d/Tasks3D.h"

// Keeps the exports visible to the dynamic loader even when the build hides symbols by default.
#define TESSARO_EXPORT __attribute__((visibility("default")))

namespace {

HINSTANCE g_module = nullptr;

// The loader of this system calls no entry routine; the module finds itself
// from the address of its own data when it is loaded. (Not from an exported
// function: a host that exports the same name would answer for it.)
const bool g_attached = ServerModuleEntry(Win::ModuleFromAddress(&g_module), DLL_PROCESS_ATTACH, nullptr);

// IClassFactory with a plain count: factories stay in the apartment that
// asked for them.
class BSClassFactory : public IClassFactory, public ServerHeapObject {
public:
    // The reference is taken first and given back on failure. A new factory starts at 0, so
    // success leaves it at 1 for the caller, while a refused interface takes it from 0 to 1 and
    // back to 0, where Release deletes it; nothing may touch the members after that Release.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        AddRef();
        if (!ppv) {
            Release();
            return E_INVALIDARG;
        }
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        Release();
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs_); }
    ULONG Release() override
    {
        // Copied to a local because refs_ is gone once the object has deleted itself.
        const int32_t left = --refs_;
        if (left == 0)
            delete this;
        return ULONG(left);
    }
    // The count is the module's; a factory's own count is not touched.
    HRESULT LockServer(BOOL lock) override
    {
        ModuleLockServer(lock != FALSE);
        return S_OK;
    }
    // Virtual because Release deletes through this base class. The call pairs with
    // ModuleObjectAdded in the constructor, so the module's count drops only when the factory is
    // really gone.
    virtual ~BSClassFactory() { ModuleObjectRemoved(); }

protected:
    BSClassFactory() noexcept { ModuleObjectAdded(); }

private:
    int32_t refs_ = 0;
};

template <HRESULT (*Create)(REFIID, void**)>
class ClassFactoryOf final : public BSClassFactory {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (outer) {
            if (ppv)
                *ppv = nullptr;
            return CLASS_E_NOAGGREGATION;
        }
        return KVS::GuardedCall([&] { return Create(riid, ppv); });
    }
};

template <HRESULT (*Create)(REFIID, void**)>
HRESULT CreateClassFactory(REFIID riid, void** ppv)
{
    auto* factory = new ClassFactoryOf<Create>();
    // No cleanup is needed here: when this fails, the factory has already deleted itself in its
    // own Release.
    return factory->QueryInterface(riid, ppv);
}

template <class Class>
constexpr ServerClass Entry(const CLSID& classId, const WCHAR* description)
{
    // Both pointers come from the one Class argument, so a row cannot pair one class's objects
    // with another's factory.
    return ServerClass{&classId, description, &Class::CreateInstance, &CreateClassFactory<&Class::CreateInstance>};
}

// A row here is enough to make a class creatable, registered and unregistered, as the loops below
// read this table and the count follows its size.
const ServerClass kClasses[] = {
    Entry<CoBSFlatField2DTaskF>(CLSID_CoBSFlatField2DTaskF, u"Tessaro.CoBSFlatField2DTaskF Class"),
    Entry<CoBSFlatField2DTaskD>(CLSID_CoBSFlatField2DTaskD, u"Tessaro.CoBSFlatField2DTaskD Class"),
    Entry<CoBSFlatField2DOutcomeF>(CLSID_CoBSFlatField2DOutcomeF, u"Tessaro.CoBSFlatField2DOutcomeF Class"),
    Entry<CoBSFlatField2DOutcomeD>(CLSID_CoBSFlatField2DOutcomeD, u"Tessaro.CoBSFlatField2DOutcomeD Class"),
    Entry<CoBSRiftField2DTaskF>(CLSID_CoBSRiftField2DTaskF, u"Tessaro.CoBSRiftField2DTaskF Class"),
    Entry<CoBSRiftField2DTaskD>(CLSID_CoBSRiftField2DTaskD, u"Tessaro.CoBSRiftField2DTaskD Class"),
    Entry<CoBSRiftField2DOutcomeF>(CLSID_CoBSRiftField2DOutcomeF, u"Tessaro.CoBSRiftField2DOutcomeF Class"),
    Entry<CoBSRiftField2DOutcomeD>(CLSID_CoBSRiftField2DOutcomeD, u"Tessaro.CoBSRiftField2DOutcomeD Class"),
    Entry<CoBSFlatProcess2DTaskF>(CLSID_CoBSFlatProcess2DTaskF, u"Tessaro.CoBSFlatProcess2DTaskF Class"),
    Entry<CoBSFlatProcess2DTaskD>(CLSID_CoBSFlatProcess2DTaskD, u"Tessaro.CoBSFlatProcess2DTaskD Class"),
    Entry<CoBSFlatProcess2DOutcomeF>(CLSID_CoBSFlatProcess2DOutcomeF, u"Tessaro.CoBSFlatProcess2DOutcomeF Class"),
    Entry<CoBSFlatProcess2DOutcomeD>(CLSID_CoBSFlatProcess2DOutcomeD, u"Tessaro.CoBSFlatProcess2DOutcomeD Class"),
    Entry<CoBSFlatField3DTaskF>(CLSID_CoBSFlatField3DTaskF, u"Tessaro.CoBSFlatField3DTaskF Class"),
    Entry<CoBSFlatField3DTaskD>(CLSID_CoBSFlatField3DTaskD, u"Tessaro.CoBSFlatField3DTaskD Class"),
    Entry<CoBSFlatField3DOutcomeF>(CLSID_CoBSFlatField3DOutcomeF, u"Tessaro.CoBSFlatField3DOutcomeF Class"),
    Entry<CoBSFlatField3DOutcomeD>(CLSID_CoBSFlatField3DOutcomeD, u"Tessaro.CoBSFlatField3DOutcomeD Class"),
    Entry<CoBSRiftPackageLDTaskF>(CLSID_CoBSRiftPackageLDTaskF, u"Tessaro.CoBSRiftPackageLDTaskF Class"),
    Entry<CoBSRiftPackageLDTaskD>(CLSID_CoBSRiftPackageLDTaskD, u"Tessaro.CoBSRiftPackageLDTaskD Class"),
    Entry<CoBSRiftPackageLDOutcomeF>(CLSID_CoBSRiftPackageLDOutcomeF, u"Tessaro.CoBSRiftPackageLDOutcomeF Class"),
    Entry<CoBSRiftPackageLDOutcomeD>(CLSID_CoBSRiftPackageLDOutcomeD, u"Tessaro.CoBSRiftPackageLDOutcomeD Class"),
};
constexpr int32_t kClassCount = int32_t(sizeof kClasses / sizeof kClasses[0]);

} // namespace

const ServerClass* ServerClasses() noexcept
{
    return kClasses;
}

int32_t ServerClassCount() noexcept
{
    return kClassCount;
}

BOOL ServerModuleEntry(HINSTANCE instance, DWORD reason, void*) noexcept
{
    if (reason == DLL_PROCESS_ATTACH)
        g_module = instance;
    return TRUE;
}

extern "C" TESSARO_EXPORT HRESULT DllGetClassObject(REFCLSID classId, REFIID riid, void** ppv)
{
    for (int32_t i = 0; i < kClassCount; ++i)
        if (*kClasses[i].classId == classId)
            return KVS::GuardedCall([&] { return kClasses[i].createFactory(riid, ppv); });
    // Reached only when no row matched; with a match, the outcome of making the factory is
    // returned above, whatever it is.
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" TESSARO_EXPORT HRESULT DllCanUnloadNow()
{
    return ModuleObjectCount() == 0 ? S_OK : S_FALSE;
}

extern "C" TESSARO_EXPORT HRESULT DllRegisterServer()
{
    try {
        (void)g_attached;
        WCHAR path[4096];
        const DWORD n = GetModuleFileNameW(g_module, path, DWORD(sizeof path / sizeof path[0]));
        // The call returns the buffer size when the path was cut, so only lengths 1 to 4095 are
        // accepted; 4096 would mean registering a truncated path.
        if (n == 0 || n >= sizeof path / sizeof path[0])
            throw KVS::EWinFileOp();
        for (const ServerClass& entry : kClasses)
            RegisterInprocServer(entry.description, *entry.classId, path);
        return S_OK;
    } catch (...) {
        // No exception may cross the C interface; whether the path or a registry row failed, the
        // caller gets this one code.
        return SELFREG_E_CLASS;
    }
}

extern "C" TESSARO_EXPORT HRESULT DllUnregisterServer()
{
    try {
        // Only the class ids are needed, so no module path is looked up.
        for (const ServerClass& entry : kClasses)
            UnregisterInprocServer(*entry.classId);
        return S_OK;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}
