// From the package document to the task record: a table of trees and the
// record each must give, written as one line per record so a case reads
// like the tree it was built from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "project/TemplateStore.h"
#include "workspaces/package/PackageCalc.h"
#include "workspaces/package/PackageModel.h"

namespace {

using namespace Package;

// The %g form drops trailing zeros, so 2.0f reads "2" and 0.125f reads "0.125", and the expected
// strings can be typed by hand. It keeps six significant digits, so a smaller difference does not
// show in a comparison.
std::string Num(float v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", double(v));
    return b;
}

// P(wg,wd,wp|ax,ay){members}: S(value layer sizes;similarity links), I<int>.
std::string Describe(const PackageInputF& node);

// Gives one number per value layer and one level:target:weight triple per link. A surface with
// layers of 0 and 3 points and a link (0, 1, 0.5) reads "S(v0,v3;0:1:0.5)".
std::string DescribeSurface(const PackageSurfaceInputF& s)
{
    std::string out = "S(";
    for (int32_t i = 0; i < s.valueLayers.count; ++i)
        out += (i ? "," : "") + std::string("v") + std::to_string(s.valueLayers[i].count);
    out += ";";
    for (int32_t i = 0; i < s.similarityLinks.count; ++i) {
        const SimilarityLinkF& l = s.similarityLinks[i];
        out += (i ? "," : "") + std::to_string(l.level) + ":" + std::to_string(l.target) + ":" + Num(l.weight);
    }
    // The remaining layer kinds are only counted together. One stray layer adds ";others", which
    // no expected record contains, so the comparison fails.
    const int32_t others = s.normalLayers.count + s.pointLimitLayers.count + s.areaLimits.count + s.areaIntegrals.count;
    return out + (others ? ";others" : "") + ")";
}

// Walks the members depth-first in their stored order and calls itself for nested packages, so the
// text shows order and nesting as well as values. The weight ws is left out here; ExpectSameFlags
// checks it.
std::string Describe(const PackageInputF& node)
{
    // Anisotropy components below 1e-6 are printed as 0. An angle of 90 degrees has a float cosine
    // of about -4e-8, not 0, and without the rounding the text would carry that remainder or a
    // "-0".
    std::string out = "P(" + Num(node.weights.wg) + "," + Num(node.weights.wd) + "," + Num(node.weights.wp) + "|" +
                      Num(std::fabs(node.anisotropy.x) < 1e-6f ? 0.0f : node.anisotropy.x) + "," +
                      Num(std::fabs(node.anisotropy.y) < 1e-6f ? 0.0f : node.anisotropy.y) + "){";
    for (int32_t i = 0; i < node.members.count; ++i) {
        const PackageMemberInput& m = node.members[i];
        out += i ? " " : "";
        // The payload carries no type of its own, so kind alone decides the cast. A new member
        // kind needs its case here; until then it prints "?" and matches no expected record.
        switch (m.kind) {
        case kPackageMemberSurface: out += DescribeSurface(*static_cast<const PackageSurfaceInputF*>(m.payload)); break;
        case kPackageMemberInterlayer: out += "I" + std::to_string(*static_cast<const int32_t*>(m.payload)); break;
        case kPackageMemberNested: out += Describe(*static_cast<const PackageInputF*>(m.payload)); break;
        default: out += "?";
        }
    }
    return out + "}";
}

// Every node carries the root's limits, tolerance and flags.
void ExpectSameFlags(const PackageInputF& node, uint8_t avx, const std::string& what)
{
    // The sign is tested besides isinf, because an infinity of the wrong sign would shut out every
    // value instead of setting no limit.
    EXPECT_TRUE(std::isinf(node.lowerBound) && node.lowerBound < 0) << what;
    EXPECT_TRUE(std::isinf(node.upperBound) && node.upperBound > 0) << what;
    EXPECT_FLOAT_EQ(node.constraintPrecision, 0.001f) << what;
    EXPECT_EQ(node.cutExcess, 0) << what;
    EXPECT_EQ(node.useAvx, avx) << what;
    EXPECT_FLOAT_EQ(node.weights.ws, 0.0f) << what;
    for (int32_t i = 0; i < node.members.count; ++i)
        if (node.members[i].kind == kPackageMemberNested)
            ExpectSameFlags(*static_cast<const PackageInputF*>(node.members[i].payload), avx, what);
}

// Only the number of points reaches the text from Describe: Points(3) reads "v3". Points(0) gives
// a layer that exists but is empty, which is not the same as a surface without layers.
SurfaceLayer Points(int n)
{
    auto v = std::make_unique<ValueLayerData>(NewValuesLayer());
    for (int i = 0; i < n; ++i)
        v->points.push_back({i + 1, float(i), float(2 * i), float(10 + i), NAN});
    return SurfaceLayer(kValueLayer, std::move(v));
}

// depth and index come out as level and target of the link: Similar(0, 2, 0.5f) reads "0:2:0.5".
SurfaceLayer Similar(int32_t depth, int32_t index, float weight)
{
    return SurfaceLayer(kSimilarityLayer, std::make_unique<SimilarityLink>(u"t", depth, index, weight, &SimilarityCaption));
}

PackageItem Surface(SurfaceLayerArray layers = {})
{
    PackageSurface s;
    s.layers = std::move(layers);
    return PackageItem::Of(std::move(s));
}

// With the defaults a nested package has no template and reads "P(1,2,4|1,0)", the grid-step
// weights and the unit direction along x.
PackageItem Nested(std::vector<PackageItem> items, const char16_t* templateName = u"", float weight = 1.0f,
                   float angle = 0.0f, float power = 1.0f)
{
    NestedPackage n;
    n.templateName = templateName;
    n.templateWeight = weight;
    n.anisotropyAngle = angle;
    n.anisotropyCoefficient = power;
    n.members = std::move(items);
    return PackageItem::Of(std::move(n));
}

// Items own their data through unique_ptr and cannot be copied, which rules out a braced list for
// the vector. The fold moves them in from left to right, so the members keep the order written in
// the test.
template <class... T>
std::vector<PackageItem> Items(T... items)
{
    std::vector<PackageItem> v;
    (v.push_back(std::move(items)), ...);
    return v;
}

NestedPackage Root(std::vector<PackageItem> items)
{
    NestedPackage root;
    root.members = std::move(items);
    return root;
}

// Frees the record's members at the end of the scope, also when a failed ASSERT leaves the test
// early. The record starts zeroed, so it can be destroyed even if nothing was built into it.
struct RecordGuard {
    RiftPackageInputF record{};
    ~RecordGuard() { RiftPackageInputF::DestroyMembers(&record); }
};

class PackageAssembly : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string registry = testing::TempDir() + "package-assembly-registry.sqlite3";
        setenv("TESSARO_REGISTRY", registry.c_str(), 1);
        // The record takes the second number as wg, the third times the package's template weight
        // as wd and the fourth as wp: T at weight 2 gives (2, 3 x 2 = 6, 0.5). The first numbers,
        // 9 and 7, must not appear, since ws is expected to be 0.
        store_.Append(u"T", TemplateWeights{9.0f, 2.0f, 3.0f, 0.5f});
        store_.Append(u"U", TemplateWeights{7.0f, 5.0f, 0.25f, 6.0f});
    }
    TemplateStore store_;
};

TEST_F(PackageAssembly, EveryTreeGivesItsRecord)
{
    struct Case {
        const char* what;
        // A function and not a finished tree, so that each of the two AVX passes builds its own.
        std::function<NestedPackage()> tree;
        std::string record;
    };
    // Grid-step weights: (0, 1, weight x 2, 4), the step of 50 cells over 100.
    const Case cases[] = {
        {"an empty package is a root without members", [] { return Root(Items()); }, "P(1,2,4|1,0){}"},
        {"a surface without layers", [] { return Root(Items(Surface())); }, "P(1,2,4|1,0){S(;)}"},
        {"an empty values layer is still sent, similarity after it", [] {
             return Root(Items(Surface({Points(0), Similar(0, 1, 0.5f), Points(3)}), Surface()));
         },
         "P(1,2,4|1,0){S(v0,v3;0:1:0.5) S(;)}"},
        {"an interlayer always sends 1", [] { return Root(Items(Surface(), MakeInterlayer(), Surface())); },
         "P(1,2,4|1,0){S(;) I1 S(;)}"},
        {"two nested packages with their own templates", [] {
             return Root(Items(Nested(Items(Surface()), u"T", 2.0f), Nested(Items(Surface()), u"U", 4.0f)));
         },
         "P(1,2,4|1,0){P(2,6,0.5|1,0){S(;)} P(5,1,6|1,0){S(;)}}"},
        {"a deleted template falls back to the grid step", [] { return Root(Items(Nested(Items(), u"gone", 0.5f))); },
         "P(1,2,4|1,0){P(1,1,4|1,0){}}"},
        {"anisotropy of a nested package inside a nested package", [] {
             return Root(Items(Nested(Items(Surface(), Nested(Items(Surface({Similar(2, 0, 0.125f)})), u"", 3.0f, 90.0f, 0.5f)))));
         },
         "P(1,2,4|1,0){P(1,2,4|1,0){S(;) P(1,6,4|0,0.5){S(;2:0:0.125)}}}"},
    };
    for (const Case& c : cases) {
        for (bool avx : {true, false}) {
            RecordGuard g;
            BuildTaskInput(CellsInfo{}, c.tree(), {}, store_, BuildOptions{avx}, g.record);
            EXPECT_EQ(Describe(g.record.rootPackage), c.record) << c.what;
            // The text from Describe does not contain the AVX flag, the limits or the tolerance,
            // so they are checked apart, in every nested package.
            ExpectSameFlags(g.record.rootPackage, avx ? 1 : 0, c.what);
        }
    }
}

TEST_F(PackageAssembly, TheRootsOwnParametersAndTheGrid)
{
    NestedPackage root = Root(Items(Surface()));
    root.templateName = u"U";
    root.templateWeight = 2.0f;
    root.anisotropyAngle = 180.0f;
    root.anisotropyCoefficient = 0.75f;
    CellsInfo cells;
    cells.cellsX = 25;
    cells.cellsY = 10;
    cells.minX = -50;
    cells.maxX = 50;
    cells.minY = 3;
    cells.gridAngle = 30; // never sent: the package grid is not rotated
    RecordGuard g;
    BuildTaskInput(cells, root, {}, store_, BuildOptions{}, g.record);
    const RiftPackageInputF& r = g.record;
    // U at weight 2 gives wd = 0.25 x 2 = 0.5. The coefficient 0.75 turned by 180 degrees gives
    // (-0.75, 0).
    EXPECT_EQ(Describe(r.rootPackage), "P(5,0.5,6|-0.75,0){S(;)}");
    // The x range over the columns: (50 - (-50)) / 25 = 4.
    EXPECT_FLOAT_EQ(r.cellStep, 4.0f);
    EXPECT_FLOAT_EQ(r.origin.x, -50.0f);
    EXPECT_FLOAT_EQ(r.origin.y, 3.0f);
    EXPECT_FLOAT_EQ(r.angle, 0.0f);
    // Rows come from cellsY and columns from cellsX; the two counts differ so that a swap would
    // show.
    EXPECT_EQ(r.windowHigh.row, 10);
    EXPECT_EQ(r.windowHigh.col, 25);
    EXPECT_EQ(r.secondWindowHigh.row, 10);
    EXPECT_EQ(r.secondWindowHigh.col, 25);
}

TEST_F(PackageAssembly, ATemplateNameLongerThanTheStoreKeepsIsRefused)
{
    const std::u16string longest(TemplateStore::kNameLimit, u'n');
    {
        RecordGuard g;
        EXPECT_NO_THROW(
            BuildTaskInput(CellsInfo{}, Root(Items(Nested(Items(), longest.c_str()))), {}, store_, {}, g.record));
    }
    RecordGuard g;
    const std::u16string tooLong = longest + u"n";
    // Counted after the strings and the guard exist and compared before the guard runs, so the
    // builder itself must have freed its part. The surface stands before the refused package so
    // that there is a member ahead of it.
    const int64_t before = KVS::TestHooks::LiveBlocks();
    EXPECT_THROW(BuildTaskInput(CellsInfo{}, Root(Items(Surface(), Nested(Items(), tooLong.c_str()))), {}, store_, {}, g.record),
                 KVS::EOverflow);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << "the part built before the throw is freed";
}

TEST_F(PackageAssembly, TheRiftPagesListGoesInInOrderWithItsWeights)
{
    RiftList list;
    for (int k = 0; k < 2; ++k) {
        const int32_t i = list.AppendEmpty();
        list[i].coherence = k ? 0.0f : 0.625f;
        // The first rift gets one edge and the second two, so exchanged rifts would show in the
        // counts.
        KVS::AssignGenerated(list[i].edges, k + 1,
                             [k](RiftEdge* e, int32_t j) { *e = RiftEdge{float(k), float(j), float(10 + j), 7.0f}; });
    }
    RecordGuard g;
    BuildTaskInput(CellsInfo{}, Root(Items()), RiftsOf(list), store_, {}, g.record);
    ASSERT_EQ(g.record.rifts.count, 2);
    ASSERT_EQ(g.record.coherenceWeights.count, 2);
    EXPECT_FLOAT_EQ(g.record.coherenceWeights[0], 0.625f);
    EXPECT_FLOAT_EQ(g.record.coherenceWeights[1], 0.0f);
    ASSERT_EQ(g.record.rifts[0].count, 1);
    ASSERT_EQ(g.record.rifts[1].count, 2);
    // Rift k = 1, edge j = 1: from (1, 1) to (10 + 1, 7).
    const RiftSegmentF& s = g.record.rifts[1].items[1];
    EXPECT_FLOAT_EQ(s.ax, 1.0f);
    EXPECT_FLOAT_EQ(s.ay, 1.0f);
    EXPECT_FLOAT_EQ(s.bx, 11.0f);
    EXPECT_FLOAT_EQ(s.by, 7.0f);
}

TEST_F(PackageAssembly, AnAllocationThatFailsAnywhereLeavesNothingBehind)
{
    const NestedPackage root = Root(Items(Surface({Points(4), Similar(0, 2, 0.5f)}), MakeInterlayer(),
                                     Nested(Items(Surface({Points(2)}), Surface()), u"T"), Surface({Points(1)})));
    const std::vector<Package::Rift> rifts{{u"r", {{1, 2, 3, 4}}, 0.5f}, {u"q", {{5, 6, 7, 8}, {9, 9, 8, 8}}, 0.0f}};
    int failures = 0;
    // Each pass lets one more allocation succeed before the failure, until a build gets through
    // and ends the loop. The bound must stay above the number of allocations in the record,
    // because the finished record is checked only in that last pass.
    for (int k = 0; k < 200; ++k) {
        const int64_t before = KVS::TestHooks::LiveBlocks();
        // No RecordGuard here: after a throw the count must already be back without any help from
        // DestroyMembers.
        RiftPackageInputF record{};
        KVS::TestHooks::FailAllocationAfter(k);
        try {
            BuildTaskInput(CellsInfo{}, root, rifts, store_, {}, record);
        } catch (const KVS::EOutOfMemory&) {
            ++failures;
            EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << "failing allocation " << k;
            continue;
        }
        // Switches the failure off before the checks, so that it cannot strike a later allocation.
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(Describe(record.rootPackage), "P(1,2,4|1,0){S(v4;0:2:0.5) I1 P(2,3,0.5|1,0){S(v2;) S(;)} S(v1;)}");
        RiftPackageInputF::DestroyMembers(&record);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
        break;
    }
    // Also catches a hook that never fires: the first pass would then succeed and leave failures
    // at 0.
    EXPECT_GT(failures, 10) << "every allocation of the record was made to fail once";
}

} // namespace
