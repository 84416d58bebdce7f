#include "base/Exceptions.h"

namespace KVS {

void ThrowInternalError()
{
    throw EInternal();
}

} // namespace KVS
