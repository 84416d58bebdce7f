/*
 * Checks the package tree around the solver: the gaps that nested packages add between surfaces,
 * the copying of a result tree, and the ownership of an input record. The gap tests read an input
 * tree directly and build nothing. The copy tests build with the dense solver and then destroy or
 * spoil the source, and the ownership test counts live heap blocks before and after a record has
 * been filled, moved and destroyed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/Owned.h"
#include "engine/package/tests/PackageTestSupport.h"

namespace {

using KVS::TestHooks::LiveBlocks;

// Offsets (next, previous) of a surface without data.
SurfaceSpec<double> Offsets(double next, double previous)
{
    SurfaceSpec<double> s;
    s.nextOffset = next;
    s.prevOffset = previous;
    return s;
}

// The members: S0, N1 {S}, N2 {S, S}, S3, N4 {S}.
struct GapLevel {
    PackageRecord<double> r{1, 1};
    GapLevel()
    {
        // Each offset is different, so a wrong sum shows which member was missed or counted twice.
        // N2 adds up to 3.0 + 0.5 = 3.5 on the next side and 4.0 + 0.25 = 4.25 on the previous
        // side.
        PackageInputT<double>& root = r.Root();
        AppendSurface(root, Offsets(0.1, 0.2));
        AppendSurface(*AppendNested(root), Offsets(1.0, 2.0));
        PackageInputT<double>* n2 = AppendNested(root);
        AppendSurface(*n2, Offsets(3.0, 4.0));
        AppendSurface(*n2, Offsets(0.5, 0.25));
        AppendSurface(root, Offsets(0.7, 0.8));
        AppendSurface(*AppendNested(root), Offsets(9.0, 6.0));
    }
};

TEST(PackageGaps, NestedPackagesWidenTheGapsOfTheSurfacesAroundThem)
{
    GapLevel g;
    // Nested packages between two surfaces lie side by side in the gap, so the larger sum counts
    // and not the total: N1 gives 1.0, N2 gives 3.5, and the surface's own 0.7 makes 4.2.
    const PackageInputT<double>& root = g.r.Root();
    struct Case {
        double value, expected;
    } cases[] = {
        {SurfaceNextGap(root, 0), 0.1},                 // nothing above it
        {SurfaceNextGap(root, 3), 3.5 + 0.7},           // the thicker of N1 (1) and N2 (3.5)
        {SurfacePreviousGap(root, 0), 4.25 + 0.2},      // N2 on its previous side: 4 + 0.25
        {SurfacePreviousGap(root, 3), 6.0 + 0.8},       // N4 below the last surface
        {SumMemberValues(root, false), 0.1 + 3.5 + 0.7}, // N4 after the last surface is dropped
        {SumMemberValues(root, true), 0.2 + 4.25 + 0.8},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.value, c.expected);
    // Counts through all levels: two surfaces in the root and 1 + 2 + 1 in the nested packages.
    EXPECT_EQ(CountPackageSurfaces(root), 6);
    // Member 1 is the nested package N1, and a gap can only be asked of a surface.
    EXPECT_THROW(SurfaceNextGap(root, 1), KVS::ERange);
}

TEST(PackageResultTree, CopyOutlivesItsSourceAndKeepsEmptyEntries)
{
    PackageRecord<float> r(1, 2);
    SurfaceSpec<float> top, bottom, inner;
    top.points = SampledPoints<float>(1, 2, [](double x, double) { return 3.0 + x; });
    bottom.points = SampledPoints<float>(1, 2, [](double x, double) { return -x; });
    inner.points = SampledPoints<float>(1, 2, [](double, double y) { return y; });
    // The members become interlayer 0, surface 1, interlayer 2, nested 3, surface 4. The first
    // interlayer has no surface before it and ends as an empty entry, while the one at 2 gets a
    // result.
    AppendInterlayer(r.Root());
    AppendSurface(r.Root(), top);
    AppendInterlayer(r.Root());
    AppendSurface(*AppendNested(r.Root()), inner);
    AppendSurface(r.Root(), bottom);
    // Held on the heap so that it can be destroyed in the middle of the test, ahead of the copy.
    KVS::Owned<PackageNodeT<3, float>> source = KVS::MakeOwned<PackageNodeT<3, float>>();
    BuildWithDense<3, float>(*source, r.record);
    // Values are saved in plain vectors because nothing of the source can be read once it is
    // reset.
    const std::vector<float> topCoefficients(SurfaceAt(*source, 1).coefficients.begin(),
                                             SurfaceAt(*source, 1).coefficients.end());
    const auto* layer = static_cast<const PackageInterlayerResultT<3, float>*>(source->members.items[2].result);
    const std::vector<float> middle(layer->rows->Row(1), layer->rows->Row(1) + layer->rows->rowLength);

    PackageNodeT<3, float> copy;
    source->CopyTo(copy);
    // The rows are shared and not duplicated: the copy holds a second reference. This has to be
    // read before the reset, since layer points into the source; afterwards the count is 1.
    EXPECT_EQ(layer->rows->refCount, 2);
    source.reset();

    ASSERT_EQ(copy.members.count, 5);
    EXPECT_EQ(copy.members.items[0].kind, kPackageMemberEmpty);
    EXPECT_EQ(copy.members.items[0].result, nullptr);
    const auto& surface = SurfaceAt(copy, 1);
    EXPECT_EQ(std::vector<float>(surface.coefficients.begin(), surface.coefficients.end()), topCoefficients);
    const auto* copied = static_cast<const PackageInterlayerResultT<3, float>*>(copy.members.items[2].result);
    EXPECT_EQ(copied->rows->refCount, 1);
    EXPECT_EQ(std::vector<float>(copied->rows->Row(1), copied->rows->Row(1) + copied->rows->rowLength), middle);
    const auto& child = *static_cast<const PackageNodeT<3, float>*>(copy.members.items[3].result);
    // The nested surface has as many coefficients as the outer one because both cover the same
    // window at the same order.
    EXPECT_EQ(SurfaceAt(child, 0).coefficients.count, surface.coefficients.count);
    EXPECT_NE(surface.geometry.metric.get(), nullptr);
}

TEST(PackageResultTree, AnEntryOfAnUnknownKindHoldingAResultIsNotCopied)
{
    PackageRecord<double> r(1, 1);
    SurfaceSpec<double> s;
    s.points = SampledPoints<double>(1, 1, [](double x, double) { return x; });
    AppendSurface(r.Root(), s);
    PackageNodeT<3, double> node;
    BuildWithDense<3, double>(node, r.record);
    int32_t stray = 0;
    // Kind 7 with a result that is not null: the type behind the pointer is unknown, so it can be
    // neither copied nor skipped without losing something. The good surface ahead of it must not
    // stay behind in the copy.
    KVS::Append(node.members, PackageMemberResult{7, &stray});
    PackageNodeT<3, double> copy;
    EXPECT_THROW(node.CopyTo(copy), KVS::EInternal);
    EXPECT_EQ(copy.members.count, 0);
    node.members.count = 1; // the stray entry is not ours to release
}

TEST(PackageRecordOwnership, MoveHandsOverTheTreeAndDestroyFreesIt)
{
    // Taken outside the inner scope, so the record's destructor has run by the final comparison.
    const int64_t before = LiveBlocks();
    {
        PackageRecord<float> r(3, 4);
        r.AddRift({RiftSegmentT<float>{0.5f, 0.5f, 2.5f, 1.5f}}, 0.75f);
        SurfaceSpec<float> s;
        s.points = SampledPoints<float>(1, 1, [](double x, double) { return x; });
        s.links = {SimilarityLinkT<float>{0, 0, 0.5f}};
        PackageSurfaceInputF* surface = AppendSurface(r.Root(), s);
        // An empty layer and, below, a limit with a triangle block of its own make the destruction
        // go through nested arrays as well as flat ones.
        KVS::Append(surface->normalLayers, KVS::Array<NormalPointF>{});
        AreaLimitF limit{};
        const AreaTriangleF triangle{0, 0, 1, 0, 0, 1};
        KVS::AssignCopy(limit.triangles, 1, &triangle);
        KVS::Append(surface->areaLimits, limit);
        AppendInterlayer(r.Root());
        // Two levels deep, so freeing has to recurse further than the root's direct children.
        AppendSurface(*AppendNested(*AppendNested(r.Root())), s);
        AppendMember(r.Root(), kPackageMemberEmpty, nullptr);
        // Exactly representable in float and different from the 0.001 set by default, so the
        // equality after the move is exact and telling.
        r.record.rootPackage.constraintPrecision = 0.125f;

        RiftPackageInputF moved{};
        // Arrays change hands and leave the source empty, while scalars such as the window and the
        // precision are still readable there. The source's destructor runs later and must find
        // nothing that moved has already freed.
        RiftPackageInputF::MoveConstruct(&moved, &r.record);
        EXPECT_EQ(r.record.rifts.items, nullptr);
        EXPECT_EQ(r.record.rootPackage.members.count, 0);
        EXPECT_EQ(r.record.coherenceWeights.count, 0);
        EXPECT_EQ(r.record.rootPackage.constraintPrecision, 0.125f);
        EXPECT_EQ(r.record.windowHigh.col, 4);
        EXPECT_EQ(moved.rootPackage.members.count, 4);
        EXPECT_EQ(moved.rifts.count, 1);
        RiftPackageInputF::DestroyMembers(&moved);
        EXPECT_EQ(moved.rootPackage.members.items, nullptr);
    }
    EXPECT_EQ(LiveBlocks(), before);
}

} // namespace
