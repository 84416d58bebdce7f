/*
 * Turns the loose edges left by clipping a triangle into closed loops and keeps the loops of
 * neighbouring triangles cut at the same points. NormalizeLoops runs four passes over one edge
 * array, each relying on the state the previous one left. ShareSidePoints copies the points on a
 * triangle's side to the triangle across it, found by the side read backwards in the same part or
 * in a continuing part of the next cell. Normalizing must come first, since its last pass would
 * merge the copied points away again.
 */
#include "engine_gen1/meshes/ClippedLoops.h"

#include <algorithm>
#include <climits>

#include "engine_gen1/faults/TsroGridMetric.h"
#include "engine_gen1/meshes/CellPartStencils.h"
#include "engine_gen1/meshes/MeshExactOps.h"

namespace KVG {

namespace {

bool Same(const ExactPoint3& a, const ExactPoint3& b)
{
    return ExactPoint3::Equals(a, b);
}

// Splits at inner start points, the edges this appends included.
void SplitAtInnerPoints(ExactEdgeArray& E)
{
    // Both loops read E.count anew, so appended remainders are visited too. With starts at 3 and 7
    // inside 0 → 10, meeting 3 first leaves 0 → 3 and appends 3 → 10, which is split at 7 on its
    // own turn.
    for (int32_t i = 0; i < E.count; ++i) {
        for (int32_t j = 0; j < E.count; ++j) {
            if (j == i)
                continue;
            // A copy, because the append may move the items this point lives in.
            const ExactPoint3 p = E.items[j].start;
            if (ExactPointInsideEdge(p, E.items[i])) {
                const ExactPoint3 end = E.items[i].end;
                E.AppendPoints(p, end);
                E.items[i].end = p;
            }
        }
    }
}

void CancelOppositePairs(ExactEdgeArray& E)
{
    for (int32_t c = E.count - 1; c >= 0; --c) {
        for (int32_t k = c + 1; k < E.count; ++k) {
            if (Same(E.items[c].start, E.items[k].end) && Same(E.items[c].end, E.items[k].start)) {
                // k lies behind c, so erasing it first leaves c's index valid. One edge cancels
                // one reverse edge: two A → B and one B → A leave one A → B.
                E.Erase(k);
                E.Erase(c);
                break;
            }
        }
    }
}

void ChainIntoLoops(ExactEdgeArray& E)
{
    // s is the first edge of the open chain and b its last; everything before s already forms
    // closed loops.
    int32_t s = 0, b = 0;
    while (b < E.count) {
        int32_t k = b + 1;
        while (k < E.count && !Same(E.items[k].start, E.items[b].end))
            ++k;
        if (k >= E.count)
            throw KVS::EInternal();
        std::rotate(E.items + b + 1, E.items + k, E.items + k + 1);
        ++b;
        for (int32_t a = s; a < b; ++a) {
            if (Same(E.items[b].end, E.items[a].start)) {
                // The closed run a .. b moves to s and the unfinished edges before it follow: with
                // s = 0, a = 2, b = 4, edges 2 to 4 go to places 0 to 2, and the chain restarts at
                // 3.
                std::rotate(E.items + s, E.items + a, E.items + b + 1);
                s = s + (b - a) + 1;
                b = s;
                break;
            }
        }
    }
}

void MergeCollinear(ExactEdgeArray& E)
{
    int32_t s = 0, i = 0;
    while (i < E.count) {
        if (i > s && Same(E.items[i].end, E.items[s].start)) {
            if (ExactPointOnEdgeLine(E.items[s].end, E.items[i])) {
                // The last edge is folded into the first across the loop's seam; stepping i back
                // tests the new last edge against it again.
                E.items[s].start = E.items[i].start;
                E.Erase(i);
                --i;
            } else {
                s = i = i + 1;
            }
        } else if (i == s && Same(E.items[i].end, E.items[s].start)) {
            s = i = i + 1;  // an edge closed on itself
        } else if (i + 1 < E.count) {
            if (ExactPointOnEdgeLine(E.items[i + 1].end, E.items[i])) {
                // i stays where it is, so the lengthened edge is tried against the next one too.
                E.items[i].end = E.items[i + 1].end;
                E.Erase(i + 1);
            } else {
                ++i;
            }
        } else {
            throw KVS::EInternal();  // a loop left open by the chaining
        }
    }
}

bool HoldsPair(const IntTriangle3& t, const IntPoint3& first, const IntPoint3& second)
{
    return (t.A == first && t.B == second) || (t.B == first && t.C == second) || (t.C == first && t.A == second);
}

} // namespace

void ClippedCellTriangleArray::Free(KVS::Array<ClippedCellTriangle>& array) noexcept
{
    KVS::FreeEach(array, [](ClippedCellTriangle& t) noexcept { t.loops.Clear(); });
    array.items = nullptr;
    array.count = 0;
}

void NormalizeLoops(ExactEdgeArray& edges)
{
    // Cancelling compares whole edges, so partly overlapping ones must be split first.
    SplitAtInnerPoints(edges);
    CancelOppositePairs(edges);
    ChainIntoLoops(edges);
    MergeCollinear(edges);
}

void SplitLoopsAtPoint(ExactEdgeArray& loops, const ExactPoint3& p)
{
    for (int32_t i = 0; i < loops.count; ++i) {
        if (ExactPointInsideEdge(p, loops.items[i])) {
            const ExactPoint3 end = loops.items[i].end;
            // The second half goes straight after the first, which keeps the loop a consecutive
            // run.
            loops.Insert(i + 1, p, end);
            loops.items[i].end = p;
            return;
        }
    }
}

int32_t FindTriangleByReversedSide(const KVS::ArraySlice<const ClippedCellTriangle>& range, const IntPoint3& a,
                                   const IntPoint3& b)
{
    for (int32_t i = range.begin; i < range.end; ++i) {
        // Triangles wound alike run a shared side in opposite directions, hence b before a.
        if (HoldsPair(range.items[i].corners, b, a))
            return i;
    }
    return INT32_MAX;
}

void ShareSidePoints(const SidePointContext& context, int32_t t, const IntPoint3& a, const IntPoint3& b)
{
    const FaultCellPieces& pieces = *context.pieces;
    const auto trianglesOf = [&](int32_t part) -> KVS::Array<ClippedCellTriangle>& {
        return context.partTriangles[part];
    };
    const auto across = [&](int32_t part) {
        const KVS::Array<ClippedCellTriangle>& list = trianglesOf(part);
        return FindTriangleByReversedSide(KVS::ArraySlice<const ClippedCellTriangle>{0, list.count, list.items}, a, b);
    };
    // The parts of the neighbouring cell (row, col) whose field continues.
    const auto shareWithCell = [&](int32_t row, int32_t col, const ExactPoint3& p,
                                   bool (*continues)(const FaultCellPieces&, int32_t, int32_t) noexcept) {
        const KVS::IntPair parts = pieces.cellParts.rows[row - context.row0][col - context.col0];
        for (int32_t m = parts.first; m < parts.second; ++m) {
            if (!continues(pieces, context.part, m))
                continue;
            const int32_t u = across(m);
            if (u != INT32_MAX)
                SplitLoopsAtPoint(trianglesOf(m).items[u].loops, p);
        }
    };
    const int32_t S = kFineCellSide;
    for (int32_t k = 0; k < trianglesOf(context.part).items[t].loops.count; ++k) {
        const ExactEdge e = trianglesOf(context.part).items[t].loops.items[k];
        if (!ExactPointInsideFineSegment(e, a, b))
            continue;
        const int32_t u = across(context.part);
        if (u == t)
            throw KVS::EInternal();
        if (u != INT32_MAX) {
            SplitLoopsAtPoint(trianglesOf(context.part).items[u].loops, e.start);
            continue;
        }
        // Multiplied in 64 bits, because the far edge of the last cell need not fit int32.
        const int64_t left = int64_t(context.col) * S, right = int64_t(context.col + 1) * S;
        const int64_t lower = int64_t(context.row) * S, upper = int64_t(context.row + 1) * S;
        if (a.x == b.x && a.x == left) {
            if (context.col > context.col0)
                shareWithCell(context.row, context.col - 1, e.start, StencilContinuesLeft);
        } else if (a.x == b.x && a.x == right) {
            if (context.col < context.col1 - 1)
                shareWithCell(context.row, context.col + 1, e.start, StencilContinuesRight);
        } else if (a.y == b.y && a.y == lower) {
            if (context.row > context.row0)
                shareWithCell(context.row - 1, context.col, e.start, StencilContinuesBelow);
        } else if (a.y == b.y && a.y == upper) {
            if (context.row < context.row1 - 1)
                shareWithCell(context.row + 1, context.col, e.start, StencilContinuesAbove);
        } else {
            throw KVS::EInternal();
        }
    }
}

} // namespace KVG
