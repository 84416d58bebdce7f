// The first-generation surface as the fault-network workspaces hand it to
// the fit, and the fitted field the fit returns.
//
// A surface is a cell window of a grid whose cells the faults may cut into
// parts, each part acting through its own nine coefficients. The window's
// shared part (the fault incidence of the grid, the cell pieces with the
// coefficient numbering of the window, the grid metric) is held by counted
// references: every copy of a surface and every field made from it shares
// them, possibly from several threads, so the counts are atomic.
//
// Nodes, cells and coefficients are absolute grid (row, column) pairs, row
// along fine y; the coefficient of node (i, j) acts on the cells i - 2 .. i
// by j - 2 .. j, so the cells [low, high) have the nodes [low, high + (2, 2)).
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/Strings.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/CellPieces.h"
#include "engine_gen1/faults/GridLayers.h"
#include "engine_gen1/faults/TsroGridMetric.h"
#include "engine_gen1/problems/SmoothingElementMatrix.h"
#include "geometry/ConvexPieces.h"

namespace TSRO {

class TsroSurfacePart {
public:
    TsroSurfacePart() noexcept = default;
    // The cells [low, high) of the metric's grid over the incidence and the
    // pieces built for that window; takes a reference to each. The tables
    // are checked (CheckSurfacePart) before anything is kept.
    TsroSurfacePart(CellPair low, CellPair high, KVG::FaultCellIncidence* incidence, KVG::FaultCellPieces* pieces,
                    const KVG::TsroGridMetricHolder& metric);
    TsroSurfacePart(const TsroSurfacePart& other) noexcept;
    TsroSurfacePart(TsroSurfacePart&& other) noexcept;
    TsroSurfacePart& operator=(TsroSurfacePart other) noexcept;
    ~TsroSurfacePart() { ReleaseShared(); }

    // Drops the references to the pieces and the incidence (and the metric).
    void ReleaseShared() noexcept;

    CellPair cellLow{};
    CellPair cellHigh{};
    // The window in fine units, z over one Z step.
    KVG::IntBox3 box{};
    KVG::FaultCellIncidence* incidence = nullptr;
    KVG::FaultCellPieces* pieces = nullptr;
    KVG::TsroGridMetricHolder metric;

    int32_t CellRows() const noexcept { return cellHigh.row - cellLow.row; }
    int32_t CellColumns() const noexcept { return cellHigh.col - cellLow.col; }
    CellPair NodeLow() const noexcept { return cellLow; }
    CellPair NodeHigh() const noexcept { return CellPair{cellHigh.row + 2, cellHigh.col + 2}; }
    int32_t CoefficientCount() const noexcept { return pieces ? pieces->virtualCount : 0; }

private:
    void Swap(TsroSurfacePart& other) noexcept;
};

// Whether the shared tables of a window agree with one another before any
// index read from them is used: the coefficient numbers of the (R + 2) x
// (C + 2) nodes run on in row-major order up to the coefficient count; the
// R x C cells have ascending part ranges covering every part once; every
// part has nine numbers, each in the range of its node, and piece ids of the
// incidence; the window lies in the incidence's grid and the metric's.
// KVS::EInternal when they do not, KVS::ERange for a window that is empty
// the wrong way round.
void CheckSurfacePart(CellPair low, CellPair high, const KVG::FaultCellIncidence& incidence,
                      const KVG::FaultCellPieces& pieces, const KVG::TsroGridMetric& metric);

// The input of the fit. Limit-point layers mark an upper limit by a flag
// other than 0; a limit area carries its bound as its weight and marks an
// upper limit by its flag. The surface owns its layers and frees them.
class TsroSurface : public TsroSurfacePart {
public:
    using TsroSurfacePart::TsroSurfacePart;
    TsroSurface(const TsroSurface&) = delete;
    TsroSurface& operator=(const TsroSurface&) = delete;
    ~TsroSurface();

    TsroSurfaceWeights weights{{1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f}};
    float curvatureFactor = 1.0f;
    AnisotropyVector anisotropy{1.0f, 0.0f};
    float tolerance = 0.001f;
    uint8_t clampAfterSolve = 1;

    KVS::DynArray<KVG::GridValueLayer> valueLayers{};
    KVS::DynArray<KVG::GridNamedValueLayer> relativeLayers{};
    KVS::DynArray<KVG::GridPointLayer> limitPointLayers{};
    KVS::DynArray<KVG::GridAreaLayer> limitAreas{};
};

// The solved constant of one relative layer.
struct RelativeShift {
    KVS::SharedString name;
    double shift;
};

class TsroSurfaceField : public TsroSurfacePart {
public:
    TsroSurfaceField() noexcept = default;
    // The surface's part with every coefficient equal to `initial`.
    TsroSurfaceField(const TsroSurfacePart& surface, float initial);
    TsroSurfaceField(TsroSurfaceField&& other) noexcept;
    TsroSurfaceField& operator=(TsroSurfaceField&& other) noexcept;
    TsroSurfaceField(const TsroSurfaceField&) = delete;
    TsroSurfaceField& operator=(const TsroSurfaceField&) = delete;
    ~TsroSurfaceField() { Free(); }

    // One per coefficient number of the pieces.
    KVS::Array<float> coefficients{};
    KVS::DynArray<RelativeShift> relativeShifts{};

    // The field at a fine point of the window in the part of its cell that
    // holds it (LocateSurfacePoint, SurfacePointData.h).
    double ValueAt(const KVG::IntPoint3& p) const;

private:
    void Free() noexcept;
};

} // namespace TSRO
