/*
 * Divides the cells of a field window into sub-cells and records which rift entry owns each
 * sub-cell of a cut cell and across which sides the field jumps. CutPieces works in two passes:
 * the first digitises the entries' outlines into piece numbers, the second compares the
 * coefficient blocks of adjacent pieces and so needs the numbers on both sides of a border.
 * CutCellPieces stops there, while CutCells goes on to derive the vertex shifts from the side
 * flags. Results are built in local tables and swapped out at the end, so an exception leaves no
 * half-filled ones behind.
 */
#include "engine/rift/SubCellGrid.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/CheckedArith.h"
#include "engine/exact/ExactContainers.h"
#include "engine/exact/ExactKernels.h"
#include "engine/rift/MeshAdoption.h"
#include "engine/rift/SubcellOutline.h"

using KVG::ExactSegment2;
using KVG::ExactSegmentArray;
using KVG::IntPoint2;
using KVG::RationalPoint2;

void RequireSubcellGridRatio(int32_t a)
{
    // A passing ratio makes the step 15360 / a even, so sub-cell centres are whole fine
    // coordinates; 7 fails since 7680 % 7 is 1.
    if (!IsSubcellGridRatio(a))
        throw KVS::EInternal();
}

void RequireTriangulationRatio(int32_t a)
{
    // Only the step itself has to be whole here: 1024 passes with a step of 15, though the
    // sub-cell rule refuses it because 15 has no whole half.
    if (!IsTriangulationRatio(a))
        throw KVS::EParam();
}

SubcellGridSize SubcellGridOf(CellPair lo, CellPair hi, int32_t a)
{
    const int64_t cellRows = int64_t(hi.row) - lo.row, cellCols = int64_t(hi.col) - lo.col;
    if (cellRows < 0 || cellCols < 0 || a < 0)
        throw KVS::ERange();
    // The differences stay below 2^32 and a below 2^31, so the 64-bit products cannot overflow
    // before the int32 test.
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

// Compares two entries on the support nodes they share, B lying dr rows and dc columns further on
// than A. With K = 3 and dc = 1, columns 1 and 2 of A meet columns 0 and 1 of B; offsets of 0
// compare the full blocks of two entries of one cell.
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

    SubcellParityWalk walk(a);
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
            // -1 marks sub-cells not yet claimed, kept apart from the 0 of uncut cells, which is
            // also a valid entry index.
            for (int32_t k = 0; k < a; ++k)
                for (int32_t l = 0; l < a; ++l)
                    cut.pieces.rows[i * a + k][j * a + l] = -1;
            const int32_t X0 = int32_t((int64_t(context.lo.col) + j) * kFinePerCell);
            const int32_t Y0 = int32_t((int64_t(context.lo.row) + i) * kFinePerCell);
            for (int32_t e = er.first; e < er.end; ++e) {
                const KVS::Array<KVG::RationalTriangle2>& triangles = table.entries.items[e].triangles;
                TriangleOutline(triangles.items, triangles.count, edges);
                // Fill leaves marks set, and they would corrupt the parity of the next outline.
                walk.Reset();
                walk.Walk(edges, X0, Y0, h);
                walk.Fill([&](int32_t k, int32_t l) { cut.pieces.rows[i * a + k][j * a + l] = e; });
            }
            // A sub-cell between two digitised outlines goes to the entry
            // holding its centre.
            for (int32_t k = 0; k < a; ++k) {
                for (int32_t l = 0; l < a; ++l) {
                    int32_t& piece = cut.pieces.rows[i * a + k][j * a + l];
                    // With a = 4, h is 3840 and the centre of sub-cell (0, 1) lies at (X0 + 5760,
                    // Y0 + 1920).
                    if (piece < 0)
                        piece = LocateRiftEntryAtFine(table, er, IntPoint2{X0 + l * h + h / 2, Y0 + k * h + h / 2});
                }
            }
        }
    }

    // Meaningful only for sub-cells of cut cells: elsewhere the piece is 0 and would name the
    // table's first entry, hence the cut_ tests on neighbours before the calls below.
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
                // Each border between cells is handled once, from its higher-numbered cell: at a =
                // 4 and j = 1 it lies between columns 3 and 4. A border with an uncut neighbour
                // gets no flag.
                if (j > 0 && cut_(i, j - 1) && SharedBlocksDiffer(entry(r, j * a - 1), entry(r, j * a), 0, 1))
                    flagColumns(r, j * a - 1);
                for (int32_t l = 0; l + 1 < a; ++l) {
                    const int32_t c = j * a + l;
                    // Different pieces may still use the same blocks, and then the field does not
                    // jump between them.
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

// The template bodies live in this source file, so a further order or scalar type needs its own
// line here to link.
SUBCELL_GRID_FOR(3, float)
SUBCELL_GRID_FOR(3, double)
SUBCELL_GRID_FOR(4, float)
SUBCELL_GRID_FOR(4, double)
#undef SUBCELL_GRID_FOR
