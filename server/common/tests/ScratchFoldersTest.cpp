// The scratch folders of the server tests go away as soon as a test moves on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/common/tests/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(ScratchFolders, NextEnvironmentRemovesThePreviousWithItsRegistry)
{
    servertest::FreshEnvironment();
    const std::string first = std::getenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(std::string(std::getenv("TESSARO_REGISTRY")), first + "/registry.sqlite3");
    // Something of the registry's own and something a server would leave.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Scratch", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    fs::create_directories(first + "/tessaro");
    std::ofstream(first + "/tessaro/left.sock") << "x";
    ASSERT_TRUE(fs::exists(first + "/registry.sqlite3"));

    servertest::FreshEnvironment();
    const std::string second = std::getenv("XDG_RUNTIME_DIR");
    EXPECT_NE(second, first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::is_directory(second));
    // The new registry is a fresh one, not the removed one still open.
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Scratch", 0, KEY_READ, &key), ERROR_SUCCESS);

    const auto& made = servertest::ScratchFolders::Instance().Made();
    ASSERT_GE(made.size(), 2u);
    EXPECT_EQ(made[made.size() - 2], first);
    EXPECT_EQ(made.back(), second);
}

TEST(ScratchFolders, TheEndOfTheTestsRemovesTheLast)
{
    servertest::FreshEnvironment();
    const std::string dir = std::getenv("XDG_RUNTIME_DIR");
    std::ofstream(dir + "/outcome.bin") << "x";
    servertest::ScratchFolders& folders = servertest::ScratchFolders::Instance();
    folders.TearDown();
    EXPECT_FALSE(fs::exists(dir));
    // A second end finds nothing left to remove and nothing left behind.
    folders.TearDown();
}

} // namespace
