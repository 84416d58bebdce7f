/*
 * Finds the corners of a convex piece by brute force over plane triples and turns them into one
 * ordered corner cycle for each bounding plane. The records of equal corners are first gathered
 * into groups; the planes are then accepted or dropped by how many groups name them, and only then
 * are cycles built. Planes are identified by address throughout, so the slice must stay in place
 * during the call. The output list is not touched until every decision about corners and planes
 * has been made.
 */
#include "geometry/PieceFaces.h"

#include "geometry/PieceArithmetic.h"

namespace KVG {

namespace {

// Compares addresses, not coefficients: a plane stored twice in the slice counts as two planes
// here, and the repeat is found later through shared corners.
bool Names(const PieceVertex& v, const PiecePlane* p)
{
    return v.planeA == p || v.planeB == p || v.planeC == p;
}

// Moves one item and shifts those between by one place, so the others keep their relative order.
// The shift copies raw bytes, so T must be trivially copyable.
template <class T>
void MoveItem(KVS::DynArray<T>& a, int32_t from, int32_t to)
{
    if (from < 0 || from >= a.count || to < 0 || to >= a.count)
        throw KVS::ERange();
    // Copied out first because the shift overwrites its slot.
    T moved = a.items[from];
    if (from > to)
        std::memmove(a.items + to + 1, a.items + to, sizeof(T) * size_t(from - to));
    else
        std::memmove(a.items + from, a.items + from + 1, sizeof(T) * size_t(to - from));
    a.items[to] = moved;
}

// A half-open range [first, end) of records that all hold the same point. It becomes empty when
// every record in it is erased.
struct Group {
    int32_t first;
    int32_t end;
};

} // namespace

PieceFaceList& ConvexPieceFaces(PieceFaceList& faces, const PieceSlice& slice)
{
    const int32_t n = slice.end - slice.begin;
    if (n < 0)
        throw KVS::ERange();
    const PiecePlane* planes = slice.items + slice.begin;
    ScopedArray<KVS::DynArray<PieceVertex>> records;
    ScopedArray<KVS::DynArray<Group>> groups;
    ScopedArray<KVS::DynArray<const PiecePlane*>> accepted;
    ScopedArray<KVS::DynArray<int32_t>> scratch;
    auto& R = records.a;

    // Corners: every triple tested against every other plane.
    for (int32_t p = 0; p < n; ++p) {
        for (int32_t q = p + 1; q < n; ++q) {
            for (int32_t r = q + 1; r < n; ++r) {
                const PlaneCorner c = ThreePlaneCorner(planes[p], planes[q], planes[r]);
                if (c.W.IsZero())
                    continue;
                // W can have either sign at this stage, so its sign is passed along with the
                // unreduced corner to each plane test.
                const bool negative = c.W.IsNegative();
                bool kept = true;
                for (int32_t s = 0; s < n && kept; ++s) {
                    if (s != p && s != q && s != r)
                        kept = PlaneHolds(planes[s], c.X, c.W, negative);
                }
                // Reduction is left to the triples that passed every plane; the grouping below
                // compares points and relies on this one form.
                if (kept)
                    KVS::Append(R, PieceVertex{&planes[p], &planes[q], &planes[r], Canonical(c.X, c.W)});
            }
        }
    }

    // Equal corners become consecutive runs in their order of discovery.
    for (int32_t i = 1; i < R.count; ++i) {
        for (int32_t j = i; j < R.count; ++j) {
            if (SameExactPoint(R.items[j].point, R.items[i - 1].point)) {
                if (j != i)
                    MoveItem(R, j, i);
                break;
            }
        }
    }
    auto& G = groups.a;
    for (int32_t i = 0; i < R.count;) {
        int32_t j = i + 1;
        while (j < R.count && SameExactPoint(R.items[j].point, R.items[i].point))
            ++j;
        KVS::Append(G, Group{i, j});
        i = j;
    }

    const auto groupNames = [&](const Group& g, const PiecePlane* p) {
        for (int32_t k = g.first; k < g.end; ++k) {
            if (Names(R.items[k], p))
                return true;
        }
        return false;
    };
    auto& F = accepted.a;
    // A corner counts once per group, however many of its records name the plane. At the apex of a
    // square pyramid four planes meet, giving four records but one corner.
    for (int32_t b = 0; b < n; ++b) {
        const PiecePlane* plane = &planes[b];
        int32_t corners = 0;
        for (int32_t g = 0; g < G.count && corners < 3; ++g)
            corners += groupNames(G.items[g], plane) ? 1 : 0;
        bool drop = corners < 3;
        // A second plane through three corners of an accepted face is that
        // face's plane again: any record of a shared corner may name it.
        for (int32_t w = 0; w < F.count && !drop; ++w) {
            int32_t shared = 0;
            for (int32_t g = 0; g < G.count && shared < 3; ++g)
                shared += groupNames(G.items[g], plane) && groupNames(G.items[g], F.items[w]) ? 1 : 0;
            drop = shared >= 3;
        }
        if (!drop) {
            KVS::Append(F, plane);
            continue;
        }
        // The records of a dropped plane must go, or the cycle search could take that plane for a
        // neighbour of a face. Walking backwards keeps the indices still to be visited valid.
        for (int32_t g = G.count - 1; g >= 0; --g) {
            for (int32_t k = G.items[g].end - 1; k >= G.items[g].first; --k) {
                if (!Names(R.items[k], plane))
                    continue;
                KVS::EraseAt(R, k);
                --G.items[g].end;
                // Later groups slide down with the records: erasing record 1 from groups {0,3} and
                // {3,5} leaves {0,2} and {2,4}.
                for (int32_t h = g + 1; h < G.count; ++h) {
                    --G.items[h].first;
                    --G.items[h].end;
                }
            }
        }
    }

    // The size is needed before filling. It uses the same test on the same records as the fill
    // below, so both counts agree.
    int32_t itemCount = 0;
    for (int32_t f = 0; f < F.count; ++f) {
        for (int32_t g = 0; g < G.count; ++g)
            itemCount += groupNames(G.items[g], F.items[f]) ? 1 : 0;
    }
    auto& S = scratch.a;
    // Nothing is released here, which is why the caller has to pass an empty list.
    faces.items = nullptr;
    faces.itemCount = 0;
    faces.groups = nullptr;
    faces.groupCount = 0;
    faces.Assign(itemCount, F.count, [&](ExactPoint3* items, KVS::IntPair* out) {
        int32_t written = 0;
        for (int32_t f = 0; f < F.count; ++f) {
            const PiecePlane* E = F.items[f];
            S.count = 0;
            for (int32_t g = 0; g < G.count; ++g) {
                if (groupNames(G.items[g], E))
                    KVS::Append(S, g);
            }
            // Order into a cycle: the next corner shares an edge X with the
            // previous one and turns counter-clockwise about E's normal.
            const auto follows = [&](int32_t prev, int32_t next) {
                const Group& a = G.items[prev];
                const Group& b = G.items[next];
                for (int32_t k = a.first; k < a.end; ++k) {
                    const PieceVertex& rk = R.items[k];
                    if (!Names(rk, E))
                        continue;
                    for (int32_t l = b.first; l < b.end; ++l) {
                        const PieceVertex& rl = R.items[l];
                        if (!Names(rl, E))
                            continue;
                        const PiecePlane* X = nullptr;
                        for (const PiecePlane* c : {rk.planeA, rk.planeB, rk.planeC}) {
                            if (c != E && Names(rl, c)) {
                                X = c;
                                break;
                            }
                        }
                        if (!X)
                            continue;
                        // The three planes of a record are distinct and rl names both E and X, so
                        // exactly one is left and M is never null.
                        const PiecePlane* M = nullptr;
                        for (const PiecePlane* c : {rl.planeA, rl.planeB, rl.planeC}) {
                            if (c != E && c != X) {
                                M = c;
                                break;
                            }
                        }
                        // On a top face E = (0,0,1) with front edge X = (0,-1,0), the right corner
                        // has M = (1,0,0) and X × M · E = 1, so it follows; the left corner has M
                        // = (-1,0,0) and gives -1.
                        FineVec3<4> xm;
                        NormalVec(X->normal).Cross(xm, NormalVec(M->normal));
                        Fine192 v;
                        xm.Dot(v, NormalVec(E->normal));
                        if (v.IsPositive())
                            return true;
                    }
                }
                return false;
            };
            // Position 0 is never moved, so the face starts at its corner found first. The search
            // begins at pos, so corners already placed cannot be chosen again.
            for (int32_t pos = 1; pos < S.count; ++pos) {
                for (int32_t c = pos; c < S.count; ++c) {
                    if (follows(S.items[pos - 1], S.items[c])) {
                        if (c != pos)
                            MoveItem(S, c, pos);
                        break;
                    }
                }
            }
            const int32_t first = written;
            for (int32_t i = 0; i < S.count; ++i)
                items[written++] = R.items[G.items[S.items[i]].first].point;
            out[f] = KVS::IntPair{first, written};
        }
    });
    return faces;
}

} // namespace KVG
