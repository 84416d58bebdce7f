// A rifted package task through the real job-control server: the outcome
// that comes back by value must equal the same task run in this process,
// byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/tests/ChildProcesses.h"
#include "engine/package/tests/PackageTestSupport.h"
#include "interfaces/ComInterfaces.h"
#include "interfaces/JobInterfaces.h"
#include "interfaces/OutcomeRecords.h"
#include "platform/registry/Registry.h"
#include "platform/win/MessageQueue.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers "go on" and keeps the stage names; the release of the server's
// reference arrives as a call served while the test looks at its queue.
class GoOnCallback final : public IJobCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        *ppv = nullptr;
        // IID_IUnknown and IID_IJobCallback get the same pointer; anything else leaves with *ppv
        // already null and the count untouched.
        if (!(riid == IID_IUnknown) && !(riid == IID_IJobCallback))
            return E_NOINTERFACE;
        *ppv = static_cast<IJobCallback*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    // Counts only and deletes nothing, because the object lives on the test's stack and must
    // outlast the last release.
    ULONG Release() override { return ULONG(--refs); }
    // Copies the title and stage names into own strings, so they can be compared after the call
    // has returned. A null title is kept as an empty string.
    HRESULT BeginStages(const WCHAR* t, int16_t count, const WCHAR** stageNames) override
    {
        title = t ? t : u"";
        for (int16_t k = 0; k < count; ++k)
            names.emplace_back(stageNames[k]);
        return S_OK;
    }
    HRESULT Progress(int16_t, double, int* command) override
    {
        *command = kJobGoOn;
        return S_OK;
    }
    HRESULT QueueStatus(int, int, int, int* command) override
    {
        *command = kJobGoOn;
        return S_OK;
    }
    HRESULT Reserved6() override { return S_OK; }
    // Polls up to 5000 times with a 1 ms sleep, so it gives up after roughly five seconds or more.
    // PM_NOREMOVE leaves posted messages in the queue, while the peek itself lets a pending
    // incoming call run on this thread.
    bool WaitUntilReleased()
    {
        for (int i = 0; i < 5000 && refs != 1; ++i) {
            MSG m;
            PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
            Sleep(1);
        }
        return refs == 1;
    }

    // The test's own reference; a return to 1 means that nobody else holds the callback.
    int refs = 1;
    std::u16string title;
    std::vector<std::u16string> names;
};

// Owns the arrays that TakeResults moves out of an outcome, so they can still be read after the
// outcome is released.
struct PackageResults {
    KVS::DynArray<PackageSurfaceMeshT<double>> meshes{};
    KVS::DynArray<PackageCellGridT<double>> grids{};
    ~PackageResults()
    {
        // FreeContainer is given KVS::Array values, so the items and count of each DynArray are
        // wrapped first.
        KVS::Array<PackageSurfaceMeshT<double>> m{meshes.items, meshes.count};
        KVS::Array<PackageCellGridT<double>> g{grids.items, grids.count};
        FreeContainer(m);
        FreeContainer(g);
    }
};

// Returns void because the ASSERT macros need it. The reference from QueryInterface is given back
// here; the caller keeps and releases its own on outcome.
void TakeResults(IUnknown* outcome, PackageResults& out)
{
    IBSRiftPackageLDOutcomeD* own = nullptr;
    ASSERT_EQ(outcome->QueryInterface(IID_IBSRiftPackageLDOutcomeD, reinterpret_cast<void**>(&own)), S_OK);
    EXPECT_EQ(own->TakeSurfaceMeshes(&out.meshes), S_OK);
    EXPECT_EQ(own->TakeInterlayerGrids(&out.grids), S_OK);
    own->Release();
}

// Compares bits, not values: 0.0 and -0.0 would differ, while NaNs with equal bits would match.
// Counts and dimensions are asserted first so that neither side is read past its end.
void ExpectSameResults(const PackageResults& got, const PackageResults& want)
{
    ASSERT_EQ(got.meshes.count, want.meshes.count);
    for (int32_t m = 0; m < got.meshes.count; ++m) {
        const auto &a = got.meshes.items[m], &b = want.meshes.items[m];
        ASSERT_EQ(a.count, b.count) << m;
        EXPECT_EQ(std::memcmp(a.items, b.items, size_t(a.count) * sizeof(*a.items)), 0) << m;
    }
    ASSERT_EQ(got.grids.count, want.grids.count);
    for (int32_t g = 0; g < got.grids.count; ++g) {
        const auto &a = got.grids.items[g], &b = want.grids.items[g];
        ASSERT_EQ(a.d0, b.d0);
        ASSERT_EQ(a.d1, b.d1);
        ASSERT_EQ(a.d2, b.d2);
        // Each tables[l][r] points to its own run of d2 cells, so the cells are compared run by
        // run.
        for (int32_t l = 0; l < a.d0; ++l)
            for (int32_t r = 0; r < a.d1; ++r)
                EXPECT_EQ(std::memcmp(a.tables[l][r], b.tables[l][r], size_t(a.d2) * sizeof(PackageCellT<double>)), 0)
                    << g << " " << l << " " << r;
    }
}

class PackageEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = e2e::NewPrivateRuntime("e2epkg");
        ASSERT_FALSE(dir_.empty());
        tessaro_registry::CloseDatabase();
        // In a single-threaded apartment incoming calls reach this thread through its message
        // queue, which is what WaitUntilReleased relies on.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        RegisterJobControlInterfaces();
    }
    void TearDown() override
    {
        // COM goes down first, then the registry database is closed, and only then is the folder
        // deleted. The error_code overload keeps a failed removal from throwing.
        CoUninitialize();
        tessaro_registry::CloseDatabase();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    e2e::Watchdog watchdog_{90s};
};

// Two surfaces whose data cross around an interlayer, cut by a rift, the
// interlayer sampled.
TEST_F(PackageEndToEnd, APackageTaskRunByTheServerGivesTheInProcessOutcome)
{
    // Both registrations must succeed before the CoCreateInstance calls below, which look up the
    // module's task class and the program's job-control class.
    ASSERT_EQ(e2e::RunChild({TESSARO_REGSVR_PATH, TESSARO64_MODULE_PATH}, 20s), 0);
    ASSERT_EQ(e2e::RunChild({TESSARO_PROGRAM_PATH, "/regserver"}, 20s), 0);

    IBSRiftPackageLDTaskD* task = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_CoBSRiftPackageLDTaskD, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                               IID_IBSRiftPackageLDTaskD, reinterpret_cast<void**>(&task)),
              S_OK);
    {
        // The record and the surface specs end with this scope, before either run, so both runs
        // work from what the task holds by itself.
        PackageRecord<double> r(2, 3);
        r.AddRift({RiftSegmentT<double>{1.375, -0.5, 1.375, 2.5}}, 2.0);
        SurfaceSpec<double> upper, lower;
        upper.points = SampledPoints<double>(2, 3, [](double x, double) { return 1.0 - 0.5 * x; });
        upper.prevOffset = 0.1;
        // As formulas, without the offset, the surfaces meet at y = 0 where 1 - 0.5x = -0.5 + x/3,
        // that is at x = 1.8, to the right of the rift at x = 1.375.
        lower.points = SampledPoints<double>(2, 3, [](double x, double y) { return -0.5 + x / 3.0 + 0.01 * y; });
        AppendSurface(r.Root(), upper);
        AppendInterlayer(r.Root());
        AppendSurface(r.Root(), lower);
        ASSERT_EQ(task->SetParameters(3, &r.record, 2, 2), S_OK);
    }
    const ResamplingParametersD block{{1.0, 0.0, 0.5, 2.0, 0.25, 1.5}};
    ASSERT_EQ(task->SetResamplingParameters(&block, 0.01), S_OK);
    IBSJob* job = nullptr;
    ASSERT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);

    IRemoteJobControl* control = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_RemoteJobControl, nullptr, CLSCTX_SERVER, IID_IRemoteJobControl,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    GoOnCallback callback;
    IUnknown* outcome = nullptr;
    ASSERT_EQ(control->RunJob(job, u"internal", nullptr, 4, &callback, &outcome), S_OK);
    ASSERT_NE(outcome, nullptr);
    PackageResults remote;
    TakeResults(outcome, remote);
    // Zero shows that TakeResults kept no reference; remote now owns the arrays by itself.
    EXPECT_EQ(outcome->Release(), 0u);
    EXPECT_EQ(callback.title, u"Calculate");
    EXPECT_EQ(callback.names, (std::vector<std::u16string>{u"Stage 0"}));
    // The callback is a local variable, so the server's reference has to be gone before this
    // function ends.
    EXPECT_TRUE(callback.WaitUntilReleased());

    IUnknown* local = nullptr;
    // The same job object runs again, now directly and without a callback, to give the reference
    // result.
    ASSERT_EQ(job->Run(nullptr, &local), S_OK);
    PackageResults inProcess;
    TakeResults(local, inProcess);
    local->Release();
    // Fixed counts, two surfaces and one interlayer, keep two equally empty outcomes from passing
    // as equal.
    ASSERT_EQ(inProcess.meshes.count, 2);
    ASSERT_EQ(inProcess.grids.count, 1);
    EXPECT_EQ(inProcess.grids.items[0].d0, 4);
    ExpectSameResults(remote, inProcess);

    // job is a second reference obtained from the task, so it goes first; only then can the task's
    // count reach zero.
    job->Release();
    EXPECT_EQ(task->Release(), 0u);
    EXPECT_EQ(control->Release(), 0u);
}

} // namespace
