/*
 * Computes the volume of a convex region, given as half-spaces n·p <= d, in rationals, so no
 * comparison needs a tolerance. Corners are gathered first; each face then orders its own and adds
 * signed tetrahedra from the origin. Normals must point outwards and the region must be bounded,
 * or the sum is not its volume.
 */
#include "geometry/tests/SpaceOracle.h"

#include <algorithm>

namespace spaceoracle {

namespace {

// Half-plane of the angle of (a, b) in the frame (u, v): 0 for [0, pi), 1 for [pi, 2pi).
int Half(const mpq_class& a, const mpq_class& b)
{
    return (b > 0 || (b == 0 && a > 0)) ? 0 : 1;
}

} // namespace

mpq_class PolytopeVolume(const std::vector<QPlane>& planes)
{
    std::vector<Q3> corners;
    const size_t n = planes.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            for (size_t k = j + 1; k < n; ++k) {
                Q3 c;
                if (!Corner(planes[i], planes[j], planes[k], c))
                    continue;
                bool inside = true;
                for (const QPlane& p : planes)
                    inside = inside && Dot(p.n, c) <= p.d;
                // More than three planes may share a corner; a duplicate would distort the centre
                // and the count of face corners.
                if (inside && std::find(corners.begin(), corners.end(), c) == corners.end())
                    corners.push_back(c);
            }
    mpq_class volume = 0;
    std::vector<size_t> seen;
    for (size_t i = 0; i < n; ++i) {
        std::vector<Q3> face;
        for (const Q3& c : corners)
            if (Dot(planes[i].n, c) == planes[i].d)
                face.push_back(c);
        if (face.size() < 3)
            continue;
        // A plane through the same corners as an earlier one is that face again.
        bool repeat = false;
        for (size_t j : seen) {
            size_t shared = 0;
            for (const Q3& c : face)
                shared += Dot(planes[j].n, c) == planes[j].d ? 1 : 0;
            repeat = repeat || shared == face.size();
        }
        if (repeat)
            continue;
        seen.push_back(i);
        Q3 centre{0, 0, 0};
        for (const Q3& c : face)
            centre = centre + c;
        centre = mpq_class(1, long(face.size())) * centre;
        const Q3 u = face[0] - centre;
        // With v = n x u, angles grow counter-clockwise seen from outside, which gives the fans
        // their sign.
        const Q3 v = Cross(planes[i].n, u);
        std::sort(face.begin(), face.end(), [&](const Q3& p, const Q3& q) {
            const mpq_class pa = Dot(p - centre, u), pb = Dot(p - centre, v);
            const mpq_class qa = Dot(q - centre, u), qb = Dot(q - centre, v);
            const int hp = Half(pa, pb), hq = Half(qa, qb);
            if (hp != hq)
                return hp < hq;
            // The cross product orders two angles only within the same half turn, hence the split
            // by Half first.
            return pa * qb - pb * qa > 0;
        });
        // For the unit cube at the origin, the three far faces add 2 each and the others 0: 6 / 6
        // = 1.
        for (size_t k = 1; k + 1 < face.size(); ++k)
            volume += Dot(face[0], Cross(face[k], face[k + 1]));
    }
    return volume / 6;
}

} // namespace spaceoracle
