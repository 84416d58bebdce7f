/*
 * Widens points to one exact form and rounds them back to integers, builds and turns triangles
 * over such points, and manages the heap buffers of cut loops and fault input rows. Both kinds of
 * buffer are built under a guard that releases a half-built record when an allocation fails.
 */
#include "engine_gen1/faults/FaultRecords.h"

#include <new>

#include "base/Owned.h"
#include "engine_gen1/faults/FaultContainers.h"

namespace KVG {

ExactPoint3 ToExactPoint3(const IntPoint3& p)
{
    return ExactPoint3{Fine224::FromInt32(p.x), Fine224::FromInt32(p.y), Fine224::FromInt32(p.z),
                       Fine192::FromInt32(1)};
}

ExactPoint3 ToExactPoint3(const RationalPoint3N128& p)
{
    return ExactPoint3{FineWidened<7>(p.X), FineWidened<7>(p.Y), FineWidened<7>(p.Z), FineWidened<6>(p.W)};
}

IntPoint3 ToIntPoint(const ExactPoint3& p)
{
    const auto coordinate = [&p](const Fine224& v) {
        const Fine224 q = FineQuotient(v, p.W);
        if (q.NotInt32())
            ThrowFineOverflow();
        // After the range check the lowest word holds the whole signed value; the higher words
        // only repeat its sign.
        return int32_t(q.h[0]);
    };
    const int32_t z = coordinate(p.Z);
    const int32_t y = coordinate(p.Y);
    const int32_t x = coordinate(p.X);
    return IntPoint3{x, y, z};
}

ExactTriangle::ExactTriangle(const ExactPoint3& v0, const ExactPoint3& v1, const ExactPoint3& v2, uint8_t f0,
                             uint8_t f1, uint8_t f2)
    : V0(v0), V1(v1), V2(v2), edgeFlag{f0, f1, f2}
{
}

ExactTriangle ExactTriangle::FromEdgeAndPoint(const ExactEdge& e, const ExactPoint3& p)
{
    return ExactTriangle(e.start, e.end, p, 0, 0, 0);
}

ExactTriangle ExactTriangle::FromPoints(const ExactPoint3& a, const ExactPoint3& b, const ExactPoint3& c)
{
    return ExactTriangle(a, b, c, 0, 0, 0);
}

ExactTriangle ExactTriangle::RotateToEdge(const ExactTriangle& t, const ExactEdge& e)
{
    // Turn k puts vertex k first; its V1→V2 is then the original edge k+1→k+2.
    const ExactPoint3* v[3] = {&t.V0, &t.V1, &t.V2};
    for (int k = 0; k < 3; ++k) {
        const ExactPoint3& b = *v[(k + 1) % 3];
        const ExactPoint3& c = *v[(k + 2) % 3];
        // For (A, B, C) and the edge B → A, k = 2 matches and the result is (C, A, B), with the
        // vertex opposite the edge first. Flag k belongs to the edge k → k+1, so the flags become
        // f2, f0, f1.
        if (ExactPoint3::Equals(b, e.end) && ExactPoint3::Equals(c, e.start))
            return ExactTriangle(*v[k], b, c, t.edgeFlag[k], t.edgeFlag[(k + 1) % 3], t.edgeFlag[(k + 2) % 3]);
    }
    throw KVS::EInternal();
}

bool ExactTriangle::HasReverseEdge(const ExactEdge& e) const
{
    const ExactPoint3* v[3] = {&V0, &V1, &V2};
    for (int k = 0; k < 3; ++k) {
        if (ExactPoint3::Equals(*v[k], e.end) && ExactPoint3::Equals(*v[(k + 1) % 3], e.start))
            return true;
    }
    return false;
}

namespace {

void FreeLoop(FacetLoop& loop) noexcept
{
    KVS::DynArrayFree(loop);
}

} // namespace

FacetLoops::FacetLoops(const FacetLoops& other)
{
    // A constructor that throws does not run its own destructor, so the guard has to free the
    // loops already copied when a later step fails.
    KVS::ScopeGuard undo([&] { Clear(); });
    KVS::AssignGenerated(
        loops, other.loops.count,
        [&other](FacetLoop* slot, int32_t i) {
            ::new (static_cast<void*>(slot)) FacetLoop{};
            KVS::AssignCopy(*slot, other.loops[i].count, other.loops[i].items);
        },
        FreeLoop);
    KVS::AssignCopy(facetLoopRanges, other.facetLoopRanges.count, other.facetLoopRanges.items);
    undo.Dismiss();
}

FacetLoops::~FacetLoops()
{
    Clear();
}

void FacetLoops::Clear() noexcept
{
    KVS::FreeEach(loops, FreeLoop);
    loops = {};
    KVS::DynArrayClear(facetLoopRanges);
}

void FaultRows::FromInput(FaultRows& out, const FaultInput& input)
{
    // The old table goes before the count is checked, so a refused input leaves out without rows.
    out.Release();
    if (input.pairCount < 0)
        throw KVS::ERange();
    out.flag = input.flag;
    WorldPointTable& t = out.rows;
    t.rows = KVS::AllocBlock<WorldPoint3F*>(2);
    // Both pointers are null and the row count is set before the guard exists, so Release can free
    // the table even when only row 0, or neither row, was allocated.
    t.rows[0] = nullptr;
    t.rows[1] = nullptr;
    t.rowCount = 2;
    t.colCount = input.pairCount;
    KVS::ScopeGuard undo([&] { out.Release(); });
    t.rows[0] = KVS::AllocBlock<WorldPoint3F>(input.pairCount);
    t.rows[1] = KVS::AllocBlock<WorldPoint3F>(input.pairCount);
    undo.Dismiss();
    for (int32_t k = 0; k < input.pairCount; ++k) {
        t.rows[0][k] = input.pairs[k].first;
        t.rows[1][k] = input.pairs[k].second;
    }
}

void FaultRows::Release() noexcept
{
    RowTableDetail::FreeRows(reinterpret_cast<void**>(rows.rows), rows.rows ? rows.rowCount : 0);
    // The reset drops the freed pointers, so a repeated call passes a row count of 0 and frees
    // nothing twice; the flag keeps its value.
    rows = WorldPointTable{};
}

} // namespace KVG
