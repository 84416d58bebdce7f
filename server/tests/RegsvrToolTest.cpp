// The installer's registration tool, run as its own process against the real
// module and a fresh registry.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "base/Registry.h"
#include "server/Module.h"
#include "server/tests/ServerTestSupport.h"

extern char** environ;

namespace {

int RunTool(std::vector<std::string> args)
{
    args.insert(args.begin(), TESSARO_REGSVR_PATH);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, TESSARO_REGSVR_PATH, nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Whether HKCR\CLSID\{class}\InprocServer32 is there.
bool Registered(REFCLSID classId)
{
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(classId, &text)))
        return false;
    KVS::RegKey clsid, entry, server;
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
    EXPECT_EQ(RunTool({"/u", TESSARO64_MODULE_PATH}), 1) << "nothing left to unregister";
    EXPECT_EQ(RunTool({"/no/such/module.so"}), 3);
    EXPECT_EQ(RunTool({}), 2);
}

} // namespace
