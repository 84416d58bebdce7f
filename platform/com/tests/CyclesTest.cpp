// COM started and ended many times in one process, as workspaces do: each
// computation runs on a new thread that initialises and uninitialises COM.
#include <filesystem>

#include "platform/com/tests/ComTestSupport.h"

namespace {

// One computation on a fresh thread: activation, a call with a callback into
// the thread's apartment, a value there and back. The server's pid, 0 on failure.
DWORD Compute(DWORD coinit)
{
    DWORD pid = 0;
    std::thread([&] {
        // The server's release of the callback arrives as queued work, possibly
        // only when CoUninitialize runs it: the callback must outlive that.
        ComTest::Callback cb;
        ASSERT_EQ(CoInitializeEx(nullptr, coinit), S_OK);
        IToy* toy = ComTest::Activate();
        if (toy) {
            LONG result = 0;
            EXPECT_EQ(toy->CallBack(&cb, &result), S_OK);
            EXPECT_EQ(result, 30);
            IToyValue* value = nullptr;
            ASSERT_EQ(CoCreateInstance(CLSID_ToyValue, nullptr, CLSCTX_INPROC_SERVER, IID_IToyValue,
                                       reinterpret_cast<void**>(&value)),
                      S_OK);
            value->Set(-3);
            IToyValue* copy = nullptr;
            EXPECT_EQ(toy->Reflect(value, &copy), S_OK);
            LONG v = 0;
            if (copy) {
                copy->Get(&v);
                copy->Release();
            }
            EXPECT_EQ(v, 997);
            value->Release();
            EXPECT_EQ(toy->Pid(&pid), S_OK);
            toy->Release();
        }
        CoUninitialize();
    }).join();
    return pid;
}

TEST(ComCycles, ComputationsOnFreshThreadsAcrossServersAndSocketFolders)
{
    std::string dir = ComTest::PrepareEnvironment();
    for (int i = 0; i < 6; ++i) {
        if (i == 3) {
            // The environment moves and the old socket folder is cleaned away,
            // as a test harness does between tests.
            const std::string old = dir;
            dir = ComTest::PrepareEnvironment();
            std::error_code ec;
            std::filesystem::remove_all(old, ec);
        }
        const DWORD pid = Compute(i % 2 ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
        ASSERT_NE(pid, 0u) << "computation " << i;
        // The server went with its last client; the next one starts a new one.
        EXPECT_TRUE(ComTest::ProcessGone(static_cast<pid_t>(pid), 10000)) << "computation " << i;
    }
}

TEST(ComCycles, AComputationAfterTheServerWasKilledStartsANewOne)
{
    ComTest::PrepareEnvironment();
    // A thread of the program that stays in COM, as a GUI thread does.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IToy* held = ComTest::Activate();
    ASSERT_NE(held, nullptr);
    DWORD first = 0;
    ASSERT_EQ(held->Pid(&first), S_OK);
    kill(static_cast<pid_t>(first), SIGKILL);
    ASSERT_TRUE(ComTest::ProcessGone(static_cast<pid_t>(first), 10000));
    LONG sum = 0;
    EXPECT_EQ(held->Add(1, 2, &sum), RPC_E_DISCONNECTED);
    held->Release();
    for (int i = 0; i < 2; ++i) {
        const DWORD pid = Compute(COINIT_APARTMENTTHREADED);
        EXPECT_NE(pid, 0u);
        EXPECT_NE(pid, first);
    }
    CoUninitialize();
}

} // namespace
