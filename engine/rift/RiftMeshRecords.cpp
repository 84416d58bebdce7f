/*
 * Computes vertex normals for a quad mesh and builds the shaded copy of it. One pass over the
 * quads splits each into two triangles and adds their cross products to per-vertex sums and
 * counts; a second pass, inside AssignGenerated, divides the sums and writes vertices and quads.
 */
#include "engine/rift/RiftMeshRecords.h"

#include <algorithm>

#include "base/Owned.h"
#include "engine/spline/Containers.h"

// A named namespace, not an anonymous one: the exported templates below
// capture these types in their lambdas.
namespace RiftMeshNormals {

template <class Real>
struct Vec3 {
    Real x, y, z;
};

// (q - p) x (r - p)
template <class Real>
Vec3<Real> Normal(const MeshVertexT<Real>& p, const MeshVertexT<Real>& q, const MeshVertexT<Real>& r) noexcept
{
    // The length is twice the triangle's area, so larger triangles weigh more in a vertex's mean.
    // Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1); swapping two corners flips the sign.
    const Real ax = q.x - p.x, ay = q.y - p.y, az = q.z - p.z;
    const Real bx = r.x - p.x, by = r.y - p.y, bz = r.z - p.z;
    return Vec3<Real>{ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
}

template <class Real>
Real Squared(const Vec3<Real>& n) noexcept
{
    // Squared lengths order triangles by area just as lengths do, without a square root.
    return n.x * n.x + n.y * n.y + n.z * n.z;
}

} // namespace RiftMeshNormals

using RiftMeshNormals::Normal;
using RiftMeshNormals::Squared;
using RiftMeshNormals::Vec3;

template <class Real>
void AddMeshNormals(AdoptedMesh<ShadedVertexT<Real>>& destination, const PlainAdoptedMesh<Real>& source)
{
    // Emptied before the checks, so that each throw below leaves an empty destination.
    destination.Free();
    const int32_t n = source.vertexCount;
    if (n < 0 || source.rowCount < 0 || source.quadsPerRow < 0)
        throw KVS::ERange();
    CheckedBlockBytes(n, sizeof(Vec3<Real>));
    KVS::OwnedBlock<Vec3<Real>> sums(n);
    KVS::OwnedBlock<int32_t> counts(n);
    for (int32_t v = 0; v < n; ++v) {
        sums.Get()[v] = Vec3<Real>{0, 0, 0};
        counts.Get()[v] = 0;
    }
    const MeshVertexT<Real>* P = source.vertices;
    const auto add = [&](int32_t a, int32_t b, int32_t c, const Vec3<Real>& N) {
        for (int32_t v : {a, b, c}) {
            Vec3<Real>& s = sums.Get()[v];
            s.x += N.x;
            s.y += N.y;
            s.z += N.z;
            ++counts.Get()[v];
        }
    };
    for (int32_t r = 0; r < source.rowCount && source.quadsPerRow > 0; ++r) {
        for (int32_t c = 0; c < source.quadsPerRow; ++c) {
            const MeshQuad q = source.quads[r][c];
            // Indices are checked before the vertex array is read through them.
            for (int32_t v : {q.a, q.b, q.c, q.d})
                if (v < 0 || v >= n)
                    throw KVS::ERange();
            const Vec3<Real> abc = Normal(P[q.a], P[q.b], P[q.c]), cda = Normal(P[q.c], P[q.d], P[q.a]);
            const Vec3<Real> bcd = Normal(P[q.b], P[q.c], P[q.d]), dab = Normal(P[q.d], P[q.a], P[q.b]);
            // For a flat quad (0,0), (4,0), (3,3), (0,4) the a-c split gives lengths 12 and 12,
            // the b-d split 8 and 16. The smaller squares are 144 and 64, so a-c is taken.
            const Real ac = std::min(Squared(abc), Squared(cda)), bd = std::min(Squared(bcd), Squared(dab));
            if (bd >= ac) {
                add(q.b, q.c, q.d, bcd);
                add(q.d, q.a, q.b, dab);
            } else {
                add(q.a, q.b, q.c, abc);
                add(q.c, q.d, q.a, cda);
            }
        }
    }
    destination.AssignGenerated(n, source.rowCount, source.quadsPerRow,
                                [&](ShadedVertexT<Real>* vertices, MeshQuad** quads) {
                                    for (int32_t v = 0; v < n; ++v) {
                                        const Vec3<Real> s = sums.Get()[v];
                                        const int32_t k = counts.Get()[v];
                                        // A sum of (0,0,6) over 3 triangles becomes (0,0,2). An
                                        // unused vertex has a zero sum, and the factor 1 keeps it
                                        // zero without dividing by zero.
                                        const Real w = k > 0 ? Real(1) / Real(k) : Real(1);
                                        vertices[v] = ShadedVertexT<Real>{P[v].x, P[v].y, P[v].z,
                                                                          s.x * w,  s.y * w,  s.z * w};
                                    }
                                    // The quads are copied by value, so the two meshes own
                                    // separate blocks and can be freed independently.
                                    for (int32_t r = 0; r < source.rowCount; ++r)
                                        for (int32_t c = 0; c < source.quadsPerRow; ++c)
                                            quads[r][c] = source.quads[r][c];
                                });
}

template void AddMeshNormals<float>(AdoptedMesh<ShadedVertexT<float>>&, const PlainAdoptedMesh<float>&);
template void AddMeshNormals<double>(AdoptedMesh<ShadedVertexT<double>>&, const PlainAdoptedMesh<double>&);
