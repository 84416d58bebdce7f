/*
 * Checks the index tables of a cell window, shares them by counted references and evaluates a
 * fitted field over them. The checks run once, when a part is built from raw tables; copies and
 * moves pass on tables that were already checked. TsroSurface and TsroSurfaceField inherit this
 * sharing and add arrays of their own, which they free by hand. To evaluate a point, a field
 * locates the cell part that holds it and blends that part's nine coefficients.
 */
#include "engine_gen1/problems/TsroSurface.h"

#include <utility>

#include "base/Exceptions.h"
#include "engine_gen1/meshes/CellPartStencils.h"
#include "engine_gen1/problems/SurfacePointData.h"

namespace TSRO {

void CheckSurfacePart(CellPair low, CellPair high, const KVG::FaultCellIncidence& incidence,
                      const KVG::FaultCellPieces& pieces, const KVG::TsroGridMetric& metric)
{
    // Equal corners pass, so a window may have no cells; it still has at least 2 x 2 nodes.
    if (high.row < low.row || high.col < low.col || low.row < 0 || low.col < 0)
        throw KVS::ERange();
    if (high.row > metric.rowCount || high.col > metric.colCount || high.row > incidence.rowCount ||
        high.col > incidence.colCount)
        throw KVS::EInternal();
    if (incidence.pieceLinks.groupCount < incidence.pieceCount || incidence.piecePlanes.groupCount < incidence.pieceCount)
        throw KVS::EInternal();
    const int32_t R = high.row - low.row, C = high.col - low.col;
    if (pieces.coefficientIds.rowCount != R + 2 || pieces.coefficientIds.colCount != C + 2 ||
        !pieces.coefficientIds.rows)
        throw KVS::EInternal();
    int32_t total = 0;
    for (int32_t i = 0; i < R + 2; ++i)
        for (int32_t j = 0; j < C + 2; ++j) {
            // Each range must start where the last one ended, but may be empty: {0,1}, {1,1},
            // {1,3} passes and leaves total at 3.
            const KVS::IntPair ids = pieces.coefficientIds.rows[i][j];
            if (ids.first != total || ids.second < ids.first)
                throw KVS::EInternal();
            total = ids.second;
        }
    if (total != pieces.virtualCount)
        throw KVS::EInternal();
    const int32_t partCount = pieces.partCoefficients.groupCount;
    if (pieces.partPieces.groupCount != partCount || pieces.partCoefficients.itemCount != 9 * partCount)
        throw KVS::EInternal();
    // With no cells the table is not looked at; nextPart then stays 0, so the last check demands
    // that there are no parts either.
    if (R > 0 && C > 0 && (pieces.cellParts.rowCount != R || pieces.cellParts.colCount != C || !pieces.cellParts.rows))
        throw KVS::EInternal();
    int32_t nextPart = 0;
    for (int32_t r = 0; r < R; ++r)
        for (int32_t c = 0; c < C; ++c) {
            const KVS::IntPair parts = pieces.cellParts.rows[r][c];
            // Unlike a node's range, a cell's range may not be empty: each cell has at least one
            // part.
            if (parts.first != nextPart || parts.second <= parts.first || parts.second > partCount)
                throw KVS::EInternal();
            nextPart = parts.second;
            for (int32_t p = parts.first; p < parts.second; ++p) {
                const KVS::IntPair numbers = pieces.partCoefficients.groups[p];
                // Part p owns the items 9p to 9p + 8, so part 2 has 18 to 26; the total of 9 *
                // partCount checked above keeps the reads below in bounds.
                if (numbers.first != 9 * p || numbers.second != 9 * p + 9)
                    throw KVS::EInternal();
                for (int32_t k = 0; k < 9; ++k) {
                    // k runs over the 3 x 3 nodes of the cell row by row: k = 5 is node (r + 1, c
                    // + 2).
                    const KVS::IntPair ids = pieces.coefficientIds.rows[r + k / 3][c + k % 3];
                    const int32_t id = pieces.partCoefficients.items[numbers.first + k];
                    if (id < ids.first || id >= ids.second)
                        throw KVS::EInternal();
                }
                const KVS::IntPair list = pieces.partPieces.groups[p];
                if (list.first < 0 || list.second < list.first || list.second > pieces.partPieces.itemCount)
                    throw KVS::EInternal();
                // Piece lists need only stay in bounds; they may be empty, and their order or
                // overlap is not checked.
                for (int32_t q = list.first; q < list.second; ++q) {
                    const int32_t piece = pieces.partPieces.items[q];
                    if (piece < 0 || piece >= incidence.pieceCount)
                        throw KVS::EInternal();
                }
            }
        }
    if (nextPart != partCount)
        throw KVS::EInternal();
}

TsroSurfacePart::TsroSurfacePart(CellPair low, CellPair high, KVG::FaultCellIncidence* inc,
                                 KVG::FaultCellPieces* cellPieces, const KVG::TsroGridMetricHolder& gridMetric)
{
    if (!inc || !cellPieces || !gridMetric)
        throw KVS::EInternal();
    // Must come before AddRef: a constructor that throws never runs its destructor, so a reference
    // taken earlier would never be dropped.
    CheckSurfacePart(low, high, *inc, *cellPieces, *gridMetric);
    box = KVG::MakeScaledCellBox(KVG::GridCounts{low.row, low.col}, KVG::GridCounts{high.row, high.col});
    cellLow = low;
    cellHigh = high;
    inc->AddRef();
    incidence = inc;
    cellPieces->AddRef();
    pieces = cellPieces;
    metric = gridMetric;
}

TsroSurfacePart::TsroSurfacePart(const TsroSurfacePart& other) noexcept
    : cellLow(other.cellLow), cellHigh(other.cellHigh), box(other.box), incidence(other.incidence),
      pieces(other.pieces), metric(other.metric)
{
    if (incidence)
        incidence->AddRef();
    if (pieces)
        pieces->AddRef();
}

// The references change hands without touching the counts. The source keeps its window corners but
// has no pieces, so its CoefficientCount is 0.
TsroSurfacePart::TsroSurfacePart(TsroSurfacePart&& other) noexcept
    : cellLow(other.cellLow), cellHigh(other.cellHigh), box(other.box),
      incidence(std::exchange(other.incidence, nullptr)), pieces(std::exchange(other.pieces, nullptr)),
      metric(std::move(other.metric))
{
}

// The by-value parameter already holds the new references; after the swap its destructor drops the
// old ones, which also makes self-assignment work.
TsroSurfacePart& TsroSurfacePart::operator=(TsroSurfacePart other) noexcept
{
    Swap(other);
    return *this;
}

void TsroSurfacePart::Swap(TsroSurfacePart& other) noexcept
{
    std::swap(cellLow, other.cellLow);
    std::swap(cellHigh, other.cellHigh);
    std::swap(box, other.box);
    std::swap(incidence, other.incidence);
    std::swap(pieces, other.pieces);
    std::swap(metric, other.metric);
}

void TsroSurfacePart::ReleaseShared() noexcept
{
    // Each pointer is nulled as it is released, so the destructor cannot drop the same reference
    // again after an explicit call.
    KVG::FaultCellPieces::Release(std::exchange(pieces, nullptr));
    KVG::FaultCellIncidence::Release(std::exchange(incidence, nullptr));
    metric = KVG::TsroGridMetricHolder();
}

TsroSurface::~TsroSurface()
{
    KVS::FreeEach(valueLayers, [](KVG::GridValueLayer& l) noexcept { l.Release(); });
    KVS::FreeEach(relativeLayers, [](KVG::GridNamedValueLayer& l) noexcept {
        l.Release();
        l.~GridNamedValueLayer();
    });
    KVS::FreeEach(limitPointLayers, [](KVG::GridPointLayer& l) noexcept { l.Release(); });
    KVS::FreeEach(limitAreas, [](KVG::GridAreaLayer& l) noexcept { l.Release(); });
}

// Copying the part takes references of its own, so the field may outlive the surface.
TsroSurfaceField::TsroSurfaceField(const TsroSurfacePart& surface, float initial) : TsroSurfacePart(surface)
{
    KVS::AssignRepeated(coefficients, surface.CoefficientCount(), initial);
}

TsroSurfaceField::TsroSurfaceField(TsroSurfaceField&& other) noexcept
    : TsroSurfacePart(std::move(other)), coefficients(std::exchange(other.coefficients, {})),
      relativeShifts(std::exchange(other.relativeShifts, {}))
{
}

TsroSurfaceField& TsroSurfaceField::operator=(TsroSurfaceField&& other) noexcept
{
    // Without this test, self-assignment would free the arrays before taking them.
    if (this != &other) {
        Free();
        TsroSurfacePart::operator=(std::move(static_cast<TsroSurfacePart&>(other)));
        coefficients = std::exchange(other.coefficients, {});
        relativeShifts = std::exchange(other.relativeShifts, {});
    }
    return *this;
}

void TsroSurfaceField::Free() noexcept
{
    KVS::DynArrayClear(coefficients);
    KVS::FreeEach(relativeShifts, [](RelativeShift& s) noexcept { s.~RelativeShift(); });
    relativeShifts = {};
}

double TsroSurfaceField::ValueAt(const KVG::IntPoint3& p) const
{
    const SurfacePointLocation at = LocateSurfacePoint(*this, p);
    // These numbers index coefficients directly, which holds as long as the array keeps the
    // CoefficientCount entries it was built with.
    const int32_t* numbers = KVG::PartStencil(*pieces, at.part);
    double v = 0.0;
    for (int32_t k = 0; k < 9; ++k)
        v += at.phi[k] * double(coefficients.items[numbers[k]]);
    return v;
}

} // namespace TSRO
