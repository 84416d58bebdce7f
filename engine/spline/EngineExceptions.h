// Failures of the spline field core. The coded ones are members of the
// KVS::Exception family, so a pool run or a COM method turns them back into
// their codes; an invalid metric stays outside the family (a KVS::Exception
// handler does not catch it) and carries E_FAIL, the code its catch sites
// report.
#pragma once

#include <cstdint>

#include "base/Exceptions.h"

namespace GTSR {

namespace Exeptions {

// Where a factorisation stopped: the unknown whose pivot was not positive
// or not a number (the failure's note keeps it as its place). Failures that
// belong to no unknown (a dependent constraint row, an active set that
// cycles) leave it unknown, layer -1.
using PivotPlace = KVS::CellPlace;

// The three failures that share ECalcImpossible, told apart by the log line
// their reason gives (each reason ends on the number its note's index is).
inline constexpr char kNoPositivePivot[] = "no positive pivot";
inline constexpr char kDependentRows[] = "dependent constraint rows, the first dependent one being row";
inline constexpr char kActiveSetCycles[] = "the active set cycles: its rows still change after pass";

// A factorisation met a pivot that is not positive, constraint rows that
// depend on each other, or a limit loop that does not settle; `place` names
// the pivot's unknown when the tree solver knows it.
struct ECalcImpossible : KVS::Exception {
    explicit ECalcImpossible(const char* why = nullptr, KVS::SourcePlace at = KVS::SourcePlace::current()) noexcept
        : KVS::Exception(static_cast<HRESULT>(0x852102BDu), why, at)
    {
    }
    explicit ECalcImpossible(PivotPlace pivot, const char* why = kNoPositivePivot,
                             KVS::SourcePlace at = KVS::SourcePlace::current()) noexcept
        : ECalcImpossible(why, at)
    {
        place = pivot;
    }
    // A failure `why` that names its row or pass `n`.
    ECalcImpossible(const char* why, int32_t n, KVS::SourcePlace at = KVS::SourcePlace::current()) noexcept
        : ECalcImpossible(why, at)
    {
        index = n;
    }
};
constexpr HRESULT kCodeCalcImpossible = static_cast<HRESULT>(0x852102BDu);
// A packed size or a constraint count left its limit.
TESSARO_DECLARE_EXCEPTION(EPackLimOverflow, KVS::Exception, 0x852102C3);
// The user asked the running stage to stop.
using EAborted = KVS::EAborted;
// A value of the task's input that the engine cannot work with (NaN or
// infinite numbers, a zero anisotropy vector, all smoothing weights zero).
TESSARO_DECLARE_EXCEPTION(EInvalidParam, KVS::Exception, 0x852102D0);

constexpr HRESULT kCodeAborted = KVS::kCodeAborted;

} // namespace Exeptions

namespace GRID {

// A zero step, an empty or reversed cell range, a non-positive cell count.
TESSARO_DECLARE_UNCODED_FAILURE(EInvalidMetric);

} // namespace GRID

} // namespace GTSR
