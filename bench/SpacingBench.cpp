// The mean point spacing triangulation of the first-generation engine on
// random data points: every insertion scans all co-circular groups, so the
// time grows with the square of the point count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine_gen1/faults/SpacingTriangulation.h"
#include "geometry/ConvexPieces.h"

using namespace KVG;

int main(int argc, char** argv)
{
    std::vector<int> counts = {5000, 10000, 20000};
    if (argc > 1) {
        counts.clear();
        for (int i = 1; i < argc; ++i)
            counts.push_back(std::atoi(argv[i]));
    }
    // 200 by 200 cells of step 10: the points lie anywhere in 2000 by 2000
    // world units.
    TsroGridMetricHolder metric = TsroGridMetricHolder::Create({200, 200}, 10.0f, {0, 0, 0}, 100.0f, nullptr);
    const IntBox3 box = metric->FineBox();
    std::printf("%8s %10s %10s %12s %12s\n", "points", "triangles", "groups", "seconds", "mean");
    for (int n : counts) {
        std::mt19937 g(12345);
        std::uniform_int_distribution<int32_t> x(box.minX, box.maxX), y(box.minY, box.maxY);
        std::vector<IntPoint2> points(n);
        for (IntPoint2& p : points)
            p = IntPoint2{x(g), y(g)};
        SpacingTriangulation st;
        st.Init(box, *metric);
        const auto t0 = std::chrono::steady_clock::now();
        for (const IntPoint2& p : points)
            st.Insert(p);
        const int32_t triangles = st.TriangleCount(), groups = st.GroupCount();
        const float mean = st.Mean();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%8d %10d %10d %12.3f %12.5f\n", n, triangles, groups, seconds, double(mean));
    }
    return 0;
}
