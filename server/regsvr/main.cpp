// tessaro-regsvr: registers an in-process COM module by calling its
// DllRegisterServer (or, with /u, its DllUnregisterServer), as an installer would.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/registry/Registry.h"
#include "platform/win/WinTypes.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: tessaro-regsvr [/u] <module.so>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcasecmp(argv[i], "/u") == 0 || strcasecmp(argv[i], "-u") == 0)
            unregister = true;
        else if (!path)
            path = argv[i];
        else
            return Usage();
    }
    if (!path)
        return Usage();

    // Kept mapped after dlclose: the module brings the COM runtime, whose
    // tables live as long as the process and are never freed, so unmapping
    // it would leave them unreachable (a leak the sanitizers report).
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        std::fprintf(stderr, "tessaro-regsvr: cannot load %s: %s\n", path, dlerror());
        return 3;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    using Entry = HRESULT (*)();
    auto call = reinterpret_cast<Entry>(dlsym(module, entry));
    if (!call) {
        std::fprintf(stderr, "tessaro-regsvr: %s has no %s\n", path, entry);
        dlclose(module);
        return 4;
    }
    const HRESULT hr = call();
    dlclose(module);
    if (hr < 0) {
        std::fprintf(stderr, "tessaro-regsvr: %s failed with 0x%08X\n", entry, static_cast<unsigned>(hr));
        // The module answers with a code only; a store that cannot be used
        // is the one cause the user can mend, so it is named.
        const std::string advice = tessaro_registry::StoreProblemAdvice(tessaro_registry::DiagnoseStore());
        if (!advice.empty())
            std::fprintf(stderr, "tessaro-regsvr: %s\n", advice.c_str());
        return 1;
    }
    return 0;
}
