/*
 * Packs the build's version constants into a ProductVersion with revision 0.
 */
#include "platform/win/Version.h"

namespace Win {
ProductVersion GetProductVersion()
{
    return {TESSARO_VERSION_MAJOR, TESSARO_VERSION_MINOR, TESSARO_VERSION_PATCH, 0};
}
} // namespace Win
