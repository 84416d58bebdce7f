// The flat process task and outcome objects: the setter's ownership rules,
// runs that must give the engine's own realisations with the same generator
// start, the cell ratio and realisation count edges, and the outcome buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/field2d/InputOwnership.h"
#include "engine/process/ProcessSampling.h"
#include "engine/solver/TreeSolver.h"
#include "server/field2d/OutcomeBuilders.h"
#include "server/process2d/ProcessOutcomes.h"
#include "server/process2d/ProcessTasks.h"
#include "server/common/tests/ServerTestSupport.h"

namespace {

using servertest::RecordingSink;
using wiretest::CodeOf;
using wiretest::HeapArray;
using wiretest::HeapDynArray;
using wiretest::Live;

// Drives tasks through their COM interfaces and compares what comes out with the engine called
// directly. Both sides run on threads made for the purpose, so the noise starts from the same
// generator state and results can be compared exactly. The later tests serialise an engine result,
// read it back and watch how the sender gives up its blocks. Arrays taken from an outcome belong
// to the test, which has to destroy them before the fixture compares the live count.
constexpr HRESULT kParam = static_cast<HRESULT>(0x8521000Bu);
constexpr HRESULT kInternal = static_cast<HRESULT>(0x85210002u);

template <class Real>
struct Kind {
    static constexpr bool kF = std::is_same_v<Real, float>;
    using Task = std::conditional_t<kF, IBSFlatProcess2DTaskF, IBSFlatProcess2DTaskD>;
    using Outcome = std::conditional_t<kF, IBSFlatProcess2DOutcomeF, IBSFlatProcess2DOutcomeD>;
    using Input = StochasticInputOf<Real>;
    // Both operands are lvalues of one type, so the conditional yields the IID object itself and
    // the reference binds to it, not to a temporary.
    static constexpr const IID& kTaskIid = kF ? IID_IBSFlatProcess2DTaskF : IID_IBSFlatProcess2DTaskD;
    static constexpr const IID& kOutcomeIid = kF ? IID_IBSFlatProcess2DOutcomeF : IID_IBSFlatProcess2DOutcomeD;
};

// A 5 x 4-cell window of a rotated grid, trend points of distinct values and
// weights over it, two conditioning layers (the second empty).
template <class Input>
Input MakeInput(int32_t realisations)
{
    using Real = typename Input::RealType;
    using P = ValuePointT<Real>;
    // Value initialisation zeroes whatever is not set below, so the record's lists start empty.
    Input r{};
    // The origin is given in the rotated frame: grid node (0, 0) lies near
    // world (10, -4), and every point falls inside the window.
    r.origin = {Real(10.75), Real(-0.35)};
    r.cellStep = Real(2);
    r.angle = Real(20);
    r.trendLayers = HeapDynArray<KVS::Array<P>>(
        {HeapArray<P>({{11, -3, 5, 1, 0}, {15, -1, 7, 2, 0}, {13, 2, 4, Real(0.5), 0}}),
         HeapArray<P>({{17, 1, 6, 1.5, 0}})});
    // The empty second layer must survive as a layer with no points: later checks expect two
    // conditioning layers, the second with count 0.
    r.conditionLayers =
        HeapDynArray<KVS::Array<P>>({HeapArray<P>({{14, 0, 8, 3, 0}, {13, 3, 3, 1, 0}}), KVS::Array<P>{}});
    r.windowLow = {0, 0};
    // Low and high are (row, column) pairs, so this window has 4 rows and 5 columns of cells. At
    // ratio n it gives 4n + 1 by 5n + 1 nodes, for example 9 x 11 at ratio 2.
    r.windowHigh = {4, 5};
    r.weights = {Real(1), Real(0.5), Real(0.25), Real(2)};
    r.anisotropy = {Real(1), Real(0)};
    // Passed through unchecked, since callers also ask for 0 and -1 to reach the edge cases.
    r.realisationCount = realisations;
    r.sigmaFactor = Real(1.5);
    r.useAvx = 0;
    return r;
}

// The returned pointer carries the object's one reference, which is why callers expect their
// Release to return 0.
template <class Real>
typename Kind<Real>::Task* NewTask()
{
    typename Kind<Real>::Task* task = nullptr;
    EXPECT_EQ(CoBSFlatProcess2DTask<Real>::CreateInstance(Kind<Real>::kTaskIid, reinterpret_cast<void**>(&task)),
              S_OK);
    return task;
}

// Moves the three arrays out of the outcome into a plain record. The caller owns them afterwards
// and frees them with DestroyFlatProcess2DOutcomeData. The reference gained by the query is given
// back here, so the caller's own count is unchanged.
template <class Real>
FlatProcess2DOutcomeDataT<Real> TakeAll(IUnknown* outcome)
{
    FlatProcess2DOutcomeDataT<Real> d;
    typename Kind<Real>::Outcome* own = nullptr;
    EXPECT_EQ(outcome->QueryInterface(Kind<Real>::kOutcomeIid, reinterpret_cast<void**>(&own)), S_OK);
    if (!own)
        return d;
    EXPECT_EQ(own->TakeRealisationNodes(&d.realisationNodes), S_OK);
    EXPECT_EQ(own->TakeTrendPointValues(&d.trendPointValues), S_OK);
    EXPECT_EQ(own->TakeConditionPointValues(&d.conditionPointValues), S_OK);
    // A second take must succeed and yield an empty array. If it handed out the same pointer
    // again, two owners would free one block.
    KVS::Array<RowTable<SurfaceNodeT<Real>>> again;
    EXPECT_EQ(own->TakeRealisationNodes(&again), S_OK);
    EXPECT_EQ(again.items, nullptr);
    EXPECT_EQ(again.count, 0);
    EXPECT_EQ(own->TakeTrendPointValues(nullptr), E_POINTER);
    own->Release();
    return d;
}

// The task run on a thread of its own, whose generator starts afresh.
template <class Real>
HRESULT RunOnFreshThread(typename Kind<Real>::Task* task, FlatProcess2DOutcomeDataT<Real>& got,
                         RecordingSink* sink = nullptr)
{
    // Stays a failure code unless Run assigns it, so a body that did not get that far cannot pass
    // for success.
    HRESULT hr = E_FAIL;
    // The thread is joined in the same statement, so the locals captured by reference outlive it
    // and the caller sees finished results.
    std::thread([&] {
        IBSJob* job = nullptr;
        EXPECT_EQ(task->QueryInterface(IID_IBSJob, reinterpret_cast<void**>(&job)), S_OK);
        IUnknown* outcome = nullptr;
        hr = job->Run(sink, &outcome);
        // A failed run leaves no outcome and `got` stays as the caller passed it, which lets the
        // failure cases check for null items.
        if (outcome) {
            got = TakeAll<Real>(outcome);
            // Zero shows that neither the run nor TakeAll kept a reference to the outcome.
            EXPECT_EQ(outcome->Release(), 0u);
        }
        job->Release();
    }).join();
    return hr;
}

// The engine called directly, on a fresh thread too.
template <int Order, class Real>
FlatProcess2DOutcomeDataT<Real> EngineRun(const typename Kind<Real>::Input& input, int32_t ratio)
{
    FlatProcess2DOutcomeDataT<Real> want;
    std::thread([&] {
        ProcessField2D<Real> field;
        // One worker here against two in the task compared with it, so equality also shows that
        // the result does not depend on the thread count.
        ThreadPool pool(1);
        SilentStageProgress silent;
        // The same single stage as the task, 0 to 500, with an empty slope table and a progress
        // object that stands in for the sink.
        FitProcessField2D<Order, Real>(field, pool, input, Table2D<SlopePair<Real>>{}, silent, 0, 500,
                                       kTreeSolverFactories);
        want.realisationNodes = GenerateArray<RowTable<SurfaceNodeT<Real>>>(
            field.realizations.count, [&](RowTable<SurfaceNodeT<Real>>& nodes, int32_t k) {
                Table2D<GridNode<Real>> grid{};
                SampleProcessFieldNodes<Order, Real>(field, grid, k, ratio);
                // The sampled grid is handed over to the outcome's row table, so this lambda frees
                // nothing itself.
                nodes = MoveNodeTable(grid);
            });
        // Builds the nesting layer, then point, then realisation. With 3 realisations the first
        // trend layer becomes 3 rows of 3 values, and a layer without points becomes a row list of
        // count 0.
        auto values = [&](const auto& layers) {
            return GenerateArray<KVS::Array<KVS::Array<Real>>>(layers.count, [&](auto& rows, int32_t l) {
                rows = GenerateArray<KVS::Array<Real>>(layers.items[l].count, [&](KVS::Array<Real>& v, int32_t p) {
                    const auto& q = layers.items[l].items[p];
                    EvaluateProcessField<Order, Real>(field, v, WorldPointOf<Real>{q.x, q.y});
                });
            });
        };
        want.trendPointValues = values(input.trendLayers);
        want.conditionPointValues = values(input.conditionLayers);
        ProcessField2D<Real>::Destroy(field);
    }).join();
    return want;
}

// Compares exactly, with no tolerance, because both sides are meant to do the same arithmetic from
// the same generator state. Counts are asserted before the items are indexed, so a shorter array
// ends the comparison instead of being read past its end.
template <class Real>
void ExpectSame(const FlatProcess2DOutcomeDataT<Real>& a, const FlatProcess2DOutcomeDataT<Real>& b)
{
    ASSERT_EQ(a.realisationNodes.count, b.realisationNodes.count);
    for (int32_t k = 0; k < a.realisationNodes.count; ++k) {
        const auto &s = a.realisationNodes.items[k], &t = b.realisationNodes.items[k];
        ASSERT_EQ(s.rowCount, t.rowCount);
        ASSERT_EQ(s.colCount, t.colCount);
        // A byte comparison is stricter than ==: it tells 0.0 from -0.0 and accepts equal NaN
        // patterns. It covers one row at a time, as each row is reached through its own pointer.
        for (int32_t i = 0; i < s.rowCount; ++i)
            EXPECT_EQ(std::memcmp(s.rows[i], t.rows[i], size_t(s.colCount) * sizeof(SurfaceNodeT<Real>)), 0)
                << k << " " << i;
    }
    // ASSERT inside the lambda leaves the lambda alone, so a mismatch in the trend values does not
    // stop the conditioning values from being compared.
    auto same = [](const auto& x, const auto& y) {
        ASSERT_EQ(x.count, y.count);
        for (int32_t l = 0; l < x.count; ++l) {
            ASSERT_EQ(x.items[l].count, y.items[l].count);
            for (int32_t p = 0; p < x.items[l].count; ++p) {
                ASSERT_EQ(x.items[l].items[p].count, y.items[l].items[p].count);
                for (int32_t r = 0; r < x.items[l].items[p].count; ++r)
                    EXPECT_EQ(x.items[l].items[p].items[r], y.items[l].items[p].items[r]);
            }
        }
    };
    same(a.trendPointValues, b.trendPointValues);
    same(a.conditionPointValues, b.conditionPointValues);
}

class FlatProcess2DTask : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A thread already initialised would get S_FALSE, so this also requires that the previous
        // test balanced its CoInitialize.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // The baseline is taken after COM starts and compared before COM is shut down, which keeps
        // COM's own start and stop outside the measured span.
        live_ = Live();
    }
    void TearDown() override
    {
        EXPECT_EQ(Live(), live_);
        CoUninitialize();
    }
    int64_t live_ = 0;
};

// The full path for one precision: parameters in, run, shape checks, a repeat on the same task,
// then the engine's result. The task is run twice on purpose, since a run must leave its record
// fit for another.
template <class Real>
void ExpectRunGivesTheEngineRealisations()
{
    using Input = typename Kind<Real>::Input;
    auto* task = NewTask<Real>();
    ASSERT_NE(task, nullptr);
    Input input = MakeInput<Input>(3);
    ASSERT_EQ(task->SetParameters(3, &input, 2, 2), S_OK);
    // The caller keeps its scalars and loses its lists.
    EXPECT_EQ(input.realisationCount, 3);
    EXPECT_EQ(input.trendLayers.items, nullptr);
    EXPECT_EQ(input.conditionLayers.count, 0);

    RecordingSink sink;
    FlatProcess2DOutcomeDataT<Real> got, second;
    ASSERT_EQ(RunOnFreshThread<Real>(task, got, &sink), S_OK);
    EXPECT_EQ(sink.title, u"Calculate");
    EXPECT_EQ(sink.names, std::vector<std::u16string>{u"Stage 0"});
    // The one stage ends at 500, so no report may lie beyond it.
    for (const auto& r : sink.reports)
        EXPECT_LE(r.position, 500.0);

    // 4 x 5 cells at ratio 2: 9 x 11 nodes per realisation; one row of 3
    // values per point, an empty second conditioning layer.
    ASSERT_EQ(got.realisationNodes.count, 3);
    EXPECT_EQ(got.realisationNodes.items[0].rowCount, 9);
    EXPECT_EQ(got.realisationNodes.items[0].colCount, 11);
    ASSERT_EQ(got.trendPointValues.count, 2);
    ASSERT_EQ(got.trendPointValues.items[0].count, 3);
    EXPECT_EQ(got.trendPointValues.items[0].items[2].count, 3);
    ASSERT_EQ(got.conditionPointValues.count, 2);
    EXPECT_EQ(got.conditionPointValues.items[1].count, 0);
    // The realisations differ from one another.
    const auto &r0 = got.realisationNodes.items[0], &r1 = got.realisationNodes.items[1];
    // One differing height anywhere is enough. It guards against every realisation being drawn
    // from the same noise, which the shape checks would not notice.
    bool differ = false;
    for (int32_t i = 0; i < r0.rowCount; ++i)
        for (int32_t j = 0; j < r0.colCount; ++j)
            differ = differ || r0.rows[i][j].z != r1.rows[i][j].z;
    EXPECT_TRUE(differ);

    // Reproducible, and the engine's own run with the same generator start.
    ASSERT_EQ(RunOnFreshThread<Real>(task, second), S_OK);
    ExpectSame(got, second);
    // A new record is needed because SetParameters emptied the lists of the first one.
    Input again = MakeInput<Input>(3);
    // Mode 3 above corresponds to Order 4, and the ratio has to be the same 2 or the tables would
    // differ in size.
    auto want = EngineRun<4, Real>(again, 2);
    ExpectSame(got, want);

    for (auto* d : {&got, &second, &want})
        DestroyFlatProcess2DOutcomeData(*d);
    Input::DestroyMembers(&again);
    // The scalars stayed with the caller and the lists are null by now; destroying the members is
    // still the caller's duty and must cope with an emptied record.
    Input::DestroyMembers(&input);
    EXPECT_EQ(task->Release(), 0u);
}

} // namespace

TEST_F(FlatProcess2DTask, ARunGivesTheEngineRealisations)
{
    ExpectRunGivesTheEngineRealisations<float>();
    ExpectRunGivesTheEngineRealisations<double>();
}

// The second call differs in mode, ratio and realisation count, so any part of it that leaked into
// the task would show in the result.
TEST_F(FlatProcess2DTask, SetParametersTakesOneRecordForGood)
{
    using Input = StochasticPropertyInputD;
    auto* task = NewTask<double>();
    Input first = MakeInput<Input>(1);
    Input second = MakeInput<Input>(2);
    ASSERT_EQ(task->SetParameters(2, &first, 1, 1), S_OK);
    EXPECT_EQ(task->SetParameters(3, &second, 4, 1), kInternal);
    EXPECT_NE(second.trendLayers.items, nullptr) << "the refused record keeps its lists";
    FlatProcess2DOutcomeDataD got;
    ASSERT_EQ(RunOnFreshThread<double>(task, got), S_OK);
    EXPECT_EQ(got.realisationNodes.count, 1) << "the first record stays";
    // 5 columns of cells at ratio 1 give 6 nodes. Had the refused ratio 4 been stored, the count
    // would be 21.
    EXPECT_EQ(got.realisationNodes.items[0].colCount, 6) << "mode 2, ratio 1";
    DestroyFlatProcess2DOutcomeData(got);
    Input::DestroyMembers(&second);
    Input::DestroyMembers(&first);
    EXPECT_EQ(task->Release(), 0u);
}

TEST_F(FlatProcess2DTask, RatioSevenAndTheRealisationCountEdges)
{
    using Input = StochasticPropertyInputF;
    // The ratio is looked at when a realisation is sampled, so the same ratio 7 fails with two
    // realisations and passes with none. 15360 / 7 leaves a remainder.
    const struct {
        int32_t mode, realisations, ratio;
        HRESULT code;
    } cases[] = {
        {3, 2, 7, kParam},                                   // no divisor of 15360, a realisation to sample
        {3, 0, 7, S_OK},                                     // nothing sampled: the ratio is never used
        {5, 1, 2, E_NOTIMPL},                                // an unknown mode
        {2, -1, 2, static_cast<HRESULT>(0x85210007u)},       // a negative count: KVS::ERange
    };
    for (const auto& c : cases) {
        // Folds the case into one number for the failure message: 327, 307, 512 and 192 for the
        // four rows, all distinct.
        SCOPED_TRACE(c.mode * 100 + c.realisations * 10 + c.ratio);
        auto* task = NewTask<float>();
        Input input = MakeInput<Input>(c.realisations);
        // The setter accepts every one of these, even the unknown mode; the errors appear when the
        // job runs.
        ASSERT_EQ(task->SetParameters(c.mode, &input, c.ratio, 1), S_OK);
        FlatProcess2DOutcomeDataF got;
        EXPECT_EQ(RunOnFreshThread<float>(task, got), c.code);
        if (c.code == S_OK) {
            EXPECT_EQ(got.realisationNodes.count, 0);
            ASSERT_EQ(got.trendPointValues.count, 2);
            ASSERT_EQ(got.trendPointValues.items[0].count, 3);
            // Each point still has its entry when nothing is realised; the entry holds no values.
            for (int32_t p = 0; p < 3; ++p)
                EXPECT_EQ(got.trendPointValues.items[0].items[p].count, 0);
        } else {
            EXPECT_EQ(got.realisationNodes.items, nullptr);
        }
        DestroyFlatProcess2DOutcomeData(got);
        Input::DestroyMembers(&input);
        EXPECT_EQ(task->Release(), 0u);
    }
    // Without input: KVS::EInternal, no outcome.
    auto* empty = NewTask<float>();
    FlatProcess2DOutcomeDataF none;
    EXPECT_EQ(RunOnFreshThread<float>(empty, none), kInternal);
    EXPECT_EQ(empty->Release(), 0u);
}

TEST_F(FlatProcess2DTask, TheOutcomeBufferCarriesEveryArrayAndEmptiesTheSender)
{
    using Input = StochasticPropertyInputD;
    Input input = MakeInput<Input>(2);
    auto made = EngineRun<3, double>(input, 1);
    // Serialising empties `made`, so a second run with the same generator start supplies the
    // expected values.
    auto copy = EngineRun<3, double>(input, 1);
    // 4 + 2 tables of (8 + 5 x 6 nodes) + the two value lists.
    const uint64_t nodes = 4 + 2 * (8 + 30 * 48);
    // Every list is led by a 4-byte count, and a point's 16 bytes are two doubles, one per
    // realisation. This makes 4 + 64 + 24 = 92, and the conditioning section 4 + 44 + 4 = 52, for
    // 3044 bytes in all.
    const uint64_t trend = 4 + (4 + 3 * (4 + 16)) + (4 + 1 * (4 + 16));
    const uint64_t condition = 4 + (4 + 2 * (4 + 16)) + 4;
    EXPECT_EQ(FlatProcess2DOutcomeBufferSize(made), nodes + trend + condition);
    OutcomeBuffer buffer;
    SerializeFlatProcess2DOutcome(made, buffer);
    EXPECT_EQ(buffer.size, nodes + trend + condition);
    EXPECT_EQ(made.realisationNodes.items, nullptr);
    EXPECT_EQ(made.trendPointValues.count, 0);
    // The bytes are copied out before the buffer is freed, so the stream below does not depend on
    // it.
    std::vector<uint8_t> bytes = wiretest::OutcomeBufferBytes(buffer);
    FreeOutcomeBuffer(buffer);

    wiretest::TestStream s(bytes);
    FlatProcess2DOutcomeDataD back;
    {
        StreamReaderHolder reader(&s);
        ReadFlatProcess2DOutcome(*reader, back);
    }
    ExpectSame(back, copy);
    // Cut anywhere: KVS::ERange and nothing kept.
    for (size_t cut : {size_t(0), size_t(3), size_t(nodes), size_t(nodes + 9), bytes.size() - 1}) {
        wiretest::TestStream t({bytes.begin(), bytes.begin() + cut});
        FlatProcess2DOutcomeDataD none;
        StreamReaderHolder reader(&t);
        EXPECT_EQ(CodeOf([&] { ReadFlatProcess2DOutcome(*reader, none); }), static_cast<HRESULT>(0x85210007u))
            << cut;
        EXPECT_EQ(none.realisationNodes.items, nullptr);
    }
    for (auto* d : {&back, &copy})
        DestroyFlatProcess2DOutcomeData(*d);
    Input::DestroyMembers(&input);
}

namespace {

// The sender's side of an outcome crossing: the buffer read through its
// stream calls, with what the sender still held after each.
class SenderStream final : public ISequentialStream {
public:
    explicit SenderStream(OutcomeBuffer& buffer) : buffer_(buffer) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = riid == IID_IUnknown || riid == IID_ISequentialStream ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    // The object lives on the stack, so the counts are fixed numbers and releasing it does not
    // destroy it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* destination, ULONG count, ULONG* read) override
    {
        const HRESULT hr = OutcomeBufferRead(buffer_, destination, count, read);
        // What the two hold of the blocks beyond one copy: the receiver has
        // everything up to the position.
        worst = std::max<int64_t>(worst, int64_t(buffer_.heldBytes + buffer_.position) - int64_t(buffer_.size));
        // Counts the reads after which the sender held less than ever before. The comma keeps both
        // updates under the condition. Since `lowest` starts at the maximum, the first read counts
        // as one drop as well.
        if (buffer_.heldBytes < lowest)
            ++drops, lowest = buffer_.heldBytes;
        return hr;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }

    int64_t worst = INT64_MIN;
    uint64_t lowest = UINT64_MAX;
    int drops = 0;

private:
    OutcomeBuffer& buffer_;
};

} // namespace

// Six realisations at ratio 24 (97 x 121 nodes in double, rows of 5,808
// bytes): the receiver rebuilds the engine's outcome while every row the
// reader has passed is already freed in the sender, so the two hold one
// copy between them; what is left goes with the buffer.
TEST_F(FlatProcess2DTask, TheSenderFreesEveryRowTheReaderHasPassed)
{
    using Input = StochasticPropertyInputD;
    Input input = MakeInput<Input>(6);
    auto made = EngineRun<3, double>(input, 24);
    auto copy = EngineRun<3, double>(input, 24);
    ASSERT_EQ(made.realisationNodes.count, 6);
    ASSERT_EQ(made.realisationNodes.items[0].rowCount, 97);
    ASSERT_EQ(made.realisationNodes.items[0].colCount, 121);
    const uint64_t rowBytes = 121 * sizeof(SurfaceNodeT<double>);
    OutcomeBuffer buffer;
    SerializeFlatProcess2DOutcome(made, buffer);
    // 6 tables of 97 rows at 5,808 bytes make 3,380,256. Counts, headers and point values are not
    // part of heldBytes.
    EXPECT_EQ(buffer.heldBytes, 6 * 97 * rowBytes);
    // Taken once the rows have passed to the buffer, so the later difference shows just what
    // reading released.
    const int64_t serialized = Live();

    SenderStream sender(buffer);
    FlatProcess2DOutcomeDataD back;
    {
        StreamReaderHolder reader(&sender);
        ReadFlatProcess2DOutcome(*reader, back);
    }
    ExpectSame(back, copy);
    EXPECT_LT(sender.worst, int64_t(rowBytes)) << "beyond one copy, no more than the row being read";
    // 6 * 97 / 20 is 29 in integer division, so at least 30 separate drops are required. Freeing
    // everything in one go at the end would give far fewer.
    EXPECT_GT(sender.drops, 6 * 97 / 20) << "the rows go while the tables cross, not at the end";
    EXPECT_EQ(buffer.heldBytes, 0u);
    // The receiver's blocks go first so that they cancel out of the live count; the reader's scope
    // has closed for the same reason. `copy` existed at the baseline and must still exist here.
    DestroyFlatProcess2DOutcomeData(back);
    EXPECT_EQ(Live(), serialized - 6 * 97) << "every row block, and only those, went as it was read";
    FreeOutcomeBuffer(buffer);
    DestroyFlatProcess2DOutcomeData(copy);
    Input::DestroyMembers(&input);
}
