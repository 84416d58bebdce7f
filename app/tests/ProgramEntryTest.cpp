/*
 * Calls the program's entry inside the test process and checks how the command line selects a mode
 * and what the registration switches do to the registry. The registration tests take a snapshot of
 * the class entries, run the entry with a switch, and compare exit code, entries and error output.
 * ProgramMain starts and stops the program globals itself, so each call is a complete program run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ProgramEntry.h"
#include "app/ProgramGlobals.h"
#include "base/Exceptions.h"
#include "base/Registry.h"
#include "interfaces/ClassRegistration.h"
#include "interfaces/JobInterfaces.h"
#include "interfaces/tests/RegistryTestSupport.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/StoreDamage.h"
#include "platform/win/FaultInjection.h"
#include "platform/win/Module.h"

namespace {

namespace fs = std::filesystem;

using regtest::ClassesSnapshot;
using regtest::Snapshot;

// The text form of a class id has 38 characters with its braces, so with the terminator it fits
// the 40 cells.
std::u16string ClassKeyPath()
{
    WCHAR id[40];
    StringFromGUID2(CLSID_RemoteJobControl, id, 40);
    return std::u16string(u"CLSID\\") + id;
}

// The entry runs inside the test program, so this path is also the one that registration must
// write as the server's.
std::u16string SelfPath()
{
    WCHAR path[260];
    const DWORD n = GetModuleFileNameW(nullptr, path, 260);
    return std::u16string(path, n);
}

// A fresh registry for each test.
class RegistrationTest : public regtest::FreshRegistryTest {
protected:
    // Pending faults are cleared first so that neither the stop nor the base class's clean-up can
    // run into one. The base class comes last.
    void TearDown() override
    {
        Win::FaultInjection::Reset();
        ProgramGlobals::Stop();
        FreshRegistryTest::TearDown();
    }
    // Takes the list by value, so the program name can go in front as argv[0] without changing the
    // caller's words.
    static int Run(std::vector<const char*> args)
    {
        args.insert(args.begin(), "tessaro");
        return ProgramMain(static_cast<int>(args.size()), const_cast<char**>(args.data()));
    }
};

TEST(ProgramEntry, SwitchesAreComparedWholeAndWithoutCase)
{
    struct Case {
        std::vector<const char*> args;
        ProgramMode mode;
    };
    // A switch counts only as the single word on the line: even an empty second word leads to the
    // start screen. The leading character matters as well, a dash for embedding and a slash for
    // the two registration switches.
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
    // In a snapshot a key stands under its path with the text "key", and a value under path, bar
    // and name; nothing after the bar means the key's default value.
    const Snapshot expected_added = {
        {key, u"key"},
        {key + u"|", u"1:Tessaro.RemoteJobControl Class"},
        {key + u"\\LocalServer32", u"key"},
        {key + u"\\LocalServer32|", u"1:" + SelfPath()},
        {key + u"\\LocalServer32|ThreadingModel", u"1:Apartment"},
    };
    // Only entries absent before the registration are collected, so what the registry already held
    // does not have to be listed.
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
    // The whole snapshot is compared, so a key left behind empty would show as well.
    EXPECT_EQ(ClassesSnapshot(), before);
    EXPECT_EQ(Run({"/unregserver"}), -1) << "a class that is not registered";
    EXPECT_FALSE(ProgramGlobals::Started()) << "the entry takes the globals down on every path";
}

TEST_F(RegistrationTest, ExitCodesOfTheOtherPathsAndAFailedStart)
{
    EXPECT_EQ(Run({}), -1) << "no start screen yet";
    EXPECT_EQ(Run({"/regserver", "now"}), -1) << "extra words make it the start screen";
    const Snapshot before = ClassesSnapshot();
    // The program globals cannot be built: nothing runs.
    Win::FaultInjection::FailAfter(Win::FaultInjection::Site::CreateEvent, 0);
    EXPECT_EQ(Run({"/regserver"}), -1);
    // The entries are unchanged, so the run ended before any registration was done.
    EXPECT_EQ(ClassesSnapshot(), before);
    EXPECT_FALSE(ProgramGlobals::Started());
}

TEST_F(RegistrationTest, RegServerOnADamagedRegistryNamesTheFileAndWhatToDo)
{
    // Numbers the registry files, so that each kind of damage starts from a file of its own.
    int n = 0;
    for (const storedamage::Case& c : storedamage::kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir_ / ("registry-" + std::to_string(n++) + ".sqlite3")).string();
        setenv("TESSARO_REGISTRY", path.c_str(), 1);
        ASSERT_EQ(Run({"/regserver"}), 0);
        // Closing the last connection makes SQLite fold its write-ahead log into the main file and
        // delete it. The check for the -wal file confirms this: otherwise intact pages in the log
        // could hide the damage applied next.
        tessaro_registry::CloseDatabase();
        ASSERT_FALSE(fs::exists(path + "-wal"));
        ASSERT_TRUE(storedamage::Apply(c.kind, path));

        ::testing::internal::CaptureStderr();
        // The output is fetched before the first check, so each failed check can print it.
        const int status = Run({"/regserver"});
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, -1);
        EXPECT_NE(err.find("tessaro: /regserver failed"), std::string::npos) << err;
        EXPECT_NE(err.find("tessaro: the registry file " + path + " is damaged ("), std::string::npos) << err;
        EXPECT_NE(err.find("move it aside or delete it"), std::string::npos) << err;

        // The damaged file is closed and moved away, as the message advises. The same command must
        // then succeed on a new file and print nothing.
        tessaro_registry::CloseDatabase();
        storedamage::MoveAside(path);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Run({"/regserver"}), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

} // namespace
