// The exact polygon triangulation on boundaries of real size: circles and
// stars on a mesh of 100 x 100 cells, in fine units (15360 per cell), as the
// Python module and the area layers of the 2D field hand them over.
//
//     polygon_bench [--limit seconds] [--shape circle|star|wobbly] [vertex counts ...]
//
// Each row: the shape, its vertices, the triangles made and the seconds of
// one TriangulatePolygonsOnGrid call. A size whose smaller neighbour took
// longer than the limit (default 60 s) is skipped.
#include <chrono>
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

double Seconds(std::vector<IntSegment2>& s, int32_t* triangles)
{
    const auto t0 = std::chrono::steady_clock::now();
    KVS::Array<KVG::ExactTriangle2> a = KVG::TriangulatePolygonsOnGrid({0, int32_t(s.size()), s.data()});
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *triangles = a.count;
    KVS::DynArrayFree(a);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    double limit = 60;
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
    if (sizes.empty())
        sizes = {100, 400, 1600, 3200, 10000, 100000};
    struct Shape {
        const char* name;
        std::vector<IntSegment2> (*make)(int);
    };
    const Shape shapes[] = {{"circle", Circle}, {"star", Star}, {"wobbly", Wobbly}};
    std::printf("%-8s %9s %10s %10s\n", "shape", "vertices", "triangles", "seconds");
    for (const Shape& shape : shapes) {
        if (only && std::strcmp(only, shape.name) != 0)
            continue;
        double last = 0;
        for (int n : sizes) {
            if (last > limit) {
                std::printf("%-8s %9d %10s %10s\n", shape.name, n, "-", "skipped");
                continue;
            }
            std::vector<IntSegment2> s = shape.make(n);
            int32_t triangles = 0;
            last = Seconds(s, &triangles);
            std::printf("%-8s %9d %10d %10.3f\n", shape.name, n, triangles, last);
            std::fflush(stdout);
        }
    }
    return 0;
}
