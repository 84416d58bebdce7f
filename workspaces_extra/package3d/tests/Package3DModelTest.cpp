// The package-3D calculation without windows: the tree turned into the
// engine's members, the level limit the engine keeps, a run of a small
// faulted box with every member kind and the placement of a new member.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/Exceptions.h"
#include "workspaces_extra/package3d/Package3DModel.h"

using namespace Package3D;
using namespace PackageModel;

namespace {

// Four cells of side 10 make a 40 by 40 square in plan. Expected counts and coordinates in the
// tests below follow from these two numbers, so changing either one shifts them: a flat surface
// has 64 points because of kCells, and its second point lies at x = 7.5 because of kSide.
constexpr int32_t kCells = 4;
constexpr float kSide = 10.0f;

// The square runs from 0 to 40 in x and y and from 0 to 100 in z. The marks the run tests use,
// from 10 up to 85, stay inside that height.
CubeDomain Box()
{
    CubeDomain d;
    d.columns = kCells;
    d.rows = kCells;
    d.x0 = d.y0 = 0.0f;
    d.x1 = d.y1 = kCells * kSide;
    d.z0 = 0.0f;
    d.z1 = 100.0f;
    return d;
}

// The fault stands at x = 15, the middle of the second column, and crosses the whole box from y =
// 0 to y = 40. The two corners at either end share their x and y, so the quad does not lean.
InclinedFault OneFault()
{
    const float x = 1.5f * kSide, y1 = kCells * kSide;
    return Box3D::MakeFault(u"f", {FaultQuad{{x, 0.0f}, {x, 0.0f}, {x, y1}, {x, y1}}}, true);
}

// Spreads 8 by 8 points at 2.5, 7.5, 12.5 and so on up to 37.5, four to a cell. No point falls on
// a cell edge or on the fault at x = 15, so there is no doubt about the side a point belongs to.
PackageItem FlatSurface(const char16_t* name, float z)
{
    PackageSurface s;
    s.name = name;
    auto layer = std::make_unique<ValueLayerData>();
    int32_t id = 1;
    // The outer loop walks y and the inner one x, so ids grow along x first. Point 1 of the layer
    // is at x = 7.5, y = 2.5, which the member test relies on.
    for (int a = 0; a < 2 * kCells; ++a)
        for (int b = 0; b < 2 * kCells; ++b)
            layer->points.push_back({id++, (0.25f + 0.5f * b) * kSide, (0.25f + 0.5f * a) * kSide, z, 0.0f});
    s.layers.emplace_back(kValueLayer, std::move(layer));
    return PackageItem::Of(std::move(s));
}

// Whether a level layer is present is what makes the engine member a data stratum instead of a
// plain one. The single point, at x = 1, y = 2, z = 3 with value 0, is enough for that.
PackageItem Stratum(int32_t depthCells, bool withLevels)
{
    auto s = std::make_unique<PackageStratum>();
    s->name = u"s";
    s->depthCells = depthCells;
    if (withLevels)
        s->levels.push_back({u"z", {{1, 1, 2, 3, 0, 0}}});
    return PackageItem::Of(std::move(s));
}

// One tree holds the four kinds the engine tells apart: a surface, a plain stratum, a data stratum
// and a nested package. The records are checked straight after conversion and no calculation is
// run.
TEST(Package3DMembers, EveryKindBecomesItsEngineMember)
{
    NestedPackage root;
    root.members.push_back(FlatSurface(u"A", 30));
    // Only two side fields are given values here, so that a field left out of the conversion
    // shows. The complete set of both sides is covered by a later test.
    root.members[0].surface->prevOffset = 2.5f;
    root.members[0].surface->nextUnconformity = true;
    root.members[0].surface->layers.emplace_back(kSimilarityLayer,
                                                 std::make_unique<SimilarityLink>(u"B", 1, 3, 0.75f));
    root.members.push_back(Stratum(7, false));
    root.members.push_back(Stratum(7, true));
    NestedPackage nested;
    nested.templateWeight = 2.0f;
    nested.anisotropyAngle = 90.0f;
    nested.anisotropyCoefficient = 3.0f;
    nested.members.push_back(FlatSurface(u"C", 60));
    root.members.push_back(PackageItem::Of(std::move(nested)));

    // The tolerance and the flag are set on the outer level before the conversion, because a
    // nested level has no such values of its own and is expected to take them over from the level
    // around it.
    PackageLevelRecord level;
    level.tolerance = 0.125f;
    level.flag = 1;
    // The last argument is the cell step. No template store is passed, so the weights of the
    // nested package come from that step.
    BuildEngineMembers(root.members, level, 5.0f);
    ASSERT_EQ(level.members.size(), 4u);
    const EngineSurface& a = level.members[0].surface;
    EXPECT_EQ(level.members[0].kind, kEngineSurface);
    // The surface was given two layers, yet one is expected here: the similarity layer becomes an
    // entry in links and does not count among the layers of points.
    ASSERT_EQ(a.layers.size(), 1u);
    ASSERT_EQ(a.layers[0].size(), size_t(4 * kCells * kCells));
    EXPECT_EQ(a.layers[0][1].x, 7.5f);
    EXPECT_EQ(a.layers[0][1].value, 30.0f);
    EXPECT_EQ(a.layers[0][1].z, 30.0f);
    EXPECT_EQ(a.prevOffset, 2.5f);
    EXPECT_EQ(a.nextUnconformity, 1);
    // FlatSurface leaves the independence weight alone, so 0.5 is what an untouched surface
    // yields.
    EXPECT_EQ(a.weight, 0.5f);
    ASSERT_EQ(a.links.size(), 1u);
    EXPECT_EQ(a.links[0].level, 1);
    EXPECT_EQ(a.links[0].member, 3);
    EXPECT_EQ(a.links[0].weight, 0.75f);
    // Both strata have a depth of 7 cells and differ in their level layers alone, so the two kinds
    // can be told apart by nothing else.
    EXPECT_EQ(level.members[1].kind, kEnginePlainStratum);
    EXPECT_EQ(level.members[2].kind, kEngineDataStratum);
    EXPECT_EQ(level.members[2].depthCells, 7);
    ASSERT_EQ(level.members[3].kind, kEngineNested);
    const PackageLevelRecord& n = *level.members[3].nested;
    // Without a found template the second and fourth weights are the constants 1 and 4, and the
    // third is 2 * 5 = 10.
    EXPECT_EQ(n.weights[1], 1.0f);
    EXPECT_EQ(n.weights[2], 10.0f); // template weight times the cell step
    EXPECT_EQ(n.weights[3], 4.0f);
    EXPECT_EQ(n.weight, 2.0f);
    // The angle and the coefficient become a vector of that length, sine first: 90 degrees with 3
    // gives (3 * sin 90, 3 * cos 90) = (3, 0). The cosine is not exactly zero in floating point,
    // hence EXPECT_NEAR.
    EXPECT_NEAR(n.anisotropy[0], 3.0f, 1e-6);
    EXPECT_NEAR(n.anisotropy[1], 0.0f, 1e-5);
    EXPECT_EQ(n.tolerance, 0.125f);
    EXPECT_EQ(n.flag, 1);
    ASSERT_EQ(n.members.size(), 1u);
    EXPECT_EQ(n.members[0].surface.layers[0][0].value, 60.0f);

    // A template name of 65 characters is refused with an exception and is not cut short. The
    // conversion goes into a fresh record, so the members checked above play no part in it.
    NestedPackage bad;
    bad.templateName = std::u16string(65, u't');
    root.members.push_back(PackageItem::Of(std::move(bad)));
    PackageLevelRecord again;
    EXPECT_THROW(BuildEngineMembers(root.members, again, 5.0f), KVS::EOverflow);
}

// The grid, the template weights and the settings use values that differ from each other where a
// swap would matter, and the cube has 4 rows against the grid's 8. A field copied from the wrong
// source then fails its check.
TEST(Package3DInput, TheGridPanelAndTheRootTemplateReachTheJobInput)
{
    // The box is 36 wide over 12 columns, which is 3 a column, and 32 deep over 8 rows, which is 4
    // a row. The step of 3 expected below therefore cannot have come from the y side.
    Box3D::GridDomain g;
    g.columns = 12;
    g.rows = 8;
    g.x0 = 5.0f;
    g.y0 = -3.0f;
    g.x1 = 41.0f;
    g.y1 = 29.0f;
    g.multiplier = 3;
    // The margins turn into a half-open window of rows and columns, in the order first row, first
    // column, end row, end column. Here that is front 2, left 1, 8 - 4 = 4 and 12 - 3 = 9.
    g.marginLeft = 1;
    g.marginFront = 2;
    g.marginRight = 3;
    g.marginBack = 4;
    g.angle = 15.0f;
    // Two templates are stored, so that a lookup which ignored the name would give one of the
    // packages the wrong weights. The third name used below is missing on purpose.
    TemplateStore store;
    store.Append(u"гладкий", TemplateWeights{9.0f, 2.0f, 3.0f, 7.0f});
    store.Append(u"жёсткий", TemplateWeights{8.0f, 0.25f, 5.0f, 6.0f});
    NestedPackage root;
    root.templateName = u"гладкий";
    root.templateWeight = 1.5f;
    root.anisotropyAngle = 30.0f;
    root.anisotropyCoefficient = 2.0f;
    NestedPackage known, unknown;
    known.templateName = u"жёсткий";
    known.templateWeight = 0.5f;
    unknown.templateName = u"нет такого";
    unknown.templateWeight = 2.0f;
    root.members.push_back(PackageItem::Of(std::move(known)));
    root.members.push_back(PackageItem::Of(std::move(unknown)));
    Package3DSettings settings;
    settings.gridInertia = 0.5f;
    settings.curveInertia = 6.0f;
    settings.lineCurvature = 70.0f;
    settings.misfit = 0.25f;

    const Package3DJobInput in = BuildPackage3DJobInput(Box(), g, {OneFault()}, root, settings, &store);
    EXPECT_EQ(in.rows, kCells);
    EXPECT_EQ(in.gridX0, 5.0f);
    EXPECT_EQ(in.gridY0, -3.0f);
    EXPECT_EQ(in.gridStep, 3.0f);
    EXPECT_EQ(in.gridAngle, 15.0f);
    EXPECT_EQ(in.gridRows, 8);
    EXPECT_EQ(in.gridColumns, 12);
    const float box[4] = {5.0f, -3.0f, 41.0f, 29.0f};
    EXPECT_TRUE(std::equal(box, box + 4, in.gridBox));
    const int32_t window[4] = {2, 1, 4, 9};
    EXPECT_TRUE(std::equal(window, window + 4, in.window));
    EXPECT_EQ(in.multiplier, 3);
    EXPECT_EQ(in.relax.anchor, 0.5f);
    EXPECT_EQ(in.relax.traceWeight, 70.0f);
    // The misfit does not pass through unchanged: 0.25 in the settings arrives as 0.0625.
    EXPECT_EQ(in.relaxTolerance, 0.0625f);
    // The root's template: (0, wg, w * wd, wp), its weight and vector.
    const float rootWeights[4] = {0.0f, 2.0f, 4.5f, 7.0f};
    EXPECT_TRUE(std::equal(rootWeights, rootWeights + 4, in.root.weights));
    EXPECT_EQ(in.root.weight, 1.5f);
    EXPECT_NEAR(in.root.anisotropy[0], 1.0f, 1e-6);
    // With 30 degrees and a coefficient of 2 the vector is (2 * sin 30, 2 * cos 30) = (1, 1.732).
    EXPECT_NEAR(in.root.anisotropy[1], 1.7320508f, 1e-6);
    // A nested package's template found in the store, and one that is not:
    // the grid's cell 3 (the step times the multiplier) stands in.
    ASSERT_EQ(in.root.members.size(), 2u);
    // The third weight is the package's own weight times the template's third value, 0.5 * 5 =
    // 2.5. The template's first value, 8, does not reach the input, where that place holds 0.
    const float knownWeights[4] = {0.0f, 0.25f, 2.5f, 6.0f};
    EXPECT_TRUE(std::equal(knownWeights, knownWeights + 4, in.root.members[0].nested->weights));
    // For the missing template the third weight is 2 * 3 = 6, beside the same constants 1 and 4 as
    // in the member test.
    const float unknownWeights[4] = {0.0f, 1.0f, 6.0f, 4.0f};
    EXPECT_TRUE(std::equal(unknownWeights, unknownWeights + 4, in.root.members[1].nested->weights));

    // Without the store the root's template is not found either.
    const Package3DJobInput none = BuildPackage3DJobInput(Box(), g, {}, root, settings, nullptr);
    // The third weight is 4.5 with the template and without it, since the template's third value
    // and the grid's cell are both 3. The second and fourth weights, 1 and 4 against 2 and 7, are
    // what show that the template was not used.
    const float plain[4] = {0.0f, 1.0f, 4.5f, 4.0f};
    EXPECT_TRUE(std::equal(plain, plain + 4, none.root.weights));
}

// The values are followed through two conversions, first from the tree to the job input and then
// to the structures the engine reads, so a swap of sides in either one is caught.
TEST(Package3DInput, EachSideOfASurfaceReachesTheEngineAsItsOwn)
{
    // Every field of the previous side distinct from its next-side twin, in
    // the root and in a nested package, and the two surfaces mirrored.
    struct Sides {
        bool prevUnconformity, nextUnconformity;
        float prevOffset, nextOffset, prevWeight, nextWeight, weight;
    };
    // The two flags are opposite within a row and reversed between the rows, so neither a swap nor
    // a constant passes. The numbers are sums of powers of two, so a float holds them exactly and
    // EXPECT_EQ can be used.
    const Sides sides[2] = {{true, false, 1.5f, 2.5f, 0.125f, 0.375f, 0.75f},
                            {false, true, 3.5f, 0.25f, 0.625f, 0.0625f, 1.25f}};
    auto surface = [](const char16_t* name, float z, const Sides& k) {
        PackageItem item = FlatSurface(name, z);
        PackageSurface& s = *item.surface;
        s.prevUnconformity = k.prevUnconformity;
        s.nextUnconformity = k.nextUnconformity;
        s.prevOffset = k.prevOffset;
        s.nextOffset = k.nextOffset;
        s.prevWeight = k.prevWeight;
        s.nextWeight = k.nextWeight;
        s.independenceWeight = k.weight;
        return item;
    };
    NestedPackage root, nested;
    root.members.push_back(surface(u"A", 30, sides[0]));
    nested.members.push_back(surface(u"C", 60, sides[1]));
    root.members.push_back(PackageItem::Of(std::move(nested)));
    const Package3DJobInput job = BuildPackage3DJobInput(Box(), {OneFault()}, root, Package3DSettings{});
    PackageInputView view;
    MakePackageInput(job, view);
    const InProcess::SurfacePackageSpec& top = view.in.package;
    ASSERT_EQ(top.members.count, 2);
    // The second surface is reached through member 1 of the root, the nested package, and is its
    // member 0. The order of got must match that of sides.
    const InProcess::PackageSurfaceSpec* got[2] = {&top.members.items[0].Surface(),
                                                   &top.members.items[1].Nested().members.items[0].Surface()};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const InProcess::PackageSurfaceSpec& s = *got[k];
        // The flags are bool in the record and arrive as the integers 1 and 0.
        EXPECT_EQ(s.unconformPrev, sides[k].prevUnconformity ? 1 : 0);
        EXPECT_EQ(s.unconformNext, sides[k].nextUnconformity ? 1 : 0);
        EXPECT_EQ(s.offsetPrev, sides[k].prevOffset);
        EXPECT_EQ(s.offsetNext, sides[k].nextOffset);
        EXPECT_EQ(s.similarityPrev, sides[k].prevWeight);
        EXPECT_EQ(s.similarityNext, sides[k].nextWeight);
        EXPECT_EQ(s.weight, sides[k].weight);
    }
}

// Runs the calculation on the small box with its one fault and turns a KVS::Exception into its
// code, 0 meaning success. Other exceptions pass through and fail the calling test. The building
// of the input lies outside the try block, so a failure there is not mistaken for a refusal by the
// run.
HRESULT RunCode(const NestedPackage& root, Package3DResults& out)
{
    const Package3DJobInput in = BuildPackage3DJobInput(Box(), {OneFault()}, root, Package3DSettings{});
    SilentStageProgress progress;
    try {
        RunPackage3D(in, progress, out);
    } catch (const KVS::Exception& e) {
        return e.code;
    }
    return 0;
}

// The limit is tested through a real run and not only through Check. The surfaces lie 2 apart from
// z = 10, so even the 32nd, at 72, is inside the box and the count is the one thing that differs
// between the two passes.
TEST(Package3DMembers, ALevelTakes31SurfacesAndTheEngineRefuses32)
{
    for (const int n : {31, 32}) {
        SCOPED_TRACE(n);
        NestedPackage root;
        for (int k = 0; k < n; ++k)
            root.members.push_back(FlatSurface(u"s", 10.0f + 2.0f * k));
        Package3DResults out;
        const HRESULT code = RunCode(root, out);
        if (n == 31) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(out.surfaces.size(), 31u);
        } else {
            // The literal has its top bit set and is unsigned, while HRESULT is signed, so it is
            // cast before the comparison.
            EXPECT_EQ(code, HRESULT(0x852102C3u));
            // A refused run must leave no partial result behind.
            EXPECT_TRUE(out.Empty());
        }
    }
}

// The members are placed so that one stratum has a surface on both sides and the other has none
// after it. The first gives a volume and the second gives nothing.
TEST(Package3DRun, TwoSurfacesAStratumAndANestedPackageGiveTheirMeshes)
{
    NestedPackage root;
    root.members.push_back(FlatSurface(u"A", 30));
    root.members.push_back(Stratum(5, false));
    root.members.push_back(FlatSurface(u"B", 70));
    NestedPackage nested;
    nested.members.push_back(FlatSurface(u"C", 85));
    root.members.push_back(PackageItem::Of(std::move(nested)));
    root.members.push_back(Stratum(3, true));
    Package3DResults out;
    ASSERT_EQ(RunCode(root, out), 0);
    // The surface inside the nested package is counted with the root's own: A, B, then C, in the
    // order of the tree.
    ASSERT_EQ(out.surfaces.size(), 3u);
    ASSERT_EQ(out.surfaceLines.size(), 3u);
    ASSERT_EQ(out.plainStrata.size(), 1u);
    // The data stratum lies below the nested package's surface; nothing
    // follows it, so it has no surface on its far side: no record.
    EXPECT_EQ(out.dataStrata.size(), 0u);
    EXPECT_EQ(out.space.traces.size(), 1u);
    const int32_t a = Package3DSettings{}.multiplier;
    // The mesh is finer than the cube: a cell is split a times along both axes, which gives 4a by
    // 4a quads for a surface.
    EXPECT_EQ(out.surfaceLines[0].size(), size_t(kCells * a * kCells * a));
    // Each surface keeps near its data: A at 30, B at 70, C at 85.
    const float levels[3] = {30, 70, 85};
    for (size_t s = 0; s < 3; ++s)
        for (const InProcess::MeshQuad& q : out.surfaceLines[s])
            for (const InProcess::MeshVertex& v : q.v)
                ASSERT_NEAR(v.z, levels[s], 1.0) << s;
    // The stratum fills the space from A up to B.
    const HexBlock<InProcess::LayerHex>& h = out.plainStrata[0];
    EXPECT_EQ(h.L, kPlainStratumLevels);
    EXPECT_NEAR(h.At(0, 0, 0).corners[0].z, 30.0f, 1.0f);
    EXPECT_NEAR(h.At(h.L - 1, 0, 0).corners[4].z, 70.0f, 1.0f);
}

// The same kind of stratum that gave no record at the end of the tree gives one here, because B
// now bounds it from above. It goes to dataStrata and plainStrata stays empty.
TEST(Package3DRun, AStratumWithDataBetweenTwoSurfacesGetsItsValuedVolume)
{
    NestedPackage root;
    root.members.push_back(FlatSurface(u"A", 30));
    root.members.push_back(Stratum(3, true));
    root.members.push_back(FlatSurface(u"B", 70));
    Package3DResults out;
    ASSERT_EQ(RunCode(root, out), 0);
    EXPECT_TRUE(out.plainStrata.empty());
    ASSERT_EQ(out.dataStrata.size(), 1u);
    const HexBlock<InProcess::LayerHexA>& h = out.dataStrata[0];
    const int32_t a = Package3DSettings{}.multiplier;
    EXPECT_EQ(h.L, kDataStratumLevels);
    EXPECT_EQ(h.R, kCells * a);
    EXPECT_EQ(h.C, kCells * a);
    // The first factor is widened to size_t, so the whole product is taken in that type and not in
    // int32_t.
    ASSERT_EQ(h.cells.size(), size_t(h.L) * h.R * h.C);
    // The two ends start crossed over. A value above 1 still raises hi and one below 0 still
    // lowers lo, so the range checks hold for either, and if no corner were visited hi - lo would
    // be -1 and the spread check would fail.
    float lo = 1, hi = 0;
    for (const InProcess::LayerHexA& cell : h.cells)
        for (const InProcess::MeshPointA& p : cell.corners) {
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
        }
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 1.0f);
    EXPECT_GT(hi - lo, 0.1f); // a random field, not one value
    EXPECT_NEAR(h.At(0, 0, 0).corners[0].z, 30.0f, 1.0f);
    EXPECT_NEAR(h.At(h.L - 1, 0, 0).corners[4].z, 70.0f, 1.0f);
}

// Follows the placement of a new member from the selected tree item to the position the user's
// choice gives. FindPlacement says which choices to offer and ChoosePlacement adjusts the path to
// the one taken.
TEST(Package3DPlacement, TheOffersFollowTheSelection)
{
    NestedPackage root;
    root.members.push_back(FlatSurface(u"A", 30));
    root.members.push_back(PackageItem::Of(NestedPackage{}));
    root.members[1].nested->members.push_back(FlatSurface(u"C", 60));
    // The addresses of these integers play the part of tree items. They are compared and never
    // read through, so the array needs no values. The handles stand in the same order as the
    // members of their package.
    int h[3];
    root.handles = {&h[0], &h[1]};
    root.members[1].nested->handles = {&h[2]};

    // With nothing selected the new member goes to the end of the root, at index 2 after its two
    // members, and there is nothing to ask the user.
    Placement none = FindPlacement(root, nullptr);
    ASSERT_EQ(none.path.size(), 1u);
    EXPECT_EQ(none.path[0].index, 2);
    EXPECT_EQ(none.offers, 0);

    Placement first = FindPlacement(root, &h[0]);
    EXPECT_EQ(first.offers, kPlaceAfter | kPlaceBefore);
    ChoosePlacement(first, kPlaceBefore);
    // Placing before the first member gives its own index, 0, and the later members move up.
    EXPECT_EQ(first.path[0].index, 0);

    Placement nested = FindPlacement(root, &h[1]);
    EXPECT_EQ(nested.offers, kPlaceAfter | kPlaceInside);
    ChoosePlacement(nested, kPlaceInside);
    ASSERT_EQ(nested.path.size(), 2u);
    // The path starts at the innermost package, so after the choice of inside its first step is
    // the nested package. Index 1 is the end of that package, which has one member.
    EXPECT_EQ(nested.path[0].package, root.members[1].nested.get());
    EXPECT_EQ(nested.path[0].index, 1);
    EXPECT_EQ(nested.parent, &h[1]);

    Placement inner = FindPlacement(root, &h[2]);
    EXPECT_EQ(inner.parent, &h[1]);
    ChoosePlacement(inner, 0); // the menu dismissed
    EXPECT_TRUE(inner.path.empty());

    // An address that belongs to no member is an error of the caller and throws. It is not treated
    // like an empty selection.
    int other = 0;
    EXPECT_THROW(FindPlacement(root, &other), KVS::EInternal);
}

} // namespace

// The job input's check, case by case from one input the engine takes: a
// surface, a stratum with data and a nested package whose surface links to
// the first one a level out.
TEST(Package3DInput, CheckSaysWhatTheEngineWouldRefuse)
{
    NestedPackage inner;
    {
        PackageItem s = FlatSurface(u"inner", 40.0f);
        // The link counts levels outward: 1 is the package around this one and 0 is its first
        // member, the surface called top.
        s.surface->layers.emplace_back(kSimilarityLayer, std::make_unique<SimilarityLink>(u"top", 1, 0, 0.5f));
        inner.members.push_back(std::move(s));
    }
    // The cases below address the members by position: 0 is top, 1 the stratum, 2 the nested
    // package and 3 bottom. A change in this order changes what they test.
    NestedPackage root;
    root.members.push_back(FlatSurface(u"top", 20.0f));
    root.members.push_back(Stratum(7, true));
    root.members.push_back(PackageItem::Of(std::move(inner)));
    root.members.push_back(FlatSurface(u"bottom", 60.0f));
    const Package3DJobInput good = BuildPackage3DJobInput(Box(), {OneFault()}, root, Package3DSettings{});
    ASSERT_EQ(good.Check(), u"");

    // Makes a level of n default members, which count as surfaces. They have no points, as the
    // limit concerns their number alone.
    auto surfaces = [](int n) {
        PackageLevelRecord level;
        for (int k = 0; k < n; ++k)
            level.members.push_back(EngineMember{});
        return level;
    };
    using Edit = void (*)(Package3DJobInput&);
    struct Case {
        const char* what;
        Edit edit;
        const char16_t* message; // null: taken
    };
    // Most cases spoil one field. Some need tracing: erasing the first two members leaves the
    // nested package at index 0, so the inner link now points at a package and no longer at a
    // surface. The multiplier 3 divides 7680 into 2560, while 7 leaves a remainder of 1. The
    // depths 1 and 100 and the window ending at the last row are the limits that are still taken.
    const Case cases[] = {
        {"no columns", [](Package3DJobInput& in) { in.columns = 0; }, u"Число ячеек куба должно быть не меньше 1."},
        {"box turned over", [](Package3DJobInput& in) { in.box[5] = in.box[2]; },
         u"Начало каждой области куба должно быть меньше ее конца."},
        {"NaN transform weight", [](Package3DJobInput& in) { in.transformWeight = NAN; },
         u"Параметры расчёта должны быть конечными числами."},
        {"infinite relax weight", [](Package3DJobInput& in) { in.relax.traceWeight = INFINITY; },
         u"Параметры расчёта должны быть конечными числами."},
        {"fault without weight", [](Package3DJobInput& in) { in.faultWeights.clear(); },
         u"У каждого разлома должен быть свой вес."},
        {"NaN fault corner", [](Package3DJobInput& in) { in.faults[0][0].b1.y = NAN; },
         u"Координаты разломов должны быть конечными числами."},
        {"no grid rows", [](Package3DJobInput& in) { in.gridRows = 0; },
         u"Сетка сплайна должна иметь хотя бы одну ячейку и положительный шаг."},
        {"zero step", [](Package3DJobInput& in) { in.gridStep = 0.0f; },
         u"Сетка сплайна должна иметь хотя бы одну ячейку и положительный шаг."},
        {"window to the last row", [](Package3DJobInput& in) { in.window[2] = in.gridRows; }, nullptr},
        {"window past the last row", [](Package3DJobInput& in) { in.window[2] = in.gridRows + 1; },
         u"Отступы сетки не оставляют ни одной ячейки."},
        {"window closed", [](Package3DJobInput& in) { in.window[1] = in.window[3]; },
         u"Отступы сетки не оставляют ни одной ячейки."},
        {"multiplier 3", [](Package3DJobInput& in) { in.multiplier = 3; }, nullptr},
        {"multiplier 7", [](Package3DJobInput& in) { in.multiplier = 7; }, u"Множитель сетки должен делить 7680."},
        {"empty package", [](Package3DJobInput& in) { in.root.members.clear(); },
         u"В пакете нет ни одной поверхности: вычислять нечего."},
        {"a nested package alone", [](Package3DJobInput& in) { in.root.members.erase(in.root.members.begin(),
                                                                                      in.root.members.begin() + 2); },
         u"Подобие указывает не на поверхность пакета."},
        {"link to the stratum", [](Package3DJobInput& in) { in.root.members[3].surface.links.push_back({0, 1, 0.5f}); },
         u"Подобие указывает не на поверхность пакета."},
        {"link out of the tree", [](Package3DJobInput& in) { in.root.members[0].surface.links.push_back({1, 0, 0.5f}); },
         u"Подобие указывает не на поверхность пакета."},
        {"link to the bottom", [](Package3DJobInput& in) { in.root.members[0].surface.links.push_back({0, 3, 0.5f}); },
         nullptr},
        {"NaN link weight", [](Package3DJobInput& in) { in.root.members[0].surface.links.push_back({0, 3, NAN}); },
         u"Параметры расчёта должны быть конечными числами."},
        {"NaN point value", [](Package3DJobInput& in) { in.root.members[3].surface.layers[0][5].value = NAN; },
         u"Координаты и отметки точек должны быть конечными числами."},
        {"infinite independence", [](Package3DJobInput& in) { in.root.members[3].surface.weight = -INFINITY; },
         u"Параметры расчёта должны быть конечными числами."},
        {"NaN nested anisotropy", [](Package3DJobInput& in) { in.root.members[2].nested->anisotropy[1] = NAN; },
         u"Параметры расчёта должны быть конечными числами."},
        {"stratum of 1 cell", [](Package3DJobInput& in) { in.root.members[1].depthCells = 1; }, nullptr},
        {"stratum of 100 cells", [](Package3DJobInput& in) { in.root.members[1].depthCells = 100; }, nullptr},
        {"stratum of no cells", [](Package3DJobInput& in) { in.root.members[1].depthCells = 0; },
         u"Число ячеек по глубине должно быть от 1 до 100."},
        {"stratum of 101 cells", [](Package3DJobInput& in) { in.root.members[1].depthCells = 101; },
         u"Число ячеек по глубине должно быть от 1 до 100."},
        {"unknown member", [](Package3DJobInput& in) { in.root.members[1].kind = 9; }, u"Неизвестный элемент пакета."},
        {"nested without its level", [](Package3DJobInput& in) { in.root.members[2].nested.reset(); },
         u"Вложенный пакет пуст."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The input is built anew for every case, so one edit cannot reach the next.
        Package3DJobInput in = BuildPackage3DJobInput(Box(), {OneFault()}, root, Package3DSettings{});
        c.edit(in);
        // An input that is taken gives an empty string. The null message is tested first because a
        // string cannot be built from a null pointer.
        EXPECT_EQ(in.Check(), c.message ? std::u16string(c.message) : std::u16string());
    }

    // A level of 31 surfaces is taken, of 32 refused, in the root and in a
    // nested package alike.
    for (const int n : {31, 32}) {
        SCOPED_TRACE(n);
        Package3DJobInput flat = BuildPackage3DJobInput(Box(), {}, NestedPackage{}, Package3DSettings{});
        flat.root = surfaces(n);
        Package3DJobInput deep = BuildPackage3DJobInput(Box(), {}, NestedPackage{}, Package3DSettings{});
        deep.root = surfaces(1);
        // The root holds one surface beside the nested level, so with n = 31 the whole tree has 32
        // and is still taken: the limit is counted for a level and not for the tree.
        deep.root.members.push_back(EngineMember{kEngineNested, {}, 0, std::make_unique<PackageLevelRecord>(surfaces(n))});
        const std::u16string expected = n == 31 ? u"" : u"В одном пакете может быть не больше 31 поверхности.";
        EXPECT_EQ(flat.Check(), expected);
        EXPECT_EQ(deep.Check(), expected);
    }
}

// The window is checked against the grid's own counts, rows against rows and
// columns against columns: on a grid that is not square the two tell apart.
TEST(Package3DInput, TheWindowOfAGridThatIsNotSquareIsCheckedByRowsAndByColumns)
{
    NestedPackage root;
    root.members.push_back(FlatSurface(u"top", 20.0f));
    const Package3DJobInput good = BuildPackage3DJobInput(Box(), {}, root, Package3DSettings{});
    ASSERT_EQ(good.Check(), u"");
    const std::u16string refused = u"Отступы сетки не оставляют ни одной ячейки.";
    struct Case {
        const char* what;
        int32_t window[4];
        bool taken;
    };
    // Five more columns than rows is wide enough for a window to end past the row count and still
    // lie inside the columns.
    const int32_t rows = good.gridRows, columns = good.gridRows + 5;
    // In the second case the columns end at rows + 3, below the limit of rows + 5, so a check
    // against the wrong count would refuse it. In the last case the rows end at rows + 5, which
    // such a check would take.
    const Case cases[] = {
        {"the whole grid", {0, 0, rows, columns}, true},
        {"columns past the rows' count", {1, 2, rows - 1, rows + 3}, true},
        {"past the last column", {0, 0, rows, columns + 1}, false},
        {"past the last row", {0, 0, rows + 1, columns}, false},
        {"rows to the columns' count", {0, 0, columns, columns}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Package3DJobInput in = BuildPackage3DJobInput(Box(), {}, root, Package3DSettings{});
        in.gridColumns = columns;
        std::copy(c.window, c.window + 4, in.window);
        EXPECT_EQ(in.Check(), c.taken ? std::u16string() : refused);
    }
}

namespace {

// The two points differ in z by 1 and in value, 0.25 against 0.75, so a test can tell which of
// them it reads.
ZLevelLayer Level(const char16_t* name, float z)
{
    return ZLevelLayer{name, {{1, 10.0f, 20.0f, z, 0.25f, 0.0f}, {2, 30.0f, 40.0f, z + 1.0f, 0.75f, 0.0f}}};
}

// Separates the two ways of filling the array: Append and Replace empty the layer they are given,
// while Assign copies and leaves its source as it was.
TEST(ZLevelLayers, AppendAndReplaceTakeTheLayerAssignCopiesAndIndicesAreChecked)
{
    ZLevelLayerArray layers;
    ZLevelLayer a = Level(u"a", 5.0f), b = Level(u"b", 7.0f);
    EXPECT_EQ(layers.Append(a), 0);
    EXPECT_EQ(layers.Append(b), 1);
    EXPECT_TRUE(a.name.empty() && a.points.empty());
    ASSERT_EQ(layers.Count(), 2);
    EXPECT_EQ(layers[1].name, u"b");
    ASSERT_EQ(layers[1].points.size(), 2u);
    EXPECT_EQ(layers[1].points[1].z, 8.0f);
    EXPECT_EQ(layers[1].points[1].value, 0.75f);

    ZLevelLayer edited = Level(u"c", 9.0f);
    edited.points.pop_back();
    layers.Replace(0, edited);
    EXPECT_TRUE(edited.name.empty() && edited.points.empty());
    EXPECT_EQ(layers[0].name, u"c");
    EXPECT_EQ(layers[0].points.size(), 1u);

    // The copies are the stratum's own.
    ZLevelLayerArray copy;
    copy.Assign(layers.data(), layers.Count());
    copy[1].points[0].value = 2.0f;
    EXPECT_EQ(layers[1].points[0].value, 0.25f);
    // Assign replaces what the array held and adds nothing to it: after two layers the count is 1.
    copy.Assign(layers.data() + 1, 1);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy[0].name, u"b");
    // The negative count is refused before the old contents are dropped, so the one layer is still
    // there afterwards.
    EXPECT_THROW(copy.Assign(layers.data(), -1), KVS::ERange);
    EXPECT_EQ(copy.Count(), 1);

    // Outside 0..count-1 nothing changes, the offered layer included.
    ZLevelLayer spare = Level(u"d", 1.0f);
    // With two layers held, -1 and 2 are the nearest indices outside the range on either side.
    for (int32_t index : {-1, 2}) {
        EXPECT_THROW(layers.Replace(index, spare), KVS::ERange) << index;
        EXPECT_THROW(layers.RemoveAt(index), KVS::ERange) << index;
    }
    EXPECT_EQ(spare.name, u"d");
    EXPECT_EQ(layers.Count(), 2);
    // Removal closes the gap, so the layer that was at 1 is found at 0.
    layers.RemoveAt(0);
    ASSERT_EQ(layers.Count(), 1);
    EXPECT_EQ(layers[0].name, u"b");
}

} // namespace
