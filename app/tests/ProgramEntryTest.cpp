#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/ProgramEntry.h"
#include "app/ProgramGlobals.h"
#include "base/Exceptions.h"
#include "base/Registry.h"
#include "interfaces/ClassRegistration.h"
#include "interfaces/JobInterfaces.h"
#include "platform/win/FaultInjection.h"
#include "platform/win/Module.h"

namespace {

namespace fs = std::filesystem;

// Every key and value under a registry key, as one sorted map from
// "path|value name" to "type:data".
using Snapshot = std::map<std::u16string, std::u16string>;

void Collect(HKEY key, const std::u16string& path, Snapshot* out)
{
    for (DWORD i = 0;; ++i) {
        WCHAR name[16384];
        DWORD nameLen = 16384, type = 0, size = 0;
        if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        std::vector<BYTE> data(size + 2);
        nameLen = 16384;
        ASSERT_EQ(RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data.data(), &size), ERROR_SUCCESS);
        (*out)[path + u"|" + std::u16string(name, nameLen)] =
            std::u16string(1, static_cast<char16_t>(u'0' + type)) + u":" +
            std::u16string(reinterpret_cast<const char16_t*>(data.data()), size / 2);
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD nameLen = 256;
        if (RegEnumKeyExW(key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const std::u16string child = path + u"\\" + std::u16string(name, nameLen);
        (*out)[child] = u"key";
        KVS::RegKey sub;
        ASSERT_EQ(RegOpenKeyExW(key, name, 0, KEY_READ, sub.Put()), ERROR_SUCCESS);
        Collect(sub.Get(), child, out);
    }
}

Snapshot ClassesSnapshot()
{
    Snapshot s;
    KVS::RegKey clsid;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, clsid.Put()), ERROR_SUCCESS);
    Collect(clsid.Get(), u"CLSID", &s);
    return s;
}

std::u16string ClassKeyPath()
{
    WCHAR id[40];
    StringFromGUID2(CLSID_RemoteJobControl, id, 40);
    return std::u16string(u"CLSID\\") + id;
}

std::u16string SelfPath()
{
    WCHAR path[260];
    const DWORD n = GetModuleFileNameW(nullptr, path, 260);
    return std::u16string(path, n);
}

// A fresh registry for each test.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TESSARO_TEST_TMP");
        dir_ = (tmp ? fs::path(tmp) : fs::temp_directory_path()) / ("registration-" + std::to_string(getpid())) /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        setenv("TESSARO_REGISTRY", (dir_ / "registry.sqlite3").c_str(), 1);
    }
    void TearDown() override
    {
        Win::FaultInjection::Reset();
        ProgramGlobals::Stop();
        fs::remove_all(dir_);
    }
    static int Run(std::vector<const char*> args)
    {
        args.insert(args.begin(), "tessaro");
        return ProgramMain(static_cast<int>(args.size()), const_cast<char**>(args.data()));
    }
    fs::path dir_;
};

TEST(ProgramEntry, SwitchesAreComparedWholeAndWithoutCase)
{
    struct Case {
        std::vector<const char*> args;
        ProgramMode mode;
    };
    const Case cases[] = {
        {{}, ProgramMode::StartScreen},
        {{"-embedding"}, ProgramMode::Embedding},
        {{"-Embedding"}, ProgramMode::Embedding},
        {{"/REGSERVER"}, ProgramMode::RegServer},
        {{"/UnRegServer"}, ProgramMode::UnregServer},
        {{"-embedding", "more"}, ProgramMode::StartScreen},
        {{"-embedding", ""}, ProgramMode::StartScreen},
        {{"/regserverx"}, ProgramMode::StartScreen},
        {{"/regserve"}, ProgramMode::StartScreen},
        {{"regserver"}, ProgramMode::StartScreen},
        {{"/embedding"}, ProgramMode::StartScreen},
        {{""}, ProgramMode::StartScreen},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"tessaro"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(ChooseProgramMode(static_cast<int>(argv.size()), const_cast<char**>(argv.data())), c.mode)
            << (c.args.empty() ? "(none)" : c.args[0]) << " with " << c.args.size() << " words";
    }
}

TEST_F(RegistrationTest, RegServerThenUnregServerLeavesTheRegistryAsItWas)
{
    const Snapshot before = ClassesSnapshot();
    ASSERT_EQ(Run({"/regserver"}), 0);
    ASSERT_EQ(Run({"/RegServer"}), 0) << "registering twice is fine";
    const Snapshot after = ClassesSnapshot();
    const std::u16string key = ClassKeyPath();
    const Snapshot expected_added = {
        {key, u"key"},
        {key + u"|", u"1:Tessaro.RemoteJobControl Class"},
        {key + u"\\LocalServer32", u"key"},
        {key + u"\\LocalServer32|", u"1:" + SelfPath()},
        {key + u"\\LocalServer32|ThreadingModel", u"1:Apartment"},
    };
    Snapshot added;
    for (const auto& [k, v] : after)
        if (!before.count(k))
            added[k] = v;
    // Strings are stored with their terminator.
    for (auto& [k, v] : added)
        if (!v.empty() && v.back() == 0)
            v.pop_back();
    EXPECT_EQ(added, expected_added);
    EXPECT_EQ(after.size(), before.size() + expected_added.size()) << "nothing else changed";

    ASSERT_EQ(Run({"/unregserver"}), 0);
    EXPECT_EQ(ClassesSnapshot(), before);
    EXPECT_EQ(Run({"/unregserver"}), -1) << "a class that is not registered";
    EXPECT_FALSE(ProgramGlobals::Started()) << "the entry takes the globals down on every path";
}

TEST_F(RegistrationTest, InprocRegistrationKeepsTextsAsTheyAreAndUnregistersOnlyItsOwnKey)
{
    const CLSID cls = {0x5E1F0000, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    const Snapshot before = ClassesSnapshot();
    const WCHAR path[] = u"/opt/Тессаро/libtessaro64.so";
    RegisterInprocServer(u"Tessaro.Task Class", cls, path);
    WCHAR id[40];
    StringFromGUID2(cls, id, 40);
    {
        KVS::RegKey classes, classKey, server;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, classes.Put()), ERROR_SUCCESS);
        ASSERT_EQ(RegOpenKeyExW(classes.Get(), id, 0, KEY_ALL_ACCESS, classKey.Put()), ERROR_SUCCESS);
        ASSERT_EQ(RegOpenKeyExW(classKey.Get(), u"InprocServer32", 0, KEY_READ, server.Put()), ERROR_SUCCESS);
        WCHAR stored[64] = {};
        DWORD size = sizeof stored, type = 0;
        ASSERT_EQ(RegQueryValueExW(server.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(stored), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(std::u16string(stored), path);
        EXPECT_EQ(size, sizeof path);

        // The local-server form is a different subkey; removing it fails.
        EXPECT_THROW(UnregisterLocalServer(cls), KVS::EWinRegestryOp);
        // A class key with another subkey cannot go: the own subkey goes, the class key stays.
        KVS::RegKey extra;
        ASSERT_EQ(RegCreateKeyExW(classKey.Get(), u"Extra", 0, nullptr, 0, KEY_WRITE, nullptr, extra.Put(), nullptr),
                  ERROR_SUCCESS);
    }
    EXPECT_THROW(UnregisterInprocServer(cls), KVS::EWinRegestryOp);
    {
        KVS::RegKey classes, classKey, server;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, classes.Put()), ERROR_SUCCESS);
        ASSERT_EQ(RegOpenKeyExW(classes.Get(), id, 0, KEY_ALL_ACCESS, classKey.Put()), ERROR_SUCCESS);
        EXPECT_NE(RegOpenKeyExW(classKey.Get(), u"InprocServer32", 0, KEY_READ, server.Put()), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteKeyW(classKey.Get(), u"Extra"), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteKeyW(classes.Get(), id), ERROR_SUCCESS);
    }
    EXPECT_EQ(ClassesSnapshot(), before);
}

TEST_F(RegistrationTest, ExitCodesOfTheOtherPathsAndAFailedStart)
{
    EXPECT_EQ(Run({}), -1) << "no start screen yet";
    EXPECT_EQ(Run({"/regserver", "now"}), -1) << "extra words make it the start screen";
    const Snapshot before = ClassesSnapshot();
    // The program globals cannot be built: nothing runs.
    Win::FaultInjection::FailAfter(Win::FaultInjection::Site::CreateEvent, 0);
    EXPECT_EQ(Run({"/regserver"}), -1);
    EXPECT_EQ(ClassesSnapshot(), before);
    EXPECT_FALSE(ProgramGlobals::Started());
}

} // namespace
