#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Com.h"
#include "platform/com/tests/RawPeer.h"
#include "platform/com/tests/toy/Toy.h"
#include "platform/registry/Registry.h"

namespace ComTest {

// The folders PrepareEnvironment made in this test process, removed when the
// tests end (a test may still use an earlier one, or its server may), each
// after the toy servers it logged have ended, since a server still running
// would make the registry's folder again; the tests fail if any folder is
// still there then.
class ScratchFolders final : public ::testing::Environment {
public:
    static ScratchFolders& Instance()
    {
        // gtest owns and deletes the environment after the run.
        static ScratchFolders* const folders = [] {
            auto* f = new ScratchFolders;
            ::testing::AddGlobalTestEnvironment(f);
            return f;
        }();
        return *folders;
    }
    void Adopt(const std::string& dir) { made_.push_back(dir); }
    void TearDown() override
    {
        tessaro_registry::CloseDatabase();
        for (const std::string& dir : made_) {
            EndServers(dir + "/starts.log");
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
            EXPECT_FALSE(std::filesystem::exists(dir)) << "scratch folder left behind: " << dir;
        }
    }

private:
    // A server gets a few seconds to go with its last client; then it is the
    // test's own scratch process and is killed.
    static void EndServers(const std::string& log)
    {
        std::ifstream in(log);
        for (long pid = 0; in >> pid;) {
            if (pid <= 1)
                continue;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (kill(static_cast<pid_t>(pid), 0) == 0) {
                kill(static_cast<pid_t>(pid), SIGKILL);
                const auto killed = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < killed)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }

    std::vector<std::string> made_;
};

// Registered before the first test runs, so that gtest still tears it down
// when a test program asks for its first folder only inside a test.
inline ScratchFolders& scratchFoldersAtStart = ScratchFolders::Instance();

// A fresh registry and socket directory for this test process, with the toy
// classes registered.
inline std::string PrepareEnvironment()
{
    const char* base = getenv("TESSARO_TEST_TMP");
    std::string root = base ? base : "/tmp";
    mkdir(root.c_str(), 0700);
    std::string dir = root + "/comXXXXXX";
    EXPECT_NE(mkdtemp(dir.data()), nullptr);
    ScratchFolders::Instance().Adopt(dir);
    setenv("TESSARO_REGISTRY", (dir + "/registry.sqlite3").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("TOY_SERVER_LOG", (dir + "/starts.log").c_str(), 1);
    tessaro_registry::CloseDatabase(); // a test may move to a second environment
    auto set = [](REFCLSID clsid, const char16_t* server, const char* path) {
        WCHAR name[40];
        StringFromGUID2(clsid, name, 40);
        HKEY root = nullptr, cls = nullptr, key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr), 0);
        ASSERT_EQ(RegCreateKeyExW(root, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &cls, nullptr), 0);
        ASSERT_EQ(RegCreateKeyExW(cls, server, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
        std::u16string w(path, path + std::char_traits<char>::length(path));
        ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                                 static_cast<DWORD>((w.size() + 1) * 2)),
                  0);
        RegCloseKey(key);
        RegCloseKey(cls);
        RegCloseKey(root);
    };
    set(CLSID_ToyServer, u"LocalServer32", TOY_SERVER_PATH);
    set(CLSID_ToyValue, u"InprocServer32", TOY_MODULE_PATH);
    RegisterToyInterfaces();
    return dir;
}

inline IToy* Activate()
{
    IToy* toy = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ToyServer, nullptr, CLSCTX_SERVER, IID_IToy, reinterpret_cast<void**>(&toy)),
              S_OK);
    return toy;
}

inline bool ProcessGone(pid_t pid, int ms) { return Eventually([pid] { return kill(pid, 0) != 0; }, ms); }

// The toy server's class socket in the current environment.
inline std::string ToyClassSocket() { return ClassSocket(CLSID_ToyServer); }

inline ObjectRef RawClassObject(RawPeer& classSocket) { return RawClassObject(classSocket, CLSID_ToyServer); }

inline ObjectRef RawCreateToy(RawPeer& peer, uint64_t factory) { return RawCreateInstance(peer, factory, IID_IToy); }

inline LONG ServerRefs(IToy* toy)
{
    LONG n = -1;
    EXPECT_EQ(toy->ServerRefs(&n), S_OK);
    return n;
}

// A callback implemented by the client.
class Callback final : public IToyCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IToyCallback) {
            *ppv = static_cast<IToyCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT Ping(LONG value, LONG* result) override
    {
        threadOfLastPing = GetCurrentThreadId();
        *result = value * 10;
        return S_OK;
    }
    std::atomic<ULONG> refs{1};
    std::atomic<DWORD> threadOfLastPing{0};
};

} // namespace ComTest
