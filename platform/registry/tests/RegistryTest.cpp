/*
 * Exercises the registry calls against real SQLite files and checks the Win32 codes, sizes,
 * enumeration order and handle counts they answer with. The fixture points TESSARO_REGISTRY at a
 * file in a per-test folder, so the store comes into being with the first registry call of a test
 * and goes away at teardown. Some tests step around the API between two calls: they switch the
 * environment variable, damage the file or edit it through SQLite directly, calling CloseDatabase
 * first where the file itself is touched. The helpers after the fixture play an installer and
 * competing writers, the latter run from threads and from forked processes. Handles must be closed
 * before a test ends, because teardown counts them.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/tests/StoreDamage.h"

namespace {

namespace fs = std::filesystem;
using U16 = std::u16string;

// Every test gets its own empty store.
class RegistryTest : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so test processes running side by
    // side do not share a store. Leftovers under the same name are removed first, since a reused
    // process id could otherwise bring back old keys.
    void SetUp() override
    {
        const char* tmp = std::getenv("TESSARO_TEST_TMP");
        fs::path base = tmp ? fs::path(tmp) : fs::temp_directory_path();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = base / ("registry-" + std::to_string(getpid())) / info->name();
        fs::remove_all(dir_);
        path_ = (dir_ / "registry.sqlite3").string();  // the directory is created by the store
        setenv("TESSARO_REGISTRY", path_.c_str(), 1);
    }
    // Counts handles before the database is let go, then closes the connection while the file
    // still exists, and removes the folder last.
    void TearDown() override
    {
        EXPECT_EQ(tessaro_registry::OpenHandleCount(), 0u) << "a key was left open";
        tessaro_registry::CloseDatabase();
        unsetenv("TESSARO_REGISTRY");
        // The error_code overloads keep a failed cleanup from throwing. The remove of the parent
        // takes away an empty folder only, so it quietly fails while another test's folder is
        // still in there.
        std::error_code ec;
        fs::remove_all(dir_, ec);
        // The process's folder goes with its last test.
        fs::remove(dir_.parent_path(), ec);
    }

    // Opens the key when it exists and creates it otherwise; disposition tells which. A failure is
    // recorded with EXPECT, as ASSERT cannot be used in a function that returns a value, and the
    // caller then gets null. The caller closes the handle.
    static HKEY Create(HKEY parent, const U16& name, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr)
    {
        HKEY h = nullptr;
        EXPECT_EQ(RegCreateKeyExW(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &h,
                                  disposition),
                  ERROR_SUCCESS);
        return h;
    }
    // Walks the index upwards until ERROR_NO_MORE_ITEMS and returns the names in the order the
    // store gives them. The handle needs the right to enumerate; another error fails the test and
    // ends the loop with the names read so far.
    static std::vector<U16> Children(HKEY h)
    {
        std::vector<U16> names;
        for (DWORD i = 0;; ++i) {
            // 256 units hold the longest name, 255, plus its terminator. The count goes in as
            // capacity and comes back as length, so it has to be set again on each round.
            WCHAR buf[256];
            DWORD cch = 256;
            const LONG rc = RegEnumKeyExW(h, i, buf, &cch, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            EXPECT_EQ(rc, ERROR_SUCCESS);
            if (rc != ERROR_SUCCESS)
                break;
            names.emplace_back(buf, cch);
        }
        return names;
    }
    // Passes the size in bytes with the terminator included: 12 characters make (12 + 1) * 2 = 26
    // bytes.
    static LONG SetString(HKEY h, const WCHAR* name, const U16& text)
    {
        return RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * 2));
    }
    static LONG SetDword(HKEY h, const WCHAR* name, DWORD v)
    {
        return RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    // Starts cb at 4, the room available, and checks type and size as well as the code, so a value
    // stored under another type is not mistaken for a number. Gives 0 when the value is missing,
    // along with a test failure.
    static DWORD GetDword(HKEY h, const WCHAR* name)
    {
        DWORD v = 0, type = 0, cb = sizeof v;
        EXPECT_EQ(RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(cb, sizeof v);
        return v;
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(RegistryTest, StringAndDwordRoundTrip)
{
    DWORD disposition = 0;
    HKEY k = Create(HKEY_CURRENT_USER, u"Tessaro", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // The mask compares the permission bits exactly: the folder the store made must be open to its
    // owner and to nobody else.
    EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);

    ASSERT_EQ(SetString(k, u"S", u"10000.000000"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(k, nullptr, u""), ERROR_SUCCESS);  // default value: the terminator alone

    // Size request, exact buffer, short buffer.
    DWORD type = 0, cb = 0;
    // A null buffer asks for the size alone. "10000.000000" is 12 units, so 26 bytes with the
    // terminator.
    ASSERT_EQ(RegQueryValueExW(k, u"S", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(cb, 26u);
    WCHAR buf[24] = {};
    cb = 26;
    ASSERT_EQ(RegQueryValueExW(k, u"S", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb), ERROR_SUCCESS);
    EXPECT_EQ(U16(buf), u"10000.000000");
    // Two bytes short of 26: the call must refuse and still report the full size, so that a caller
    // can grow its buffer and retry.
    cb = 24;
    EXPECT_EQ(RegQueryValueExW(k, u"S", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 26u);
    cb = 0;
    // The value was set under a null name and is read under an empty one; both mean the default
    // value. Its 2 bytes are the lone terminator.
    ASSERT_EQ(RegQueryValueExW(k, u"", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 2u);

    // Names of values are exact; a value may change its type.
    cb = sizeof buf;
    EXPECT_EQ(RegQueryValueExW(k, u"s", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(SetDword(k, u"S", 0xDEADBEEF), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(k, u"S"), 0xDEADBEEFu);

    // Reopened through another handle after the database was let go.
    ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    tessaro_registry::CloseDatabase();
    HKEY again = Create(HKEY_CURRENT_USER, u"Tessaro", KEY_READ, &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(GetDword(again, u"S"), 0xDEADBEEFu);

    // Values enumerate in creation order, also after an overwrite.
    std::vector<U16> names;
    // Expects "S" before the default value because it was created first. Replacing its string by a
    // number above must not have moved it to the end.
    for (DWORD i = 0;; ++i) {
        WCHAR name[8];
        DWORD cch = 8;
        const LONG rc = RegEnumValueW(again, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            break;
        }
        names.emplace_back(name, cch);
    }
    EXPECT_EQ(names, (std::vector<U16>{u"S", u""}));
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
    EXPECT_EQ(tessaro_registry::OpenHandleCount(), 0u);
}

TEST_F(RegistryTest, ErrorCodes)
{
    // Preset to a non-null value so that the check below proves a failed open clears the result.
    HKEY h = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Missing", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(h, nullptr);

    HKEY parent = Create(HKEY_CURRENT_USER, u"Parent");
    HKEY child = Create(parent, u"Child");
    ASSERT_EQ(RegCloseKey(child), ERROR_SUCCESS);

    // Enumeration: a name that does not fit ("Child" needs 6 units), then the end.
    WCHAR name[6];
    DWORD cch = 5;
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = 6;
    ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // On success the count is the length without the terminator, 5, although a capacity of 6 was
    // needed. It must be raised to 6 again before the next call.
    EXPECT_EQ(cch, 5u);
    EXPECT_EQ(U16(name), u"Child");
    cch = 6;
    EXPECT_EQ(RegEnumKeyExW(parent, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // A key with subkeys cannot be deleted; without them it can.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Parent"), ERROR_ACCESS_DENIED);
    // Runs while "Child" still exists, so a missing name is told apart from a key that cannot go.
    // Removing the child then clears the way for "Parent", even with a handle to it open; that
    // handle still closes normally afterwards.
    EXPECT_EQ(RegDeleteKeyW(parent, u"Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Parent"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Parent", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    // An empty name stands for the key of the handle itself, here a predefined root.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED) << "a root stays";
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);

    // Rights are checked on the handle used for value and enumeration calls.
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(readOnly, u"x", 1), ERROR_ACCESS_DENIED);
    // KEY_WRITE is 0x20006, which contains KEY_SET_VALUE (2) and KEY_CREATE_SUB_KEY (4) but
    // neither KEY_QUERY_VALUE (1) nor KEY_ENUMERATE_SUB_KEYS (8). Setting a value therefore works
    // while the query and the enumeration below are denied.
    HKEY writeOnly = Create(HKEY_CURRENT_USER, u"W", KEY_WRITE);
    ASSERT_EQ(SetDword(writeOnly, u"x", 1), ERROR_SUCCESS);
    DWORD cb = 0;
    EXPECT_EQ(RegQueryValueExW(writeOnly, u"x", nullptr, nullptr, nullptr, &cb), ERROR_ACCESS_DENIED);
    cch = 6;
    EXPECT_EQ(RegEnumKeyExW(writeOnly, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);

    // Closed handles, HKEY_LOCAL_MACHINE, bad arguments.
    ASSERT_EQ(RegCloseKey(readOnly), ERROR_SUCCESS);
    // A closed handle must be recognised as such, both by a second close and by a later write.
    EXPECT_EQ(RegCloseKey(readOnly), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(readOnly, u"x", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &h), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"X", 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"x", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_ACCESS_DENIED);
    // Null is no handle at all, whereas HKEY_LOCAL_MACHINE is a known root that refuses; the two
    // codes must stay distinct.
    EXPECT_EQ(RegFlushKey(nullptr), ERROR_INVALID_HANDLE);
    // Four bytes are announced but no data is given.
    EXPECT_EQ(RegSetValueExW(writeOnly, u"x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    // One unit over kRegMaxKeyNameLength (255).
    const U16 tooLong(256, u'k');
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, tooLong.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(writeOnly), ERROR_SUCCESS);
    EXPECT_EQ(tessaro_registry::OpenHandleCount(), 0u);
}

// Covers the keys a new store is seeded with and the two outcomes of opening without a name: a
// predefined root gives itself back, an ordinary key gives a further handle.
TEST_F(RegistryTest, FreshStoreHasTheStandardKeysAndEmptyNameReopens)
{
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &h), ERROR_SUCCESS);
    // No new handle is made for a root, so there is nothing to close here and the count at
    // teardown stays 0.
    EXPECT_EQ(h, HKEY_CURRENT_USER);
    EXPECT_EQ(Children(HKEY_CLASSES_ROOT), std::vector<U16>{u"CLSID"});
    EXPECT_EQ(Children(HKEY_CURRENT_USER), std::vector<U16>{u"SOFTWARE"});

    HKEY clsid = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsid), ERROR_SUCCESS);
    HKEY same = nullptr;
    // Rights belong to the handle, not the key: clsid may only read, while this second handle to
    // the same key may write. What it writes must be visible through clsid.
    ASSERT_EQ(RegOpenKeyExW(clsid, u"", 0, KEY_ALL_ACCESS, &same), ERROR_SUCCESS);
    EXPECT_NE(same, clsid) << "a new handle to the same key";
    ASSERT_EQ(SetString(same, u"ThreadingModel", u"Apartment"), ERROR_SUCCESS);
    DWORD cb = 0;
    EXPECT_EQ(RegQueryValueExW(clsid, u"ThreadingModel", nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
    // "Apartment" is 9 units: (9 + 1) * 2 = 20 bytes.
    EXPECT_EQ(cb, 20u);
    EXPECT_EQ(RegCloseKey(same), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(clsid), ERROR_SUCCESS);
}

// Names are data: each of these is one key directly under its parent.
TEST_F(RegistryTest, OddNamesStayOneKey)
{
    // Mixes path separators, dots, outer spaces, SQL and format characters, non-Latin text,
    // surrogate pairs, a lone surrogate and a pair of names differing in case. A conversion that
    // replaced or folded characters would change a name or merge two keys.
    const U16 names[] = {
        u"a\\b", u"a/b", u"..", u"../../etc", u"\\", u"/", u".", u" trailing ", u"%s%n'\"; DROP TABLE keys; --",
        u"временный шаблон", u"\U0001F600\U0001F4A9", u"\xD800 lone", u"Base", u"base",
    };
    HKEY parent = Create(HKEY_CURRENT_USER, u"Templates");
    for (const U16& n : names) {
        HKEY k = Create(parent, n);
        // The key's own name is stored as its value, so a later lookup that lands on the wrong key
        // shows up as a wrong text.
        ASSERT_EQ(SetString(k, u"S", n), ERROR_SUCCESS);
        ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    }
    EXPECT_EQ(Children(parent), std::vector<U16>(std::begin(names), std::end(names))) << "creation order, exact";
    EXPECT_EQ(Children(HKEY_CURRENT_USER), (std::vector<U16>{u"SOFTWARE", u"Templates"})) << "nothing escaped";
    for (const U16& n : names) {
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(parent, n.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
        WCHAR buf[64] = {};
        // Offers 126 of the 128 bytes; the last unit stays zero, which keeps buf terminated
        // whatever the call writes.
        DWORD cb = sizeof buf - 2;
        ASSERT_EQ(RegQueryValueExW(k, u"S", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb), ERROR_SUCCESS);
        EXPECT_EQ(U16(buf), n);
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    }
    HKEY k = nullptr;
    // "a\\b" and "a/b" exist, but no key "a" was made on the way to them.
    EXPECT_EQ(RegOpenKeyExW(parent, u"a", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(parent, u"BASE", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
}

// A handle is tied to the key it was opened on, not to the name. After deletion, calls through old
// handles must report ERROR_KEY_DELETED even when a new key has taken the same name.
TEST_F(RegistryTest, StaleHandleOfDeletedKeyFails)
{
    HKEY parent = Create(HKEY_CURRENT_USER, u"P");
    HKEY a = Create(parent, u"K");
    HKEY b = nullptr;
    ASSERT_EQ(RegOpenKeyExW(parent, u"K", 0, KEY_ALL_ACCESS, &b), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(a, u"v", 7), ERROR_SUCCESS);
    // Succeeds although a and b are both open on the key; open handles do not block a deletion.
    ASSERT_EQ(RegDeleteKeyW(parent, u"K"), ERROR_SUCCESS);

    HKEY again = Create(parent, u"K");  // same name, another key
    DWORD cb = 4;
    WCHAR name[8];
    DWORD cch = 8;
    HKEY h = nullptr;
    EXPECT_EQ(SetDword(a, u"v", 8), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExW(b, u"v", nullptr, nullptr, nullptr, &cb), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKeyExW(a, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyExW(b, u"sub", 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegFlushKey(a), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExW(again, u"v", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND)
        << "the values went with the old key";
    // Closing is the one call that still works on a deleted key's handle, and it is needed for the
    // handle count to return to 0.
    EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(b), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
}

// The variable is looked at again after the store is in use, so changing it switches stores in the
// middle of a process. Handles of the previous store become invalid instead of acting on the new
// one.
TEST_F(RegistryTest, AnotherStoreInvalidatesOldHandles)
{
    HKEY k = Create(HKEY_CURRENT_USER, u"Old");
    const std::string other = (dir_ / "other.sqlite3").string();
    setenv("TESSARO_REGISTRY", other.c_str(), 1);
    EXPECT_EQ(SetDword(k, u"v", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Children(HKEY_CURRENT_USER), std::vector<U16>{u"SOFTWARE"}) << "a fresh store";
    // The close fails, yet teardown expects no open handles: the switch itself must have dropped k
    // from the count.
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
    setenv("TESSARO_REGISTRY", path_.c_str(), 1);
    // Going back finds the first store unchanged, with "Old" still in it.
    EXPECT_EQ(Children(HKEY_CURRENT_USER), (std::vector<U16>{u"SOFTWARE", u"Old"}));
}

TEST_F(RegistryTest, WithoutOverrideTheStoreLivesUnderXdgConfigHome)
{
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    unsetenv("TESSARO_REGISTRY");
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // The code is kept and asserted only after the environment is restored; a failing ASSERT here
    // would return early and leave XDG_CONFIG_HOME changed for later tests.
    const LONG rc = SetDword(HKEY_CURRENT_USER, u"v", 1);
    tessaro_registry::CloseDatabase();
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "config" / "tessaro" / "registry.sqlite3"));
    EXPECT_EQ(fs::status(dir_ / "config" / "tessaro").permissions() & fs::perms::all, fs::perms::owner_all);
}

// A class registration as an installer writes it: the first failing code.
LONG WriteRegistration(const U16& classId)
{
    HKEY clsid = nullptr, entry = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsid);
    if (rc == ERROR_SUCCESS)
        rc = RegCreateKeyExW(clsid, classId.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &entry,
                             nullptr);
    const U16 path = u"/opt/tessaro/libtessaro64.so";
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueExW(entry, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                            DWORD((path.size() + 1) * 2));
    if (entry)
        RegCloseKey(entry);
    if (clsid)
        RegCloseKey(clsid);
    return rc;
}

// Takes each kind of damage through the whole cycle: build a sound store, damage it, see calls
// fail and the diagnosis name the file, move it aside, and work again with a new one.
TEST_F(RegistryTest, DamagedStoreIsNamedWithWhatToDo)
{
    for (const storedamage::Case& c : storedamage::kCases) {
        SCOPED_TRACE(c.name);
        // Starts the round without a store, so damage from one case cannot carry over to the next.
        fs::remove_all(dir_);
        // Enough keys for the tables to span several pages.
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(WriteRegistration(u"{class " + U16(1, char16_t(u'A' + i)) + u"}"), ERROR_SUCCESS);
        // Shows the store was sound beforehand, so that the failures below come from the damage
        // alone.
        tessaro_registry::StoreDiagnosis sound = tessaro_registry::DiagnoseStore();
        EXPECT_TRUE(sound.usable) << sound.problem;
        EXPECT_EQ(tessaro_registry::StoreProblemAdvice(sound), "");
        // The connection must be gone before the bytes are changed; pages it had cached or changes
        // still in the log could otherwise hide the damage.
        tessaro_registry::CloseDatabase();
        ASSERT_FALSE(fs::exists(path_ + "-wal")) << "the last connection folds the log into the file";
        ASSERT_TRUE(storedamage::Apply(c.kind, path_));

        EXPECT_NE(WriteRegistration(u"{new class}"), ERROR_SUCCESS);
        const tessaro_registry::StoreDiagnosis d = tessaro_registry::DiagnoseStore();
        EXPECT_FALSE(d.usable);
        EXPECT_TRUE(d.damaged) << d.problem;
        EXPECT_EQ(d.path, path_);
        EXPECT_NE(d.problem, "");
        const std::string advice = tessaro_registry::StoreProblemAdvice(d);
        EXPECT_NE(advice.find(path_ + " is damaged"), std::string::npos) << advice;
        EXPECT_NE(advice.find("move it aside or delete it"), std::string::npos) << advice;

        // Doing what it says mends it.
        tessaro_registry::CloseDatabase();
        // Needs the database closed first, so that the next call opens the path afresh and builds
        // a new store there.
        storedamage::MoveAside(path_);
        EXPECT_EQ(WriteRegistration(u"{new class}"), ERROR_SUCCESS);
        EXPECT_TRUE(tessaro_registry::DiagnoseStore().usable);
    }
}

TEST_F(RegistryTest, StoreThatCannotBeOpenedIsNotCalledDamaged)
{
    // The folder of the file is a file: nothing to move aside in the store.
    fs::create_directories(dir_);
    // The temporary stream is closed at the end of this statement. Since "blocker" is a regular
    // file, no folder of that name can be made and the store path below it cannot be opened.
    std::ofstream(dir_ / "blocker") << "x";
    const std::string path = (dir_ / "blocker" / "registry.sqlite3").string();
    setenv("TESSARO_REGISTRY", path.c_str(), 1);
    EXPECT_NE(WriteRegistration(u"{class}"), ERROR_SUCCESS);
    const tessaro_registry::StoreDiagnosis d = tessaro_registry::DiagnoseStore();
    EXPECT_FALSE(d.usable);
    EXPECT_FALSE(d.damaged);
    EXPECT_EQ(d.path, path);
    // Without damage the sentence gives the reason but no advice to move or delete the file.
    EXPECT_EQ(tessaro_registry::StoreProblemAdvice(d), "the registry file " + path + " cannot be used (" + d.problem + ")");
    EXPECT_NE(d.problem, "");
}

TEST_F(RegistryTest, VolatileKeysEndWithTheBoot)
{
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Session", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &h, nullptr),
              ERROR_SUCCESS);
    HKEY sub = nullptr;
    // A lasting key below a volatile one would lose its parent at the next boot, so it is refused;
    // sub stays unused and needs no close.
    EXPECT_EQ(RegCreateKeyExW(h, u"Lasting", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &sub,
                              nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);
    ASSERT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(Create(HKEY_CURRENT_USER, u"Kept", KEY_READ)), ERROR_SUCCESS);
    // Reopening the database alone must not end a volatile key; the boot has to differ.
    tessaro_registry::CloseDatabase();
    EXPECT_EQ(Children(HKEY_CURRENT_USER), (std::vector<U16>{u"SOFTWARE", u"Session", u"Kept"})) << "same boot";

    // Pretend the key was made during an earlier boot.
    tessaro_registry::CloseDatabase();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    // The boot column is set for volatile keys and null for lasting ones. Only "Session" is
    // changed here, so on the next open it looks left over and is dropped, while "Kept" remains.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE keys SET boot = 'earlier' WHERE boot IS NOT NULL", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(Children(HKEY_CURRENT_USER), (std::vector<U16>{u"SOFTWARE", u"Kept"}));
}

// Widens byte by byte, which is right for 7-bit characters only; UTF-8 text would come out wrong.
U16 Ascii(const std::string& s)
{
    return U16(s.begin(), s.end());
}

// Writes values "<prefix>-<i>" = i into HKCU\Shared and one key per value.
bool WriteMany(const std::string& prefix, int count)
{
    HKEY shared = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &shared, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        const U16 name = Ascii(prefix + "-" + std::to_string(i));
        const DWORD v = static_cast<DWORD>(i);
        HKEY k = nullptr;
        // The chain stops at the first failure, and k is closed in the same round it was opened.
        ok = RegSetValueExW(shared, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) ==
                 ERROR_SUCCESS &&
             RegCreateKeyExW(shared, name.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr) == ERROR_SUCCESS &&
             RegCloseKey(k) == ERROR_SUCCESS;
    }
    // The close stands first so that it runs even when a write has failed.
    return RegCloseKey(shared) == ERROR_SUCCESS && ok;
}

// Counts values and keys separately and compares totals, so a loss gives one message with its
// extent instead of one per name. Four writers of 40 must give 160 of each. It returns void
// because ASSERT requires that.
void ExpectAllWritten(const std::vector<std::string>& prefixes, int count)
{
    HKEY shared = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_READ, &shared), ERROR_SUCCESS);
    DWORD values = 0, keys = 0;
    for (const std::string& p : prefixes)
        for (int i = 0; i < count; ++i) {
            const U16 name = Ascii(p + "-" + std::to_string(i));
            DWORD v = 0, cb = 4;
            if (RegQueryValueExW(shared, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb) ==
                    ERROR_SUCCESS &&
                v == static_cast<DWORD>(i))
                ++values;
            HKEY k = nullptr;
            if (RegOpenKeyExW(shared, name.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS && RegCloseKey(k) == 0)
                ++keys;
        }
    EXPECT_EQ(values, prefixes.size() * count);
    EXPECT_EQ(keys, prefixes.size() * count);
    EXPECT_EQ(RegCloseKey(shared), ERROR_SUCCESS);
}

constexpr int kPerWriter = 40;

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing)
{
    std::vector<std::string> prefixes = {"t0", "t1", "t2", "t3"};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (const std::string& p : prefixes)
        threads.emplace_back([&failures, p] {
            if (!WriteMany(p, kPerWriter))
                ++failures;
        });
    // Joining comes before failures is read and before it goes out of scope, as the threads hold a
    // reference to it.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    ExpectAllWritten(prefixes, kPerWriter);
}

// Uses a pipe as a starting gate: the children block in read until the last write end is closed,
// then write to the same store together. The database was in use before fork, so this also covers
// children that start from a parent with an open store.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, u"opened", 1), ERROR_SUCCESS);  // the parent holds the store open
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (const char* prefix : {"p0", "p1"}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child must give up its own copy of the write end, or its read would wait forever
            // for an end of file.
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) > 0) {
            }
            // Leaves without running exit handlers or the rest of the test program, and hands the
            // outcome to the parent as exit status 0 or 1.
            _exit(WriteMany(prefix, kPerWriter) ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // both start now
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The exit status has a meaning only after a normal exit, so a child killed by a signal
        // also counts as a failure.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ExpectAllWritten({"p0", "p1"}, kPerWriter);
}

} // namespace
