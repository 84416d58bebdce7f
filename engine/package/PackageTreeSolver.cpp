/*
 * Instantiates the sparse tree solver for the package kind and makes it in two builds, each
 * factory returning its own build behind the common solver interface.
 */
#include "engine/package/PackageTreeSolver.h"

#include "engine/solver/TreeSolverOf.h"

KVS::Owned<PackageTreeSolver> NewPackageTreeSolverSse2(ThreadPool& pool, int32_t chunkSize)
{
    return NewSolverBuild<PackageTreeSolverSse2>(pool, chunkSize);
}

KVS::Owned<PackageTreeSolver> NewPackageTreeSolverAvx(ThreadPool& pool, int32_t chunkSize)
{
    return NewSolverBuild<PackageTreeSolverAvx>(pool, chunkSize);
}

TESSARO_TREE_SOLVER_OF_KIND(PackageKind)
