// The sparse tree solver of package levels: the same tree, factorisation
// and active set as the flat one, over the unknowns (site, block, surface)
// of a PackageSolveSystem.
#pragma once

#include "engine/PackageSolverKind.h"
#include "engine/solver/TreeSolver.h"

using PackageTreeSolverSse2 = SparseTreeSolverOf<Sse2Build, PackageKind>;
using PackageTreeSolverAvx = SparseTreeSolverOf<AvxBuild, PackageKind>;
