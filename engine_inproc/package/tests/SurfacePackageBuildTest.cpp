// The package calculation from the workspace's record: the member results of
// a package with surfaces, interlayers and nested packages and the
// neighbours each is built from, noisy surfaces kept their gaps apart, the
// member limit of a level (top level and nested), the similarity links
// checked across levels, and a stop at every point of the calculation.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <vector>

#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_inproc/package/SurfacePackageBuild.h"
#include "platform/win/Crt.h"

using namespace InProcess;

namespace {

// Four cells along each side, one unit wide. The fault lies at x = 1.5, between the sample columns
// at 1.25 and 1.75, so no data point falls on it.
constexpr int32_t kCells = 4;
constexpr float kFaultX = 1.5f;

// Owns the records of a package tree and the input that names them.
struct Tree {
    // One package with the storage of its member list. spec.members is a view of the vector and
    // has to be set anew whenever the vector grows.
    struct Node {
        SurfacePackageSpec spec{};
        std::vector<PackageMemberSpec> members;
    };
    // The records refer to each other by address, so they are kept in deques, where adding at the
    // end does not move the existing elements. In a vector the pointers held by earlier members
    // would dangle after a reallocation.
    std::deque<Node> nodes;
    std::deque<PackageSurfaceSpec> surfaces;
    std::deque<std::vector<DepthValuePoint>> points;
    std::deque<KVS::Array<DepthValuePoint>> layers;
    std::deque<std::vector<PackageSimilarityLink>> links;
    std::deque<LayeredInterlayerSpec> layered;
    // The corners coincide in pairs, two at y = 0 and two at y = 4, so the fault is a straight cut
    // through the whole area at x = 1.5.
    FaultQuad quad{{kFaultX, 0.0f}, {kFaultX, 0.0f}, {kFaultX, float(kCells)}, {kFaultX, float(kCells)}};
    std::vector<float> faultWeights{1.0f};
    // The input holds addresses of quad, faultWeights and the deques' elements, so a Tree has to
    // stay where it was built: a copy would still point into the original.
    SurfacePackageInput input{};

    explicit Tree(bool withFault = true)
    {
        FitSettings& fs = input.settings;
        fs.rows = kCells;
        fs.cols = kCells;
        // Three lower bounds followed by three upper ones: x and y run from 0 to 4 and depth from
        // 0 to 1, which puts the samples' z of 0.5 halfway.
        const float box[6] = {0.0f, 0.0f, 0.0f, float(kCells), float(kCells), 1.0f};
        std::copy(box, box + 6, fs.box);
        for (float& w : fs.fitWeights)
            w = 1.0f;
        fs.dataWeight = 1.0f;
        if (withFault)
            KVS::Append(fs.faultLines, FaultLine{&quad, 1});
        input.faultWeights = {faultWeights.data(), int32_t(faultWeights.size())};
        input.cellCounts = CellPair{kCells, kCells};
        input.rect = GridRect{0.0f, 0.0f, float(kCells), float(kCells)};
        input.windowLow = CellPair{0, 0};
        input.windowHigh = CellPair{kCells, kCells};
        Root();
    }
    // The fault lines were appended to a KVS array that has to be freed by hand. Everything else
    // is owned by the standard containers.
    ~Tree() { KVS::DynArrayFree(input.settings.faultLines); }

    // Node 0 is the top-level package.
    int32_t Root()
    {
        // Used for nested packages as well, so these settings hold at every level until a test
        // changes them. The limit tolerance of 0.001 is the reason why the gap checks below allow
        // 0.0011. The returned index stays valid as the tree grows.
        Node& n = nodes.emplace_back();
        n.spec.weights[2] = 1.0f;
        n.spec.weights[3] = 1.0f;
        n.spec.limitTolerance = 0.001f;
        return int32_t(nodes.size()) - 1;
    }
    void Add(int32_t node, PackageMemberSpec member)
    {
        Node& n = nodes[size_t(node)];
        n.members.push_back(member);
        // push_back may have moved the vector's storage and has changed its size, so the view is
        // renewed after each member.
        n.spec.members = {n.members.data(), int32_t(n.members.size())};
    }
    // Adds a surface with one data layer. The returned reference stays valid while further members
    // are added, so a test can still attach a link or change a number before the calculation.
    PackageSurfaceSpec& Surface(int32_t node, std::vector<DepthValuePoint> data, PackageSurfaceSpec s = {.weight = 1.0f})
    {
        PackageSurfaceSpec& spec = surfaces.emplace_back(s);
        auto& p = points.emplace_back(std::move(data));
        // The layer is a view of the stored points, not a copy, so a point changed later through
        // points is seen by the calculation.
        layers.push_back(KVS::Array<DepthValuePoint>{p.data(), int32_t(p.size())});
        spec.layers = {&layers.back(), 1};
        Add(node, PackageMemberSpec{kPackageSurface, &spec});
        return spec;
    }
    void Link(PackageSurfaceSpec& s, PackageSimilarityLink link)
    {
        // The surface's view is set to this one link, so a second call for the same surface would
        // replace the first link and not add to it.
        auto& l = links.emplace_back(std::vector<PackageSimilarityLink>{link});
        s.links = {l.data(), 1};
    }
    int32_t Nested(int32_t node)
    {
        const int32_t n = Root();
        // The parent stores the address of the new node's spec while it is still empty. Members
        // added to the returned index afterwards are therefore seen through the parent too.
        Add(node, PackageMemberSpec{kPackageNested, &nodes[size_t(n)].spec});
        return n;
    }
    void Interlayer(int32_t node) { Add(node, PackageMemberSpec{kPackageInterlayer, nullptr}); }
    void Layered(int32_t node, int32_t layerCount)
    {
        layered.push_back(LayeredInterlayerSpec{0, layerCount});
        Add(node, PackageMemberSpec{kPackageLayeredInterlayer, &layered.back()});
    }
    const SurfacePackageInput& Get()
    {
        // The top-level spec is copied at this moment, so this must be called after the tree is
        // complete. Nested specs are reached through pointers and need no copy.
        input.package = nodes[0].spec;
        return input;
    }
};

// A point at the centre of every quarter cell; z halfway in depth.
template <class F>
std::vector<DepthValuePoint> Sampled(F&& f)
{
    // Gives 8 x 8 = 64 points with coordinates from 0.25 to 3.75, x running fastest. f is called
    // once per point in that order, which keeps a noise function with its own generator
    // repeatable.
    std::vector<DepthValuePoint> out;
    for (int a = 0; a < 2 * kCells; ++a)
        for (int b = 0; b < 2 * kCells; ++b) {
            const float x = 0.25f + 0.5f * float(b), y = 0.25f + 0.5f * float(a);
            out.push_back(DepthValuePoint{x, y, 0.5f, float(f(x, y)), 1.0f, 0});
        }
    return out;
}
std::vector<DepthValuePoint> Flat(double z)
{
    return Sampled([z](double, double) { return z; });
}

// Releases the package at the end of the scope, also when an ASSERT leaves the test early. A test
// that counts live blocks must close this scope before it compares.
struct Result {
    SurfacePackage p{};
    ~Result() { SurfacePackage::ReleaseShared(p); }
    const PackageMemberResult& Entry(int32_t k) const { return p.results->items[k]; }
};

// The cast is not checked, so the caller has to know the entry's kind and that its record is not
// null.
template <class T>
const T& As(const PackageMemberResult& e)
{
    return *static_cast<const T*>(e.record);
}

// Copies the values out, so they can still be compared when other records are looked at. A wrong
// kind is reported but does not stop the cast that follows.
std::vector<float> Values(const PackageMemberResult& e)
{
    EXPECT_EQ(e.kind, kPackageSurface);
    const auto& s = As<FittedFaultSurface>(e);
    return std::vector<float>(s.values.items, s.values.items + s.values.count);
}

// Row 0 is the surface before the interlayer and row 2 the one after it. Layered interlayers can
// be passed as well, as they are interlayers with a random table added.
std::vector<float> Layer(const InterlayerResult& r, int32_t row)
{
    return std::vector<float>(r.layers[row], r.layers[row] + r.columnCount);
}

// The ASSERT leaves this helper at the first value that is off, but the calling test goes on.
void ExpectAllNear(const std::vector<float>& v, double z, double tol)
{
    for (float x : v)
        ASSERT_NEAR(x, z, tol);
}

// Runs the calculation and returns the code of its exception, or 0 when it succeeds. On the way it
// checks that a refused package keeps no results, metric or blocks, and that a finished one gives
// all its blocks back on release.
HRESULT CodeOf(Tree& t)
{
    // Counted after the caller has built its tree, so the tree's own blocks are in the baseline.
    const int64_t live = KVS::TestHooks::LiveBlocks();
    SilentStageProgress progress;
    SurfacePackage p{};
    try {
        BuildSurfacePackage(p, t.Get(), progress);
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(p.results, nullptr);
        EXPECT_EQ(p.metric, nullptr);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
        return HRESULT(e.code);
    }
    SurfacePackage::ReleaseShared(p);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
    return 0;
}

TEST(SurfacePackageBuild, APackageGivesEachMemberItsResultBetweenItsNeighbours)
{
    // {interlayer, S0, interlayer, {interlayer, N0, layered}, S1, layered}.
    Tree t;
    t.Interlayer(0);
    t.Surface(0, Flat(1.0));
    t.Interlayer(0);
    const int32_t nested = t.Nested(0);
    t.Interlayer(nested);
    t.Surface(nested, Flat(2.0));
    t.Layered(nested, 3);
    t.Surface(0, Flat(3.0));
    t.Layered(0, 2);
    // The inner block ends the life of the result before the count is compared, while the tree's
    // blocks are part of both counts.
    const int64_t live = KVS::TestHooks::LiveBlocks();
    {
        Result r;
        SilentStageProgress progress;
        BuildSurfacePackage(r.p, t.Get(), progress);
        ASSERT_NE(r.p.results, nullptr);
        ASSERT_EQ(r.p.results->count, 6);
        ASSERT_NE(r.p.fit, nullptr);
        EXPECT_GT(r.p.cutCells.count, 0);
        const int32_t n = r.p.coefficientCount;

        // No surface before the first interlayer: an empty entry.
        EXPECT_EQ(r.Entry(0).record, nullptr);
        // Empty entries keep their place, so the indices follow the order in which the members
        // were added: the first surface is entry 1 and the second entry 4, after the nested
        // package at 3.
        const std::vector<float> s0 = Values(r.Entry(1)), s1 = Values(r.Entry(4));
        ASSERT_EQ(int32_t(s0.size()), n);
        ExpectAllNear(s0, 1.0, 2e-3);
        ExpectAllNear(s1, 3.0, 2e-3);

        ASSERT_EQ(r.Entry(2).kind, kPackageInterlayer);
        // This interlayer stands right before the nested package but ends at the next surface of
        // its own level, S1, and not at N0 inside the package.
        const auto& between = As<InterlayerResult>(r.Entry(2));
        ASSERT_EQ(between.columnCount, n);
        // Compared without a tolerance: the outer layers must be the very values of the
        // neighbouring surfaces, not a second fit of them.
        EXPECT_EQ(Layer(between, 0), s0);
        EXPECT_EQ(Layer(between, 2), s1);

        ASSERT_EQ(r.Entry(3).kind, kPackageNested);
        const auto& inner = As<SurfacePackage>(r.Entry(3));
        ASSERT_EQ(inner.results->count, 3);
        EXPECT_EQ(inner.coefficientCount, n);
        const std::vector<float> n0 = Values(inner.results->items[1]);
        ExpectAllNear(n0, 2.0, 2e-3);
        // The nested package's first interlayer starts at the enclosing
        // level's surface before it, its last one ends at the one after it.
        ASSERT_EQ(inner.results->items[0].kind, kPackageInterlayer);
        const auto& first = As<InterlayerResult>(inner.results->items[0]);
        EXPECT_EQ(Layer(first, 0), s0);
        EXPECT_EQ(Layer(first, 2), n0);
        ASSERT_EQ(inner.results->items[2].kind, kPackageLayeredInterlayer);
        const auto& last = As<LayeredInterlayerResult>(inner.results->items[2]);
        EXPECT_EQ(Layer(last, 0), n0);
        EXPECT_EQ(Layer(last, 2), s1);
        // Three layers were asked for and the table adds two.
        EXPECT_EQ(last.randomTable.layerCount, 5);

        // The last member has no surface after it at the top level.
        EXPECT_EQ(r.Entry(5).record, nullptr);

        // One fit and one set of cut cells under every record: the result,
        // its four records and the nested package's own list of three.
        EXPECT_EQ(r.p.fit->refCount, 1 + 4 + 3);
        EXPECT_EQ(*r.p.cutCells.refCount, 1 + 4 + 3);
        EXPECT_EQ(r.p.results->refCount, 1);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
}

// Every layered interlayer of a calculation gets its own random field: they
// draw one after the other from the calculation's generator, which starts
// at 1 (the runtime's first draw 41), in member order with the nested
// packages at their place. The same input gives the same fields again.
TEST(SurfacePackageBuild, LayeredInterlayersContinueOneSequenceInMemberOrder)
{
    // {S0, layered 1, {N0, layered 0}, S1, layered 2}: the last has no
    // surface after it and draws nothing.
    Tree t;
    t.Surface(0, Flat(1.0));
    t.Layered(0, 1);
    const int32_t nested = t.Nested(0);
    t.Surface(nested, Flat(2.0));
    t.Layered(nested, 0);
    t.Surface(0, Flat(3.0));
    t.Layered(0, 2);
    std::vector<std::vector<float>> runs;
    for (int run = 0; run < 2; ++run) {
        // Seeds the thread's generator with 5 in the first run and 6 in the second, so any use of
        // it by the calculation would make the two runs differ.
        Win::CrtSrand(uint32_t(run) + 5); // the thread's own generator plays no part
        Result r;
        SilentStageProgress progress;
        BuildSurfacePackage(r.p, t.Get(), progress);
        ASSERT_EQ(r.p.results->count, 5);
        const SharedRandomTable& first = As<LayeredInterlayerResult>(r.Entry(1)).randomTable;
        const auto& inner = *As<SurfacePackage>(r.Entry(2)).results;
        ASSERT_EQ(inner.count, 2);
        const SharedRandomTable& second = As<LayeredInterlayerResult>(inner.items[1]).randomTable;
        EXPECT_EQ(r.Entry(4).record, nullptr);
        // One requested layer gives a table of 3 and none gives a table of 2, which together make
        // the 5 * R * C draws checked below.
        ASSERT_EQ(first.layerCount, 3);
        ASSERT_EQ(second.layerCount, 2);
        const int32_t R = first.rowCount, C = first.columnCount;
        ASSERT_GT(R * C, 1);
        ASSERT_EQ(second.rowCount, R);
        ASSERT_EQ(second.columnCount, C);
        // Lays both tables end to end in layer, row, column order, the order of the draws. A
        // generator started anew for the second table would then show up as a break in the
        // sequence.
        std::vector<float> drawn;
        for (const SharedRandomTable* table : {&first, &second})
            for (int32_t k = 0; k < table->layerCount; ++k)
                for (int32_t i = 0; i < R; ++i)
                    drawn.insert(drawn.end(), table->layers[k][i], table->layers[k][i] + C);
        // One generator with seed 1 runs across both tables, so the first entry of the nested
        // table must be draw 3 * R * C + 1.
        PackageRandom expected(1);
        ASSERT_EQ(drawn.size(), size_t(5 * R * C));
        EXPECT_EQ(drawn[0], 41.0f * kPackageRandomScale);
        for (size_t n = 0; n < drawn.size(); ++n)
            ASSERT_EQ(drawn[n], float(expected.Next()) * kPackageRandomScale) << n;
        runs.push_back(drawn);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// Checks how the neighbours are found when the next member is not a surface: the search passes
// over further interlayers and nested packages, and goes outwards when a nested package has no
// surface left.
TEST(SurfacePackageBuild, InterlayersInARowAndANestedPackageAtTheEndTakeTheSurfacesAroundThem)
{
    // {S0, interlayer, interlayer, {A, {B, interlayer}}, S1}: the innermost
    // package is its package's last member and so ends at S1, as both
    // interlayers of the top level do.
    Tree t;
    t.Surface(0, Flat(1.0));
    t.Interlayer(0);
    t.Interlayer(0);
    const int32_t outer = t.Nested(0);
    t.Surface(outer, Flat(1.5));
    const int32_t inner = t.Nested(outer);
    t.Surface(inner, Flat(2.0));
    t.Interlayer(inner);
    t.Surface(0, Flat(3.0));
    Result r;
    SilentStageProgress progress;
    BuildSurfacePackage(r.p, t.Get(), progress);
    ASSERT_EQ(r.p.results->count, 5);
    const std::vector<float> s0 = Values(r.Entry(0)), s1 = Values(r.Entry(4));
    // Neither interlayer bounds the other: both lie between S0 and S1 and have the same outer
    // layers.
    for (const int32_t k : {1, 2}) {
        ASSERT_EQ(r.Entry(k).kind, kPackageInterlayer);
        EXPECT_EQ(Layer(As<InterlayerResult>(r.Entry(k)), 0), s0);
        EXPECT_EQ(Layer(As<InterlayerResult>(r.Entry(k)), 2), s1);
    }
    // Follows the tree inwards: entry 3 is the outer nested package with {A, {B, interlayer}}, and
    // its second entry the inner one.
    const PackageResultList& a = *As<SurfacePackage>(r.Entry(3)).results;
    ASSERT_EQ(a.count, 2);
    ExpectAllNear(Values(a.items[0]), 1.5, 2e-3);
    const PackageResultList& b = *As<SurfacePackage>(a.items[1]).results;
    ASSERT_EQ(b.count, 2);
    const std::vector<float> bs = Values(b.items[0]);
    ExpectAllNear(bs, 2.0, 2e-3);
    ASSERT_EQ(b.items[1].kind, kPackageInterlayer);
    EXPECT_EQ(Layer(As<InterlayerResult>(b.items[1]), 0), bs);
    // Neither the inner nor the outer nested package has a surface after this interlayer, so its
    // end is taken from two levels further out.
    EXPECT_EQ(Layer(As<InterlayerResult>(b.items[1]), 2), s1);
}

TEST(SurfacePackageBuild, ANestedPackageIsKeptBetweenTheSurfacesAroundIt)
{
    // The nested surface's data lies below the one before it and above the
    // one after it; the gaps push it back into its place, towards both sides.
    for (const double z : {0.5, 3.5}) {
        SCOPED_TRACE(z);
        Tree t;
        // Only the outer surfaces ask for a gap, 0.25 after S0 and 0.5 before S1, while the nested
        // surface adds nothing of its own. The limits thus have to act across the border between
        // two levels.
        t.Surface(0, Flat(1.0), {.weight = 1.0f, .offsetNext = 0.25f});
        const int32_t nested = t.Nested(0);
        t.Surface(nested, Flat(z));
        t.Surface(0, Flat(3.0), {.weight = 1.0f, .offsetPrev = 0.5f});
        Result r;
        SilentStageProgress progress;
        BuildSurfacePackage(r.p, t.Get(), progress);
        const std::vector<float> s0 = Values(r.Entry(0)), s1 = Values(r.Entry(2));
        const std::vector<float> inner = Values(As<SurfacePackage>(r.Entry(1)).results->items[0]);
        // The smallest distance over all coefficients on each side. Distances are compared and not
        // positions, because the fit may move the outer surfaces as well.
        double lowest = INFINITY, highest = INFINITY;
        for (size_t q = 0; q < inner.size(); ++q) {
            lowest = std::min(lowest, double(inner[q]) - s0[q]);
            highest = std::min(highest, double(s1[q]) - inner[q]);
        }
        // The gap may fall short by the limit tolerance of 0.001, and 0.0001 more is left for
        // rounding.
        EXPECT_GE(lowest, 0.25 - 0.0011);
        EXPECT_GE(highest, 0.5 - 0.0011);
        // The limit on the side of the data holds the surface.
        EXPECT_LT(z < 2.0 ? lowest : highest, (z < 2.0 ? 0.25 : 0.5) + 0.01);
    }
}

TEST(SurfacePackageBuild, ThreeNoisyParallelSurfacesEndAtLeastTheGapApart)
{
    // Planes 0.3 apart with noise of +-0.4; every pair must keep 0.25 + 0.25.
    Tree t;
    // The fixed seed gives the same noise in every run, and the three surfaces draw from it one
    // after the other.
    PackageRandom random(11);
    for (int k = 0; k < 3; ++k)
        t.Surface(0, Sampled([&](double x, double y) {
                      return 0.3 * k + 0.1 * x - 0.05 * y + 0.8 * (random.Next() / 32767.0 - 0.5);
                  }),
                  {.weight = 1.0f, .offsetPrev = 0.25f, .offsetNext = 0.25f});
    Result r;
    SilentStageProgress progress;
    BuildSurfacePackage(r.p, t.Get(), progress);
    ASSERT_EQ(r.p.results->count, 3);
    // The smallest distance of both neighbouring pairs. The gap is the lower surface's offsetNext
    // plus the upper one's offsetPrev, 0.25 + 0.25 = 0.5. The planes are just 0.3 apart, so the
    // data alone would break it.
    double closest = INFINITY;
    for (int k = 0; k + 1 < 3; ++k) {
        const std::vector<float> a = Values(r.Entry(k)), b = Values(r.Entry(k + 1));
        for (size_t q = 0; q < a.size(); ++q)
            closest = std::min(closest, double(b[q]) - a[q]);
    }
    EXPECT_GE(closest, 0.5 - 0.0011);
    // The upper bound shows that the limit is what holds the surfaces: they end at the required
    // gap and are not pushed further apart than needed.
    EXPECT_LT(closest, 0.5 + 0.01);
}

// The limit applies to the surfaces of one level. The nested case puts a single surface at the top
// and 32 inside, so the refusal can only come from the nested level.
TEST(SurfacePackageBuild, ALevelTakes31SurfacesAndRefuses32)
{
    struct Case {
        int32_t surfaces;
        bool nested;
        HRESULT code;
    };
    for (const Case c : {Case{31, false, 0}, Case{32, false, HRESULT(0x852102C3u)}, Case{32, true, HRESULT(0x852102C3u)}}) {
        SCOPED_TRACE(c.surfaces);
        SCOPED_TRACE(c.nested);
        // Built without a fault, as the count of surfaces does not depend on one.
        Tree t(false);
        int32_t node = 0;
        if (c.nested) {
            t.Surface(0, Flat(0.0));
            node = t.Nested(0);
        }
        // The planes rise from 0.0 in steps of 0.1, in the same order as the members.
        for (int32_t k = 0; k < c.surfaces; ++k)
            t.Surface(node, Flat(0.1 * k));
        EXPECT_EQ(CodeOf(t), c.code);
    }
}

TEST(SurfacePackageBuild, SimilarityLinksAreCheckedAgainstTheirLevels)
{
    constexpr HRESULT kBad = HRESULT(0x852102D0u);
    // Top level {S0, interlayer, nested {N0}, S1}; N0 or S0 links as given.
    struct Case {
        bool fromNested;
        PackageSimilarityLink link;
        HRESULT code;
    };
    // A link's level counts outwards from the surface that holds it, 0 for its own package and 1
    // for the enclosing one, and its member is an index into that package's members. For N0, {1,
    // 3} is therefore S1 of the top level, while {2, 0} asks for a level that does not exist.
    const Case cases[] = {
        {false, {0, 3, 1.0f}, 0},      // another surface
        {false, {0, 0, 1.0f}, 0},      // itself
        {false, {0, 1, 1.0f}, kBad},   // an interlayer
        {false, {0, 4, 1.0f}, kBad},   // past the members
        {false, {0, -1, 1.0f}, kBad},
        {false, {1, 0, 1.0f}, kBad},   // no enclosing level
        {false, {-1, 0, 1.0f}, kBad},
        {true, {0, 0, 1.0f}, 0},
        {true, {1, 0, 1.0f}, 0},       // the enclosing level's surface
        {true, {1, 3, 1.0f}, 0},
        {true, {1, 1, 1.0f}, kBad},    // the enclosing level's interlayer
        {true, {1, 2, 1.0f}, kBad},    // the nested package itself
        {true, {1, 4, 1.0f}, kBad},
        {true, {2, 0, 1.0f}, kBad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromNested << " " << c.link.level << " " << c.link.member);
        Tree t(false);
        // The order of these calls gives the indices used in the table: S0 is 0, the interlayer 1,
        // the nested package 2 and S1 3.
        PackageSurfaceSpec& s0 = t.Surface(0, Flat(0.0));
        t.Interlayer(0);
        const int32_t nested = t.Nested(0);
        PackageSurfaceSpec& n0 = t.Surface(nested, Flat(1.0));
        t.Surface(0, Flat(2.0));
        // Linked after the tree is complete, through references that the deque has kept valid. A
        // refused link must also leave no block, which CodeOf checks.
        t.Link(c.fromNested ? n0 : s0, c.link);
        EXPECT_EQ(CodeOf(t), c.code);
    }
}

TEST(SurfacePackageBuild, APointThatIsNotFiniteAnywhereInTheTreeIsRefusedBeforeTheFit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Claims that a report is due at every question and never asks for a stop, so a count of zero
    // means that the calculation did not get as far as its first report.
    struct Counting final : StageProgress {
        int32_t reports = 0;
        bool IsDue() override { return true; }
        bool Report(double) override
        {
            ++reports;
            return false;
        }
        uint32_t Interval() override { return 0; }
    };
    // Top level {S0, nested {N0}, S1}: point 5 of N0 (nested) or of S1.
    struct Case {
        bool nested;
        // A pointer to the member to be spoilt lets one table cover the value, the weight and the
        // coordinates.
        float DepthValuePoint::*field;
        float bad;
    };
    const Case cases[] = {
        {true, &DepthValuePoint::value, nan},  {false, &DepthValuePoint::value, -inf},
        {true, &DepthValuePoint::weight, inf}, {false, &DepthValuePoint::weight, nan},
        {true, &DepthValuePoint::x, nan},      {false, &DepthValuePoint::y, inf},
        {true, &DepthValuePoint::z, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nested << " " << c.bad);
        Tree t;
        t.Surface(0, Flat(1.0));
        const int32_t nested = t.Nested(0);
        t.Surface(nested, Flat(2.0));
        t.Surface(0, Flat(3.0));
        // points follows the order of the Surface calls: 0 is S0, 1 the nested N0 and 2 is S1. The
        // change reaches the input because the layers are views of the same storage.
        t.points[c.nested ? 1 : 2][5].*c.field = c.bad;
        const int64_t live = KVS::TestHooks::LiveBlocks();
        Counting progress;
        SurfacePackage p{};
        EXPECT_THROW(BuildSurfacePackage(p, t.Get(), progress), GTSR::Exeptions::EInvalidParam);
        EXPECT_EQ(progress.reports, 0);
        EXPECT_EQ(p.results, nullptr);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
    }
}

TEST(SurfacePackageBuild, AWeightFactorOrOffsetThatIsNotFiniteAnywhereInTheTreeIsRefused)
{
    constexpr HRESULT kBad = HRESULT(0x852102D0u);
    const float inf = std::numeric_limits<float>::infinity();
    // Top level {S0, nested {N0}, S1}, S1 tied to S0; every number distinct.
    struct Numbers {
        Tree t;
        int32_t nested = 0;
        // Addresses of the three surface specs inside this object's own tree, which is why each
        // case builds its own Numbers in place instead of copying one.
        PackageSurfaceSpec* s[3] = {};
        Numbers()
        {
            s[0] = &t.Surface(0, Flat(1.0), {.similarityPrev = 0.15f, .weight = 1.2f, .similarityNext = 0.25f,
                                             .offsetPrev = 0.05f, .offsetNext = 0.07f});
            nested = t.Nested(0);
            s[1] = &t.Surface(nested, Flat(2.0), {.similarityPrev = 0.35f, .weight = 0.8f, .similarityNext = 0.45f,
                                                  .offsetPrev = 0.03f, .offsetNext = 0.04f});
            s[2] = &t.Surface(0, Flat(3.0), {.similarityPrev = 0.55f, .weight = 1.4f, .similarityNext = 0.65f,
                                             .offsetPrev = 0.06f, .offsetNext = 0.02f});
            // S1 is tied to member 0 of its own level, S0. The link's weight is one of the numbers
            // spoilt below, so there has to be a link.
            t.Link(*s[2], PackageSimilarityLink{0, 0, 0.6f});
            const float top[] = {0.02f, 0.3f, 1.1f, 1.6f}, inner[] = {0.04f, 0.2f, 1.3f, 0.9f};
            std::copy(top, top + 4, t.nodes[0].spec.weights);
            std::copy(inner, inner + 4, t.nodes[size_t(nested)].spec.weights);
            t.nodes[0].spec.curvatureScale = 0.9f;
            t.nodes[size_t(nested)].spec.curvatureScale = 1.1f;
            t.nodes[0].spec.anisotropyU = 1.15f;
            t.nodes[0].spec.anisotropyV = 0.2f;
            t.nodes[size_t(nested)].spec.anisotropyU = 0.95f;
            t.nodes[size_t(nested)].spec.anisotropyV = -0.1f;
            t.nodes[0].spec.limitTolerance = 0.002f;
            t.nodes[size_t(nested)].spec.limitTolerance = 0.003f;
            t.faultWeights[0] = 0.7f;
        }
        // Gives access to the stored spec. A change to the top-level package counts as long as it
        // comes before CodeOf, which takes its copy through Get.
        SurfacePackageSpec& Package(bool inner) { return t.nodes[inner ? size_t(nested) : 0].spec; }
    };
    struct Case {
        const char* name;
        // Returns a reference into the object it is given, so the same entry can spoil that number
        // in a fresh set for each bad value.
        std::function<float&(Numbers&)> number;
    };
    const std::vector<Case> cases = {
        {"value weight", [](Numbers& n) -> float& { return n.Package(false).weights[0]; }},
        {"gradient weight", [](Numbers& n) -> float& { return n.Package(true).weights[1]; }},
        {"curvature weight", [](Numbers& n) -> float& { return n.Package(false).weights[2]; }},
        {"data weights' factor", [](Numbers& n) -> float& { return n.Package(true).weights[3]; }},
        {"curvature scale", [](Numbers& n) -> float& { return n.Package(true).curvatureScale; }},
        {"anisotropy u", [](Numbers& n) -> float& { return n.Package(false).anisotropyU; }},
        {"anisotropy v", [](Numbers& n) -> float& { return n.Package(true).anisotropyV; }},
        {"limit tolerance", [](Numbers& n) -> float& { return n.Package(false).limitTolerance; }},
        {"similarity to the previous", [](Numbers& n) -> float& { return n.s[2]->similarityPrev; }},
        {"surface weight", [](Numbers& n) -> float& { return n.s[1]->weight; }},
        {"similarity to the next", [](Numbers& n) -> float& { return n.s[0]->similarityNext; }},
        {"offset to the previous", [](Numbers& n) -> float& { return n.s[1]->offsetPrev; }},
        {"offset to the next", [](Numbers& n) -> float& { return n.s[2]->offsetNext; }},
        {"link weight", [](Numbers& n) -> float& { return n.t.links.back()[0].weight; }},
        {"fault weight", [](Numbers& n) -> float& { return n.t.faultWeights[0]; }},
    };
    {
        // The unspoilt numbers must be accepted first. Without this, a refusal below could have a
        // cause other than the one number that was changed.
        Numbers valid;
        EXPECT_EQ(CodeOf(valid.t), S_OK);
    }
    // 15 numbers with three bad values each make 45 runs, every one starting from a fresh valid
    // set so that just one number is wrong at a time.
    for (const Case& c : cases)
        for (const float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << bad);
            Numbers n;
            c.number(n) = bad;
            EXPECT_EQ(CodeOf(n.t), kBad);
        }
}

// Tries each point at which the calculation can be stopped. After each stop the package must be
// empty and the block count back at its start, until one run gets through.
TEST(SurfacePackageBuild, AStopAnywhereLeavesNothingBehind)
{
    // Stops at the k-th due report, for every k until the calculation ends.
    struct Stopping final : StageProgress {
        // The number of reports still let through. With left = 2 the first two reports return
        // false and the third one asks for the stop.
        int32_t left = 0;
        int32_t reports = 0;
        bool IsDue() override { return true; }
        bool Report(double) override
        {
            ++reports;
            return --left < 0;
        }
        uint32_t Interval() override { return 0; }
    };
    int32_t stops = 0;
    // The bound keeps the test finite if the calculation should not come to an end. The loop
    // normally leaves through the break after the first complete run.
    for (int32_t k = 0; k < 10000; ++k) {
        Tree t;
        t.Surface(0, Flat(1.0));
        t.Interlayer(0);
        const int32_t nested = t.Nested(0);
        t.Surface(nested, Flat(2.0));
        t.Surface(0, Flat(3.0));
        const int64_t live = KVS::TestHooks::LiveBlocks();
        Stopping stop;
        stop.left = k;
        SurfacePackage p{};
        try {
            BuildSurfacePackage(p, t.Get(), stop);
        } catch (const GTSR::Exeptions::EAborted&) {
            ++stops;
            EXPECT_EQ(p.results, nullptr);
            EXPECT_EQ(p.fit, nullptr);
            EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live) << k;
            continue;
        }
        ASSERT_EQ(p.results->count, 4);
        // The run before this one was stopped at its k-th report, so a complete run must make
        // exactly k of them. A different number would mean that the reports depend on something
        // other than the input.
        EXPECT_EQ(stop.reports, k);
        SurfacePackage::ReleaseShared(p);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
        break;
    }
    // The fit, the top level and the nested level each heard the item.
    EXPECT_GE(stops, 3);
}

// Exercises the stack on its own: the level pushed last is at index 0, takes as many entries as it
// was pushed with, and is the one that Append fills.
TEST(SurfacePackageBuild, TheLevelStackGrowsAndShrinksAtItsFront)
{
    PackageLevelStackStore stack;
    EXPECT_THROW(stack.PopFront(), KVS::ERange);
    EXPECT_THROW(stack.PushFront(-1), KVS::ERange);
    EXPECT_EQ(stack.Count(), 0);
    // Level k gets room for k + 1 entries, all tagged with kind k. Once it is full, a further
    // entry must be refused and not run past its end. Seven pushes also show that older levels
    // keep their entries as the stack grows.
    for (int32_t k = 0; k < 7; ++k) {
        stack.PushFront(k + 1);
        for (int32_t j = 0; j <= k; ++j)
            stack.Append(PackageMemberResult{k, nullptr});
        EXPECT_THROW(stack.Append(PackageMemberResult{}), KVS::EInternal);
    }
    ASSERT_EQ(stack.Count(), 7);
    // The last push had k = 6, so index 0 holds 7 entries of kind 6 and index 6 a single entry of
    // kind 0.
    for (int32_t k = 0; k < 7; ++k) {
        EXPECT_EQ(stack.At(k).count, 7 - k);
        EXPECT_EQ(stack.At(k).items[0].kind, 6 - k);
    }
    EXPECT_EQ(stack.View().count, 7);
    // The view points at the stack's own levels and is not a copy of them.
    EXPECT_EQ(stack.View().levels, &stack.At(0));
    stack.PopFront();
    EXPECT_EQ(stack.Count(), 6);
    // With the top level gone, the one pushed before it, with kind 5, is at the front again.
    EXPECT_EQ(stack.At(0).items[0].kind, 5);
    // A failed insertion leaves the stack as it was.
    KVS::TestHooks::FailAllocationAfter(0);
    EXPECT_THROW(stack.PushFront(3), KVS::EOutOfMemory);
    EXPECT_EQ(stack.Count(), 6);
    EXPECT_EQ(stack.At(0).items[0].kind, 5);
    // The front is still the full level of 6 entries, so the refusal shows that the failed push
    // left no new level with free places there.
    EXPECT_THROW(stack.Append(PackageMemberResult{}), KVS::EInternal);
}

} // namespace
