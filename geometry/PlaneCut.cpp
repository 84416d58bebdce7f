/*
 * Decides by enumerating exact plane intersections whether two convex pieces share a face, and
 * which planes remain when a piece is cut. In both cases a candidate point counts only if every
 * other plane of the pieces involved holds it. Three distinct points in one plane stand for a real
 * face, as opposed to contact at a corner or along an edge.
 */
#include "geometry/PlaneCut.h"

#include "geometry/PieceArithmetic.h"
#include "geometry/PieceContact.h"

namespace KVG {

// The coefficients must cancel exactly: normal (0,0,1) with offset 5 is opposite to (0,0,-1) with
// -5, but not to (0,0,-2) with -10.
bool OppositePlanes(const PiecePlane& p, const PiecePlane& q)
{
    // Sums one half wider than the operands: the answer never depends on
    // whether a sum would fit.
    const auto zero = [](int64_t a, int64_t b) { return FineSum(Fine96::FromInt64(a), Fine96::FromInt64(b)).IsZero(); };
    return zero(p.normal.nx, q.normal.nx) && zero(p.normal.ny, q.normal.ny) && zero(p.normal.nz, q.normal.nz) &&
           FineSum(FineWidened<4>(p.offset), FineWidened<4>(q.offset)).IsZero();
}

namespace {

struct SharedFaceTest {
    const PiecePlane* P;
    const PiecePlane* A;
    int32_t endA;
    const PiecePlane* B;
    int32_t endB;
    const PiecePlane* Q;
    ContactPointSet& set;

    // Adds the point where a, b and P meet if it belongs to both pieces, and returns true once
    // three distinct points are held. The caller must stop at true, since the set takes no fourth
    // point.
    bool AddPlanePairPoint(const PiecePlane* a, const PiecePlane* b)
    {
        const PlaneCorner c = PlanePairOnPlane(*a, *b, *P);
        if (c.W.IsZero())
            return false;
        const bool negative = c.W.IsNegative();
        for (int32_t i = 0; i < endA; ++i) {
            const PiecePlane* p = &A[i];
            if (p != a && p != b && p != P && !PlaneHolds(*p, c.X, c.W, negative))
                return false;
        }
        for (int32_t i = 0; i < endB; ++i) {
            const PiecePlane* p = &B[i];
            // Q is skipped because it is P reversed, and the point already lies on P.
            if (p != a && p != b && p != Q && !PlaneHolds(*p, c.X, c.W, negative))
                return false;
        }
        set.Add(Canonical(c.X, c.W));
        return set.count == 3;
    }
};

} // namespace

bool PiecesShareFace(const PieceSlice& a, const PieceSlice& b)
{
    const PiecePlane* A = a.items + a.begin;
    const PiecePlane* B = b.items + b.begin;
    const int32_t na = a.end - a.begin, nb = b.end - b.begin;
    const PiecePlane* P = nullptr;
    const PiecePlane* Q = nullptr;
    for (int32_t i = 0; i < na && !P; ++i) {
        for (int32_t j = 0; j < nb; ++j) {
            if (OppositePlanes(A[i], B[j])) {
                P = &A[i];
                Q = &B[j];
                break;
            }
        }
    }
    if (!P)
        return false;
    ContactPointSet set;
    SharedFaceTest test{P, A, na, B, nb, Q, set};
    // A corner of the common area comes from two edges of A, one of each, or two of B. For faces
    // [0,2]² and [1,3]², A alone gives (2,2) and the mixed pairs give (2,1) and (1,2), which ends
    // the search.
    for (int32_t i = 0; i < na; ++i)
        for (int32_t j = i + 1; j < na; ++j)
            if (&A[i] != P && &A[j] != P && test.AddPlanePairPoint(&A[i], &A[j]))
                return true;
    for (int32_t i = 0; i < na; ++i)
        for (int32_t j = 0; j < nb; ++j)
            if (&A[i] != P && &B[j] != Q && test.AddPlanePairPoint(&A[i], &B[j]))
                return true;
    for (int32_t i = 0; i < nb; ++i)
        for (int32_t j = i + 1; j < nb; ++j)
            if (&B[i] != Q && &B[j] != Q && test.AddPlanePairPoint(&B[i], &B[j]))
                return true;
    return false;
}

namespace {

// Sorts the corners of a piece by their side of E. The counters go up per plane triple, so a
// corner where four planes meet may count several times; only zero or not zero matters to the
// caller.
struct PieceCut {
    const PiecePlane* planes;
    int32_t count;
    const PiecePlane& E;
    int32_t& outside;
    PlaneList& list;
    int32_t& inside;
    ContactPointSet& onE;

    void ClassifyVertex(int32_t r, int32_t s, int32_t t)
    {
        const PlaneCorner c = ThreePlaneCorner(planes[r], planes[s], planes[t]);
        if (c.W.IsZero())
            return;
        const bool negative = c.W.IsNegative();
        for (int32_t i = 0; i < count; ++i) {
            if (i != r && i != s && i != t && !PlaneHolds(planes[i], c.X, c.W, negative))
                return;
        }
        const FineInt<9> v = PlaneExcess(E, c.X, c.W);
        if (v.IsZero()) {
            // The cap is needed because adding a fourth distinct point would throw.
            if (onE.count < 3)
                onE.Add(Canonical(c.X, c.W));
            return;
        }
        // The true sign is that of v / W: v = -6 with W = -2 means +3, which is outside.
        if (v.IsPositive() != negative) {
            ++outside;
            return;
        }
        list.AddUnique(planes[r]);
        list.AddUnique(planes[s]);
        list.AddUnique(planes[t]);
        ++inside;
    }
};

} // namespace

PlaneArray& ClipPieceByPlane(PlaneArray& result, const PieceSlice& piece, const PiecePlane& E)
{
    // The old buffer is freed before the piece is read, so neither the piece nor E may live in it.
    KVS::MemFree(result.items);
    result.items = nullptr;
    result.count = 0;
    ScopedArray<PlaneList> list;
    int32_t inside = 0, outside = 0;
    const PiecePlane* planes = piece.items + piece.begin;
    const int32_t n = piece.end - piece.begin;
    ContactPointSet onE;
    PieceCut cut{planes, n, E, outside, list.a, inside, onE};
    for (int32_t r = 0; r < n; ++r)
        for (int32_t s = r + 1; s < n; ++s)
            for (int32_t t = s + 1; t < n; ++t)
                cut.ClassifyVertex(r, s, t);
    // Must come before E is appended; otherwise a piece wholly outside would return E alone.
    if (inside == 0)
        return result;
    // E bounds the part when it cuts the piece, or when a face of the piece
    // lies in E's plane: that face's plane has no corner strictly inside E
    // and is gone from the list, whether it is E itself or a multiple of it.
    const ConvexPiece whole{piece.begin, piece.end, piece.items};
    // For the cube [0,2]³, x <= 1 drops the plane x = 2 and adds E; x <= 3 adds nothing; 2x <= 4
    // has corners on E and replaces x = 2.
    if (outside > 0 || whole.HasPlane(E) || onE.count == 3)
        KVS::Append(static_cast<KVS::DynArray<PiecePlane>&>(list.a), E);
    KVS::AssignCopy(result, list.a.count, list.a.items);
    return result;
}

} // namespace KVG
