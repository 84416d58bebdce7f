/*
 * Cuts the columns above grid cells into convex pieces along fault triangles and records which
 * pieces touch. Build runs in passes over a temporary Work: it gives a box to the touched cells
 * and the ring around them, links neighbouring boxes, splits pieces triangle by triangle, numbers
 * them and copies planes and links into flat tables. A last pass over the triangles marks the
 * links that cross a fault. The order matters: linking needs whole boxes, ids are given only after
 * the last split, and marking looks pieces up by id.
 */
#include "engine_gen1/faults/CellIncidence.h"

#include <new>

#include "base/CheckedArith.h"
#include "base/Owned.h"
#include "geometry/ExactContainers3D.h"
#include "geometry/ExactOps.h"
#include "geometry/PieceContact.h"
#include "geometry/PlaneCut.h"

namespace KVG {

// ---------------------------------------------------------------------------
// Planes

void PiecePlaneReduce(PiecePlane& plane)
{
    // Magnitudes are taken at 96 bits, so that even the most negative int64 component has one.
    // Normal (6, 0, -9) with offset 12 has the divisor 3 and becomes (2, 0, -3) with offset 4.
    Fine96 g[4] = {FineMagnitude(Fine96::FromInt64(plane.normal.nx)), FineMagnitude(Fine96::FromInt64(plane.normal.ny)),
                   FineMagnitude(Fine96::FromInt64(plane.normal.nz)), FineMagnitude(plane.offset)};
    // The divisor of the non-zero magnitudes; zeros do not constrain it.
    int first = -1;
    for (int i = 0; i < 4 && first < 0; ++i) {
        if (!g[i].IsZero())
            first = i;
    }
    if (first < 0)
        throw KVS::EDivisionByZero();
    Fine96 d = g[first];
    for (int i = first + 1; i < 4; ++i) {
        if (!g[i].IsZero())
            d = FineCommonDivisor(d, g[i]);
    }
    if (d == Fine96::FromInt32(1))
        return;
    // A quotient is at most the magnitude it came from, and d > 1 here, so
    // the normal's quotients fit int64 again.
    const auto divide = [&d](int64_t v) {
        const Fine96 q = FineQuotient(Fine96::FromInt64(v), d);
        return int64_t(uint64_t(q.h[0]) | (uint64_t(q.h[1]) << 32));
    };
    plane.normal = IntNormal3{divide(plane.normal.nx), divide(plane.normal.ny), divide(plane.normal.nz)};
    plane.offset = FineQuotient(plane.offset, d);
}

// Vertex A serves for the offset, but any point of the plane gives the same dot product. Reduction
// brings coplanar triangles of different sizes but equal orientation to one record, which
// PiecePlaneEquals needs because it compares fields, not directions. Swapping B and C negates the
// normal and the offset.
PiecePlane PiecePlaneFromTriangle(const IntTriangle3& t)
{
    PiecePlane p;
    p.normal = t.Normal();
    const Fine96 x = FineProductInt32(Fine64::FromInt64(p.normal.nx), t.A.x);
    const Fine96 y = FineProductInt32(Fine64::FromInt64(p.normal.ny), t.A.y);
    const Fine96 z = FineProductInt32(Fine64::FromInt64(p.normal.nz), t.A.z);
    p.offset = FineSum(FineSum(x, y), z);
    PiecePlaneReduce(p);
    return p;
}

bool PiecePlaneEquals(const PiecePlane& a, const PiecePlane& b)
{
    // Components further apart than int64 can hold raise the overflow error instead of counting as
    // unequal. The first non-zero difference ends the comparison, so later components are not
    // looked at.
    int64_t d;
    if (KVS::SubInt64Checked(&d, a.normal.nz, b.normal.nz))
        ThrowFineOverflow();
    if (d != 0)
        return false;
    if (KVS::SubInt64Checked(&d, a.normal.ny, b.normal.ny))
        ThrowFineOverflow();
    if (d != 0)
        return false;
    if (KVS::SubInt64Checked(&d, a.normal.nx, b.normal.nx))
        ThrowFineOverflow();
    if (d != 0)
        return false;
    return FineEqual(a.offset, b.offset);
}

void BoxPlanes(const IntBox3& box, PiecePlane out[6])
{
    // The normals point out of the box, so a point inside has normal · point ≤ offset for all six:
    // minX = 100 is stored as -x ≤ -100. Unit normals are already reduced, so these records
    // compare directly with reduced triangle planes. The minima are widened before the minus
    // because INT32_MIN has no int32 negative.
    const auto plane = [](int64_t d, int64_t nx, int64_t ny, int64_t nz) {
        return PiecePlane{Fine96::FromInt64(d), IntNormal3{nx, ny, nz}};
    };
    out[0] = plane(-int64_t(box.minX), -1, 0, 0);
    out[1] = plane(box.maxX, 1, 0, 0);
    out[2] = plane(-int64_t(box.minY), 0, -1, 0);
    out[3] = plane(box.maxY, 0, 1, 0);
    out[4] = plane(-int64_t(box.minZ), 0, 0, -1);
    out[5] = plane(box.maxZ, 0, 0, 1);
}

CellRange CellRangeOfRect(const IntBox3& box, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY)
{
    // In int64 neither the step below the minimum nor the cell side added to the maximum can
    // overflow. After the clamp c - lo is not negative, so the division rounds down.
    const auto cell = [](int64_t v, int32_t lo, int32_t hi) {
        const int64_t c = v < lo ? lo : (v > hi ? hi : v);
        return int32_t((c - lo) / kFineCellSide);
    };
    // With a box from 0 to 30720 and cells of 15360, a vertex at x = 15360 gives start 15359 /
    // 15360 = 0 and end 30720 / 15360 = 2, which takes the cells on both sides of the border. A
    // rectangle wholly beside the box gets start equal to end, an empty range.
    CellRange r;
    r.start.columns = cell(int64_t(minX) - 1, box.minX, box.maxX);
    r.end.columns = cell(int64_t(maxX) + kFineCellSide, box.minX, box.maxX);
    r.start.rows = cell(int64_t(minY) - 1, box.minY, box.maxY);
    r.end.rows = cell(int64_t(maxY) + kFineCellSide, box.minY, box.maxY);
    return r;
}

CellRange TriangleCellRange(const IntBox3& box, const IntTriangle3& t)
{
    const auto lo = [](int32_t a, int32_t b, int32_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); };
    const auto hi = [](int32_t a, int32_t b, int32_t c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); };
    return CellRangeOfRect(box, lo(t.A.x, t.B.x, t.C.x), lo(t.A.y, t.B.y, t.C.y), hi(t.A.x, t.B.x, t.C.x),
                           hi(t.A.y, t.B.y, t.C.y));
}

// ---------------------------------------------------------------------------
// The incidence object

void FaultCellIncidence::Clear() noexcept
{
    // refCount is left alone: emptying the object for a new build does not change who holds it.
    FaultNetworkEntryArray::Free(entries);
    FreeTable2D(cellRanges);
    pieceLinks.Clear();
    piecePlanes.Clear();
    pieceCount = rowCount = colCount = 0;
}

void FaultCellIncidence::Release(FaultCellIncidence* incidence) noexcept
{
    // fetch_sub returns the count before the subtraction, so 1 means that this was the last
    // reference. The acquire-release order puts the other holders' accesses before the deletion.
    if (incidence && incidence->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        KVS::OwnedDelete{}(incidence);
}

ConvexPiece FaultCellIncidence::FaultPlanesOf(int32_t p) const
{
    // The group count is tested too, because Build sets pieceCount before it fills the plane
    // table.
    if (p < 0 || p >= pieceCount || p >= piecePlanes.groupCount)
        throw KVS::ERange();
    const KVS::IntPair g = piecePlanes.groups[p];
    return ConvexPiece{g.first, g.second, piecePlanes.items};
}

namespace {

// A piece while the build runs. It owns its two arrays but not the neighbours, which belong to the
// cell lists. Links go both ways, so a piece that is freed while others live on must first be
// taken out of its neighbours' arrays. The id means nothing until the numbering pass.
struct CellPiece {
    int32_t id;
    KVS::Array<PiecePlane> planes;
    KVS::DynArray<CellPiece*> neighbours;

    PieceSlice Slice() const { return PieceSlice{0, planes.count, planes.items}; }
};

void DestroyPiece(CellPiece* p) noexcept
{
    if (!p)
        return;
    KVS::MemFree(p->neighbours.items);
    KVS::MemFree(p->planes.items);
    KVS::MemFree(p);
}

// A new piece that takes over `planes`.
CellPiece* NewPiece(KVS::Array<PiecePlane>& planes)
{
    auto* p = static_cast<CellPiece*>(KVS::MemAlloc(sizeof(CellPiece)));
    ::new (static_cast<void*>(p)) CellPiece{0, planes, {}};
    // The block now belongs to the piece, and emptying the caller's array prevents a second free.
    // If the allocation above throws, the planes are still the caller's.
    planes = KVS::Array<PiecePlane>{};
    return p;
}

// Appends a new piece that takes over `planes`; the list's slot is made
// first, so that no piece is ever held outside a list.
CellPiece* AppendPiece(KVS::DynArray<CellPiece*>& list, KVS::Array<PiecePlane>& planes)
{
    const int32_t slot = KVS::Append(list, nullptr);
    // If NewPiece throws, the slot is taken back, so no null entry stays in the list.
    KVS::ScopeGuard undo([&] { --list.count; });
    list.items[slot] = NewPiece(planes);
    undo.Dismiss();
    return list.items[slot];
}

void AppendBoxPiece(KVS::DynArray<CellPiece*>& list, const IntBox3& box, KVS::Array<PiecePlane>& scratch)
{
    // The new piece takes the block of scratch, which is therefore empty again on return.
    KVS::Reset(scratch, 6);
    BoxPlanes(box, scratch.items);
    AppendPiece(list, scratch);
}

void RemoveFirst(KVS::DynArray<CellPiece*>& list, const CellPiece* p) noexcept
{
    for (int32_t i = 0; i < list.count; ++i) {
        if (list.items[i] == p) {
            KVS::ArrayDetail::Relocate(list.items + i, list.items + i + 1, list.count - i - 1);
            --list.count;
            return;
        }
    }
}

void Link(CellPiece* a, CellPiece* b)
{
    KVS::Append(a->neighbours, b);
    KVS::Append(b->neighbours, a);
}

// The working state of one build, freed on every way out.
struct Work {
    CellArrayTable<CellPiece> cells;
    // One byte per cell, row by row: 1 for a cell that got its box only because a neighbour was
    // touched.
    KVS::OwnedBlock<uint8_t> ring;
    // Sorted ids of the pieces on either side of the fault being marked, emptied after each fault.
    KVS::OwnedArray<int32_t> front, behind;
    KVS::OwnedGroupedList<SourceFault> triangles;
    KVS::OwnedExactArray<PiecePlane> planes;

    Work(int32_t rows, int32_t cols) : cells(rows, cols) {}
    // The table frees its cells' arrays; the pieces they hold go here.
    ~Work()
    {
        // This body runs before the members are destroyed, so the lists can still be read. No link
        // is followed, so the pieces can be freed in any order.
        for (int32_t r = 0; r < cells.rows; ++r) {
            for (int32_t c = 0; c < cells.cols; ++c) {
                for (CellPiece* p : cells.At(r, c))
                    DestroyPiece(p);
            }
        }
    }

    bool HasPieces(int32_t r, int32_t c) const { return cells.At(r, c).count > 0; }
};

IntBox3 CellBox(const IntBox3& grid, int32_t row, int32_t col)
{
    // Columns and rows are counted from 0 without adding the grid's minimum, which fits the box
    // that Build makes from cell {0, 0}. Neighbouring boxes share their border coordinate.
    return IntBox3{col * kFineCellSide,       row * kFineCellSide,       grid.minZ,
                   (col + 1) * kFineCellSide, (row + 1) * kFineCellSide, grid.maxZ};
}

bool Contains(const KVS::DynArray<int32_t>& set, int32_t v)
{
    // Finds the first element not below v, so the set must be sorted. For 5 in {2, 5, 9}, mid 1
    // sets hi to 1, mid 0 sets lo to 1, and items[1] is the match. An empty set ends with lo equal
    // to count.
    int32_t lo = 0, hi = set.count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (set.items[mid] < v)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < set.count && set.items[lo] == v;
}

// Calls visit(triangle) for every triangle of every fault of every entry, in
// order, with the crossing number of its fault; after each fault, done(f).
template <class Visit, class Done>
void ForEachFaultTriangle(Work& w, const KVS::Array<FaultNetworkEntry>& entries, Visit&& visit, Done&& done)
{
    // The number runs on across entries: after an entry with 2 faults, the next one starts at 2. A
    // fault without triangles still gets its number and its done call. The triangle list is
    // refilled for each fault, so a visitor must not keep a reference into it.
    int32_t f = 0;
    for (const FaultNetworkEntry& e : entries) {
        const int32_t faultCount = e.network->faults.count;
        for (int32_t i = 0; i < faultCount; ++i) {
            FaultNetwork::FaultTriangleCoords(e, w.triangles, i);
            for (int32_t k = 0; k < w.triangles.itemCount; ++k)
                visit(w.triangles.items[k]);
            done(f);
            if (KVS::IncInt32Checked(&f, f))
                throw KVS::EOverflow();
        }
    }
}

template <class Visit>
void ForEachCell(const CellRange& r, Visit&& visit)
{
    for (int32_t row = r.start.rows; row < r.end.rows; ++row)
        for (int32_t col = r.start.columns; col < r.end.columns; ++col)
            visit(row, col);
}

void SplitPiece(Work& w, KVS::DynArray<CellPiece*>& list, int32_t l, const IntTriangle3& t)
{
    // Pieces are allocated one by one, so this pointer stays valid when the appends below move the
    // list's slots.
    CellPiece* piece = list.items[l];
    // The cut follows the triangle's whole plane, even where the triangle covers only part of the
    // piece. The swapped vertices turn the normal round, so the second clip yields the other half;
    // both clips read the uncut piece.
    const PiecePlane behindPlane = PiecePlaneFromTriangle(t);
    const PiecePlane frontPlane = PiecePlaneFromTriangle(IntTriangle3{t.A, t.C, t.B});
    ClipPieceByPlane(w.planes, piece->Slice(), behindPlane);
    CellPiece* S = AppendPiece(list, w.planes);
    ClipPieceByPlane(w.planes, piece->Slice(), frontPlane);
    CellPiece* T = AppendPiece(list, w.planes);
    Link(S, T);
    // A former neighbour is linked to whichever half it still shares a face with, possibly both.
    // The loop changes the array of X, not the one it walks.
    for (CellPiece* X : piece->neighbours) {
        RemoveFirst(X->neighbours, piece);
        if (PiecesShareFace(X->Slice(), S->Slice()))
            Link(X, S);
        if (PiecesShareFace(X->Slice(), T->Slice()))
            Link(X, T);
    }
    // The old piece stays listed until its halves and links are complete, so after an exception
    // ~Work still finds everything to free. Its removal moves the next piece into slot l.
    KVS::ArrayDetail::Relocate(list.items + l, list.items + l + 1, list.count - l - 1);
    --list.count;
    DestroyPiece(piece);
}

void Build(FaultCellIncidence& out, const TsroGridMetric& grid, const KVS::ArraySlice<const FaultNetworkEntry>& input)
{
    FaultNetworkEntryArray::Assign(out.entries, input);
    const int32_t R = grid.rowCount, C = grid.colCount;
    out.rowCount = R;
    out.colCount = C;
    const IntBox3 box = MakeScaledCellBox(GridCounts{0, 0}, GridCounts{R, C});
    Work w(R, C);
    for (const FaultNetworkEntry& e : out.entries) {
        if (e.metric != &grid)
            throw TSRO::GRID::EIncompatible();
        if (!e.network)
            throw KVS::EInvalidPtr();
    }

    // Cells whose closed box a triangle touches get their whole column.
    ForEachFaultTriangle(
        w, out.entries,
        [&](const IntTriangle3& t) {
            ForEachCell(TriangleCellRange(box, t), [&](int32_t r, int32_t c) {
                // Looking for a piece first keeps a cell at one box however many triangles touch
                // it, and saves the intersection test.
                if (!w.HasPieces(r, c) && CellBox(box, r, c).IntersectsTriangle(t))
                    AppendBoxPiece(w.cells.At(r, c), CellBox(box, r, c), w.planes);
            });
        },
        [](int32_t) {});

    // Once this product fits, every index r * C + c below fits as well.
    int32_t cellCount;
    if (KVS::MulInt32Checked(&cellCount, R, C))
        throw KVS::EOverflow();
    w.ring = KVS::OwnedBlock<uint8_t>::Adopt(ByteArrayAllocFilled(cellCount, 0));
    const auto inGrid = [&](int32_t r, int32_t c) { return r >= 0 && r < R && c >= 0 && c < C; };
    // This pass only marks the ring; the boxes follow in a loop of their own. If they were added
    // here, a new ring cell would pass for a touched one and the ring would spread over the grid.
    for (int32_t r = 0; r < R; ++r) {
        for (int32_t c = 0; c < C; ++c) {
            if (w.HasPieces(r, c))
                continue;
            const int32_t n[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
            for (const auto& q : n) {
                if (inGrid(q[0], q[1]) && w.HasPieces(q[0], q[1])) {
                    w.ring[r * C + c] = 1;
                    break;
                }
            }
        }
    }
    for (int32_t r = 0; r < R; ++r)
        for (int32_t c = 0; c < C; ++c)
            if (w.ring[r * C + c])
                AppendBoxPiece(w.cells.At(r, c), CellBox(box, r, c), w.planes);

    // Each occupied cell still holds a single box, so items[0] stands for the whole cell. A cell
    // adds only its own side of a link, and the neighbour adds the other on its turn. Cells that
    // meet only at a corner are not linked.
    for (int32_t r = 0; r < R; ++r) {
        for (int32_t c = 0; c < C; ++c) {
            if (!w.HasPieces(r, c))
                continue;
            CellPiece* p = w.cells.At(r, c).items[0];
            const int32_t n[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
            for (const auto& q : n) {
                if (inGrid(q[0], q[1]) && w.HasPieces(q[0], q[1]))
                    KVS::Append(p->neighbours, w.cells.At(q[0], q[1]).items[0]);
            }
        }
    }

    ForEachFaultTriangle(
        w, out.entries,
        [&](const IntTriangle3& t) {
            ForEachCell(TriangleCellRange(box, t), [&](int32_t r, int32_t c) {
                // This repeats the test of the first pass, so a cell that gets past it already has
                // a box. Ring cells failed it for every triangle and stay whole.
                if (!CellBox(box, r, c).IntersectsTriangle(t))
                    return;
                KVS::DynArray<CellPiece*>& list = w.cells.At(r, c);
                // After a split l stays put, because the next piece has moved into its slot. The
                // halves come up at the end of the list against the same triangle, so the loop
                // relies on a triangle not entering a piece that its own plane bounds.
                for (int32_t l = 0; l < list.count;) {
                    if (TriangleEntersPiece(list.items[l]->Slice(), t))
                        SplitPiece(w, list, l, t);
                    else
                        ++l;
                }
            });
        },
        [](int32_t) {});

    // Numbering, and the sizes of the two flat tables.
    out.cellRanges = AllocTable2D<KVS::IntPair>(R, C);
    // These totals size the flat tables, so the counting here and the filling below must apply the
    // same conditions.
    int32_t next = 0, planeTotal = 0, linkTotal = 0;
    // Visits the cells without pieces beside a ring cell. A touched cell has none, because all its
    // free neighbours joined the ring.
    const auto ringLinks = [&](int32_t r, int32_t c, auto&& each) {
        if (!w.ring[r * C + c])
            return;
        const int32_t n[4][2] = {{r, c - 1}, {r, c + 1}, {r - 1, c}, {r + 1, c}};
        for (const auto& q : n) {
            if (inGrid(q[0], q[1]) && !w.HasPieces(q[0], q[1]))
                each(q[0], q[1]);
        }
    };
    // A ring piece consists of its six box planes alone, so its plane group ends up empty.
    const auto ownPlane = [&](const PiecePlane& plane, const PiecePlane* cell) {
        for (int i = 0; i < 6; ++i) {
            if (PiecePlaneEquals(plane, cell[i]))
                return false;
        }
        return true;
    };
    for (int32_t r = 0; r < R; ++r) {
        for (int32_t c = 0; c < C; ++c) {
            KVS::DynArray<CellPiece*>& list = w.cells.At(r, c);
            int32_t end;
            if (KVS::AddInt32Checked(&end, next, list.count))
                throw KVS::EOverflow();
            out.cellRanges.rows[r][c] = KVS::IntPair{next, end};
            PiecePlane cellPlanes[6];
            BoxPlanes(CellBox(box, r, c), cellPlanes);
            for (int32_t i = 0; i < list.count; ++i) {
                CellPiece* p = list.items[i];
                // Ids follow the position in the list, which lets pieceOf turn an id back into a
                // piece. The lists must not change from here on.
                p->id = next + i;
                for (const PiecePlane& plane : p->planes) {
                    if (ownPlane(plane, cellPlanes) && KVS::IncInt32Checked(&planeTotal, planeTotal))
                        throw KVS::EOverflow();
                }
                if (KVS::AddInt32Checked(&linkTotal, linkTotal, p->neighbours.count))
                    throw KVS::EOverflow();
                ringLinks(r, c, [&](int32_t, int32_t) {
                    if (KVS::IncInt32Checked(&linkTotal, linkTotal))
                        throw KVS::EOverflow();
                });
            }
            next = end;
        }
    }
    out.pieceCount = next;
    // Cells are numbered after the pieces, so this sum bounds the node numbers written unchecked
    // below. With 10 pieces and 4 columns, cell {1, 2} becomes node 10 + 1 * 4 + 2 = 16.
    int32_t nodeTotal;
    if (KVS::AddInt32Checked(&nodeTotal, cellCount, next))
        throw KVS::EOverflow();

    out.piecePlanes.Assign(planeTotal, next, [&](PiecePlane* items, KVS::IntPair* groups) {
        int32_t k = 0;
        for (int32_t r = 0; r < R; ++r) {
            for (int32_t c = 0; c < C; ++c) {
                PiecePlane cellPlanes[6];
                BoxPlanes(CellBox(box, r, c), cellPlanes);
                for (CellPiece* p : w.cells.At(r, c)) {
                    groups[p->id].first = k;
                    for (const PiecePlane& plane : p->planes) {
                        if (ownPlane(plane, cellPlanes))
                            items[k++] = plane;
                    }
                    groups[p->id].second = k;
                }
            }
        }
    });
    // Every link starts as {n, n}, without a fault. Two linked pieces each hold an entry in their
    // own group, and the marking below has to treat both.
    out.pieceLinks.Assign(linkTotal, next, [&](KVS::IntPair* items, KVS::IntPair* groups) {
        int32_t k = 0;
        for (int32_t r = 0; r < R; ++r) {
            for (int32_t c = 0; c < C; ++c) {
                for (CellPiece* p : w.cells.At(r, c)) {
                    groups[p->id].first = k;
                    for (CellPiece* n : p->neighbours)
                        items[k++] = KVS::IntPair{n->id, n->id};
                    ringLinks(r, c, [&](int32_t rr, int32_t cc) {
                        const int32_t node = next + rr * C + cc;
                        items[k++] = KVS::IntPair{node, node};
                    });
                    groups[p->id].second = k;
                }
            }
        }
    });

    // Fault marking: a link between a piece in front of a fault's triangles
    // and one behind them gets the fault's crossing number.
    const auto pieceOf = [&](int32_t r, int32_t c, int32_t id) {
        return w.cells.At(r, c).items[id - out.cellRanges.rows[r][c].first];
    };
    ForEachFaultTriangle(
        w, out.entries,
        [&](const IntTriangle3& t) {
            ForEachCell(TriangleCellRange(box, t), [&](int32_t r, int32_t c) {
                // A cell without pieces has an empty id range and drops out here.
                const KVS::IntPair range = out.cellRanges.rows[r][c];
                for (int32_t id = range.first; id < range.second; ++id) {
                    const int side = TrianglePlaneOrientation(pieceOf(r, c, id)->Slice(), t);
                    if (side < 0)
                        SortedIntSet::Insert(w.front, id);
                    else if (side > 0)
                        SortedIntSet::Insert(w.behind, id);
                }
            });
        },
        [&](int32_t f) {
            // The sides are gathered over all triangles of the fault before any link is marked, so
            // a link is also found when its two pieces lie beside different triangles.
            int32_t crossing;
            if (KVS::AddInt32Checked(&crossing, out.pieceCount, f))
                throw KVS::EOverflow();
            // With 10 pieces, fault 1 has crossing number 11. If piece 3 is in front and piece 4
            // behind, this loop turns {4, 4} in group 3 into {4, 11}, and the next turns {3, 3} in
            // group 4 into {11, 3}.
            for (int32_t p : w.front) {
                const KVS::IntPair g = out.pieceLinks.groups[p];
                for (int32_t k = g.first; k < g.second; ++k) {
                    KVS::IntPair& link = out.pieceLinks.items[k];
                    // Equal halves mean that the link is still unmarked. Ids in the sets are below
                    // pieceCount and crossing numbers are not, so a marked link never looks equal
                    // again and keeps the first fault that marked it.
                    if (link.first == link.second && Contains(w.behind, link.first))
                        link.second = crossing;
                }
            }
            for (int32_t p : w.behind) {
                const KVS::IntPair g = out.pieceLinks.groups[p];
                for (int32_t k = g.first; k < g.second; ++k) {
                    KVS::IntPair& link = out.pieceLinks.items[k];
                    if (link.first == link.second && Contains(w.front, link.first))
                        link.first = crossing;
                }
            }
            KVS::DynArrayClear(w.front);
            KVS::DynArrayClear(w.behind);
        });
}

} // namespace

FaultCellIncidence& BuildFaultCellIncidence(FaultCellIncidence& out, const TsroGridMetric& grid,
                                            const KVS::ArraySlice<const FaultNetworkEntry>& entries)
{
    // This frees the entries that out holds, so the slice passed in must not point into them. The
    // guard empties out again if Build throws part way.
    out.Clear();
    KVS::ScopeGuard clearOut([&out] { out.Clear(); });
    Build(out, grid, entries);
    clearOut.Dismiss();
    return out;
}

} // namespace KVG
