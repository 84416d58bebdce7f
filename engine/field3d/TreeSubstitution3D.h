// The two half-solves with the factor L of the 3D elimination tree:
// out = L^-1 in and out = L^-T in, over vectors in the system's linear
// order. Each node moves its tiles' parts of the input into its tile
// vectors, and the tiles of the tree partition the box, so every entry of
// out is written.
//
// Forward: a node gathers its tiles, lets its subtrees subtract their
// solved values from them through the face blocks, solves its tiles and
// subtracts its own values from its neighbours' tile vectors. Backward: a
// node takes its neighbours' final values first, solves its tiles from the
// last up, then its subtrees. The tile vectors are the passes' scratch: two
// passes on one tree must not run at the same time.
#pragma once

#include "engine/field3d/EliminationTree3D.h"
#include "engine/field3d/FieldSystem3D.h"

template <class B, int Order, class Real>
void ForwardSubtree3D(TreeNode3D& node, const FieldSystem3D<Order, Real>& system, const double* in, double* out);
template <class B, int Order, class Real>
void BackwardSubtree3D(TreeNode3D& node, const FieldSystem3D<Order, Real>& system, const double* in, double* out);
