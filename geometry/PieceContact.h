// Whether an integer triangle and a convex piece share more than a point or a
// segment, and on which side of the piece a triangle lying in one of its
// face planes faces. Both tests look for three distinct common points and
// stop as soon as they have them.
#pragma once

#include <cstdint>

#include "geometry/ConvexPieces.h"

namespace KVG {

// Up to three distinct canonical points, in the order added.
struct ContactPointSet {
    int32_t count = 0;
    ExactPoint3 points[3];

    // Adds (X, Y, Z) / W (W != 0) made canonical; the index of an equal held
    // point (searched from the last) or of the added one. A fourth distinct
    // point throws KVS::EOverflow.
    static int32_t AddFraction(ContactPointSet& set, const Fine224& X, const Fine224& Y, const Fine224& Z,
                               const Fine192& W);
    static int32_t AddIntPoint(ContactPointSet& set, const IntPoint3& p);
    int32_t Add(const ExactPoint3& p);
};

// The triangle and the piece share three points that do not all lie on one
// plane of the piece: the triangle enters the piece rather than touching a
// face, an edge or a corner. A triangle without area never enters.
bool TriangleEntersPiece(const PieceSlice& piece, const IntTriangle3& t);

// The same search for a triangle in the face plane F of the piece, with F
// left out of every test: the triangle overlaps the face on F in three
// distinct points.
struct FaceContact {
    const PieceSlice& piece;
    const IntTriangle3& triangle;
    const PiecePlane* F;
    ContactPointSet& set;

    bool Test();
};

// The first plane of the piece that holds the triangle, when the triangle
// overlaps that face: +1 when the triangle's normal points out of the piece,
// -1 when into it; 0 for a triangle without area, in no plane of the piece,
// or not overlapping the face.
int TrianglePlaneOrientation(const PieceSlice& piece, const IntTriangle3& t);

} // namespace KVG
