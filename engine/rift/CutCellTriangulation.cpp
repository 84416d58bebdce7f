#include "engine/rift/CutCellTriangulation.h"

#include "base/Owned.h"
#include "engine/exact/ExactTraits.h"
#include "engine/exact/TriangulationCore.h"

namespace KVG {

namespace {

using Core = TriangulationCore::Core<ExactTraits<ExactTriangle2>>;

// X0·W <= X <= X1·W and the same for Y, with W > 0.
bool InsideRect(const FineRect& r, const RationalPoint2& p)
{
    if (!p.W.IsPositive())
        return false;
    const auto within = [&p](const Fine96& v, int32_t lo, int32_t hi) {
        return !FineLess(v, FineProductInt32(p.W, lo)) && !FineLess(FineProductInt32(p.W, hi), v);
    };
    return within(p.X, r.X0, r.X1) && within(p.Y, r.Y0, r.Y1);
}

// The position k of the directed edge p -> q (V[k] -> V[k + 1]), or -1.
int EdgePosition(const RationalTriangle2& t, const RationalPoint2& p, const RationalPoint2& q)
{
    for (int k = 0; k < 3; ++k) {
        if (FinePointEqual(t.V[k], p) && FinePointEqual(t.V[(k + 1) % 3], q))
            return k;
    }
    return -1;
}

LinkedTriangle RotateEdgeToOne(const LinkedTriangle& t, int k)
{
    if (k < 0)
        throw KVS::EInternal();
    // Edge k moves to position 1: new V[j] = old V[(j + k + 2) mod 3].
    LinkedTriangle r;
    for (int j = 0; j < 3; ++j) {
        r.tri.V[j] = t.tri.V[(j + k + 2) % 3];
        r.link[j] = t.link[(j + k + 2) % 3];
    }
    return r;
}

int32_t FindEdgeIn(const LinkedTriangle* triangles, int32_t first, int32_t end, const RationalPoint2& p,
                   const RationalPoint2& q)
{
    for (int32_t i = first; i < end; ++i) {
        if (EdgePosition(triangles[i].tri, p, q) >= 0)
            return i;
    }
    return kNoTriangle;
}

} // namespace

KVS::Array<RationalTriangle2> TriangulateCellWithPieces(const FineRect& cell, const RiftCellPiece* pieces,
                                                        int32_t count)
{
    if (cell.X0 >= cell.X1 || cell.Y0 >= cell.Y1 || count < 0 || (count > 0 && !pieces))
        throw KVS::EParam();
    for (int32_t i = 0; i < count; ++i) {
        if (!InsideRect(cell, pieces[i].start) || !InsideRect(cell, pieces[i].end))
            throw KVS::EParam();
    }

    KVS::OwnedArray<RationalTriangle2> tris;
    KVS::OwnedArray<TriangleGroup> groups;
    KVS::OwnedArray<ExactSegment2> cavity;

    // The two halves of the rectangle share its circumcircle: one group.
    const RationalPoint2 a = IntegerPoint(cell.X0, cell.Y0), b = IntegerPoint(cell.X0, cell.Y1);
    const RationalPoint2 c = IntegerPoint(cell.X1, cell.Y0), d = IntegerPoint(cell.X1, cell.Y1);
    KVS::Append(tris, RationalTriangle2{{a, b, c}});
    KVS::Append(tris, RationalTriangle2{{d, c, b}});
    KVS::Append(groups, TriangleGroup{0, 2});

    for (int32_t i = 0; i < count; ++i) {
        Core::InsertPoint(groups, tris, cavity, pieces[i].start);
        Core::InsertPoint(groups, tris, cavity, pieces[i].end);
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!FinePointEqual(pieces[i].start, pieces[i].end))
            Core::InsertSegment(tris, cavity, pieces[i].start, pieces[i].end);
    }

    KVS::Array<RationalTriangle2> result;
    KVS::AssignCopy(result, tris.count, tris.items);
    return result;
}

bool TriangleHasReversedEdge(const RationalTriangle2& t, const RationalPoint2& p, const RationalPoint2& q)
{
    return EdgePosition(t, q, p) >= 0;
}

int32_t FindTriangleWithEdge(const LinkedTriangle* triangles, int32_t first, int32_t end, const RationalPoint2& p,
                             const RationalPoint2& q)
{
    return FindEdgeIn(triangles, first, end, p, q);
}

int32_t FindTriangleWithReversedEdge(const LinkedTriangle* triangles, int32_t first, int32_t end,
                                     const RationalPoint2& p, const RationalPoint2& q)
{
    return FindEdgeIn(triangles, first, end, q, p);
}

LinkedTriangle RotateTriangleToEdge(const LinkedTriangle& t, const RationalPoint2& p, const RationalPoint2& q)
{
    return RotateEdgeToOne(t, EdgePosition(t.tri, p, q));
}

LinkedTriangle RotateTriangleToReversedEdge(const LinkedTriangle& t, const RationalPoint2& p,
                                            const RationalPoint2& q)
{
    return RotateEdgeToOne(t, EdgePosition(t.tri, q, p));
}

int32_t FindNeighbourTriangle(const CellTriangleLayout& layout, int32_t r, int32_t c, const RationalPoint2& p,
                              const RationalPoint2& q)
{
    if (r < 0 || r >= layout.rows || c < 0 || c >= layout.cols)
        throw KVS::ERange();
    const KVS::IntPair own = layout.ranges[int64_t(r) * layout.cols + c];
    const int32_t inside = FindEdgeIn(layout.triangles, own.first, own.second, q, p);
    if (inside != kNoTriangle)
        return inside;

    const int32_t X0 = kFinePerCell * (layout.lo.col + c), X1 = X0 + kFinePerCell;
    const int32_t Y0 = kFinePerCell * (layout.lo.row + r), Y1 = Y0 + kFinePerCell;
    int32_t nr = r, nc = c;
    if (FineEqual(FineProduct(p.Y, q.W), FineProduct(q.Y, p.W))) {
        if (FineEqual(p.Y, FineProductInt32(p.W, Y0)))
            nr = r - 1;
        else if (FineEqual(p.Y, FineProductInt32(p.W, Y1)))
            nr = r + 1;
        else
            return kNoTriangle;
    } else if (FineEqual(FineProduct(p.X, q.W), FineProduct(q.X, p.W))) {
        if (FineEqual(p.X, FineProductInt32(p.W, X0)))
            nc = c - 1;
        else if (FineEqual(p.X, FineProductInt32(p.W, X1)))
            nc = c + 1;
        else
            return kNoTriangle;
    } else {
        return kNoTriangle;
    }
    if (nr < 0 || nr >= layout.rows || nc < 0 || nc >= layout.cols)
        return kNoTriangle;
    const KVS::IntPair other = layout.ranges[int64_t(nr) * layout.cols + nc];
    return FindEdgeIn(layout.triangles, other.first, other.second, q, p);
}

} // namespace KVG
