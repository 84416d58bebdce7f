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
// or not a number, as its cell (row, col; a window may start below 0) and
// layer (0 for a system of one layer). Failures that belong to no unknown
// (a dependent constraint row, an active set that cycles) leave it unknown,
// layer -1.
struct PivotPlace {
    int32_t row = 0;
    int32_t col = 0;
    int32_t layer = -1;

    bool Known() const noexcept { return layer >= 0; }
};

// A factorisation met a pivot that is not positive; `place` names its
// unknown when the tree solver knows it.
struct ECalcImpossible : KVS::Exception {
    PivotPlace place{};
    ECalcImpossible() noexcept : KVS::Exception(static_cast<HRESULT>(0x852102BDu)) {}
    explicit ECalcImpossible(PivotPlace at) noexcept : ECalcImpossible() { place = at; }
};
constexpr HRESULT kCodeCalcImpossible = static_cast<HRESULT>(0x852102BDu);
// A packed size or a constraint count left its limit.
TESSARO_DECLARE_EXCEPTION(EPackLimOverflow, KVS::Exception, 0x852102C3);
// The user asked the running stage to stop.
TESSARO_DECLARE_EXCEPTION(EAborted, KVS::Exception, 0x852102C9);
// A value of the task's input that the engine cannot work with (NaN or
// infinite numbers, a zero anisotropy vector, all smoothing weights zero).
TESSARO_DECLARE_EXCEPTION(EInvalidParam, KVS::Exception, 0x852102D0);

constexpr HRESULT kCodeAborted = static_cast<HRESULT>(0x852102C9u);

} // namespace Exeptions

namespace GRID {

// A zero step, an empty or reversed cell range, a non-positive cell count.
struct EInvalidMetric {
    HRESULT code = E_FAIL;
};

} // namespace GRID

} // namespace GTSR
