// The program as the system starts it: the job-control server runs without
// the window system's libraries, which only the start screen loads, from the
// module beside the executable.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/tests/ChildProcesses.h"
#include "interfaces/JobInterfaces.h"
#include "platform/com/tests/RawPeer.h"
#include "platform/registry/Registry.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string MapsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Maps(const std::string& maps, const char* file) { return maps.find(file) != std::string::npos; }

// Runs args with stderr written to errPath; the exit code, -1 if it died by
// a signal or could not start, -2 if it had to be killed.
int RunWithStderr(const std::vector<std::string>& args, const std::string& errPath)
{
    const pid_t pid = e2e::Spawn(args, errPath.c_str());
    return pid < 0 ? -1 : e2e::WaitChild(pid, 20s);
}

class ProgramModules : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = e2e::NewPrivateRuntime("modules");
        ASSERT_FALSE(dir_.empty());
        tessaro_registry::CloseDatabase();
    }
    void TearDown() override
    {
        for (const pid_t pid : children_)
            e2e::WaitChild(pid, 1ms);
        tessaro_registry::CloseDatabase();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    pid_t Start(const std::vector<std::string>& args)
    {
        const pid_t pid = e2e::Spawn(args);
        if (pid > 0)
            children_.push_back(pid);
        return pid;
    }

    std::string dir_;
    std::vector<pid_t> children_;
    e2e::Watchdog watchdog_{90s};
};

TEST_F(ProgramModules, TheServerMapsNoWindowSystemWhileTheStartScreenLoadsItFromItsModule)
{
    const pid_t server = Start({TESSARO_PROGRAM_PATH, "-embedding"});
    ASSERT_GT(server, 0);
    const std::string classSocket = ComTest::ClassSocket(CLSID_RemoteJobControl);
    ASSERT_TRUE(ComTest::Eventually([&] { return ComTest::RawPeer(classSocket).Connected(); }));
    const std::string serverMaps = MapsOf(server);
    EXPECT_TRUE(Maps(serverMaps, "libtessaro_com.so"));
    EXPECT_FALSE(Maps(serverMaps, "libQt6")) << serverMaps;
    EXPECT_FALSE(Maps(serverMaps, "libtessaro_gui.so"));

    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const pid_t program = Start({TESSARO_PROGRAM_PATH});
    ASSERT_GT(program, 0);
    // The start screen waits for its user; the module and the toolkit are
    // in the process by then.
    EXPECT_TRUE(ComTest::Eventually(
        [&] {
            const std::string maps = MapsOf(program);
            return Maps(maps, "libtessaro_gui.so") && Maps(maps, "libQt6Widgets") && Maps(maps, "libqoffscreen");
        },
        20000));
    EXPECT_EQ(e2e::WaitChild(program, 1ms), -2) << "the start screen ended by itself";
}

TEST_F(ProgramModules, WithoutItsModuleTheProgramSaysWhyAndStillServesItsSwitches)
{
    // The executable alone in a folder of its own: its platform libraries are
    // found through its run path, the window module is not there.
    const fs::path alone = fs::path(dir_) / "alone";
    fs::create_directories(alone);
    const fs::path program = alone / "tessaro";
    fs::copy_file(TESSARO_PROGRAM_PATH, program);
    const std::string err = (fs::path(dir_) / "stderr.txt").string();

    EXPECT_EQ(RunWithStderr({program.string()}, err), 255);
    std::ifstream in(err);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("tessaro: the start screen cannot be loaded:"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("libtessaro_gui.so"), std::string::npos) << text.str();

    EXPECT_EQ(RunWithStderr({program.string(), "/regserver"}, err), 0);
    EXPECT_EQ(RunWithStderr({program.string(), "/unregserver"}, err), 0);
}

} // namespace
