// Rift lines and metrics the rift tests build their contexts from.
#pragma once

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

} // namespace rifttest
