/*
 * Splits the coefficients of a quadratic B-spline surface wherever faults cut their supports, and
 * sorts the pieces of each cell into parts that see the same nine resulting numbers.
 * BuildFaultCellPieces empties the output and hands over to Build, which first records the cells
 * under every fault's bounding box and then has LabelCoefficientSupport flood and order the
 * regions of each support. Those labels become consecutive numbers in coefficientIds, and only
 * then can cells be compared and grouped, so these stages must keep their order. Support entries
 * stay sorted by node, because lookups in them are binary searches.
 */
#include "engine_gen1/faults/CellPieces.h"

#include <climits>
#include <new>

#include "base/CheckedArith.h"
#include "base/Owned.h"

namespace KVG {

void FaultCellPieces::Clear() noexcept
{
    partCoefficients.Clear();
    partPieces.Clear();
    FreeTable2D(cellParts);
    FreeTable2D(coefficientIds);
    faultCellRanges.Clear();
    virtualCount = 0;
}

// Dropping the last reference deletes the object; a null pointer is ignored. The acquire-release
// order makes writes done by other holders before their release visible to the thread that
// deletes.
void FaultCellPieces::Release(FaultCellPieces* pieces) noexcept
{
    if (pieces && pieces->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        KVS::OwnedDelete{}(pieces);
}

namespace {

// Lower-bound search returning an index into entries, or -1 if the node is absent. It needs
// entries ascending by node. The flood and the fault tests read -1 as a node outside the support
// window, Build as an error.
int32_t Find(const KVS::Array<SupportEntry>& entries, int32_t node)
{
    int32_t lo = 0, hi = entries.count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (entries.items[mid].node < node)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < entries.count && entries.items[lo].node == node ? lo : -1;
}

// Flood-fill state over one support window. The stack holds indices into entries, not node ids,
// and a label of INT_MAX marks an entry not reached yet. Node ids below pieceCount are pieces; the
// rest are uncut cells counted row by row.
struct Support {
    const FaultSurfaceCells& surface;
    const FaultCellIncidence& inc;
    KVS::Array<SupportEntry>& entries;
    KVS::OwnedArray<int32_t> stack;

    bool IsPiece(int32_t node) const { return node < inc.pieceCount; }

    // Labels entry k and every entry reachable from it without crossing a
    // fault; returns how many it labelled.
    int32_t Flood(int32_t k, int32_t label)
    {
        int32_t labelled = 0;
        entries.items[k].label = label;
        ++labelled;
        KVS::Append(stack, k);
        const auto follow = [&](int32_t node) {
            const int32_t j = Find(entries, node);
            if (j >= 0 && entries.items[j].label == INT_MAX) {
                entries.items[j].label = label;
                ++labelled;
                KVS::Append(stack, j);
            }
        };
        while (stack.count > 0) {
            const int32_t node = entries.items[stack.items[--stack.count]].node;
            if (IsPiece(node)) {
                // The smaller member of a link is the neighbouring node. Equal members mean that
                // no fault lies between, so only those are followed; first < second puts this
                // piece in front of the crossing second, first > second puts it behind the
                // neighbour's region.
                const KVS::IntPair g = inc.pieceLinks.groups[node];
                for (int32_t i = g.first; i < g.second; ++i) {
                    const KVS::IntPair link = inc.pieceLinks.items[i];
                    if (link.first == link.second)
                        follow(link.first);
                }
            } else {
                // Undoes the cell numbering: with pieceCount 10 and colCount 4, node 16 is cell 6,
                // thus row 1, column 2.
                const int32_t cell = node - inc.pieceCount;
                const int32_t r = cell / inc.colCount, c = cell % inc.colCount;
                const int32_t n[4][2] = {{r, c - 1}, {r, c + 1}, {r - 1, c}, {r + 1, c}};
                for (const auto& q : n) {
                    if (q[0] < 0 || q[0] >= inc.rowCount || q[1] < 0 || q[1] >= inc.colCount)
                        continue;
                    const KVS::IntPair range = inc.CellPieceRange(q[0], q[1]);
                    // A cut neighbour is entered through its first piece, whose own links carry
                    // the flood on; an uncut one through its cell node. Nodes inside the grid but
                    // outside the window are dropped by Find.
                    follow(range.first < range.second ? range.first : inc.CellNode(q[0], q[1]));
                }
            }
        }
        return labelled;
    }
};

// The fault set of component l: the crossings in front of which its pieces
// lie next to another component, ascending.
void FaultSet(const FaultCellIncidence& inc, const KVS::Array<SupportEntry>& entries, int32_t l,
              KVS::DynArray<int32_t>& set)
{
    KVS::DynArrayClear(set);
    for (const SupportEntry& e : entries) {
        if (e.label != l || e.node >= inc.pieceCount)
            continue;
        const KVS::IntPair g = inc.pieceLinks.groups[e.node];
        for (int32_t i = g.first; i < g.second; ++i) {
            const KVS::IntPair link = inc.pieceLinks.items[i];
            if (link.first < link.second) {
                // A neighbour outside the window, or one of the same component reached around the
                // end of a fault, does not add its crossing.
                const int32_t j = Find(entries, link.first);
                if (j >= 0 && entries.items[j].label != l)
                    SortedIntSet::Insert(set, link.second);
            }
        }
    }
}

bool SameSet(const KVS::DynArray<int32_t>& a, const KVS::DynArray<int32_t>& b)
{
    if (a.count != b.count)
        return false;
    for (int32_t i = 0; i < a.count; ++i) {
        if (a.items[i] != b.items[i])
            return false;
    }
    return true;
}

} // namespace

// Works in four steps: list the window's nodes, flood them into K components, record which
// component lies behind which, and place the components in layers from the front to the back.
// Until the last loop, label holds a component index, not the final number.
KVS::Array<SupportEntry>& LabelCoefficientSupport(const FaultSurfaceCells& surface, KVS::Array<SupportEntry>& out,
                                                  int32_t a, int32_t b)
{
    if (!surface.incidence)
        throw KVS::EInvalidPtr();
    const FaultCellIncidence& inc = *surface.incidence;
    const int32_t r0 = surface.start.rows, c0 = surface.start.columns;
    const int32_t r1 = surface.end.rows, c1 = surface.end.columns;
    if (r0 < r1 && c0 < c1 && (r0 < 0 || c0 < 0 || r1 > inc.rowCount || c1 > inc.colCount))
        throw KVS::ERange();
    // The support's three rows and columns, clipped to the subrange. With r0 = 0 and r1 = 5, a = 3
    // gives rows 1 to 3, a = 0 only row 0 and a = 6 only row 4.
    const int32_t rowBegin = a - 2 > r0 ? a - 2 : r0, rowEnd = a + 1 < r1 ? a + 1 : r1;
    const int32_t colBegin = b - 2 > c0 ? b - 2 : c0, colEnd = b + 1 < c1 ? b + 1 : c1;
    int32_t count = 0;
    for (int32_t r = rowBegin; r < rowEnd; ++r) {
        for (int32_t c = colBegin; c < colEnd; ++c) {
            const KVS::IntPair range = inc.CellPieceRange(r, c);
            const int32_t n = range.second > range.first ? range.second - range.first : 1;
            if (KVS::AddInt32Checked(&count, count, n))
                throw KVS::EOverflow();
        }
    }
    KVS::AssignFilled(out, count, [&](SupportEntry* items, int32_t) {
        int32_t k = 0;
        // Pieces go in before uncut cells because their ids are smaller; together with the
        // row-major walk this gives the ascending order Find needs.
        for (int32_t r = rowBegin; r < rowEnd; ++r)
            for (int32_t c = colBegin; c < colEnd; ++c)
                for (int32_t p = inc.CellPieceRange(r, c).first; p < inc.CellPieceRange(r, c).second; ++p)
                    items[k++] = SupportEntry{p, INT_MAX};
        for (int32_t r = rowBegin; r < rowEnd; ++r)
            for (int32_t c = colBegin; c < colEnd; ++c)
                if (inc.CellPieceRange(r, c).first == inc.CellPieceRange(r, c).second)
                    items[k++] = SupportEntry{inc.CellNode(r, c), INT_MAX};
    });

    struct Work {
        KVS::OwnedBlock<uint8_t> flags;
        KVS::OwnedBlock<int32_t> order, ready;
        KVS::OwnedArray<int32_t> setT, setQ;
    } w;
    KVS::ScopeGuard clearOut([&out] { KVS::DynArrayClear(out); });
    Support s{surface, inc, out, {}};
    int32_t K = 0;
    for (int32_t k = 0; k < out.count; ++k) {
        if (out.items[k].label == INT_MAX)
            s.Flood(k, K++);
    }

    int32_t cells;
    // flags is a K × K matrix in which entry l * K + m says that component l lies behind component
    // m. With K = 3, component 2 behind component 1 sets entry 7.
    if (KVS::MulInt32Checked(&cells, K, K))
        throw KVS::EOverflow();
    w.flags = KVS::OwnedBlock<uint8_t>::Adopt(ByteArrayAllocFilled(cells, 0));
    for (const SupportEntry& e : out) {
        if (e.node >= inc.pieceCount)
            continue;
        const KVS::IntPair g = inc.pieceLinks.groups[e.node];
        for (int32_t i = g.first; i < g.second; ++i) {
            const KVS::IntPair link = inc.pieceLinks.items[i];
            if (link.first > link.second) {
                const int32_t j = Find(out, link.second);
                // Links within one component are skipped: a component recorded as behind itself
                // could never be placed.
                if (j >= 0 && out.items[j].label != e.label)
                    w.flags[int64_t(e.label) * K + out.items[j].label] = 1;
            }
        }
    }

    // Layers: the components that lie behind no unplaced one are placed
    // together; among them, those in front of the same crossings share a
    // number.
    w.order = KVS::OwnedBlock<int32_t>::Adopt(KVS::AllocRepeated<int32_t>(K, INT_MAX));
    w.ready = KVS::OwnedBlock<int32_t>::Adopt(KVS::AllocBlock<int32_t>(K));
    int32_t placed = 0, next = 0;
    while (placed < K) {
        int32_t readyCount = 0;
        // The whole layer is collected before any of it is placed, so a component freed by this
        // layer waits for the next round.
        for (int32_t l = 0; l < K; ++l) {
            if (w.order[l] != INT_MAX)
                continue;
            bool free = true;
            for (int32_t m = 0; m < K && free; ++m)
                free = !(w.order[m] == INT_MAX && w.flags[int64_t(l) * K + m]);
            if (free)
                w.ready[readyCount++] = l;
        }
        if (readyCount == 0)
            throw KVS::EInternal();
        // Each distinct fault set in the layer takes one number. If components 0, 2 and 3 are
        // ready with sets {12}, {15} and {12}, then 0 and 3 get next and 2 gets next + 1.
        for (int32_t i = 0; i < readyCount; ++i) {
            const int32_t t = w.ready[i];
            if (w.order[t] != INT_MAX)
                continue;
            w.order[t] = next;
            ++placed;
            FaultSet(inc, out, t, w.setT);
            for (int32_t j = i + 1; j < readyCount; ++j) {
                const int32_t q = w.ready[j];
                if (w.order[q] != INT_MAX)
                    continue;
                FaultSet(inc, out, q, w.setQ);
                if (SameSet(w.setT, w.setQ)) {
                    w.order[q] = next;
                    ++placed;
                }
            }
            ++next;
        }
    }
    // Placement ran from front to back, so it is reversed to give the rearmost layer 0: with next
    // = 3, orders 0, 1, 2 become 2, 1, 0. The labels thus run from 0 to next - 1 without gaps,
    // which Build relies on when it reserves numbers.
    for (SupportEntry& e : out)
        e.label = next - 1 - w.order[e.label];
    clearOut.Dismiss();
    return out;
}

namespace {

struct Part {
    int32_t numbers[9];
    KVS::DynArray<int32_t> pieces;

    static void DestroyMembers(Part* part) noexcept { KVS::DynArrayFree(part->pieces); }
};

// The parts of one cell of the subrange.
struct CellParts {
    KVS::DynArray<Part> parts;

    static void DestroyMembers(CellParts* cell) noexcept
    {
        KVS::FreeEach(cell->parts, [](Part& part) noexcept { Part::DestroyMembers(&part); });
    }
};

struct BuildWork {
    RowTable<KVS::Array<SupportEntry>> labels;
    // R × C cells, row after row.
    KVS::OwnedRecordArray<CellParts> cells;
    int32_t columns = 0;
    KVS::OwnedGroupedList<SourceFault> triangles;

    ~BuildWork() { ArrayTable2D::Free(labels); }

    KVS::DynArray<Part>& PartsOf(int32_t r, int32_t c) const noexcept
    {
        return cells.items[int64_t(r) * columns + c].parts;
    }
};

// Fills out stage by stage and expects it to be empty at the start. A throw leaves finished stages
// behind, which BuildFaultCellPieces clears.
void Build(FaultCellPieces& out, const FaultSurfaceCells& surface, const KVS::ArraySlice<const FaultNetworkEntry>& entries)
{
    if (!surface.incidence)
        throw KVS::EInvalidPtr();
    const FaultCellIncidence& inc = *surface.incidence;
    const int32_t r0 = surface.start.rows, c0 = surface.start.columns;
    const int32_t R = surface.end.rows - r0, C = surface.end.columns - c0;
    if (R < 0 || C < 0)
        throw KVS::ERange();
    if (R > 0 && C > 0 && (r0 < 0 || c0 < 0 || surface.end.rows > inc.rowCount || surface.end.columns > inc.colCount))
        throw KVS::ERange();
    if (entries.begin < 0 || entries.end < entries.begin)
        throw KVS::ERange();
    const int32_t entryCount = entries.end - entries.begin;
    BuildWork w;

    int32_t faultTotal = 0;
    for (int32_t g = 0; g < entryCount; ++g) {
        const FaultNetworkEntry& e = entries.items[entries.begin + g];
        if (!e.network)
            throw KVS::EInvalidPtr();
        if (KVS::AddInt32Checked(&faultTotal, faultTotal, e.network->faults.count))
            throw KVS::EOverflow();
    }
    out.faultCellRanges.Assign(faultTotal, entryCount, [&](CellRange* items, KVS::IntPair* groups) {
        int32_t k = 0;
        for (int32_t g = 0; g < entryCount; ++g) {
            const FaultNetworkEntry& e = entries.items[entries.begin + g];
            groups[g].first = k;
            for (int32_t i = 0; i < e.network->faults.count; ++i) {
                FaultNetwork::FaultTriangleCoords(e, w.triangles, i);
                // Without a vertex the box below would keep its inverted start values INT_MAX and
                // INT_MIN.
                if (w.triangles.itemCount == 0)
                    throw KVS::ERange();
                int32_t x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
                for (const IntTriangle3& t : KVS::Array<IntTriangle3>{w.triangles.items, w.triangles.itemCount}) {
                    for (const IntPoint3& p : {t.A, t.B, t.C}) {
                        x0 = p.x < x0 ? p.x : x0;
                        y0 = p.y < y0 ? p.y : y0;
                        x1 = p.x > x1 ? p.x : x1;
                        y1 = p.y > y1 ? p.y : y1;
                    }
                }
                items[k++] = CellRangeOfRect(surface.box, x0, y0, x1, y1);
            }
            groups[g].second = k;
        }
    });

    // An empty subrange still has its (R + 2) × (C + 2) coefficients, each
    // with an empty support and one virtual coefficient.
    w.labels = AllocArrayTable2D<SupportEntry>(R + 2, C + 2);
    // Table index (i, j) is the absolute coefficient (r0 + i, c0 + j), so cell (r, c) of the
    // subrange lies in the supports at r .. r + 2 and c .. c + 2.
    for (int32_t i = 0; i < w.labels.rowCount; ++i)
        for (int32_t j = 0; j < w.labels.colCount; ++j)
            LabelCoefficientSupport(surface, w.labels.rows[i][j], r0 + i, c0 + j);

    out.coefficientIds = AllocTable2D<KVS::IntPair>(w.labels.rowCount, w.labels.colCount);
    int32_t virtualCount = 0;
    for (int32_t i = 0; i < w.labels.rowCount; ++i) {
        for (int32_t j = 0; j < w.labels.colCount; ++j) {
            int32_t largest = 0;
            for (const SupportEntry& e : w.labels.rows[i][j])
                largest = e.label > largest ? e.label : largest;
            const int32_t begin = virtualCount;
            // Reserves largest + 1 numbers, one per label. Labels up to 2 give the first
            // coefficient {0, 3}; a next one with only label 0, or with an empty support, gets {3,
            // 4}.
            if (KVS::AddInt32Checked(&virtualCount, virtualCount, largest) ||
                KVS::IncInt32Checked(&virtualCount, virtualCount))
                throw KVS::EOverflow();
            out.coefficientIds.rows[i][j] = KVS::IntPair{begin, virtualCount};
        }
    }
    out.virtualCount = virtualCount;

    if (R == 0 || C == 0) {
        out.cellParts = AllocTable2D<KVS::IntPair>(R, C);
        return;
    }
    int32_t cellCount;
    if (KVS::MulInt32Checked(&cellCount, R, C))
        throw KVS::EOverflow();
    KVS::AssignRepeated(w.cells, cellCount, CellParts{});
    w.columns = C;
    int32_t pieceTotal = 0, partTotal = 0;
    for (int32_t r = 0; r < R; ++r) {
        for (int32_t c = 0; c < C; ++c) {
            KVS::DynArray<Part>& parts = w.PartsOf(r, c);
            const KVS::IntPair range = inc.CellPieceRange(r0 + r, c0 + c);
            const bool cut = range.first < range.second;
            const int32_t first = cut ? range.first : inc.CellNode(r0 + r, c0 + c);
            // An uncut cell is handled as a range of one node, its cell node, so it yields exactly
            // one part.
            const int32_t last = cut ? range.second : first + 1;
            for (int32_t p = first; p < last; ++p) {
                Part part{};
                for (int32_t u = 0; u < 3; ++u) {
                    for (int32_t v = 0; v < 3; ++v) {
                        const KVS::Array<SupportEntry>& labels = w.labels.rows[r + u][c + v];
                        const int32_t k = Find(labels, p);
                        if (k < 0)
                            throw KVS::EInternal();
                        // A label counts from its coefficient's first number: for u = 1, v = 2, a
                        // coefficient starting at 7 and label 1 store 8 in slot 5.
                        part.numbers[3 * u + v] = out.coefficientIds.rows[r + u][c + v].first + labels.items[k].label;
                    }
                }
                Part* same = nullptr;
                for (Part& q : parts) {
                    bool equal = true;
                    for (int32_t i = 0; i < 9 && equal; ++i)
                        equal = q.numbers[i] == part.numbers[i];
                    if (equal) {
                        same = &q;
                        break;
                    }
                }
                if (!same) {
                    KVS::Append(parts, part);
                    if (KVS::IncInt32Checked(&partTotal, partTotal))
                        throw KVS::EOverflow();
                    same = &parts.items[parts.count - 1];
                }
                if (cut) {
                    KVS::Append(same->pieces, p);
                    if (KVS::IncInt32Checked(&pieceTotal, pieceTotal))
                        throw KVS::EOverflow();
                }
            }
        }
    }
    int32_t numberTotal;
    if (KVS::MulInt32Checked(&numberTotal, partTotal, 9))
        throw KVS::EOverflow();

    out.cellParts = AllocTable2D<KVS::IntPair>(R, C);
    // Parts are numbered cell after cell, row by row; cells with 1 and 2 parts get {0, 1} and {1,
    // 3}. Both fills below walk the same way, so their group g is part g.
    int32_t next = 0;
    for (int32_t r = 0; r < R; ++r) {
        for (int32_t c = 0; c < C; ++c) {
            out.cellParts.rows[r][c] = KVS::IntPair{next, next + w.PartsOf(r, c).count};
            next += w.PartsOf(r, c).count;
        }
    }
    out.partPieces.Assign(pieceTotal, partTotal, [&](int32_t* items, KVS::IntPair* groups) {
        int32_t k = 0, g = 0;
        for (int32_t r = 0; r < R; ++r) {
            for (int32_t c = 0; c < C; ++c) {
                for (const Part& part : w.PartsOf(r, c)) {
                    groups[g].first = k;
                    for (int32_t p : part.pieces)
                        items[k++] = p;
                    groups[g++].second = k;
                }
            }
        }
    });
    out.partCoefficients.Assign(numberTotal, partTotal, [&](int32_t* items, KVS::IntPair* groups) {
        int32_t k = 0, g = 0;
        for (int32_t r = 0; r < R; ++r) {
            for (int32_t c = 0; c < C; ++c) {
                for (const Part& part : w.PartsOf(r, c)) {
                    groups[g].first = k;
                    for (int32_t n : part.numbers)
                        items[k++] = n;
                    groups[g++].second = k;
                }
            }
        }
    });
}

} // namespace

FaultCellPieces& BuildFaultCellPieces(FaultCellPieces& out, const FaultSurfaceCells& surface,
                                      const KVS::ArraySlice<const FaultNetworkEntry>& entries)
{
    // The guard is set after this first Clear and dismissed only once Build has returned, so
    // callers see either a complete result or an empty one.
    out.Clear();
    KVS::ScopeGuard clearOut([&out] { out.Clear(); });
    Build(out, surface, entries);
    clearOut.Dismiss();
    return out;
}

} // namespace KVG
