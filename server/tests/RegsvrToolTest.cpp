// The installer's registration tool, run as its own process against the real
// module and a fresh registry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Registry.h"
#include "platform/registry/tests/StoreDamage.h"
#include "server/Module.h"
#include "server/common/tests/ServerTestSupport.h"

// POSIX leaves this declaration to the program. Passing it on gives the tool the same
// TESSARO_REGISTRY that the test reads.
extern char** environ;

namespace {

struct ToolRun {
    int status = -1; // the exit status, -1 when it did not exit
    std::string err; // what it wrote to stderr
};

// The argument pointers refer into the strings of args, so the vector must not change once they
// are collected. The program path goes in first as argv[0], and the list ends with a null.
ToolRun RunToolCapturing(std::vector<std::string> args)
{
    args.insert(args.begin(), TESSARO_REGSVR_PATH);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string errPath = std::string(std::getenv("TESSARO_REGISTRY")) + ".stderr";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Truncating on open means that each run's text stands alone, even when one test runs the tool
    // several times.
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ToolRun run;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, TESSARO_REGSVR_PATH, &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    // A failed spawn or a death by signal keeps the status at -1, which matches none of the
    // expected codes. Waiting first also ensures the error file is complete when it is read.
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    const std::vector<char> err = storedamage::ReadAll(errPath);
    run.err.assign(err.begin(), err.end());
    return run;
}

int RunTool(std::vector<std::string> args)
{
    return RunToolCapturing(std::move(args)).status;
}

// Whether HKCR\CLSID\{class}\InprocServer32 is there.
bool Registered(REFCLSID classId)
{
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(classId, &text)))
        return false;
    KVS::RegKey clsid, entry, server;
    // Each key is opened only when its parent was, so the first missing level gives false.
    bool found = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, clsid.Put()) == ERROR_SUCCESS &&
                 RegOpenKeyExW(clsid.Get(), text, 0, KEY_READ, entry.Put()) == ERROR_SUCCESS &&
                 RegOpenKeyExW(entry.Get(), u"InprocServer32", 0, KEY_READ, server.Put()) == ERROR_SUCCESS;
    CoTaskMemFree(text);
    return found;
}

TEST(RegsvrTool, RegistersAndUnregistersTheModule)
{
    servertest::FreshEnvironment();
    ASSERT_EQ(RunTool({TESSARO64_MODULE_PATH}), 0);
    for (int32_t i = 0; i < ServerClassCount(); ++i)
        EXPECT_TRUE(Registered(*ServerClasses()[i].classId)) << i;
    ASSERT_EQ(RunTool({"/u", TESSARO64_MODULE_PATH}), 0);
    for (int32_t i = 0; i < ServerClassCount(); ++i)
        EXPECT_FALSE(Registered(*ServerClasses()[i].classId)) << i;
    // The exit codes differ by cause: 1 when the module's own call fails, 3 for a module path that
    // does not exist, and 2 when no argument is given.
    EXPECT_EQ(RunTool({"/u", TESSARO64_MODULE_PATH}), 1) << "nothing left to unregister";
    EXPECT_EQ(RunTool({"/no/such/module.so"}), 3);
    EXPECT_EQ(RunTool({}), 2);
}

TEST(RegsvrTool, DamagedRegistryIsNamedWithWhatToDo)
{
    namespace fs = std::filesystem;
    // Every kind of damage gets its own fresh registry, filled by a successful run so that there
    // is real content to damage.
    for (const storedamage::Case& c : storedamage::kCases) {
        SCOPED_TRACE(c.name);
        servertest::FreshEnvironment();
        const std::string path = std::getenv("TESSARO_REGISTRY");
        ASSERT_EQ(RunTool({TESSARO64_MODULE_PATH}), 0);
        // Read here and let go: the last connection folds the tool's log
        // into the file, so the damage reaches every page.
        ASSERT_TRUE(Registered(*ServerClasses()[0].classId));
        tessaro_registry::CloseDatabase();
        // A log left behind could supply intact pages in place of the damaged ones.
        ASSERT_FALSE(fs::exists(path + "-wal"));
        ASSERT_TRUE(storedamage::Apply(c.kind, path));

        const ToolRun failed = RunToolCapturing({TESSARO64_MODULE_PATH});
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.err.find("tessaro-regsvr: the registry file " + path + " is damaged ("), std::string::npos)
            << failed.err;
        EXPECT_NE(failed.err.find("move it aside or delete it"), std::string::npos) << failed.err;

        storedamage::MoveAside(path);
        // With the damaged file out of the way the tool must start a new registry and print
        // nothing.
        const ToolRun mended = RunToolCapturing({TESSARO64_MODULE_PATH});
        EXPECT_EQ(mended.status, 0) << mended.err;
        EXPECT_EQ(mended.err, "");
    }
}

TEST(RegsvrTool, FailureOnASoundRegistryBlamesNoFile)
{
    servertest::FreshEnvironment();
    // Nothing is registered yet, so unregistering fails. The exit code is the same 1 as for a
    // damaged registry, so only the message tells the two apart.
    const ToolRun run = RunToolCapturing({"/u", TESSARO64_MODULE_PATH});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("DllUnregisterServer failed"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("registry file"), std::string::npos) << run.err;
}

} // namespace
