// What the fuzz targets share: a read-only sequential stream over the input
// that may hand it out in small pieces (as a pipe would), a private registry
// for the process, and a do-nothing COM object base.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/Com.h"

namespace fuzz {

class InputStream final : public ISequentialStream {
public:
    // Each Read moves at most `piece` bytes (0: as many as asked).
    InputStream(const uint8_t* data, size_t size, uint32_t piece = 0) : data_(data), size_(size), piece_(piece) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_ISequentialStream) {
            *ppv = static_cast<ISequentialStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the caller's stack: references are counted only to be checked.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }
    HRESULT Read(void* pv, ULONG cb, ULONG* read) override
    {
        size_t n = std::min<size_t>(cb, size_ - position_);
        if (piece_ && n > piece_)
            n = piece_;
        if (n)
            std::memcpy(pv, data_ + position_, n);
        position_ += n;
        if (read)
            *read = static_cast<ULONG>(n);
        return n == cb || (piece_ && n == piece_) ? S_OK : S_FALSE;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_INVALIDFUNCTION; }

    ULONG Refs() const { return refs_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    uint32_t piece_;
    std::atomic<ULONG> refs_{1};
};

// A path of this process in $TMPDIR, else in memory (/dev/shm), else /tmp.
inline std::string TempPath(const char* what)
{
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir && *dir ? dir : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return base + "/tessaro-fuzz-" + what + "-" + std::to_string(getpid());
}

// A fresh registry file for this process, removed at exit; set before the
// first registry call.
inline void UsePrivateRegistry()
{
    static std::string path;
    if (!path.empty())
        return;
    path = TempPath("registry") + ".sqlite3";
    for (const char* suffix : {"", "-wal", "-shm"})
        unlink((path + suffix).c_str());
    setenv("TESSARO_REGISTRY", path.c_str(), 1);
    std::atexit([] {
        for (const char* suffix : {"", "-wal", "-shm"})
            unlink((path + suffix).c_str());
    });
}

// A private socket directory for this process, so that nothing it exports
// or starts meets another process's objects.
inline void UsePrivateSocketDirectory()
{
    static std::string dir;
    if (!dir.empty())
        return;
    dir = TempPath("run");
    mkdir(dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    std::atexit([] {
        const std::string tessaro = dir + "/tessaro";
        if (DIR* d = opendir(tessaro.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    unlink((tessaro + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(tessaro.c_str());
        rmdir(dir.c_str());
    });
}

// A crash that the sanitizers would not see: a reader broke its own contract.
[[noreturn]] inline void Broken(const char* what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

} // namespace fuzz
