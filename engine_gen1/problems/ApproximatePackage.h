// The fit of a package: every surface member of one level is a layer of one
// joint problem (PackageProblem.h): its own smoothing, the similarity of its
// shape to its neighbours and to the surfaces its links name, the coupling
// across fault faces, pinch-outs and its point data; one solve with the
// thickness limits (PackageLimits.h) fills the level's fitted surfaces.
// Nested packages are fitted afterwards, in member order, each inside the
// room the fitted surfaces around it leave, and strata are made between the
// surfaces around each stratum mark.
//
// The similarity weights between two rows come from both sides (the next
// similarity of the upper surface, the previous one of the lower, and links
// of either); the energy between two surfaces is one term, so the two sides
// are averaged: w(a, b) = w(b, a) = (T[a][b] + T[b][a]) / 2.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/progress/StageProgress.h"
#include "engine_gen1/problems/PackageDefinition.h"

namespace TSRO {

// `result` is an empty computed package on a copy of the definition's base;
// it receives one entry per definition member, in order. `stack` holds the
// computed packages being filled, innermost first (level k of a similarity
// link names position k); the fit puts `result` at its front and removes it
// before returning. The bounding surfaces are null with gap 0 at the top.
// TSRO::SOLV::EInvalidParam for a link or pinch-out target that names no
// surface, a pinch-out gluing one unknown both ways, or a gap (of a surface,
// of the room a nested package keeps, or towards a bounding surface) that is
// not finite;
// TSRO::SOLV::EPackLimOverflow beyond 31 surfaces in one level;
// KVS::EInternal for a point in no part of its cell;
// TSRO::SOLV::ECalcImpossible for weights whose smoothing or coupling energy
// is not finite where it would be used; solver failures and
// those of the limit loop (GTSR::Exeptions::ECalcImpossible) pass through.
// On a failure `result` keeps the entries made so far.
void ApproximatePackage(TsroPackageField& result, const TsroPackage& definition,
                        KVS::DynArray<TsroPackageField*>& stack, const TsroSurfaceField* lowerSurface, float lowerGap,
                        const TsroSurfaceField* upperSurface, float upperGap, StageProgress& progress);

// The minimal thickness above (below) surface member m of a level: its own
// previous (next) gap plus the largest sum of gaps of the nested packages
// between it and the neighbouring surface member.
double PackageGapAbove(const TsroPackage& definition, int32_t m);
double PackageGapBelow(const TsroPackage& definition, int32_t m);

} // namespace TSRO
