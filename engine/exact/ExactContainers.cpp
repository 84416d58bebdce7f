/*
 * Builds and compares exact points and edits the arrays that hold them, leaving storage to the
 * shared DynArray functions. Integer triangles enter with weight 1 on each vertex. Segments are
 * toggled by a backward search that compares end points exactly and removes a match through the
 * same order-keeping helper as RemoveAt.
 */
#include "engine/exact/ExactContainers.h"

#include <cstring>

namespace KVG {

namespace {

template <class T>
void RemoveElement(KVS::DynArray<T>& a, int32_t i)
{
    if (i < 0 || i >= a.count)
        throw KVS::ERange();
    // The tail moves down one place, so order is kept: with count 5 and i = 1, three elements move
    // from index 2 to index 1. The ranges overlap, hence memmove.
    std::memmove(static_cast<void*>(a.items + i), static_cast<const void*>(a.items + i + 1),
                 size_t(a.count - i - 1) * sizeof(T));
    --a.count;
}

} // namespace

RationalPoint2 IntegerPoint(int32_t x, int32_t y)
{
    return RationalPoint2{Fine96::FromInt32(x), Fine96::FromInt32(y), Fine64::FromInt32(1)};
}

bool FinePointEqual(const RationalPoint2& p, const RationalPoint2& q)
{
    // All three comparisons run even after a mismatch, so a difference that overflows throws
    // whatever the other components say.
    const bool x = FineEqual(p.X, q.X);
    const bool y = FineEqual(p.Y, q.Y);
    const bool w = FineEqual(p.W, q.W);
    return x && y && w;
}

FineVec2<5> FineAdd5(const FineVec2<5>& u, const FineVec2<5>& v)
{
    return FineVec2<5>{FineSum(u.x, v.x), FineSum(u.y, v.y)};
}

int32_t ExactSegmentArray::Append(const RationalPoint2& p0, const RationalPoint2& p1)
{
    return KVS::Append(*this, ExactSegment2{p0, p1});
}

int32_t ExactSegmentArray::Push(const ExactSegment2& segment)
{
    return KVS::Append(*this, segment);
}

// A repeat in the same direction does not cancel. Triangles (A, B, C) and (C, B, D) list B to C
// and C to B, which vanish and leave the four outer sides.
bool ExactSegmentArray::AddOrCancel(const ExactSegment2& segment)
{
    for (int32_t i = count; i > 0; --i) {
        const ExactSegment2& s = items[i - 1];
        if (FinePointEqual(s.p0, segment.p1) && FinePointEqual(s.p1, segment.p0)) {
            RemoveAt(i - 1);
            return false;
        }
    }
    Push(segment);
    return true;
}

void ExactSegmentArray::RemoveAt(int32_t i)
{
    RemoveElement(*this, i);
}

void ExactSegmentArray::Clear() noexcept
{
    KVS::DynArrayClear(*this);
}

int32_t FineTriangleArray::Append(const RationalPoint2& first, const RationalPoint2& second,
                                  const RationalPoint2& third)
{
    return KVS::Append(*this, ExactTriangle2{{first, second, third}});
}

void FineTriangleArray::RemoveAt(int32_t i)
{
    RemoveElement(*this, i);
}

int32_t FineTriangleArray::AssignFrom(const IntTriangle2* source, int32_t n)
{
    return KVS::AssignGenerated(*this, n, [source](ExactTriangle2* slot, int32_t i) {
        const IntTriangle2& t = source[i];
        *slot = ExactTriangle2{{IntegerPoint(t.A.x, t.A.y), IntegerPoint(t.B.x, t.B.y), IntegerPoint(t.C.x, t.C.y)}};
    });
}

void FineTriangleArray::Clear() noexcept
{
    KVS::DynArrayClear(*this);
}

// source must not point into this list, whose old contents are freed before the copy.
int32_t QwordList::AssignFrom(const uint64_t* source, int32_t n)
{
    return KVS::AssignCopy(*this, n, source);
}

void QwordList::Clear() noexcept
{
    KVS::DynArrayClear(*this);
}

} // namespace KVG
