/*
 * Finds which loaded module an address belongs to and turns a module handle back into a UTF-16
 * path. The executable's path comes from /proc/self/exe, a shared object's from the dynamic
 * linker; both arrive as malloc'd UTF-8 and share one conversion and one free.
 */
#include "platform/win/Module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win/Kernel.h"
#include "platform/win/Utf.h"

namespace Win {

HMODULE ModuleFromAddress(const void* address)
{
    Dl_info info;
    if (!address || dladdr(address, &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

HMODULE MainModule()
{
    // The executable's program headers lie inside its own mapping.
    return ModuleFromAddress(reinterpret_cast<const void*>(getauxval(AT_PHDR)));
}

} // namespace Win

namespace {

// Reads the link into a malloc'd, terminated buffer; null on failure.
char* ReadExecutablePath()
{
    // readlink neither terminates nor reports truncation, so a result that fills the buffer is
    // read again into one twice the size: a 300-byte path fills 256, then fits in 512 with room
    // for the terminator.
    for (size_t cap = 256; cap <= (size_t{1} << 20); cap *= 2) {
        char* buf = static_cast<char*>(malloc(cap));
        if (!buf)
            return nullptr;
        const ssize_t n = readlink("/proc/self/exe", buf, cap);
        if (n < 0) {
            free(buf);
            return nullptr;
        }
        if (static_cast<size_t>(n) < cap) {
            buf[n] = '\0';
            return buf;
        }
        free(buf);
    }
    return nullptr;
}

} // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    char* path = nullptr;
    if (!module || module == Win::MainModule()) {
        path = ReadExecutablePath();
        if (!path) {
            SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_FILE_NOT_FOUND);
            return 0;
        }
    } else {
        Dl_info info;
        // An address inside a module is not enough: the handle must equal the module's base.
        if (dladdr(module, &info) == 0 || info.dli_fbase != module || !info.dli_fname || !info.dli_fname[0]) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        // A module opened by a relative name still reports its full path.
        path = realpath(info.dli_fname, nullptr);
        // realpath fails when the file is no longer at that path; the linker's name is then
        // reported unchanged.
        if (!path)
            path = strdup(info.dli_fname);
        if (!path) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
    }
    DWORD result;
    // Handled apart because size - 1 below would wrap around.
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        result = 0;
    } else {
        const size_t need = Win::Detail::Utf8ToUtf16(path, strlen(path), buffer, size - 1);
        // For a path of 10 units, size 11 returns 10; size 10 keeps 9 units and returns 10, which
        // equals size and so tells the caller it was cut.
        if (need < size) {
            buffer[need] = u'\0';
            result = static_cast<DWORD>(need);
        } else {
            buffer[size - 1] = u'\0';
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            result = size;
        }
    }
    free(path);
    return result;
}
