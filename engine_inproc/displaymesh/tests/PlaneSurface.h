// Fault-cut test surfaces whose every side is a plane.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "engine_inproc/faultsurface/FittedFaultSurface.h"

namespace DisplayMeshTest {

using namespace InProcess;

constexpr int32_t F = 15360;

using Plane = std::function<double(double, double)>;
inline const Plane kLeft = [](double x, double y) { return 0.5 * x + 0.25 * y + 1.0; };
inline const Plane kRight = [](double x, double y) { return -0.25 * x + 0.5 * y + 4.0; };

// Which plane a point takes: an index into the planes of a case.
using Region = std::function<int(double, double)>;

// A surface of rows x cols unit cells from the origin cut by the segments
// (one fault each); every coefficient copy takes the plane of the region
// its cut cell, or its plain cell, lies in (node (r, c) of a uniform
// quadratic spline reproduces a plane with the value at (c - 0.5, r - 0.5)).
struct Surface {
    FittedFaultSurface f{};
    Surface(int32_t rows, int32_t cols, const std::vector<FaultSegment>& segments, const std::vector<Plane>& planes,
            const Region& region)
    {
        FaultSegmentList faults{};
        faults.Assign(int32_t(segments.size()), int32_t(std::max<size_t>(segments.size(), 1)),
                      [&](FaultSegment* items, KVS::IntPair* groups) {
                          groups[0] = KVS::IntPair{0, 0};
                          for (size_t k = 0; k < segments.size(); ++k) {
                              items[k] = segments[k];
                              groups[k] = KVS::IntPair{int32_t(k), int32_t(k + 1)};
                          }
                      });
        FaultSurface s{};
        BuildCutCellMeshFromSegments(s, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 1.0, 0.0)),
                                     CellPair{0, 0}, CellPair{rows, cols}, faults);
        faults.Release();
        static_cast<FaultSurface&>(f) = s;
        f.values = SharedFloatArray::Zeros(s.coefficientCount);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j) {
                if (s.cells.rows[i][j].first != s.cells.rows[i][j].end)
                    continue;
                const Plane& plane = planes[size_t(region(j + 0.5, i + 0.5))];
                for (int32_t r = i; r < i + 3; ++r)
                    for (int32_t c = j; c < j + 3; ++c)
                        f.values.items[s.nodes.rows[r][c].first] = float(plane(c - 0.5, r - 0.5));
            }
        for (int32_t p = 0; p < s.cutCells.count; ++p) {
            const CutCell& cut = s.cutCells.items[p];
            const auto& t = cut.triangles.items[0];
            double cx = 0.0, cy = 0.0;
            for (const auto& v : t.V) {
                cx += TruncatedFine(v.X, v.W) / double(F) / 3.0;
                cy += TruncatedFine(v.Y, v.W) / double(F) / 3.0;
            }
            const Plane& plane = planes[size_t(region(cx, cy))];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    for (int32_t r = 0; r < s.nodes.rowCount; ++r)
                        for (int32_t c = 0; c < s.nodes.colCount; ++c)
                            if (s.nodes.rows[r][c].first <= cut.coef[i][j] && cut.coef[i][j] < s.nodes.rows[r][c].end)
                                f.values.items[cut.coef[i][j]] = float(plane(c - 0.5, r - 0.5));
        }
    }
    ~Surface() { FittedFaultSurface::ReleaseShared(f); }
};

inline const Region kOnePlane = [](double, double) { return 0; };
// Left and right of x = 2.5.
inline const Region kVertical = [](double x, double) { return x < 2.5 ? 0 : 1; };

} // namespace DisplayMeshTest
