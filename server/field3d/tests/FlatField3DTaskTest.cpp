// The flat 3D field task and outcome objects: the setter's ownership rules,
// the interfaces they answer, the trip by value, and runs that must give the
// engine's own results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/field2d/InputOwnership.h"
#include "engine/field3d/GridSampling3D.h"
#include "engine/field3d/tests/Field3DTestSupport.h"
#include "server/field3d/Outcomes3D.h"
#include "server/field3d/Tasks3D.h"
#include "server/common/tests/ServerTestSupport.h"

namespace {

using field3dtest::ExpectSameGrid;
using servertest::RecordingSink;
using wiretest::CodeOf;
using wiretest::Live;

// These codes have the top bit set and do not fit a signed 32-bit literal, hence the cast. Written
// as numbers, they make a test fail when a code changes.
constexpr HRESULT kParam = static_cast<HRESULT>(0x8521000Bu);
constexpr HRESULT kInternal = static_cast<HRESULT>(0x85210002u);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x85210004u);
constexpr HRESULT kInvalidParam = static_cast<HRESULT>(0x852102D0u);

// Maps a precision to its interfaces, record type and interface identifiers, so that the helpers
// below are written once for float and double.
template <class Real>
struct Kind3D {
    using Task = std::conditional_t<std::is_same_v<Real, float>, IBSFlatField3DTaskF, IBSFlatField3DTaskD>;
    using Outcome = std::conditional_t<std::is_same_v<Real, float>, IBSFlatField3DOutcomeF, IBSFlatField3DOutcomeD>;
    using Input = Flat3DInputOf<Real>;
    // Both branches are objects of the same type, so the conditional yields the chosen global
    // itself and the reference binds to it, not to a temporary.
    static constexpr const IID& kTaskIid = std::is_same_v<Real, float> ? IID_IBSFlatField3DTaskF : IID_IBSFlatField3DTaskD;
    static constexpr const IID& kOutcomeIid =
        std::is_same_v<Real, float> ? IID_IBSFlatField3DOutcomeF : IID_IBSFlatField3DOutcomeD;
};

// (nz, ny, nx) = (4, 5, 6) cells of a rotated box, a few points of distinct
// values and weights, conjugate gradients.
template <class Input>
Input MakeInput(int32_t kind = kSolver3DConjugateGradients, double residual = 1e-10)
{
    using Real = typename Input::RealType;
    Input r{};
    field3dtest::SetBox(r, 4, 5, 6, 10.0, -3.0, 100.0, 1.5, 1.25, 0.75, 20.0);
    field3dtest::AddLayer(r, {{Real(11), Real(-2), Real(101), Real(3), Real(1)},
                              {Real(15), Real(1), Real(102), Real(-1), Real(2)},
                              {Real(18), Real(2), Real(100.5), Real(4), Real(0.5)}});
    // A second, shorter layer gives the list more than one entry, with three points in the first
    // and one in this.
    field3dtest::AddLayer(r, {{Real(13), Real(0), Real(102.5), Real(2), Real(1.5)}});
    r.weights = {Real(0.5), Real(1), Real(0.25), Real(2)};
    // The option brings a heap cell with it. The returned record owns that cell and its layers
    // until SetParameters moves them out or DestroyMembers frees them.
    r.solver = NewSolverOption3D(kind, residual);
    return r;
}

// ASSERT macros need a function that returns void, so a failed creation is only recorded here and
// the null pointer goes back; callers test it before use.
template <class Real>
typename Kind3D<Real>::Task* NewTask()
{
    typename Kind3D<Real>::Task* task = nullptr;
    EXPECT_EQ(CoBSFlatField3DTask<Real>::CreateInstance(Kind3D<Real>::kTaskIid, reinterpret_cast<void**>(&task)), S_OK);
    return task;
}

// Moves both grids out of an outcome; the caller must destroy the returned data. It also checks
// what a take leaves behind, and it drops the interface it asked for, so the outcome's reference
// count ends as it began.
template <class Real>
FlatField3DOutcomeDataT<Real> TakeAll(IUnknown* outcome)
{
    FlatField3DOutcomeDataT<Real> d;
    typename Kind3D<Real>::Outcome* own = nullptr;
    EXPECT_EQ(outcome->QueryInterface(Kind3D<Real>::kOutcomeIid, reinterpret_cast<void**>(&own)), S_OK);
    if (!own)
        return d;
    EXPECT_EQ(own->TakeGridValues3D(&d.valueGrid), S_OK);
    EXPECT_EQ(own->TakeGridGradients3D(&d.gradientGrid), S_OK);
    // A second take hands out empty grids.
    RowTable3D<Real> again;
    EXPECT_EQ(own->TakeGridValues3D(&again), S_OK);
    EXPECT_EQ(again.tables, nullptr);
    EXPECT_EQ(again.d0, 0);
    EXPECT_EQ(own->TakeGridValues3D(nullptr), E_POINTER);
    own->Release();
    return d;
}

// Runs the same problem twice, through the task object and by calling the engine directly, and
// compares the grids. Everything made on either path is released at the end, which the fixture's
// live count relies on.
template <class Real>
void ExpectRunGivesTheEngineResults()
{
    using Input = typename Kind3D<Real>::Input;
    auto* task = NewTask<Real>();
    ASSERT_NE(task, nullptr);
    Input input = MakeInput<Input>();
    ASSERT_EQ(task->SetParameters(3, 2, &input, 2), S_OK);
    IBSJob* job = nullptr;
    ASSERT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);
    RecordingSink sink;
    IUnknown* outcome = nullptr;
    ASSERT_EQ(job->Run(&sink, &outcome), S_OK);
    ASSERT_NE(outcome, nullptr);
    auto got = TakeAll<Real>(outcome);
    // TakeAll has given back its interface, so the single reference handed out by Run must be the
    // last one.
    EXPECT_EQ(outcome->Release(), 0u);

    EXPECT_EQ(sink.beginCalls, 1);
    EXPECT_EQ(sink.title, u"Calculate");
    EXPECT_EQ(sink.names, std::vector<std::u16string>{u"Stage 0"});
    EXPECT_EQ(sink.refs, 1) << "the run let the sink go";
    for (const auto& r : sink.reports) {
        EXPECT_EQ(r.stage, 0);
        // The stage's positions end at 490, the upper limit the run gives to the fit; sampling the
        // grids reports nothing further.
        EXPECT_LE(r.position, 490.0);
    }
    // 4, 5, 6 cells at ratio 2: 9 x 11 x 13 nodes, z first.
    EXPECT_EQ(got.valueGrid.d0, 9);
    EXPECT_EQ(got.valueGrid.d1, 11);
    EXPECT_EQ(got.valueGrid.d2, 13);
    EXPECT_EQ(got.gradientGrid.d0, 9);
    EXPECT_EQ(got.gradientGrid.d1, 11);
    EXPECT_EQ(got.gradientGrid.d2, 13);

    // The engine called directly with a copy of the same record.
    Input again = MakeInput<Input>();
    SplineField3D<Real> field;
    // One worker here against two in the task: the comparison also requires that the results do
    // not depend on the number of threads.
    ThreadPool pool(1);
    SilentStageProgress silent;
    // Mode 3 means cubic, and a cubic spline has order 4, its degree plus one; the task's mode and
    // this template argument must describe the same spline.
    BuildField3D<4, Real>(field, pool, again, silent, 0, 490);
    FlatField3DOutcomeDataT<Real> want;
    SampleField3DValues<4, Real>(field, want.valueGrid, 2);
    SampleField3DGradients<4, Real>(field, want.gradientGrid, 2);
    ExpectSameGrid(got.valueGrid, want.valueGrid);
    ExpectSameGrid(got.gradientGrid, want.gradientGrid);
    SplineField3D<Real>::Destroy(field);
    DestroyFlatField3DOutcomeData(want);
    DestroyFlatField3DOutcomeData(got);
    // This record never went through a setter, so it still owns its layers and solver cell. The
    // one below gave them to the task and has only empty members left.
    Input::DestroyMembers(&again);
    Input::DestroyMembers(&input);
    // The job is another interface of the same task object, so it has to go first for the task's
    // own release to reach 0.
    job->Release();
    EXPECT_EQ(task->Release(), 0u);
}

// Brings COM up and down around each test and checks for leaks: the live count on leaving must
// equal the one on entering, so a test has to free even the records that were refused.
class FlatField3DTask : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // Taken after CoInitialize and compared before CoUninitialize, so that only the test body
        // lies between the two counts.
        live_ = Live();
    }
    void TearDown() override
    {
        EXPECT_EQ(Live(), live_);
        CoUninitialize();
    }
    int64_t live_ = 0;
};

} // namespace

TEST_F(FlatField3DTask, ARunGivesTheEngineResultsOnTheRefinedGrid)
{
    ExpectRunGivesTheEngineResults<float>();
    ExpectRunGivesTheEngineResults<double>();
}

// Follows one record through its life: accepted once, written to a stream, read back by a second
// task and run there. The sizes of the resulting grid show that mode, ratio and cell counts
// survived the trip.
TEST_F(FlatField3DTask, SetParametersTakesOneRecordForGood)
{
    auto* task = NewTask<double>();
    ASSERT_NE(task, nullptr);
    FlatField3DInputD first = MakeInput<FlatField3DInputD>();
    // The refused null comes first on purpose of order: the next call must still succeed, so a
    // failed attempt does not use up the one record a task accepts.
    EXPECT_EQ(task->SetParameters(2, 3, nullptr, 1), E_POINTER);
    ASSERT_EQ(task->SetParameters(2, 3, &first, 1), S_OK);
    // The arrays and the solver cell changed hands; the scalars stayed.
    EXPECT_EQ(first.pointLayers.items, nullptr);
    EXPECT_EQ(first.pointLayers.count, 0);
    // Kind 0 goes with a null cell, so the emptied record is consistent and owns nothing that
    // would need freeing.
    EXPECT_EQ(first.solver.kind, 0);
    EXPECT_EQ(first.solver.cell, nullptr);
    EXPECT_EQ(first.cellCounts.nx, 6);
    EXPECT_EQ(first.weights.wp, 2.0);

    FlatField3DInputD second = MakeInput<FlatField3DInputD>();
    EXPECT_EQ(task->SetParameters(3, 1, &second, 1), kInternal);
    EXPECT_NE(second.pointLayers.items, nullptr) << "the refused record keeps its arrays";
    EXPECT_NE(second.solver.cell, nullptr);
    // The task did not take this record, so its arrays and cell are still the test's to free.
    FlatField3DInputD::DestroyMembers(&second);

    // The task holds the first record: its stream carries mode 2, ratio 3
    // and the very layers the caller built.
    IMarshal* marshal = nullptr;
    ASSERT_EQ(task->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)), S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    DWORD size = 0;
    ASSERT_EQ(marshal->GetMarshalSizeMax(IID_IBSJob, nullptr, 0, nullptr, 0, &size), S_OK);
    // The refused call is given the same size variable. The comparison with the stream position
    // below therefore also requires that a refusal leaves the earlier value in place.
    EXPECT_EQ(marshal->GetMarshalSizeMax(IID_IUnknown, nullptr, 0, nullptr, 0, &size), E_NOINTERFACE);
    ASSERT_EQ(marshal->MarshalInterface(stream, IID_IBSJob, nullptr, 0, nullptr, 0), S_OK);
    ULARGE_INTEGER end{};
    LARGE_INTEGER zero{};
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &end), S_OK);
    // The stream was empty before the write, so its position now is the number of bytes written,
    // which must equal the announced maximum exactly.
    EXPECT_EQ(end.QuadPart, size);
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);

    // Read back into a fresh task of the class, which is refused a second
    // read.
    IMarshal* fresh = nullptr;
    ASSERT_EQ(CoBSFlatField3DTaskD::CreateInstance(IID_IMarshal, reinterpret_cast<void**>(&fresh)), S_OK);
    IBSJob* job = nullptr;
    ASSERT_EQ(fresh->UnmarshalInterface(stream, IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);
    // Rewound so that the second read starts at a complete task: the refusal then comes from the
    // record already held, not from a stream at its end.
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    IBSJob* twice = nullptr;
    EXPECT_EQ(fresh->UnmarshalInterface(stream, IID_IBSJob, reinterpret_cast<void**>(&twice)), kInternal);
    CLSID id{};
    // Under custom marshaling an object names the class that reads its stream. Naming its own
    // class is what makes the task travel as a copy.
    EXPECT_EQ(fresh->GetUnmarshalClass(IID_IBSJob, nullptr, 0, nullptr, 0, &id), S_OK);
    EXPECT_TRUE(id == CLSID_CoBSFlatField3DTaskD);
    // What was read runs as the original would: mode 2 at ratio 3 over
    // 4 x 5 x 6 cells.
    RecordingSink sink;
    IUnknown* outcome = nullptr;
    ASSERT_EQ(job->Run(&sink, &outcome), S_OK);
    auto got = TakeAll<double>(outcome);
    // Each direction has cells times ratio plus one nodes: 4 * 3 + 1 = 13, 5 * 3 + 1 = 16 and 6 *
    // 3 + 1 = 19, with z first.
    EXPECT_EQ(got.valueGrid.d0, 13);
    EXPECT_EQ(got.valueGrid.d1, 16);
    EXPECT_EQ(got.valueGrid.d2, 19);
    DestroyFlatField3DOutcomeData(got);
    outcome->Release();

    job->Release();
    fresh->Release();
    stream->Release();
    marshal->Release();
    EXPECT_EQ(task->Release(), 0u);
}

// Checks the code that Run returns for bad settings, for too little memory and for a missing
// record. Several of these failures are thrown inside the run, and the caller still sees them as a
// returned HRESULT.
TEST_F(FlatField3DTask, FailuresReturnTheirCodeAndHandOutNothing)
{
    // The modes lie just outside the accepted 2 and 3 and are refused before the stage is
    // declared. The bad ratios and the zero residual are only noticed once the stage exists: 15361
    // exceeds 15360 and so cannot divide it, and 0 is not positive.
    const struct {
        const char* what;
        int32_t mode;
        int32_t ratio;
        int32_t kind;
        double residual;
        HRESULT code;
        bool declared; // the stage reached the sink
    } cases[] = {
        {"mode 0", 0, 2, kSolver3DConjugateGradients, 1e-6, E_NOTIMPL, false},
        {"mode 4", 4, 2, kSolver3DConjugateGradients, 1e-6, E_NOTIMPL, false},
        {"ratio 15361, after the fit", 3, 15361, kSolver3DConjugateGradients, 1e-6, kParam, true},
        {"ratio 0", 2, 0, kSolver3DConjugateGradients, 1e-6, kParam, true},
        {"a residual of 0", 2, 2, kSolver3DConjugateGradients, 0.0, kInvalidParam, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* task = NewTask<float>();
        ASSERT_NE(task, nullptr);
        FlatField3DInputF input = MakeInput<FlatField3DInputF>(c.kind, c.residual);
        // The setter takes every one of these values; mode, ratio and residual are judged only
        // when the task runs.
        ASSERT_EQ(task->SetParameters(c.mode, c.ratio, &input, 1), S_OK);
        IBSJob* job = nullptr;
        ASSERT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);
        RecordingSink sink;
        // A marker that is compared but never followed. With it the test can tell an untouched
        // output from one set to null, which starting from null would hide.
        IUnknown* outcome = reinterpret_cast<IUnknown*>(8);
        EXPECT_EQ(job->Run(&sink, &outcome), c.code);
        EXPECT_EQ(outcome, reinterpret_cast<IUnknown*>(8)) << "nothing handed out";
        EXPECT_EQ(sink.beginCalls, c.declared ? 1 : 0);
        EXPECT_EQ(sink.refs, 1);
        job->Release();
        FlatField3DInputF::DestroyMembers(&input);
        EXPECT_EQ(task->Release(), 0u);
    }
    // A box beyond the memory the server has left is refused before the
    // fit allocates, with the engine's out-of-memory code; not killed.
    {
        // The limit has to be in place before Run, which checks the estimated need ahead of the
        // fit.
        setenv("TESSARO_MEMORY_LIMIT", "1048576", 1);
        auto* task = NewTask<float>();
        ASSERT_NE(task, nullptr);
        // The direct solver keeps no residual, so the 0.0 has no part in the result. Mode and
        // ratio are valid as well, which leaves the memory limit as the reason for the refusal.
        FlatField3DInputF input = MakeInput<FlatField3DInputF>(kSolver3DDirect, 0.0);
        ASSERT_EQ(task->SetParameters(2, 2, &input, 1), S_OK);
        IBSJob* job = nullptr;
        ASSERT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);
        RecordingSink sink;
        IUnknown* outcome = reinterpret_cast<IUnknown*>(8);
        EXPECT_EQ(job->Run(&sink, &outcome), kOutOfMemory);
        // Removed right after the run, before the checks, so that later runs in this process do
        // not meet the limit.
        unsetenv("TESSARO_MEMORY_LIMIT");
        EXPECT_EQ(outcome, reinterpret_cast<IUnknown*>(8)) << "nothing handed out";
        EXPECT_TRUE(sink.reports.empty()) << "refused before the fit";
        job->Release();
        FlatField3DInputF::DestroyMembers(&input);
        EXPECT_EQ(task->Release(), 0u);
    }
    // A task without its record.
    auto* task = NewTask<double>();
    IBSJob* job = nullptr;
    ASSERT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);
    IUnknown* outcome = nullptr;
    // The sink may be null; the missing record is what gives this code.
    EXPECT_EQ(job->Run(nullptr, &outcome), kInternal);
    DWORD size = 0;
    IMarshal* marshal = nullptr;
    ASSERT_EQ(task->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)), S_OK);
    // The size is computed from the record, so asking for it fails with the same code as the run.
    EXPECT_EQ(marshal->GetMarshalSizeMax(IID_IBSJob, nullptr, 0, nullptr, 0, &size), kInternal);
    marshal->Release();
    job->Release();
    EXPECT_EQ(task->Release(), 0u);
}

// Checks which interfaces the task and its empty outcome answer to, and that taking from an
// outcome without results succeeds with an empty grid.
TEST_F(FlatField3DTask, InterfacesAndTheEmptyOutcome)
{
    auto* task = NewTask<float>();
    ASSERT_NE(task, nullptr);
    void* p = nullptr;
    for (const IID* iid : {&IID_IUnknown, &IID_IBSFlatField3DTaskF, &IID_IBSJob, &IID_IMarshal}) {
        EXPECT_EQ(task->QueryInterface(*iid, &p), S_OK);
        // Every COM interface begins with the methods of IUnknown, so any of the returned pointers
        // can be released through it.
        static_cast<IUnknown*>(p)->Release();
    }
    // The double task and the 2D task are refused too: an object answers only for its own
    // precision and dimension.
    for (const IID* iid : {&IID_IBSOutcome, &IID_ISequentialStream, &IID_IBSFlatField3DTaskD, &IID_IBSFlatField2DTaskF}) {
        EXPECT_EQ(task->QueryInterface(*iid, &p), E_NOINTERFACE);
        // The pointer still holds the value from the loop above on the first pass, so this shows
        // that a refusal sets it to null.
        EXPECT_EQ(p, nullptr);
    }
    IBSJob* job = nullptr;
    ASSERT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);
    IUnknown* empty = nullptr;
    ASSERT_EQ(job->CreateEmptyOutcome(&empty), S_OK);
    IBSFlatField3DOutcomeF* own = nullptr;
    ASSERT_EQ(empty->QueryInterface(IID_IBSFlatField3DOutcomeF, reinterpret_cast<void**>(&own)), S_OK);
    RowTable3D<TripleT<float>> g;
    g.d0 = 7; // overwritten, not freed
    EXPECT_EQ(own->TakeGridGradients3D(&g), S_OK);
    EXPECT_EQ(g.tables, nullptr);
    EXPECT_EQ(g.d0, 0);
    // The outcome is a separate object and does not lead back to the task's job interface.
    EXPECT_EQ(empty->QueryInterface(IID_IBSJob, &p), E_NOINTERFACE);
    own->Release();
    EXPECT_EQ(empty->Release(), 0u);
    EXPECT_EQ(job->CreateEmptyOutcome(nullptr), E_INVALIDARG);
    job->Release();
    EXPECT_EQ(task->Release(), 0u);
}
