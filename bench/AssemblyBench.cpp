// The assembly of the data terms of a flat fit: seeded scattered value (or
// normal) points added to the normal system of a square window of cells,
// through the engine's own point assemblers. Prints, per case, the time of
// the system's setup (the band allocated, all zero), of the points added to
// the fresh system (the band's pages touched for the first time) and of the
// same points added once more (pages already there), each the fastest of
// the repeats, with the median in brackets.
//
//   assembly_bench [--repeat N] [--points N] [cells per side ...]   (default 250 500 1000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/field2d/FieldSystem2D.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/field2d/PointEquations.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// Each vector gets one entry per repeat, in milliseconds, so the three always have the same
// length.
struct Timings {
    std::vector<double> setup, fresh, again;
};

// Takes the samples by value, so sorting leaves the caller's order alone. At least one sample is
// needed, because the first and the middle element are read unconditionally. Seven samples give
// the fourth smallest as the median; an even count takes the upper of the two middle ones, such as
// the third smallest of four.
std::string Figure(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, "%8.2f (%6.2f)", v.front(), v[v.size() / 2]);
    return text;
}

// Numbers are drawn in double and narrowed afterwards, and a braced list is evaluated from left to
// right. One seed therefore yields the same points for float and double, apart from rounding.
template <class Real>
std::vector<ValuePointT<Real>> ValuePoints(int32_t count, int32_t cells, uint32_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> position(0.0, double(cells)), value(-50.0, 50.0), weight(0.5, 1.5);
    std::vector<ValuePointT<Real>> points(static_cast<size_t>(count));
    for (auto& p : points)
        p = ValuePointT<Real>{Real(position(random)), Real(position(random)), Real(value(random)),
                              Real(weight(random)), 0};
    return points;
}

// The third component is fixed at 1 while the two slopes stay within 0.5 of zero, so the vector
// never vanishes or tilts far.
template <class Real>
std::vector<NormalPointT<Real>> NormalPoints(int32_t count, int32_t cells, uint32_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> position(0.0, double(cells)), value(-50.0, 50.0), weight(0.5, 1.5),
        slope(-0.5, 0.5);
    std::vector<NormalPointT<Real>> points(static_cast<size_t>(count));
    for (auto& p : points)
        p = NormalPointT<Real>{Real(position(random)), Real(position(random)), Real(slope(random)),
                               Real(slope(random)), Real(1),            Real(weight(random)),
                               Real(value(random)),  Real(weight(random)), 0};
    return points;
}

// Every repeat builds its own coefficient table and system, so the first pass always meets a
// system without earlier points. The window has N - 1 more coefficients than cells in its upper
// bound: 250 cells with N = 4 give coefHi 253.
template <int N, class Real, class Point>
Timings Run(int32_t cells, const std::vector<Point>& points, int repeat)
{
    Timings t;
    GridMetric2DRef metric(GridMetric2D::CreateD({0.0, 0.0}, 1.0, 0.0));
    const CellPair lo{0, 0}, hi{cells, cells}, coefHi{cells + N - 1, cells + N - 1};
    // The layer borrows the vector's storage without copying it, so the points must outlive the
    // loop. The cast only serves the non-const pointer type.
    const KVS::Array<Point> layer{const_cast<Point*>(points.data()), int32_t(points.size())};
    for (int r = 0; r < repeat; ++r) {
        SharedTable2D<Real> coefficients{};
        coefficients.Init(coefHi.row, coefHi.col, Real(0));
        // The clock starts after the coefficient table is filled, which keeps that work out of the
        // setup figure.
        auto start = Clock::now();
        auto system = std::make_unique<FieldSystem2D>(N, KnownCoefficientTable::Of(coefficients), lo, hi, lo, coefHi);
        t.setup.push_back(Ms(start));
        const PointLayerContext context{lo, hi, metric.get(), 1.0, 1.0, 1.0, 0.8, system.get()};
        // The order of the two targets matters: both passes add to the same system, and only the
        // first one finds it fresh.
        for (std::vector<double>* into : {&t.fresh, &t.again}) {
            start = Clock::now();
            if constexpr (std::is_same_v<Point, ValuePointT<Real>>)
                AddValuePoints<N, Real>(context, layer);
            else
                AddNormalPoints<N, Real>(context, layer);
            into->push_back(Ms(start));
        }
        // The system was constructed from the coefficient table, so it goes before the table is
        // released. Neither step is timed.
        system.reset();
        coefficients.Release();
    }
    return t;
}

// Point is deduced from the vector, but Real is given by the caller and must match it, since Run
// recognises value points by comparing the two types.
template <int N, class Real, class Point>
void Case(const char* what, int32_t cells, const std::vector<Point>& points, int repeat)
{
    const Timings t = Run<N, Real, Point>(cells, points, repeat);
    std::printf("| %-22s | %5d | %7zu | %s | %s | %s |\n", what, cells, points.size(), Figure(t.setup).c_str(),
                Figure(t.fresh).c_str(), Figure(t.again).c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 7;
    int32_t count = 100000;
    std::vector<int32_t> sizes;
    for (int k = 1; k < argc; ++k) {
        // An option that comes last has no value and falls through to the size test, where it
        // counts as 0 and ends in the usage message. Values below 1 or without digits become 1,
        // which guarantees Figure a sample.
        if (!std::strcmp(argv[k], "--repeat") && k + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++k]));
        else if (!std::strcmp(argv[k], "--points") && k + 1 < argc)
            count = std::max(1, std::atoi(argv[++k]));
        else if (std::atoi(argv[k]) > 0)
            sizes.push_back(std::atoi(argv[k]));
        else {
            std::fprintf(stderr, "usage: assembly_bench [--repeat N] [--points N] [cells per side ...]\n");
            return 2;
        }
    }
    if (sizes.empty())
        sizes = {250, 500, 1000};
    std::printf("ms: fastest of %d (median)\n\n", repeat);
    std::printf("| %-22s | %5s | %7s | %-17s | %-17s | %-17s |\n", "points", "cells", "count", "setup ms",
                "fresh band ms", "again ms");
    std::printf("|---|---|---|---|---|---|\n");
    for (int32_t cells : sizes) {
        // All cases share one seed, so the three value rows of a size use the same drawn points
        // and differ only in order and number type.
        Case<4, double>("cubic value, double", cells, ValuePoints<double>(count, cells, 17), repeat);
        Case<4, float>("cubic value, float", cells, ValuePoints<float>(count, cells, 17), repeat);
        Case<3, double>("quadratic value, double", cells, ValuePoints<double>(count, cells, 17), repeat);
        Case<4, double>("cubic normal, double", cells, NormalPoints<double>(count, cells, 17), repeat);
    }
    return 0;
}
