// The frame of a test of the whole program on the display: a private runtime
// folder and registry, the program registered as its installer does it (and,
// on request, the computation module), all removed afterwards, under a
// watchdog. Needs the target's TESSARO_PROGRAM_PATH, TESSARO_REGSVR_PATH and
// TESSARO64_MODULE_PATH.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/tests/ChildProcesses.h"
#include "platform/registry/Registry.h"

namespace e2e {

class ProgramFixture : public ::testing::Test {
protected:
    ProgramFixture(const char* runtime, std::chrono::seconds limit) : runtime_(runtime), watchdog_(limit) {}

    // Subclasses that add to it go on only when neither skipped nor failed.
    void SetUp() override
    {
        using namespace std::chrono_literals;
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display with OpenGL (the test runs under xvfb-run)";
        dir_ = NewPrivateRuntime(runtime_);
        ASSERT_FALSE(dir_.empty());
        tessaro_registry::CloseDatabase();
        ASSERT_EQ(RunChild({TESSARO_PROGRAM_PATH, "/regserver"}, 60s), 0);
    }
    bool Ready() const { return !IsSkipped() && !HasFailure(); }
    // The computation module, as its installer registers it.
    static void RegisterModule()
    {
        using namespace std::chrono_literals;
        ASSERT_EQ(RunChild({TESSARO_REGSVR_PATH, TESSARO64_MODULE_PATH}, 60s), 0);
    }
    void TearDown() override
    {
        if (dir_.empty())
            return;
        tessaro_registry::CloseDatabase();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    const char* runtime_;
    std::string dir_;
    Watchdog watchdog_;
};

} // namespace e2e
