#include "app/main/StartScreenModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The folder of the running executable, with its trailing slash; empty when
// the system does not say.
std::string ExecutableFolder()
{
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || size_t(n) >= path.size())
        return {};
    path.resize(size_t(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

int RunStartScreenModule(int argc, char** argv)
{
    const std::string folder = ExecutableFolder();
    if (folder.empty()) {
        std::fputs("tessaro: the program's own folder is not known, so the start screen cannot be loaded\n", stderr);
        return -1;
    }
    const std::string path = folder + kStartScreenModuleFile;
    // Never closed: the toolkit's threads and exit handlers live in it until
    // the process ends.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "tessaro: the start screen cannot be loaded: %s\n", dlerror());
        return -1;
    }
    const auto entry = reinterpret_cast<StartScreenMainEntry>(dlsym(module, kStartScreenMainName));
    if (!entry) {
        std::fprintf(stderr, "tessaro: %s has no entry %s\n", path.c_str(), kStartScreenMainName);
        return -1;
    }
    return entry(argc, argv);
}
