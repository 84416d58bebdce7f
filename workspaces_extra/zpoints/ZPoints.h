// The Z points of the 3D workspaces: a point of the plane with the height a
// surface should take there, and a named set of them as the point editors
// and the workspaces' layers hold it.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Strings.h"

namespace ZPoints {

// id: the point's number from 1 on; 0 for a point added or edited since the
// last renumbering. flag and weight are 0 unless a layer gives them a use.
struct ZPoint {
    int32_t id;
    float x;
    float y;
    float z;
    uint8_t flag;
    float weight;
};

// The lower corner, then the upper one.
struct WorldBox {
    float x0;
    float y0;
    float z0;
    float x1;
    float y1;
    float z1;
};

// A name of fewer than 128 characters and its points; it owns them.
class ZPointSet {
public:
    ZPointSet() = default;
    // KVS::EOverflow for a name of 128 characters or more.
    explicit ZPointSet(const WCHAR* name);
    ZPointSet(const ZPointSet& other);
    ZPointSet(ZPointSet&& other) noexcept;
    ZPointSet& operator=(const ZPointSet& other);
    ZPointSet& operator=(ZPointSet&& other) noexcept;
    ~ZPointSet() { KVS::DynArrayFree(points); }

    // `count` random points over the rectangle and height range, ids 1..n
    // (KVS::EOverflow for the name, KVS::ERange for a negative count).
    static ZPointSet ZPointSetRandom(const WCHAR* name, int32_t count, float minX, float minY, float maxX, float maxY,
                                     float zMin, float zMax);
    // Replaces the points by `count` random ones: each draws z, then y, then
    // x from the thread's C runtime generator. KVS::ERange for a negative
    // count, before the points are touched.
    void FillRandom(int32_t count, float minX, float minY, float maxX, float maxY, float zMin, float zMax);

    // Point lines: x, y, z per line apart by blanks, tabs or ';', a comma
    // read as a decimal point, a lone '-' as 0, comment lines from '/' and
    // lines without numbers skipped. On success the points are replaced (ids
    // 1..n, flag and weight 0) and the empty text returned; otherwise the
    // points stay as they were and the message names the line or point at
    // fault (too few numbers, a line too long, a number that is not finite)
    // or says the file cannot be opened or read.
    KVS::NarrowString Load(const WCHAR* path);
    // Load without its message.
    bool LoadFile(const WCHAR* path) { return Load(path).IsEmpty(); }

    KVS::WideString name;
    KVS::DynArray<ZPoint> points{};
};

// A point {id 0, x, y, z}, appended; its index.
int32_t AppendPoint(ZPointSet& set, float x, float y, float z);

// Removes the point at index (KVS::ERange outside the points).
void RemovePoint(ZPointSet& set, int32_t index);

// Ids 1..n in order.
void RenumberPoints(ZPointSet& set) noexcept;

// The first point (0-based) that is not finite or lies outside the box
// (its edges count as inside), -1 when every point is inside.
int32_t FirstPointOutside(const ZPointSet& set, const WorldBox& box) noexcept;

} // namespace ZPoints
