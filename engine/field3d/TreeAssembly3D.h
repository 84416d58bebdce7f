// Fills one node of the 3D elimination tree with the entries of the normal
// matrix before the node is factorised: the packed diagonal block of each
// tile, the blocks toward its grid neighbours earlier in tile order, the
// face blocks toward the covered neighbour tiles that hold a coupled entry
// (created on their first entry), and zeroed tile vectors; it sets every
// face's active flag. Norms and every other node are left alone.
#pragma once

#include "engine/field3d/EliminationTree3D.h"
#include "engine/field3d/FieldSystem3D.h"

// KVS::EOutOfMemory, KVS::EOverflow; what was allocated stays with the node.
template <class B, int Order, class Real>
void AssembleNode3D(TreeNode3D& node, const FieldSystem3D<Order, Real>& system);
