/*
 * Answers each question from the sign of an exact circle power, so a point on the circle gives
 * exactly zero; the two variants differ only in how they treat that zero.
 */
#include "geometry/PlanarPredicates.h"

namespace KVG {

bool InCircumcircleVariantA(const IntTriangle2& t, IntPoint2 q)
{
    return !t.CirclePower(t.CircleTerms(), q).IsPositive();
}

bool InCircumcircleVariantB(const IntTriangle2& t, IntPoint2 q)
{
    return t.CirclePower(t.CircleTerms(), q).IsNegative();
}

bool SharesCircumcircle(const IntTriangle2& t, const IntTriangle2& u)
{
    // The terms depend on t alone, so one set serves all three vertices.
    const IntCircleTerms terms = t.CircleTerms();
    const bool a = t.CirclePower(terms, u.A).IsZero();
    const bool b = t.CirclePower(terms, u.B).IsZero();
    const bool c = t.CirclePower(terms, u.C).IsZero();
    return a && b && c;
}

bool TrianglesCocircular(const IntTriangle2& t, const IntTriangle2& u)
{
    return SharesCircumcircle(t, u);
}

} // namespace KVG
