/*
 * Turns the stochastic model into the task's record, estimates the memory a run needs and checks
 * what the run returned. AssembleStochTaskInput comes first, as StochMemoryRefusal reads the
 * assembled record; an empty text from it means that the run may start. StochOutcomeFits compares
 * the shape of the results with the model, so that later code can index them by the model's
 * counts. Sizes are in bytes, with UINT64_MAX standing for a sum too large to hold.
 */
#include "workspaces/stochastic/StochTaskInput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/Owned.h"
#include "engine/field2d/MemoryEstimate.h"
#include "engine/process/ProcessMemory.h"
#include "engine/spline/EngineExceptions.h"
#include "jobs/OutcomeShapes.h"
#include "workspaces/records/FieldRecords.h"

namespace {

using OutcomeShapes::Held;
using OutcomeShapes::TableShaped;

// The variations of the layers of one kind: one entry per layer of that
// kind in list order, one row per point, `count` values in each row.
bool VariationsFit(const KVS::Array<KVS::Array<KVS::Array<float>>>& v, const StochasticLayerList& layers,
                   int32_t kind, int32_t count) noexcept
{
    if (!Held(v))
        return false;
    // Counts only the layers of the wanted kind, since the outcome has no entries for the others:
    // for layers of kinds A, B, A, a check of A compares the first layer with entry 0 and the
    // third with entry 1.
    int32_t k = 0;
    for (int32_t i = 0; i < layers.refs.count; ++i) {
        const SourceLayerRef& ref = layers.refs.items[i];
        if (ref.kind != kind)
            continue;
        if (k >= v.count)
            return false;
        const auto* layer = static_cast<const VariationValuesLayer*>(ref.layer);
        const KVS::Array<KVS::Array<float>>& rows = v.items[k++];
        if (!Held(rows) || rows.count != layer->points.count)
            return false;
        for (int32_t p = 0; p < rows.count; ++p)
            if (!Held(rows.items[p]) || rows.items[p].count != count)
                return false;
    }
    // Entries left over once the layers have run out are a misfit as well.
    return k == v.count;
}

std::u16string Utf16(const std::string& text)
{
    // Widens char by char, which is correct for ASCII only; the callers here pass formatted
    // numbers.
    return std::u16string(text.begin(), text.end());
}

std::u16string Count(int64_t n) { return Utf16(std::to_string(n)); }

std::u16string SizeText(uint64_t bytes)
{
    if (bytes == UINT64_MAX)
        return u"больше, чем можно сосчитать";
    char text[64];
    // From 2^30 bytes on the size is given in gigabytes with one decimal, below that in whole
    // megabytes: 1.5 * 2^30 bytes read as 1.5, 512 * 2^20 as 512.
    const bool giga = bytes >= (uint64_t(1) << 30);
    std::snprintf(text, sizeof text, giga ? "%.1f" : "%.0f",
                  double(bytes) / double(uint64_t(1) << (giga ? 30 : 20)));
    return Utf16(text) + (giga ? u" ГБ" : u" МБ");
}

} // namespace

std::u16string StochMemoryRefusal(const FlatProcess2DInputF& input, const StochModel& model, uint64_t usable)
{
    const CellsInfo& c = model.settings.cells;
    const ProcessMemoryEstimate e = EstimateProcessRun<float>(input, c.basePower + 1, c.cellsMul, usable);
    // The program holds the tables and their drawing arrays at once.
    const uint64_t drawing = StochDrawingBytes(model);
    // The need is the larger of two demands: the estimate's own and the outputs held together with
    // their drawing arrays. The subtraction tests for overflow before adding, so a sum that does
    // not fit becomes UINT64_MAX instead of wrapping to a small number that would pass.
    const uint64_t need =
        std::max(e.Fit(), e.outputs > UINT64_MAX - drawing ? UINT64_MAX : e.outputs + drawing);
    if (need <= usable)
        return {};
    const int64_t points = ConditioningPointsInWindow<float>(input);
    // What to reduce is what takes the most: the points' rows and block, or
    // what grows with the grid and the realisations.
    const bool byPoints = e.conditioning >= std::max(e.outputs, e.realisations) && points > 0;
    // The text names the figures the user can change, and the advice below follows the same
    // choice.
    const std::u16string what =
        byPoints ? u"модельные точки в области (" + Count(points) + u")"
                 : u"реализации (" + Count(input.realisationCount) + u") на сетке " + Count(c.cellsX) + u" × " +
                       Count(c.cellsY) + u" ячеек с множителем сетки " + Count(c.cellsMul);
    const std::u16string advice = byPoints ? u"Уменьшите число модельных точек."
                                           : u"Уменьшите число ячеек, реализаций или множитель сетки.";
    return u"Вычисление невозможно: " + what + u" требуют не менее " + SizeText(need) + u" памяти, а доступно " +
           SizeText(usable) + u". " + advice;
}

uint64_t StochRealisationBytes(const KVS::Array<RowTable<SurfaceNodeT<float>>>& realisations) noexcept
{
    uint64_t bytes = 0;
    // A null array ends the loop at once and gives 0.
    for (int32_t k = 0; realisations.items && k < realisations.count; ++k) {
        const RowTable<SurfaceNodeT<float>>& t = realisations.items[k];
        const uint64_t table = RowTableBytes(t.rowCount, t.colCount, sizeof(SurfaceNodeT<float>));
        // Once the sum has reached UINT64_MAX it stays there, whatever tables follow.
        bytes = table > UINT64_MAX - bytes ? UINT64_MAX : bytes + table;
    }
    return bytes;
}

uint64_t StochArraysBytes(const std::vector<SurfaceArrays>& arrays) noexcept
{
    uint64_t bytes = 0;
    // Counts the elements in use, not the reserved capacity; everything but the vertices is taken
    // at four bytes an element.
    for (const SurfaceArrays& a : arrays)
        bytes += a.vertices.size() * sizeof(SurfaceVertex) +
                 (a.backNormals.size() + a.front.size() + a.back.size() + a.lines.size() + a.originRow.size() +
                  a.originCol.size()) *
                     4;
    return bytes;
}

uint64_t StochDrawingBytes(const StochModel& model) noexcept
{
    const CellsInfo& c = model.settings.cells;
    // Widened before multiplying, so that large cell counts cannot overflow int32_t; the limits
    // are tested on the wide values before they are narrowed again below.
    const int64_t rows = int64_t(c.cellsY) * c.cellsMul + 1, cols = int64_t(c.cellsX) * c.cellsMul + 1;
    const int64_t count = model.dependence.varCount;
    if (rows < 2 || cols < 2 || rows > INT32_MAX || cols > INT32_MAX || count <= 0)
        return 0;
    uint64_t ni = 0, nj = 0;
    // The function is noexcept, so an exception from listing the grid lines is stopped here; ni or
    // nj then stays 0 and the answer is 0.
    KVS::GuardedCall([&] {
        ni = DrawnGridLines(int32_t(rows), kMaxDrawnCellsPerSide).size();
        nj = DrawnGridLines(int32_t(cols), kMaxDrawnCellsPerSide).size();
    });
    if (ni < 2 || nj < 2)
        return 0;
    // Per kept node a vertex, its back normal and its origin; per quad four
    // front and four back indices; per wireframe segment two.
    const uint64_t one = ni * nj * (sizeof(SurfaceVertex) + 3 * 4 + 2 * 4) + (ni - 1) * (nj - 1) * 8 * 4 +
                         (ni * (nj - 1) + (ni - 1) * nj) * 2 * 4;
    return one * uint64_t(count);
}

void AssembleStochTaskInput(FlatProcess2DInputF& out, const StochModel& model, bool useAvx)
{
    // The record may still hold the arrays of an earlier run. It has to be in a valid state on
    // entry, if only an empty one.
    FlatProcess2DInputF::DestroyMembers(&out);
    out = FlatProcess2DInputF{};
    const CellsInfo& cells = model.settings.cells;
    // The step comes from the X side alone: 100 over 50 cells gives 2. Zero cells give infinity or
    // NaN and a reversed box a negative step; the negated test below refuses them all, NaN
    // included.
    const float step = (cells.maxX - cells.minX) / static_cast<float>(cells.cellsX);
    if (!(std::isfinite(step) && step > 0.0f))
        throw GTSR::GRID::EInvalidMetric();
    // If the assembling throws halfway, the arrays already made are freed and the caller gets an
    // empty record along with the exception.
    KVS::ScopeGuard emptyOnFailure([&] {
        FlatProcess2DInputF::DestroyMembers(&out);
        out = FlatProcess2DInputF{};
    });
    AssembleStochasticRecord(out, model.layers, cells, step, model.dependence, useAvx);
    out.anisotropy = AnisotropyVector(model.anisotropyAngle, model.anisotropyPower);
    out.sigmaFactor = 1.0f;
    // From here on the arrays belong to the caller's record, so the guard must no longer empty it.
    emptyOnFailure.Dismiss();
}

void StochOutcome::Clear() noexcept
{
    FreeContainer(realisations);
    FreeContainer(referenceVariations);
    FreeContainer(modelVariations);
    arrays.clear();
}

bool StochOutcomeFits(const StochOutcome& o, const StochModel& model) noexcept
{
    const CellsInfo& c = model.settings.cells;
    const int32_t count = model.dependence.varCount;
    if (!Held(o.realisations) || o.realisations.count != count || c.cellsMul <= 0)
        return false;
    // The ratio is widened so that the products below are computed in 64 bits. Rows follow Y and
    // columns X: 50 x 20 cells with ratio 4 need 81 rows of 201 nodes.
    const int64_t r = c.cellsMul;
    for (int32_t k = 0; k < count; ++k)
        if (!TableShaped(o.realisations.items[k], int64_t(c.cellsY) * r + 1, int64_t(c.cellsX) * r + 1))
            return false;
    // Each point must have one value per realisation. The reference variations are matched with
    // the approximation layers and the model variations with the model layers, each in list order.
    return VariationsFit(o.referenceVariations, model.layers, kApproxValuesKind, count) &&
           VariationsFit(o.modelVariations, model.layers, kModelValuesKind, count);
}
