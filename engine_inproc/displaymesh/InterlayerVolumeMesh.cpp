/*
 * Turns the three coefficient layers of an interlayer into hexahedra stacked in L levels over the
 * sub-cells of a window. Build checks the tables, obtains one sub-cell layout shared by the
 * levels, then goes cell by cell: fill computes the sub-node vertices of a plain cell or cut piece
 * at levels 0 to L into scratch buffers, and emit reads them back as corners. So fill has to run
 * for a piece before emit does. The work goes into a local grid that is swapped into the result at
 * the end. The two public functions differ in whether the corners carry a random-field value.
 */
#include "engine_inproc/displaymesh/InterlayerVolumeMesh.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "engine_inproc/cutmesh/SubcellLayout.h"
#include "engine_inproc/displaymesh/CellNodes.h"

namespace InProcess {

namespace {

using DisplayMeshDetail::CellNodes;

// BlockIndices later checks coefficient numbers against columnCount, so demanding that it equal
// coefficientCount lets fill index the three layers without further tests. A null layer passes
// when there are no columns to read.
void CheckLayers(const InterlayerResult& m)
{
    if (m.rowCount != 3 || !m.layers || m.columnCount != m.coefficientCount)
        throw KVS::EInternal();
    for (int32_t k = 0; k < 3; ++k)
        if (!m.layers[k] && m.columnCount > 0)
            throw KVS::EInternal();
}

// The blend in fill reads three neighbouring layers, hence the minimum of three, and indexes rows
// and columns by window node, hence the shape of the node table.
void CheckRandomTable(const LayeredInterlayerResult& m)
{
    const SharedRandomTable& t = m.randomTable;
    if (t.layerCount < 3 || !t.layers || t.rowCount != m.nodes.rowCount || t.columnCount != m.nodes.colCount)
        throw KVS::EInternal();
    for (int32_t k = 0; k < t.layerCount; ++k) {
        if (!t.layers[k])
            throw KVS::EInternal();
        for (int32_t r = 0; r < t.rowCount; ++r)
            if (!t.layers[k][r])
                throw KVS::EInternal();
    }
}

// The corner type decides at compile time: MeshPointA takes the value narrowed to float, a plain
// vertex drops it.
template <class Corner>
Corner Point(const MeshVertex& v, double value) noexcept
{
    if constexpr (std::is_same_v<Corner, MeshPointA>)
        return MeshPointA{v.x, v.y, v.z, float(value)};
    else
        return v;
}

template <class Hex, class Member>
void Build(const Member& m, LayerHexGridT<Hex>& result, int32_t L, int32_t a, const RelaxWeights& weights,
           float tolerance, const LayeredInterlayerResult* layered)
{
    result.Release();
    if (L < 1)
        throw KVS::ERange();
    CheckLayers(m);
    if (layered)
        CheckRandomTable(*layered);
    // The layers stand in for the values only in their count.
    SharedFloatArray count{nullptr, m.layers[0], m.columnCount};
    // CellNodes keeps references to m and count, so both must outlive it. Its constructor also
    // checks a, the cell ranges and the J + 2 by K + 2 shape of the node table, which the loops
    // below rely on.
    CellNodes nodes(m, a, count);
    const int32_t J = nodes.CellRows(), K = nodes.CellCols();
    OwnedTable2D<SubcellShift> moves;
    OwnedTable2D<int32_t> pieceOf;
    OwnedTable2D<SubcellSides> flags;
    BuildSubcellLayout(m, moves, a, weights, tolerance, pieceOf, flags);
    const int32_t R = flags.rowCount, C = flags.colCount;
    // The moves belong to nodes, so they need one more row and column than the sub-cells. With J =
    // 2, K = 3 and a = 4 there are 8 x 12 sub-cells and 9 x 13 nodes.
    if (R != J * a || C != K * a || pieceOf.rowCount != R || pieceOf.colCount != C || moves.rowCount != R + 1 ||
        moves.colCount != C + 1)
        throw KVS::EInternal();
    int32_t cells = 0, total = 0;
    if (KVS::MulInt32Checked(&cells, R, C) || KVS::MulInt32Checked(&total, cells, L))
        throw KVS::EOverflow();

    LayerHexGridT<Hex> grid;
    // The level pointers start as zero and the sizes are set before the level tables exist,
    // because Release visits L entries if a later allocation throws.
    grid.items = static_cast<Hex***>(KVS::MemAllocZeroed(size_t(L), sizeof(Hex**)));
    grid.L = L;
    grid.R = R;
    grid.C = C;
    for (int32_t k = 0; k < L; ++k)
        grid.items[k] = AllocTable2D<Hex>(R, C);

    // Levels 0..L of one cell's sub-nodes.
    const size_t side = size_t(a + 1);
    // Stored by level, then row, then column. With a = 2 the side is 3, so level 1, p = 2, q = 0
    // sits at (1 * 3 + 2) * 3 + 0 = 15.
    std::vector<MeshVertex> level(side * side * size_t(L + 1));
    std::vector<double> value(side * side * size_t(L + 1), 0.0);
    auto fill = [&](int32_t i, int32_t j, const CutCell* cut) {
        int32_t index[3][3];
        nodes.BlockIndices(i, j, cut, index);
        for (int32_t k = 0; k <= L; ++k) {
            // For L = 4 and k = 1, t is 0.25 and the weights are 0.5625, 0.375 and 0.0625, which
            // sum to 1. The end levels reproduce the previous and next layers.
            const double t = double(k) / L;
            // Bernstein weights of the three layers: previous, mean, next.
            const double b[3] = {(1.0 - t) * (1.0 - t), 2.0 * t * (1.0 - t), t * t};
            double B[3][3];
            for (int u = 0; u < 3; ++u)
                for (int v = 0; v < 3; ++v) {
                    const int32_t n = index[u][v];
                    B[u][v] = b[0] * m.layers[0][n] + b[1] * m.layers[1][n] + b[2] * m.layers[2][n];
                }
            // Each call overwrites the single node table inside nodes, so its vertices are copied
            // out before the next level.
            nodes.FillBlock(i, j, B, moves);
            for (int32_t p = 0; p <= a; ++p)
                for (int32_t q = 0; q <= a; ++q)
                    level[(size_t(k) * side + size_t(p)) * side + size_t(q)] = nodes.At(p, q);
            if (!layered)
                continue;
            const SharedRandomTable& rt = layered->randomTable;
            const int32_t d = rt.layerCount;
            // The d layers form d - 2 spans, g being the span and s the place within it. With d =
            // 5, t = 0.5 gives e = 1.5, g = 1, s = 0.5 and weights 0.125, 0.75, 0.125 on layers 1
            // to 3. At t = 1 the floor would be 3, one span too far; the clamp holds g at 2 with s
            // = 1.
            const double e = t * (d - 2);
            const int32_t g = std::clamp(int32_t(std::floor(e)), int32_t(0), d - 3);
            const double s = e - g;
            const double w[3] = {0.5 * (1.0 - s) * (1.0 - s), 0.5 + s - s * s, 0.5 * s * s};
            double nodeValue[3][3];
            // The field is read by window node and not through the cut cell's coefficients, so
            // pieces of one cell get the same values.
            for (int u = 0; u < 3; ++u)
                for (int v = 0; v < 3; ++v) {
                    double x = 0.0;
                    for (int h = 0; h < 3; ++h)
                        x += w[h] * rt.layers[g + h][i + u][j + v];
                    nodeValue[u][v] = x;
                }
            for (int32_t p = 0; p <= a; ++p)
                for (int32_t q = 0; q <= a; ++q) {
                    const double* wr = nodes.Weights(p);
                    const double* wc = nodes.Weights(q);
                    double x = 0.0;
                    for (int u = 0; u < 3; ++u)
                        for (int v = 0; v < 3; ++v)
                            x += wr[u] * nodeValue[u][v] * wc[v];
                    value[(size_t(k) * side + size_t(p)) * side + size_t(q)] = x;
                }
        }
    };
    auto corner = [&](int32_t k, int32_t p, int32_t q) {
        const size_t at = (size_t(k) * side + size_t(p)) * side + size_t(q);
        return Point<std::remove_cvref_t<decltype(grid.items[0][0][0].corners[0])>>(level[at], value[at]);
    };
    int32_t written = 0;
    // Writes the whole column of L hexahedra over one sub-cell; r and c are its place in the
    // window, p and q its place in the cell.
    auto emit = [&](int32_t i, int32_t j, int32_t p, int32_t q, bool plain) {
        const int32_t r = a * i + p, c = a * j + q;
        const SubcellSides sides = flags.rows[r][c];
        for (int32_t k = 0; k < L; ++k) {
            Hex& h = grid.items[k][r][c];
            h.corners[0] = corner(k, p, q);
            h.corners[1] = corner(k, p + 1, q);
            h.corners[2] = corner(k, p + 1, q + 1);
            h.corners[3] = corner(k, p, q + 1);
            h.corners[4] = corner(k + 1, p + 1, q);
            h.corners[5] = corner(k + 1, p, q);
            h.corners[6] = corner(k + 1, p, q + 1);
            h.corners[7] = corner(k + 1, p + 1, q + 1);
            h.faces[0] = 0;
            // Sides 0, 1, 2, 3 are left, top, right, bottom, which the face order takes as 0, 3,
            // 1, 2. A plain cell reports no split even where its flags are set.
            h.faces[1] = plain ? 0 : uint8_t(sides.side[0] != 0);
            h.faces[2] = plain ? 0 : uint8_t(sides.side[3] != 0);
            h.faces[3] = plain ? 0 : uint8_t(sides.side[1] != 0);
            h.faces[4] = plain ? 0 : uint8_t(sides.side[2] != 0);
            h.faces[5] = 0;
            ++written;
        }
    };
    for (int32_t i = 0; i < J; ++i)
        for (int32_t j = 0; j < K; ++j) {
            const CutCellRange range = m.cells.rows[i][j];
            if (range.first == range.end) {
                fill(i, j, nullptr);
                for (int32_t p = 0; p < a; ++p)
                    for (int32_t q = 0; q < a; ++q)
                        emit(i, j, p, q, true);
                continue;
            }
            for (int32_t piece = range.first; piece < range.end; ++piece) {
                fill(i, j, &m.cutCells.items[piece]);
                for (int32_t p = 0; p < a; ++p)
                    for (int32_t q = 0; q < a; ++q)
                        if (pieceOf.rows[a * i + p][a * j + q] == piece)
                            emit(i, j, p, q, false);
            }
        }
    // A sub-cell whose pieceOf entry lies outside its cell's range is skipped above, leaving
    // zeroed or unset hexahedra; the count falls short and the grid is discarded.
    if (written != total)
        throw KVS::EInternal();
    result.Swap(grid);
}

} // namespace

LayerHexGrid& BuildInterlayerVolumeMesh(const InterlayerResult& member, LayerHexGrid& result, int32_t L, int32_t a,
                                        const RelaxWeights& weights, float tolerance)
{
    Build(member, result, L, a, weights, tolerance, nullptr);
    return result;
}

LayerHexGridA& BuildLayeredInterlayerVolumeMesh(const LayeredInterlayerResult& member, LayerHexGridA& result,
                                                int32_t L, int32_t a, const RelaxWeights& weights, float tolerance)
{
    // The member goes in twice: as the source of the geometry and, by pointer, as the source of
    // the random table.
    Build(member, result, L, a, weights, tolerance, &member);
    return result;
}

} // namespace InProcess
