/*
 * Tests the list of named weight templates that TemplateStore keeps in memory and mirrors in the
 * registry under Tessaro\Templates, one key per template with its weights as the texts S, G, D and
 * P. The fixture points TESSARO_REGISTRY at a new database for each test, so no test sees the keys
 * of another. The tests change either side, through the store or through raw registry calls, and
 * then look at the other, often by loading a second store. Entries with the temporary name, and
 * those made with Append, live in memory only.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "base/Registry.h"
#include "project/TemplateStore.h"

namespace fs = std::filesystem;

namespace {

// Its helpers go to the registry directly, past the store, to check what the store wrote or to
// plant what it must cope with.
class TemplateStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path combines process id and test name, so test processes running side by side do
        // not share a database. Leftovers from an earlier process with the same id are removed
        // first.
        const char* tmp = std::getenv("TESSARO_TEST_TMP");
        dir_ = (tmp ? fs::path(tmp) : fs::temp_directory_path()) / ("templates-" + std::to_string(getpid())) /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        setenv("TESSARO_REGISTRY", (dir_ / "registry.sqlite3").c_str(), 1);
    }
    void TearDown() override
    {
        // With an error_code the removals do not throw. The second takes away only an empty
        // folder, so it fails harmlessly while another test's folder is still there.
        std::error_code ec;
        fs::remove_all(dir_, ec);
        // The process's folder goes with its last test.
        fs::remove(dir_.parent_path(), ec);
    }

    // HKCU\SOFTWARE\Tessaro\Templates\<name>, created.
    static KVS::RegKey TemplateKey(const WCHAR* name)
    {
        // A null name gives the Templates key itself, for deleting or probing entries. EXPECT is
        // used because ASSERT cannot stand in a function that returns a value.
        KVS::RegKey software, product, templates, entry;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE", 0, KEY_READ, software.Put()), ERROR_SUCCESS);
        EXPECT_EQ(RegCreateKeyExW(software.Get(), u"Tessaro", 0, nullptr, 0, KEY_READ, nullptr, product.Put(), nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegCreateKeyExW(product.Get(), u"Templates", 0, nullptr, 0, KEY_READ, nullptr, templates.Put(),
                                  nullptr),
                  ERROR_SUCCESS);
        if (!name)
            return templates;
        EXPECT_EQ(RegCreateKeyExW(templates.Get(), name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, entry.Put(), nullptr),
                  ERROR_SUCCESS);
        return entry;
    }
    static void SetText(const KVS::RegKey& key, const WCHAR* value, std::u16string text)
    {
        // The size is in bytes and includes the terminating zero: "1.5" is (3 + 1) * 2 = 8.
        ASSERT_EQ(RegSetValueExW(key.Get(), value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * 2)),
                  ERROR_SUCCESS);
    }
    static std::u16string GetText(const KVS::RegKey& key, const WCHAR* value)
    {
        // Starts zeroed and takes up to 64 characters, well above the 23 of a stored weight. A
        // longer value makes the query fail and not overrun the buffer.
        WCHAR buffer[64] = {};
        DWORD type = 0, bytes = sizeof(buffer);
        EXPECT_EQ(RegQueryValueExW(key.Get(), value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, REG_SZ);
        return buffer;
    }

    fs::path dir_;
};

TEST_F(TemplateStoreTest, AddWritesFixedTextsThatLoadBack)
{
    TemplateStore store;
    store.Load();
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.Add(u"Base", {10000.0f, 1.0f, 0.5f, 0.25f}), 0);
    EXPECT_EQ(store.Add(u"Гладкий", {1.0f, 2.0f, 3.0f, 4.0f}), 1);

    KVS::RegKey key = TemplateKey(u"Base");
    EXPECT_EQ(GetText(key, u"S"), u"10000.000000");
    EXPECT_EQ(GetText(key, u"G"), u"1.000000");
    EXPECT_EQ(GetText(key, u"D"), u"0.500000");
    EXPECT_EQ(GetText(key, u"P"), u"0.250000");

    // A second store has only the registry to read from, so what it finds was really written and
    // parses back to the same weights.
    TemplateStore again;
    again.Load();
    ASSERT_EQ(again.Count(), 2);
    EXPECT_EQ(std::u16string(again.At(1).name.Text()), u"Гладкий");
    TemplateWeights w{};
    ASSERT_TRUE(again.FindWeights(u"Base", w));
    EXPECT_EQ(w.ws, 10000.0f);
    EXPECT_EQ(w.wp, 0.25f);
    EXPECT_EQ(again.IndexOf(u"base"), TemplateStore::kNotFound) << "names are case-sensitive";
}

TEST_F(TemplateStoreTest, LoadSkipsTemplatesItCannotReadWholly)
{
    {
        KVS::RegKey good = TemplateKey(u"good");
        for (const WCHAR* v : {u"S", u"G", u"D", u"P"})
            SetText(good, v, u"1.5");
        // Starts as a valid template and then has S replaced, so the 24 characters, one more than
        // the stored form allows, are its only defect. The DWORD entry below is made the same way.
        KVS::RegKey longValue = TemplateKey(u"long value");
        for (const WCHAR* v : {u"S", u"G", u"D", u"P"})
            SetText(longValue, v, u"1.5");
        SetText(longValue, u"S", u"123456789012345678901234"); // 24 characters
        KVS::RegKey dword = TemplateKey(u"dword");
        for (const WCHAR* v : {u"S", u"G", u"D", u"P"})
            SetText(dword, v, u"1");
        const DWORD one = 1;
        ASSERT_EQ(RegSetValueExW(dword.Get(), u"G", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
                  ERROR_SUCCESS);
        KVS::RegKey missing = TemplateKey(u"missing");
        SetText(missing, u"S", u"1");
        // One character over the longest name accepted, which is 64.
        const std::u16string name65(65, u'x');
        KVS::RegKey tooLong = TemplateKey(name65.c_str());
        for (const WCHAR* v : {u"S", u"G", u"D", u"P"})
            SetText(tooLong, v, u"1");
        KVS::RegKey slash = TemplateKey(u"a\\b");
        for (const WCHAR* v : {u"S", u"G", u"D", u"P"})
            SetText(slash, v, u"1");
    }
    TemplateStore store;
    store.Load();
    // One bad entry must neither stop the load nor leave a half-filled template in the list.
    ASSERT_EQ(store.Count(), 1);
    EXPECT_EQ(std::u16string(store.At(0).name.Text()), u"good");
    EXPECT_EQ(store.At(0).weights.wd, 1.5f);
    // The unreadable ones stay in the registry.
    KVS::RegKey templates = TemplateKey(nullptr);
    KVS::RegKey probe;
    EXPECT_EQ(RegOpenKeyExW(templates.Get(), u"long value", 0, KEY_READ, probe.Put()), ERROR_SUCCESS);
}

TEST_F(TemplateStoreTest, TemporaryTemplatesStayInMemory)
{
    TemplateStore store;
    store.Load();
    EXPECT_EQ(store.Add(u"kept", {1, 1, 1, 1}), 0);
    EXPECT_EQ(store.Add(TemporaryTemplateName, {2, 2, 2, 2}), 1);
    // Unlike ordinary templates, several entries may share the temporary name, so a change has to
    // go by index: Update(1) leaves the one at 2 alone.
    EXPECT_EQ(store.Append(TemporaryTemplateName, {3, 3, 3, 3}), 2);
    EXPECT_EQ(store.Update(1, {5, 5, 5, 5}), 1);
    EXPECT_EQ(store.At(1).weights.ws, 5.0f);

    TemplateStore fresh;
    fresh.Load();
    EXPECT_EQ(fresh.Count(), 1) << "nothing of the temporary template reaches the registry";

    store.RemoveTemporary();
    ASSERT_EQ(store.Count(), 1);
    EXPECT_EQ(std::u16string(store.At(0).name.Text()), u"kept");
}

// The list's block and every name in it are the store's: a name goes when
// its entry is taken out, the rest with a reload or with the store, none twice.
TEST_F(TemplateStoreTest, TheListAndItsNamesGoWithTheStore)
{
    // The count is taken relative to this point, since other blocks may be alive already.
    const int64_t live = KVS::TestHooks::LiveBlocks();
    {
        TemplateStore store;
        EXPECT_EQ(store.Append(u"first", {1, 2, 3, 4}), 0);
        EXPECT_EQ(store.Append(TemporaryTemplateName, {2, 3, 4, 5}), 1);
        EXPECT_EQ(store.Append(u"the third of them", {3, 4, 5, 6}), 2);
        const int64_t held = KVS::TestHooks::LiveBlocks() - live;
        EXPECT_GE(held, 4) << "the list and three names";
        store.RemoveTemporary();
        ASSERT_EQ(store.Count(), 2);
        EXPECT_EQ(std::u16string(store.At(1).name.Text()), u"the third of them");
        EXPECT_EQ(store.At(1).weights.ws, 3.0f);
        // Removing the temporary entry frees its name and nothing else: the list keeps its block,
        // and the entry behind it moves from index 2 to 1 with name and weights intact.
        EXPECT_EQ(KVS::TestHooks::LiveBlocks() - live, held - 1);
        store.Load();
        // Append wrote nothing to the registry, so a reload starts from an empty list.
        EXPECT_EQ(store.Count(), 0);
        EXPECT_EQ(store.Append(u"after the reload", {4, 5, 6, 7}), 0);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
}

TEST_F(TemplateStoreTest, UpdateAndRemoveAfterTheKeyWentAway)
{
    TemplateStore store;
    store.Load();
    ASSERT_EQ(store.Add(u"one", {1, 1, 1, 1}), 0);
    ASSERT_EQ(store.Add(u"two", {2, 2, 2, 2}), 1);
    {
        // Deletes both keys behind the store's back; its list still has the two entries.
        KVS::RegKey templates = TemplateKey(nullptr);
        ASSERT_EQ(RegDeleteKeyW(templates.Get(), u"one"), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteKeyW(templates.Get(), u"two"), ERROR_SUCCESS);
    }
    EXPECT_EQ(store.Update(0, {7, 7, 7, 7}), 0) << "Update writes the key again";
    EXPECT_EQ(GetText(TemplateKey(u"one"), u"S"), u"7.000000");
    // The key of "two" is still gone, so its removal fails, while "one" can be removed below
    // because Update has created its key anew.
    EXPECT_EQ(store.Remove(1), -1);
    EXPECT_EQ(store.Count(), 2) << "a failed removal keeps the entry";
    EXPECT_EQ(store.Remove(0), 0);
    EXPECT_EQ(store.Count(), 1);
    TemplateStore fresh;
    fresh.Load();
    EXPECT_EQ(fresh.Count(), 0);
}

TEST_F(TemplateStoreTest, RefusedNamesAndWeights)
{
    TemplateStore store;
    store.Load();
    const std::u16string name65(65, u'n');
    EXPECT_THROW(store.Add(name65.c_str(), {1, 1, 1, 1}), KVS::EOverflow);
    TemplateWeights w{};
    EXPECT_THROW(store.FindWeights(name65.c_str(), w), KVS::EOverflow);
    // In a registry path a backslash separates keys, so this could not be the name of a single key
    // under Templates.
    EXPECT_THROW(store.Add(u"a\\b", {1, 1, 1, 1}), KVS::EParam);
    EXPECT_THROW(store.EraseAt(0), KVS::ERange);
    // "%f" of 1e17 needs more than the 23 characters the stored form has.
    EXPECT_EQ(store.Add(u"huge", {1e17f, 1, 1, 1}), -1);
    // An add that cannot be stored returns -1 and leaves no entry in memory either.
    EXPECT_EQ(store.Count(), 0);
    // As a float 1e17 prints as 99999998430674944.000000, which is 24 characters; 1e15 prints as
    // 999999986991104.000000, which is 22 and fits.
    EXPECT_EQ(store.Add(u"fits", {1e15f, 1, 1, 1}), 0);
    EXPECT_EQ(store.IndexOf(u"fits"), 0);
}

} // namespace
