// The sparse tree solver of rifted systems: the same tree, factorisation and
// active set as the flat one, over the unknowns (node, block) of a
// RiftSolveSystem.
#pragma once

#include "engine/RiftSolverKind.h"
#include "engine/solver/TreeSolver.h"

using RiftTreeSolverSse2 = SparseTreeSolverOf<Sse2Build, RiftKind>;
using RiftTreeSolverAvx = SparseTreeSolverOf<AvxBuild, RiftKind>;
