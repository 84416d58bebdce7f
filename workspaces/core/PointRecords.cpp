/*
 * Adds, inserts, copies and removes point records in dynamic arrays. Plain records go straight to
 * the KVS array helpers. Records with a variations list need more care, because each list belongs
 * to one record and must be freed exactly once: a moved source is left with an empty list, a copy
 * gets a list of its own, and lists are freed before the records that refer to them go.
 */
#include "workspaces/core/PointRecords.h"

#include <cstring>
#include <limits>

namespace VariationPoints {

// Takes over the list of source without copying it. The callback then empties the moved record's
// list, so that two records do not own the same memory.
int32_t Append(KVS::DynArray<VariationPoint>& points, VariationPoint& source)
{
    return KVS::AppendMove(points, source, [](VariationPoint& moved) noexcept { moved.variations = {}; });
}

// Replaces the content with n deep copies. source must not point into points, because the old
// records are freed first.
void AssignCopy(KVS::DynArray<VariationPoint>& points, int32_t n, const VariationPoint* source)
{
    Clear(points);
    KVS::AssignGenerated(
        points, n,
        [source](VariationPoint* slot, int32_t i) {
            VariationPoint copy = source[i];
            // Detaches the copy from the source's list before the next line fills it; otherwise
            // both records would refer to the same memory.
            copy.variations = {};
            // The slot is written only after the list has been copied. If that fails, the last
            // callback is there to free the lists of the records already built.
            KVS::AssignCopy(copy.variations, source[i].variations.count, source[i].variations.items);
            *slot = copy;
        },
        [](VariationPoint& built) noexcept { KVS::DynArrayFree(built.variations); });
}

void EraseAt(KVS::DynArray<VariationPoint>& points, int32_t index)
{
    if (index < 0 || index >= points.count)
        throw KVS::ERange();
    // Must come before the move, which overwrites the record that refers to this list.
    KVS::DynArrayFree(points[index].variations);
    // The records above shift down by one: with 5 records and index 1, 5 - 1 - 1 = 3 of them move.
    // The ranges overlap, hence memmove. The last slot keeps stale bytes that the smaller count
    // then leaves out.
    std::memmove(static_cast<void*>(points.items + index), points.items + index + 1,
                 static_cast<size_t>(points.count - index - 1) * sizeof(VariationPoint));
    --points.count;
}

int32_t InsertAt(KVS::DynArray<VariationPoint>& points, int32_t index, VariationPoint& source)
{
    return KVS::InsertMove(points, index, source, [](VariationPoint& moved) noexcept { moved.variations = {}; });
}

void ResetTo(KVS::DynArray<VariationPoint>& points, int32_t n)
{
    // Checked before a list is freed, so a negative n leaves the array as it was.
    if (n < 0)
        throw KVS::ERange();
    for (int32_t i = 0; i < points.count; ++i)
        KVS::DynArrayClear(points.items[i].variations);
    // The lists are gone, so the old records are dropped from the count before the general reset
    // runs.
    points.count = 0;
    PointArrays::ResetTo(points, n);
}

void Clear(KVS::DynArray<VariationPoint>& points) noexcept
{
    // The lists are freed through the records, and the fields are then reset so that the array is
    // empty and can be filled or cleared again.
    KVS::FreeEach(points, [](VariationPoint& p) noexcept { KVS::DynArrayFree(p.variations); });
    points.items = nullptr;
    points.count = 0;
    points.capacity = 0;
}

} // namespace VariationPoints

namespace TablePoints {

int32_t AppendValue(KVS::DynArray<TableValuePoint>& points, int32_t id, float x, float y, float value, float fit)
{
    return KVS::Append(points, TableValuePoint{id, x, y, value, fit});
}

int32_t AppendValue3D(KVS::DynArray<ValuePoint3D>& points, int32_t id, float x, float y, float z, float value,
                      float fit)
{
    return KVS::Append(points, ValuePoint3D{id, x, y, z, value, fit});
}

int32_t AppendNormal(KVS::DynArray<TableNormalPoint>& points, int32_t id, float x, float y, float nx, float ny,
                     float nz, float value)
{
    // A new normal has no results yet, so the last four fields start as three zeros and
    // NotComputed().
    return KVS::Append(points, TableNormalPoint{id, x, y, nx, ny, nz, value, 0.0f, 0.0f, 0.0f, NotComputed()});
}

// r holds the fields after id, x and y in their order: r[0] to r[2] are the normal, r[3] the
// value, and r[4] to r[7] the four that AppendNormal fills with its starting values.
int32_t InsertNormal(KVS::DynArray<TableNormalPoint>& points, int32_t index, int32_t id, float x, float y,
                     const float (&r)[8])
{
    return KVS::InsertAt(points, index, TableNormalPoint{id, x, y, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]});
}

namespace {

// Builds the element in its slot with a list of its own; a failed copy leaves
// nothing behind.
auto VariationBuilder(int32_t id, float x, float y, float value, const float* variations, int32_t count)
{
    // Captures the pointer and not the numbers behind it, so variations must stay valid until the
    // append or insert has run the builder.
    return [=](TableVariationPoint* slot) {
        KVS::Array<float> list{};
        KVS::AssignCopy(list, count, variations);
        *slot = TableVariationPoint{id, x, y, value, list};
    };
}

} // namespace

int32_t AppendVariation(KVS::DynArray<TableVariationPoint>& points, int32_t id, float x, float y, float value,
                        const float* variations, int32_t count)
{
    return KVS::AppendWith(points, VariationBuilder(id, x, y, value, variations, count));
}

int32_t InsertVariation(KVS::DynArray<TableVariationPoint>& points, int32_t index, int32_t id, float x, float y,
                        float value, const float* variations, int32_t count)
{
    return KVS::InsertWith(points, index, VariationBuilder(id, x, y, value, variations, count));
}

void EraseVariation(KVS::DynArray<TableVariationPoint>& points, int32_t index)
{
    if (index < 0 || index >= points.count)
        throw KVS::ERange();
    // Cleared first, since closing the gap overwrites the record that refers to the list.
    KVS::DynArrayClear(points.items[index].variations);
    PointArrays::EraseAt(points, index);
}

void ResetVariations(KVS::DynArray<TableVariationPoint>& points, int32_t n)
{
    if (n < 0)
        throw KVS::ERange();
    // Runs while count still covers the old records; once it is 0 their lists could no longer be
    // found.
    for (int32_t i = 0; i < points.count; ++i)
        KVS::DynArrayClear(points.items[i].variations);
    points.count = 0;
    PointArrays::ResetTo(points, n);
}

void ClearVariations(KVS::DynArray<TableVariationPoint>& points) noexcept
{
    // The lists go first, because clearing the array gives up the records that lead to them.
    for (int32_t i = 0; i < points.count; ++i)
        KVS::DynArrayClear(points.items[i].variations);
    KVS::DynArrayClear(points);
}

LayerBounds Bounds(const KVS::DynArray<TableValuePoint>& points) noexcept
{
    // A point of this kind has a single value, so the same accessor serves as both value arguments
    // of PointBounds.
    const auto value = [](const TableValuePoint& p) { return p.value; };
    return PointBounds(points, value, value);
}

} // namespace TablePoints

int32_t AppendVertex(PolygonVertices& vertices, float x, float y)
{
    return KVS::Append(vertices, PolygonVertex{x, y});
}
