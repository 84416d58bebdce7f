// Package member results: interlayer layers, the random table of a layered
// interlayer (its own generator), copies that share their parts, list copies
// with empty entries, a failing one and ones that run out of memory, and
// shared lists released in turn.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "base/Exceptions.h"
#include "engine_inproc/package/PackageMemberResult.h"
#include "platform/win/Crt.h"

using namespace InProcess;

namespace {

// A 3 x 3 window cut by one vertical fault.
FaultSurface Cut()
{
    // The single segment keeps x at 1.5 * 15360 = 23040 while y runs from 0 to 3 * 15360 = 46080,
    // so it cuts the window from edge to edge. The second callback argument gives the one group
    // its index pair {0, 1}.
    FaultSegmentList faults{};
    faults.Assign(1, 1, [](FaultSegment* items, KVS::IntPair* g) {
        items[0] = FaultSegment{int32_t(1.5 * 15360), 0, int32_t(1.5 * 15360), 3 * 15360};
        g[0] = KVS::IntPair{0, 1};
    });
    FaultSurface s{};
    BuildCutCellMeshFromSegments(s, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 1.0, 0.0)),
                                 CellPair{0, 0}, CellPair{3, 3}, faults);
    // The surface must not lean on this list after it is built: a later test still compares
    // level.faults with a copy's segments.
    faults.Release();
    return s;
}

// One cut surface with two surface results that share its cut cells, nodes and metric. Member
// order matters: level is initialised first because both results are built from it.
// PackageMemberResult does not release its record by itself, so each test must destroy what it
// makes before the fixture goes.
struct Fixture {
    FaultSurface level = Cut();
    PackageMemberResult previous{kPackageSurface, NewPackageSurfaceResult(level)};
    PackageMemberResult next{kPackageSurface, NewPackageSurfaceResult(level)};

    // The cast holds because both entries were made with kPackageSurface, whose record is a
    // FittedFaultSurface.
    FittedFaultSurface& Previous() { return *static_cast<FittedFaultSurface*>(previous.record); }
    FittedFaultSurface& Next() { return *static_cast<FittedFaultSurface*>(next.record); }
    ~Fixture()
    {
        // With both results gone the level must be the last owner, so the three counts have to be
        // 1 before it is released. This turns a reference leaked by a test into a failure here,
        // and a test that an ASSERT ends early, before its own results are destroyed, fails here
        // too.
        DestroyMemberResult(previous);
        DestroyMemberResult(next);
        EXPECT_EQ(*level.cutCells.refCount, 1);
        EXPECT_EQ(*level.nodes.refCount, 1);
        EXPECT_EQ(level.metric->refCount, 1);
        FaultSurface::ReleaseShared(level);
    }
};

TEST(PackageMemberResult, AnInterlayerHoldsThePreviousTheMeanAndTheNext)
{
    Fixture f;
    const int32_t n = f.level.coefficientCount;
    ASSERT_GT(n, 16);
    // The first round gives the two surfaces different values, the second the same ones. For i = 4
    // the unequal round stores 4 and 3 * 4 + 1 = 13, and the middle layer must hold their mean, 2
    // * 4 + 0.5 = 8.5.
    for (const bool equal : {false, true}) {
        for (int32_t i = 0; i < n; ++i) {
            f.Previous().values.items[i] = float(i);
            f.Next().values.items[i] = equal ? float(i) : float(3 * i + 1);
        }
        // The argument order is the reverse of the layer order: the next surface is passed first,
        // yet layer 0 holds the previous one and layer 2 the next.
        PackageMemberResult r{kPackageInterlayer, NewInterlayerResult(f.Next(), f.Previous())};
        const auto& layer = *static_cast<InterlayerResult*>(r.record);
        ASSERT_EQ(layer.rowCount, 3);
        ASSERT_EQ(layer.columnCount, n);
        EXPECT_EQ(*f.level.cutCells.refCount, 4); // the level, two surfaces, the interlayer
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(layer.layers[0][i], float(i));
            EXPECT_EQ(layer.layers[1][i], equal ? float(i) : float(2 * i) + 0.5f);
            EXPECT_EQ(layer.layers[2][i], equal ? float(i) : float(3 * i + 1));
        }
        DestroyMemberResult(r);
        EXPECT_EQ(r.record, nullptr);
    }
    // The base part is assigned without taking references, so tooShort only borrows the level's
    // parts and just its own values are released below. Releasing the whole surface would drop
    // counts that the fixture still checks.
    FittedFaultSurface tooShort{};
    static_cast<FaultSurface&>(tooShort) = f.level;
    // One value fewer than the next surface has, so the two cannot be averaged entry by entry and
    // the call must throw ERange.
    tooShort.values = SharedFloatArray::Zeros(n - 1);
    EXPECT_THROW(NewInterlayerResult(f.Next(), tooShort), KVS::ERange);
    tooShort.values.Release();
}

TEST(PackageMemberResult, ALayeredInterlayerDrawsFromItsGenerator)
{
    Fixture f;
    // The generator is passed by reference, so the draws of one interlayer move the caller's
    // generator on for the next one.
    auto make = [&](int32_t layers, PackageRandom& random) {
        return PackageMemberResult{kPackageLayeredInterlayer,
                                   NewLayeredInterlayerResult(f.Next(), f.Previous(), layers, random)};
    };
    PackageRandom ra(1), rb(1), rc(2);
    PackageMemberResult a = make(0, ra);
    // Whatever the thread drew before does not change the values.
    for (int k = 0; k < 5; ++k)
        Win::CrtRand();
    PackageMemberResult b = make(0, rb);
    PackageMemberResult c = make(3, rc);
    // A second interlayer from the same generator goes on where a stopped.
    PackageMemberResult d = make(1, ra);
    // These references point into the records, so they may be used only until the results are
    // destroyed further down.
    const SharedRandomTable& ta = static_cast<LayeredInterlayerResult*>(a.record)->randomTable;
    const SharedRandomTable& tb = static_cast<LayeredInterlayerResult*>(b.record)->randomTable;
    const SharedRandomTable& tc = static_cast<LayeredInterlayerResult*>(c.record)->randomTable;
    const SharedRandomTable& td = static_cast<LayeredInterlayerResult*>(d.record)->randomTable;
    // The table has two layers more than were asked for: 0 gives 2, 3 gives 5 and 1 gives 3.
    ASSERT_EQ(ta.layerCount, 2);
    ASSERT_EQ(tc.layerCount, 5);
    ASSERT_EQ(td.layerCount, 3);
    ASSERT_EQ(ta.rowCount, f.level.nodes.rowCount);
    ASSERT_EQ(ta.columnCount, f.level.nodes.colCount);
    // The runtime's first draws from 1, then 2, in layer, row, column order.
    EXPECT_EQ(ta.layers[0][0][0], 41.0f * kPackageRandomScale);
    EXPECT_EQ(ta.layers[0][0][1], 18467.0f * kPackageRandomScale);
    // Skipping one full row of draws leaves the generator at the value that belongs to row 1,
    // column 0 of the first layer.
    PackageRandom r(1);
    for (int32_t k = 0; k < ta.columnCount; ++k)
        r.Next();
    EXPECT_EQ(ta.layers[0][1][0], float(r.Next()) * kPackageRandomScale);
    EXPECT_EQ(tc.layers[0][0][0], 45.0f * kPackageRandomScale);
    // The first interlayer used up 2 layers of rowCount * columnCount draws, so the fourth one,
    // made from the same generator, must begin with the draw after those.
    PackageRandom after(1);
    for (int32_t k = 0; k < 2 * ta.rowCount * ta.columnCount; ++k)
        after.Next();
    EXPECT_EQ(td.layers[0][0][0], float(after.Next()) * kPackageRandomScale);
    EXPECT_EQ(td.layers[0][0][1], float(after.Next()) * kPackageRandomScale);
    // The loop covers the two layers that all the tables have. Tables from equal seeds must agree
    // in every entry, while for seeds 1 and 2 a single differing entry is enough, since some draws
    // may coincide.
    bool differs = false;
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t i = 0; i < ta.rowCount; ++i)
            for (int32_t j = 0; j < ta.columnCount; ++j) {
                EXPECT_EQ(ta.layers[k][i][j], tb.layers[k][i][j]);
                EXPECT_GE(ta.layers[k][i][j], 0.0f);
                EXPECT_LE(ta.layers[k][i][j], 1.0f);
                differs |= ta.layers[k][i][j] != tc.layers[k][i][j];
            }
    EXPECT_TRUE(differs);
    // 32767 is the largest value the runtime's rand returns. The scale must bring it close to 1
    // without passing it, or a table entry could leave the range from 0 to 1.
    EXPECT_LE(32767.0f * kPackageRandomScale, 1.0f);
    EXPECT_GT(32767.0f * kPackageRandomScale, 0.9999f);
    DestroyMemberResult(a);
    DestroyMemberResult(b);
    DestroyMemberResult(c);
    DestroyMemberResult(d);
    PackageRandom unused;
    // A negative layer count is out of range, while INT_MAX - 1 is a valid number whose two extra
    // layers no longer fit into an int32_t. The fixture's final counts show that neither refusal
    // keeps a reference.
    EXPECT_THROW(NewLayeredInterlayerResult(f.Next(), f.Previous(), -1, unused), KVS::ERange);
    EXPECT_THROW(NewLayeredInterlayerResult(f.Next(), f.Previous(), INT_MAX - 1, unused), KVS::EOverflow);
}

TEST(PackageMemberResult, ListCopiesShareTheirPartsAndKeepEmptyEntries)
{
    Fixture f;
    PackageRandom random;
    // The two empty entries differ on purpose: one has no kind at all, the other is a surface
    // without a record. The copy must keep the kind of both and must not follow their null
    // pointers.
    PackageMemberResult source[] = {
        CopyMemberResult(f.previous),
        {kPackageNoMember, nullptr},
        {kPackageSurface, nullptr},
        {kPackageNested, NewNestedPackageResult(f.level)},
        {kPackageLayeredInterlayer, NewLayeredInterlayerResult(f.Next(), f.Previous(), 1, random)},
    };
    PackageResultList* list = NewPackageResultList();
    ASSERT_EQ(list->refCount, 1);
    AssignResultListCopy(*list, source, 5);
    ASSERT_EQ(list->count, 5);
    EXPECT_EQ(list->items[1].record, nullptr);
    EXPECT_EQ(list->items[1].kind, kPackageNoMember);
    EXPECT_EQ(list->items[2].record, nullptr);
    EXPECT_EQ(list->items[2].kind, kPackageSurface);
    // One array of values behind the surface, its copy and the copy's copy.
    auto& copied = *static_cast<FittedFaultSurface*>(list->items[0].record);
    copied.values.items[3] = 7.5f;
    EXPECT_EQ(f.Previous().values.items[3], 7.5f);
    // Each record owns its fault segments.
    EXPECT_NE(copied.faults.items, f.Previous().faults.items);
    ASSERT_EQ(copied.faults.itemCount, 1);
    EXPECT_EQ(std::memcmp(copied.faults.items, f.level.faults.items, sizeof(FaultSegment)), 0);
    const auto& layered = *static_cast<LayeredInterlayerResult*>(list->items[4].record);
    // The layered interlayer's copy takes references instead of new tables: one for the source
    // entry and one for the list's. The count of the layers is read by dereferencing layerBlock.
    EXPECT_EQ(*layered.randomTable.refCount, 2);
    EXPECT_EQ(*layered.layerBlock, 2);
    // The copy of a nested package points at the same result list as the source, so that list has
    // two owners and its entries are not copied again.
    EXPECT_EQ(static_cast<SurfacePackage*>(list->items[3].record)->results->refCount, 2);

    // A record of no known kind ends the copy; the list is left empty.
    int dummy = 0;
    // The valid entry comes first so that a copy already exists when kind 9 is met and has to be
    // undone. The pointer to dummy keeps the second entry from counting as an empty one.
    PackageMemberResult bad[] = {CopyMemberResult(f.next), {9, &dummy}};
    EXPECT_THROW(AssignResultListCopy(*list, bad, 2), KVS::EInternal);
    // The five entries of the earlier assignment are gone as well: a failed assignment empties the
    // list and does not bring back its old contents.
    EXPECT_EQ(list->count, 0);
    EXPECT_THROW(AssignResultListCopy(*list, nullptr, 1), KVS::ERange);
    EXPECT_THROW(AssignResultListCopy(*list, source, -1), KVS::ERange);
    // Just the first entry owns a record. The second points at a local int and must not be handed
    // to DestroyMemberResult.
    DestroyMemberResult(bad[0]);
    PackageResultList::Release(list);
    for (PackageMemberResult& r : source)
        DestroyMemberResult(r);
}

TEST(PackageMemberResult, ASharedListOutlivesTheFirstPackageReleased)
{
    Fixture f;
    SurfacePackage* first = NewNestedPackageResult(f.level);
    AssignResultListCopy(*first->results, &f.next, 1);
    // The entry takes over the package without a new reference, so from here on the package is
    // released through firstEntry and not through first.
    PackageMemberResult firstEntry{kPackageNested, first};
    PackageMemberResult second = CopyMemberResult(firstEntry);
    // This plain pointer holds no reference. It stays usable after the first package is destroyed
    // because the second one still owns the list.
    PackageResultList* shared = first->results;
    EXPECT_EQ(static_cast<SurfacePackage*>(second.record)->results, shared);
    EXPECT_EQ(shared->refCount, 2);
    DestroyMemberResult(firstEntry);
    EXPECT_EQ(shared->refCount, 1);
    // The result inside is still there and still shares the values.
    static_cast<FittedFaultSurface*>(shared->items[0].record)->values.items[0] = 2.0f;
    EXPECT_EQ(f.Next().values.items[0], 2.0f);
    // The last owner goes here, and with it the list and the surface copy inside. Otherwise the
    // fixture would find the level's counts above 1.
    DestroyMemberResult(second);
}

} // namespace

// Each kind of result under every allocation failure in turn: the failure
// is out of memory, no block is left and the level's shared parts are back
// to their owners' references; the first run that gets through holds one
// more reference to them.
TEST(PackageMemberResult, AllocationFailuresLeaveNoBlockAndNoReference)
{
    Fixture f;
    // The counts are taken with the level and the fixture's two surfaces in place, so the checks
    // below compare with this state and not with 1.
    const int64_t cutCellRefs = *f.level.cutCells.refCount, metricRefs = f.level.metric->refCount;
    const auto kinds = {kPackageSurface, kPackageNested, kPackageInterlayer, kPackageLayeredInterlayer};
    for (const int32_t kind : kinds) {
        SCOPED_TRACE(kind);
        int failures = 0;
        // k is the number of allocations that succeed before one fails. It starts at 0 and has no
        // upper bound, because the loop ends with the first k that is too large for a failure to
        // occur.
        for (int k = 0;; ++k) {
            const int64_t before = KVS::TestHooks::LiveBlocks();
            // A fresh generator with the same seed makes the runs alike, so they differ only in
            // the allocation that fails.
            PackageRandom random(7);
            // The record starts as null and is set only when the call returns, which is how the
            // code below tells a failed run from a complete one.
            PackageMemberResult r{kind, nullptr};
            KVS::TestHooks::FailAllocationAfter(k);
            try {
                if (kind == kPackageSurface)
                    r.record = NewPackageSurfaceResult(f.level);
                else if (kind == kPackageNested)
                    r.record = NewNestedPackageResult(f.level);
                else if (kind == kPackageInterlayer)
                    r.record = NewInterlayerResult(f.Next(), f.Previous());
                else
                    r.record = NewLayeredInterlayerResult(f.Next(), f.Previous(), 2, random);
            } catch (const KVS::EOutOfMemory&) {
                ++failures;
            }
            // -1 switches the failure off before the checks and the destruction, and before the
            // next round sets its own limit.
            KVS::TestHooks::FailAllocationAfter(-1);
            if (!r.record) {
                ASSERT_EQ(KVS::TestHooks::LiveBlocks(), before) << "failing allocation " << k;
                ASSERT_EQ(*f.level.cutCells.refCount, cutCellRefs) << "failing allocation " << k;
                ASSERT_EQ(f.level.metric->refCount, metricRefs) << "failing allocation " << k;
                continue;
            }
            EXPECT_EQ(*f.level.cutCells.refCount, cutCellRefs + 1);
            DestroyMemberResult(r);
            EXPECT_EQ(*f.level.cutCells.refCount, cutCellRefs);
            EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
            break;
        }
        // Guards against a test that passes without having failed anything: each kind must have
        // run out of memory at least three times before it got through.
        EXPECT_GT(failures, 2);
    }
}

// A list copy under every allocation failure in turn: the copies already
// made go again with their blocks and their references, and the list is
// left empty; the first copy that gets through holds one more reference
// per record.
TEST(PackageMemberResult, AListCopyThatRunsOutOfMemoryTakesNothing)
{
    Fixture f;
    PackageRandom random;
    PackageMemberResult source[] = {
        CopyMemberResult(f.previous),
        {kPackageNoMember, nullptr},
        {kPackageNested, NewNestedPackageResult(f.level)},
        {kPackageLayeredInterlayer, NewLayeredInterlayerResult(f.Next(), f.Previous(), 1, random)},
    };
    // Taken after the source entries are made, so their own references belong to the baseline and
    // just those of the list count as new.
    const int64_t cutCellRefs = *f.level.cutCells.refCount;
    // Points at the counter inside the source's shared table. It can be read until the source
    // entries are destroyed at the end.
    const int64_t* randomRefs = static_cast<LayeredInterlayerResult*>(source[3].record)->randomTable.refCount;
    ASSERT_EQ(*randomRefs, 1);
    // The same list serves all the rounds, so each failed copy must leave it fit for the next
    // attempt. Being made before the loop, it is part of the block count taken in every round.
    PackageResultList* list = NewPackageResultList();
    int failures = 0;
    for (int k = 0;; ++k) {
        const int64_t before = KVS::TestHooks::LiveBlocks();
        bool done = false;
        KVS::TestHooks::FailAllocationAfter(k);
        try {
            AssignResultListCopy(*list, source, 4);
            done = true;
        } catch (const KVS::EOutOfMemory&) {
            ++failures;
        }
        KVS::TestHooks::FailAllocationAfter(-1);
        if (!done) {
            ASSERT_EQ(list->count, 0) << "failing allocation " << k;
            ASSERT_EQ(list->items, nullptr) << "failing allocation " << k;
            ASSERT_EQ(KVS::TestHooks::LiveBlocks(), before) << "failing allocation " << k;
            ASSERT_EQ(*f.level.cutCells.refCount, cutCellRefs) << "failing allocation " << k;
            ASSERT_EQ(*randomRefs, 1) << "failing allocation " << k;
            continue;
        }
        ASSERT_EQ(list->count, 4);
        // Three of the four entries have a record, and the empty one adds no reference. The random
        // table belongs to the layered entry alone and goes from 1 to 2.
        EXPECT_EQ(*f.level.cutCells.refCount, cutCellRefs + 3);
        EXPECT_EQ(*randomRefs, 2);
        break;
    }
    EXPECT_GT(failures, 3);
    // Releasing the list must give back exactly what the copy took, while the source entries still
    // hold their own references.
    PackageResultList::Release(list);
    EXPECT_EQ(*f.level.cutCells.refCount, cutCellRefs);
    for (PackageMemberResult& r : source)
        DestroyMemberResult(r);
}
