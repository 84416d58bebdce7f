// The package definition filled from a tree, the solve with its display
// meshes, the strata taken back into the tree, the mean point spacing and
// the triangles of a computed stratum, on a 4 x 4 grid of step 10 cut by one
// vertical fault at x = 25.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/problems/SubrangeField.h"
#include "workspaces_extra/packagefaults/PackageFaultEditors.h"
#include "workspaces_extra/packagefaults/PackageFaultTask.h"

using namespace PackageFaults;

namespace {

// The grid and its fault networks for one test. Each network entry is made with the raw pointer of
// the metric, so metric is declared first: it is then built before networks and destroyed after
// it.
struct Grid {
    KVG::TsroGridMetricHolder metric;
    std::vector<KVG::FaultNetworkEntry> networks;

    explicit Grid(bool faulted = true, KVG::GridCounts counts = {4, 4})
        : metric(KVG::TsroGridMetricHolder::Create(counts, 10.0f, {0, 0, 0}, 100.0f, nullptr))
    {
        if (!faulted)
            return;
        // Each pair is a vertical line from z = 0 to 100, one at y = 0 and one at y = 40. Together
        // they span the plane x = 25 across the whole grid, so the cut does not end inside it.
        const KVG::FaultPointPair pairs[2] = {{{25, 0, 0}, {25, 0, 100}}, {{25, 40, 0}, {25, 40, 100}}};
        const KVG::FaultInput input{pairs, 2, 0};
        KVG::FaultNetwork* net = KVG::NewFaultNetwork(metric, KVS::ArraySlice<const KVG::FaultInput>{0, 1, &input});
        networks.emplace_back(net, metric.get());
        // Gives up this constructor's own reference. It has to follow emplace_back, which still
        // needs the network alive; the tests then reach it through the entry.
        KVG::FaultNetwork::Release(net);
    }
};

FaultPanels::ZPoint Mark(float x, float y, float z)
{
    return FaultPanels::ZPoint{0, x, y, z, 0, 1.0f};
}

// Nine by nine marks, every 5 units from edge to edge, so there are marks on both sides of the
// fault at x = 25 and on it. With slope 0.1 the value rises by 4 across the grid.
SurfaceLayer Plane(float z0, float slope)
{
    ZValueLayer layer;
    for (int y = 0; y <= 40; y += 5)
        for (int x = 0; x <= 40; x += 5)
            layer.points.push_back(Mark(float(x), float(y), z0 + slope * float(x)));
    return MakeZLayer(std::move(layer));
}

PackageItem Surface(const char16_t* name, std::vector<SurfaceLayer> layers = {})
{
    PackageSurface s;
    s.name = name;
    for (SurfaceLayer& l : layers)
        s.layers.push_back(std::move(l));
    return PackageItem::Of(std::move(s));
}

NestedPackage Nested(const char16_t* name, const char16_t* templateName, float weight, float angle, float power)
{
    NestedPackage n;
    n.name = name;
    n.templateName = templateName;
    n.templateWeight = weight;
    n.anisotropyAngle = angle;
    n.anisotropyCoefficient = power;
    return n;
}

} // namespace

TEST(FillTsroPackage, CopiesEveryMemberWithItsValuesAndLayers)
{
    Grid grid;
    NestedPackage root;
    PackageSurface top;
    top.name = u"top";
    // Three different values, each an exact binary fraction, so that a swapped pair shows up and
    // the checks below can compare with EXPECT_EQ.
    top.prevWeight = 0.125f;
    top.independenceWeight = 0.75f;
    top.nextWeight = 0.375f;
    top.prevUnconformity = true;
    top.prevOffset = 1.5f;
    top.nextOffset = 2.5f;
    ZValueLayer z;
    z.points = {Mark(5, 5, 30), Mark(15, 35, 32), Mark(55, 5, 40), Mark(-1, 20, 40)};
    z.weight = 2.0f;
    z.exact = 1;
    top.layers.push_back(MakeZLayer(z));
    // The level stays at its default 0, so target 2 means member 2 of the root. That member is the
    // nested package, not a surface; the test ends at the definition and does not solve it, so the
    // numbers just have to arrive unchanged.
    auto link = std::make_unique<SimilarityLink>();
    link->target = 2;
    link->weight = 0.625f;
    top.layers.push_back(SurfaceLayer(kSimilarityLayer, std::move(link)));
    auto pinch = std::make_unique<PinchOutLink>();
    pinch->target = INT_MAX;
    pinch->rings = {PackageModel::Ring{{0, 0}, {0, 20}, {20, 20}, {20, 0}}};
    top.layers.push_back(SurfaceLayer(kPinchOutLayer, std::move(pinch)));
    root.members.push_back(PackageItem::Of(std::move(top)));
    root.members.push_back(MakeStratum(u"stratum"));
    NestedPackage nested = Nested(u"inner", u"нет такого", 0.5f, 90.0f, 2.0f);
    nested.members.push_back(Surface(u"inner surface"));
    root.members.push_back(PackageItem::Of(std::move(nested)));

    const TSRO::TsroSurfacePart base = WholeGridBase(grid.metric, grid.networks);
    const auto d = BuildPackageDefinition(base, root, PackageParams{u"", 3.0f, 0.0f, 1.0f});
    EXPECT_EQ(d->curvatureFactor, 3.0f);
    EXPECT_EQ(d->releaseThreshold, 0.001f);
    EXPECT_EQ(d->enforceGaps, 1);
    const float builtIn[7] = {1.0f, 1.0f, 0.0f, 12.0f, 1.0f, 1.0f, 3.0f};
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(d->weights.w[k], builtIn[k]);
    ASSERT_EQ(d->MemberCount(), 3);
    ASSERT_EQ(d->KindAt(0), TSRO::kPackageSurface);
    EXPECT_EQ(d->KindAt(1), TSRO::kPackageStratum);
    ASSERT_EQ(d->KindAt(2), TSRO::kPackageNested);

    const TSRO::TsroPackageSurface& s = d->SurfaceAt(0);
    // The names change on the way: prevWeight becomes previousSimilarity, independenceWeight
    // ownWeight and nextWeight nextSimilarity, while the offsets become gaps.
    EXPECT_EQ(s.previousSimilarity, 0.125f);
    EXPECT_EQ(s.ownWeight, 0.75f);
    EXPECT_EQ(s.nextSimilarity, 0.375f);
    EXPECT_EQ(s.previousUnconformity, 1);
    EXPECT_EQ(s.nextUnconformity, 0);
    EXPECT_EQ(s.previousGap, 1.5f);
    EXPECT_EQ(s.nextGap, 2.5f);
    // The two marks outside the grid are dropped; the rest in fine units.
    ASSERT_EQ(s.valueLayers.count, 1);
    const KVG::GridValueLayer& layer = s.valueLayers.items[0];
    EXPECT_EQ(layer.interpolate, 1);
    ASSERT_EQ(layer.points.count, 2);
    // Cells are 10 wide, so x = 5 is half a cell and y = 35 is 3.5 cells. The product is taken
    // before halving: 7 / 2 on its own is 3 in integers and would lose half a cell.
    EXPECT_EQ(layer.points.items[0].X, KVG::kFineCellSide / 2);
    EXPECT_EQ(layer.points.items[1].Y, KVG::kFineCellSide * 7 / 2);
    EXPECT_EQ(layer.points.items[1].value, 32.0f);
    EXPECT_EQ(layer.points.items[1].weight, 2.0f);
    ASSERT_EQ(s.similarities.count, 1);
    EXPECT_EQ(s.similarities.items[0].level, 0);
    EXPECT_EQ(s.similarities.items[0].target, 2);
    EXPECT_EQ(s.similarities.items[0].weight, 0.625f);
    ASSERT_EQ(s.pinchOuts.count, 1);
    EXPECT_EQ(s.pinchOuts.items[0].target, INT_MAX);
    EXPECT_EQ(s.pinchOuts.items[0].triangles.count, 2);

    // A nested package takes its own angle and power, and an unknown
    // template name the built-in weights.
    const TSRO::TsroPackage& n = d->NestedAt(2);
    EXPECT_EQ(n.curvatureFactor, 0.5f);
    // The anisotropy is a vector of the power's length at the given angle: 2 cos 90 = 0 and 2 sin
    // 90 = 2. The tolerance is there because 90 degrees in radians is not exact in floating point.
    EXPECT_NEAR(n.anisotropy.vx, 0.0f, 1e-6f);
    EXPECT_NEAR(n.anisotropy.vy, 2.0f, 1e-6f);
    EXPECT_EQ(n.weights.w[3], 12.0f);
    ASSERT_EQ(n.MemberCount(), 1);
    EXPECT_EQ(n.KindAt(0), TSRO::kPackageSurface);
}

// The links as the surface dialog makes them: the chosen candidate's place
// in the tree and the area drawn in the scene reach the definition.
TEST(FillTsroPackage, TakesTheLinksOfTheChosenCandidates)
{
    Grid grid;
    NestedPackage root;
    root.members.push_back(Surface(u"A"));
    root.members.push_back(MakeStratum(u"between"));
    root.members.push_back(Surface(u"B"));
    NestedPackage nested = Nested(u"inner", u"", 1.0f, 0.0f, 1.0f);
    nested.members.push_back(Surface(u"C"));
    root.members.push_back(PackageItem::Of(std::move(nested)));

    // B links to A, the one surface of its package besides itself.
    PackageSurface& b = *root.members[2].Surface();
    // One step, since B sits in the root itself; the index 2 is B's own place.
    const PackagePath bPath{{&root, 2}};
    // C is not offered: the search runs from the holder's package outward and does not descend
    // into nested ones. The stratum is passed over because it is no surface.
    const auto similar = PackageModel::SimilarityCandidates(bPath, &b, b.layers);
    ASSERT_EQ(similar.size(), 1u);
    EXPECT_EQ(similar[0].name, u"A");
    b.layers.emplace_back(kSimilarityLayer,
                          std::make_unique<SimilarityLink>(similar[0].name, similar[0].level, similar[0].index, 0.75f));
    // Once linked, A is offered no more.
    EXPECT_TRUE(PackageModel::SimilarityCandidates(bPath, &b, b.layers).empty());

    // C pinches out onto B, the surface above its package, inside a square
    // drawn as four segments.
    NestedPackage& inner = *root.members[3].Nested();
    PackageSurface& c = *inner.members[0].Surface();
    // Innermost first: C is member 0 of inner, and inner is member 3 of the root.
    const PackagePath cPath{{&inner, 0}, {&root, 3}};
    // inner is the last member of the root, so there is no surface below it, and C is alone in its
    // package. That leaves the external upper one, where B is nearer than A.
    const auto pinch = PackageModel::PinchOutCandidates(cPath, &c);
    ASSERT_EQ(pinch.size(), 1u);
    EXPECT_EQ(pinch[0].name, u"B");
    // Each segment starts where the one before ended and the last returns to (5, 5), so they join
    // into one ring.
    const std::vector<FaultScenes::AreaSegment> drawn{{5, 5, 25, 5}, {25, 5, 25, 25}, {25, 25, 5, 25}, {5, 25, 5, 5}};
    PackageSurfaceDialogs::PinchOutRings rings(SegmentsOf(drawn));
    ASSERT_EQ(rings.rings.size(), 1u);
    c.layers.push_back(PinchOutLayerTo(cPath, pinch[0], rings.rings));
    ASSERT_NE(c.layers[0].PinchOut(), nullptr);
    EXPECT_EQ(c.layers[0].PinchOut()->RingCount(), 1);

    const TSRO::TsroSurfacePart base = WholeGridBase(grid.metric, grid.networks);
    const auto d = BuildPackageDefinition(base, root, PackageParams{});
    ASSERT_EQ(d->MemberCount(), 4);
    const TSRO::TsroPackageSurface& bs = d->SurfaceAt(2);
    ASSERT_EQ(bs.similarities.count, 1);
    EXPECT_EQ(bs.similarities.items[0].level, 0);
    EXPECT_EQ(bs.similarities.items[0].target, 0);
    EXPECT_EQ(bs.similarities.items[0].weight, 0.75f);
    EXPECT_EQ(bs.pinchOuts.count, 0);
    const TSRO::TsroPackageSurface& cs = d->NestedAt(3).SurfaceAt(0);
    EXPECT_EQ(cs.similarities.count, 0);
    ASSERT_EQ(cs.pinchOuts.count, 1);
    // B is outside C's package, so the link holds the external marker and not B's index 2, which
    // would be taken for a member of inner.
    EXPECT_EQ(cs.pinchOuts.items[0].target, PackageModel::kExternalUpper);
    EXPECT_EQ(cs.pinchOuts.items[0].triangles.count, 2);
}

TEST(WholeGridBase, RefusesAGridWithoutCells)
{
    for (KVG::GridCounts counts : {KVG::GridCounts{0, 4}, KVG::GridCounts{4, 0}}) {
        // Stands outside EXPECT_THROW: making the grid itself has to succeed, and the refusal must
        // come from WholeGridBase.
        Grid grid(false, counts);
        EXPECT_THROW(WholeGridBase(grid.metric, grid.networks), TSRO::GRID::EInvalidSubrange);
    }
    Grid grid(true);
    const TSRO::TsroSurfacePart base = WholeGridBase(grid.metric, grid.networks);
    EXPECT_EQ(base.cellHigh.row, 4);
    EXPECT_EQ(base.cellHigh.col, 4);
    // The fault at x = 25 splits the third column of cells.
    EXPECT_GT(base.pieces->virtualCount, 6 * 6);
}

TEST(MeanPointSpacing, OnlyTheRootsOwnSurfacesCount)
{
    Grid grid;
    const TSRO::TsroSurfacePart base = WholeGridBase(grid.metric, grid.networks);
    NestedPackage root;
    NestedPackage nested;
    nested.members.push_back(Surface(u"inner", {Plane(30, 0)}));
    root.members.push_back(PackageItem::Of(std::move(nested)));
    // The inner surface has marks, yet with no surface among the root's own members the result is
    // exactly 0.
    EXPECT_EQ(MeanPointSpacing(base, root, 0.0f, 1.0f), 0.0f);

    root.members.push_back(Surface(u"outer", {Plane(30, 0)}));
    const float one = MeanPointSpacing(base, root, 0.0f, 1.0f);
    EXPECT_GT(one, 0.0f);
    // A surface without marks counts with 0.
    root.members.push_back(Surface(u"empty"));
    // The mean is over two surfaces now, (one + 0) / 2. The nested surface is still in the tree
    // and would raise the result to two thirds of one if it counted.
    EXPECT_NEAR(MeanPointSpacing(base, root, 0.0f, 1.0f), one / 2, 1e-3f * one);
}

TEST(FaceTriangleCorners, EveryOrderedTripleOfAFace)
{
    using T = std::array<int32_t, 3>;
    // A face of n corners gives n(n-1)(n-2)/6 triples, with the indices rising in each: none for
    // 2, 1 for 3, 4 for 4 and 10 for 5.
    EXPECT_TRUE(FaceTriangleCorners(2).empty());
    EXPECT_EQ(FaceTriangleCorners(3), (std::vector<T>{{0, 1, 2}}));
    EXPECT_EQ(FaceTriangleCorners(4), (std::vector<T>{{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}));
    EXPECT_EQ(FaceTriangleCorners(5).size(), 10u);
}

// Two surfaces with a stratum between them and a nested package below:
// solved, meshed and the stratum taken back into the tree.
TEST(PackageFaultSolve, SolvesMeshesAndTakesTheStrata)
{
    Grid grid;
    NestedPackage root;
    root.members.push_back(Surface(u"upper", {Plane(30, 0.1f)}));
    root.members.push_back(MakeStratum(u"between"));
    root.members.push_back(Surface(u"lower", {Plane(60, 0.0f)}));
    NestedPackage nested;
    nested.members.push_back(Surface(u"deep", {Plane(80, 0.0f)}));
    root.members.push_back(PackageItem::Of(std::move(nested)));

    const TSRO::TsroSurfacePart base = WholeGridBase(grid.metric, grid.networks);
    const auto d = BuildPackageDefinition(base, root, PackageParams{});
    SilentStageProgress progress;
    const auto field = SolvePackage(*d, progress);
    ASSERT_EQ(field->MemberCount(), 4);
    // One cell from the corner is x = 10, where the marks give 30 + 0.1 * 10 = 31.
    EXPECT_NEAR(field->SurfaceAt(0).ValueAt(KVG::IntPoint3{KVG::kFineCellSide, KVG::kFineCellSide, 0}), 31.0, 0.5);

    PackageMeshes meshes;
    BuildPackageDisplayMeshes(*field, meshes);
    // Three surfaces (the nested one included) and one stratum.
    ASSERT_EQ(meshes.surfaces.size(), 3u);
    ASSERT_EQ(meshes.volumes.size(), 1u);
    // At least 128 triangles, eight for each of the 16 cells.
    for (const auto& m : meshes.surfaces)
        EXPECT_GT(m->triangles.count, 4 * 4 * 8 - 1);
    EXPECT_GT(meshes.volumes[0]->mesh.cells.count, 0);
    // The second surface's mesh lies near its marks.
    for (int32_t v = 0; v < meshes.surfaces[1]->vertices.count; ++v)
        EXPECT_NEAR(meshes.surfaces[1]->vertices.items[v].z, 60.0f, 1.0f);

    // The tree gets its result while the field keeps its own, which the check below and the second
    // call still read.
    TakeStratumResults(root, *field);
    const FaultStratum& stratum = *StratumOf(root.members[1]);
    ASSERT_NE(stratum.computed, nullptr);
    EXPECT_EQ(stratum.computed->DepthNode(0, 3), field->StratumAt(1).DepthNode(0, 3));

    const std::vector<WorldTriangle> triangles = StratumTriangles(*stratum.computed);
    ASSERT_FALSE(triangles.empty());
    for (const WorldTriangle& t : triangles)
        for (const auto& v : t.v) {
            // The stratum lies between upper, 30 to 34, and lower, at 60. One unit of slack is
            // left each way in z, and x stays within the grid up to rounding.
            EXPECT_GE(v[0], -1e-3f);
            EXPECT_LE(v[0], 40.001f);
            EXPECT_GE(v[2], 29.0f);
            EXPECT_LE(v[2], 61.0f);
        }

    // A tree that no longer matches the result takes nothing.
    const TSRO::TsroStratum* before = stratum.computed.get();
    // Leaves three members against the field's four. The mismatch has to be found before the
    // stratum is replaced, so the earlier result is still the same object afterwards.
    root.members.pop_back();
    EXPECT_THROW(TakeStratumResults(root, *field), KVS::EInternal);
    EXPECT_EQ(StratumOf(root.members[1])->computed.get(), before);

    // A copy of the tree copies the computed stratum.
    const NestedPackage copy = root;
    const FaultStratum* copied = StratumOf(copy.members[1]);
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(copied->computed, nullptr);
    // A different object with equal nodes: the copy is deep, so the two trees do not share a
    // computed stratum.
    EXPECT_NE(copied->computed.get(), before);
    EXPECT_EQ(copied->computed->DepthNode(2, 5), before->DepthNode(2, 5));
}

TEST(PackageFaultSolve, AnEmptyPackageGivesNoMeshes)
{
    Grid grid;
    NestedPackage root;
    const TSRO::TsroSurfacePart base = WholeGridBase(grid.metric, grid.networks);
    const auto d = BuildPackageDefinition(base, root, PackageParams{});
    SilentStageProgress progress;
    const auto field = SolvePackage(*d, progress);
    EXPECT_EQ(field->MemberCount(), 0);
    PackageMeshes meshes;
    // Stands for a leftover from an earlier build: the call has to clear the lists even when there
    // is nothing to put in them.
    meshes.surfaces.push_back(std::make_unique<KVG::TsroTriMesh>());
    BuildPackageDisplayMeshes(*field, meshes);
    EXPECT_TRUE(meshes.surfaces.empty());
    EXPECT_TRUE(meshes.volumes.empty());
}

// The places next to a member of this workspace's tree: after it always,
// before the first member of its package, inside a nested package.
TEST(InsertionPlace, PlacesNextToAMember)
{
    using PackageModel::kPlaceAfter;
    using PackageModel::kPlaceBefore;
    using PackageModel::kPlaceInside;
    NestedPackage root;
    root.members.push_back(Surface(u"a"));
    root.members.push_back(MakeStratum(u"b"));
    NestedPackage inner;
    inner.members.push_back(Surface(u"c"));
    root.members.push_back(PackageItem::Of(std::move(inner)));
    NestedPackage* nested = root.members[2].Nested();
    // Just the addresses are used, as opaque tree handles that differ from one another; the ints
    // are not read.
    int h[4];
    root.handles = {&h[0], &h[1], &h[2]};
    nested->handles = {&h[3]};
    struct Case {
        int32_t at;
        int32_t offers;
        int32_t command;
        int32_t index; // of step 0 after the choice; -1: empty path
    };
    // Before keeps the member's index and after adds one: for member 0 that is 0 or 1, for member
    // 2 after gives 3, the end of the root. A command that is not offered, or 0, leaves the path
    // empty.
    const Case cases[] = {
        {0, kPlaceAfter | kPlaceBefore, kPlaceBefore, 0},
        {0, kPlaceAfter | kPlaceBefore, kPlaceAfter, 1},
        {0, kPlaceAfter | kPlaceBefore, kPlaceInside, -1},
        {1, kPlaceAfter, kPlaceAfter, 2},
        {1, kPlaceAfter, kPlaceBefore, -1},
        {2, kPlaceAfter | kPlaceInside, kPlaceAfter, 3},
        {2, kPlaceAfter | kPlaceInside, 0, -1},
    };
    for (const Case& c : cases) {
        PackageModel::Placement p = PackageModel::FindPlacement(root, &h[c.at]);
        if (p.NeedsChoice()) {
            EXPECT_EQ(p.offers, c.offers) << c.at;
            PackageModel::ChoosePlacement(p, c.command);
        } else {
            // Only "after" is on offer: it is taken without a menu, and any
            // other command is one not offered.
            EXPECT_EQ(c.offers, kPlaceAfter) << c.at;
            // FindPlacement has already taken the place, and a command not on offer must still
            // empty the path again.
            if (c.command != kPlaceAfter)
                PackageModel::ChoosePlacement(p, c.command);
        }
        if (c.index < 0) {
            EXPECT_TRUE(p.path.empty()) << c.at << " " << c.command;
            continue;
        }
        ASSERT_EQ(p.path.size(), 1u);
        EXPECT_EQ(p.path[0].package, &root);
        EXPECT_EQ(p.path[0].index, c.index);
    }
    // Inside: a new step at the end of the nested package.
    PackageModel::Placement inside = PackageModel::FindPlacement(root, &h[2]);
    PackageModel::ChoosePlacement(inside, kPlaceInside);
    ASSERT_EQ(inside.path.size(), 2u);
    EXPECT_EQ(inside.path[0].package, nested);
    // Index 1 follows c, the one member there; step 1 then tells where that package sits in the
    // root.
    EXPECT_EQ(inside.path[0].index, 1);
    EXPECT_EQ(inside.path[1].index, 2);
}


namespace {

// A user who presses "Прервать" before the first report.
class StopAsked final : public StageProgress {
public:
    bool IsDue() override { return false; }
    bool Report(double) override
    {
        // Counted so that the test can tell that the work ended at the first true and did not ask
        // again.
        ++reports;
        return true;
    }
    uint32_t Interval() override { return 0xFFFFFFFFu; }
    int reports = 0;
};

} // namespace

TEST(PackageFaultSolve, AStopAskedEndsTheMeshesAndKeepsWhatTheyHad)
{
    Grid grid;
    NestedPackage root;
    root.members.push_back(Surface(u"upper", {Plane(30, 0.1f)}));
    root.members.push_back(MakeStratum(u"between"));
    root.members.push_back(Surface(u"lower", {Plane(60, 0.0f)}));
    const TSRO::TsroSurfacePart base = WholeGridBase(grid.metric, grid.networks);
    const auto d = BuildPackageDefinition(base, root, PackageParams{});
    // A separate progress for the solve, so that the stop is met in the mesh building and not
    // before it.
    SilentStageProgress silent;
    const auto field = SolvePackage(*d, silent);
    PackageMeshes meshes;
    StopAsked stop;
    KVG::VolumeRelaxationControl control;
    control.progress = &stop;
    EXPECT_THROW(BuildPackageDisplayMeshes(*field, meshes, control), GTSR::Exeptions::EAborted);
    EXPECT_EQ(stop.reports, 1);
    // The lists were empty before the call, and an aborted build must leave no part of its work in
    // them.
    EXPECT_TRUE(meshes.surfaces.empty());
    EXPECT_TRUE(meshes.volumes.empty());
    // Without a stop every member is meshed.
    StopIfAsked(silent, 0.5);
    control.progress = &silent;
    BuildPackageDisplayMeshes(*field, meshes, control);
    EXPECT_EQ(meshes.surfaces.size(), 2u);
    EXPECT_EQ(meshes.volumes.size(), 1u);
}
