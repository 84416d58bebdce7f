// Rift lines and metrics the rift tests build their contexts from.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/rift/RiftContext.h"

namespace rifttest {

using Seg = RiftSegmentInputD;
using Lines = std::vector<std::vector<Seg>>;

// The slice of line arrays over a test's own vectors.
template <class Real = double>
struct LineSliceOf {
    std::vector<std::vector<RiftSegmentInput<Real>>> storage;
    std::vector<KVS::Array<RiftSegmentInput<Real>>> arrays;
    explicit LineSliceOf(const Lines& lines)
    {
        for (const auto& l : lines) {
            storage.emplace_back();
            for (const Seg& s : l)
                storage.back().push_back(RiftSegmentInput<Real>{Real(s.ax), Real(s.ay), Real(s.bx), Real(s.by)});
        }
        for (auto& l : storage)
            arrays.push_back(KVS::Array<RiftSegmentInput<Real>>{l.data(), int32_t(l.size())});
    }
    RiftLinesSlice<Real> Slice() { return RiftLinesSlice<Real>{0, int32_t(arrays.size()), arrays.data()}; }
};
using LineSlice = LineSliceOf<double>;

inline GridMetric2DRef UnitMetric()
{
    return GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 1.0, 0.0));
}

// Cholesky of the symmetric n x n matrix M (row-major; only the lower
// triangle is read) in place: M becomes L with M = L L'. False at a pivot
// that is not positive.
inline bool CholeskyFactor(std::vector<double>& M, size_t n)
{
    for (size_t p = 0; p < n; ++p) {
        for (size_t q = 0; q <= p; ++q) {
            double s = M[p * n + q];
            for (size_t k = 0; k < q; ++k)
                s -= M[p * n + k] * M[q * n + k];
            if (p == q) {
                if (!(s > 0.0))
                    return false;
                M[p * n + p] = std::sqrt(s);
            } else {
                M[p * n + q] = s / M[q * n + q];
            }
        }
    }
    return true;
}

// Solves L L' x = x in place with the factor of CholeskyFactor.
inline void CholeskySolve(const std::vector<double>& L, size_t n, std::vector<double>& x)
{
    for (size_t p = 0; p < n; ++p) {
        double s = x[p];
        for (size_t k = 0; k < p; ++k)
            s -= L[p * n + k] * x[k];
        x[p] = s / L[p * n + p];
    }
    for (size_t p = n; p-- > 0;) {
        double s = x[p];
        for (size_t k = p + 1; k < n; ++k)
            s -= L[k * n + p] * x[k];
        x[p] = s / L[p * n + p];
    }
}

} // namespace rifttest
