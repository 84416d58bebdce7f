// The sparse tree solver of rifted systems: the same tree, factorisation and
// active set as the flat one, over the unknowns (node, block) of a
// RiftSolveSystem (RiftSolverKind.h), instantiated here with the rift engine.
#pragma once

#include <cstdint>

#include "engine/solver/SolverInterface.h"
#include "engine/solver/TreeSolver.h"
#include "engine/rift/RiftSolverKind.h"

using RiftTreeSolverSse2 = SparseTreeSolverOf<Sse2Build, RiftKind>;
using RiftTreeSolverAvx = SparseTreeSolverOf<AvxBuild, RiftKind>;

// The factories the rifted fit is handed; failures as for the flat ones.
KVS::Owned<RiftTreeSolver> NewRiftTreeSolverSse2(ThreadPool& pool, int32_t chunkSize);
KVS::Owned<RiftTreeSolver> NewRiftTreeSolverAvx(ThreadPool& pool, int32_t chunkSize);
constexpr RiftTreeSolverFactories kRiftTreeSolverFactories{&NewRiftTreeSolverSse2, &NewRiftTreeSolverAvx};
