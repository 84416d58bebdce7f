/*
 * Traces level surfaces through synthetic fields and checks their geometry, their independence
 * from the number of workers, the progress reports, and how a trace ends on empty, failing or
 * oversized input. A NodeField holds the node values and gradients, Trace hands them with a fresh
 * thread pool to TraceLevelSurfaces, and the returned Surfaces frees the lists when it goes out of
 * scope. RecordingCallback collects the reported positions and can stop a trace by its return
 * value or by throwing. SphereField's values are distances from a centre, so there a level is the
 * radius of the sphere to expect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "jobs/CalcDialog.h"
#include "base/ThreadPool.h"
#include "engine/spline/EngineExceptions.h"
#include "workspaces/volume/LevelSurface.h"

// The computation dialog's failure box, which these tests never show; the
// program gets it from the toolkit.
int MessageBoxW(HWND, LPCWSTR, LPCWSTR, UINT)
{
    ADD_FAILURE() << "a message box was shown";
    return 0;
}

namespace {

// A progress receiver that always wants an update and records what it got.
class RecordingCallback : public ProgressCallback {
public:
    RecordingCallback() : ProgressCallback(nullptr) {}
    bool ShouldUpdate() override { return true; }
    bool SetPosition(double position) override
    {
        // Recorded before the throw and the return, so a call that ends the trace leaves its
        // position here too.
        positions.push_back(position);
        if (failWith)
            throw KVS::Exception(failWith);
        return abort;
    }
    int32_t Range() override { return 500; }

    // Grows over every trace that shares the callback; a test that looks at one trace alone has to
    // clear it first.
    std::vector<double> positions;
    bool abort = false;
    // Zero throws nothing; any other code is thrown out of SetPosition, from inside the running
    // trace.
    HRESULT failWith = 0;
};

// n x n x n nodes at origin + step * index, with the field f and its gradient.
struct NodeField {
    // f and g get the node's coordinates, not its indices. g is stored as given and never compared
    // with f, so it need not be the true gradient.
    template <class F, class G>
    NodeField(int32_t n, Float3 o, float h, F f, G g) : origin(o), step(h)
    {
        Build(n, valueStore, valueRows, valueLayers, values);
        Build(n, gradientStore, gradientRows, gradientLayers, gradients);
        for (int32_t k = 0; k < n; ++k)
            for (int32_t j = 0; j < n; ++j)
                for (int32_t i = 0; i < n; ++i) {
                    const float x = float(i) * h + o.x, y = float(j) * h + o.y, z = float(k) * h + o.z;
                    values.items[k][j][i] = f(x, y, z);
                    gradients.items[k][j][i] = g(x, y, z);
                }
    }
    // Builds the three-level table behind grid.items[k][j][i]: layers point into rows, rows into
    // store. The grid only borrows these vectors, so they must not be resized afterwards, and a
    // copied NodeField would still point into its source.
    template <class T>
    static void Build(int32_t n, std::vector<T>& store, std::vector<T*>& rows, std::vector<T**>& layers,
                      Array3D<T>& grid)
    {
        store.resize(size_t(n) * n * n);
        rows.resize(size_t(n) * n);
        layers.resize(n);
        for (int32_t k = 0; k < n; ++k) {
            layers[k] = rows.data() + size_t(k) * n;
            for (int32_t j = 0; j < n; ++j)
                rows[size_t(k) * n + j] = store.data() + (size_t(k) * n + j) * n;
        }
        // With n = 0 the vectors are empty and the grid gets a null pointer with zero counts.
        grid = Array3D<T>{n ? layers.data() : nullptr, n, n, n};
    }

    std::vector<float> valueStore;
    std::vector<float*> valueRows;
    std::vector<float**> valueLayers;
    std::vector<Float3> gradientStore;
    std::vector<Float3*> gradientRows;
    std::vector<Float3**> gradientLayers;
    Array3D<float> values;
    Array3D<Float3> gradients;
    Float3 origin;
    float step;
};

// Owns the traced lists; the destructor also runs when a failed ASSERT leaves the test early.
struct Surfaces {
    ~Surfaces() { FreeLevelSurfaces(lists); }
    KVS::Array<KVS::Array<SurfaceTriangle>> lists{};
};

// Takes the levels by value because the list passed on is a view of this vector's storage. The one
// step of the field serves for both step arguments, and progress runs from 0 to 500, the
// callback's Range.
Surfaces Trace(int32_t workers, const NodeField& f, std::vector<float> levels, RecordingCallback& cb)
{
    ThreadPool pool(workers);
    const KVS::Array<float> list{levels.data(), int32_t(levels.size())};
    Surfaces s;
    s.lists = TraceLevelSurfaces(pool, list, f.values, f.gradients, f.origin, f.step, f.step, cb, 0.0, 500.0);
    return s;
}

// Away from the origin, which is the middle of SphereField's grid, so the spheres do not lie
// symmetrically on the nodes.
constexpr Float3 kCentre{0.1f, -0.05f, 0.07f};

// The grid runs from -half to half on each axis: 25 nodes at 0.25 give -3 to 3, which encloses a
// sphere of radius 2.5 around kCentre.
NodeField SphereField(int32_t n, float h)
{
    const float half = float(n - 1) * h / 2;
    return NodeField(
        n, Float3{-half, -half, -half}, h,
        [](float x, float y, float z) {
            return std::sqrt((x - kCentre.x) * (x - kCentre.x) + (y - kCentre.y) * (y - kCentre.y) +
                             (z - kCentre.z) * (z - kCentre.z));
        },
        [](float x, float y, float z) {
            const float r = std::sqrt((x - kCentre.x) * (x - kCentre.x) + (y - kCentre.y) * (y - kCentre.y) +
                                      (z - kCentre.z) * (z - kCentre.z));
            // At the centre itself the direction is undefined; a zero vector avoids the division
            // by zero.
            return r > 0 ? Float3{(x - kCentre.x) / r, (y - kCentre.y) / r, (z - kCentre.z) / r} : Float3{0, 0, 0};
        });
}

TEST(TraceLevelSurfaces, SphereVerticesLieOnTheSphere)
{
    const float h = 0.25f;
    const NodeField f = SphereField(25, h);
    RecordingCallback cb;
    const std::vector<float> radii{2.0f, 2.5f};
    Surfaces s = Trace(4, f, radii, cb);
    ASSERT_EQ(s.lists.count, 2);
    for (int32_t m = 0; m < 2; ++m) {
        const double R = radii[m];
        // Keeps the loop below from passing on an empty or nearly empty list.
        ASSERT_GT(s.lists[m].count, 100);
        double worst = 0, area = 0;
        for (const SurfaceTriangle& t : s.lists[m]) {
            for (const SurfaceVertex* v : {&t.a, &t.b, &t.c}) {
                const double dx = v->x - kCentre.x, dy = v->y - kCentre.y, dz = v->z - kCentre.z;
                const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                worst = std::max(worst, std::abs(r - R));
                // The interpolated gradient points outward, the way of higher values.
                const double n = std::sqrt(v->nx * v->nx + v->ny * v->ny + v->nz * v->nz);
                // The interpolated normal need not have unit length, so it is divided by n; a
                // cosine above 0.99 means less than about 8 degrees off the radius.
                EXPECT_GT((v->nx * dx + v->ny * dy + v->nz * dz) / (n * r), 0.99);
            }
            const double ux = t.b.x - t.a.x, uy = t.b.y - t.a.y, uz = t.b.z - t.a.z;
            const double wx = t.c.x - t.a.x, wy = t.c.y - t.a.y, wz = t.c.z - t.a.z;
            const double cx = uy * wz - uz * wy, cy = uz * wx - ux * wz, cz = ux * wy - uy * wx;
            // Half the length of the cross product of two sides is the triangle's area.
            area += std::sqrt(cx * cx + cy * cy + cz * cz) / 2;
            // Winding: the right-hand normal points outward too.
            const double mx = (t.a.x + t.b.x + t.c.x) / 3 - kCentre.x, my = (t.a.y + t.b.y + t.c.y) / 3 - kCentre.y,
                         mz = (t.a.z + t.b.z + t.c.z) / 3 - kCentre.z;
            // Zero is allowed, so a triangle without area does not fail here.
            EXPECT_GE(cx * mx + cy * my + cz * mz, 0);
        }
        // Linear interpolation of the distance along an edge of length h
        // errs by at most h^2 / (2R); exact vertices would make this test
        // prove nothing.
        EXPECT_LT(worst, h * h / (2 * R));
        // With h = 0.25 the upper bound is 0.0625 / 4 = 0.015625 for R = 2 and 0.0125 for R = 2.5.
        EXPECT_GT(worst, 1e-4);
        // Lost or doubled triangles could still have all their vertices on the sphere; the total
        // area shows them. For R = 2 it must be within about 1.0 of 50.3.
        EXPECT_NEAR(area, 4 * M_PI * R * R, 0.02 * 4 * M_PI * R * R);
    }
}

// Compares bytes, so the order of the triangles counts and no rounding is forgiven. Empty lists
// skip memcmp, as their items may be null.
bool SameTriangles(const KVS::Array<SurfaceTriangle>& a, const KVS::Array<SurfaceTriangle>& b)
{
    return a.count == b.count && (a.count == 0 || std::memcmp(a.items, b.items, sizeof(SurfaceTriangle) * a.count) == 0);
}

TEST(TraceLevelSurfaces, ResultsDoNotDependOnTheWorkers)
{
    // The gradient function is not the derivative of the values; that does not matter, since the
    // runs are only compared with each other.
    const NodeField f(
        14, Float3{-1.0f, 0.5f, 2.0f}, 0.3f,
        [](float x, float y, float z) { return std::sin(1.3f * x) + std::cos(0.7f * y * z) + 0.2f * z; },
        [](float x, float y, float z) { return Float3{x, y, z}; });
    // Neither ascending nor descending, so lists sorted by level would not match the single-level
    // traces below.
    const std::vector<float> levels{0.4f, 1.1f, -0.3f, 0.9f, 1.6f};
    RecordingCallback cb;
    Surfaces one = Trace(1, f, levels, cb);
    Surfaces many = Trace(4, f, levels, cb);
    ASSERT_EQ(one.lists.count, 5);
    ASSERT_EQ(many.lists.count, 5);
    for (int32_t m = 0; m < 5; ++m) {
        // Two empty lists would compare equal and prove nothing.
        EXPECT_GT(one.lists[m].count, 0) << m;
        EXPECT_TRUE(SameTriangles(one.lists[m], many.lists[m])) << m;
        // And in level order: each list is what that level alone gives.
        Surfaces alone = Trace(3, f, {levels[m]}, cb);
        EXPECT_TRUE(SameTriangles(alone.lists[0], many.lists[m])) << m;
    }
    EXPECT_NE(one.lists[0].count, one.lists[1].count);
}

TEST(TraceLevelSurfaces, EmptyInputs)
{
    RecordingCallback cb;
    const NodeField sphere = SphereField(5, 1.0f);
    // Without levels there is no work, so not even a position is reported.
    Surfaces none = Trace(2, sphere, {}, cb);
    EXPECT_EQ(none.lists.count, 0);
    EXPECT_TRUE(cb.positions.empty());

    // One node along an axis: no cells, one empty list per level.
    NodeField flat = SphereField(5, 1.0f);
    // Shrinks only the views; the storage keeps its 5 x 5 x 5 nodes.
    flat.values.K = flat.gradients.K = 1;
    Surfaces noCells = Trace(2, flat, {1.0f, 2.0f}, cb);
    ASSERT_EQ(noCells.lists.count, 2);
    EXPECT_EQ(noCells.lists[0].count, 0);
    EXPECT_EQ(noCells.lists[1].items, nullptr);

    // No nodes at all: nothing to count, and no division by zero.
    cb.positions.clear();
    const NodeField empty = SphereField(0, 1.0f);
    Surfaces noNodes = Trace(2, empty, {1.0f}, cb);
    ASSERT_EQ(noNodes.lists.count, 1);
    EXPECT_EQ(noNodes.lists[0].count, 0);
    // The trace reports at least once even here, so the loop below has something to check.
    ASSERT_FALSE(cb.positions.empty());
    for (double p : cb.positions)
        EXPECT_TRUE(std::isfinite(p));
}

TEST(TraceLevelSurfaces, LevelsOutsideTheValuesAndTheLastPosition)
{
    // 11^3 = 1331 nodes: two ticks per level by the node count, of which the
    // 1000 cells count one, so the last position is half way.
    const NodeField f = SphereField(11, 0.5f);
    RecordingCallback cb;
    // Distances are never below 0 and stay under 5 in this grid, so for both levels all nodes lie
    // on one side and no cell is crossed.
    Surfaces s = Trace(2, f, {-1.0f, 100.0f}, cb);
    ASSERT_EQ(s.lists.count, 2);
    EXPECT_EQ(s.lists[0].count, 0);
    EXPECT_EQ(s.lists[1].count, 0);
    ASSERT_FALSE(cb.positions.empty());
    EXPECT_DOUBLE_EQ(cb.positions.back(), 250.0);
}

TEST(TraceLevelSurfaces, AbortAndFailuresEndWithTheirCodeAndLeaveNothing)
{
    const NodeField f = SphereField(12, 0.5f);
    // Taken once the field exists and before any trace, so a difference later is a block that a
    // trace left behind.
    const int64_t live = KVS::TestHooks::LiveBlocks();
    // Zero selects the abort through the return value, the other code an exception thrown by the
    // callback.
    for (HRESULT failure : {HRESULT(0), HRESULT(0x85210002u)}) {
        RecordingCallback cb;
        cb.abort = failure == 0;
        cb.failWith = failure;
        try {
            Surfaces s = Trace(3, f, {1.0f, 1.5f, 2.0f}, cb);
            ADD_FAILURE() << "no exception";
        } catch (const KVS::Exception& e) {
            // The callback's own code must come through unchanged; an abort turns into
            // kCodeAborted.
            EXPECT_EQ(e.code, failure ? failure : GTSR::Exeptions::kCodeAborted);
        }
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
    }
}

TEST(TraceLevelSurfaces, SizesAreCheckedBeforeAnyWork)
{
    ThreadPool pool(2);
    RecordingCallback cb;
    float levels[2] = {1.0f, 2.0f};
    // 2000^3 is 8,000,000,000 nodes, more than 32 bits can count. The items are null, so the sizes
    // have to be refused before any node is read.
    Array3D<float> huge{nullptr, 2000, 2000, 2000};
    Array3D<Float3> hugeGradients{nullptr, 2000, 2000, 2000};
    EXPECT_THROW(TraceLevelSurfaces(pool, KVS::Array<float>{levels, 2}, huge, hugeGradients, Float3{}, 1, 1, cb, 0, 1),
                 KVS::EOverflow);
    Array3D<float> small{nullptr, 0, 0, 0};
    Array3D<Float3> smallGradients{nullptr, 0, 0, 0};
    // The grid is empty here, so it is the level count of -1 that is refused.
    EXPECT_THROW(TraceLevelSurfaces(pool, KVS::Array<float>{levels, -1}, small, smallGradients, Float3{}, 1, 1, cb, 0, 1),
                 KVS::ERange);
    EXPECT_TRUE(cb.positions.empty());
}

} // namespace
