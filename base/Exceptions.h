// The system's one exception family: each failure is a 32-bit HRESULT-form
// code; boundaries (COM methods, window procedures, pool workers) turn the
// exception back into that code. Every failure also carries a note for the
// program's log: where it was thrown (filled in at the throw site by a
// defaulted argument, so `throw KVS::EInternal();` needs no more), a short
// reason where the place alone does not say it, and for a failure that
// stopped at one unknown of a field, that unknown. The note is for the log
// line (FailureLine); what the user is shown is chosen by the code alone.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "platform/win/WinTypes.h"

namespace KVS {

#if defined(__cpp_lib_source_location)
using SourcePlace = std::source_location;
#else
// The same record for a standard library without std::source_location (the
// sanitizer build's clang over an older libstdc++), from the builtins both
// compilers evaluate at the call site of a defaulted argument.
struct SourcePlace {
    static constexpr SourcePlace current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                         const char* function = __builtin_FUNCTION()) noexcept
    {
        SourcePlace p;
        p.file_ = file;
        p.line_ = line;
        p.function_ = function;
        return p;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    const char* file_ = "";
    unsigned line_ = 0;
    const char* function_ = "";
};
#endif

// The unknown where a factorisation stopped: its cell (row, col; a window
// may start below 0) and layer (0 for a system of one layer); layer -1 when
// the failure belongs to no unknown.
struct CellPlace {
    int32_t row = 0;
    int32_t col = 0;
    int32_t layer = -1;

    bool Known() const noexcept { return layer >= 0; }
};

// What a failure tells the log beyond its code. `reason` is a string of
// static storage or null; `index` (-1: none) is the number the reason ends
// on, the row or pass it names; `place` the unknown it stopped at.
struct FailureNote {
    SourcePlace where{};
    const char* reason = nullptr;
    int32_t index = -1;
    CellPlace place{};
};

struct Exception : FailureNote {
    HRESULT code;
    explicit Exception(HRESULT c, const char* why = nullptr, SourcePlace at = SourcePlace::current()) noexcept
        : FailureNote{at, why}, code(c)
    {
    }
};

// A failure outside the coded family (a KVS::Exception handler does not
// catch it; the catch sites report E_FAIL for it), with the same note.
struct UncodedFailure : FailureNote {
    HRESULT code = E_FAIL;
    // For a failure that refuses values the user gave, the text of the
    // refusal box (static storage); null for any other.
    const char16_t* refusal = nullptr;
    UncodedFailure(const char* why = nullptr, SourcePlace at = SourcePlace::current()) noexcept
        : FailureNote{at, why}
    {
    }
};

// Declares an uncoded failure with its note.
#define TESSARO_DECLARE_UNCODED_FAILURE(Name)                                                          \
    struct Name : ::KVS::UncodedFailure {                                                              \
        explicit Name(const char* why = nullptr, ::KVS::SourcePlace at = ::KVS::SourcePlace::current()) \
            noexcept : ::KVS::UncodedFailure(why, at)                                                  \
        {                                                                                              \
        }                                                                                              \
    }

#define TESSARO_DECLARE_EXCEPTION(Name, Base, Code)                                                      \
    struct Name : Base {                                                                                 \
        explicit Name(const char* why = nullptr, ::KVS::SourcePlace at = ::KVS::SourcePlace::current()) \
            noexcept : Base(static_cast<HRESULT>(Code##u), why, at)                                      \
        {                                                                                                \
        }                                                                                                \
                                                                                                         \
    protected:                                                                                           \
        explicit Name(HRESULT c, const char* why = nullptr,                                              \
                      ::KVS::SourcePlace at = ::KVS::SourcePlace::current()) noexcept                    \
            : Base(c, why, at)                                                                           \
        {                                                                                                \
        }                                                                                                \
    }

TESSARO_DECLARE_EXCEPTION(EFatal, Exception, 0x85210001);
TESSARO_DECLARE_EXCEPTION(EInternal, Exception, 0x85210002);
TESSARO_DECLARE_EXCEPTION(EDebug, Exception, 0x85210003);
TESSARO_DECLARE_EXCEPTION(EOutOfMemory, Exception, 0x85210004);
TESSARO_DECLARE_EXCEPTION(EOutOfResource, Exception, 0x85210005);
TESSARO_DECLARE_EXCEPTION(EDivisionByZero, Exception, 0x85210006);
TESSARO_DECLARE_EXCEPTION(ERange, Exception, 0x85210007);
TESSARO_DECLARE_EXCEPTION(EOverflow, Exception, 0x85210008);
TESSARO_DECLARE_EXCEPTION(EInvalidPtr, Exception, 0x85210009);
TESSARO_DECLARE_EXCEPTION(EType, Exception, 0x8521000A);
TESSARO_DECLARE_EXCEPTION(EParam, Exception, 0x8521000B);
TESSARO_DECLARE_EXCEPTION(EParse, Exception, 0x8521000C);
TESSARO_DECLARE_EXCEPTION(EUTF8, Exception, 0x8521000D);
TESSARO_DECLARE_EXCEPTION(EThread, Exception, 0x85210011);
TESSARO_DECLARE_EXCEPTION(EWinFileOp, Exception, 0x85210013);
TESSARO_DECLARE_EXCEPTION(EWinRegestryOp, Exception, 0x85210014);
// The user asked the running stage to stop (the engines' stop, which the
// job runner and the servers tell from a failure).
TESSARO_DECLARE_EXCEPTION(EAborted, Exception, 0x852102C9);
constexpr HRESULT kCodeAborted = static_cast<HRESULT>(0x852102C9u);

// A malformed text file; carries the line it was found on.
struct EFileFormat : Exception {
    int64_t line;
    explicit EFileFormat(int64_t l = 0, SourcePlace at = SourcePlace::current()) noexcept
        : Exception(static_cast<HRESULT>(0x8521000Fu), nullptr, at), line(l)
    {
    }
};

constexpr HRESULT kCodeFatal = static_cast<HRESULT>(0x85210001u);

// Shared tail of lookups that find no entry and of switches over unknown
// kinds; the place is the caller's.
[[noreturn]] void ThrowInternalError(const char* why = nullptr, SourcePlace at = SourcePlace::current());

inline void ThrowIfFailed(HRESULT hr, SourcePlace at = SourcePlace::current())
{
    if (hr < 0)
        throw Exception(hr, nullptr, at);
}

// The log line's text after "tessaro: <what> " for a failure with `code`
// and `note`: "failed with 0x<code>: <reason> <index> at cell (row r,
// col c), layer l [<file>:<line>]", each part only when known; the file is
// named from the tree's root.
std::string FailureLine(HRESULT code, const FailureNote& note);

// Writes "tessaro: <what> " and FailureLine to stderr, the program's log.
void LogFailure(const char* what, HRESULT code, const FailureNote& note) noexcept;

// Call inside a catch handler: the note of the current exception, one
// without a place (line 0) for an exception that has none.
FailureNote CurrentFailureNote() noexcept;

// Call inside a catch handler: logs the current exception as LogFailure
// does (its code and note when it has them, E_FAIL and no place else).
void LogCurrentFailure(const char* what) noexcept;

// The catch-site rule: call inside a catch (...) handler. A member of the
// family gives its code, anything else E_FAIL (what a worker of the thread
// pool records, whatever it was).
inline HRESULT CurrentExceptionCode() noexcept
{
    try {
        throw;
    } catch (const Exception& e) {
        return e.code;
    } catch (...) {
        return E_FAIL;
    }
}

// The one exception boundary of a call that answers an HRESULT (a COM method,
// a runtime entry, a job's body): runs f and returns what it answers (S_OK
// when f answers nothing), E_OUTOFMEMORY for a failed standard allocation,
// or the catch-site code of anything else it threw. Nothing escapes.
template <class F>
HRESULT GuardedCall(F&& f) noexcept
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            f();
            return S_OK;
        } else {
            return f();
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return CurrentExceptionCode();
    }
}

} // namespace KVS

namespace KVG {
// Exact multi-word arithmetic that left its width; an EOverflow handler sees it.
struct EFineOverflow : KVS::EOverflow {
    explicit EFineOverflow(const char* why = nullptr, KVS::SourcePlace at = KVS::SourcePlace::current()) noexcept
        : KVS::EOverflow(why, at)
    {
    }
};
} // namespace KVG
