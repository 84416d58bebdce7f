// The heap-block owner lives in base (base/Owned.h); engine code that still
// includes this header reaches it by its old unqualified name.
#pragma once

#include "base/Owned.h"
#include "engine/spline/Containers.h"

using KVS::OwnedBlock;
