// The package records: members of a definition and their kinds, nested
// packages two levels down, the mean point spacing over the surfaces, and
// deep copies of a computed package that outlive their source, on several
// threads at once.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/Exceptions.h"
#include "engine_gen1/problems/PackageDefinition.h"
#include "engine_gen1/problems/tests/SurfaceFixtures.h"

using namespace TSRO;
using namespace surffix;

namespace {

const TsroSurfaceWeights kWeights{{1, 2, 3, 4, 5, 6, 7}};

void AddPoints(TsroPackageSurface& s, const std::vector<std::pair<double, double>>& at)
{
    KVG::GridValueLayer layer;
    KVS::AssignFilled(layer.points, int32_t(at.size()), [&](KVG::GridValuePoint* p, int32_t n) {
        for (int32_t k = 0; k < n; ++k)
            p[k] = KVG::GridValuePoint{Fine(at[k].first), Fine(at[k].second), Z / 2, 1.0f, 1.0f};
    });
    KVS::Append(s.valueLayers, layer);
}

} // namespace

TEST(PackageDefinition, MembersAndNestedPackages)
{
    SurfaceFixture f({4, 4}, {0, 0}, {4, 4});
    const int64_t refs = f.pieces->refCount.load();
    {
        TsroPackage top(*f.surface, kWeights, 0.5f, AnisotropyVector{1, 0}, 0.25f, 1);
        EXPECT_EQ(f.pieces->refCount.load(), refs + 1);
        EXPECT_EQ(top.AddSurface(1, 2, 3, 0, 1, 0.5f, 0.75f), 0);
        EXPECT_EQ(top.AddStratum(), 1);
        TsroPackage& nested = top.AddNestedPackage(TsroSurfaceWeights{{0, 0, 0, 0, 0, 0, 1}}, 2.0f, {0, 1});
        TsroPackage& deeper = nested.AddNestedPackage(kWeights, 3.0f, {1, 1});
        EXPECT_EQ(top.MemberCount(), 3);
        EXPECT_EQ(top.KindAt(1), kPackageStratum);
        EXPECT_EQ(&top.NestedAt(2), &nested);
        EXPECT_EQ(deeper.releaseThreshold, 0.25f);
        EXPECT_EQ(deeper.enforceGaps, 1);
        EXPECT_EQ(deeper.curvatureFactor, 3.0f);
        EXPECT_EQ(nested.weights.w[6], 1.0f);
        EXPECT_EQ(deeper.pieces, f.pieces);
        EXPECT_EQ(f.pieces->refCount.load(), refs + 3);
        const TsroPackageSurface& s = top.SurfaceAt(0);
        EXPECT_EQ(s.nextSimilarity, 3.0f);
        EXPECT_EQ(s.nextUnconformity, 1);
        EXPECT_EQ(s.nextGap, 0.75f);
        EXPECT_THROW(top.SurfaceAt(1), KVS::EInternal);
        EXPECT_THROW(top.NestedAt(0), KVS::EInternal);
        EXPECT_THROW(top.SurfaceAt(3), KVS::ERange);
        EXPECT_THROW(top.KindAt(-1), KVS::ERange);
        // Members own their lists: they are freed with the package.
        AddPoints(top.SurfaceAt(0), {{5, 5}});
        KVS::Append(top.SurfaceAt(0).similarities, SimilarityLink{0, 0, 1.0f});
        PinchOutArea area;
        KVS::AssignRepeated(area.triangles, 1, KVG::IntTriangle2{});
        KVS::Append(top.SurfaceAt(0).pinchOuts, area);
    }
    EXPECT_EQ(f.pieces->refCount.load(), refs);
}

// A member whose own block cannot be had: KVS::EOutOfMemory, the list as it
// was (its room for a second member is there already, so only the member's
// block is asked for), nothing left allocated and the base's shared parts
// counted as before. Then the same member is added once memory is there.
TEST(PackageDefinition, MemberThatCannotBeAllocated)
{
    SurfaceFixture f({4, 4}, {0, 0}, {4, 4});
    const int64_t refs = f.pieces->refCount.load();
    struct Case {
        const char* name;
        int32_t kind;
        void (*add)(TsroPackage&);
    };
    const Case cases[] = {
        {"surface", kPackageSurface, [](TsroPackage& p) { p.AddSurface(1, 2, 3, 0, 1, 0.5f, 0.75f); }},
        {"stratum", kPackageStratum, [](TsroPackage& p) { p.AddStratum(); }},
        {"nested", kPackageNested, [](TsroPackage& p) { p.AddNestedPackage(kWeights, 2.0f, {0, 1}); }},
    };
    for (const Case& c : cases) {
        TsroPackage top(*f.surface, kWeights, 0.5f, AnisotropyVector{1, 0}, 0.25f, 1);
        top.AddStratum();
        ASSERT_GE(top.members.capacity, 2) << c.name;
        const int64_t blocks = KVS::TestHooks::LiveBlocks();
        KVS::TestHooks::FailAllocationAfter(0);
        EXPECT_THROW(c.add(top), KVS::EOutOfMemory) << c.name;
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(top.MemberCount(), 1) << c.name;
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), blocks) << c.name;
        EXPECT_EQ(f.pieces->refCount.load(), refs + 1) << c.name;
        c.add(top);
        ASSERT_EQ(top.MemberCount(), 2) << c.name;
        EXPECT_EQ(top.KindAt(1), c.kind) << c.name;
    }
    EXPECT_EQ(f.pieces->refCount.load(), refs);
}

// The mean spacing is the mean over the surfaces, one without points
// counting with 0; without surfaces it is 0.
TEST(PackageDefinition, MeanPointSpacing)
{
    SurfaceFixture f({4, 4}, {0, 0}, {4, 4});
    TsroPackage empty(*f.surface, kWeights, 1, {1, 0}, 0, 0);
    empty.AddStratum();
    EXPECT_EQ(empty.MeanPointSpacing(), 0.0f);

    const auto at = Lattice(0, 0, 40, 40, 10);
    TsroPackage one(*f.surface, kWeights, 1, {1, 0}, 0, 0);
    AddPoints(one.SurfaceAt(one.AddSurface(0, 1, 0, 0, 0, 0, 0)), at);
    const float alone = one.MeanPointSpacing();
    EXPECT_GT(alone, 1.0f);

    TsroPackage two(*f.surface, kWeights, 1, {1, 0}, 0, 0);
    AddPoints(two.SurfaceAt(two.AddSurface(0, 1, 0, 0, 0, 0, 0)), at);
    two.AddStratum();
    two.AddSurface(0, 1, 0, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(two.MeanPointSpacing(), alone / 2);
    EXPECT_FLOAT_EQ(two.MeanPointSpacing(), alone / 2); // the triangulation starts afresh each time
}

namespace {

// A computed package: a surface, an empty entry, a stratum and a nested
// package with one surface.
KVS::Owned<TsroPackageField> MakeField(const TsroSurface& base)
{
    auto field = KVS::MakeOwned<TsroPackageField>(base);
    auto upperOwned = KVS::MakeOwned<TsroSurfaceField>(base, 20.0f);
    auto lowerOwned = KVS::MakeOwned<TsroSurfaceField>(base, 60.0f);
    TsroSurfaceField& upper = *upperOwned;
    TsroSurfaceField& lower = *lowerOwned;
    upper.coefficients.items[3] = 21.5f;
    field->AddSurfaceField(std::move(upperOwned));
    field->AddEmpty();
    field->AddStratum(KVS::MakeOwned<TsroStratum>(lower, upper));
    auto nested = KVS::MakeOwned<TsroPackageField>(base);
    nested->AddSurfaceField(KVS::MakeOwned<TsroSurfaceField>(base, 40.0f));
    field->AddNested(std::move(nested));
    field->AddSurfaceField(std::move(lowerOwned));
    return field;
}

} // namespace

TEST(PackageDefinition, CopiesOutliveTheirSource)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    const int64_t refs = f.pieces->refCount.load();
    KVS::Owned<TsroPackageField> source = MakeField(*f.surface);
    const TsroPackageField copy(*source);
    source.reset();
    ASSERT_EQ(copy.MemberCount(), 5);
    EXPECT_EQ(copy.KindAt(1), kPackageEmpty);
    EXPECT_EQ(copy.SurfaceAt(0).coefficients.items[3], 21.5f);
    EXPECT_EQ(copy.SurfaceAt(0).coefficients.items[4], 20.0f);
    EXPECT_EQ(copy.StratumAt(2).DepthNode(1, 0), 40.0f);
    EXPECT_EQ(copy.NestedAt(3).SurfaceAt(0).coefficients.items[0], 40.0f);
    EXPECT_EQ(copy.SurfaceAt(4).coefficients.items[0], 60.0f);
    EXPECT_THROW(copy.StratumAt(0), KVS::EInternal);
    // Base, two surfaces, the stratum, the nested package and its surface.
    EXPECT_EQ(f.pieces->refCount.load(), refs + 6);

    TsroPackageField odd(*f.surface);
    int marker = 0;
    KVS::Append(odd.members, TsroPackageMember{9, &marker});
    EXPECT_THROW(TsroPackageField{odd}, KVS::EInternal);
    odd.members.count = 0; // not ours to free
}

// A deep copy that runs out of memory at any of its allocations (the
// members' blocks among them) is KVS::EOutOfMemory and gives back every block
// and every count it took; past the last one it succeeds.
TEST(PackageDefinition, CopyThatRunsOutOfMemoryLeavesNothing)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    const KVS::Owned<TsroPackageField> source = MakeField(*f.surface);
    const int64_t refs = f.pieces->refCount.load();
    const int64_t blocks = KVS::TestHooks::LiveBlocks();
    int failures = 0;
    for (int k = 0;; ++k) {
        KVS::TestHooks::FailAllocationAfter(k);
        try {
            const KVS::Owned<TsroPackageField> copy = KVS::MakeOwned<TsroPackageField>(*source);
            KVS::TestHooks::FailAllocationAfter(-1);
            EXPECT_EQ(copy->MemberCount(), 5);
            EXPECT_EQ(copy->NestedAt(3).SurfaceAt(0).coefficients.items[0], 40.0f);
            break;
        } catch (const KVS::EOutOfMemory&) {
            ++failures;
        }
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), blocks) << k;
        EXPECT_EQ(f.pieces->refCount.load(), refs) << k;
        ASSERT_LT(k, 100);
    }
    KVS::TestHooks::FailAllocationAfter(-1);
    // The copy's block and list, three surfaces (block and coefficients
    // each), the stratum, the nested package's block and list: each member's
    // block is one of the allocations that can fail.
    EXPECT_GE(failures, 12);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), blocks);
}

TEST(PackageDefinition, CopiesOnSeveralThreadsKeepTheCounts)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    const int64_t pieces = f.pieces->refCount.load(), metric = f.metric->refCount.load();
    {
        const KVS::Owned<TsroPackageField> source = MakeField(*f.surface);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&source] {
                for (int n = 0; n < 200; ++n)
                    TsroPackageField copy(*source);
            });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(f.pieces->refCount.load(), pieces);
    EXPECT_EQ(f.metric->refCount.load(), metric);
}
