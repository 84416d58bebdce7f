/*
 * Does the arithmetic behind the 3D field settings and hands the result to the field task. The
 * cube setters refuse bad input before touching the block, and changing one lateral count or range
 * re-derives a count so that cells stay nearly square. Separate helpers convert between smoothing
 * weight and track position, space levels and colours evenly, and read point rows from text. The
 * last function copies the settings and point layers into a task record, guarding each allocation
 * until the record owns it.
 */
#include "workspaces/volume/VolumeModel.h"

#include <charconv>
#include <cmath>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/field2d/InputOwnership.h"
#include "project/TemplateStore.h"

namespace CubeRules {

int32_t DerivedLateralCells(float otherSpan, int32_t n, float span) noexcept
{
    // With otherSpan 50, n = 25 and span 100 the quotient is 12.5 and the result 13. Because of
    // the rounding up, the way back differs: 13 cells on the short side give 26 on the long one.
    const float q = std::ceil(otherSpan * static_cast<float>(n) / span);
    // Written as a negated comparison so that a NaN, for which every ordering test is false, also
    // ends here.
    if (!(q >= 1.0f))
        return 1;
    if (q >= static_cast<float>(kMaxLateralCells))
        return kMaxLateralCells;
    return static_cast<int32_t>(q);
}

bool IsValidPair(float start, float end) noexcept { return end > start; }

namespace {

// n cells along the axis of `span`; the other lateral count follows.
bool SetLateral(int32_t n, int32_t& cells, float span, int32_t& otherCells, float otherSpan) noexcept
{
    if (n < 1 || n > kMaxLateralCells)
        return false;
    cells = n;
    otherCells = DerivedLateralCells(otherSpan, n, span);
    return true;
}

} // namespace

bool SetCellsX(CubeParams& cube, int32_t n) noexcept
{
    return SetLateral(n, cube.cellsX, cube.x1 - cube.x0, cube.cellsY, cube.y1 - cube.y0);
}

bool SetCellsY(CubeParams& cube, int32_t n) noexcept
{
    return SetLateral(n, cube.cellsY, cube.y1 - cube.y0, cube.cellsX, cube.x1 - cube.x0);
}

bool SetCellsZ(CubeParams& cube, int32_t n) noexcept
{
    if (n < 1 || n > kMaxVerticalCells)
        return false;
    cube.cellsZ = n;
    return true;
}

bool SetMultiplier(CubeParams& cube, int32_t m) noexcept
{
    if (m < 1 || m > kMaxMultiplier)
        return false;
    cube.multiplier = m;
    return true;
}

bool SetRange(CubeParams& cube, Range range, float start, float end) noexcept
{
    if (!IsValidPair(start, end) || !std::isfinite(start) || !std::isfinite(end))
        return false;
    // The new box is checked whole, counts included, before the block takes it.
    CubeParams next = cube;
    switch (range) {
    case Range::X:
        next.x0 = start;
        next.x1 = end;
        // cellsX stays and cellsY follows, for the X and the Y range alike. From the defaults,
        // setting X to 0 … 50 gives cellsY = 100 × 25 / 50 = 50.
        if (!SetCellsX(next, next.cellsX))
            return false;
        break;
    case Range::Y:
        next.y0 = start;
        next.y1 = end;
        if (!SetCellsX(next, next.cellsX))
            return false;
        break;
    case Range::Z:
        next.z0 = start;
        next.z1 = end;
        break;
    case Range::Value:
        next.vmin = start;
        next.vmax = end;
        break;
    default:
        return false;
    }
    cube = next;
    return true;
}

float LateralStep(const CubeParams& cube) noexcept
{
    return (cube.x1 - cube.x0) / static_cast<float>(cube.multiplier * cube.cellsX);
}

float VerticalStep(const CubeParams& cube) noexcept
{
    return (cube.z1 - cube.z0) / static_cast<float>(cube.multiplier * cube.cellsZ);
}

float CellWidth(const CubeParams& cube) noexcept { return static_cast<float>(cube.multiplier) * LateralStep(cube); }

} // namespace CubeRules

namespace VolumeWeight {

double OfTrackPosition(int32_t position) noexcept
{
    const double d = static_cast<double>(position - kTrackCentre);
    // Position 200 gives exp(1), about 2.72, and position 100 gives exp(-1), about 0.37; the ends
    // of the track give exp(±9).
    return d >= 0 ? std::exp(d * d * 0.0004) : std::exp(-d * d * 0.0004);
}

int32_t TrackPosition(float weight) noexcept
{
    if (!(weight > 0.0f))
        return kTrackMinimum;
    const double l = std::log(static_cast<double>(weight));
    const double sign = l > 0 ? 1.0 : (l < 0 ? -1.0 : 0.0);
    // Undoes OfTrackPosition, as sqrt(d² × 0.0004) × 50 is |d|. A weight of 2 gives 150 + 41.6,
    // truncated to 191, and 0.5 gives 108. Truncation goes down on both sides of the centre, so
    // rounding in the weight can bring a position back one lower.
    const double p = sign * std::sqrt(std::fabs(l)) * 50.0 + kTrackCentre;
    if (!(p > kTrackMinimum))
        return kTrackMinimum;
    if (p >= kTrackMaximum)
        return kTrackMaximum;
    return static_cast<int32_t>(p);
}
} // namespace VolumeWeight

namespace Levels {

LevelEntry MakeEntry(int32_t i, int32_t n, float lo, float hi, COLORREF start, COLORREF end) noexcept
{
    // Both divisions need last above zero, so n = 1 must not get here; Generate rejects it.
    const int32_t last = n - 1;
    const float value =
        (static_cast<float>(last - i) * lo + static_cast<float>(i) * hi) / static_cast<float>(last);
    COLORREF colour = 0;
    // Blending byte by byte keeps one channel from carrying into the next. Halfway from 0x0000FF
    // to 0x00FF00 (i = 1, n = 3) the two low bytes are each 255 / 2 = 127, giving 0x007F7F.
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (start >> shift) & 0xFF, e = (end >> shift) & 0xFF;
        const uint32_t c = (static_cast<uint32_t>(i) * e + static_cast<uint32_t>(last - i) * s) /
                           static_cast<uint32_t>(last);
        colour |= (c & 0xFF) << shift;
    }
    return LevelEntry{value, colour};
}

std::vector<LevelEntry> Generate(int32_t n, float lo, float hi, COLORREF start, COLORREF end)
{
    if (n < kMinCount || n > kMaxCount)
        throw KVS::ERange();
    std::vector<LevelEntry> levels;
    levels.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        levels.push_back(MakeEntry(i, n, lo, hi, start, end));
    return levels;
}

} // namespace Levels

int32_t ParsePointRows(const std::string& text, std::vector<Field3dPoint>& points)
{
    std::vector<Field3dPoint> rows;
    int32_t line = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (line == INT32_MAX)
            return line;
        // Blank lines are counted too, so the returned number is the line's place in the text.
        ++line;
        const char* p = text.data() + at;
        const char* const stop = text.data() + end;
        at = end + 1;
        // The carriage return is included so that lines ending in CR LF parse alike. Runs of
        // separators collapse, so "1,,2" has two fields, not three.
        auto separator = [](char c) { return c == ',' || c == ';' || c == '\t' || c == ' ' || c == '\r'; };
        float v[4];
        int fields = 0;
        bool bad = false;
        for (;;) {
            while (p < stop && separator(*p))
                ++p;
            if (p == stop)
                break;
            if (fields == 4) {
                bad = true;
                break;
            }
            const auto r = std::from_chars(p, stop, v[fields]);
            // from_chars stops at the first character it cannot use, so "1.5x" is caught by the
            // separator test, while "inf" and "nan" parse and are caught by isfinite.
            if (r.ec != std::errc() || !std::isfinite(v[fields]) || (r.ptr < stop && !separator(*r.ptr))) {
                bad = true;
                break;
            }
            p = r.ptr;
            ++fields;
        }
        if (fields == 0 && !bad)
            continue;
        if (bad || fields != 4)
            return line;
        rows.push_back(Field3dPoint{v[0], v[1], v[2], v[3]});
    }
    points = std::move(rows);
    return 0;
}

void FillFlatField3DInput(FlatField3DInputF& record, const CubeParams& cube, const TemplateWeights& weights,
                          const SolverChoice3D& solver, const std::vector<Field3dValueLayer>& layers)
{
    // Counts go in z, y, x order, while the corners below go x, y, z.
    record.cellCounts = {cube.cellsZ, cube.cellsY, cube.cellsX};
    record.lowCorner = {cube.x0, cube.y0, cube.z0};
    record.highCorner = {cube.x1, cube.y1, cube.z1};
    record.angle = 0.0f;
    record.weights = {weights.ws, weights.wg, weights.wd, weights.wp};
    record.useAvx = solver.useAvx ? 1 : 0;
    // Stands before the solver options and point arrays are created. It relies on the record
    // arriving zeroed, since members not yet filled are destroyed too.
    KVS::ScopeGuard destroyOnFailure([&] { FlatField3DInputF::DestroyMembers(&record); });
    switch (solver.method) {
    case SolverMethod3D::Factorisation: record.solver = NewSolverOption3D(kSolver3DDirect); break;
    case SolverMethod3D::Preconditioned:
        record.solver = NewSolverOption3D(kSolver3DPreconditioned, solver.preconditionedResidual);
        break;
    case SolverMethod3D::ConjugateGradients:
        record.solver = NewSolverOption3D(kSolver3DConjugateGradients, solver.gradientsResidual);
        break;
    case SolverMethod3D::None: record.solver = SolverOption3D{kSolver3DNoChoice, nullptr}; break;
    }
    for (const Field3dValueLayer& layer : layers) {
        if (layer.points.size() > static_cast<size_t>(INT32_MAX))
            throw KVS::EOverflow();
        FlatField3DInputF::PointLayer set{};
        const int32_t n = static_cast<int32_t>(layer.points.size());
        if (n > 0)
            set.items = static_cast<Point3DF*>(KVS::MemAllocArray(static_cast<size_t>(n), sizeof(Point3DF)));
        set.count = n;
        for (int32_t i = 0; i < n; ++i) {
            const Field3dPoint& p = layer.points[static_cast<size_t>(i)];
            set.items[i] = Point3DF{p.x, p.y, p.z, p.value, layer.weight, static_cast<uint8_t>(layer.exact)};
        }
        // Holds the array until Append has put it into the record. From then on destroyOnFailure
        // covers it, and a guard left armed would free memory the record still points to.
        KVS::ScopeGuard dropSet([&] { KVS::MemFree(set.items); });
        KVS::Append(record.pointLayers, set);
        dropSet.Dismiss();
    }
    destroyOnFailure.Dismiss();
}
