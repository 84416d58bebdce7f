// A fitted surface made for the display-mesh tests: the whole grid of a
// metric (step 10, Z step 100) as its window, the faults of one network or
// none, and one coefficient per virtual coefficient.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "engine_gen1/faults/tests/NetworkFixtures.h"
#include "engine_gen1/meshes/FieldTessellation.h"

namespace meshfix
{

using namespace KVG;
using namespace netfix;

struct Field {
    TsroGridMetricHolder metric;
    std::unique_ptr<Network> network;
    std::unique_ptr<Incidence> incidence;
    FaultCellIncidence none;
    FaultCellPieces pieces;
    std::vector<float> coefficients;

    Field(GridCounts counts, std::initializer_list<std::vector<Tri>> faults = {}) : metric(Metric(counts))
    {
        const FaultCellIncidence* inc = &none;
        KVS::ArraySlice<const FaultNetworkEntry> entries{};
        if (faults.size() != 0) {
            network = std::make_unique<Network>(*metric, faults);
            incidence = std::make_unique<Incidence>(metric, network->net);
            inc = &incidence->inc;
            entries = KVS::ArraySlice<const FaultNetworkEntry>{0, 1, &incidence->entry};
        } else {
            BuildFaultCellIncidence(none, *metric, {});
        }
        const FaultSurfaceCells cells{{0, 0}, counts, MakeScaledCellBox({0, 0}, counts), inc};
        BuildFaultCellPieces(pieces, cells, entries);
        coefficients.assign(size_t(pieces.virtualCount), 50.0f);
    }
    SurfaceFieldView View() const
    {
        const GridCounts high = metric->Counts();
        return SurfaceFieldView{{0, 0},
                                high,
                                MakeScaledCellBox({0, 0}, high),
                                incidence ? &incidence->inc : &none,
                                &pieces,
                                coefficients.data(),
                                int32_t(coefficients.size()),
                                metric.get()};
    }
};

// A plane fault whose trace runs from fine (xa, ya) to (xb, yb) at the
// bottom of the Z range and lies `dip` further along x at its top, as two
// triangles.
struct FaultTrace {
    int32_t xa, ya, xb, yb, dip;

    std::vector<Tri> Plane() const
    {
        const IntPoint3 a0{xa, ya, 0}, b0{xb, yb, 0}, a1{xa + dip, ya, Z}, b1{xb + dip, yb, Z};
        return {Tri{a0, b0, b1}, Tri{a0, b1, a1}};
    }
    // How far world point p lies to the left of the trace at its own height,
    // in world units (the metric of step 10 and Z step 100 from the origin).
    double Side(const WorldPoint3F& p) const
    {
        const double toFine = double(S) / 10.0, shift = dip * (double(p.z) / 100.0);
        const double ax = xa + shift, bx = xb + shift, x = p.x * toFine, y = p.y * toFine;
        return ((bx - ax) * (y - ya) - double(yb - ya) * (x - ax)) / std::hypot(bx - ax, double(yb - ya)) / toFine;
    }
};

// How far the elements of a mesh reach across a fault: the elements that
// share corners make one sheet, which lies on the side most of its corners
// lie on; an element crosses when one of its corners lies beyond the trace
// by more than a thousandth of a world unit.
struct Crossing {
    int32_t elements = 0;
    double deepest = 0.0;
};

template <class Element, int N>
Crossing MeasureCrossing(const KVS::Array<WorldPoint3F>& vertices, const KVS::Array<Element>& elements,
                         const int32_t (Element::*corners)[N], const FaultTrace& fault)
{
    auto side = [&](int32_t v) { return fault.Side(vertices.items[v]); };
    std::vector<int32_t> root(size_t(vertices.count));
    std::iota(root.begin(), root.end(), 0);
    auto find = [&](int32_t v) {
        while (root[size_t(v)] != v)
            v = root[size_t(v)] = root[size_t(root[size_t(v)])];
        return v;
    };
    for (int32_t e = 0; e < elements.count; ++e)
        for (int32_t k = 1; k < N; ++k)
            root[size_t(find((elements.items[e].*corners)[k]))] = find((elements.items[e].*corners)[0]);
    std::vector<int32_t> vote(size_t(vertices.count), 0);
    for (int32_t v = 0; v < vertices.count; ++v)
        vote[size_t(find(v))] += side(v) > 0.0 ? 1 : -1;
    Crossing c;
    for (int32_t e = 0; e < elements.count; ++e) {
        const double sign = vote[size_t(find((elements.items[e].*corners)[0]))] > 0 ? 1.0 : -1.0;
        double beyond = 0.0;
        for (int32_t k = 0; k < N; ++k)
            beyond = std::max(beyond, -sign * side((elements.items[e].*corners)[k]));
        if (beyond > 1e-3)
            ++c.elements;
        c.deepest = std::max(c.deepest, beyond);
    }
    return c;
}

} // namespace meshfix
