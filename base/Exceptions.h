// The system's one exception family: each failure is a 32-bit HRESULT-form
// code; boundaries (COM methods, window procedures, pool workers) turn the
// exception back into that code.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "platform/win/WinTypes.h"

namespace KVS {

struct Exception {
    HRESULT code;
    explicit Exception(HRESULT c) noexcept : code(c) {}
};

#define TESSARO_DECLARE_EXCEPTION(Name, Base, Code)                       \
    struct Name : Base {                                                  \
        Name() noexcept : Base(static_cast<HRESULT>(Code##u)) {}          \
    protected:                                                            \
        explicit Name(HRESULT c) noexcept : Base(c) {}                    \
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

// A malformed text file; carries the line it was found on.
struct EFileFormat : Exception {
    int64_t line;
    explicit EFileFormat(int64_t l = 0) noexcept : Exception(static_cast<HRESULT>(0x8521000Fu)), line(l) {}
};

constexpr HRESULT kCodeFatal = static_cast<HRESULT>(0x85210001u);

// Shared tail of lookups that find no entry and of switches over unknown kinds.
[[noreturn]] void ThrowInternalError();

inline void ThrowIfFailed(HRESULT hr)
{
    if (hr < 0)
        throw Exception(hr);
}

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
struct EFineOverflow : KVS::EOverflow {};
} // namespace KVG
