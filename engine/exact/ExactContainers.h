// The records of the engine's exact 2D geometry and the growable arrays that
// hold them. Points are RationalPoint2 with W > 0 in lowest terms, so two
// points are equal exactly when their stored components are.
//
// The arrays are plain records over the base library's DynArray (items,
// count, capacity); their owner frees them with Clear. Appends follow the
// DynArray growth rule and leave the array unchanged when they fail.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/FineKernels.h"

namespace KVG {

// A directed integer segment from (x1, y1) to (x2, y2).
struct IntSegment2 {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
};

struct ExactSegment2 {
    RationalPoint2 p0;
    RationalPoint2 p1;
};

// Three exact vertices V[0], V[1], V[2]; the orientation is the vertex order.
struct ExactTriangle2 {
    RationalPoint2 V[3];
};

// A run [begin, end) of consecutive triangles that share one circumcircle.
struct TriangleGroup {
    int32_t begin;
    int32_t end;
};

// The integer point (x, y, 1).
RationalPoint2 IntegerPoint(int32_t x, int32_t y);

// Equality of the stored components (no cross-multiplication), each compared
// by a checked difference (KVG::EFineOverflow when it leaves its width).
bool FinePointEqual(const RationalPoint2& p, const RationalPoint2& q);

// Componentwise checked sum of two 5-half vectors.
FineVec2<5> FineAdd5(const FineVec2<5>& u, const FineVec2<5>& v);

struct ExactSegmentArray : KVS::DynArray<ExactSegment2> {
    int32_t Append(const RationalPoint2& p0, const RationalPoint2& p1);
    int32_t Push(const ExactSegment2& segment);
    // Removes the last listed reverse of segment (p0 and p1 exchanged) and
    // returns false, or appends segment and returns true: toggling the sides
    // of adjacent triangles this way leaves their outline.
    bool AddOrCancel(const ExactSegment2& segment);
    // KVS::ERange when i is outside 0 .. count - 1.
    void RemoveAt(int32_t i);
    void Clear() noexcept;
};

struct FineTriangleArray : KVS::DynArray<ExactTriangle2> {
    int32_t Append(const RationalPoint2& first, const RationalPoint2& second, const RationalPoint2& third);
    // Later triangles move down by one; KVS::ERange when i is outside
    // 0 .. count - 1.
    void RemoveAt(int32_t i);
    // Replaces the contents by n triangles converted from integer ones (each
    // vertex (x, y, 1)); the old contents are freed first, n < 0 throws
    // KVS::ERange with the array left empty.
    int32_t AssignFrom(const IntTriangle2* source, int32_t n);
    void Clear() noexcept;
};

// The 96-byte triangle array under the name the rift code uses.
using Array96 = FineTriangleArray;

struct QwordList : KVS::DynArray<uint64_t> {
    // n values copied from source; count = capacity = n. The old contents
    // are freed first; n < 0 throws KVS::ERange with the list left empty.
    int32_t AssignFrom(const uint64_t* source, int32_t n);
    void Clear() noexcept;
};

} // namespace KVG
