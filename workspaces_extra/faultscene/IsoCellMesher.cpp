/*
 * Turns the corner positions and values of one cell into surface triangles by table lookup. The
 * caller names the case; EmitCase takes that row of kIsoCases, places a point on each listed edge
 * and appends the triangles to the mesher's array, which keeps growing from call to call. DrawTest
 * runs this path on the unit cube: it sets the GL state, draws the cube with its corner marks,
 * empties the array, emits case 21 and draws what was emitted. Triangles gathered before a
 * DrawTest are therefore lost.
 */
#include "workspaces_extra/faultscene/IsoCellMesher.h"

#include <cmath>

namespace FaultScenes {

namespace {

// Folds corner numbers into a mask at compile time: {0, 6} gives 1 + 64 = 65. Corners must be 0 to
// 7 to fit the byte.
constexpr uint8_t Bits(std::initializer_list<int> corners)
{
    uint8_t b = 0;
    for (int c : corners)
        b = static_cast<uint8_t>(b | (1u << c));
    return b;
}

} // namespace

// Every edge in the table names its marked corner first, so EmitCase interpolates from the marked
// end towards the unmarked one. Keep that order in new rows.
#define E(a, b) {a, b}
// The order of the three edges is the winding and so decides the normal. In case 1 on the unit
// cube the points lie on the x, y and z axes, giving a normal along (1, 1, 1), away from marked
// corner 0; case 2 swaps two points and faces it.
#define T(e0, e1, e2) IsoCaseTriangle{{e0, e1, e2}}
// clang-format off
const IsoCase kIsoCases[21] = {
    /* 1 */ {Bits({0}), 1, {T(E(0,3), E(0,1), E(0,4))}, false},
    /* 2 */ {Bits({0}), 1, {T(E(0,4), E(0,1), E(0,3))}, true},
    /* 3 */ {Bits({0, 6}), 2, {T(E(0,3), E(0,1), E(0,4)), T(E(6,5), E(6,2), E(6,7))}, false},
    /* 4 */ {Bits({0, 6}), 6, {T(E(0,4), E(6,5), E(6,7)), T(E(6,7), E(0,3), E(0,4)), T(E(0,3), E(6,7), E(6,2)),
                               T(E(6,2), E(0,1), E(0,3)), T(E(0,1), E(6,2), E(6,5)), T(E(6,5), E(0,4), E(0,1))}, true},
    /* 5 */ {Bits({0, 5}), 2, {T(E(0,4), E(0,3), E(0,1)), T(E(5,6), E(5,4), E(5,1))}, false},
    /* 6 */ {Bits({0, 5}), 4, {T(E(5,6), E(5,1), E(0,1)), T(E(0,1), E(0,3), E(5,6)), T(E(0,3), E(0,4), E(5,4)),
                               T(E(5,4), E(5,6), E(0,3))}, true},
    /* 7 */ {Bits({0, 4}), 2, {T(E(0,3), E(0,1), E(4,5)), T(E(4,5), E(4,7), E(0,3))}, false},
    /* 8 */ {Bits({0, 4}), 2, {T(E(4,7), E(4,5), E(0,1)), T(E(0,1), E(0,3), E(4,7))}, true},
    /* 9 */ {Bits({0, 1, 4}), 3, {T(E(0,3), E(1,5), E(4,5)), T(E(0,3), E(1,2), E(1,5)), T(E(4,5), E(4,7), E(0,3))}, false},
    /* 10 */ {Bits({0, 1, 4}), 3, {T(E(0,3), E(4,5), E(1,5)), T(E(0,3), E(4,7), E(4,5)), T(E(1,5), E(1,2), E(0,3))}, true},
    /* 11 */ {Bits({0, 1, 4, 6}), 4, {T(E(0,3), E(1,5), E(4,5)), T(E(0,3), E(1,2), E(1,5)), T(E(4,5), E(4,7), E(0,3)),
                                     T(E(6,7), E(6,5), E(6,2))}, false},
    /* 12 */ {Bits({0, 1, 4, 7}), 4, {T(E(0,3), E(1,5), E(7,6)), T(E(0,3), E(1,2), E(1,5)), T(E(1,5), E(4,5), E(7,6)),
                                     T(E(7,6), E(7,3), E(0,3))}, false},
    /* 13 */ {Bits({0, 1, 2, 4}), 4, {T(E(0,3), E(2,6), E(4,5)), T(E(0,3), E(2,3), E(2,6)), T(E(2,6), E(1,5), E(4,5)),
                                     T(E(4,5), E(4,7), E(0,3))}, false},
    /* 14 */ {Bits({0, 1, 4, 5}), 2, {T(E(0,3), E(1,2), E(5,6)), T(E(5,6), E(4,7), E(0,3))}, false},
    /* 15 */ {Bits({0, 2, 4}), 3, {T(E(0,3), E(0,1), E(4,5)), T(E(4,5), E(4,7), E(0,3)), T(E(2,1), E(2,3), E(2,6))}, false},
    /* 16 */ {Bits({0, 2, 4}), 5, {T(E(4,5), E(0,1), E(2,1)), T(E(2,1), E(2,6), E(4,5)), T(E(4,7), E(4,5), E(2,6)),
                                  T(E(4,7), E(2,6), E(2,3)), T(E(2,3), E(0,3), E(4,7))}, true},
    /* 17 */ {Bits({1, 3, 4}), 3, {T(E(4,7), E(4,0), E(4,5)), T(E(1,0), E(1,2), E(1,5)), T(E(3,7), E(3,2), E(3,0))}, false},
    /* 18 */ {Bits({1, 3, 4}), 5, {T(E(4,7), E(1,5), E(3,2)), T(E(4,7), E(4,5), E(1,5)), T(E(1,5), E(1,2), E(3,2)),
                                  T(E(3,2), E(3,7), E(4,7)), T(E(4,0), E(3,0), E(1,0))}, true},
    /* 19 */ {Bits({0, 1, 3, 4}), 4, {T(E(4,7), E(3,2), E(1,5)), T(E(4,7), E(3,7), E(3,2)), T(E(3,2), E(1,2), E(1,5)),
                                     T(E(1,5), E(4,5), E(4,7))}, false},
    /* 20 */ {Bits({0, 2, 4, 6}), 4, {T(E(0,3), E(0,1), E(4,5)), T(E(4,5), E(4,7), E(0,3)), T(E(2,1), E(2,3), E(6,7)),
                                     T(E(6,7), E(6,5), E(2,1))}, false},
    /* 21 */ {Bits({0, 2, 5, 7}), 4, {T(E(0,3), E(0,1), E(0,4)), T(E(5,6), E(5,4), E(5,1)), T(E(7,4), E(7,6), E(7,3)),
                                     T(E(2,1), E(2,3), E(2,6))}, false},
};
// clang-format on
#undef T
#undef E

IsoPoint UnitCubeCorner(int k) noexcept
{
    // The low two bits choose the place round the face and k >= 4 lifts it: k = 6 gives entry 2,
    // (1, 1, 0), raised to (1, 1, 1).
    static constexpr IsoPoint kCorners[4] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    const IsoPoint p = kCorners[k & 3];
    return IsoPoint{p.x, p.y, k >= 4 ? 1.0f : 0.0f};
}

void IsoCellMesher::EmitCase(int number, const IsoCorner c[8])
{
    // Checked before the table is indexed, so a bad number throws with the array unchanged.
    if (number < 1 || number > 21)
        throw KVS::ERange();
    // The row's mask is not compared with the corner values; matching them is up to the caller.
    const IsoCase& k = kIsoCases[number - 1];
    auto point = [&](const uint8_t e[2]) {
        const IsoCorner &a = c[e[0]], &b = c[e[1]];
        // The two ends must have different values, or this divides by zero; with the level between
        // them t stays within 0 to 1. Values 1 and -1 at level 0 give t = 1 / 2, the midpoint; at
        // level 0.5 they give 0.25.
        const float t = (a.value - level) / (a.value - b.value);
        return IsoPoint{a.p.x + (b.p.x - a.p.x) * t, a.p.y + (b.p.y - a.p.y) * t, a.p.z + (b.p.z - a.p.z) * t};
    };
    for (int i = 0; i < k.triangleCount; ++i) {
        const IsoCaseTriangle& t = k.triangles[i];
        KVS::Append(triangles, IsoTriangle{{point(t.edges[0]), point(t.edges[1]), point(t.edges[2])}});
    }
}

int32_t IsoCellMesher::DrawTest(SceneGl& gl, float tilt, float turn)
{
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LEQUAL);
    // With an identity projection a larger eye z is nearer the viewer. The reversed range maps z =
    // 1 to depth 0 and z = -1 to depth 1, so GL_LEQUAL keeps the nearer surface.
    gl.DepthRange(1.0, 0.0);
    gl.ClearDepth(1.0);
    // DrawTwoSidedTriangle emits both windings in the same plane; culling leaves the one facing
    // the viewer. Without it the back colour could paint over the front.
    gl.Enable(GL_CULL_FACE);
    gl.Enable(GL_NORMALIZE);
    gl.ClearColor(0, 0, 0, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    // Lets Color set the material; with lighting on, the colours below would otherwise have no
    // effect.
    gl.Enable(GL_COLOR_MATERIAL);
    gl.Enable(GL_LIGHTING);
    gl.Enable(GL_LIGHT0);
    const float ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    gl.Light(GL_LIGHT0, GL_AMBIENT, ambient);
    gl.Rotate(-tilt, 1, 0, 0);
    gl.Rotate(turn, 0, 0, 1);
    gl.Scale(1, 1, 1);
    // GL applies the last matrix call to the vertices first: the cube is centred on the origin,
    // then turned, then tilted. Translating earlier would make it swing round a corner.
    gl.Translate(-0.5f, -0.5f, -0.5f);
    // One normal for every line: the view direction in the cube's frame.
    const double a = double(-tilt) * 0.017453294, b = double(turn) * 0.017453294;
    const float nx = float(std::sin(b) * std::sin(a)), ny = float(-std::cos(b) * std::sin(a)), nz = float(std::cos(a));
    gl.Begin(GL_LINES);
    gl.Normal(nx, ny, nz);
    static constexpr uint8_t kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : kEdges) {
        // The three edges at corner 2 (1-2, 2-3 and 2-6) are yellow, which shows the cube's
        // orientation in the picture.
        const bool atCorner2 = e[0] == 2 || e[1] == 2;
        if (atCorner2)
            gl.Color(1, 1, 0);
        else
            gl.Color(1, 0.5f, 0);
        const IsoPoint p = UnitCubeCorner(e[0]), q = UnitCubeCorner(e[1]);
        gl.Vertex(p.x, p.y, p.z);
        gl.Vertex(q.x, q.y, q.z);
    }
    KVS::DynArrayClear(triangles);
    gl.Color(0.5f, 0, 0);
    // These points sit 0.05 outside corners 0, 2, 5 and 7, the ones marked below. Each gets three
    // strokes of length 0.1 running inwards along the axes, from -0.05 to 0.05 or from 1.05 to
    // 0.95.
    static constexpr float kMarkers[4][3] = {{-0.05f, -0.05f, -0.05f}, {1.05f, 1.05f, -0.05f}, {-0.05f, 1.05f, 1.05f},
                                             {1.05f, -0.05f, 1.05f}};
    for (const auto& m : kMarkers)
        for (int axis = 0; axis < 3; ++axis) {
            float to[3] = {m[0], m[1], m[2]};
            to[axis] += m[axis] < 0.5f ? 0.1f : -0.1f;
            gl.Vertex(m[0], m[1], m[2]);
            gl.Vertex(to[0], to[1], to[2]);
        }
    gl.End();
    IsoCorner corners[8];
    for (int k = 0; k < 8; ++k) {
        // Must agree with the mask of case 21. The values cross the level only while it lies
        // between -1 and 1; at level 0 all points are edge midpoints.
        const bool marked = k == 0 || k == 2 || k == 5 || k == 7;
        corners[k] = IsoCorner{UnitCubeCorner(k), marked ? 1.0f : -1.0f};
    }
    EmitCase21(corners);
    for (const IsoTriangle& t : triangles) {
        const Vec3 p0{t.p[0].x, t.p[0].y, t.p[0].z}, p1{t.p[1].x, t.p[1].y, t.p[1].z}, p2{t.p[2].x, t.p[2].y, t.p[2].z};
        // Case 21 winds its normals away from the marked corners, so the first colour shows from
        // the unmarked side and the second from a marked corner.
        DrawTwoSidedTriangle(gl, p0, p1, p2, {0, 0.5f, 0.5f, 1.0f}, {0.7f, 0, 0, 1.0f});
        gl.Begin(GL_LINE_LOOP);
        gl.Color(0.7f, 0.7f, 0.7f);
        for (const IsoPoint& p : t.p)
            gl.Vertex(p.x, p.y, p.z);
        gl.End();
    }
    return triangles.count;
}

} // namespace FaultScenes
