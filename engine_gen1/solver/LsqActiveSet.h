// The engine's one active-set loop (LimitActiveSetT, engine/solver) over the
// first-generation solver: a limit object of a first-generation problem
// derives from LsqLimitActiveSet<Problem, Item>, turns violated limits into
// constraint rows through AddRow and is driven by Iterate, which caps its
// passes (GTSR::Exeptions::ECalcImpossible when the loop would start pass
// passLimit + 1) and passes on an abort of the progress item
// (GTSR::Exeptions::EAborted). Only a file that instantiates the loop for a
// kind of problem and item includes this header.
#pragma once

#include <cstdint>

// The loop's members use the engine's containers without including them.
#include "engine/spline/Containers.h"
#include "engine/solver/ActiveSetLoop.h"
#include "engine/solver/ValueLimits.h"
#include "engine_gen1/solver/LsqProblems.h"
#include "engine_gen1/solver/LsqSolver.h"

namespace TSRO {

template <class Problem, class Item>
using LsqLimitActiveSet = ::LimitActiveSetT<ActiveSetInterface<Problem>, Problem, LsqConstraintRow, Item>;

// The pass cap of the first-generation limit loops: the engine's.
constexpr int32_t kLsqLimitPassLimit = kDefaultLimitPassLimit;

} // namespace TSRO
