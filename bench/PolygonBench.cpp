// The exact polygon triangulation on boundaries of real size: circles and
// stars on a mesh of 100 x 100 cells, in fine units (15360 per cell), as the
// Python module and the area layers of the 2D field hand them over.
//
//     polygon_bench [--limit seconds] [--shape circle|star|wobbly|random|copies] [--module] [sizes ...]
//
// Each row: the shape, its vertices, the triangles made, and the wall and
// processor seconds of one TriangulatePolygonsOnGrid call (on a shared
// machine the processor seconds are the steadier figure), then the processor
// seconds of the test the Python module makes first, whether a ring crosses
// itself (FindCrossingSegments and FindCrossingAtVertex on each ring), and
// its answer. With --module the call timed is the Python module's own,
// TriangulateRingsOnGrid: that test and the triangulation in one, the
// cutting taking a single ring's answer instead of its own sweep. A size is
// skipped when the growth of the sizes before it predicts more than the
// limit (default 120 s). Without sizes each shape runs its own, up to 10^5
// vertices; the size of "copies" counts triangles, not vertices.
#include <chrono>
#include <ctime>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/exact/PolygonTriangulation.h"
#include "engine/exact/RingCrossings.h"

namespace {

using KVG::IntPoint2;
using KVG::IntSegment2;

constexpr double kCell = 15360;

using Rings = std::vector<std::vector<IntPoint2>>;

// The rings' segments one ring after the other, each as the module makes them.
std::vector<IntSegment2> Segments(const Rings& rings)
{
    std::vector<IntSegment2> s;
    for (const std::vector<IntPoint2>& r : rings) {
        for (size_t i = 0; i < r.size(); ++i) {
            const IntPoint2 a = r[(i + r.size() - 1) % r.size()], b = r[i];
            s.push_back(IntSegment2{a.x, a.y, b.x, b.y});
        }
    }
    return s;
}

IntPoint2 At(double x, double y)
{
    return IntPoint2{int32_t(std::floor(x * kCell + 0.5)), int32_t(std::floor(y * kCell + 0.5))};
}

// A circle of radius 40 cells about the mesh's middle.
Rings Circle(int n)
{
    std::vector<IntPoint2> r;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        r.push_back(At(50 + 40 * std::cos(a), 50 + 40 * std::sin(a)));
    }
    return {r};
}

// A star: radii alternating between 15 and 45 cells.
Rings Star(int n)
{
    std::vector<IntPoint2> r;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, radius = i % 2 ? 15 : 45;
        r.push_back(At(50 + radius * std::cos(a), 50 + radius * std::sin(a)));
    }
    return {r};
}

// A wobbly boundary: radius 40 cells with a random 5% wobble.
Rings Wobbly(int n)
{
    std::mt19937_64 g(n);
    std::vector<IntPoint2> r;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, radius = 40 * (0.95 + 0.05 * double(g() % 1000) / 1000);
        r.push_back(At(50 + radius * std::cos(a), 50 + radius * std::sin(a)));
    }
    return {r};
}

// A random ring that crosses itself many times: n points anywhere in the
// middle 80 x 80 cells.
Rings Random(int n)
{
    std::mt19937_64 g(n);
    std::vector<IntPoint2> r;
    for (int i = 0; i < n; ++i)
        r.push_back(At(10 + 80 * double(g() % 100000) / 100000, 10 + 80 * double(g() % 100000) / 100000));
    return {r};
}

// n copies of one triangle, all on top of each other.
Rings Copies(int n)
{
    return Rings(size_t(n), std::vector<IntPoint2>{At(20, 20), At(80, 30), At(40, 85)});
}

double Seconds(std::vector<IntSegment2>& s, const std::vector<int32_t>* ringStarts, int32_t* triangles,
               double* processor)
{
    const std::clock_t c0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    KVG::RingCrossing crossing{};
    KVS::Array<KVG::ExactTriangle2> a =
        ringStarts ? KVG::TriangulateRingsOnGrid(s.data(), int32_t(s.size()), ringStarts->data(),
                                                 int32_t(ringStarts->size()), crossing)
                   : KVG::TriangulatePolygonsOnGrid({0, int32_t(s.size()), s.data()});
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *processor = double(std::clock() - c0) / CLOCKS_PER_SEC;
    *triangles = a.count;
    KVS::DynArrayFree(a);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    double limit = 120;
    const char* only = nullptr;
    bool module = false;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc)
            limit = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--shape") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--module") == 0)
            module = true;
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    struct Shape {
        const char* name;
        Rings (*make)(int);
        std::vector<int> sizes;
    };
    const Shape shapes[] = {{"circle", Circle, {1600, 10000, 100000}},
                            {"star", Star, {400, 1600, 3200, 10000, 100000}},
                            {"wobbly", Wobbly, {1600, 6000, 10000, 100000}},
                            {"random", Random, {100, 200, 400, 3200, 100000}},
                            {"copies", Copies, {100, 1000, 10000}}};
    std::printf("%-8s %9s %10s %10s %10s %10s  %s\n", "shape", "vertices", "triangles", "seconds", "cpu s", "sweep s",
                "crosses itself");
    for (const Shape& shape : shapes) {
        if (only && std::strcmp(only, shape.name) != 0)
            continue;
        // The processor seconds and vertices of the last two sizes run.
        double last = 0, before = 0;
        int lastN = 0, beforeN = 0;
        for (int n : sizes.empty() ? shape.sizes : sizes) {
            const Rings rings = shape.make(n);
            std::vector<IntSegment2> s = Segments(rings);
            const int vertices = int(s.size());
            // What the Python module asks before it triangulates.
            const std::clock_t c0 = std::clock();
            bool crosses = false;
            size_t at = 0;
            std::vector<int32_t> ringStarts;
            for (const std::vector<IntPoint2>& r : rings) {
                ringStarts.push_back(int32_t(at));
                crosses = crosses || KVG::FindCrossingSegments(s.data() + at, int32_t(r.size())).first >= 0 ||
                          KVG::FindCrossingAtVertex(s.data() + at, int32_t(r.size())).first >= 0;
                at += r.size();
            }
            const double sweep = double(std::clock() - c0) / CLOCKS_PER_SEC;
            if (lastN > 0 && n > lastN) {
                // The growth between the two sizes before, at least linear.
                double power = 1;
                if (beforeN > 0 && before > 0.01 && last > before)
                    power = std::max(1.0, std::log(last / before) / std::log(double(lastN) / beforeN));
                const double predicted = last * std::pow(double(n) / lastN, power);
                if (predicted > limit) {
                    std::printf("%-8s %9d %10s %10s %10s %10.3f  %s  (triangulation skipped: predicted %.0f s)\n",
                                shape.name, vertices, "-", "-", "-", sweep, crosses ? "yes" : "no", predicted);
                    continue;
                }
            }
            int32_t triangles = 0;
            double processor = 0;
            const double wall = Seconds(s, module ? &ringStarts : nullptr, &triangles, &processor);
            std::printf("%-8s %9d %10d %10.3f %10.3f %10.3f  %s\n", shape.name, vertices, triangles, wall, processor,
                        sweep, crosses ? "yes" : "no");
            std::fflush(stdout);
            before = last;
            beforeN = lastN;
            last = processor;
            lastN = n;
        }
    }
    return 0;
}
