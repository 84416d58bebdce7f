// The task and outcome objects as COM objects: interface rules, setters that
// move records in, marshalling by value, moving getters.
#include <gtest/gtest.h>

#include "server/common/ComObjects.h"
#include "server/field2d/Outcomes.h"
#include "server/rift2d/RiftTasks.h"
#include "server/field2d/Tasks.h"
#include "server/common/tests/ServerTestSupport.h"

namespace {

using servertest::MakeRelief;
using servertest::MakeResults;
using servertest::MakeStochastic;
using wiretest::kInternal;
using wiretest::kOutOfMemory;
using wiretest::kRange;
using wiretest::Live;
using wiretest::TestStream;

// Creates an object through its class factory function and returns it with the one reference that
// the caller must release. The cast from void* is unchecked, so riid has to be the IID of I. A
// failure is recorded without stopping the test, and the caller then gets whatever was left in p,
// null at first.
template <class Class, class I>
I* Create(REFIID riid)
{
    void* p = nullptr;
    EXPECT_EQ(Class::CreateInstance(riid, &p), S_OK);
    return static_cast<I*>(p);
}

template <class I>
I* As(IUnknown* object, REFIID riid)
{
    void* p = nullptr;
    EXPECT_EQ(object->QueryInterface(riid, &p), S_OK);
    return static_cast<I*>(p);
}

// ---------------------------------------------------------------------------

struct QueryCase {
    const char* name;
    HRESULT (*create)(REFIID, void**);
    // The IID that must be answered with the same pointer as IUnknown.
    const IID* own;
    const CLSID* classId;
    // Chooses the expected answers: tasks have IBSJob, outcomes have IBSOutcome and
    // ISequentialStream instead, and the two kinds differ in ReleaseMarshalData.
    bool task;
};

TEST(ServerObjects, QueryInterfaceTable)
{
    const QueryCase classes[] = {
        {"TaskF", &CoBSFlatField2DTaskF::CreateInstance, &IID_IBSFlatField2DTaskF, &CLSID_CoBSFlatField2DTaskF, true},
        {"TaskD", &CoBSFlatField2DTaskD::CreateInstance, &IID_IBSFlatField2DTaskD, &CLSID_CoBSFlatField2DTaskD, true},
        {"OutcomeF", &CoBSFlatField2DOutcomeF::CreateInstance, &IID_IBSFlatField2DOutcomeF,
         &CLSID_CoBSFlatField2DOutcomeF, false},
        {"OutcomeD", &CoBSFlatField2DOutcomeD::CreateInstance, &IID_IBSFlatField2DOutcomeD,
         &CLSID_CoBSFlatField2DOutcomeD, false},
        {"RiftTaskF", &CoBSRiftField2DTaskF::CreateInstance, &IID_IBSRiftField2DTaskF, &CLSID_CoBSRiftField2DTaskF,
         true},
        {"RiftTaskD", &CoBSRiftField2DTaskD::CreateInstance, &IID_IBSRiftField2DTaskD, &CLSID_CoBSRiftField2DTaskD,
         true},
        {"RiftOutcomeF", &CoBSRiftField2DOutcomeF::CreateInstance, &IID_IBSRiftField2DOutcomeF,
         &CLSID_CoBSRiftField2DOutcomeF, false},
        {"RiftOutcomeD", &CoBSRiftField2DOutcomeD::CreateInstance, &IID_IBSRiftField2DOutcomeD,
         &CLSID_CoBSRiftField2DOutcomeD, false},
    };
    // Interfaces each class has to refuse, apart from its own. The float and double versions of a
    // class do not answer for each other, nor flat for rift. IStream is refused even by the
    // outcomes, which do answer its base ISequentialStream.
    const IID* others[] = {&IID_IBSFlatField2DTaskF,   &IID_IBSFlatField2DTaskD,   &IID_IBSFlatField2DOutcomeF,
                           &IID_IBSFlatField2DOutcomeD, &IID_IBSRiftField2DTaskF,   &IID_IBSRiftField2DTaskD,
                           &IID_IBSRiftField2DOutcomeF, &IID_IBSRiftField2DOutcomeD, &IID_IClassFactory,
                           &IID_IStream};
    // The count is compared with this starting value rather than with zero, so objects held
    // elsewhere in the process do not disturb the test.
    const int32_t before = ModuleObjectCount();
    for (const QueryCase& c : classes) {
        SCOPED_TRACE(c.name);
        IUnknown* object = nullptr;
        ASSERT_EQ(c.create(IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
        EXPECT_EQ(ModuleObjectCount(), before + 1);

        struct Row {
            const IID* iid;
            bool answers;
        };
        const Row rows[] = {{&IID_IUnknown, true},      {c.own, true},
                            {&IID_IBSJob, c.task},       {&IID_IBSOutcome, !c.task},
                            {&IID_IMarshal, true},       {&IID_ISequentialStream, !c.task}};
        void* seen[6] = {};
        for (int r = 0; r < 6; ++r) {
            // The out pointer starts as a non-null dummy, so a null found after a refusal must
            // have been written by QueryInterface.
            void* p = reinterpret_cast<void*>(1);
            const HRESULT hr = object->QueryInterface(*rows[r].iid, &p);
            EXPECT_EQ(hr, rows[r].answers ? S_OK : E_NOINTERFACE) << r;
            if (rows[r].answers) {
                seen[r] = p;
                // The reference is given back at once, which keeps the count at 1. The pointer
                // kept in seen stays usable because the creation reference held by object keeps
                // all the tables alive.
                static_cast<IUnknown*>(p)->Release();
            } else {
                EXPECT_EQ(p, nullptr);
            }
        }
        // IUnknown and the own interface are the first table; every other
        // interface is a table of its own.
        EXPECT_EQ(seen[0], object);
        EXPECT_EQ(seen[1], object);
        // Row 4 is IMarshal, which tasks and outcomes both answer, so this index can be used below
        // without looking at c.task.
        EXPECT_NE(seen[4], object);
        for (const IID* other : others) {
            if (*other == *c.own)
                continue;
            void* p = reinterpret_cast<void*>(1);
            EXPECT_EQ(object->QueryInterface(*other, &p), E_NOINTERFACE);
            EXPECT_EQ(p, nullptr);
        }
        // One count whatever the table.
        auto* marshal = static_cast<IUnknown*>(seen[4]);
        // The count starts at 1 from creation, goes to 2 through the marshal table and to 3
        // through the first table. The refused query with a null out pointer must take no
        // reference, so the two releases return 2 and then 1.
        EXPECT_EQ(marshal->AddRef(), 2u);
        EXPECT_EQ(object->AddRef(), 3u);
        EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
        EXPECT_EQ(marshal->Release(), 2u);
        EXPECT_EQ(object->Release(), 1u);

        CLSID unmarshal{};
        // The class names itself as its unmarshaller even when asked about IStream, an interface
        // it refuses in QueryInterface: this call does not check the interface.
        EXPECT_EQ(
            static_cast<IMarshal*>(seen[4])->GetUnmarshalClass(IID_IStream, nullptr, 2, nullptr, 0, &unmarshal), S_OK);
        EXPECT_EQ(unmarshal, *c.classId);
        EXPECT_EQ(static_cast<IMarshal*>(seen[4])->GetUnmarshalClass(IID_IUnknown, nullptr, 0, nullptr, 0, nullptr),
                  E_POINTER);
        // Tasks must return E_NOTIMPL here. For outcomes the comparison only demands some other
        // result, whichever it is.
        EXPECT_EQ(static_cast<IMarshal*>(seen[4])->ReleaseMarshalData(nullptr) == E_NOTIMPL, c.task);
        EXPECT_EQ(static_cast<IMarshal*>(seen[4])->DisconnectObject(0), E_NOTIMPL);
        // This drops the creation reference, so the pointers in seen are dead from here on.
        EXPECT_EQ(object->Release(), 0u);
        EXPECT_EQ(ModuleObjectCount(), before);

        // A fresh object whose first question fails does not survive it.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.create(IID_IStream, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(c.create(IID_IUnknown, nullptr), E_INVALIDARG);
        // Covers both failed creations above: neither the refused interface nor the null out
        // pointer may leave an object counted.
        EXPECT_EQ(ModuleObjectCount(), before);
    }
}

TEST(ServerObjects, ReservedMethods)
{
    auto* task = Create<CoBSFlatField2DTaskF, IBSFlatField2DTaskF>(IID_IBSFlatField2DTaskF);
    IBSJob* job = As<IBSJob>(task, IID_IBSJob);
    uint64_t a = 7, b = 7, c = 7;
    // One null pointer among the three is enough to refuse the call, and the check comes before
    // any write: a and c keep 7 each, hence the sum of 14.
    EXPECT_EQ(job->Reserved1(&a, nullptr, &c), E_POINTER);
    EXPECT_EQ(a + c, 14u);
    EXPECT_EQ(job->Reserved1(&a, &b, &c), E_NOTIMPL);
    // With all pointers present the method still reports E_NOTIMPL, but it has set every output to
    // zero first.
    EXPECT_EQ(a + b + c, 0u);
    EXPECT_EQ(job->Reserved2(), E_NOTIMPL);
    EXPECT_EQ(job->Reserved3(), E_NOTIMPL);
    job->Release();
    task->Release();

    auto* outcome = Create<CoBSFlatField2DOutcomeD, IBSFlatField2DOutcomeD>(IID_IBSFlatField2DOutcomeD);
    IBSOutcome* o = As<IBSOutcome>(outcome, IID_IBSOutcome);
    int32_t x = 5, y = 5;
    uint64_t z = 5;
    // The outcome follows the same rule as the task: x keeps its 5 because the null second pointer
    // is found before anything is stored.
    EXPECT_EQ(o->Reserved3(&x, nullptr), E_POINTER);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(o->Reserved1(nullptr), E_POINTER);
    EXPECT_EQ(o->Reserved2(&z), E_NOTIMPL);
    EXPECT_EQ(o->Reserved3(&x, &y), E_NOTIMPL);
    EXPECT_EQ(x + y + int32_t(z), 0);
    ISequentialStream* s = As<ISequentialStream>(outcome, IID_ISequentialStream);
    ULONG written = 9;
    // Answering ISequentialStream does not make the outcome writable.
    EXPECT_EQ(s->Write("x", 1, &written), E_NOTIMPL);
    s->Release();
    o->Release();
    outcome->Release();
}

// ---------------------------------------------------------------------------
// Setters and the task stream, in both precisions.

template <class Real>
struct Kinds;
// Maps a precision to its classes, interfaces and records, so that one typed test body serves
// both. The interfaces are separate types with separate IIDs, not instances of a template, which
// is why each precision is spelled out.
template <>
struct Kinds<float> {
    using Task = CoBSFlatField2DTaskF;
    using Own = IBSFlatField2DTaskF;
    using Input = FlatField2DInputF;
    using Stochastic = StochasticPropertyInputF;
    using Data = FlatField2DTaskDataF;
    using Outcome = CoBSFlatField2DOutcomeF;
    using OutcomeOwn = IBSFlatField2DOutcomeF;
    static constexpr const IID& own = IID_IBSFlatField2DTaskF;
    static constexpr const IID& outcomeOwn = IID_IBSFlatField2DOutcomeF;
};
template <>
struct Kinds<double> {
    using Task = CoBSFlatField2DTaskD;
    using Own = IBSFlatField2DTaskD;
    using Input = FlatField2DInputD;
    using Stochastic = StochasticPropertyInputD;
    using Data = FlatField2DTaskDataD;
    using Outcome = CoBSFlatField2DOutcomeD;
    using OutcomeOwn = IBSFlatField2DOutcomeD;
    static constexpr const IID& own = IID_IBSFlatField2DTaskD;
    static constexpr const IID& outcomeOwn = IID_IBSFlatField2DOutcomeD;
};

// Gives every test a new task without parameters, held by two references: task_ and marshal_. A
// test must release any other reference and destroy any data it read back, or the checks in
// TearDown fail.
template <class Real>
class TaskObject : public ::testing::Test {
protected:
    using K = Kinds<Real>;
    void SetUp() override
    {
        // Both counters are read before the task is created, so the task itself is included in
        // what must be gone at the end.
        live_ = Live();
        objects_ = ModuleObjectCount();
        task_ = Create<typename K::Task, typename K::Own>(K::own);
        marshal_ = As<IMarshal>(task_, IID_IMarshal);
    }
    void TearDown() override
    {
        // The marshal reference has to go first, since the release of task_ is expected to be the
        // last one and return 0.
        marshal_->Release();
        EXPECT_EQ(task_->Release(), 0u);
        EXPECT_EQ(ModuleObjectCount(), objects_);
        EXPECT_EQ(Live(), live_) << "every block moved into the task is freed with it";
    }

    // The task's stream, and the task it reads back as.
    std::vector<uint8_t> Stream()
    {
        IStream* stream = nullptr;
        // TRUE makes the stream free its memory on its final release, so the bytes are copied out
        // before that.
        EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
        EXPECT_EQ(marshal_->MarshalInterface(stream, IID_IBSJob, nullptr, MSHCTX_LOCAL, nullptr, 0), S_OK);
        ULARGE_INTEGER end{};
        LARGE_INTEGER zero{};
        // The position after marshalling is the number of bytes written. It is used instead of the
        // size of the underlying memory block, which may be larger.
        stream->Seek(zero, STREAM_SEEK_CUR, &end);
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        std::vector<uint8_t> bytes(size_t(end.QuadPart));
        ULONG got = 0;
        stream->Read(bytes.data(), ULONG(bytes.size()), &got);
        stream->Release();
        EXPECT_EQ(got, bytes.size());
        DWORD size = 0;
        // The announced maximum must be the exact length. It is asked for with the in-process
        // context while the writing used the local one, so a task's size must not depend on that
        // choice.
        EXPECT_EQ(marshal_->GetMarshalSizeMax(IID_IBSJob, nullptr, MSHCTX_INPROC, nullptr, 0, &size), S_OK);
        EXPECT_EQ(size, bytes.size());
        return bytes;
    }
    // Parses the bytes with the reader for task streams. The returned data owns its arrays, and
    // the caller must pass it to DestroyFlatField2DTaskData or the Live() comparison in TearDown
    // fails.
    typename K::Data ReadBack(const std::vector<uint8_t>& bytes)
    {
        TestStream s(bytes);
        typename K::Data data{};
        ReadFlatField2DTask(&s, data);
        return data;
    }

    typename K::Own* task_ = nullptr;
    IMarshal* marshal_ = nullptr;
    int64_t live_ = 0;
    int32_t objects_ = 0;
};

using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TaskObject, Reals);

TYPED_TEST(TaskObject, SetParametersMovesTheRecordAndASecondCallReplacesIt)
{
    using K = typename TestFixture::K;
    auto first = MakeRelief<typename K::Input>(3);
    auto* firstPoints = first.valueLayers.items;
    ASSERT_EQ(this->task_->SetParameters(2, &first, 4, 8), S_OK);
    // The arrays now belong to the task and the caller's record is left empty, so the test has
    // nothing to free for it.
    EXPECT_EQ(first.valueLayers.items, nullptr);
    EXPECT_EQ(first.valueLayers.count, 0);
    EXPECT_EQ(first.areaLimits.items, nullptr);
    EXPECT_EQ(first.windowHigh.col, 6) << "scalars stay with the caller";
    EXPECT_EQ(first.cellStep, 2.5);
    {
        auto back = this->ReadBack(this->Stream());
        // Mode 2, ratio 4 and thread count 8 are all different, so a mix-up between the arguments
        // on the way in or out would show.
        EXPECT_EQ(back.mode, 2);
        EXPECT_EQ(back.cellRatio, 4);
        EXPECT_EQ(back.threadCount, 8);
        ASSERT_EQ(back.input->valueLayers.count, 1);
        EXPECT_EQ(back.input->valueLayers.items[0].count, 3);
        EXPECT_EQ(back.input->valueLayers.items[0].items[2].value, 12);
        DestroyFlatField2DTaskData(back);
    }
    (void)firstPoints;

    auto second = MakeRelief<typename K::Input>(5, 100);
    // The arrays of the first record must be freed by this replacement. Nothing else refers to
    // them any more, so a leak would appear in the block count in TearDown.
    ASSERT_EQ(this->task_->SetParameters(3, &second, 1, 2), S_OK);
    auto back = this->ReadBack(this->Stream());
    EXPECT_EQ(back.mode, 3);
    EXPECT_EQ(back.input->valueLayers.items[0].count, 5);
    EXPECT_EQ(back.input->origin.x, 200);
    DestroyFlatField2DTaskData(back);

    // All three setters refuse a missing record with E_POINTER.
    EXPECT_EQ(this->task_->SetParameters(2, nullptr, 1, 1), E_POINTER);
    EXPECT_EQ(this->task_->AddDeterminedProperty(nullptr, 1, 0), E_POINTER);
    EXPECT_EQ(this->task_->AddStochasticProperty(nullptr, 1, 0), E_POINTER);
}

TYPED_TEST(TaskObject, PropertiesKeepTheirOrderAndPairsEvenWhenGrowthFails)
{
    using K = typename TestFixture::K;
    using Real = TypeParam;
    auto relief = MakeRelief<typename K::Input>(1);
    // The properties can only be read back from a stream, and a task without an input refuses to
    // write one.
    ASSERT_EQ(this->task_->SetParameters(2, &relief, 1, 1), S_OK);
    for (int i = 0; i < 3; ++i) {
        auto det = MakeRelief<typename K::Input>(i + 1);
        // Ratio, weight and point count all follow from i, so entries that slip against each other
        // are noticed: i = 2 gives ratio 12, weight 2.5 and 3 points. The halves are exact in both
        // precisions, which allows plain equality below.
        ASSERT_EQ(this->task_->AddDeterminedProperty(&det, 10 + i, Real(i) + Real(0.5)), S_OK);
        EXPECT_EQ(det.valueLayers.items, nullptr);
    }
    // Each of the three growths of the empty stochastic list fails once (the
    // ratios, then the weights, then the records, as the earlier attempts
    // leave room behind): the lists stay of one length and the record keeps
    // its arrays.
    for (int failAfter : {0, 1, 1}) {
        // Built before the hook is armed, otherwise the failure would hit the test's own
        // allocations.
        auto stoch = MakeStochastic<typename K::Stochastic>(7);
        KVS::TestHooks::FailAllocationAfter(failAfter);
        EXPECT_EQ(this->task_->AddStochasticProperty(&stoch, 99, Real(9)), kOutOfMemory) << failAfter;
        // Switches the failure off again before anything else allocates.
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_NE(stoch.trendLayers.items, nullptr);
        // After a failed call the record still belongs to the caller, so it is destroyed here.
        K::Stochastic::DestroyMembers(&stoch);
    }
    for (int i = 0; i < 2; ++i) {
        auto stoch = MakeStochastic<typename K::Stochastic>(20 + i);
        ASSERT_EQ(this->task_->AddStochasticProperty(&stoch, 30 + i, Real(-i)), S_OK);
    }
    auto back = this->ReadBack(this->Stream());
    const auto& p = back.properties;
    ASSERT_EQ(p.determined.count, 3);
    // Exactly the two later records may be present. Any trace of the failed attempts, with ratio
    // 99 and weight 9, would break this count or the pairs compared below.
    ASSERT_EQ(p.stochastic.count, 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.determinedRatios.items[i], 10 + i);
        EXPECT_EQ(p.determinedSlopeWeights.items[i], Real(i) + Real(0.5));
        EXPECT_EQ(p.determined.items[i].valueLayers.items[0].count, i + 1);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(p.stochasticRatios.items[i], 30 + i);
        EXPECT_EQ(p.stochasticSlopeWeights.items[i], Real(-i));
        EXPECT_EQ(p.stochastic.items[i].realisationCount, 20 + i);
    }
    DestroyFlatField2DTaskData(back);
}

TYPED_TEST(TaskObject, MarshallingRules)
{
    using K = typename TestFixture::K;
    DWORD size = 0;
    // The checks have an order, visible because several things are wrong at once: the null size
    // pointer is reported before the unsuitable interface, and the interface before the missing
    // input.
    EXPECT_EQ(this->marshal_->GetMarshalSizeMax(IID_IUnknown, nullptr, 0, nullptr, 0, nullptr), E_POINTER);
    EXPECT_EQ(this->marshal_->GetMarshalSizeMax(IID_IUnknown, nullptr, 0, nullptr, 0, &size), E_NOINTERFACE);
    EXPECT_EQ(this->marshal_->GetMarshalSizeMax(IID_IBSJob, nullptr, 0, nullptr, 0, &size), kInternal);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    EXPECT_EQ(this->marshal_->MarshalInterface(stream, IID_IBSJob, nullptr, 0, nullptr, 0), kInternal);
    ULARGE_INTEGER at{};
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_CUR, &at);
    EXPECT_EQ(at.QuadPart, 0u) << "nothing written without an input";
    stream->Release();

    auto relief = MakeRelief<typename K::Input>(3);
    ASSERT_EQ(this->task_->SetParameters(2, &relief, 1, 1), S_OK);
    const auto bytes = this->Stream();
    // Writing copies and does not move, unlike the outcome getters, so a task can be marshalled
    // repeatedly with identical bytes.
    EXPECT_EQ(this->Stream(), bytes) << "marshalling leaves the task as it was";
    {
        // Mode, ratio, six empty property counts and the thread count around
        // the record.
        WireSize record;
        auto probe = this->ReadBack(bytes);
        AddFieldsSize(record, *probe.input);
        // Nine fields of four bytes surround the record: mode, ratio, six counts and the thread
        // count make 36.
        EXPECT_EQ(bytes.size(), record.total + 36);
        DestroyFlatField2DTaskData(probe);
    }

    // Into a fresh task, and not into a filled one.
    auto* copy = Create<typename K::Task, typename K::Own>(K::own);
    IMarshal* copyMarshal = As<IMarshal>(copy, IID_IMarshal);
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG n = 0;
    stream->Write(bytes.data(), ULONG(bytes.size() - 1), &n);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    void* job = nullptr;
    // The truncated stream must also leave the copy empty, because the same object accepts the
    // complete stream further down and a filled task would refuse it.
    EXPECT_EQ(copyMarshal->UnmarshalInterface(stream, IID_IBSJob, &job), kRange) << "one byte short";
    // The missing byte is written at the position where the failed read stopped. This completes
    // the stream only because that read had consumed everything available.
    stream->Write(bytes.data() + bytes.size() - 1, 1, &n);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    // The interface is refused before any byte is read: the next call starts at the same position
    // without another seek and succeeds.
    EXPECT_EQ(copyMarshal->UnmarshalInterface(stream, IID_IUnknown, &job), E_NOINTERFACE);
    ASSERT_EQ(copyMarshal->UnmarshalInterface(stream, IID_IBSJob, &job), S_OK);
    ASSERT_NE(job, nullptr);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    // A filled task refuses a second stream even though it is rewound and complete. The call gets
    // the same job variable, which must keep the pointer from the successful call, as it is
    // released right after.
    EXPECT_EQ(copyMarshal->UnmarshalInterface(stream, IID_IBSJob, &job), kInternal);
    static_cast<IBSJob*>(job)->Release();
    stream->Release();
    // The copy writes the same stream.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(copyMarshal->MarshalInterface(stream, IID_IBSJob, nullptr, 0, nullptr, 0), S_OK);
    std::vector<uint8_t> again(bytes.size());
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    stream->Read(again.data(), ULONG(again.size()), &n);
    EXPECT_EQ(again, bytes);
    stream->Release();
    copyMarshal->Release();
    // The references behind job and copyMarshal are already gone, so this must be the last one.
    EXPECT_EQ(copy->Release(), 0u);
}

TYPED_TEST(TaskObject, CreateEmptyOutcomeAndRunWithoutInput)
{
    using K = typename TestFixture::K;
    IBSJob* job = As<IBSJob>(this->task_, IID_IBSJob);
    IUnknown* outcome = nullptr;
    ASSERT_EQ(job->CreateEmptyOutcome(&outcome), S_OK);
    // The starting count was taken before SetUp made its task, so the task and the new outcome
    // make two.
    EXPECT_EQ(ModuleObjectCount(), this->objects_ + 2);
    auto* own = As<typename K::OutcomeOwn>(outcome, K::outcomeOwn);
    // A made-up pointer and count stand in the output. The getter must overwrite them without
    // freeing or following them, and an empty outcome then yields a null array of length 0.
    KVS::Array<KVS::Array<TypeParam>> fits{reinterpret_cast<KVS::Array<TypeParam>*>(8), 3};
    EXPECT_EQ(own->TakeValueLayerFits(&fits), S_OK);
    EXPECT_EQ(fits.items, nullptr);
    EXPECT_EQ(fits.count, 0);
    own->Release();
    EXPECT_EQ(outcome->Release(), 0u);
    EXPECT_EQ(job->CreateEmptyOutcome(nullptr), E_INVALIDARG);
    // Only the fixture's task remains; the call with a null out pointer created nothing that
    // stayed behind.
    EXPECT_EQ(ModuleObjectCount(), this->objects_ + 1);

    // A task without its parameters has nothing to run and hands out nothing.
    IUnknown* none = reinterpret_cast<IUnknown*>(8);
    EXPECT_EQ(job->Run(nullptr, &none), wiretest::kInternal);
    // Run leaves the output untouched when it fails this way, whereas a refused QueryInterface
    // sets it to null. A caller cannot rely on null here.
    EXPECT_EQ(none, reinterpret_cast<IUnknown*>(8));
    job->Release();
}

// ---------------------------------------------------------------------------

template <class Real>
class OutcomeObject : public ::testing::Test {};
TYPED_TEST_SUITE(OutcomeObject, Reals);

// The two precisions name this getter differently. The branch that is not taken is discarded at
// compile time, so the call to a method the interface lacks is never compiled. A null out is
// passed through for the object to judge.
template <class Own, class Node>
HRESULT TakeNodes(Own* o, RowTable<Node>* out)
{
    if constexpr (std::is_same_v<Own, IBSFlatField2DOutcomeF>)
        return o->TakeGridValues(out);
    else
        return o->TakeGridValuesD(out);
}

// Does the same for the geometry getter, handing all six pointers on unchecked.
template <class Own, class Real>
HRESULT Geometry(Own* o, RealPairT<Real>* origin, Real* step, Real* angle, CellPair* low, CellPair* high,
                 int32_t* ratio)
{
    if constexpr (std::is_same_v<Own, IBSFlatField2DOutcomeF>)
        return o->GetGridGeometry(origin, step, angle, low, high, ratio);
    else
        return o->GetGridGeometryD(origin, step, angle, low, high, ratio);
}

TYPED_TEST(OutcomeObject, GettersMoveOnceAndCopyTheGeometry)
{
    using K = Kinds<TypeParam>;
    using Real = TypeParam;
    using Data = FlatField2DOutcomeDataT<Real>;
    // Read before the results are made, so their blocks count towards the final comparison.
    const int64_t live = Live();
    Data results = MakeResults<Data>(3, 4);
    // Remembered so that the getter can be shown to hand out this very block.
    auto* nodes = results.reliefNodes.rows;
    // Create takes the arrays out of results and leaves it empty. From here the outcome owns them,
    // and the returned pointer carries a reference to release.
    IBSOutcome* outcome = K::Outcome::Create(results);
    EXPECT_EQ(results.reliefNodes.rows, nullptr);
    EXPECT_EQ(results.propertyValues.count, 0);
    auto* own = As<typename K::OutcomeOwn>(outcome, K::outcomeOwn);

    RealPairT<Real> origin{};
    Real step = 0, angle = 0;
    CellPair low{}, high{};
    int32_t ratio = 0;
    // A single null among the six pointers refuses the call before any value is stored, so step is
    // still 0. The cast is needed because a bare nullptr gives the template no type to deduce.
    EXPECT_EQ(Geometry(own, &origin, &step, static_cast<Real*>(nullptr), &low, &high, &ratio), E_POINTER);
    EXPECT_EQ(step, 0);
    // Geometry is copied and not handed over, so the second round must give the same values as the
    // first.
    for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(Geometry(own, &origin, &step, &angle, &low, &high, &ratio), S_OK);
        EXPECT_EQ(origin.y, -20);
        EXPECT_EQ(angle, 15);
        EXPECT_EQ(high.col, 5);
        EXPECT_EQ(ratio, 4);
    }

    RowTable<SurfaceNodeT<Real>> grid;
    EXPECT_EQ(TakeNodes(own, static_cast<RowTable<SurfaceNodeT<Real>>*>(nullptr)), E_POINTER);
    EXPECT_EQ(TakeNodes(own, &grid), S_OK);
    EXPECT_EQ(grid.rows, nodes) << "moved, not copied";
    EXPECT_EQ(grid.rowCount, 3);
    EXPECT_EQ(grid.colCount, 4);
    RowTable<SurfaceNodeT<Real>> again{};
    // Taking the nodes again succeeds with an empty table. The result code therefore does not tell
    // a caller that they were already taken; only the null rows and zero sizes show it.
    EXPECT_EQ(TakeNodes(own, &again), S_OK);
    EXPECT_EQ(again.rows, nullptr);
    EXPECT_EQ(again.rowCount + again.colCount, 0);
    // What was taken belongs to the caller, and the outcome no longer frees it.
    FreeContainer(grid);

    KVS::Array<RowTable3D<Real>> stochastic;
    EXPECT_EQ(own->TakeStochasticPropertyValues(nullptr), E_POINTER);
    EXPECT_EQ(own->TakeStochasticPropertyValues(&stochastic), S_OK);
    ASSERT_EQ(stochastic.count, 1);
    EXPECT_EQ(stochastic.items[0].tables[1][0][1], 11);
    FreeContainer(stochastic);

    // The rest goes with the outcome.
    own->Release();
    // Releases the last reference. Arrays that were never taken must be freed by the outcome now
    // for the block count to return to its start.
    EXPECT_EQ(outcome->Release(), 0u);
    EXPECT_EQ(Live(), live);
}

TYPED_TEST(OutcomeObject, MarshalsOnlyForAnotherProcessOfTheMachine)
{
    using K = Kinds<TypeParam>;
    auto* outcome = Create<typename K::Outcome, IBSOutcome>(IID_IBSOutcome);
    IMarshal* m = As<IMarshal>(outcome, IID_IMarshal);
    DWORD size = 0;
    EXPECT_EQ(m->GetMarshalSizeMax(IID_IBSOutcome, outcome, MSHCTX_LOCAL, nullptr, 0, nullptr), E_POINTER);
    for (DWORD context : {DWORD(MSHCTX_INPROC), DWORD(MSHCTX_DIFFERENTMACHINE)}) {
        EXPECT_EQ(m->GetMarshalSizeMax(IID_IBSOutcome, outcome, context, nullptr, 0, &size), E_NOINTERFACE);
        // The null stream does no harm, because the context is refused before the stream is used.
        EXPECT_EQ(m->MarshalInterface(nullptr, IID_IBSOutcome, outcome, context, nullptr, 0), E_NOINTERFACE);
    }
    // The outcome's own interface is refused even for the local context; marshalling goes by
    // IBSOutcome.
    EXPECT_EQ(m->GetMarshalSizeMax(K::outcomeOwn, outcome, MSHCTX_LOCAL, nullptr, 0, &size), E_NOINTERFACE);
    // A task interface is turned away first, ahead of any use of the null stream or the null out
    // pointer.
    EXPECT_EQ(m->UnmarshalInterface(nullptr, IID_IBSJob, nullptr), E_NOINTERFACE);
    m->Release();
    outcome->Release();
}

} // namespace
