/*
 * Walks a field task's input record and throws at the first value or array that breaks a rule; a
 * normal return means the whole record passed, and the record is never changed. The exported
 * functions forward each record type to a shared template: flat and rift 2D records share
 * CheckRecord, to which rift records add their lines and weights, while 3D records have their own
 * walk. An array's header is checked before its items are read, at each level of nesting, so that
 * order has to stay.
 */
#include "engine/field2d/TaskInputChecks.h"

#include <cmath>

namespace {

using GTSR::Exeptions::EInvalidParam;

// Each check's failure is placed at its caller's line, which names the
// field it checked.
void Finite(double x, KVS::SourcePlace at = KVS::SourcePlace::current())
{
    // Refuses NaN and both infinities. Float fields widen to double exactly, so a finite float
    // cannot fail here.
    if (!std::isfinite(x))
        throw EInvalidParam("a value that is not a finite number", at);
}

template <class A>
void CheckArrayHeader(const A& array, KVS::SourcePlace at = KVS::SourcePlace::current())
{
    // A null block with a count of 0 passes as an empty array, and the loops over it then visit
    // nothing.
    if (array.count < 0 || (array.count > 0 && !array.items))
        throw EInvalidParam("an array of a negative count, or of items without a block", at);
}

template <class Real>
void CheckTriangles(const KVS::Array<AreaTriangleT<Real>>& triangles)
{
    CheckArrayHeader(triangles);
    for (const auto& t : triangles) {
        Finite(t.x1), Finite(t.y1), Finite(t.x2), Finite(t.y2), Finite(t.x3), Finite(t.y3);
    }
}

template <class Record>
void CheckRecord(const Record& r)
{
    Finite(r.origin.x);
    Finite(r.origin.y);
    Finite(r.angle);
    // The step itself (zero, NaN) is the metric's to refuse.
    for (double w : {r.weights.ws, r.weights.wg, r.weights.wd, r.weights.wp})
        Finite(w);
    Finite(r.anisotropy.x);
    Finite(r.anisotropy.y);
    // Only NaN is refused, so an infinite bound passes here, unlike in Finite.
    if (std::isnan(r.lowerBound) || std::isnan(r.upperBound))
        throw EInvalidParam("a global bound that is not a number");
    Finite(r.constraintPrecision);
    // Zero is allowed. NaN would slip through this comparison, which is false for it, but Finite
    // has already refused it.
    if (r.constraintPrecision < 0)
        throw EInvalidParam("a negative constraint precision");

    CheckArrayHeader(r.valueLayers);
    for (const auto& layer : r.valueLayers) {
        // The outer header vouches only for the list of layers; each layer brings its own count
        // and block.
        CheckArrayHeader(layer);
        for (const auto& p : layer) {
            Finite(p.x), Finite(p.y), Finite(p.value), Finite(p.weight);
        }
    }
    CheckArrayHeader(r.normalLayers);
    for (const auto& layer : r.normalLayers) {
        CheckArrayHeader(layer);
        for (const auto& p : layer) {
            Finite(p.x), Finite(p.y), Finite(p.nx), Finite(p.ny), Finite(p.nz);
            Finite(p.normalWeight), Finite(p.value), Finite(p.valueWeight);
        }
    }
    CheckArrayHeader(r.pointLimitLayers);
    for (const auto& layer : r.pointLimitLayers) {
        CheckArrayHeader(layer);
        for (const auto& p : layer) {
            Finite(p.x), Finite(p.y);
            if (std::isnan(p.value)) // an infinite limit is inert, a NaN one meaningless
                throw EInvalidParam("a point limit that is not a number");
        }
    }
    CheckArrayHeader(r.areaLimits);
    for (const auto& a : r.areaLimits) {
        CheckTriangles(a.triangles);
        // NaN means no bound; an infinite bound bounds nothing either.
    }
    // Decided at compile time for each record type: one without an areaIntegrals member skips the
    // block instead of failing to compile. Unlike an area limit, the integral's value must be
    // finite.
    if constexpr (requires { r.areaIntegrals; }) {
        CheckArrayHeader(r.areaIntegrals);
        for (const auto& a : r.areaIntegrals) {
            CheckTriangles(a.triangles);
            Finite(a.value);
        }
    }
}

// Extra weights are accepted: 3 rifts pass with 4 weights and are refused with 2. That refusal
// throws KVS::EParam, not the EInvalidParam of the other checks here.
template <class Record>
void CheckRiftRecord(const Record& r)
{
    CheckRecord(r);
    CheckArrayHeader(r.rifts);
    for (const auto& line : r.rifts) {
        CheckArrayHeader(line);
        for (const auto& s : line) {
            Finite(s.ax), Finite(s.ay), Finite(s.bx), Finite(s.by);
        }
    }
    CheckArrayHeader(r.coherenceWeights);
    for (const auto w : r.coherenceWeights)
        Finite(w);
    // One weight per rift is read; a short list would be read past its end.
    if (r.coherenceWeights.count < r.rifts.count)
        throw KVS::EParam("fewer coherence weights than rifts");
}

template <class Record>
void CheckRecord3D(const Record& r)
{
    for (double c : {r.lowCorner.x, r.lowCorner.y, r.lowCorner.z, r.highCorner.x, r.highCorner.y, r.highCorner.z})
        Finite(c);
    Finite(r.angle);
    for (double w : {r.weights.ws, r.weights.wg, r.weights.wd, r.weights.wp})
        Finite(w);
    CheckArrayHeader(r.pointLayers);
    for (const auto& layer : r.pointLayers) {
        CheckArrayHeader(layer);
        for (const auto& p : layer) {
            Finite(p.x), Finite(p.y), Finite(p.z), Finite(p.value), Finite(p.weight);
        }
    }
    const int32_t kind = r.solver.kind;
    // The range is settled first, so SolverKindHasResidual is asked only about known kinds.
    if (kind < kSolver3DNoChoice || kind > kSolver3DDirect)
        throw EInvalidParam("a 3D solver kind other than 0 to 3");
    // For a kind without a residual the cell is not looked at, so it may be null.
    if (SolverKindHasResidual(kind)) {
        if (!r.solver.cell)
            throw EInvalidParam("an iterative 3D solver without its residual");
        // The cell is read as a double in the float record too.
        const double residual = *static_cast<const double*>(r.solver.cell);
        // The negated comparison also catches NaN, for which every comparison is false: 0, -1 and
        // NaN fail the first half, positive infinity the second, and 1e-6 passes.
        if (!(residual > 0.0) || !std::isfinite(residual))
            throw EInvalidParam("a residual of the 3D solver that is not a finite number above 0");
    }
}

} // namespace

void CheckFlatField2DInputF(const FlatField2DInputF& record) { CheckRecord(record); }
void CheckFlatField2DInputD(const FlatField2DInputD& record) { CheckRecord(record); }
void CheckRiftField2DInputF(const RiftField2DInputF& record) { CheckRiftRecord(record); }
void CheckRiftField2DInputD(const RiftField2DInputD& record) { CheckRiftRecord(record); }
void CheckFlatField3DInputF(const FlatField3DInputF& record) { CheckRecord3D(record); }
void CheckFlatField3DInputD(const FlatField3DInputD& record) { CheckRecord3D(record); }
