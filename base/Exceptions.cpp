/*
 * Turns a failure's code and note into one line of text on stderr. Catch handlers call functions
 * that rethrow the exception in flight to learn its type and take its note, and the logging one
 * passes code and note on to LogFailure, which builds the line through FailureLine. Both
 * rethrowing functions need an active exception, since a bare throw without one ends the program.
 */
#include "base/Exceptions.h"

#include <cstdio>
#include <cstring>

namespace KVS {

namespace {

// A throw site named from the tree's root: the compiler may have been handed
// the absolute path (under TESSARO_SOURCE_ROOT) or one relative to the build
// folder (ccache rewrites them), which loses its leading "../" and "./".
const char* FromRoot(const char* file) noexcept
{
    if (!file)
        return "";
#if defined(TESSARO_SOURCE_ROOT)
    static constexpr char kRoot[] = TESSARO_SOURCE_ROOT;
    // Leaving out the terminating NUL makes this a prefix test.
    if (std::strncmp(file, kRoot, sizeof(kRoot) - 1) == 0)
        return file + sizeof(kRoot) - 1;
#endif
    while (std::strncmp(file, "../", 3) == 0)
        file += 3;
    while (std::strncmp(file, "./", 2) == 0)
        file += 2;
    return file;
}

} // namespace

void ThrowInternalError(const char* why, SourcePlace at)
{
    throw EInternal(why, at);
}

std::string FailureLine(HRESULT code, const FailureNote& note)
{
    // Only the short numeric pieces go through this buffer; the reason and file name, which have
    // no length limit, are appended straight to the string.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "failed with 0x%08X", static_cast<unsigned>(code));
    std::string line = buffer;
    if (note.reason) {
        line += ": ";
        line += note.reason;
    }
    if (note.index >= 0) {
        std::snprintf(buffer, sizeof buffer, " %d", note.index);
        line += buffer;
    }
    if (note.place.Known()) {
        std::snprintf(buffer, sizeof buffer, " at cell (row %d, col %d), layer %d", note.place.row, note.place.col,
                      note.place.layer);
        line += buffer;
    }
    if (note.where.line() != 0) {
        line += " [";
        line += FromRoot(note.where.file_name());
        std::snprintf(buffer, sizeof buffer, ":%u", note.where.line());
        line += buffer;
        line += "]";
    }
    return line;
}

void LogFailure(const char* what, HRESULT code, const FailureNote& note) noexcept
{
    // Building the string may throw, and an exception leaving this noexcept function would
    // terminate the program.
    try {
        const std::string line = FailureLine(code, note);
        std::fprintf(stderr, "tessaro: %s %s\n", what, line.c_str());
    } catch (...) {
        // No memory for the line: the code alone.
        std::fprintf(stderr, "tessaro: %s failed with 0x%08X\n", what, static_cast<unsigned>(code));
    }
}

FailureNote CurrentFailureNote() noexcept
{
    try {
        throw;
    } catch (const Exception& e) {
        // Returning the exception as a FailureNote copies only that base, so its code is dropped.
        return e;
    } catch (const UncodedFailure& e) {
        return e;
    } catch (...) {
        return FailureNote{SourcePlace{}};
    }
}

void LogCurrentFailure(const char* what) noexcept
{
    try {
        throw;
    } catch (const Exception& e) {
        LogFailure(what, e.code, e);
    } catch (const UncodedFailure& e) {
        LogFailure(what, e.code, e);
    } catch (const std::bad_alloc&) {
        // EOutOfMemory is caught above and keeps its own code; a failed standard allocation is
        // logged as E_OUTOFMEMORY, matching what GuardedCall returns.
        LogFailure(what, E_OUTOFMEMORY, FailureNote{SourcePlace{}, "out of memory"});
    } catch (...) {
        LogFailure(what, E_FAIL, FailureNote{SourcePlace{}});
    }
}

} // namespace KVS
