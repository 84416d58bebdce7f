// A rifted field's input record over a flat builder's grid, data and
// limits, with rift lines given in grid coordinates: shared by the tests
// that fit rifted fields.
#pragma once

#include <utility>
#include <vector>

#include "engine/field2d/tests/FitTestSupport.h"
#include "engine/rift/RiftField2DFit.h"
#include "engine/rift/RiftFieldEvaluation.h"

// A rifted record over the vectors of a flat builder: the same grid, data
// and limits, plus rift lines given in grid coordinates.
template <class Real>
struct RiftInput {
    FitTest::InputBuilder<Real> flat;
    RiftInputOf<Real> record{};
    std::vector<std::vector<RiftSegmentT<Real>>> lines;
    std::vector<KVS::Array<RiftSegmentT<Real>>> arrays;
    std::vector<Real> coherence;

    RiftInput(CellPair lo, CellPair hi) : flat(lo, hi) {}

    // A polyline through grid points (u, v).
    void AddRift(const std::vector<std::pair<double, double>>& points, double weight)
    {
        lines.emplace_back();
        for (size_t k = 0; k + 1 < points.size(); ++k) {
            double ax, ay, bx, by;
            flat.World(points[k].first, points[k].second, ax, ay);
            flat.World(points[k + 1].first, points[k + 1].second, bx, by);
            lines.back().push_back(RiftSegmentT<Real>{Real(ax), Real(ay), Real(bx), Real(by)});
        }
        coherence.push_back(Real(weight));
    }

    // A value point at grid point (u, v).
    void AddValue(double u, double v, double value, double weight = 1.0, uint8_t exact = 0)
    {
        double x, y;
        flat.World(u, v, x, y);
        flat.values.push_back({Real(x), Real(y), Real(value), Real(weight), exact});
    }

    const RiftInputOf<Real>& Record()
    {
        const FlatInputOf<Real>& f = flat.Record();
        arrays.clear();
        for (auto& l : lines)
            arrays.push_back(KVS::Array<RiftSegmentT<Real>>{l.data(), int32_t(l.size())});
        record.origin.x = f.origin.x;
        record.origin.y = f.origin.y;
        record.cellStep = f.cellStep;
        record.angle = f.angle;
        record.windowLow = f.windowLow;
        record.windowHigh = f.windowHigh;
        record.rifts = FitTest::InputBuilder<Real>::View(arrays);
        record.valueLayers = f.valueLayers;
        record.normalLayers = f.normalLayers;
        record.pointLimitLayers = f.pointLimitLayers;
        record.areaLimits = f.areaLimits;
        record.weights = f.weights;
        record.anisotropy = f.anisotropy;
        record.coherenceWeights = FitTest::InputBuilder<Real>::View(coherence);
        record.lowerBound = f.lowerBound;
        record.upperBound = f.upperBound;
        record.constraintPrecision = f.constraintPrecision;
        record.cutExcess = f.cutExcess;
        record.useAvx = f.useAvx;
        return record;
    }

    double At(const RiftFieldContextT<3, Real>& c, double u, double v) const { return Eval(c, u, v); }
    double At(const RiftFieldContextT<4, Real>& c, double u, double v) const { return Eval(c, u, v); }

private:
    template <int K>
    double Eval(const RiftFieldContextT<K, Real>& c, double u, double v) const
    {
        double x, y;
        flat.World(u, v, x, y);
        return double(EvaluateRiftField<K, Real>(c, WorldPointOf<Real>{Real(x), Real(y)}));
    }
};
