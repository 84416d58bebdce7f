/*
 * Checks that KVS::RegKey closes the registry handles it owns and that RegWriteString stores a
 * key's default value or throws. The fixture gives each test its own database file by way of an
 * environment variable, then closes the database and deletes the folder. Two counters of the
 * registry library carry the proof: open handles, which must be 0 after a test, and RegCloseKey
 * calls, which are compared with a value read earlier.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/Exceptions.h"
#include "base/Registry.h"

namespace {

namespace fs = std::filesystem;

class RegKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TESSARO_TEST_TMP");
        const fs::path base = tmp ? fs::path(tmp) : fs::temp_directory_path();
        // The process id and the test name keep test processes that run side by side out of each
        // other's database.
        dir_ = base / ("regkey-" + std::to_string(getpid())) /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A process id can come round again, so a folder left by an earlier run is removed first.
        fs::remove_all(dir_);
        setenv("TESSARO_REGISTRY", (dir_ / "registry.sqlite3").c_str(), 1);
    }
    void TearDown() override
    {
        // Read before the database is closed, so that closing it cannot hide a forgotten key.
        EXPECT_EQ(tessaro_registry::OpenHandleCount(), 0u) << "a key was left open";
        tessaro_registry::CloseDatabase();
        unsetenv("TESSARO_REGISTRY");
        std::error_code ec;
        // The error_code overloads do not throw, so a failed clean-up does not fail the test. The
        // parent is removed with the non-recursive call, which refuses a folder that still has
        // entries.
        fs::remove_all(dir_, ec);
        // The process's folder goes with its last test.
        fs::remove(dir_.parent_path(), ec);
    }

    // The default value's type and bytes.
    static std::u16string DefaultValue(HKEY h, DWORD* type, DWORD* bytes)
    {
        // Zeroed, so that the text ends even if the stored value has no terminator. bytes carries
        // the buffer size of 256 in and the stored size out.
        char16_t buf[128] = {};
        *bytes = sizeof buf;
        EXPECT_EQ(RegQueryValueExW(h, nullptr, nullptr, type, reinterpret_cast<BYTE*>(buf), bytes), ERROR_SUCCESS);
        return buf;
    }

    fs::path dir_;
};

TEST_F(RegKeyTest, RootsOtherThanCurrentUserAreNeverClosed)
{
    // The counter is only compared with this earlier reading, so closes made by other tests do not
    // matter.
    const uint64_t before = tessaro_registry::CloseCallCount();
    {
        KVS::RegKey classes(HKEY_CLASSES_ROOT);
        KVS::RegKey machine(HKEY_LOCAL_MACHINE);
        KVS::RegKey empty;
    }
    EXPECT_EQ(tessaro_registry::CloseCallCount(), before) << "no RegCloseKey for null, HKCR or HKLM";

    HKEY subHandle = nullptr;
    {
        KVS::RegKey root(HKEY_CLASSES_ROOT);
        KVS::RegKey clsid;
        ASSERT_EQ(RegOpenKeyExW(root.Get(), u"CLSID", 0, KEY_READ, clsid.Put()), ERROR_SUCCESS);
        // A bare copy of the handle, kept to show after the owner is gone that the handle is
        // really dead.
        subHandle = clsid.Get();
        KVS::RegKey user(HKEY_CURRENT_USER);
    }
    // Of the three keys in the block, the HKEY_CLASSES_ROOT one adds no call.
    EXPECT_EQ(tessaro_registry::CloseCallCount(), before + 2) << "the subkey and HKEY_CURRENT_USER were closed";
    EXPECT_EQ(RegCloseKey(subHandle), ERROR_INVALID_HANDLE) << "already closed";

    KVS::RegKey clsid;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, clsid.Put()), ERROR_SUCCESS)
        << "the root still works";
}

TEST_F(RegKeyTest, KeysAreClosedWhileUnwindingAndOnReuse)
{
    try {
        KVS::RegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Tessaro", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                  nullptr, key.Put(), nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(tessaro_registry::OpenHandleCount(), 1u);
        throw KVS::EWinRegestryOp();
    } catch (const KVS::EWinRegestryOp&) {
    }
    EXPECT_EQ(tessaro_registry::OpenHandleCount(), 0u);

    KVS::RegKey a, b;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Tessaro", 0, KEY_READ, a.Put()), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE", 0, KEY_READ, b.Put()), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE", 0, KEY_READ, b.Put()), ERROR_SUCCESS);
    // Three keys were opened, but the second open into b replaced the first.
    EXPECT_EQ(tessaro_registry::OpenHandleCount(), 2u) << "Put closed the key held before";
    a = std::move(b);
    // The move closed the key a had held and handed over b's without opening another.
    EXPECT_EQ(tessaro_registry::OpenHandleCount(), 1u);
    EXPECT_FALSE(b);
    KVS::RegKeyClose(a);
    EXPECT_FALSE(a);
    KVS::RegKeyClose(a);  // a second close does nothing
}

TEST_F(RegKeyTest, WriteStringStoresTheTerminator)
{
    struct Case {
        std::u16string text;
        DWORD bytes;
    };
    // Both long texts have 30 UTF-16 units, Cyrillic letters counting one each; with the
    // terminator that makes 31 * 2 = 62 bytes. The empty text still stores its terminator, 2
    // bytes.
    const Case cases[] = {
        {u"", 2},
        {u"Tessaro.RemoteJobControl Class", 62},
        {u"/opt/Программы/libtessaro64.so", 62},
    };
    KVS::RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"K", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              key.Put(), nullptr),
              ERROR_SUCCESS);
    for (const Case& c : cases) {
        KVS::RegWriteString(key, c.text.c_str());
        DWORD type = 0, bytes = 0;
        EXPECT_EQ(DefaultValue(key.Get(), &type, &bytes), c.text);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(bytes, c.bytes) << "the terminator is stored";
    }
}

TEST_F(RegKeyTest, RefusedWriteThrows)
{
    // Opened with KEY_READ only, so the write must be refused for lack of access; the cases below
    // fail for a null key and for the machine root.
    KVS::RegKey readOnly;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE", 0, KEY_READ, readOnly.Put()), ERROR_SUCCESS);
    EXPECT_THROW(KVS::RegWriteString(readOnly, u"x"), KVS::EWinRegestryOp);
    KVS::RegKey empty;
    EXPECT_THROW(KVS::RegWriteString(empty, u"x"), KVS::EWinRegestryOp);
    KVS::RegKey machine(HKEY_LOCAL_MACHINE);
    EXPECT_THROW(KVS::RegWriteString(machine, u"x"), KVS::EWinRegestryOp);
}

} // namespace
