// The smoothing energy of one cell of a first-generation fit as a 9 × 9
// quadratic form in the quadratic B-spline coefficients acting on the cell:
// a value term, a gradient term and the square of the Laplacian, each with
// its weight, measured in a metric stretched along the anisotropy vector.
// The matrix depends only on the weights, the cell size and the anisotropy,
// so a fit computes it once and adds it per cell or cell piece.
//
// Function r = 3·p + q is B_p(s)·B_q(t), s along the cell's rows (fine y),
// t along its columns (fine x); entry [r][c] is out[9·r + c].
#pragma once

namespace TSRO {

// The seven weights of a first-generation surface or package member: value,
// gradient, curvature, point data and three fault couplings.
struct TsroSurfaceWeights {
    float w[7];
};

struct AnisotropyVector {
    float vx;
    float vy;
};

// a scales all three terms, b the value term and c the curvature term; d is
// the cell size in world units; the squared length of v is the ratio by which
// derivatives along it outweigh those across it (1 is isotropic). A vector of
// no length, or one whose squared length is not finite, has no metric and is
// refused with KVS::EParam before anything is written. Returns out.
double* SmoothingElementMatrix(double out[81], const TsroSurfaceWeights& weights, float a, float b, float c, float d,
                               AnisotropyVector v);

} // namespace TSRO
