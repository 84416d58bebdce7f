/*
 * Walks a whole task record and throws EInvalidParam at the first value that breaks a rule,
 * leaving the record unchanged. Both public functions run one template, so the two record types
 * obey the same rules. An array's header is checked before its elements are read, for the list of
 * layers and again for each layer, because a bad count or pointer would break the loop itself.
 */
#include "engine/TaskInputChecks.h"

#include <cmath>

namespace {

using GTSR::Exeptions::EInvalidParam;

void Finite(double x)
{
    if (!std::isfinite(x))
        throw EInvalidParam();
}

template <class A>
void CheckArrayHeader(const A& array)
{
    // An empty array may have null items; a count of 3 with null items throws, and so does a count
    // of -1.
    if (array.count < 0 || (array.count > 0 && !array.items))
        throw EInvalidParam();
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
    // Infinities pass, which leaves that side unbounded; only NaN is refused, since every ordering
    // test against it is false.
    if (std::isnan(r.lowerBound) || std::isnan(r.upperBound))
        throw EInvalidParam();
    // Finite has to run before the sign test: NaN < 0 is false, so NaN would get past that test.
    // Zero is accepted.
    Finite(r.constraintPrecision);
    if (r.constraintPrecision < 0)
        throw EInvalidParam();

    CheckArrayHeader(r.valueLayers);
    for (const auto& layer : r.valueLayers) {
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
                throw EInvalidParam();
        }
    }
    CheckArrayHeader(r.areaLimits);
    for (const auto& a : r.areaLimits) {
        CheckTriangles(a.triangles);
        // NaN means no bound; an infinite bound bounds nothing either.
    }
    CheckArrayHeader(r.areaIntegrals);
    for (const auto& a : r.areaIntegrals) {
        CheckTriangles(a.triangles);
        Finite(a.value);
    }
}

} // namespace

void CheckFlatField2DInputF(const FlatField2DInputF& record) { CheckRecord(record); }
void CheckFlatField2DInputD(const FlatField2DInputD& record) { CheckRecord(record); }
