/*
 * Registers an in-process COM class, reads the stored path back from the registry, and unregisters
 * it while a foreign subkey blocks removal of the class key. A snapshot of the CLSID branch taken
 * beforehand must equal one taken after the manual clean-up, which shows that registration left
 * nothing else there. The steps share the registry that the fixture sets up for the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Exceptions.h"
#include "base/Registry.h"
#include "interfaces/ClassRegistration.h"
#include "interfaces/tests/RegistryTestSupport.h"
#include "platform/com/Com.h"
#include "platform/registry/Registry.h"

namespace {

using regtest::ClassesSnapshot;
using regtest::Snapshot;

using ClassRegistrationTest = regtest::FreshRegistryTest;

TEST_F(ClassRegistrationTest, InprocRegistrationKeepsTextsAsTheyAreAndUnregistersOnlyItsOwnKey)
{
    const CLSID cls = {0x5E1F0000, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    const Snapshot before = ClassesSnapshot();
    const WCHAR path[] = u"/opt/Тессаро/libtessaro64.so";
    RegisterInprocServer(u"Tessaro.Task Class", cls, path);
    // A GUID in braces takes 38 characters and a terminator, 39 units, so 40 are enough.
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
        // The byte count includes the terminator: 28 characters and the zero make 29 units, 58
        // bytes.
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
        // The extra subkey goes first, because RegDeleteKeyW refuses a key that still has subkeys;
        // the class key can follow only then.
        ASSERT_EQ(RegDeleteKeyW(classKey.Get(), u"Extra"), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteKeyW(classes.Get(), id), ERROR_SUCCESS);
    }
    EXPECT_EQ(ClassesSnapshot(), before);
}

} // namespace
