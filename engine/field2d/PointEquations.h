// The point layers of a flat 2D field as equations of its normal system: a
// layer of values at points and a layer of normals (with values) at points.
// Every point inside the closed cell window adds its weighted least-squares
// terms to the band; a point marked exact also adds equality rows, so the
// solve reproduces it. The rows of one layer share one constraint group,
// made when the layer's first exact point inside the window is met.
//
// A layer is checked whole before anything is added: a coordinate, value,
// weight or normal component that is not a finite number, or a normal so
// nearly horizontal that its slope overflows, throws
// GTSR::Exeptions::EInvalidParam and leaves the system as it was. A zero nz
// asks for no slope. Points outside the window are skipped.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/spline/GridMetric2D.h"
#include "interfaces/TaskInputs.h"

struct PointLayerContext {
    CellPair cellLo;
    CellPair cellHi;              // the cell window [cellLo, cellHi)
    const GridMetric2D* metric;   // toGrid for the positions; toWorld and step for normals
    double ws, wg, wd, wp;        // template weights; only wp is read here
    FieldSystem2D* system;
};

// The cell of the window that holds grid point (u, v) of the closed window
// and the local position inside it (a point on the far edge is in the last
// cell at 1). False for a point outside the closed window or a NaN.
bool LocateInWindow(double u, double v, CellPair cellLo, CellPair cellHi, CellPair& cell, double& fu,
                    double& fv) noexcept;

// Order: the spline order of the system (3 or 4); Real: the precision of
// the layer and of the system's coefficient table.
template <int Order, class Real>
void AddValuePoints(const PointLayerContext& context, const KVS::Array<ValuePointT<Real>>& layer);
template <int Order, class Real>
void AddNormalPoints(const PointLayerContext& context, const KVS::Array<NormalPointT<Real>>& layer);
