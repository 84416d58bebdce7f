// The data layers of a rifted field: value points and normals add their
// least-squares terms (and, for exact points, equations) to the rifted
// system; point bounds become point-bound items; area limits tighten the
// per-coefficient bound arrays. A point in a cut cell acts with the blocks
// of the piece that holds it, so only on its own side of a rift.
//
// As in the flat fit, a layer is checked whole before anything is added: a
// coordinate, value, weight or normal component that is not a finite number
// (a point bound may be infinite: it bounds nothing) throws
// GTSR::Exeptions::EInvalidParam and leaves everything as it was. Points
// outside the closed cell window are skipped; the cell is found by floor.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/rift/PointBoundRecords.h"
#include "engine/rift/RiftFieldContext.h"
#include "engine/rift/RiftFieldSystem.h"
#include "interfaces/TaskInputs.h"

// A point of the field window: its cell, the position in it (tu along the
// columns, tv along the rows) and the blocks of the piece that holds it (all
// 0 in an uncut cell).
template <int K>
struct RiftPointPlace {
    CellPair cell;
    double tu;
    double tv;
    int32_t blocks[K][K];
};

// False for a world point outside the closed window; KVS::EInternal for a
// point of a cut cell that no piece holds; KVG::EFineOverflow.
template <int K, class Real>
bool LocateRiftPoint(const RiftFieldContextT<K, Real>& context, double x, double y, RiftPointPlace<K>& place);

// wp: the data weight of the template; a point's squared weight is
// (wp weight)^2. The interpolated points of one layer share one new group.
template <int K, class Real>
void AddRiftValueLayer(RiftFieldSystemT<K, Real>& system, double wp, const KVS::Array<ValuePointT<Real>>& layer);
template <int K, class Real>
void AddRiftNormalLayer(RiftFieldSystemT<K, Real>& system, double wp, const KVS::Array<NormalPointT<Real>>& layer);

// Appends one item per finite bound of the layer, in order.
template <int K, class Real>
void CollectRiftPointBounds(const RiftFieldContextT<K, Real>& context, const KVS::Array<PointLimitT<Real>>& layer,
                            KVS::DynArray<PointBoundItemT<K>>& items);

// The coefficients of every piece of every cell whose centre the area
// selects (both sides of a rift alike) get the largest lower and the
// smallest upper limit; a NaN limit is none. A bound array is made (one
// -inf or +inf per coefficient) when a present limit first selects a cell;
// a non-empty one of another length throws KVS::EParam. Vertices as the
// flat area limits: EInvalidParam, KVS::EOverflow outside the fine range.
template <int K, class Real>
void ApplyRiftAreaLimit(const RiftFieldContextT<K, Real>& context, const AreaLimitT<Real>& record,
                        KVS::Array<double>& lower, KVS::Array<double>& upper);
