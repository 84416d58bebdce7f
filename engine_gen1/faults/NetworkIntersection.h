// The intersection of a network's faults: one fault cut by those made before it, and the final pass over all.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/FaultRecords.h"

namespace KVG {

TrimmedFault& IntersectFaultWithNetwork(TrimmedFault& result, int32_t index, const SourceFault* sourceFaults,
                                        int32_t sourceCount, const TrimmedFault* trimmedFaults, int32_t trimmedCount);
KVS::Array<TrimmedFault>& IntersectFaultNetwork(KVS::Array<TrimmedFault>& result, const SourceFault* sourceFaults,
                                                int32_t sourceCount, const TrimmedFault* trimmedFaults,
                                                int32_t trimmedCount);

} // namespace KVG
