/*
 * Creates and empties spline fields; the quadratic and cubic entry points differ only in the
 * counting function they hand to the shared Init, which sizes the coefficient table.
 */
#include "engine/spline/SplineField2D.h"

namespace {

template <class Real>
void Init(SplineField2D<Real>& field, GridMetric2D* metric, CellPair lo, CellPair hi, Real fill,
          int32_t (*count)(int32_t, int32_t))
{
    SplineField2D<Real>::Destroy(field);
    // Tested after Destroy, so a null metric also leaves the record empty.
    if (!metric)
        throw KVS::EInvalidPtr();
    // Both counts are checked before anything is allocated.
    const int32_t rows = count(lo.row, hi.row);
    const int32_t cols = count(lo.col, hi.col);
    SharedTable2D<Real> table;
    table.Init(rows, cols, fill);
    // The reference is taken only once the counts and the allocation have succeeded; a throw from
    // either leaves the metric's count as it was.
    ++metric->refCount;
    field.metric = metric;
    field.cellLo = lo;
    field.cellHi = hi;
    field.coefficients = table;
}

} // namespace

template <class Real>
void SplineField2D<Real>::InitQuad(SplineField2D& field, GridMetric2D* metric, CellPair lo, CellPair hi, Real fill)
{
    Init(field, metric, lo, hi, fill, &CoefficientCountQuad);
}

template <class Real>
void SplineField2D<Real>::InitCubic(SplineField2D& field, GridMetric2D* metric, CellPair lo, CellPair hi, Real fill)
{
    Init(field, metric, lo, hi, fill, &CoefficientCountCubic);
}

template <class Real>
void SplineField2D<Real>::Destroy(SplineField2D& field) noexcept
{
    SharedPtrArray::Release(field.coefficients);
    GridMetric2DRef::Release(field.metric);
    // IsEmpty looks at this pointer alone, so clearing it is what marks the record as empty.
    field.metric = nullptr;
    field.cellLo = CellPair{0, 0};
    field.cellHi = CellPair{0, 0};
}

template struct SplineField2D<float>;
template struct SplineField2D<double>;
