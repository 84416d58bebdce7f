// The rifted 2D task and outcome objects: the setters' order of effects,
// the resampling block, marshalling by value and the moving getters.
#include <gtest/gtest.h>

#include <cmath>

#include "server/rift2d/RiftTasks.h"
#include "server/rift2d/tests/RiftTestSupport.h"
#include "server/common/tests/ServerTestSupport.h"

namespace {

using servertest::HeapArray;
using servertest::HeapDynArray;
using servertest::MakeRelief;
using servertest::MakeStochastic;
using wiretest::kOutOfMemory;
using wiretest::Live;
using wiretest::TestStream;
using rifttasktest::Kinds;


// A rifted record as a client builds it: `rifts` rifts of one segment each
// with a coherence weight per rift, one value layer of two points, one area
// limit; scalars distinct from field to field.
template <class Input>
Input MakeRiftRelief(int rifts, typename Input::RealType base = 0)
{
    using Real = typename Input::RealType;
    // The zeroed record is the empty start that KVS::Append grows the lists from. Its blocks
    // belong to the caller until a setter moves them into a task or DestroyMembers frees them.
    Input r{};
    // The base goes into the origin's x alone, which lets a test tell two records apart: with base
    // 100 it reads 110 instead of 10.
    r.origin = {Real(10) + base, Real(-5)};
    r.cellStep = Real(2);
    r.angle = Real(15);
    r.windowLow = {1, 2};
    r.windowHigh = {5, 7};
    // Rift k runs from (k, 0) to (k + 0.5, 8) and weighs k + 0.25, so rift 1 ends at x 1.5 with
    // weight 1.25. Halves and quarters are exact in float as well as double, so the tests can
    // compare them with EXPECT_EQ.
    for (int k = 0; k < rifts; ++k) {
        KVS::Append(r.rifts, HeapArray({RiftSegmentT<Real>{Real(k), 0, Real(k) + Real(0.5), Real(8)}}));
        KVS::Append(r.coherenceWeights, Real(k) + Real(0.25));
    }
    r.valueLayers = HeapDynArray({HeapArray({ValuePointT<Real>{1, 2, 3, 1, 0}, ValuePointT<Real>{4, 5, 6, 2, 1}})});
    // The trailing 1 is the flag that reads back as invertLower.
    r.areaLimits = HeapDynArray({AreaLimitT<Real>{HeapArray({AreaTriangleT<Real>{0, 0, 1, 0, 0, 1}}), 9, -9, 0, 1}});
    r.weights = {1, 2, 3, 4};
    r.anisotropy = {1, 0};
    r.lowerBound = -Real(INFINITY);
    r.upperBound = Real(50);
    r.constraintPrecision = Real(0.01);
    r.cutExcess = 1;
    r.useAvx = 1;
    return r;
}

// Gives each test a fresh task and ends with a balance: the heap blocks and module objects counted
// before the task was made must be back at the same numbers once it is released. A test therefore
// has to destroy what it reads back and release the interfaces it asked for, or TearDown fails.
template <class Real>
class RiftTaskObject : public ::testing::Test {
protected:
    using K = Kinds<Real>;
    void SetUp() override
    {
        // Both counts come before NewTask so that the task itself is part of the balance; taken
        // later, they would include it.
        live_ = Live();
        objects_ = ModuleObjectCount();
        task_ = rifttasktest::NewTask<Real>();
        ASSERT_NE(task_, nullptr);
        void* p = nullptr;
        // This adds a reference which the fixture holds until TearDown, for Marshalled() to use.
        ASSERT_EQ(task_->QueryInterface(IID_IMarshal, &p), S_OK);
        marshal_ = static_cast<IMarshal*>(p);
    }
    void TearDown() override
    {
        // The marshaller's reference goes first, so that the task's own is the last one and its
        // Release has to return 0.
        marshal_->Release();
        EXPECT_EQ(task_->Release(), 0u);
        EXPECT_EQ(ModuleObjectCount(), objects_);
        EXPECT_EQ(Live(), live_) << "every block moved into the task is freed with it";
    }

    // The task as its stream reads back (the caller destroys it).
    typename K::Data Marshalled()
    {
        IStream* stream = nullptr;
        // With a null handle and TRUE the stream allocates its own memory and frees it with its
        // last Release.
        EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
        EXPECT_EQ(marshal_->MarshalInterface(stream, IID_IBSJob, nullptr, MSHCTX_LOCAL, nullptr, 0), S_OK);
        ULARGE_INTEGER end{};
        LARGE_INTEGER zero{};
        // Moving by zero from the current position reports that position, which on a new stream is
        // the number of bytes just written.
        stream->Seek(zero, STREAM_SEEK_CUR, &end);
        DWORD size = 0;
        // The size is asked for another machine, while the bytes were written for the local
        // context. The comparison below wants the exact length, not just an upper bound, so the
        // two contexts must not differ in size.
        EXPECT_EQ(marshal_->GetMarshalSizeMax(IID_IBSJob, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &size),
                  S_OK);
        EXPECT_EQ(size, end.QuadPart);
        // Back to the start, or the reader would begin behind the last byte.
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        typename K::Data data{};
        // What is read back is a second set of blocks, apart from the task's own, so a test can
        // destroy it and marshal the task again.
        ReadRiftField2DTask(stream, data);
        stream->Release();
        return data;
    }

    typename K::Own* task_ = nullptr;
    IMarshal* marshal_ = nullptr;
    // Heap blocks alive before the task existed.
    int64_t live_ = 0;
    int32_t objects_ = 0;
};

using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RiftTaskObject, Reals);

TYPED_TEST(RiftTaskObject, SetParametersMovesTheRecordAndReplacesAnEarlierOne)
{
    using K = typename TestFixture::K;
    auto first = MakeRiftRelief<typename K::Input>(2);
    auto* segments = first.rifts.items[1].items;
    // The 3, 4 and 6 read back below as mode, cell ratio and thread count, which ties the order of
    // the arguments to the stored fields.
    ASSERT_EQ(this->task_->SetParameters(3, &first, 4, 6), S_OK);
    // Null pointers and zero counts mean that ownership has passed: the caller has no blocks of
    // this record left to free.
    EXPECT_EQ(first.rifts.items, nullptr);
    EXPECT_EQ(first.rifts.count, 0);
    EXPECT_EQ(first.coherenceWeights.items, nullptr);
    EXPECT_EQ(first.valueLayers.items, nullptr);
    EXPECT_EQ(first.areaLimits.items, nullptr);
    EXPECT_EQ(first.windowHigh.col, 7) << "scalars stay with the caller";
    EXPECT_EQ(first.upperBound, 50);
    {
        auto back = this->Marshalled();
        EXPECT_EQ(back.mode, 3);
        EXPECT_EQ(back.cellRatio, 4);
        EXPECT_EQ(back.threadCount, 6);
        ASSERT_EQ(back.input->rifts.count, 2);
        EXPECT_EQ(back.input->rifts.items[1].items[0].bx, TypeParam(1.5));
        EXPECT_EQ(back.input->coherenceWeights.items[1], TypeParam(1.25));
        EXPECT_EQ(back.input->areaLimits.items[0].invertLower, 1);
        DestroyRiftField2DTaskData(back);
    }
    (void)segments;

    // The second record replaces the first, which is freed (the fixture's
    // heap count says so).
    auto second = MakeRiftRelief<typename K::Input>(1, 100);
    ASSERT_EQ(this->task_->SetParameters(2, &second, 1, 2), S_OK);
    auto back = this->Marshalled();
    EXPECT_EQ(back.mode, 2);
    EXPECT_EQ(back.input->rifts.count, 1);
    // The record's 10 plus the base of 100: the scalars were replaced along with the lists.
    EXPECT_EQ(back.input->origin.x, 110);
    DestroyRiftField2DTaskData(back);
    EXPECT_EQ(this->task_->SetParameters(2, nullptr, 1, 1), E_POINTER);
}

// SetParameters stores the mode before it moves the record, and the cell ratio and thread count
// after it. When the move runs out of memory, the task is left with the new mode 3 beside the
// earlier ratio 4, 6 threads and single rift.
TYPED_TEST(RiftTaskObject, AFailedMoveChangesOnlyTheMode)
{
    using K = typename TestFixture::K;
    auto first = MakeRiftRelief<typename K::Input>(1);
    ASSERT_EQ(this->task_->SetParameters(2, &first, 4, 6), S_OK);
    auto second = MakeRiftRelief<typename K::Input>(3);
    // Zero makes the very next allocation fail; -1 turns this off again before Marshalled(), which
    // has to allocate.
    KVS::TestHooks::FailAllocationAfter(0);
    EXPECT_EQ(this->task_->SetParameters(3, &second, 8, 1), kOutOfMemory);
    KVS::TestHooks::FailAllocationAfter(-1);
    EXPECT_EQ(second.rifts.count, 3) << "the caller keeps its record";
    auto back = this->Marshalled();
    EXPECT_EQ(back.mode, 3);
    EXPECT_EQ(back.cellRatio, 4);
    EXPECT_EQ(back.threadCount, 6);
    EXPECT_EQ(back.input->rifts.count, 1);
    DestroyRiftField2DTaskData(back);
    // Nothing was moved, so these blocks are still the caller's; left alone they would upset the
    // heap count in TearDown.
    K::Input::DestroyMembers(&second);
}

TYPED_TEST(RiftTaskObject, ResamplingBlockAndPropertiesTravelWithTheTask)
{
    using K = typename TestFixture::K;
    using Real = TypeParam;
    const ResamplingParametersT<Real> block{{1, 0, 2, 3, 5, 8}};
    EXPECT_EQ(this->task_->SetResamplingParameters(nullptr, 1), E_POINTER);
    // Before SetParameters is as good as after.
    ASSERT_EQ(this->task_->SetResamplingParameters(&block, Real(-2.5)), S_OK);
    auto relief = MakeRiftRelief<typename K::Input>(1);
    ASSERT_EQ(this->task_->SetParameters(2, &relief, 2, 1), S_OK);
    {
        auto back = this->Marshalled();
        // SetParameters has run since the block was set and has left the switch and the six values
        // alone.
        EXPECT_EQ(back.resamplingSwitch, Real(-2.5));
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(back.resampling.item[k], block.item[k]) << k;
        DestroyRiftField2DTaskData(back);
    }
    const ResamplingParametersT<Real> other{{9, 9, 9, 9, 9, 7}};
    // A second call replaces both parts: the switch goes from -2.5 to 0 and the last item from 8
    // to 7.
    ASSERT_EQ(this->task_->SetResamplingParameters(&other, 0), S_OK);
    EXPECT_EQ(other.item[5], 7) << "the caller keeps its block";

    auto det = MakeRelief<FlatInputOf<Real>>(2);
    ASSERT_EQ(this->task_->AddDeterminedProperty(&det, 8, Real(1.5)), S_OK);
    EXPECT_EQ(det.valueLayers.items, nullptr);
    auto stoch = MakeStochastic<StochasticInputOf<Real>>(4);
    ASSERT_EQ(this->task_->AddStochasticProperty(&stoch, 16, Real(-1)), S_OK);
    EXPECT_EQ(this->task_->AddDeterminedProperty(nullptr, 1, 0), E_POINTER);

    auto back = this->Marshalled();
    EXPECT_EQ(back.resamplingSwitch, 0);
    EXPECT_EQ(back.resampling.item[5], 7);
    // One property after two calls of AddDeterminedProperty: the refused null call added nothing.
    // Ratios and slope weights lie in parallel lists, so index 0 of each describes this property.
    ASSERT_EQ(back.properties.determined.count, 1);
    EXPECT_EQ(back.properties.determinedRatios.items[0], 8);
    EXPECT_EQ(back.properties.determinedSlopeWeights.items[0], Real(1.5));
    EXPECT_EQ(back.properties.determined.items[0].valueLayers.items[0].count, 2);
    ASSERT_EQ(back.properties.stochastic.count, 1);
    EXPECT_EQ(back.properties.stochasticRatios.items[0], 16);
    EXPECT_EQ(back.properties.stochastic.items[0].realisationCount, 4);
    DestroyRiftField2DTaskData(back);
}

TYPED_TEST(RiftTaskObject, EmptyOutcomeHandsOutNothingAndTheMeshRule)
{
    using K = typename TestFixture::K;
    using Real = TypeParam;
    void* p = nullptr;
    ASSERT_EQ(this->task_->QueryInterface(IID_IBSJob, &p), S_OK);
    auto* job = static_cast<IBSJob*>(p);
    IUnknown* outcome = nullptr;
    ASSERT_EQ(job->CreateEmptyOutcome(&outcome), S_OK);
    ASSERT_EQ(outcome->QueryInterface(K::outcomeOwn, &p), S_OK);
    auto* own = static_cast<typename K::OutcomeOwn*>(p);
    SurfaceMeshT<Real> mesh{};
    EXPECT_EQ(own->TakeTriangleMesh(&mesh), S_OK);
    EXPECT_EQ(mesh.vertices, nullptr);
    EXPECT_EQ(own->TakeTriangleMesh(nullptr), E_POINTER);
    // A made-up address and count play the part of stale contents. The getter has to overwrite
    // them with null and 0; one that left its argument alone would be caught here.
    KVS::Array<SurfaceTriangleT<Real>> triangles{reinterpret_cast<SurfaceTriangleT<Real>*>(8), 3};
    EXPECT_EQ(own->TakeReliefTriangles(&triangles), S_OK);
    EXPECT_EQ(triangles.items, nullptr);
    EXPECT_EQ(triangles.count, 0);
    own->Release();
    EXPECT_EQ(outcome->Release(), 0u);

    // This task has had no SetParameters call, so Run fails. The made-up address shows that the
    // out pointer is left as it was found.
    IUnknown* none = reinterpret_cast<IUnknown*>(8);
    EXPECT_EQ(job->Run(nullptr, &none), wiretest::kInternal);
    EXPECT_EQ(none, reinterpret_cast<IUnknown*>(8));
    // An unreleased job reference would keep the task alive past TearDown's check.
    job->Release();
}

TYPED_TEST(RiftTaskObject, OutcomeGettersMoveOnce)
{
    using Real = TypeParam;
    using Outcome = CoBSRiftField2DOutcome<Real>;
    using N = SurfaceNodeT<Real>;
    // Counted before the results are built, so the final comparison covers their blocks as well as
    // the outcome itself.
    const int64_t live = Live();
    typename Outcome::Data results;
    // The mesh holds a bare pointer and a separate count, so the block is taken out of its array
    // and the count set by hand to match.
    results.reliefMesh.vertices = HeapArray({N{1, 2, 3, 0, 0, 1}, N{4, 5, 6, 0, 0, 1}}).items;
    results.reliefMesh.vertexCount = 2;
    results.propertyMeshValues = HeapArray({HeapArray({Real(7)})});
    IBSOutcome* outcome = Outcome::Create(results);
    EXPECT_EQ(results.reliefMesh.vertices, nullptr) << "the results moved in";
    void* p = nullptr;
    ASSERT_EQ(outcome->QueryInterface(Kinds<Real>::outcomeOwn, &p), S_OK);
    auto* own = static_cast<typename Kinds<Real>::OutcomeOwn*>(p);

    SurfaceMeshT<Real> mesh{};
    ASSERT_EQ(own->TakeTriangleMesh(&mesh), S_OK);
    ASSERT_EQ(mesh.vertexCount, 2);
    EXPECT_EQ(mesh.vertices[1].z, 6);
    SurfaceMeshT<Real> again{};
    // A second take is no error: it returns S_OK with null and 0, so a caller has to look at the
    // contents to learn that the mesh is gone.
    EXPECT_EQ(own->TakeTriangleMesh(&again), S_OK);
    EXPECT_EQ(again.vertices, nullptr);
    EXPECT_EQ(again.vertexCount, 0);
    KVS::Array<KVS::Array<Real>> values{};
    EXPECT_EQ(own->TakePropertyMeshValues(&values), S_OK);
    ASSERT_EQ(values.count, 1);
    EXPECT_EQ(values.items[0].items[0], 7);
    EXPECT_EQ(own->TakePropertyMeshValues(nullptr), E_POINTER);
    // What was taken is now the test's to free, before the heap count is compared.
    FreeContainer(mesh);
    FreeContainer(values);
    own->Release();
    EXPECT_EQ(outcome->Release(), 0u);
    EXPECT_EQ(Live(), live);
}

} // namespace
