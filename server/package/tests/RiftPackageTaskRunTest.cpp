// Runs of the rifted package task object in this process: filled through
// its own interface, run through IBSJob, its results taken through the
// outcome's getters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/package/tests/PackageTestSupport.h"
#include "server/package/RiftPackageTasks.h"
#include "server/common/tests/ServerTestSupport.h"

using servertest::RecordingSink;

namespace {

// Maps a real type to its task class, interfaces and ids, so that each test body is written once
// for float and double.
template <class Real>
struct PackageKinds;
template <>
struct PackageKinds<float> {
    using Task = CoBSRiftPackageLDTaskF;
    using Own = IBSRiftPackageLDTaskF;
    using OutcomeOwn = IBSRiftPackageLDOutcomeF;
    static constexpr const IID& own = IID_IBSRiftPackageLDTaskF;
    static constexpr const IID& outcomeOwn = IID_IBSRiftPackageLDOutcomeF;
};
template <>
struct PackageKinds<double> {
    using Task = CoBSRiftPackageLDTaskD;
    using Own = IBSRiftPackageLDTaskD;
    using OutcomeOwn = IBSRiftPackageLDOutcomeD;
    static constexpr const IID& own = IID_IBSRiftPackageLDTaskD;
    static constexpr const IID& outcomeOwn = IID_IBSRiftPackageLDOutcomeD;
};

// Owns the lists taken from an outcome and frees them even when a failed assertion ends the test
// early.
template <class Real>
struct Taken {
    KVS::DynArray<PackageSurfaceMeshT<Real>> meshes{};
    KVS::DynArray<PackageCellGridT<Real>> grids{};
    ~Taken()
    {
        KVS::Array<PackageSurfaceMeshT<Real>> m{meshes.items, meshes.count};
        KVS::Array<PackageCellGridT<Real>> g{grids.items, grids.count};
        FreeContainer(m);
        FreeContainer(g);
    }
};

// Returns the task with one reference, which the test must release.
template <class Real>
typename PackageKinds<Real>::Own* NewTask()
{
    void* p = nullptr;
    EXPECT_EQ(PackageKinds<Real>::Task::CreateInstance(PackageKinds<Real>::own, &p), S_OK);
    return static_cast<typename PackageKinds<Real>::Own*>(p);
}

template <class Real>
HRESULT RunTask(typename PackageKinds<Real>::Own* task, IJobProgress* sink, Taken<Real>& out)
{
    IBSJob* job = nullptr;
    EXPECT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);
    // A marker value that is not null and is never dereferenced: a failed run must leave it in
    // place, which also shows that the failure path does not write null.
    IUnknown* outcome = reinterpret_cast<IUnknown*>(8);
    const HRESULT hr = job->Run(sink, &outcome);
    // The outcome has its own reference, so the job can go before the result is looked at.
    job->Release();
    if (hr != S_OK) {
        EXPECT_EQ(outcome, reinterpret_cast<IUnknown*>(8));
        return hr;
    }
    typename PackageKinds<Real>::OutcomeOwn* own = nullptr;
    EXPECT_EQ(outcome->QueryInterface(PackageKinds<Real>::outcomeOwn, reinterpret_cast<void**>(&own)), S_OK);
    EXPECT_EQ(own->TakeSurfaceMeshes(&out.meshes), S_OK);
    EXPECT_EQ(own->TakeInterlayerGrids(&out.grids), S_OK);
    // The lists are gone: a second call with an empty list leaves it empty,
    // passing back the list received changes nothing.
    KVS::DynArray<PackageSurfaceMeshT<Real>> again{};
    EXPECT_EQ(own->TakeSurfaceMeshes(&again), S_OK);
    EXPECT_EQ(again.items, nullptr);
    // A null target is refused before the list is examined, even though the list is already empty
    // by now.
    EXPECT_EQ(own->TakeSurfaceMeshes(nullptr), E_POINTER);
    own->Release();
    outcome->Release();
    return hr;
}

// A plane of height h over the 2 x 3 window.
template <class Real>
SurfaceSpec<Real> Plane(double h, double tilt = 0.1)
{
    SurfaceSpec<Real> s;
    // Heights rise by the tilt per unit of x and fall by 0.05 per unit of y, so the surface's mean
    // height is its height at the window's centre.
    s.points = SampledPoints<Real>(2, 3, [=](double x, double y) { return h + tilt * x - 0.05 * y; });
    return s;
}

// Averages z over the triangle corners: 48 triangles give 144 values. The lower bound of 1 on the
// count makes an empty mesh return 0 instead of dividing by zero.
template <class Real>
double MeanHeight(const PackageSurfaceMeshT<Real>& mesh)
{
    double sum = 0;
    for (const auto& t : mesh)
        for (const auto& c : t.corner)
            sum += c.z;
    return sum / (3.0 * std::max(mesh.count, 1));
}

template <class Real>
class PackageRun : public ::testing::Test {
protected:
    void SetUp() override { servertest::FreshEnvironment(); }
};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(PackageRun, Reals);

struct OutputCase {
    const char* layout; // s: surface, i: interlayer, ( ): a nested package
    double resamplingSwitch;
    int32_t meshes;
    int32_t grids;
};

// Builds the members of `layout` into `level` from the top down, the
// heights falling by one per surface.
template <class Real>
const char* Fill(PackageInputT<Real>& level, const char* p, double& height)
{
    // Stops on the closing parenthesis and returns its position, so the caller's own increment
    // steps past it. For "s(s)s" from height 3 the surfaces get 3, 2 and 1, because the height is
    // shared by reference across levels. Parentheses in a layout must be balanced: without the
    // closing one, that increment would run past the end of the string.
    for (; *p && *p != ')'; ++p) {
        if (*p == 's') {
            AppendSurface(level, Plane<Real>(height));
            height -= 1.0;
        } else if (*p == 'i') {
            AppendInterlayer(level);
        } else if (*p == '(') {
            p = Fill(*AppendNested(level), p + 1, height);
        }
    }
    return p;
}

// Checks the number and order of outputs for flat and nested layouts, and that a switch of 0 or
// below yields no grids while the surfaces are still meshed.
TYPED_TEST(PackageRun, OutputsFollowTheMembersInDepthFirstOrder)
{
    using Real = TypeParam;
    const OutputCase cases[] = {
        {"s", 0.001, 1, 0},      {"sis", 0.0, 2, 0},  {"sis", 0.001, 2, 1},
        {"sis", -1.0, 2, 0},     {"s(s)s", 0.0, 3, 0}, {"sis(sis)s", 0.5, 5, 2},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " switch " + std::to_string(c.resamplingSwitch));
        PackageRecord<Real> r(2, 3);
        double height = 3.0;
        Fill(r.Root(), c.layout, height);
        auto* task = NewTask<Real>();
        ASSERT_EQ(task->SetParameters(2, &r.record, 2, 2), S_OK);
        // The record's arrays now belong to the task, so the test's record is left without
        // members.
        EXPECT_EQ(r.record.rootPackage.members.items, nullptr);
        ResamplingParametersT<Real> block{{Real(1), Real(0), Real(1), Real(1), Real(1), Real(1)}};
        ASSERT_EQ(task->SetResamplingParameters(&block, Real(c.resamplingSwitch)), S_OK);
        RecordingSink sink;
        Taken<Real> out;
        ASSERT_EQ(RunTask<Real>(task, &sink, out), S_OK);
        // Released before the assertions on the results, which may return early.
        task->Release();
        EXPECT_EQ(sink.title, u"Calculate");
        EXPECT_EQ(sink.names, (std::vector<std::u16string>{u"Stage 0"}));
        ASSERT_EQ(out.meshes.count, c.meshes);
        ASSERT_EQ(out.grids.count, c.grids);
        // Two triangles per sub-cell of the 2 x 3 window at ratio 2; the
        // surfaces in member order, each near its own height.
        for (int32_t m = 0; m < out.meshes.count; ++m) {
            EXPECT_EQ(out.meshes.items[m].count, 2 * 4 * 6);
            // The window's centre is x 1.5, y 1, so the first plane averages 3 + 0.15 - 0.05 = 3.1
            // and the next 2.1. Planes lie 1 apart, so a tolerance of 0.05 exposes a swapped
            // order.
            EXPECT_NEAR(MeanHeight(out.meshes.items[m]), 3.0 - m + 0.1 * 1.5 - 0.05, 0.05) << m;
        }
        for (int32_t g = 0; g < out.grids.count; ++g) {
            const PackageCellGridT<Real>& grid = out.grids.items[g];
            // Four layers, and the 2 x 3 window at ratio 2 gives 4 rows of 6 cells.
            EXPECT_EQ(grid.d0, 4);
            EXPECT_EQ(grid.d1, 4);
            EXPECT_EQ(grid.d2, 6);
            ASSERT_NE(grid.tables, nullptr);
        }
    }
}

TYPED_TEST(PackageRun, RefusalsProduceNoOutcome)
{
    using Real = TypeParam;
    {
        // A task that never received its parameters has no input record to run.
        auto* empty = NewTask<Real>();
        RecordingSink sink;
        Taken<Real> out;
        EXPECT_EQ(RunTask<Real>(empty, &sink, out), HRESULT(0x85210002u));
        empty->Release();
    }
    struct Case {
        int32_t mode;
        int32_t ratio;
        HRESULT code;
        bool declared;
    };
    // A mode outside 2 and 3 is refused before the progress is declared, so the sink sees no begin
    // call. An unusable ratio comes to light at the meshing, after the declaration, so the sink
    // sees one.
    for (const Case& c : {Case{4, 2, E_NOTIMPL, false}, Case{1, 2, E_NOTIMPL, false},
                          Case{2, 7, HRESULT(0x8521000Bu), true}, Case{3, 0, HRESULT(0x8521000Bu), true}}) {
        SCOPED_TRACE(c.mode * 100 + c.ratio);
        PackageRecord<Real> r(2, 3);
        // The surface is needed for the ratio cases, because a ratio is checked when a surface is
        // meshed.
        AppendSurface(r.Root(), Plane<Real>(1.0));
        auto* task = NewTask<Real>();
        ASSERT_EQ(task->SetParameters(c.mode, &r.record, c.ratio, 1), S_OK);
        RecordingSink sink;
        Taken<Real> out;
        EXPECT_EQ(RunTask<Real>(task, &sink, out), c.code);
        EXPECT_EQ(sink.beginCalls, c.declared ? 1 : 0);
        task->Release();
    }
}

// The records differ in surface count and height, so the results tell which one was run. Mode 3
// also gets a successful run here.
TYPED_TEST(PackageRun, ASecondRecordReplacesTheFirst)
{
    using Real = TypeParam;
    PackageRecord<Real> first(2, 3), second(2, 3);
    AppendSurface(first.Root(), Plane<Real>(1.0));
    AppendSurface(second.Root(), Plane<Real>(5.0));
    AppendSurface(second.Root(), Plane<Real>(2.0));
    auto* task = NewTask<Real>();
    ASSERT_EQ(task->SetParameters(2, &first.record, 2, 1), S_OK);
    ASSERT_EQ(task->SetParameters(3, &second.record, 2, 1), S_OK);
    // The null record is refused before any field is stored, so the second record must survive
    // this call.
    EXPECT_EQ(task->SetParameters(3, nullptr, 2, 1), E_POINTER);
    Taken<Real> out;
    // Runs without a progress sink, which is allowed.
    ASSERT_EQ(RunTask<Real>(task, nullptr, out), S_OK);
    task->Release();
    ASSERT_EQ(out.meshes.count, 2);
    // 5 + 0.15 - 0.05 = 5.1 is the second record's first plane; the first record's would average
    // 1.1.
    EXPECT_NEAR(MeanHeight(out.meshes.items[0]), 5.1, 0.05);
}

} // namespace
