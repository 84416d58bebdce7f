// The exact polygon triangulation on boundaries of real size: circles and
// stars on a mesh of 100 x 100 cells, in fine units (15360 per cell), as the
// Python module and the area layers of the 2D field hand them over.
//
//     polygon_bench [--limit seconds] [--shape circle|star|wobbly] [vertex counts ...]
//
// Each row: the shape, its vertices, the triangles made, and the wall and
// processor seconds of one TriangulatePolygonsOnGrid call (on a shared
// machine the processor seconds are the steadier figure). A size whose
// smaller neighbour took more processor seconds than the limit (default
// 60 s) is skipped. Without vertex counts each shape runs its own sizes,
// up to 10^5 vertices for every shape and the wobbly ring of 10,000.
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

namespace {

using KVG::IntPoint2;
using KVG::IntSegment2;

constexpr double kCell = 15360;

std::vector<IntSegment2> Ring(const std::vector<IntPoint2>& r)
{
    std::vector<IntSegment2> s;
    for (size_t i = 0; i < r.size(); ++i) {
        const IntPoint2 a = r[(i + r.size() - 1) % r.size()], b = r[i];
        s.push_back(IntSegment2{a.x, a.y, b.x, b.y});
    }
    return s;
}

IntPoint2 At(double x, double y)
{
    return IntPoint2{int32_t(std::floor(x * kCell + 0.5)), int32_t(std::floor(y * kCell + 0.5))};
}

// A circle of radius 40 cells about the mesh's middle.
std::vector<IntSegment2> Circle(int n)
{
    std::vector<IntPoint2> r;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        r.push_back(At(50 + 40 * std::cos(a), 50 + 40 * std::sin(a)));
    }
    return Ring(r);
}

// A star: radii alternating between 15 and 45 cells.
std::vector<IntSegment2> Star(int n)
{
    std::vector<IntPoint2> r;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, radius = i % 2 ? 15 : 45;
        r.push_back(At(50 + radius * std::cos(a), 50 + radius * std::sin(a)));
    }
    return Ring(r);
}

// A wobbly boundary: radius 40 cells with a random 5% wobble.
std::vector<IntSegment2> Wobbly(int n)
{
    std::mt19937_64 g(n);
    std::vector<IntPoint2> r;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, radius = 40 * (0.95 + 0.05 * double(g() % 1000) / 1000);
        r.push_back(At(50 + radius * std::cos(a), 50 + radius * std::sin(a)));
    }
    return Ring(r);
}

double Seconds(std::vector<IntSegment2>& s, int32_t* triangles, double* processor)
{
    const std::clock_t c0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    KVS::Array<KVG::ExactTriangle2> a = KVG::TriangulatePolygonsOnGrid({0, int32_t(s.size()), s.data()});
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
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc)
            limit = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--shape") == 0 && i + 1 < argc)
            only = argv[++i];
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    struct Shape {
        const char* name;
        std::vector<IntSegment2> (*make)(int);
        std::vector<int> sizes;
    };
    const Shape shapes[] = {{"circle", Circle, {1600, 10000, 100000}},
                            {"star", Star, {400, 1600, 3200, 100000}},
                            {"wobbly", Wobbly, {1600, 6000, 10000, 100000}}};
    std::printf("%-8s %9s %10s %10s %10s\n", "shape", "vertices", "triangles", "seconds", "cpu s");
    for (const Shape& shape : shapes) {
        if (only && std::strcmp(only, shape.name) != 0)
            continue;
        // The processor seconds and vertices of the last two sizes run.
        double last = 0, before = 0;
        int lastN = 0, beforeN = 0;
        for (int n : sizes.empty() ? shape.sizes : sizes) {
            if (lastN > 0 && n > lastN) {
                // The growth between the two sizes before, at least linear.
                double power = 1;
                if (beforeN > 0 && before > 0.01 && last > before)
                    power = std::max(1.0, std::log(last / before) / std::log(double(lastN) / beforeN));
                const double predicted = last * std::pow(double(n) / lastN, power);
                if (predicted > limit) {
                    std::printf("%-8s %9d %10s %10s %10.0f  skipped: predicted\n", shape.name, n, "-", "-", predicted);
                    continue;
                }
            }
            std::vector<IntSegment2> s = shape.make(n);
            int32_t triangles = 0;
            double processor = 0;
            const double wall = Seconds(s, &triangles, &processor);
            std::printf("%-8s %9d %10d %10.3f %10.3f\n", shape.name, n, triangles, wall, processor);
            std::fflush(stdout);
            before = last;
            beforeN = lastN;
            last = processor;
            lastN = n;
        }
    }
    return 0;
}
