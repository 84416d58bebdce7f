// The segment rules of the pick tools, in model coordinates: the chains of
// the area tool, the snapped polylines of the polyline tool and the rays of
// the point tool.
#pragma once

#include <cstdint>
#include <vector>

struct PickSegment {
    float x0, y0, x1, y1;
};
struct PickPoint {
    float x, y;
};

// The segments of the area tool: chains of segments whose end and start
// coincide; a chain is closed when its last end is its first start.
class AreaPicks {
public:
    // Where the last chain starts (0 when every segment continues its
    // predecessor).
    int32_t ChainStart() const noexcept;
    bool LastChainClosed() const noexcept;
    // A click at p.
    void Add(PickPoint p);
    // A double click: the open chain closes onto its start.
    void Close() noexcept;
    // A right click: the last segment of an open chain goes.
    void RemoveLast() noexcept;
    // The end of the pick (Esc, a right double click): an open last chain
    // of three corners or more closes with a segment back to its start, so
    // the ring drawn is kept whole; a shorter one stays open.
    void Finish();
    const std::vector<PickSegment>& Segments() const noexcept { return segments_; }

private:
    std::vector<PickSegment> segments_;
};

// The closed chains of three segments or more among an area pick's
// segments, in order: the rings an area is made of. Open chains and rings
// of two segments (no area) are left out.
std::vector<PickSegment> ClosedRings(const std::vector<PickSegment>& segments);

// The segments of the polyline tool. A click with an end mark (a double
// click or a snap onto an existing vertex) finishes the open polyline.
class PolylinePicks {
public:
    bool Open() const noexcept { return static_cast<int32_t>(segments_.size()) > chainStart_; }
    void Add(PickPoint p, bool endMark);
    // A right click: the last segment of the open polyline goes.
    void RemoveLast() noexcept;
    // The first vertex (starts before ends, in segment order) whose snap
    // square around it holds p; corner offsets of the square in model units.
    bool Snap(PickPoint& p, const PickPoint (&square)[4]) const noexcept;
    const std::vector<PickSegment>& Segments() const noexcept { return segments_; }

private:
    std::vector<PickSegment> segments_;
    int32_t chainStart_ = 0;
};

// Whether p lies in the square of corner offsets `square` around v: the two
// triangles 1-2-3 and 3-4-1, inside when right of or on every edge.
bool InSnapSquare(PickPoint p, PickPoint v, const PickPoint (&square)[4]) noexcept;

// Where a click's view ray meets the floor z = minValue of the box, and
// the ray's unit direction.
struct PickRay {
    float x, y;
    float dx, dy, dz;
};

// The ray through the un-projections p (nearer) and q of one click, met
// with the plane z = floor; false when the ray runs parallel to the floor.
bool RayOnFloor(const double (&p)[3], const double (&q)[3], float floor, PickRay& ray) noexcept;
