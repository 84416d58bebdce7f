/*
 * Fills a table with B-spline weights or slopes at evenly spaced positions inside one cell. Each
 * public builder fixes an order, a weight formula and a position pattern and passes them to the
 * one Build template, which empties the table, checks the size and writes one row of weights per
 * sample.
 */
#include "engine/spline/BasisTable.h"

namespace {

using WeightFn = void (*)(double, double*) noexcept;

// Positions are the quotient of the two integers as doubles, so every sampler
// and every evaluator lands on the same t for the same sample.
template <int Order, WeightFn Weights>
void Build(BasisTable& table, int32_t a, bool atNodes)
{
    KVS::DynArrayClear(table);
    if (a < 1)
        throw KVS::ERange();
    // Widened before the addition, because a = INT32_MAX at nodes gives 2^31 samples, one more
    // than int32 holds. The cubic node table for a = 2 has 3 samples and 12 entries.
    const int64_t samples = atNodes ? static_cast<int64_t>(a) + 1 : static_cast<int64_t>(a);
    const int64_t length = samples * Order;
    if (length > INT32_MAX)
        throw KVS::ERange();
    KVS::AssignFilled(table, static_cast<int32_t>(length), [&](double* items, int32_t) {
        for (int64_t i = 0; i < samples; ++i) {
            // With a = 4 the nodes are 0, 0.25, 0.5, 0.75 and 1, and the centres 0.125, 0.375,
            // 0.625 and 0.875.
            const double t = atNodes ? static_cast<double>(i) / static_cast<double>(a)
                                     : static_cast<double>(2 * i + 1) / static_cast<double>(2 * static_cast<int64_t>(a));
            Weights(t, items + i * Order);
        }
    });
}

} // namespace

void BasisTable::QuadValuesAtNodes(BasisTable& table, int32_t a)
{
    Build<3, BSplineWeights::QuadValues>(table, a, true);
}

void BasisTable::QuadSlopesAtNodes(BasisTable& table, int32_t a)
{
    Build<3, BSplineWeights::QuadSlopes>(table, a, true);
}

void BasisTable::QuadValuesAtCentres(BasisTable& table, int32_t a)
{
    Build<3, BSplineWeights::QuadValues>(table, a, false);
}

void BasisTable::QuadSlopesAtCentres(BasisTable& table, int32_t a)
{
    Build<3, BSplineWeights::QuadSlopes>(table, a, false);
}

void BasisTable::CubicValuesAtNodes(BasisTable& table, int32_t a)
{
    Build<4, BSplineWeights::CubicValues>(table, a, true);
}

void BasisTable::CubicSlopesAtNodes(BasisTable& table, int32_t a)
{
    Build<4, BSplineWeights::CubicSlopes>(table, a, true);
}

void BasisTable::CubicValuesAtCentres(BasisTable& table, int32_t a)
{
    Build<4, BSplineWeights::CubicValues>(table, a, false);
}

void BasisTable::CubicSlopesAtCentres(BasisTable& table, int32_t a)
{
    Build<4, BSplineWeights::CubicSlopes>(table, a, false);
}

