// Toy interfaces shared by the runtime's tests, the toy server and the toy module.
#pragma once

#include <atomic>

#include "platform/com/Com.h"

inline constexpr CLSID CLSID_ToyServer = {0x1B0E7C11, 0x52A4, 0x4D2F, {0x9E, 0x61, 0x3A, 0x0C, 0x44, 0x19, 0x7D, 0x01}};
inline constexpr CLSID CLSID_ToyValue = {0x1B0E7C11, 0x52A4, 0x4D2F, {0x9E, 0x61, 0x3A, 0x0C, 0x44, 0x19, 0x7D, 0x02}};
inline constexpr IID IID_IToy = {0x1B0E7C11, 0x52A4, 0x4D2F, {0x9E, 0x61, 0x3A, 0x0C, 0x44, 0x19, 0x7D, 0x10}};
inline constexpr IID IID_IToyCallback = {0x1B0E7C11, 0x52A4, 0x4D2F, {0x9E, 0x61, 0x3A, 0x0C, 0x44, 0x19, 0x7D, 0x11}};
inline constexpr IID IID_IToyValue = {0x1B0E7C11, 0x52A4, 0x4D2F, {0x9E, 0x61, 0x3A, 0x0C, 0x44, 0x19, 0x7D, 0x12}};

struct IToyCallback : IUnknown {
    virtual HRESULT Ping(LONG value, LONG* result) = 0;
};

// Crosses by value (its own IMarshal); lives in the toy module.
struct IToyValue : IUnknown {
    virtual HRESULT Get(LONG* value) = 0;
    virtual HRESULT Set(LONG value) = 0;
    // A payload of size bytes that crosses with the value, byte i being
    // (i * 13 + 7) & 0xFF; Check counts the bytes that differ from it.
    virtual HRESULT SetPayload(ULONG size) = 0;
    virtual HRESULT CheckPayload(ULONG* size, ULONG* wrong) = 0;
};

struct IToy : IUnknown {
    virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
    // A stream of size bytes, byte i being (i * 7) & 0xFF.
    virtual HRESULT OpenStream(ULONG size, ISequentialStream** stream) = 0;
    // Pings the callback with 1 and 2 and returns the sum of the answers.
    virtual HRESULT CallBack(IToyCallback* callback, LONG* result) = 0;
    // Adds 1000 to a copy of the value and returns the copy.
    virtual HRESULT Reflect(IToyValue* value, IToyValue** copy) = 0;
    // Blocks for up to ms milliseconds (the tests kill a process meanwhile).
    virtual HRESULT Hang(ULONG ms) = 0;
    virtual HRESULT Pid(DWORD* pid) = 0;
    // What keeps the serving process alive: its server-process count.
    virtual HRESULT ServerRefs(LONG* refs) = 0;
    // The sum of the bytes, sent inline in the call.
    virtual HRESULT Sum(const uint8_t* data, ULONG size, ULONG* sum) = 0;
    // The bytes the process's streams have given their readers so far.
    virtual HRESULT StreamServed(ULONG* bytes) = 0;
};

// Registers the proxies and stubs of IToy and IToyCallback.
void RegisterToyInterfaces();

// Called when a toy object goes (the server counts its objects with it).
inline void (*g_toyGone)() = nullptr;
// The toy server's server-process count, kept beside the runtime's.
inline std::atomic<LONG> g_toyServerRefs{0};

// The toy object, for in-process tests and the server.
IToy* NewToy();
