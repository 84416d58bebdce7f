/*
 * Builds two displays of a fitted surface on the relaxed sub-cell grid: an indexed mesh whose
 * quads share vertices, and a flat list whose quads carry their own four vertices and split flags.
 * Both get a layout first, then walk the window cells, load CellNodes with the coefficients of a
 * plain cell or of each cut piece, and emit the sub-cells that belong to it. The indexed mesh also
 * needs SplitSectorsAt, which tells how many copies of a node the cuts require and which copy each
 * neighbouring sub-cell uses. CellNodes holds one cell at a time, so each Fill must precede the
 * quads read from it.
 */
#include "engine_inproc/displaymesh/SurfaceQuadMesh.h"

#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "engine/rift/SubCellGrid.h"
#include "engine/spline/BasisTable.h"
#include "engine_inproc/cutmesh/SubcellLayout.h"
#include "engine_inproc/displaymesh/CellNodes.h"
#include "geometry/ExactContainers3D.h"

namespace InProcess {

// The rows are freed while quadRows still holds their number; the fields are cleared afterwards,
// leaving an empty mesh that can be released again.
void SurfaceQuadMesh::Release() noexcept
{
    KVS::MemFree(vertices);
    FreeRows(quads, quadRows);
    vertices = nullptr;
    vertexCount = 0;
    quads = nullptr;
    quadRows = 0;
    quadCols = 0;
}

// Exchanges ownership without allocating, so a finished mesh can be handed over with no step that
// fails.
void SurfaceQuadMesh::Swap(SurfaceQuadMesh& other) noexcept
{
    std::swap(vertices, other.vertices);
    std::swap(vertexCount, other.vertexCount);
    std::swap(quads, other.quads);
    std::swap(quadRows, other.quadRows);
    std::swap(quadCols, other.quadCols);
}

namespace {

using DisplayMeshDetail::CellNodes;

// The sub-cells of window cell (i, j) that cut cell p covers, in row, then
// column order; calls f(p, q) with the cell-local sub-cell.
template <class F>
int32_t ForCoveredSubcells(const Table2D<int32_t>& pieceOf, int32_t a, int32_t i, int32_t j, int32_t piece, F&& f)
{
    // The count lets the indexed mesh compare the coverage of a cell's pieces with a * a.
    int32_t n = 0;
    for (int32_t p = 0; p < a; ++p)
        for (int32_t q = 0; q < a; ++q)
            if (pieceOf.rows[a * i + p][a * j + q] == piece) {
                f(p, q);
                ++n;
            }
    return n;
}

} // namespace

// Groups the up to four sub-cells around node (r, c) into sectors separated by split edges.
// Quadrants run round the node as (r - 1, c - 1), (r, c - 1), (r, c), (r - 1, c), and split[k] is
// the edge between quadrant k and the one after it. Each sector gets its own copy of the node's
// vertex.
NodeSectors SplitSectorsAt(const Table2D<SplitFlags>& flags, int32_t r, int32_t c)
{
    const int32_t R = flags.rowCount, C = flags.colCount;
    const int32_t qr[4] = {r - 1, r, r, r - 1}, qc[4] = {c - 1, c - 1, c, c};
    bool exists[4];
    for (int m = 0; m < 4; ++m)
        exists[m] = qr[m] >= 0 && qr[m] < R && qc[m] >= 0 && qc[m] < C;
    // The side of quadrant m on the edge toward its next and its previous
    // quadrant.
    auto side = [&](int m, int s) { return flags.rows[qr[m]][qc[m]].side[s] != 0; };
    bool split[4];
    int32_t splits = 0, present = 0;
    for (int k = 0; k < 4; ++k) {
        const int next = (k + 1) % 4;
        if (exists[k] && exists[next]) {
            // The side is the one by which the next quadrant faces this one. For k = 0 that is
            // side 3 of quadrant 1, its edge toward row r - 1.
            split[k] = side(next, (next + 2) % 4);
            splits += split[k];
        } else {
            split[k] = false;
            // An edge with a sub-cell on one side only lies on the border,
            // where nothing is cut.
            if ((exists[k] && side(k, (k + 1) % 4)) || (exists[next] && side(next, (next + 2) % 4)))
                throw KVS::EInternal();
        }
        present += exists[k];
    }
    NodeSectors out{{0, 0, 0, 0}, 1};
    if (present == 4) {
        int32_t before = 0;
        // Going round from quadrant 0, each split passed opens a new sector, but a quadrant with
        // no split between it and the return to quadrant 0 is joined to sector 0. Splits on edges
        // 0 and 2 give sectors 0, 1, 1, 0.
        for (int m = 1; m < 4; ++m) {
            before += split[m - 1];
            bool later = false;
            for (int k = m; k < 4; ++k)
                later = later || split[k];
            out.sector[m] = uint8_t(later ? before : 0);
        }
        // A single split ends at the node without separating anything, as one can still walk round
        // it, so one vertex is enough. Two or more splits give as many sectors as splits.
        out.count = uint8_t(splits > 1 ? splits : 1);
        return out;
    }
    // A border node: its quadrants in a row, cut by the edge between them.
    if (present == 2)
        for (int k = 0; k < 4; ++k)
            if (split[k]) {
                // The higher-numbered quadrant of the pair takes sector 1. For k = 3 the pair is 3
                // and 0, so that is quadrant 3 itself. A window corner has one quadrant and keeps
                // a single vertex.
                const int second = k == 3 ? 3 : k + 1;
                out.sector[second] = 1;
                out.count = 2;
            }
    return out;
}

namespace {

// Where each corner of a sub-cell stands among the quadrants of its node:
// corners (r, c + 1), (r + 1, c + 1), (r + 1, c), (r, c).
constexpr int kCornerQuadrant[4] = {1, 0, 3, 2};
// Row and column steps from the sub-cell to its corners, in the order of the table above. Corner 0
// is node (r, c + 1), from which the sub-cell lies in column c - 1 of that node's numbering, hence
// quadrant 1.
constexpr int32_t kCornerRow[4] = {0, 1, 1, 0};
constexpr int32_t kCornerCol[4] = {1, 1, 0, 0};

} // namespace

// Works in two passes: the first counts the copies of each node and assigns their indices, the
// second writes vertices and quads. The result is released first and receives the new mesh by the
// last swap, so an exception leaves it empty.
SurfaceQuadMesh& BuildSurfaceQuadMesh(const FittedFaultSurface& s, SurfaceQuadMesh& result, int32_t a,
                                      const RelaxWeights& weights, float tolerance)
{
    result.Release();
    CellNodes nodes(s, a);
    const int32_t J = nodes.CellRows(), K = nodes.CellCols();
    OwnedTable2D<SubcellShift> moves;
    OwnedTable2D<int32_t> pieceOf;
    OwnedTable2D<SplitFlags> flags;
    BuildOrientedSubcellLayout(s, moves, a, weights, tolerance, pieceOf, flags);
    const int32_t R = flags.rowCount, C = flags.colCount;
    // The loops index these tables by a * i + p and a * j + q without further checks, so their
    // sizes must fit the window exactly.
    if (R != J * a || C != K * a || pieceOf.rowCount != R || pieceOf.colCount != C || moves.rowCount != R + 1 ||
        moves.colCount != C + 1)
        throw KVS::EInternal();

    OwnedTable2D<NodeSectors> sectors(AllocTable2D<NodeSectors>(R + 1, C + 1), R + 1, C + 1);
    OwnedTable2D<int32_t> offsets(AllocTable2D<int32_t>(R + 1, C + 1), R + 1, C + 1);
    int64_t total = 0;
    for (int32_t r = 0; r <= R; ++r)
        for (int32_t c = 0; c <= C; ++c) {
            sectors.rows[r][c] = SplitSectorsAt(flags, r, c);
            // Offsets are a running sum: counts 1, 2, 1 give offsets 0, 1, 3 and a total of 4. The
            // sum is kept in 64 bits and tested before each narrowing; the test after the loop
            // covers the last node.
            if (total > INT32_MAX)
                throw KVS::ERange();
            offsets.rows[r][c] = int32_t(total);
            total += sectors.rows[r][c].count;
        }
    if (total > INT32_MAX)
        throw KVS::ERange();

    // The vertices and the quad table are made and filled in one step, so
    // that a failure half-way leaves neither.
    std::vector<uint8_t> written(size_t(total), 0);
    // Holds references to the locals of the enclosing function, so it is usable only during this
    // call.
    struct Emission {
        const FittedFaultSurface& s;
        CellNodes& nodes;
        const Table2D<SubcellShift>& moves;
        const Table2D<int32_t>& pieceOf;
        const Table2D<NodeSectors>& sectors;
        const Table2D<int32_t>& offsets;
        std::vector<uint8_t>& written;
        int32_t a, J, K;

        int32_t Fill(MeshVertex* vertices, int32_t vertexCount, QuadCorners** quads, int32_t, int32_t)
        {
            // Turns a sub-cell into four vertex indices. It reads positions from the cell-local
            // node table, so p + 1 and q + 1 may reach a, the table's last row and column.
            auto emit = [&](int32_t i, int32_t j, int32_t p, int32_t q, bool plain) {
                const int32_t r = a * i + p, c = a * j + q;
                QuadCorners& quad = quads[r][c];
                for (int k = 0; k < 4; ++k) {
                    const int32_t nr = r + kCornerRow[k], nc = c + kCornerCol[k];
                    const NodeSectors& ns = sectors.rows[nr][nc];
                    // The node's first copy plus the sector this sub-cell lies in. With offset 7
                    // and sector 1 the index is 8; a plain cell would take 7.
                    const int32_t v = offsets.rows[nr][nc] + (plain ? 0 : ns.sector[kCornerQuadrant[k]]);
                    quad.v[k] = v;
                    // The first quad to reach a copy sets its position; later quads reuse it, so
                    // the order of cells and pieces decides whose coefficients count.
                    if (!written[size_t(v)]) {
                        vertices[v] = nodes.At(p + kCornerRow[k], q + kCornerCol[k]);
                        written[size_t(v)] = 1;
                    }
                }
            };
            for (int32_t i = 0; i < J; ++i)
                for (int32_t j = 0; j < K; ++j) {
                    const CutCellRange range = s.cells.rows[i][j];
                    if (range.first == range.end) {
                        nodes.Fill(i, j, nullptr, moves);
                        for (int32_t p = 0; p < a; ++p)
                            for (int32_t q = 0; q < a; ++q)
                                emit(i, j, p, q, true);
                        continue;
                    }
                    int32_t covered = 0;
                    for (int32_t piece = range.first; piece < range.end; ++piece) {
                        // Pieces of one cell have their own coefficients, so the node table is
                        // computed anew for each before its sub-cells are emitted.
                        nodes.Fill(i, j, &s.cutCells.items[piece], moves);
                        covered += ForCoveredSubcells(pieceOf, a, i, j, piece,
                                                      [&](int32_t p, int32_t q) { emit(i, j, p, q, false); });
                    }
                    // An uncovered sub-cell would leave its quad without indices. With a = 3,
                    // pieces covering 5 and 4 sub-cells make the required 9.
                    if (covered != a * a)
                        throw KVS::EInternal();
                }
            // A copy that no quad reaches (a plain cell's corner at the end of
            // a split edge takes the first one) is still a defined point.
            for (int32_t v = 0; v < vertexCount; ++v)
                if (!written[size_t(v)])
                    vertices[v] = MeshVertex{0.0f, 0.0f, 0.0f};
            return vertexCount;
        }
    } emission{s, nodes, moves, pieceOf, sectors, offsets, written, a, J, K};
    KVG::CellMeshTable<QuadCorners, MeshVertex> table;
    table.Assign(emission, int32_t(total), R, C);

    SurfaceQuadMesh mesh;
    // Each pointer is replaced by null as it is taken, so that the table and the mesh do not both
    // hold the same block.
    mesh.vertices = std::exchange(table.vertices, nullptr);
    mesh.vertexCount = uint32_t(std::exchange(table.vertexCount, 0));
    mesh.quads = std::exchange(table.cells, nullptr);
    mesh.quadRows = std::exchange(table.rowCount, 0);
    mesh.quadCols = uint32_t(std::exchange(table.colCount, 0));
    result.Swap(mesh);
    return result;
}

// Shares no vertices: neighbouring quads repeat their common corners, so no sectors or offsets are
// needed and cuts show in the split flags. The quads follow the order of cells, then pieces, then
// sub-cells, and not the rows of the whole grid.
KVS::Array<MeshQuad>& BuildSurfaceQuadList(const FittedFaultSurface& s, KVS::Array<MeshQuad>& result, int32_t a,
                                           const RelaxWeights& weights, float tolerance)
{
    KVS::DynArrayClear(result);
    CellNodes nodes(s, a);
    const int32_t J = nodes.CellRows(), K = nodes.CellCols();
    OwnedTable2D<SubcellShift> moves;
    OwnedTable2D<int32_t> pieceOf;
    OwnedTable2D<SubcellSides> flags;
    BuildSubcellLayout(s, moves, a, weights, tolerance, pieceOf, flags);
    const int32_t R = flags.rowCount, C = flags.colCount;
    if (R != J * a || C != K * a || pieceOf.rowCount != R || pieceOf.colCount != C || moves.rowCount != R + 1 ||
        moves.colCount != C + 1)
        throw KVS::EInternal();
    int32_t count = 0;
    // There is one quad per sub-cell, and the list's length is a 32-bit number.
    if (KVS::MulInt32Checked(&count, R, C))
        throw KVS::EOverflow();

    // The quads in generation order, written into the list in one call.
    struct Emission {
        const FittedFaultSurface& s;
        CellNodes& nodes;
        const Table2D<SubcellShift>& moves;
        const Table2D<int32_t>& pieceOf;
        const Table2D<SubcellSides>& flags;
        int32_t a, J, K;

        void Fill(MeshQuad* items, int32_t count)
        {
            int32_t n = 0;
            auto emit = [&](int32_t p, int32_t q, const SubcellSides* sides) {
                // Stops before a write past the end of the list.
                if (n >= count)
                    throw KVS::EInternal();
                MeshQuad& quad = items[n++];
                quad.v[0] = nodes.At(p, q);
                quad.v[1] = nodes.At(p, q + 1);
                quad.v[2] = nodes.At(p + 1, q + 1);
                quad.v[3] = nodes.At(p + 1, q);
                // The corners run (p, q), (p, q + 1), (p + 1, q + 1), (p + 1, q), so edge k joins
                // corner k to the next one. These edges are bottom, right, top, left, while the
                // sides are numbered left, top, right, bottom; 3 - k converts one to the other.
                for (int k = 0; k < 4; ++k)
                    quad.split[k] = sides ? uint8_t(sides->side[3 - k] != 0) : uint8_t(0);
            };
            for (int32_t i = 0; i < J; ++i)
                for (int32_t j = 0; j < K; ++j) {
                    const CutCellRange range = s.cells.rows[i][j];
                    if (range.first == range.end) {
                        nodes.Fill(i, j, nullptr, moves);
                        for (int32_t p = 0; p < a; ++p)
                            for (int32_t q = 0; q < a; ++q)
                                emit(p, q, nullptr);
                        continue;
                    }
                    for (int32_t piece = range.first; piece < range.end; ++piece) {
                        nodes.Fill(i, j, &s.cutCells.items[piece], moves);
                        ForCoveredSubcells(pieceOf, a, i, j, piece, [&](int32_t p, int32_t q) {
                            emit(p, q, &flags.rows[a * i + p][a * j + q]);
                        });
                    }
                }
            // Too few quads means that some sub-cell named a piece outside its cell's range, and
            // the tail of the list would be unset.
            if (n != count)
                throw KVS::EInternal();
        }
    } emission{s, nodes, moves, pieceOf, flags, a, J, K};
    KVG::Array52<MeshQuad> list;
    list.Assign(emission, count);
    // Assigned after the list has been filled, so an exception from Fill leaves the result
    // cleared.
    result = KVS::Array<MeshQuad>{list.items, list.count};
    return result;
}

} // namespace InProcess
