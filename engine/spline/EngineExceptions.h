// Failures of the spline field core. The coded ones are members of the
// KVS::Exception family, so a pool run or a COM method turns them back into
// their codes; an invalid metric carries no code and is reported as E_FAIL.
#pragma once

#include "base/Exceptions.h"

namespace GTSR {

namespace Exeptions {

// A factorisation met a pivot that is not positive.
TESSARO_DECLARE_EXCEPTION(ECalcImpossible, KVS::Exception, 0x852102BD);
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
struct EInvalidMetric {};

} // namespace GRID

} // namespace GTSR
