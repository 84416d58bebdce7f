/*
 * Holds named sets of Z points and fills them from random draws or a text file. KVS::DynArray is
 * handled as a bare handle that is copied shallowly and freed by hand, so the copy and move
 * members decide which set owns an array. Loading builds the new array aside and swaps it in at
 * the end, while the random fill writes straight into the set. Ids follow the position from 1,
 * except for appended points, which wait for RenumberPoints.
 */
#include "workspaces_extra/zpoints/ZPoints.h"

#include <cmath>
#include <cstring>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "platform/win/Crt.h"
#include "workspaces/core/PointRecords.h"
#include "workspaces/core/RandomPoints.h"
#include "workspaces/editors/PointTextFiles.h"

namespace ZPoints {

namespace {

// Returns an array of its own, which the caller must store in a set or free. The bytes can be
// copied whole because ZPoint holds plain numbers.
KVS::DynArray<ZPoint> CopyPoints(const KVS::DynArray<ZPoint>& from)
{
    KVS::DynArray<ZPoint> to{};
    PointArrays::ResetTo(to, from.count);
    // An empty array may have no storage, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (from.count > 0)
        std::memcpy(static_cast<void*>(to.items), from.items, sizeof(ZPoint) * size_t(from.count));
    to.count = from.count;
    return to;
}

} // namespace

ZPointSet::ZPointSet(const WCHAR* text)
{
    KVS::WideString::AssignName(name, text);
}

ZPointSet::ZPointSet(const ZPointSet& other) : name(other.name), points(CopyPoints(other.points)) {}

ZPointSet::ZPointSet(ZPointSet&& other) noexcept : name(std::move(other.name)), points(other.points)
{
    // Without this both destructors would free the same array.
    other.points = KVS::DynArray<ZPoint>{};
}

ZPointSet& ZPointSet::operator=(const ZPointSet& other)
{
    if (this != &other) {
        // Copying comes before freeing, so a failure to copy the points leaves this set with its
        // old ones.
        KVS::DynArray<ZPoint> fresh = CopyPoints(other.points);
        KVS::WideString copied(other.name);
        KVS::DynArrayFree(points);
        points = fresh;
        name = std::move(copied);
    }
    return *this;
}

ZPointSet& ZPointSet::operator=(ZPointSet&& other) noexcept
{
    // Moving a set onto itself would otherwise free its points and then drop them.
    if (this != &other) {
        KVS::DynArrayFree(points);
        points = other.points;
        other.points = KVS::DynArray<ZPoint>{};
        name = std::move(other.name);
    }
    return *this;
}

ZPointSet ZPointSet::ZPointSetRandom(const WCHAR* name, int32_t count, float minX, float minY, float maxX, float maxY,
                                     float zMin, float zMax)
{
    ZPointSet set(name);
    set.FillRandom(count, minX, minY, maxX, maxY, zMin, zMax);
    return set;
}

void ZPointSet::FillRandom(int32_t count, float minX, float minY, float maxX, float maxY, float zMin, float zMax)
{
    if (count < 0)
        throw KVS::ERange();
    PointArrays::ResetTo(points, count);
    for (int32_t i = 0; i < count; ++i) {
        // Separate statements fix the order of the draws; with another order the same seed would
        // give different points.
        const float z = RandomPoints::Uniform(zMin, zMax);
        const float y = RandomPoints::Uniform(minY, maxY);
        const float x = RandomPoints::Uniform(minX, maxX);
        points.items[i] = ZPoint{i + 1, x, y, z, 0, 0.0f};
        // The count grows with the writes, so it covers just the points already filled in.
        points.count = i + 1;
    }
}

KVS::NarrowString ZPointSet::Load(const WCHAR* path)
{
    // The point tables' reader gives x, y and the third number as a value;
    // it refuses numbers that are not finite, with their line.
    KVS::OwnedArrayOf<KVS::DynArray<TableValuePoint>> rows;
    KVS::NarrowString message = PointFiles::LoadPointLines(path, rows.Plain());
    if (!message.IsEmpty())
        return message;
    KVS::DynArray<ZPoint> fresh{};
    // Room is made in a second array, so the old points survive if this fails. A file without
    // points gives zero rows and empties the set.
    PointArrays::ResetTo(fresh, rows.count);
    for (int32_t i = 0; i < rows.count; ++i) {
        const TableValuePoint& r = rows.items[i];
        fresh.items[i] = ZPoint{i + 1, r.x, r.y, r.value, 0, 0.0f};
    }
    fresh.count = rows.count;
    KVS::DynArrayFree(points);
    points = fresh;
    return KVS::NarrowString();
}

int32_t AppendPoint(ZPointSet& set, float x, float y, float z)
{
    return KVS::Append(set.points, ZPoint{0, x, y, z, 0, 0.0f});
}

void RemovePoint(ZPointSet& set, int32_t index)
{
    PointArrays::EraseAt(set.points, index);
}

void RenumberPoints(ZPointSet& set) noexcept
{
    for (int32_t i = 0; i < set.points.count; ++i)
        set.points.items[i].id = i + 1;
}

int32_t FirstPointOutside(const ZPointSet& set, const WorldBox& box) noexcept
{
    for (int32_t i = 0; i < set.points.count; ++i) {
        const ZPoint& p = set.points.items[i];
        // Written as a negated "inside" test because comparisons with NaN are false: x = NaN fails
        // p.x >= box.x0 and is reported, whereas a test for x < x0 or x > x1 would let it through.
        if (!(p.x >= box.x0 && p.x <= box.x1 && p.y >= box.y0 && p.y <= box.y1 && p.z >= box.z0 && p.z <= box.z1))
            return i;
    }
    return -1;
}

} // namespace ZPoints
