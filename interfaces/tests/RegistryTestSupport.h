// For the tests of registration: a fresh registry per test, and the classes
// part of a registry as one comparable value (what a registration adds, and
// that unregistering leaves the registry as it was).
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/Registry.h"
#include "platform/registry/Registry.h"

namespace regtest {

// Each test gets a registry of its own in a fresh folder, named after the
// suite, the process and the test, removed afterwards.
class FreshRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TESSARO_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = (tmp ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path()) /
               (std::string(info->test_suite_name()) + "-" + std::to_string(getpid())) / info->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        setenv("TESSARO_REGISTRY", (dir_ / "registry.sqlite3").c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        // The process's folder goes with its last test (remove leaves a folder
        // that still holds something).
        std::filesystem::remove(dir_.parent_path(), ignored);
    }
    std::filesystem::path dir_;
};

// Every key and value under a registry key, as one sorted map from
// "path|value name" to "type:data".
using Snapshot = std::map<std::u16string, std::u16string>;

inline void Collect(HKEY key, const std::u16string& path, Snapshot* out)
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

inline Snapshot ClassesSnapshot()
{
    Snapshot s;
    KVS::RegKey clsid;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, clsid.Put()), ERROR_SUCCESS);
    Collect(clsid.Get(), u"CLSID", &s);
    return s;
}

} // namespace regtest
