// Filling a node's dense data from its system before its factorisation
// (the bodies are in TreeSolverOf.h; here those of the flat kind).
// A node writes only its own storage and reads of its neighbours (always
// ancestors) only their masks, so nodes in different subtrees are assembled
// side by side: the couplings of its fixed unknowns with a neighbour's free
// ones go into the node's own pushes towards that neighbour, which the
// neighbour gathers, and a neighbour's fixed values come from the system.
#include "engine/solver/SolverKinds.h"
#include "engine/solver/TreeSolverOf.h"

#define TESSARO_FRONT_ASSEMBLY(B, Kind)                                  \
    template void AssembleNode<B, Kind>(TreeNode&, const Kind::System&);
TESSARO_FRONT_ASSEMBLY(Sse2Build, GridKind)
TESSARO_FRONT_ASSEMBLY(AvxBuild, GridKind)
#undef TESSARO_FRONT_ASSEMBLY
template void FillFreeMask<GridKind>(TreeNode&, const GridKind::System&);
