#include "engine/rift/SubCellGrid.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/CheckedArith.h"
#include "engine/exact/ExactContainers.h"
#include "engine/exact/ExactKernels.h"
#include "engine/rift/MeshAdoption.h"

using KVG::ExactSegment2;
using KVG::ExactSegmentArray;
using KVG::IntPoint2;
using KVG::RationalPoint2;

void RequireSubcellGridRatio(int32_t a)
{
    if (!IsSubcellGridRatio(a))
        throw KVS::EInternal();
}

void RequireTriangulationRatio(int32_t a)
{
    if (!IsTriangulationRatio(a))
        throw KVS::EParam();
}

SubcellGridSize SubcellGridOf(CellPair lo, CellPair hi, int32_t a)
{
    const int64_t cellRows = int64_t(hi.row) - lo.row, cellCols = int64_t(hi.col) - lo.col;
    if (cellRows < 0 || cellCols < 0 || a < 0)
        throw KVS::ERange();
    const int64_t rows = cellRows * a, cols = cellCols * a;
    if (rows > INT32_MAX || cols > INT32_MAX)
        throw KVS::EOverflow();
    return SubcellGridSize{int32_t(rows), int32_t(cols)};
}

int32_t TruncatedFine(const KVG::Fine96& X, const KVG::Fine64& W)
{
    const KVG::Fine96 q = KVG::FineDivide(X, W);
    if (q.NotInt32())
        KVG::ThrowFineOverflow();
    return int32_t(q.h[0]);
}

namespace {

IntPoint2 Rounded(const RationalPoint2& p)
{
    return IntPoint2{TruncatedFine(p.X, p.W), TruncatedFine(p.Y, p.W)};
}

// The outline of the union of an entry's triangles: every edge that a
// neighbouring triangle of the entry does not cancel, oriented as in its
// triangle; then ordered into closed loops of consecutive edges.
template <int K>
void Outline(const RiftCellEntryT<K>& entry, ExactSegmentArray& edges)
{
    edges.Clear();
    for (const KVG::RationalTriangle2& t : entry.triangles) {
        for (int k = 0; k < 3; ++k)
            edges.AddOrCancel(ExactSegment2{t.V[k], t.V[(k + 1) % 3]});
    }
    for (int32_t g = 0; g + 1 < edges.count; ++g) {
        for (int32_t o = g + 1; o < edges.count; ++o) {
            if (KVG::FinePointEqual(edges.items[o].p0, edges.items[g].p1)) {
                if (o != g + 1)
                    std::swap(edges.items[o], edges.items[g + 1]);
                break;
            }
        }
    }
}

// The parity marks of one entry's digitised outline: H[q][p] the sub-grid
// side from vertex (p, q) to (p + 1, q), V[q][p] the side from (p, q) to
// (p, q + 1), vertices counted in the cell from 0 to a.
class ParityWalk {
public:
    explicit ParityWalk(int32_t a) : a_(a), H_(KVS::AllocBlock<uint8_t>((a + 1) * a)), V_(KVS::AllocBlock<uint8_t>(a * (a + 1)))
    {
    }
    ParityWalk(const ParityWalk&) = delete;
    ParityWalk& operator=(const ParityWalk&) = delete;
    ~ParityWalk()
    {
        KVS::MemFree(H_);
        KVS::MemFree(V_);
    }

    void Reset() noexcept
    {
        std::memset(H_, 0, size_t(a_ + 1) * a_);
        std::memset(V_, 0, size_t(a_) * (a_ + 1));
    }
    uint8_t& H(int32_t q, int32_t p) noexcept { return H_[int64_t(q) * a_ + p]; }
    uint8_t& V(int32_t q, int32_t p) noexcept { return V_[int64_t(q) * (a_ + 1) + p]; }

    // Walks the loops of the outline over the sub-vertices of the cell with
    // fine origin (X0, Y0), toggling the sides stepped over.
    void Walk(const ExactSegmentArray& edges, int32_t X0, int32_t Y0, int32_t h)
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
            if (KVG::FinePointEqual(e.p1, edges.items[loopStart].p0))
                loopStart = -1;
        }
    }

private:
    // The nearest sub-vertex of the cell.
    void Snap(IntPoint2 x, int32_t X0, int32_t Y0, int32_t h, int32_t& p, int32_t& q) const
    {
        const int64_t fp = int64_t(x.x) - (int64_t(X0) - h / 2), fq = int64_t(x.y) - (int64_t(Y0) - h / 2);
        if (fp < 0 || fq < 0)
            throw KVS::EInternal();
        p = int32_t(fp / h);
        q = int32_t(fq / h);
        if (p > a_ || q > a_)
            throw KVS::EInternal();
    }
    // How far sub-vertex v lies off the line P -> Q (twice the area).
    static int64_t Deviation(IntPoint2 v, IntPoint2 P, IntPoint2 Q) noexcept
    {
        return (int64_t(v.y) - P.y) * (int64_t(Q.x) - P.x) - (int64_t(v.x) - P.x) * (int64_t(Q.y) - P.y);
    }

    int32_t a_;
    uint8_t* H_;
    uint8_t* V_;
};

template <int K>
bool SharedBlocksDiffer(const RiftCellEntryT<K>& A, const RiftCellEntryT<K>& B, int dr, int dc) noexcept
{
    for (int r = 0; r + dr < K; ++r)
        for (int c = 0; c + dc < K; ++c)
            if (A.blocks[r + dr][c + dc] != B.blocks[r][c])
                return true;
    return false;
}

template <int K, class Real>
void CutPieces(const RiftFieldContextT<K, Real>& context, int32_t a, SubcellCut& out)
{
    RequireSubcellGridRatio(a);
    const SubcellGridSize size = SubcellGridOf(context.lo, context.hi, a);
    const RiftGeometry<K>& geometry = context.geometry;
    if (!geometry.entries || !geometry.ranges)
        throw KVS::EInvalidPtr();
    const RiftCellEntryTableT<K>& table = *geometry.entries;
    const int32_t cellRows = context.hi.row - context.lo.row, cellCols = context.hi.col - context.lo.col;
    const int32_t h = kFinePerCell / a;

    SubcellCut cut;
    AssignFilledTable<int32_t>(cut.pieces, size.rows, size.cols, 0);
    AssignFilledTable(cut.sides, size.rows, size.cols, SubcellSides{});
    const auto range = [&](int32_t i, int32_t j) { return FieldCellEntries(geometry, context.lo, i, j); };
    const auto cut_ = [&](int32_t i, int32_t j) {
        const EntryRange e = range(i, j);
        return e.first < e.end;
    };

    ParityWalk walk(a);
    ExactSegmentArray edges;
    struct FreeEdges {
        ExactSegmentArray& e;
        ~FreeEdges() { e.Clear(); }
    } freeEdges{edges};
    for (int32_t i = 0; i < cellRows; ++i) {
        for (int32_t j = 0; j < cellCols; ++j) {
            const EntryRange er = range(i, j);
            if (er.first >= er.end)
                continue;
            for (int32_t k = 0; k < a; ++k)
                for (int32_t l = 0; l < a; ++l)
                    cut.pieces.rows[i * a + k][j * a + l] = -1;
            const int32_t X0 = int32_t((int64_t(context.lo.col) + j) * kFinePerCell);
            const int32_t Y0 = int32_t((int64_t(context.lo.row) + i) * kFinePerCell);
            for (int32_t e = er.first; e < er.end; ++e) {
                Outline(table.entries.items[e], edges);
                walk.Reset();
                walk.Walk(edges, X0, Y0, h);
                for (int32_t k = 0; k < a; ++k) {
                    for (int32_t l = 0; l < a; ++l) {
                        if (walk.H(k, l) && walk.V(k, l)) {
                            cut.pieces.rows[i * a + k][j * a + l] = e;
                            walk.H(k + 1, l) ^= 1;
                            walk.V(k, l + 1) ^= 1;
                        }
                    }
                }
            }
            // A sub-cell between two digitised outlines goes to the entry
            // holding its centre.
            for (int32_t k = 0; k < a; ++k) {
                for (int32_t l = 0; l < a; ++l) {
                    int32_t& piece = cut.pieces.rows[i * a + k][j * a + l];
                    if (piece < 0)
                        piece = LocateRiftEntryAtFine(table, er, IntPoint2{X0 + l * h + h / 2, Y0 + k * h + h / 2});
                }
            }
        }
    }

    const auto entry = [&](int32_t r, int32_t c) -> const RiftCellEntryT<K>& {
        return table.entries.items[cut.pieces.rows[r][c]];
    };
    const auto flagColumns = [&](int32_t r, int32_t c) {  // between (r, c) and (r, c + 1)
        cut.sides.rows[r][c].side[2] = 1;
        cut.sides.rows[r][c + 1].side[0] = 1;
    };
    const auto flagRows = [&](int32_t r, int32_t c) {  // between (r, c) and (r + 1, c)
        cut.sides.rows[r][c].side[1] = 1;
        cut.sides.rows[r + 1][c].side[3] = 1;
    };
    for (int32_t i = 0; i < cellRows; ++i) {
        for (int32_t j = 0; j < cellCols; ++j) {
            if (!cut_(i, j))
                continue;
            for (int32_t k = 0; k < a; ++k) {
                const int32_t r = i * a + k;
                if (j > 0 && cut_(i, j - 1) && SharedBlocksDiffer(entry(r, j * a - 1), entry(r, j * a), 0, 1))
                    flagColumns(r, j * a - 1);
                for (int32_t l = 0; l + 1 < a; ++l) {
                    const int32_t c = j * a + l;
                    if (cut.pieces.rows[r][c] != cut.pieces.rows[r][c + 1] &&
                        SharedBlocksDiffer(entry(r, c), entry(r, c + 1), 0, 0))
                        flagColumns(r, c);
                }
            }
            for (int32_t l = 0; l < a; ++l) {
                const int32_t c = j * a + l;
                if (i > 0 && cut_(i - 1, j) && SharedBlocksDiffer(entry(i * a - 1, c), entry(i * a, c), 1, 0))
                    flagRows(i * a - 1, c);
                for (int32_t k = 0; k + 1 < a; ++k) {
                    const int32_t r = i * a + k;
                    if (cut.pieces.rows[r][c] != cut.pieces.rows[r + 1][c] &&
                        SharedBlocksDiffer(entry(r, c), entry(r + 1, c), 0, 0))
                        flagRows(r, c);
                }
            }
        }
    }
    out.pieces.Swap(cut.pieces);
    out.sides.Swap(cut.sides);
}

} // namespace

template <int K, class Real>
void CutCellPieces(const RiftFieldContextT<K, Real>& context, int32_t a, SubcellCut& out)
{
    out.pieces.Reset();
    out.sides.Reset();
    out.shifts.Reset();
    CutPieces(context, a, out);
}

template <int K, class Real>
void CutCells(const RiftFieldContextT<K, Real>& context, int32_t a, const MeshAdoptionParameters<Real>& parameters,
              Real tolerance, SubcellCut& out, const AdoptionProgress& progress)
{
    out.pieces.Reset();
    out.sides.Reset();
    out.shifts.Reset();
    SubcellCut cut;
    CutPieces(context, a, cut);
    double wide[6];
    for (int k = 0; k < 6; ++k)
        wide[k] = double(parameters.item[k]);
    AdoptSubcellMesh(cut.sides, wide, double(tolerance), cut.shifts, progress);
    out.pieces.Swap(cut.pieces);
    out.sides.Swap(cut.sides);
    out.shifts.Swap(cut.shifts);
}

#define SUBCELL_GRID_FOR(K, Real)                                                                                 \
    template void CutCellPieces<K, Real>(const RiftFieldContextT<K, Real>&, int32_t, SubcellCut&);                \
    template void CutCells<K, Real>(const RiftFieldContextT<K, Real>&, int32_t, const MeshAdoptionParameters<Real>&, \
                                    Real, SubcellCut&, const AdoptionProgress&);

SUBCELL_GRID_FOR(3, float)
SUBCELL_GRID_FOR(3, double)
SUBCELL_GRID_FOR(4, float)
SUBCELL_GRID_FOR(4, double)
#undef SUBCELL_GRID_FOR
