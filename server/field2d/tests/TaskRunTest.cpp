// Runs of the flat 2D field task through the real libtessaro64.so: created by
// COM, filled through its setters and run through IBSJob with a progress sink
// that records what it hears. The results must be the engine's own, called
// directly with the same input.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/ThreadPool.h"
#include "engine/field2d/MemoryEstimate.h"
#include "server/field2d/OutcomeBuilders.h"
#include "server/common/tests/ServerTestSupport.h"

namespace {

using servertest::FreshEnvironment;
using wiretest::HeapArray;
using wiretest::HeapDynArray;

// The literals carry the top bit, so each is written unsigned and cast: as an HRESULT it becomes
// negative, which COM's FAILED test takes for a failure. The tests compare with the exact code and
// not only with failure, because the code tells at which check a run gave up.
constexpr HRESULT kParamCode = static_cast<HRESULT>(0x8521000Bu);
constexpr HRESULT kInvalidParamCode = static_cast<HRESULT>(0x852102D0u);
constexpr HRESULT kAbortedCode = static_cast<HRESULT>(0x852102C9u);
constexpr HRESULT kInternalCode = static_cast<HRESULT>(0x85210002u);
constexpr HRESULT kOutOfMemoryCode = static_cast<HRESULT>(0x85210004u);

// An environment setting of the run for the life of the object.
class ScopedSetting {
public:
    // The last argument of setenv makes it replace a value that is already there. Only the pointer
    // to the name is kept, so the name must outlive the object, as the string literals passed here
    // do. The destructor unsets the variable and does not bring back an earlier value, so two
    // objects for one name must not overlap.
    ScopedSetting(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~ScopedSetting() { unsetenv(name_); }
    // A copy would unset the variable in its own destructor while the first object still counts on
    // it.
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    const char* name_;
};

using servertest::RecordingSink;

// ---------------------------------------------------------------------------
// Input records as clients build them, on the heap.

template <class Real>
using InputOf = std::conditional_t<std::is_same_v<Real, float>, FlatField2DInputF, FlatField2DInputD>;

// A position in grid units, turned into world coordinates only when a record is built. The tests'
// points reach 4.5 in u and 3.8 in v, so they lie inside the window of 4 by 5 cells only if u runs
// along the side of five.
struct PointSpec {
    double u, v, value;
    bool exact;
};

// A record over cells [0, 4) x [0, 5) of a rotated grid with value points at
// the given grid positions and one normal point.
template <class Real>
InputOf<Real> MakeInput(const std::vector<PointSpec>& points, double normalValue, double tilt)
{
    InputOf<Real> r{};
    r.origin = {Real(10), Real(-4)};
    r.cellStep = Real(2.5);
    r.angle = Real(30);
    // The metric is built in double for both precisions and must repeat the origin, step and angle
    // set just above. Each coordinate is then rounded once, in the cast to Real, so float and
    // double records describe the same places.
    GridMetric2DRef metric(GridMetric2D::CreateD({10, -4}, 2.5, 30));
    auto world = [&](double u, double v, Real& x, Real& y) {
        double wx, wy;
        metric->GridToWorld(u, v, wx, wy);
        x = Real(wx);
        y = Real(wy);
    };
    // The items come from KVS::MemAlloc because the record is freed through the KVS side: the
    // tests call DestroyMembers on the records they pass to the engine themselves. Records given
    // to a task's setter are not destroyed by the tests afterwards.
    KVS::Array<ValuePointT<Real>> layer;
    layer.items = static_cast<ValuePointT<Real>*>(KVS::MemAlloc(sizeof(ValuePointT<Real>) * points.size()));
    layer.count = int32_t(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        ValuePointT<Real>& p = layer.items[i];
        world(points[i].u, points[i].v, p.x, p.y);
        p.value = Real(points[i].value);
        p.weight = Real(1);
        p.exact = points[i].exact ? 1 : 0;
    }
    // An empty second layer keeps its place in the fits.
    r.valueLayers = HeapDynArray<KVS::Array<ValuePointT<Real>>>({layer, KVS::Array<ValuePointT<Real>>{}});
    // The normal is given as (tilt, 0, 1) and is not scaled to unit length. A tilt of 0 asks for a
    // vertical normal, which fits level data; the relief uses 0.3 to ask for a slope at this
    // point.
    NormalPointT<Real> n{};
    world(2.5, 1.5, n.x, n.y);
    n.nx = Real(tilt);
    n.ny = Real(0);
    n.nz = Real(1);
    n.normalWeight = Real(1);
    n.value = Real(normalValue);
    n.valueWeight = Real(1);
    r.normalLayers = HeapDynArray<KVS::Array<NormalPointT<Real>>>({HeapArray<NormalPointT<Real>>({n})});
    // Four by five cells. With a cell ratio k a result has 4k + 1 rows and 5k + 1 columns, because
    // both borders carry nodes: ratio 2 gives 9 by 11 and ratio 3 gives 13 by 16. The sizes
    // expected in the tests below follow from this window.
    r.windowLow = {0, 0};
    r.windowHigh = {4, 5};
    r.weights = {Real(1), Real(1), Real(1), Real(1)};
    r.anisotropy = {Real(1), Real(0)};
    // Infinite bounds leave the fitted values unlimited on both sides, so the comparisons see the
    // fit itself and no clipping.
    r.lowerBound = -std::numeric_limits<Real>::infinity();
    r.upperBound = std::numeric_limits<Real>::infinity();
    r.constraintPrecision = Real(1e-6);
    return r;
}

// Only the point at (2, 2) is exact. The first test expects the surface to meet it within a
// tolerance, while the other five only pull on the fit.
const std::vector<PointSpec> kRelief = {
    {0.5, 0.5, 3.0, false}, {4.5, 0.5, 5.0, false}, {2.0, 2.0, 8.0, true},
    {0.5, 3.5, 4.0, false}, {4.5, 3.5, 1.0, false}, {3.3, 2.7, 6.0, false},
};
const std::vector<PointSpec> kProperty = {
    {1.0, 1.0, 0.1, false}, {4.0, 1.0, 0.3, false}, {2.5, 3.0, 0.2, true}, {0.2, 3.8, 0.25, false},
};

template <class Real>
using StochasticOf =
    std::conditional_t<std::is_same_v<Real, float>, StochasticPropertyInputF, StochasticPropertyInputD>;

// A stochastic record over the relief's window and grid: the property's
// points as its trend layer and one conditioning point.
template <class Real>
StochasticOf<Real> MakeStochasticInput(const std::vector<PointSpec>& points, int32_t realisations)
{
    StochasticOf<Real> r{};
    r.origin = {Real(10), Real(-4)};
    r.cellStep = Real(2.5);
    r.angle = Real(30);
    GridMetric2DRef metric(GridMetric2D::CreateD({10, -4}, 2.5, 30));
    // The last member, the exact flag, is always 0 here. The flag of a PointSpec is therefore
    // dropped: the third point of kProperty is exact in a determined property but an ordinary
    // trend point in a stochastic one.
    auto point = [&](double u, double v, double value) {
        double wx, wy;
        metric->GridToWorld(u, v, wx, wy);
        return ValuePointT<Real>{Real(wx), Real(wy), Real(value), Real(1), 0};
    };
    KVS::Array<ValuePointT<Real>> trend;
    trend.items = static_cast<ValuePointT<Real>*>(KVS::MemAlloc(sizeof(ValuePointT<Real>) * points.size()));
    trend.count = int32_t(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        trend.items[i] = point(points[i].u, points[i].v, points[i].value);
    r.trendLayers = HeapDynArray<KVS::Array<ValuePointT<Real>>>({trend});
    r.conditionLayers =
        HeapDynArray<KVS::Array<ValuePointT<Real>>>({HeapArray<ValuePointT<Real>>({point(3.5, 2.5, 0.15)})});
    r.windowLow = {0, 0};
    r.windowHigh = {4, 5};
    r.weights = {Real(1), Real(1), Real(1), Real(1)};
    r.anisotropy = {Real(1), Real(0)};
    // This count becomes the first dimension of the stochastic values, so 3 realisations over the
    // window at ratio 2 give a table of 3 by 9 by 11.
    r.realisationCount = realisations;
    r.sigmaFactor = Real(1);
    return r;
}

// The noise of a stochastic fit comes from its thread's generator, which
// nothing seeds: what is compared bit for bit runs on a fresh thread each, as
// every job does on its own apartment thread.
template <class F>
void OnFreshThread(F&& f)
{
    // The thread is joined in the same statement, so the function may capture the caller's locals
    // by reference. COM is initialised per thread, hence the pair of calls around it. A fatal
    // assertion inside the function leaves only that function: CoUninitialize still runs and the
    // caller goes on, so it has to check what it got back.
    std::thread([&f] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        f();
        CoUninitialize();
    }).join();
}

// ---------------------------------------------------------------------------

template <class Real, int M>
struct Case {
    using RealType = Real;
    // The same number goes to the engine as a template argument and to SetParameters as a run-time
    // value, so the direct calls and the task work in the same mode.
    static constexpr int kMode = M;
    using Engine = FlatFieldEngine<Real, M>;
    using Input = InputOf<Real>;
    using Task = std::conditional_t<std::is_same_v<Real, float>, IBSFlatField2DTaskF, IBSFlatField2DTaskD>;
    using Outcome = std::conditional_t<std::is_same_v<Real, float>, IBSFlatField2DOutcomeF, IBSFlatField2DOutcomeD>;
    // Class and interfaces depend on the precision alone. The two modes of one precision share
    // them and differ only in what SetParameters is told.
    static constexpr const CLSID& kClass =
        std::is_same_v<Real, float> ? CLSID_CoBSFlatField2DTaskF : CLSID_CoBSFlatField2DTaskD;
    static constexpr const IID& kTaskIid = std::is_same_v<Real, float> ? IID_IBSFlatField2DTaskF : IID_IBSFlatField2DTaskD;
    static constexpr const IID& kOutcomeIid =
        std::is_same_v<Real, float> ? IID_IBSFlatField2DOutcomeF : IID_IBSFlatField2DOutcomeD;
    // Rounding of the precision, relative to the data's size.
    static constexpr double kTolerance = std::is_same_v<Real, float> ? 2e-4 : 1e-9;

    // The two outcome interfaces name this method differently, with a D at the end for double.
    // Both branches depend on the template parameter, so if constexpr drops the one whose method
    // the interface does not have.
    static HRESULT Geometry(Outcome* o, RealPairT<Real>* origin, Real* step, Real* angle, CellPair* low,
                            CellPair* high, int32_t* ratio)
    {
        if constexpr (std::is_same_v<Real, float>)
            return o->GetGridGeometry(origin, step, angle, low, high, ratio);
        else
            return o->GetGridGeometryD(origin, step, angle, low, high, ratio);
    }
    static HRESULT GridValues(Outcome* o, RowTable<SurfaceNodeT<Real>>* out)
    {
        if constexpr (std::is_same_v<Real, float>)
            return o->TakeGridValues(out);
        else
            return o->TakeGridValuesD(out);
    }
};

// The module under test, registered in a fresh registry.
class TaskRunModule {
public:
    // The fresh environment comes first, so that COM and the registration below already work in
    // it. Fatal gtest assertions cannot be used in a constructor, so failures are only noted here
    // and each test must ask Ready() before it goes on.
    TaskRunModule()
    {
        FreshEnvironment();
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        // RTLD_LOCAL keeps the module's symbols out of the global scope. The test reaches the
        // module through dlsym and COM, while its direct engine calls do not bind to the module's
        // symbols. RTLD_NOW makes an unresolved symbol fail here and not in the middle of a run.
        module_ = dlopen(TESSARO64_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(module_, nullptr) << dlerror();
        if (!module_)
            return;
        canUnload_ = reinterpret_cast<HRESULT (*)()>(dlsym(module_, "DllCanUnloadNow"));
        auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module_, "DllRegisterServer"));
        EXPECT_EQ(reg(), S_OK);
    }
    // DllCanUnloadNow must answer S_OK, so each test has to release its tasks and outcomes before
    // this object goes out of scope; that is why it is declared first. A test that leaves early on
    // a fatal assertion may still hold objects and then fails here as well. COM is closed down
    // while the module is still mapped, and dlclose comes last.
    ~TaskRunModule()
    {
        if (canUnload_) {
            EXPECT_EQ(canUnload_(), S_OK) << "every object of the module is gone";
        }
        CoUninitialize();
        if (module_)
            dlclose(module_);
    }
    bool Ready() const { return module_ && canUnload_; }

private:
    void* module_ = nullptr;
    HRESULT (*canUnload_)() = nullptr;
};

// Returns the caller's single reference, or null when the creation failed. The function has a
// return value, so it can only use a non-fatal check, and the callers test the pointer themselves.
template <class C>
typename C::Task* NewTask()
{
    typename C::Task* task = nullptr;
    EXPECT_EQ(CoCreateInstance(C::kClass, nullptr, CLSCTX_INPROC_SERVER, C::kTaskIid, reinterpret_cast<void**>(&task)),
              S_OK);
    return task;
}

template <class C>
HRESULT RunTask(typename C::Task* task, IJobProgress* sink, IUnknown** outcome)
{
    // The job is a second interface of the task and costs a reference of its own. It is given back
    // before returning, otherwise the tests' final Release on the task would not reach 0. The
    // run's code is passed on unjudged, since many callers expect a failure.
    IBSJob* job = nullptr;
    EXPECT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);
    const HRESULT hr = job->Run(sink, outcome);
    job->Release();
    return hr;
}

// Everything an outcome hands out.
template <class C>
FlatField2DOutcomeDataT<typename C::RealType> TakeAll(IUnknown* outcome)
{
    // The caller owns what is returned and frees it with DestroyFlatField2DOutcomeData. The data
    // outlives the outcome: the tests release the outcome first and read the tables afterwards. If
    // the outcome lacks the interface, the check is noted and an empty record comes back.
    FlatField2DOutcomeDataT<typename C::RealType> d{};
    typename C::Outcome* own = nullptr;
    EXPECT_EQ(outcome->QueryInterface(C::kOutcomeIid, reinterpret_cast<void**>(&own)), S_OK);
    if (!own)
        return d;
    RealPairT<typename C::RealType> origin{};
    EXPECT_EQ(C::Geometry(own, &origin, &d.geometry.step, &d.geometry.angle, &d.geometry.low, &d.geometry.high,
                          &d.geometry.cellRatio),
              S_OK);
    d.geometry.origin.x = origin.x;
    d.geometry.origin.y = origin.y;
    C::GridValues(own, &d.reliefNodes);
    own->TakeValueLayerFits(&d.valueLayerFits);
    own->TakeNormalLayerFits(&d.normalLayerFits);
    own->TakeNormalLayerNormals(&d.normalLayerNormals);
    own->TakePropertyNodes(&d.propertyNodes);
    own->TakePropertyValues(&d.propertyValues);
    own->TakeStochasticPropertyNodes(&d.stochasticPropertyNodes);
    own->TakeStochasticPropertyValues(&d.stochasticPropertyValues);
    own->Release();
    return d;
}

// Sizes are compared first, because the loop indexes the rows of both tables by the sizes of the
// first. Rows are compared one at a time, each through its own pointer. The comparison is of bits,
// so 0.0 and -0.0 count as different and not as close enough. A mismatch ends this function only,
// not the calling test.
template <class T>
void ExpectSameTable(const RowTable<T>& got, const Table2D<T>& want, const char* what)
{
    ASSERT_EQ(got.rowCount, want.rowCount) << what;
    ASSERT_EQ(got.colCount, want.colCount) << what;
    for (int32_t i = 0; i < got.rowCount; ++i)
        ASSERT_EQ(std::memcmp(got.rows[i], want.rows[i], sizeof(T) * size_t(got.colCount)), 0) << what << " row " << i;
}

// The outcome and the engine use two different node types here. Comparing them with memcmp relies
// on both having the same size and the same order of members, so a change to one must be made in
// the other too.
template <class Real>
void ExpectSameNodes(const RowTable<SurfaceNodeT<Real>>& got, const Table2D<GridNode<Real>>& want, const char* what)
{
    ASSERT_EQ(got.rowCount, want.rowCount) << what;
    ASSERT_EQ(got.colCount, want.colCount) << what;
    for (int32_t i = 0; i < got.rowCount; ++i)
        ASSERT_EQ(std::memcmp(got.rows[i], want.rows[i], sizeof(GridNode<Real>) * size_t(got.colCount)), 0)
            << what << " row " << i;
}

template <class C>
class FlatField2DRun : public ::testing::Test {};

using Cases = ::testing::Types<Case<float, 2>, Case<float, 3>, Case<double, 2>, Case<double, 3>>;
// Each typed test below runs four times, once for every pairing of float or double with mode 2 or
// 3.
TYPED_TEST_SUITE(FlatField2DRun, Cases);

// One task with a relief and two determined properties is run. Its reports are checked first, then
// its results against the same chain of engine calls made by hand. The chain has to use the task's
// own ratios and slope factors, since the tables are compared bit for bit.
TYPED_TEST(FlatField2DRun, GivesTheEngineResultsAndReportsItsStagesInRange)
{
    using C = TypeParam;
    using Real = typename C::RealType;
    using Engine = typename C::Engine;
    TaskRunModule module;
    ASSERT_TRUE(module.Ready());
    typename C::Task* task = NewTask<C>();
    ASSERT_NE(task, nullptr);
    auto relief = MakeInput<Real>(kRelief, 6.5, 0.3);
    ASSERT_EQ(task->SetParameters(C::kMode, &relief, 2, 2), S_OK);
    // The two property records are equal in content. Only the arguments differ: ratio 3 with slope
    // factor 0.5 against ratio 1 with factor 0. The second one is therefore compared below with a
    // fit that gets an empty slope table.
    auto sloped = MakeInput<Real>(kProperty, 0.2, 0);
    auto flat = MakeInput<Real>(kProperty, 0.2, 0);
    ASSERT_EQ(task->AddDeterminedProperty(&sloped, 3, Real(0.5)), S_OK);
    ASSERT_EQ(task->AddDeterminedProperty(&flat, 1, Real(0)), S_OK);

    RecordingSink sink;
    // Every check reports: a run of milliseconds shows its positions inside
    // the stages, not only the closing ones.
    sink.beginDelayMs = 1;
    sink.reportDelayMs = 1;
    IUnknown* outcome = nullptr;
    {
        // The setting is dropped as soon as the run is over, so the second run further down goes
        // without it.
        const ScopedSetting interval("TESSARO_STAGE_REPORT_MS", "0");
        ASSERT_EQ(RunTask<C>(task, &sink, &outcome), S_OK);
    }
    ASSERT_NE(outcome, nullptr);
    auto got = TakeAll<C>(outcome);
    // The test holds the only reference, so this frees the outcome. What was taken from it stays
    // valid and is read to the end of the test.
    EXPECT_EQ(outcome->Release(), 0u);

    // The stages: declared once, every report on a declared stage within its
    // scale, in stage order, positions growing within a stage (the fit and
    // the sampling of a stage take ranges one after the other), each stage
    // closed at full scale.
    EXPECT_EQ(sink.beginCalls, 1);
    EXPECT_EQ(sink.title, u"Calculate");
    ASSERT_EQ(sink.names.size(), 3u);
    EXPECT_EQ(sink.names[0], u"Relief stage");
    EXPECT_EQ(sink.names[1], u"Attrib stage");
    EXPECT_EQ(sink.names[2], u"Attrib stage");
    int last = 0;
    double previous = 0;
    // Starting at -1 lets a stage without any report fail the comparison with 500 below. Each
    // report overwrites its stage's entry, so in the end the entry holds the last position of the
    // stage.
    std::vector<double> closing(3, -1);
    std::vector<int> inside(3, 0);
    for (size_t k = 0; k < sink.reports.size(); ++k) {
        const auto& r = sink.reports[k];
        // This check must be fatal, because the stage is used as an index into the two vectors of
        // three below.
        ASSERT_LT(r.stage, 3);
        EXPECT_GE(r.stage, last) << "stages run in order";
        // Positions are only compared within a stage. Reports of 490 and 500 on stage 0 may be
        // followed by 0 on stage 1: the previous position falls back to 0 with the change of
        // stage, so the new stage may start low.
        if (r.stage != last)
            previous = 0;
        EXPECT_GE(r.position, previous) << "report " << k << " of stage " << r.stage << " goes back";
        EXPECT_GE(r.position, 0.0);
        EXPECT_LE(r.position, 500.0);
        if (r.position > 0.0 && r.position < 500.0)
            ++inside[r.stage];
        last = r.stage;
        previous = r.position;
        closing[r.stage] = r.position;
    }
    EXPECT_EQ(closing, std::vector<double>(3, 500.0));
    for (int stage = 0; stage < 3; ++stage)
        EXPECT_GE(inside[stage], 2) << "reports inside stage " << stage;
    // The sink lives on the stack with a count of its own of 1. A higher count would mean that
    // somebody could still call it after the test has gone.
    EXPECT_EQ(sink.refs, 1) << "the run keeps no reference to the sink";

    // The engine, called directly on the same records.
    auto reliefIn = MakeInput<Real>(kRelief, 6.5, 0.3);
    auto slopedIn = MakeInput<Real>(kProperty, 0.2, 0);
    ThreadPool pool(2);
    SilentStageProgress silent;
    typename Engine::Field field{}, slopedFit{}, flatFit{};
    typename Engine::Slopes slopes{}, none{};
    typename Engine::Nodes nodes{}, slopedNodes{}, flatNodes{};
    Table2D<Real> slopedValues{}, flatValues{};
    // The relief has to be fitted first, since its slopes feed the fit of the first property and
    // every sampling call takes the field. The numbers are parts of a stage's scale of 500: the
    // fit covers 0 to 490 and the sampling 490 to 500.
    Engine::Fit(field, pool, reliefIn, none, silent, 0, 490);
    Engine::SampleNodes(field, nodes, pool, 2, silent, 490, 500);
    // Ratio and factor repeat those of the first AddDeterminedProperty call. Other values here
    // would give other slopes, and the sloped property would no longer match.
    Engine::SampleSlopes(field, slopes, 3, Real(0.5));
    Engine::Fit(slopedFit, pool, slopedIn, slopes, silent, 0, 490);
    Engine::SampleProperty(field, slopedNodes, pool, slopedValues, 3, slopedFit, silent, 490, 500);
    Engine::Fit(flatFit, pool, slopedIn, none, silent, 0, 490);
    Engine::SampleProperty(field, flatNodes, pool, flatValues, 1, flatFit, silent, 490, 500);

    // The origin is compared with the one in the fitted field's metric, cast to Real, and not with
    // the literals 10 and -4, so the check holds for whatever the metric stores after its own
    // arithmetic.
    EXPECT_EQ(got.geometry.origin.x, Real(field.metric->toWorld[2]));
    EXPECT_EQ(got.geometry.origin.y, Real(field.metric->toWorld[3]));
    EXPECT_EQ(got.geometry.step, Real(2.5));
    EXPECT_EQ(got.geometry.angle, Real(30));
    EXPECT_TRUE(got.geometry.low == (CellPair{0, 0}));
    EXPECT_TRUE(got.geometry.high == (CellPair{4, 5}));
    EXPECT_EQ(got.geometry.cellRatio, 2);
    ExpectSameNodes(got.reliefNodes, nodes, "relief nodes");
    EXPECT_EQ(got.reliefNodes.rowCount, 9);
    EXPECT_EQ(got.reliefNodes.colCount, 11);

    // Two layers went in and two come out, the empty one with a count of 0 at its own index. A
    // client can therefore match the fits to its layers by position.
    ASSERT_EQ(got.valueLayerFits.count, 2);
    ASSERT_EQ(got.valueLayerFits.items[0].count, int32_t(kRelief.size()));
    EXPECT_EQ(got.valueLayerFits.items[1].count, 0);
    for (int32_t j = 0; j < got.valueLayerFits.items[0].count; ++j) {
        const auto& p = reliefIn.valueLayers.items[0].items[j];
        EXPECT_EQ(got.valueLayerFits.items[0].items[j], Engine::Value(field, {p.x, p.y})) << j;
        // An exact point is met only up to rounding, so it gets ten times the tolerance of the
        // case: 2e-3 for float and 1e-8 for double. The line above still demands the engine's very
        // value.
        if (p.exact) {
            EXPECT_NEAR(got.valueLayerFits.items[0].items[j], p.value, C::kTolerance * 10) << "exact point met";
        }
    }
    ASSERT_EQ(got.normalLayerFits.count, 1);
    ASSERT_EQ(got.normalLayerNormals.count, 1);
    ASSERT_EQ(got.normalLayerNormals.items[0].count, 1);
    const auto& np = reliefIn.normalLayers.items[0].items[0];
    SurfaceNormalOf<typename Engine::RealType> n{};
    Engine::Normal(field, {np.x, np.y}, n);
    EXPECT_EQ(got.normalLayerFits.items[0].items[0], Engine::Value(field, {np.x, np.y}));
    EXPECT_EQ(got.normalLayerNormals.items[0].items[0].a, n.nx);
    EXPECT_EQ(got.normalLayerNormals.items[0].items[0].b, n.ny);
    // Normals are scaled so that their third component is exactly 1. They are not unit vectors,
    // and the first two components carry the slope.
    EXPECT_EQ(got.normalLayerNormals.items[0].items[0].c, Real(1));

    ASSERT_EQ(got.propertyNodes.count, 2);
    ASSERT_EQ(got.propertyValues.count, 2);
    ExpectSameNodes(got.propertyNodes.items[0], slopedNodes, "sloped property nodes");
    ExpectSameTable(got.propertyValues.items[0], slopedValues, "sloped property values");
    ExpectSameNodes(got.propertyNodes.items[1], flatNodes, "flat property nodes");
    ExpectSameTable(got.propertyValues.items[1], flatValues, "flat property values");
    // The two properties have their own ratios, apart from the relief's 2: ratio 3 gives 4 * 3 + 1
    // = 13 rows, and ratio 1 gives 5 * 1 + 1 = 6 columns.
    EXPECT_EQ(got.propertyNodes.items[0].rowCount, 13);
    EXPECT_EQ(got.propertyNodes.items[1].colCount, 6);
    EXPECT_EQ(got.stochasticPropertyNodes.count, 0);
    EXPECT_EQ(got.stochasticPropertyValues.count, 0);

    // The task is only read: a second run gives the same results.
    IUnknown* again = nullptr;
    // This run passes no sink, so it also shows that the sink is optional and that reporting has
    // no influence on the results.
    ASSERT_EQ(RunTask<C>(task, nullptr, &again), S_OK);
    auto second = TakeAll<C>(again);
    again->Release();
    ExpectSameNodes(second.reliefNodes, nodes, "second run");
    ExpectSameTable(second.propertyValues.items[0], slopedValues, "second run property");

    DestroyFlatField2DOutcomeData(second);
    DestroyFlatField2DOutcomeData(got);
    FreeNodeTable(nodes);
    FreeNodeTable(slopedNodes);
    FreeNodeTable(flatNodes);
    FreeNodeTable(slopedValues);
    FreeNodeTable(flatValues);
    FreeSlopeTable(slopes);
    Engine::Field::Destroy(field);
    Engine::Field::Destroy(slopedFit);
    Engine::Field::Destroy(flatFit);
    InputOf<Real>::DestroyMembers(&reliefIn);
    InputOf<Real>::DestroyMembers(&slopedIn);
    // Reaching 0 shows that neither run kept a reference to the task. It must happen before the
    // module object is destroyed, which asks whether all is released.
    EXPECT_EQ(task->Release(), 0u);
}

TYPED_TEST(FlatField2DRun, ConstantDataGivesALevelSurfaceWithUpwardNormals)
{
    using C = TypeParam;
    using Real = typename C::RealType;
    TaskRunModule module;
    ASSERT_TRUE(module.Ready());
    typename C::Task* task = NewTask<C>();
    ASSERT_NE(task, nullptr);
    std::vector<PointSpec> level = kRelief;
    // The exact point gets the same value as the others, and the record below gets a vertical
    // normal. No input then contradicts another, and the level surface is the one that meets them
    // all.
    for (auto& p : level)
        p.value = 7.25;
    auto relief = MakeInput<Real>(level, 7.25, 0);
    ASSERT_EQ(task->SetParameters(C::kMode, &relief, 3, 1), S_OK);
    auto property = MakeInput<Real>(level, 7.25, 0);
    // The slope factor is 1 and not 0 on purpose of the check: a level relief has no slopes to
    // pass on, so the property must stay level even when they are asked for.
    ASSERT_EQ(task->AddDeterminedProperty(&property, 2, Real(1)), S_OK);
    IUnknown* outcome = nullptr;
    ASSERT_EQ(RunTask<C>(task, nullptr, &outcome), S_OK);
    auto got = TakeAll<C>(outcome);
    outcome->Release();

    const double tol = C::kTolerance * 10;
    // Heights and slopes may be off by rounding, but the third component of a normal must be
    // exactly 1. The assertions leave only this lambda, so the checks after a failed call still
    // run.
    auto expectLevel = [&](const RowTable<SurfaceNodeT<Real>>& t, int32_t rows, int32_t cols) {
        ASSERT_EQ(t.rowCount, rows);
        ASSERT_EQ(t.colCount, cols);
        for (int32_t i = 0; i < t.rowCount; ++i)
            for (int32_t j = 0; j < t.colCount; ++j) {
                const auto& node = t.rows[i][j];
                ASSERT_NEAR(node.z, 7.25, tol) << i << "," << j;
                ASSERT_NEAR(node.nx, 0, tol);
                ASSERT_NEAR(node.ny, 0, tol);
                ASSERT_EQ(node.nz, Real(1));
            }
    };
    expectLevel(got.reliefNodes, 13, 16);
    ASSERT_EQ(got.propertyNodes.count, 1);
    expectLevel(got.propertyNodes.items[0], 9, 11);
    const RowTable<Real>& values = got.propertyValues.items[0];
    ASSERT_EQ(values.rowCount, 9);
    ASSERT_EQ(values.colCount, 11);
    for (int32_t i = 0; i < values.rowCount; ++i)
        for (int32_t j = 0; j < values.colCount; ++j)
            ASSERT_NEAR(values.rows[i][j], 7.25, tol);
    for (int32_t j = 0; j < got.valueLayerFits.items[0].count; ++j)
        EXPECT_NEAR(got.valueLayerFits.items[0].items[j], 7.25, tol);
    const TripleT<Real>& normal = got.normalLayerNormals.items[0].items[0];
    EXPECT_NEAR(normal.a, 0, tol);
    EXPECT_NEAR(normal.b, 0, tol);
    EXPECT_EQ(normal.c, Real(1));
    DestroyFlatField2DOutcomeData(got);
    EXPECT_EQ(task->Release(), 0u);
}

TYPED_TEST(FlatField2DRun, AStochasticPropertyIsTheEnginesProcessFitOnItsOwnStageRunAfterRun)
{
    using C = TypeParam;
    using Real = typename C::RealType;
    using Engine = typename C::Engine;
    TaskRunModule module;
    ASSERT_TRUE(module.Ready());

    // One deterministic and one stochastic property; `runs` runs of one task
    // on one fresh thread.
    auto runOnFreshThread = [](RecordingSink* sink, int runs) {
        // The vector is filled on the other thread and read only after the join. When an assertion
        // ends the lambda early it stays shorter than asked, which the size checks below catch
        // before anything is indexed.
        std::vector<FlatField2DOutcomeDataT<Real>> outs;
        OnFreshThread([&] {
            typename C::Task* task = NewTask<C>();
            ASSERT_NE(task, nullptr);
            auto relief = MakeInput<Real>(kRelief, 6.5, 0.3);
            ASSERT_EQ(task->SetParameters(C::kMode, &relief, 1, 2), S_OK);
            auto determined = MakeInput<Real>(kProperty, 0.2, 0);
            ASSERT_EQ(task->AddDeterminedProperty(&determined, 1, Real(0)), S_OK);
            auto stochastic = MakeStochasticInput<Real>(kProperty, 3);
            ASSERT_EQ(task->AddStochasticProperty(&stochastic, 2, Real(0.5)), S_OK);
            for (int k = 0; k < runs; ++k) {
                IUnknown* outcome = nullptr;
                // Only the first run gets the sink, so its reports are those of a single run and
                // the count of declared stages stays 1.
                ASSERT_EQ(RunTask<C>(task, k == 0 ? sink : nullptr, &outcome), S_OK);
                outs.push_back(TakeAll<C>(outcome));
                EXPECT_EQ(outcome->Release(), 0u);
            }
            EXPECT_EQ(task->Release(), 0u);
        });
        return outs;
    };
    RecordingSink sink;
    auto first = runOnFreshThread(&sink, 1);
    auto again = runOnFreshThread(nullptr, 2);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(again.size(), 2u);
    const auto& got = first[0];

    // Stage 2 is the stochastic property's, after the deterministic one's.
    EXPECT_EQ(sink.beginCalls, 1);
    EXPECT_EQ(sink.names, (std::vector<std::u16string>{u"Relief stage", u"Attrib stage", u"Attrib stage"}));
    int last = 0;
    std::vector<double> closing(3, -1);
    for (const auto& r : sink.reports) {
        ASSERT_LT(r.stage, 3);
        EXPECT_GE(r.stage, last);
        EXPECT_GE(r.position, 0.0);
        EXPECT_LE(r.position, 500.0);
        last = r.stage;
        closing[r.stage] = r.position;
    }
    EXPECT_EQ(closing, std::vector<double>(3, 500.0));

    // The engine, called directly on the same records on a fresh thread.
    typename Engine::Nodes nodes{};
    typename Engine::Realizations realizations{};
    // The determined property is left out of this chain, although the task fits it before the
    // stochastic one. The bits can only agree if that fit draws nothing from the thread's
    // generator, so a change that makes it draw noise would show up here.
    OnFreshThread([&] {
        auto reliefIn = MakeInput<Real>(kRelief, 6.5, 0.3);
        auto stochasticIn = MakeStochasticInput<Real>(kProperty, 3);
        ThreadPool pool(2);
        SilentStageProgress silent;
        typename Engine::Field field{};
        typename Engine::Slopes slopes{}, none{};
        typename Engine::Process process{};
        Engine::Fit(field, pool, reliefIn, none, silent, 0, 490);
        Engine::SampleSlopes(field, slopes, 2, Real(0.5));
        Engine::FitProcess(process, pool, stochasticIn, slopes, silent, 0, 490);
        Engine::SampleStochastic(field, nodes, pool, realizations, 2, process, silent, 490, 500);
        // What the chain needs on the way is freed inside the thread. The nodes and realisations
        // are declared outside, because they are compared after the join and freed at the end of
        // the test.
        Engine::Process::Destroy(process);
        FreeSlopeTable(slopes);
        Engine::Field::Destroy(field);
        InputOf<Real>::DestroyMembers(&reliefIn);
        StochasticOf<Real>::DestroyMembers(&stochasticIn);
    });

    ASSERT_EQ(got.propertyNodes.count, 1);
    ASSERT_EQ(got.stochasticPropertyNodes.count, 1);
    ASSERT_EQ(got.stochasticPropertyValues.count, 1);
    ExpectSameNodes(got.stochasticPropertyNodes.items[0], nodes, "stochastic property nodes");
    auto sameRealisations = [](const RowTable3D<Real>& a, const RowTable3D<Real>& b) {
        if (a.d0 != b.d0 || a.d1 != b.d1 || a.d2 != b.d2)
            return false;
        for (int32_t k = 0; k < a.d0; ++k)
            for (int32_t i = 0; i < a.d1; ++i)
                if (std::memcmp(a.tables[k][i], b.tables[k][i], sizeof(Real) * size_t(a.d2)) != 0)
                    return false;
        return true;
    };
    const RowTable3D<Real>& values = got.stochasticPropertyValues.items[0];
    EXPECT_EQ(values.d0, 3);
    EXPECT_EQ(values.d1, 9);
    EXPECT_EQ(values.d2, 11);
    // This is only a view on the engine's tables in the shape the comparison takes. It owns
    // nothing: the memory is freed once, through realizations.
    const RowTable3D<Real> want{realizations.tables, realizations.count, realizations.rowCount,
                                realizations.colCount};
    EXPECT_TRUE(sameRealisations(values, want)) << "the engine's realisations, bit for bit";
    ASSERT_GE(values.d0, 2);
    // One row of two realisations is enough: row 4 is the middle of the 9 rows. Had both been
    // drawn from the same noise, the row would be equal bit for bit.
    EXPECT_FALSE(std::memcmp(values.tables[0][4], values.tables[1][4], sizeof(Real) * size_t(values.d2)) == 0)
        << "the realisations differ";

    // A fresh thread gives the same outcome again; a second run on the same
    // thread continues its generator and draws other realisations.
    EXPECT_TRUE(sameRealisations(again[0].stochasticPropertyValues.items[0], values));
    ExpectSameNodes(again[0].stochasticPropertyNodes.items[0], nodes, "run on another fresh thread");
    // The realisations change from run to run on one thread, but the nodes compared below do not.
    // The nodes therefore do not depend on which noise was drawn.
    EXPECT_FALSE(sameRealisations(again[1].stochasticPropertyValues.items[0], values));
    ExpectSameNodes(again[1].stochasticPropertyNodes.items[0], nodes, "second run on one thread");

    FreeNodeTable(nodes);
    FreeRealizationTable(realizations);
    for (auto& d : first)
        DestroyFlatField2DOutcomeData(d);
    for (auto& d : again)
        DestroyFlatField2DOutcomeData(d);
}

// ---------------------------------------------------------------------------
// Runs that fail: the code comes back, nothing is handed out, nothing of the
// run is left in the module.

struct FailureCase {
    const char* name;
    int mode;
    // False leaves SetParameters uncalled, so the task is run as it was created.
    bool input;
    int cellRatio;
    int propertyRatio; // 0: no property
    bool zeroAnisotropy;
    bool stochastic;
    // The answer the sink gives when the stages are declared. S_OK lets the run go on.
    HRESULT sinkRefuses;
    bool nullOutcome;
    HRESULT expected;
    // Tells whether the failure is found before or after the sink hears of the stages. A refusal
    // by the sink itself counts as declared, since the call was made.
    bool stagesDeclared;
};

TEST(FlatField2DRunFailures, ReturnTheCodeAndHandOutNothing)
{
    // The table fixes the order of the checks as well as the codes. An unknown mode and a missing
    // input end the run before any stage is declared; ratios, anisotropy and a foreign window are
    // found later, once the work is under way. The sink's own code comes back unchanged, and a
    // null outcome pointer is also reported only after the declaration.
    const FailureCase cases[] = {
        {"mode 4", 4, true, 2, 0, false, false, S_OK, false, E_NOTIMPL, false},
        {"mode 0", 0, true, 2, 0, false, false, S_OK, false, E_NOTIMPL, false},
        {"no input", 2, false, 2, 0, false, false, S_OK, false, kInternalCode, false},
        {"cell ratio 7", 2, true, 7, 0, false, false, S_OK, false, kParamCode, true},
        {"cell ratio 0", 3, true, 0, 0, false, false, S_OK, false, kParamCode, true},
        {"property ratio 7", 3, true, 2, 7, false, false, S_OK, false, kParamCode, true},
        {"zero anisotropy", 2, true, 2, 0, true, false, S_OK, false, kInvalidParamCode, true},
        {"stochastic property over another window", 2, true, 2, 0, false, true, S_OK, false, kParamCode, true},
        {"sink refuses the stages", 2, true, 2, 1, false, false, E_ACCESSDENIED, false, E_ACCESSDENIED, true},
        {"null outcome", 2, true, 2, 1, false, false, S_OK, true, E_INVALIDARG, true},
    };
    using C = Case<float, 2>;
    TaskRunModule module;
    ASSERT_TRUE(module.Ready());
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        C::Task* task = NewTask<C>();
        ASSERT_NE(task, nullptr);
        if (c.input) {
            auto relief = MakeInput<float>(kRelief, 6.5, 0.3);
            if (c.zeroAnisotropy)
                relief.anisotropy = {0, 0};
            ASSERT_EQ(task->SetParameters(c.mode, &relief, c.cellRatio, 1), S_OK);
        }
        if (c.propertyRatio) {
            auto property = MakeInput<float>(kProperty, 0.2, 0);
            ASSERT_EQ(task->AddDeterminedProperty(&property, c.propertyRatio, 0.5f), S_OK);
        }
        if (c.stochastic) {
            // A 2 x 2 window of a grid of its own: the fit succeeds, the
            // sampling with the relief cannot.
            auto s = servertest::MakeStochastic<StochasticPropertyInputF>(2);
            // The anisotropy has to be usable here: a zero one is refused with kInvalidParamCode,
            // as the table shows, and the case would then not reach the mismatch of windows it is
            // about.
            s.anisotropy = {1, 0};
            ASSERT_EQ(task->AddStochasticProperty(&s, 1, 0.0f), S_OK);
        }
        RecordingSink sink;
        sink.beginResult = c.sinkRefuses;
        // A marker that is neither null nor a real object and is not dereferenced. It tells a run
        // that leaves the pointer alone from one that writes null to it, and the failing runs are
        // held to the first.
        IUnknown* untouched = reinterpret_cast<IUnknown*>(8);
        EXPECT_EQ(RunTask<C>(task, &sink, c.nullOutcome ? nullptr : &untouched), c.expected);
        EXPECT_EQ(untouched, reinterpret_cast<IUnknown*>(8));
        EXPECT_EQ(sink.beginCalls, c.stagesDeclared ? 1 : 0);
        EXPECT_EQ(sink.refs, 1);
        EXPECT_EQ(task->Release(), 0u);
    }
}

TEST(FlatField2DRunFailures, ATaskBeyondTheMemoryLimitIsRefusedBeforeItsStages)
{
    using C = Case<double, 3>;
    TaskRunModule module;
    ASSERT_TRUE(module.Ready());
    C::Task* task = NewTask<C>();
    ASSERT_NE(task, nullptr);
    auto relief = MakeInput<double>(kRelief, 6.5, 0.3);
    ASSERT_EQ(task->SetParameters(C::kMode, &relief, 2, 1), S_OK);
    // The estimate uses the task's own window, ratio and size of number. With the limit one byte
    // below it the run is refused, and with the limit equal to it the run succeeds, so the module
    // must arrive at the same figure and treat the limit as inclusive.
    const uint64_t need = EstimateFlatFieldFit(4, {0, 0}, {4, 5}, 2, sizeof(double)).Total();
    {
        const ScopedSetting limit("TESSARO_MEMORY_LIMIT", std::to_string(need - 1));
        RecordingSink sink;
        IUnknown* untouched = reinterpret_cast<IUnknown*>(8);
        EXPECT_EQ(RunTask<C>(task, &sink, &untouched), kOutOfMemoryCode);
        EXPECT_EQ(untouched, reinterpret_cast<IUnknown*>(8));
        EXPECT_EQ(sink.beginCalls, 0) << "refused before anything is declared";
    }
    {
        const ScopedSetting limit("TESSARO_MEMORY_LIMIT", std::to_string(need));
        IUnknown* outcome = nullptr;
        EXPECT_EQ(RunTask<C>(task, nullptr, &outcome), S_OK);
        ASSERT_NE(outcome, nullptr);
        outcome->Release();
    }
    EXPECT_EQ(task->Release(), 0u);
}

// Stage 0 is the relief and stage 1 the property, so the stop is tried both before and after the
// first fit is complete. The last report must belong to the stage that was stopped and lie below
// 500: nothing is reported after the stop, not even the closing position.
TEST(FlatField2DRunFailures, AStopThroughTheSinkEndsTheRunWithoutOutcome)
{
    using C = Case<double, 3>;
    TaskRunModule module;
    ASSERT_TRUE(module.Ready());
    for (int stopStage : {0, 1}) {
        SCOPED_TRACE(stopStage);
        C::Task* task = NewTask<C>();
        ASSERT_NE(task, nullptr);
        auto relief = MakeInput<double>(kRelief, 6.5, 0.3);
        ASSERT_EQ(task->SetParameters(3, &relief, 2, 2), S_OK);
        auto property = MakeInput<double>(kProperty, 0.2, 0);
        ASSERT_EQ(task->AddDeterminedProperty(&property, 2, 0.5), S_OK);
        RecordingSink sink;
        sink.beginDelayMs = 520;
        sink.stopFromStage = stopStage;
        IUnknown* untouched = reinterpret_cast<IUnknown*>(8);
        EXPECT_EQ(RunTask<C>(task, &sink, &untouched), kAbortedCode);
        EXPECT_EQ(untouched, reinterpret_cast<IUnknown*>(8));
        ASSERT_FALSE(sink.reports.empty());
        EXPECT_EQ(sink.reports.back().stage, stopStage) << "the stop came at the first report it was asked for";
        EXPECT_LT(sink.reports.back().position, 500.0);
        EXPECT_EQ(task->Release(), 0u);
    }
}

// A stop that comes only once a property's stage has done its work (its
// reports of full scale): the run ends before the stage's closing report,
// without an outcome, for a determined and a stochastic property alike.
TEST(FlatField2DRunFailures, AStopAskedAfterAPropertyStagesWorkEndsTheRunBeforeItsClosingReport)
{
    using C = Case<double, 3>;
    TaskRunModule module;
    ASSERT_TRUE(module.Ready());
    // Stage 1 is the determined property and stage 2 the stochastic one, in the order they are
    // added below.
    for (int stage : {1, 2}) {
        SCOPED_TRACE(stage);
        C::Task* task = NewTask<C>();
        ASSERT_NE(task, nullptr);
        auto relief = MakeInput<double>(kRelief, 6.5, 0.3);
        ASSERT_EQ(task->SetParameters(3, &relief, 2, 2), S_OK);
        auto property = MakeInput<double>(kProperty, 0.2, 0);
        ASSERT_EQ(task->AddDeterminedProperty(&property, 2, 0.5), S_OK);
        auto random = MakeStochasticInput<double>(kProperty, 2);
        ASSERT_EQ(task->AddStochasticProperty(&random, 2, 0.5), S_OK);
        RecordingSink sink;
        sink.stopAtFullScaleOf = stage;
        IUnknown* untouched = reinterpret_cast<IUnknown*>(8);
        EXPECT_EQ(RunTask<C>(task, &sink, &untouched), kAbortedCode);
        EXPECT_EQ(untouched, reinterpret_cast<IUnknown*>(8));
        ASSERT_FALSE(sink.reports.empty());
        EXPECT_EQ(sink.reports.back().stage, stage);
        EXPECT_EQ(sink.reports.back().position, 500.0);
        const auto full = std::count_if(sink.reports.begin(), sink.reports.end(), [&](const auto& r) {
            return r.stage == stage && r.position >= 500.0;
        });
        // A stage that runs to its end reports full scale twice, once from the last step of its
        // work and once on closing. A count of 1 shows that the closing report was not sent.
        EXPECT_EQ(full, 1) << "stopped at its first report of full scale";
        EXPECT_EQ(task->Release(), 0u);
    }
}

// A sink that records through RecordingSink and asks to stop from the
// second report of stage 0 at full scale on: the sampling's own last check
// is the first, so the stop comes after the sampling has ended and before
// the closing report, whose answer the run does not look at.
class StopAtFullReliefSink final : public IJobProgress {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return inner.QueryInterface(riid, ppv); }
    ULONG AddRef() override { return inner.AddRef(); }
    ULONG Release() override { return inner.Release(); }
    HRESULT BeginStages(const WCHAR* t, uint16_t count, const WCHAR** names) override
    {
        return inner.BeginStages(t, count, names);
    }
    HRESULT Progress(uint16_t stage, double position, int32_t* command) override
    {
        // The inner sink records the report first and the command is written after it, so the
        // answer given here is the one that counts. The first report of 500 on stage 0 makes
        // fullReports 1 and answers 0; the second makes it 2 and answers stop. The counter does
        // not go back, so later calls would be answered with stop too.
        const HRESULT hr = inner.Progress(stage, position, command);
        if (stage == 0 && position >= 500.0)
            ++fullReports;
        *command = fullReports >= 2 ? kJobCommandStop : 0;
        return hr;
    }
    RecordingSink inner;
    int fullReports = 0;
};

TEST(FlatField2DRunFailures, AStopAskedAfterTheReliefSamplingEndsTheRunBeforeItsOutcome)
{
    using C = Case<double, 3>;
    TaskRunModule module;
    ASSERT_TRUE(module.Ready());
    C::Task* task = NewTask<C>();
    ASSERT_NE(task, nullptr);
    auto relief = MakeInput<double>(kRelief, 6.5, 0.3);
    ASSERT_EQ(task->SetParameters(3, &relief, 2, 2), S_OK);
    StopAtFullReliefSink sink;
    // Every check of the stage reports (the delays outlast a coarse tick
    // count), so the first one after the sampling hears the stop.
    sink.inner.beginDelayMs = 20;
    sink.inner.reportDelayMs = 20;
    IUnknown* untouched = reinterpret_cast<IUnknown*>(8);
    {
        const ScopedSetting interval("TESSARO_STAGE_REPORT_MS", "0");
        EXPECT_EQ(RunTask<C>(task, &sink, &untouched), kAbortedCode);
    }
    EXPECT_EQ(untouched, reinterpret_cast<IUnknown*>(8));
    ASSERT_FALSE(sink.inner.reports.empty());
    EXPECT_EQ(sink.inner.reports.back().stage, 0);
    EXPECT_EQ(sink.inner.reports.back().position, 500.0);
    // The count tells the two places apart: 1 would be a run ended within the sampling, and 3
    // would mean that the closing report still went out.
    EXPECT_EQ(sink.fullReports, 2) << "the stop was heard at the first check after the sampling";
    // Without a stop the same task runs to its outcome.
    RecordingSink quiet;
    IUnknown* outcome = nullptr;
    // The same task object is used again after the stop, so an aborted run must leave its input
    // whole.
    EXPECT_EQ(RunTask<C>(task, &quiet, &outcome), S_OK);
    ASSERT_NE(outcome, nullptr);
    outcome->Release();
    EXPECT_EQ(task->Release(), 0u);
}

} // namespace
