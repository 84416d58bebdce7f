// The sparse tree solver of package levels: the same tree, factorisation
// and active set as the flat one, over the unknowns (site, block, surface)
// of a PackageSolveSystem (PackageSolverKind.h), instantiated here with the
// package engine.
#pragma once

#include <cstdint>

#include "engine/solver/TreeSolver.h"
#include "engine/package/PackageSolverInterface.h"
#include "engine/package/PackageSolverKind.h"

using PackageTreeSolverSse2 = SparseTreeSolverOf<Sse2Build, PackageKind>;
using PackageTreeSolverAvx = SparseTreeSolverOf<AvxBuild, PackageKind>;

// The factories the package level solve is handed; failures as for the
// flat ones.
KVS::Owned<PackageTreeSolver> NewPackageTreeSolverSse2(ThreadPool& pool, int32_t chunkSize);
KVS::Owned<PackageTreeSolver> NewPackageTreeSolverAvx(ThreadPool& pool, int32_t chunkSize);
constexpr PackageTreeSolverFactories kPackageTreeSolverFactories{&NewPackageTreeSolverSse2,
                                                                 &NewPackageTreeSolverAvx};
