// The volume meshes of interlayers: the levels between the two surfaces
// (straight when the mean layer is the mean), the corner and face order of
// the hexahedra, the split faces along a fault, the random field's value
// and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "engine_inproc/displaymesh/InterlayerVolumeMesh.h"
#include "engine_inproc/displaymesh/tests/PlaneSurface.h"

using namespace DisplayMeshTest;

namespace {

constexpr RelaxWeights kWeights{0.1f, 0.0f, 1.0f, 1.0f, 0.1f, 10.0f};
// Handed to the layout's relaxation, which takes only a positive number. It is not the margin of
// the depth checks below; those are written out at each EXPECT_NEAR.
constexpr float kTolerance = 1e-10f;

// Lies 2 above kLeft everywhere, while kUpperRight lies 5 - 0.25 y above kRight, 5 down to 4 over
// the four rows of the fault test. The unequal thicknesses let a level that took the wrong side's
// surface show up in the depths.
const Plane kUpperLeft = [](double x, double y) { return 0.5 * x + 0.25 * y + 3.0; };
const Plane kUpperRight = [](double x, double y) { return -0.25 * x + 0.25 * y + 9.0; };

// An interlayer between the planes of `below` and those of `above` (the
// same cut cells), its mean layer the mean; the record borrows the
// surfaces' parts.
struct Interlayer {
    // These own the coefficient values and cut cells that r points to, so they must live as long
    // as r is used.
    Surface below, above;
    std::vector<float> mean;
    // r.layers points at this member array, so the object has to stay where it was constructed.
    float* rows[3];
    LayeredInterlayerResult r{};
    std::vector<std::vector<std::vector<float>>> random;
    std::vector<std::vector<float*>> randomRows;
    std::vector<float**> randomLayers;

    Interlayer(int32_t rows_, int32_t cols, const std::vector<FaultSegment>& faults, const std::vector<Plane>& lower,
               const std::vector<Plane>& upper, const Region& region)
        : below(rows_, cols, faults, lower, region), above(rows_, cols, faults, upper, region)
    {
        // One count serves both surfaces, since equal windows and faults give them the same
        // coefficient numbering.
        const int32_t n = below.f.coefficientCount;
        mean.resize(size_t(n));
        // With the middle layer halfway, the spline's quadratic terms cancel. For layers 1, 2, 3
        // at t = 1/4 the weights 9/16, 6/16, 1/16 give 1.5, the same as 0.75 * 1 + 0.25 * 3.
        for (int32_t k = 0; k < n; ++k)
            mean[size_t(k)] = (below.f.values.items[k] + above.f.values.items[k]) / 2.0f;
        rows[0] = below.f.values.items;
        rows[1] = mean.data();
        rows[2] = above.f.values.items;
        // Copies only the cut-cell part of the lower surface; the coefficients come in through the
        // layers instead, ordered from the lower surface to the upper.
        static_cast<FaultSurface&>(r) = below.f;
        r.layers = rows;
        r.rowCount = 3;
        // Has to equal the coefficient count: the refusal test lowers it by one and expects
        // EInternal.
        r.columnCount = n;
    }
    // Random layers, each one value everywhere.
    void SetRandom(const std::vector<float>& layerValues)
    {
        // The field has one value per spline node, not per coefficient copy, so its tables take
        // the size of the node table.
        const int32_t R = r.nodes.rowCount, C = r.nodes.colCount;
        // Sizes the outer vectors before any pointer is taken. Each layer's rows are then complete
        // before their data pointers are collected, and each row list before its own pointer is
        // stored, so no later growth leaves a pointer dangling.
        random.assign(layerValues.size(), {});
        randomRows.assign(layerValues.size(), {});
        randomLayers.clear();
        for (size_t k = 0; k < layerValues.size(); ++k) {
            random[k].assign(size_t(R), std::vector<float>(size_t(C), layerValues[k]));
            for (auto& row : random[k])
                randomRows[k].push_back(row.data());
            randomLayers.push_back(randomRows[k].data());
        }
        r.randomTable = SharedRandomTable{nullptr, randomLayers.data(), int32_t(layerValues.size()), R, C};
    }
};

} // namespace

TEST(InterlayerVolumeMesh, LevelsRunStraightBetweenTheSurfaces)
{
    Interlayer il(2, 3, {}, {kLeft}, {kUpperLeft}, kOnePlane);
    // One level has corners on the two surfaces alone; four levels also put corners at t = 1/4,
    // 1/2 and 3/4, where the mean layer matters.
    for (const int32_t L : {1, 4}) {
        SCOPED_TRACE(L);
        const int32_t a = 2, R = 4, C = 6;
        LayerHexGrid g;
        BuildInterlayerVolumeMesh(il.r, g, L, a, kWeights, kTolerance);
        ASSERT_EQ(g.L, L);
        ASSERT_EQ(g.R, R);
        ASSERT_EQ(g.C, C);
        // Corner k at level offset, row offset, column offset.
        const int level[8] = {0, 0, 0, 0, 1, 1, 1, 1}, dr[8] = {0, 1, 1, 0, 1, 0, 0, 1},
                  dc[8] = {0, 0, 1, 1, 0, 0, 1, 1};
        // The upper corners do not repeat the lower order: corner 4 lies above 1, 5 above 0, 6
        // above 3 and 7 above 2.
        for (int32_t k = 0; k < L; ++k)
            for (int32_t r = 0; r < R; ++r)
                for (int32_t c = 0; c < C; ++c) {
                    const LayerHex& h = g.items[k][r][c];
                    for (int n = 0; n < 8; ++n) {
                        // Without a fault the relaxation leaves the nodes on the lattice, so c = 3
                        // with column offset 1 and a = 2 gives x = 2 exactly.
                        const double x = double(c + dc[n]) / a, y = double(r + dr[n]) / a;
                        // With the mean layer the mean, the open quadratic
                        // spline in t is the straight blend.
                        const double t = double(k + level[n]) / L;
                        EXPECT_NEAR(h.corners[n].x, x, 1e-6);
                        EXPECT_NEAR(h.corners[n].y, y, 1e-6);
                        EXPECT_NEAR(h.corners[n].z, (1 - t) * kLeft(x, y) + t * kUpperLeft(x, y), 1e-5) << n;
                    }
                    for (const uint8_t f : h.faces)
                        EXPECT_EQ(f, 0);
                }
    }
}

TEST(InterlayerVolumeMesh, SideFacesOnTheFaultAreSplit)
{
    // Segment coordinates count F to a cell, so this is the vertical line x = 2.5 from y = 0 to y
    // = 4. With a = 2 it falls on node column 5, between sub-cell columns 4 and 5.
    Interlayer il(4, 5, {FaultSegment{int32_t(2.5 * F), 0, int32_t(2.5 * F), 4 * F}}, {kLeft, kRight},
                  {kUpperLeft, kUpperRight}, kVertical);
    const int32_t a = 2, L = 2;
    LayerHexGrid g;
    BuildInterlayerVolumeMesh(il.r, g, L, a, kWeights, kTolerance);
    ASSERT_EQ(g.R, 8);
    ASSERT_EQ(g.C, 10);
    for (int32_t k = 0; k < L; ++k)
        for (int32_t r = 0; r < 8; ++r)
            for (int32_t c = 0; c < 10; ++c) {
                SCOPED_TRACE(testing::Message() << k << ' ' << r << ' ' << c);
                const LayerHex& h = g.items[k][r][c];
                // Lower level, left, bottom, top, right, upper level.
                const uint8_t expected[6] = {0, uint8_t(c == 5), 0, 0, uint8_t(c == 4), 0};
                for (int f = 0; f < 6; ++f)
                    EXPECT_EQ(h.faces[f], expected[f]) << f;
                // The side follows from the column, not from x: corners at x = 2.5 belong to both
                // sides. At y = 0 the lower surface there is 2.25 on the left and 3.375 on the
                // right, far beyond the tolerance.
                const bool left = c < 5;
                for (int n = 0; n < 8; ++n) {
                    const InProcess::MeshVertex& v = h.corners[n];
                    // Corners 4 to 7 are on the hexahedron's upper level, one step further in t.
                    const double t = double(k + (n >= 4)) / L;
                    const double lower = left ? kLeft(v.x, v.y) : kRight(v.x, v.y);
                    const double upper = left ? kUpperLeft(v.x, v.y) : kUpperRight(v.x, v.y);
                    EXPECT_NEAR(v.z, (1 - t) * lower + t * upper, 2e-4) << n;
                }
            }
}

TEST(InterlayerVolumeMesh, TheRandomFieldBlendsItsLayersAlongTheLevels)
{
    // d = 3: g stays 0, from (layer 0 + layer 1) / 2 at t = 0 to (layer 1 +
    // layer 2) / 2 at t = 1; at t = 1/2 the weights 1/8, 3/4, 1/8. With d = 4
    // the middle of the levels takes layers 1 and 2 alike.
    struct Case {
        std::vector<float> layers;
        std::vector<double> atLevel;  // levels 0, 1, 2 of L = 2
    };
    const std::vector<Case> cases{
        {{0.2f, 0.6f, 0.8f}, {0.4, 0.125 * 0.2 + 0.75 * 0.6 + 0.125 * 0.8, 0.7}},
        {{0.2f, 0.6f, 0.8f, 0.1f}, {0.4, 0.7, 0.45}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.layers.size());
        Interlayer il(2, 2, {}, {kLeft}, {kUpperLeft}, kOnePlane);
        // Each layer is constant, so the place within the window drops out and only the blend
        // across the layers is tested.
        il.SetRandom(k.layers);
        LayerHexGridA g;
        BuildLayeredInterlayerVolumeMesh(il.r, g, 2, 3, kWeights, kTolerance);
        ASSERT_EQ(g.L, 2);
        for (int32_t level = 0; level < 2; ++level)
            for (int32_t r = 0; r < g.R; ++r)
                for (int32_t c = 0; c < g.C; ++c) {
                    const LayerHexA& h = g.items[level][r][c];
                    // The middle level is checked twice, as the upper corners of hexahedron level
                    // 0 and the lower corners of level 1. For three layers both must give 0.025 +
                    // 0.45 + 0.1 = 0.575.
                    for (int n = 0; n < 8; ++n)
                        EXPECT_NEAR(h.corners[n].value, k.atLevel[size_t(level + (n >= 4))], 1e-6) << n;
                    // Corner 0 is on the lower level, so t is level / 2. The depth keeps to the
                    // straight blend of the surfaces however many random layers there are.
                    EXPECT_NEAR(h.corners[0].z, kLeft(h.corners[0].x, h.corners[0].y) * (1 - level / 2.0) +
                                                    kUpperLeft(h.corners[0].x, h.corners[0].y) * (level / 2.0),
                                1e-5);
                }
    }
}

TEST(InterlayerVolumeMesh, RefusalsLeaveTheResultEmpty)
{
    struct Case {
        const char* what;
        int32_t L, a;
        std::function<void(LayeredInterlayerResult&)> spoil;
        int expected;  // 0 EInternal, 1 ERange
    };
    const auto none = [](LayeredInterlayerResult&) {};
    // Each case breaks one condition and keeps the rest valid. The factor 7 fails because 15360
    // mod 14 is 2.
    const std::vector<Case> cases{
        {"no level", 0, 2, none, 1},
        {"negative levels", -3, 2, none, 1},
        {"7681", 1, 7681, none, 0},
        {"a factor that does not divide 7680", 1, 7, none, 0},
        {"two layers", 1, 2, [](LayeredInterlayerResult& r) { r.rowCount = 2; }, 0},
        {"layers short of the coefficients", 1, 2, [](LayeredInterlayerResult& r) { --r.columnCount; }, 0},
        {"a random table of two layers", 1, 2, [](LayeredInterlayerResult& r) { r.randomTable.layerCount = 2; }, 0},
        {"a random table short of the nodes", 1, 2, [](LayeredInterlayerResult& r) { --r.randomTable.rowCount; },
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The region picks the first plane of each list throughout, so the fault brings no jump in
        // depth but still gives the builders cut cells to work on.
        Interlayer il(2, 2, {FaultSegment{0, 5000, 2 * F, F + 7000}}, {kLeft, kRight}, {kUpperLeft, kUpperRight},
                      kOnePlane);
        il.SetRandom({0.1f, 0.5f, 0.9f});
        LayerHexGridA ga;
        LayerHexGrid g;
        // Results that held a mesh before.
        BuildLayeredInterlayerVolumeMesh(il.r, ga, 1, 1, kWeights, kTolerance);
        BuildInterlayerVolumeMesh(il.r, g, 1, 1, kWeights, kTolerance);
        // Has to follow the two builds above, which need an intact record to fill the results.
        k.spoil(il.r);
        if (k.expected == 1)
            EXPECT_THROW(BuildLayeredInterlayerVolumeMesh(il.r, ga, k.L, k.a, kWeights, kTolerance), KVS::ERange);
        else
            EXPECT_THROW(BuildLayeredInterlayerVolumeMesh(il.r, ga, k.L, k.a, kWeights, kTolerance), KVS::EInternal);
        // A null here shows that the refused call released the earlier mesh instead of keeping it.
        EXPECT_EQ(ga.items, nullptr);
        // The random table is the layered interlayer's alone.
        const bool randomOnly = std::string(k.what).find("random") != std::string::npos;
        if (randomOnly) {
            EXPECT_NO_THROW(BuildInterlayerVolumeMesh(il.r, g, k.L, k.a, kWeights, kTolerance));
            // g holds a new mesh at this point, so the checks for an empty result below do not
            // apply.
            continue;
        }
        if (k.expected == 1)
            EXPECT_THROW(BuildInterlayerVolumeMesh(il.r, g, k.L, k.a, kWeights, kTolerance), KVS::ERange);
        else
            EXPECT_THROW(BuildInterlayerVolumeMesh(il.r, g, k.L, k.a, kWeights, kTolerance), KVS::EInternal);
        EXPECT_EQ(g.items, nullptr);
        EXPECT_EQ(g.L, 0);
    }
}
