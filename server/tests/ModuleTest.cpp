// The module frame: class factories and the module's count, registration by
// the real libtessaro64.so, and the module's objects created by COM in
// process and carried between apartments by value.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "server/common/ComObjects.h"
#include "server/Module.h"
#include "server/field2d/Outcomes.h"
#include "server/field2d/TaskWire.h"
#include "server/common/tests/ServerTestSupport.h"

namespace {

using servertest::FreshEnvironment;
using servertest::MakeRelief;
using servertest::MakeResults;
using servertest::MakeStochastic;
using servertest::PumpUntil;
using servertest::StaThread;

// Goes through this program's own DllGetClassObject, not the loaded library's. The caller owns the
// one reference returned and must release it, or every later count is off by one. The check inside
// does not stop the test, so a failure is reported and a null comes back.
IClassFactory* Factory(REFCLSID classId)
{
    IClassFactory* f = nullptr;
    EXPECT_EQ(DllGetClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    return f;
}

TEST(ServerModule, ClassObjectsArePerRequestAndCountedWithTheObjects)
{
    // The checks below compare absolute counts, so nothing may be alive or locked when the test
    // starts.
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    const GUID unknownClass = ComIds::GuidFromText("00000000-1111-2222-3333-444444444444");
    // The non-null marker shows whether the out pointer was written. An unknown class leaves it at
    // 8, while a known class asked for an unsupported interface sets it to null further down.
    void* untouched = reinterpret_cast<void*>(8);
    EXPECT_EQ(DllGetClassObject(unknownClass, IID_IClassFactory, &untouched), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(8));
    // The flat 2D, rifted 2D, flat process, flat 3D and rifted package kinds.
    ASSERT_EQ(ServerClassCount(), 20);

    // Each round starts and ends with nothing counted, so a leak shows up under the traced index
    // of the class that caused it.
    for (int32_t i = 0; i < ServerClassCount(); ++i) {
        const ServerClass& entry = ServerClasses()[i];
        SCOPED_TRACE(i);
        for (const IID* iid : {&IID_IUnknown, &IID_IClassFactory}) {
            IUnknown* f = nullptr;
            ASSERT_EQ(DllGetClassObject(*entry.classId, *iid, reinterpret_cast<void**>(&f)), S_OK);
            // The factory alone is enough to hold the module. Its Release must then return 0, so
            // the pointer handed out was its only reference.
            EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
            EXPECT_EQ(f->Release(), 0u);
        }
        void* none = reinterpret_cast<void*>(8);
        EXPECT_EQ(DllGetClassObject(*entry.classId, IID_IMarshal, &none), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(DllGetClassObject(*entry.classId, IID_IClassFactory, nullptr), E_INVALIDARG);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);

        IClassFactory* a = Factory(*entry.classId);
        IClassFactory* b = Factory(*entry.classId);
        // Two requests give two separate factories, and both are counted.
        EXPECT_NE(a, b);
        EXPECT_EQ(ModuleObjectCount(), 2);
        IUnknown* object = nullptr;
        // Factory b stands in as the outer object only because the argument has to be non-null.
        // The refusal must also clear the result pointer.
        EXPECT_EQ(a->CreateInstance(reinterpret_cast<IUnknown*>(b), IID_IUnknown, reinterpret_cast<void**>(&object)),
                  CLASS_E_NOAGGREGATION);
        EXPECT_EQ(object, nullptr);
        // An object without the requested interface must not survive the failed call, so the count
        // below is still just the two factories.
        EXPECT_EQ(a->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&object)), E_NOINTERFACE);
        EXPECT_EQ(ModuleObjectCount(), 2);
        // The result is held in an IUnknown pointer but was asked for as IMarshal. Casting through
        // void* reads back exactly the address CreateInstance stored.
        ASSERT_EQ(a->CreateInstance(nullptr, IID_IMarshal, reinterpret_cast<void**>(&object)), S_OK);
        CLSID made{};
        static_cast<IMarshal*>(static_cast<void*>(object))->GetUnmarshalClass(IID_IUnknown, nullptr, 0, nullptr, 0,
                                                                             &made);
        // The class named for unmarshalling is the object's own, so a receiving apartment builds
        // the same kind of object from the stream.
        EXPECT_EQ(made, *entry.classId);
        // Both factories go first, which leaves the created object as the only thing holding the
        // module.
        a->Release();
        b->Release();
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a live object holds the module";
        object->Release();
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }

    // Locks hold the module without any object; unlocks beyond the locks are
    // ignored.
    IClassFactory* f = Factory(CLSID_CoBSFlatField2DTaskF);
    // The lock belongs to the module and not to the factory that took it, so it outlives that
    // factory's release.
    EXPECT_EQ(f->LockServer(TRUE), S_OK);
    EXPECT_EQ(f->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    f = Factory(CLSID_CoBSFlatField2DOutcomeD);
    // The first unlock, sent through another class's factory, takes the locks from 1 to 0 and the
    // second must leave them at 0. Had the second reached -1, the lock below would only bring the
    // count back to 0 and the module would wrongly report that it can unload.
    EXPECT_EQ(f->LockServer(FALSE), S_OK);
    EXPECT_EQ(f->LockServer(FALSE), S_OK);
    EXPECT_EQ(ModuleObjectCount(), 1);
    EXPECT_EQ(f->LockServer(TRUE), S_OK);
    EXPECT_EQ(f->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    f = Factory(CLSID_CoBSFlatField2DOutcomeD);
    // Balances the last lock, so later tests in this process start from zero again.
    f->LockServer(FALSE);
    f->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// ---------------------------------------------------------------------------
// The real module.

class RealModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshEnvironment();
        // S_OK, rather than S_FALSE, means that COM was not already initialised on this thread, so
        // the single CoUninitialize in TearDown balances it.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // This program links functions of the same names with a count of its own, so the library's
        // are looked up through its handle and kept in pointers.
        module_ = dlopen(TESSARO64_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        registerServer_ = Entry("DllRegisterServer");
        unregisterServer_ = Entry("DllUnregisterServer");
        canUnload_ = Entry("DllCanUnloadNow");
        ASSERT_TRUE(registerServer_ && unregisterServer_ && canUnload_);
    }
    // Runs even when SetUp stopped half way, hence the null tests. The count is asked for while
    // COM is still up, and the library is closed last because canUnload_ points into it.
    void TearDown() override
    {
        if (canUnload_) {
            EXPECT_EQ(canUnload_(), S_OK) << "every object of the module is gone";
        }
        CoUninitialize();
        if (module_)
            dlclose(module_);
    }
    using Export = HRESULT (*)();
    // One pointer type serves all three exports, since each takes nothing and returns an HRESULT.
    // A missing name gives null, which SetUp turns into a failure.
    Export Entry(const char* name) { return reinterpret_cast<Export>(dlsym(module_, name)); }

    void* module_ = nullptr;
    Export registerServer_ = nullptr;
    Export unregisterServer_ = nullptr;
    Export canUnload_ = nullptr;
};

// Widens byte by byte, which is right for ASCII text, where one char is one UTF-16 unit.
std::u16string Wide(const char* s)
{
    return std::u16string(s, s + strlen(s));
}

// A string value of HKEY_CLASSES_ROOT\CLSID\{id}[\sub], opened step by step
// (key names are names, not paths).
std::u16string KeyValue(const WCHAR* id, const WCHAR* sub, const WCHAR* name)
{
    HKEY classes = nullptr, cls = nullptr, key = nullptr;
    // The two marker texts keep a key that cannot be opened apart from a value that is missing or
    // malformed, and a failed comparison prints which it was.
    std::u16string result = u"<no key>";
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &classes) == ERROR_SUCCESS) {
        if (RegOpenKeyExW(classes, id, 0, KEY_READ, &cls) == ERROR_SUCCESS) {
            if (!sub || RegOpenKeyExW(cls, sub, 0, KEY_READ, &key) == ERROR_SUCCESS) {
                WCHAR data[1024] = {};
                // The size passed is 2046 bytes, one WCHAR short of the buffer, so the last
                // element stays zero.
                DWORD type = 0, size = sizeof data - 2;
                // Without a sub key the value is read from the class key itself, and a null name
                // means the key's default value.
                const LONG rc =
                    RegQueryValueExW(sub ? key : cls, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
                // The size counts bytes and includes the terminator. For "Apartment" it is 20, so
                // data[9] must be zero and the 9 characters before it are the result.
                if (rc != ERROR_SUCCESS || type != REG_SZ || size % 2 || size < 2 || data[size / 2 - 1] != 0)
                    result = u"<no string>";
                else
                    result.assign(data, size / 2 - 1);
                if (key)
                    RegCloseKey(key);
            }
            RegCloseKey(cls);
        }
        RegCloseKey(classes);
    }
    return result;
}

TEST_F(RealModule, RegisterThenUnregisterLeavesTheRegistryAsItWas)
{
    // The dump and the handle count are taken before anything is registered. They show later that
    // unregistering restores the contents and that neither direction leaves a key open.
    const std::u16string before = servertest::DumpClasses();
    const size_t handles = tessaro_registry::OpenHandleCount();
    ASSERT_EQ(registerServer_(), S_OK);
    ASSERT_EQ(registerServer_(), S_OK) << "registering again rewrites the same keys";
    for (int32_t i = 0; i < ServerClassCount(); ++i) {
        const ServerClass& entry = ServerClasses()[i];
        // A GUID in braces is 38 characters, so 40 leaves room for the terminator.
        WCHAR id[40];
        StringFromGUID2(*entry.classId, id, 40);
        EXPECT_EQ(KeyValue(id, nullptr, nullptr), entry.description);
        EXPECT_EQ(KeyValue(id, u"InprocServer32", nullptr), Wide(TESSARO64_MODULE_PATH));
        EXPECT_EQ(KeyValue(id, u"InprocServer32", u"ThreadingModel"), u"Apartment");
    }
    // The loop compares the registry with the table that this program also uses, so a changed id
    // would pass there. These literal ids and descriptions pin two classes independently of the
    // table.
    EXPECT_EQ(KeyValue(u"{5B362055-0199-4367-8D07-47D9E85FBD43}", nullptr, nullptr),
              u"Tessaro.CoBSFlatField2DOutcomeF Class");
    EXPECT_EQ(KeyValue(u"{EC6F4B45-C5E9-4095-9D25-4D3A038F9685}", nullptr, nullptr),
              u"Tessaro.CoBSFlatField3DTaskD Class");
    EXPECT_EQ(tessaro_registry::OpenHandleCount(), handles);

    EXPECT_EQ(unregisterServer_(), S_OK);
    EXPECT_EQ(servertest::Narrow(servertest::DumpClasses()), servertest::Narrow(before));
    EXPECT_EQ(unregisterServer_(), SELFREG_E_CLASS) << "nothing left to remove";
    EXPECT_EQ(tessaro_registry::OpenHandleCount(), handles);
}

// The task and the stream it marshals to, read back.
std::vector<uint8_t> TaskStream(IUnknown* task)
{
    IMarshal* m = nullptr;
    EXPECT_EQ(task->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&m)), S_OK);
    IStream* s = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    // Calls the object's own MarshalInterface instead of CoMarshalInterface, so the stream holds
    // just the task's data without COM's header. That is why the bytes can be compared directly
    // and parsed from the start.
    EXPECT_EQ(m->MarshalInterface(s, IID_IBSJob, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0), S_OK);
    m->Release();
    ULARGE_INTEGER end{};
    LARGE_INTEGER zero{};
    // A move of zero from the current position returns how much was written. The stream is then
    // rewound, as reading starts at the current position.
    s->Seek(zero, STREAM_SEEK_CUR, &end);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<uint8_t> bytes(size_t(end.QuadPart));
    ULONG got = 0;
    s->Read(bytes.data(), ULONG(bytes.size()), &got);
    s->Release();
    return bytes;
}

TEST_F(RealModule, TaskCreatedByComFilledAndCopiedIntoAnotherApartment)
{
    ASSERT_EQ(registerServer_(), S_OK);
    IBSFlatField2DTaskD* task = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_CoBSFlatField2DTaskD, nullptr, CLSCTX_INPROC_SERVER, IID_IBSFlatField2DTaskD,
                               reinterpret_cast<void**>(&task)),
              S_OK);
    EXPECT_EQ(ModuleObjectCount(), 0) << "the object is the module's, not this program's";
    EXPECT_EQ(canUnload_(), S_FALSE);

    // The second SetParameters call must replace this one completely, which the values read back
    // at the end confirm.
    auto replaced = MakeRelief<FlatField2DInputD>(9);
    ASSERT_EQ(task->SetParameters(2, &replaced, 7, 1), S_OK);
    auto relief = MakeRelief<FlatField2DInputD>(3, 0.5);
    ASSERT_EQ(task->SetParameters(3, &relief, 4, 6), S_OK);
    // The task takes the arrays out of the caller's struct and leaves them empty, while plain
    // values such as the origin stay readable.
    EXPECT_EQ(relief.valueLayers.items, nullptr);
    EXPECT_EQ(relief.normalLayers.count, 0);
    EXPECT_EQ(relief.origin.x, 100.5);
    auto det = MakeRelief<FlatField2DInputD>(2);
    ASSERT_EQ(task->AddDeterminedProperty(&det, 3, 0.25), S_OK);
    auto stoch = MakeStochastic<StochasticPropertyInputD>(5);
    ASSERT_EQ(task->AddStochasticProperty(&stoch, 2, 0.0), S_OK);
    EXPECT_EQ(det.valueLayers.items, nullptr);
    EXPECT_EQ(stoch.trendLayers.items, nullptr);
    // A null input is refused without touching the stored parameters: the mode read back later is
    // 3, not the 2 passed here.
    EXPECT_EQ(task->SetParameters(2, nullptr, 1, 1), E_POINTER);

    // Taken now, because the task is released before the copy exists.
    const std::vector<uint8_t> original = TaskStream(task);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(CoMarshalInterface(stream, IID_IBSJob, task, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
    EXPECT_EQ(task->Release(), 0u);
    EXPECT_EQ(canUnload_(), S_OK) << "by value: nothing of the client's task is kept";
    LARGE_INTEGER zero{};
    // Marshalling left the position at the end, and unmarshalling reads from the current position.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);

    std::vector<uint8_t> copied;
    {
        StaThread other([&] {
            IBSJob* job = nullptr;
            // A failed ASSERT leaves only this lambda, not the test. The copied bytes would then
            // stay empty and the comparison below would fail.
            ASSERT_EQ(CoUnmarshalInterface(stream, IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);
            copied = TaskStream(job);
            IBSFlatField2DTaskD* own = nullptr;
            EXPECT_EQ(job->QueryInterface(IID_IBSFlatField2DTaskD, reinterpret_cast<void**>(&own)), S_OK);
            own->Release();
            EXPECT_EQ(job->Release(), 0u);
        });
    }
    stream->Release();
    // Marshalling the copy again must give the same bytes, so nothing is lost or reordered on the
    // way.
    EXPECT_EQ(copied, original);

    wiretest::TestStream read(copied);
    FlatField2DTaskDataD back{};
    ReadFlatField2DTask(&read, back);
    // The numbers 3, 4 and 6 come from the second SetParameters call. Neither the replaced 2, 7, 1
    // nor the refused null call left a trace.
    EXPECT_EQ(back.mode, 3);
    EXPECT_EQ(back.cellRatio, 4);
    EXPECT_EQ(back.threadCount, 6);
    ASSERT_NE(back.input, nullptr);
    EXPECT_EQ(back.input->origin.x, 100.5);
    ASSERT_EQ(back.input->valueLayers.items[0].count, 3);
    EXPECT_EQ(back.input->valueLayers.items[0].items[1].value, 11.5);
    ASSERT_EQ(back.properties.determined.count, 1);
    EXPECT_EQ(back.properties.determinedSlopeWeights.items[0], 0.25);
    ASSERT_EQ(back.properties.stochastic.count, 1);
    EXPECT_EQ(back.properties.stochastic.items[0].realisationCount, 5);
    // The data read back belongs to the test, not to a task, so it is freed here.
    DestroyFlatField2DTaskData(back);
    FlatField2DInputD::DestroyMembers(&replaced);
}

// Compares bit for bit through the row pointers, so 0.0 and -0.0 would count as different. A
// failed ASSERT returns from this helper only.
template <class Real>
void ExpectSameTable(const RowTable<Real>& a, const RowTable<Real>& b)
{
    ASSERT_EQ(a.rowCount, b.rowCount);
    ASSERT_EQ(a.colCount, b.colCount);
    for (int32_t i = 0; i < a.rowCount; ++i)
        ASSERT_EQ(std::memcmp(a.rows[i], b.rows[i], sizeof(Real) * size_t(a.colCount)), 0) << i;
}

TEST_F(RealModule, OutcomeIsPulledAcrossAsAStreamAndRebuiltEqual)
{
    ASSERT_EQ(registerServer_(), S_OK);
    // Big enough for several 64 KB pulls.
    const int rows = 120, cols = 150;
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    // Only this program's objects are counted here. The sender is made by a direct Create call and
    // is included, while the received outcome is not.
    const int32_t before = ModuleObjectCount();
    {
        StaThread sender([&] {
            auto results = MakeResults<FlatField2DOutcomeDataF>(rows, cols);
            IBSOutcome* outcome = CoBSFlatField2DOutcomeF::Create(results);
            ASSERT_EQ(CoMarshalInterface(stream, IID_IBSOutcome, outcome, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL),
                      S_OK);
            // The results left with the marshalling; they go once.
            IBSFlatField2DOutcomeF* own = nullptr;
            outcome->QueryInterface(IID_IBSFlatField2DOutcomeF, reinterpret_cast<void**>(&own));
            RowTable<SurfaceNodeT<float>> gone;
            // Taking results that have already gone succeeds with an empty table, but marshalling
            // a second time fails, as there is nothing left to send.
            EXPECT_EQ(own->TakeGridValues(&gone), S_OK);
            EXPECT_EQ(gone.rows, nullptr);
            own->Release();
            IMarshal* m = nullptr;
            outcome->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&m));
            IStream* second = nullptr;
            CreateStreamOnHGlobal(nullptr, TRUE, &second);
            EXPECT_EQ(m->MarshalInterface(second, IID_IBSOutcome, outcome, MSHCTX_LOCAL, nullptr, 0),
                      wiretest::kInternal);
            second->Release();
            m->Release();
            outcome->Release(); // the stream stub keeps it
        });
        // Every pointer the sender held has been released, so the one extra object is kept alive
        // by the marshalled reference alone.
        EXPECT_EQ(ModuleObjectCount(), before + 1);

        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        IBSFlatField2DOutcomeF* received = nullptr;
        // It was marshalled as IBSOutcome, and asking for the specific interface directly fails.
        // That attempt must not use up the marshalled data: after a rewind the same stream is
        // unmarshalled successfully.
        ASSERT_EQ(CoUnmarshalInterface(stream, IID_IBSFlatField2DOutcomeF, reinterpret_cast<void**>(&received)),
                  E_NOINTERFACE);
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        IBSOutcome* outcome = nullptr;
        ASSERT_EQ(CoUnmarshalInterface(stream, IID_IBSOutcome, reinterpret_cast<void**>(&outcome)), S_OK);
        // The sender's release need not have happened when unmarshalling returns, so the count is
        // awaited rather than checked once.
        EXPECT_TRUE(PumpUntil([&] { return ModuleObjectCount() == before; }))
            << "the sender goes once its results are pulled";
        ASSERT_EQ(outcome->QueryInterface(IID_IBSFlatField2DOutcomeF, reinterpret_cast<void**>(&received)), S_OK);
        outcome->Release();

        // The sender's results are gone, so an equal set is built from the same dimensions for
        // comparison.
        auto expected = MakeResults<FlatField2DOutcomeDataF>(rows, cols);
        RealPairT<float> origin{};
        float step = 0, angle = 0;
        CellPair low{}, high{};
        int32_t ratio = 0;
        EXPECT_EQ(received->GetGridGeometry(&origin, &step, &angle, &low, &high, &ratio), S_OK);
        EXPECT_EQ(origin.x, expected.geometry.origin.x);
        EXPECT_EQ(step, expected.geometry.step);
        EXPECT_EQ(high.col, expected.geometry.high.col);
        EXPECT_EQ(ratio, expected.geometry.cellRatio);
        // Each Take call moves one result into this struct, which then owns it and is destroyed
        // separately from the outcome.
        FlatField2DOutcomeDataF got{};
        received->TakeGridValues(&got.reliefNodes);
        received->TakeValueLayerFits(&got.valueLayerFits);
        received->TakePropertyValues(&got.propertyValues);
        received->TakeStochasticPropertyValues(&got.stochasticPropertyValues);
        ExpectSameTable(got.reliefNodes, expected.reliefNodes);
        ASSERT_EQ(got.valueLayerFits.count, 1);
        ASSERT_EQ(got.valueLayerFits.items[0].count, 3);
        EXPECT_EQ(got.valueLayerFits.items[0].items[2], 3.5f);
        ASSERT_EQ(got.propertyValues.count, 1);
        ExpectSameTable(got.propertyValues.items[0], expected.propertyValues.items[0]);
        ASSERT_EQ(got.stochasticPropertyValues.count, 1);
        EXPECT_EQ(got.stochasticPropertyValues.items[0].tables[1][0][1], 11.0f);
        DestroyFlatField2DOutcomeData(got);
        DestroyFlatField2DOutcomeData(expected);
        EXPECT_EQ(received->Release(), 0u) << "what was not taken goes with the outcome";
    }
    stream->Release();
}

TEST_F(RealModule, AnOutcomeNeverUnmarshalledIsReleasedWithItsData)
{
    ASSERT_EQ(registerServer_(), S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    const int32_t before = ModuleObjectCount();
    StaThread sender([&] {
        auto results = MakeResults<FlatField2DOutcomeDataD>(2, 3);
        IBSOutcome* outcome = CoBSFlatField2DOutcomeD::Create(results);
        ASSERT_EQ(CoMarshalInterface(stream, IID_IBSOutcome, outcome, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
        outcome->Release();
    });
    EXPECT_EQ(ModuleObjectCount(), before + 1);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    // Gives up the marshalled reference without building a receiver. It reads from the current
    // position, hence the rewind, and the sender then has no reference left.
    EXPECT_EQ(CoReleaseMarshalData(stream), S_OK);
    EXPECT_TRUE(PumpUntil([&] { return ModuleObjectCount() == before; })) << "the sending outcome is gone";
    stream->Release();
}

} // namespace
