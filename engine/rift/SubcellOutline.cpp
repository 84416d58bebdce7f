/*
 * Turns the triangles of one piece into marks on the sides of the cell's node lattice, from which
 * Fill reads the enclosed sub-cells. TriangleOutline must come first, since the walk relies on its
 * edges being joined end to end into loops. For each outline the marks are then cleared, toggled
 * by Walk and read by Fill.
 */
#include "engine/rift/SubcellOutline.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/Exceptions.h"
#include "engine/rift/SubCellGrid.h"

using KVG::ExactSegment2;
using KVG::ExactSegmentArray;
using KVG::IntPoint2;
using KVG::RationalPoint2;

namespace {

IntPoint2 Rounded(const RationalPoint2& p)
{
    return IntPoint2{TruncatedFine(p.X, p.W), TruncatedFine(p.Y, p.W)};
}

// How far node v lies off the line P -> Q (twice the area).
int64_t Deviation(IntPoint2 v, IntPoint2 P, IntPoint2 Q) noexcept
{
    return (int64_t(v.y) - P.y) * (int64_t(Q.x) - P.x) - (int64_t(v.x) - P.x) * (int64_t(Q.y) - P.y);
}

} // namespace

void TriangleOutline(const KVG::ExactTriangle2* triangles, int32_t count, ExactSegmentArray& edges)
{
    edges.Clear();
    for (int32_t n = 0; n < count; ++n) {
        const KVG::ExactTriangle2& t = triangles[n];
        // Shared edges cancel only if neighbouring triangles run through them in opposite
        // directions, so the triangles must have one common orientation.
        for (int k = 0; k < 3; ++k)
            edges.AddOrCancel(ExactSegment2{t.V[k], t.V[(k + 1) % 3]});
    }
    for (int32_t g = 0; g + 1 < edges.count; ++g) {
        for (int32_t o = g + 1; o < edges.count; ++o) {
            // When no later edge starts where edge g ends, its loop is complete and edge g + 1
            // begins another.
            if (KVG::FinePointEqual(edges.items[o].p0, edges.items[g].p1)) {
                if (o != g + 1)
                    std::swap(edges.items[o], edges.items[g + 1]);
                break;
            }
        }
    }
}

SubcellParityWalk::SubcellParityWalk(int32_t a)
    : a_(a), H_(KVS::AllocBlock<uint8_t>((a + 1) * a)), V_(nullptr)
{
    try {
        V_ = KVS::AllocBlock<uint8_t>(a * (a + 1));
    } catch (...) {
        // The destructor does not run when the constructor throws.
        KVS::MemFree(H_);
        throw;
    }
}

SubcellParityWalk::~SubcellParityWalk()
{
    KVS::MemFree(H_);
    KVS::MemFree(V_);
}

void SubcellParityWalk::Reset() noexcept
{
    std::memset(H_, 0, size_t(a_ + 1) * a_);
    std::memset(V_, 0, size_t(a_) * (a_ + 1));
}

void SubcellParityWalk::Walk(const ExactSegmentArray& edges, int32_t X0, int32_t Y0, int32_t h)
{
    int32_t loopStart = -1;
    int32_t p = 0, q = 0;
    for (int32_t g = 0; g < edges.count; ++g) {
        const ExactSegment2& e = edges.items[g];
        const IntPoint2 P = Rounded(e.p0), Q = Rounded(e.p1);
        if (loopStart < 0) {
            loopStart = g;
            Snap(P, X0, Y0, h, p, q);
        }
        int32_t tp, tq;
        Snap(Q, X0, Y0, h, tp, tq);
        // Each step brings the node one closer to the target. From (0, 0) to (2, 1), with both
        // ends exactly on nodes, the walk toggles H(0, 0), V(0, 1) and H(1, 1).
        while (p != tp || q != tq) {
            bool stepP;
            if (q == tq)
                stepP = true;
            else if (p == tp)
                stepP = false;
            else {
                const int32_t p1 = p + (tp > p ? 1 : -1), q2 = q + (tq > q ? 1 : -1);
                const int64_t d1 = Deviation(IntPoint2{X0 + p1 * h, Y0 + q * h}, P, Q);
                const int64_t d2 = Deviation(IntPoint2{X0 + p * h, Y0 + q2 * h}, P, Q);
                stepP = std::llabs(d1) < std::llabs(d2);
            }
            if (stepP) {
                // Toggling makes a side walked there and back cancel out. A side is indexed by its
                // lower node, hence the decrement first when going down.
                if (tp > p)
                    H(q, p++) ^= 1;
                else
                    H(q, --p) ^= 1;
            } else {
                if (tq > q)
                    V(q++, p) ^= 1;
                else
                    V(--q, p) ^= 1;
            }
        }
        // Compared exactly, as distinct outline points can snap to the same node.
        if (KVG::FinePointEqual(e.p1, edges.items[loopStart].p0))
            loopStart = -1;
    }
}

void SubcellParityWalk::Snap(IntPoint2 x, int32_t X0, int32_t Y0, int32_t h, int32_t& p, int32_t& q) const
{
    // The added half step turns the truncating division into rounding: with h = 3840, an offset of
    // 1919 gives node 0 and 1920 gives node 1. Negative values are refused before dividing, since
    // small ones would truncate to node 0.
    const int64_t fp = int64_t(x.x) - (int64_t(X0) - h / 2), fq = int64_t(x.y) - (int64_t(Y0) - h / 2);
    if (fp < 0 || fq < 0)
        throw KVS::EInternal();
    p = int32_t(fp / h);
    q = int32_t(fq / h);
    if (p > a_ || q > a_)
        throw KVS::EInternal();
}
