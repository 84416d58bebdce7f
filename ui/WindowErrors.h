// Failures of the window layer.
#pragma once

#include "base/Exceptions.h"

namespace KVW {

// A system call of the window layer failed (installing the creation hook).
TESSARO_DECLARE_EXCEPTION(ESystemFail, KVS::Exception, 0x8521038F);
// A window could not be created or bound.
TESSARO_DECLARE_EXCEPTION(EWindowFail, KVS::Exception, 0x85210391);
// A window message call failed.
TESSARO_DECLARE_EXCEPTION(EMessageFail, KVS::Exception, 0x85210393);
TESSARO_DECLARE_EXCEPTION(EDirect2DFail, KVS::Exception, 0x85210395);
TESSARO_DECLARE_EXCEPTION(EOpenGLFail, KVS::Exception, 0x85210397);
// A control message answered with failure.
TESSARO_DECLARE_EXCEPTION(EControlFail, KVS::Exception, 0x85210399);

} // namespace KVW
