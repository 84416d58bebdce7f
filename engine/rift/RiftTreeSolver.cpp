/*
 * Provides two factories that differ only in the solver build they create, and instantiates the
 * shared tree solver for RiftKind.
 */
#include "engine/rift/RiftTreeSolver.h"

#include "engine/solver/TreeSolverOf.h"

KVS::Owned<RiftTreeSolver> NewRiftTreeSolverSse2(ThreadPool& pool, int32_t chunkSize)
{
    return NewSolverBuild<RiftTreeSolverSse2>(pool, chunkSize);
}

KVS::Owned<RiftTreeSolver> NewRiftTreeSolverAvx(ThreadPool& pool, int32_t chunkSize)
{
    return NewSolverBuild<RiftTreeSolverAvx>(pool, chunkSize);
}

TESSARO_TREE_SOLVER_OF_KIND(RiftKind)
