/*
 * Checks the three string holders and the UTF-8 conversions of base/Strings.h: who owns a text
 * block, what an empty text is, and which byte sequences are refused. Tests on the StringsTest
 * fixture compare the count of live heap blocks before and after, so a leaked or doubly freed
 * block fails them. Empty or null text leads to a static empty value without a heap block, while
 * Create makes a block even for no characters. The failure cases also check that a holder keeps
 * its old text when an assignment throws.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Array.h"
#include "base/Strings.h"

namespace {

using namespace KVS;

// Arms the allocation failure for one scope. The destructor switches it off with -1, so
// allocations after the scope succeed even if the expected failure did not happen.
struct FailingAllocation {
    explicit FailingAllocation(int successes) { TestHooks::FailAllocationAfter(successes); }
    ~FailingAllocation() { TestHooks::FailAllocationAfter(-1); }
};

class StringsTest : public ::testing::Test {
protected:
    void SetUp() override { live_ = TestHooks::LiveBlocks(); }
    void TearDown() override
    {
        // Switched off here as well, so that a failure still armed cannot reach the next test.
        TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(TestHooks::LiveBlocks(), live_) << "heap blocks leaked or freed twice";
    }
    int64_t Live() const { return TestHooks::LiveBlocks() - live_; }
    int64_t live_ = 0;
};

// Copies into a standard string so that EXPECT_EQ compares the characters and not two addresses.
std::u16string U16(const WCHAR* text)
{
    return std::u16string(text);
}

TEST(Strings, HoldersAreOnePointer)
{
    static_assert(sizeof(SharedString) == sizeof(void*));
    static_assert(sizeof(WideString) == sizeof(void*));
    static_assert(sizeof(NarrowString) == sizeof(void*));
}

TEST_F(StringsTest, SharedStringBlockIsFreedAtTheLastRelease)
{
    SharedString s = SharedString::Create(u"Отмена", 6);
    EXPECT_EQ(Live(), 1);
    EXPECT_EQ(U16(s.Text()), u"Отмена");
    SharedString a = s;
    SharedString b;
    b = a;
    // s, a and b share one block, and assigning to b gave up only the static empty value.
    EXPECT_EQ(s.RefCount(), 3);
    s.Release();
    a.Release();
    EXPECT_EQ(Live(), 1);
    EXPECT_EQ(b.RefCount(), 1);
    b.Release();
    EXPECT_EQ(Live(), 0) << "freed exactly at the third release";
    EXPECT_TRUE(b.IsStaticEmpty());
    // A released holder points at the static empty value, so releasing it again frees nothing.
    b.Release();
    EXPECT_EQ(Live(), 0);
}

TEST_F(StringsTest, EmptySharedStringsNeverTouchTheStaticBlock)
{
    SharedString fromEmpty(u"");
    SharedString fromNull(static_cast<const WCHAR*>(nullptr));
    EXPECT_TRUE(fromEmpty.IsStaticEmpty());
    EXPECT_TRUE(fromNull.IsStaticEmpty());
    {
        SharedString copies[3] = {fromEmpty, fromEmpty, fromNull};
        for (SharedString& c : copies)
            c.Release();
    }
    // The count of the static value stays at 0 through the copies and releases above.
    EXPECT_EQ(fromEmpty.RefCount(), 0);
    EXPECT_EQ(Live(), 0);

    // Create always makes a block, even for no characters.
    SharedString made = SharedString::Create(u"", 0);
    EXPECT_FALSE(made.IsStaticEmpty());
    EXPECT_TRUE(made.IsEmpty());
    EXPECT_EQ(made.RefCount(), 1);

    // The cast does what std::move does. The count below stays 1 because the reference is handed
    // over, not added.
    SharedString moved = static_cast<SharedString&&>(made);
    EXPECT_TRUE(made.IsStaticEmpty());
    EXPECT_EQ(moved.RefCount(), 1);
}

TEST_F(StringsTest, SharedStringCreationFailureThrows)
{
    FailingAllocation fail(0);
    EXPECT_THROW(SharedString(u"abc"), EOutOfMemory);
}

TEST_F(StringsTest, AssignNameKeepsNamesUnder128)
{
    // 127 characters is the longest name accepted and 128 the first refused, so the two texts sit
    // on either side of the limit.
    const std::u16string longest(127, u'x');
    const std::u16string tooLong(128, u'y');
    WideString name;
    WideString::AssignName(name, longest.c_str());
    EXPECT_EQ(U16(name.Text()), longest);
    EXPECT_THROW(WideString::AssignName(name, tooLong.c_str()), EOverflow);
    EXPECT_EQ(U16(name.Text()), longest) << "the holder keeps its value";
    {
        // The old text can survive this only if the new block is obtained before the old one is
        // given up.
        FailingAllocation fail(0);
        EXPECT_THROW(WideString::AssignName(name, u"Сетка"), EOutOfMemory);
    }
    EXPECT_EQ(U16(name.Text()), longest);

    // The source lies in the very block being replaced, so it must be copied before that block is
    // freed.
    WideString::AssignName(name, name.Text());
    EXPECT_EQ(U16(name.Text()), longest) << "its own text";
    WideString::AssignName(name, nullptr);
    EXPECT_TRUE(name.IsStaticEmpty());
    WideString::AssignName(name, u"a");
    WideString::AssignName(name, u"");
    EXPECT_TRUE(name.IsStaticEmpty());
}

TEST_F(StringsTest, WideStringBuilding)
{
    WideString both = WideString::Concat(u"Пар", u"аметры");
    EXPECT_EQ(U16(both.Text()), u"Параметры");
    EXPECT_TRUE(WideString::Concat(nullptr, u"").IsStaticEmpty()) << "two empty texts make no block";
    EXPECT_EQ(U16(WideString::Concat(nullptr, u"ab").Text()), u"ab");
    // The lengths decide, not the terminators: two characters of the first text and none of the
    // second.
    EXPECT_EQ(U16(WideString::CreateJoined(u"abc", 2, u"xyz", 0).Text()), u"ab");
    EXPECT_FALSE(WideString::Create(u"", 0).IsStaticEmpty());

    WideString copy = both;
    EXPECT_NE(copy.Text(), both.Text()) << "a copy owns its own text";
    both = WideString();
    EXPECT_EQ(U16(copy.Text()), u"Параметры");
    EXPECT_TRUE(WideString(WideString()).IsStaticEmpty());
}

TEST(Utf8Measure, AcceptsByShapeOnly)
{
    struct Case { const char* bytes; size_t length; size_t characters; };
    // The first row has one character of each length, 1 + 2 + 3 + 4 = 10 bytes for 4 characters.
    // The later rows have the right lead and continuation bytes but encode values that Unicode
    // does not allow, and Measure lets them pass.
    const Case accepted[] = {
        {"\x61\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80", 10, 4},
        {"", 0, 0},
        {"\xC0\x80", 2, 1},               // overlong
        {"\xE0\x80\x80", 3, 1},           // overlong
        {"\xED\xA0\x80", 3, 1},           // encoded surrogate
        {"\xF4\x90\x80\x80", 4, 1},       // above U+10FFFF
        {"\xF7\xBF\xBF\xBF", 4, 1},
    };
    for (const Case& c : accepted) {
        const Utf8::Size size = Utf8::Measure(c.bytes);
        EXPECT_EQ(size.bytes, c.length) << c.bytes;
        EXPECT_EQ(size.characters, c.characters) << c.bytes;
    }
    EXPECT_EQ(Utf8::Measure(nullptr).bytes, 0u);

    // These break the shape itself: a continuation byte without a lead, a sequence cut short, the
    // bytes F8 and FF that start nothing, and a lead followed by a byte that is no continuation.
    const char* rejected[] = {"\x80", "a\xBF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xF8\x80\x80\x80\x80",
                              "\xFF", "\xC3\x28", "\xE2\x28\xAC"};
    for (const char* bytes : rejected)
        EXPECT_THROW(Utf8::Measure(bytes), EUTF8) << testing::PrintToString(std::string(bytes));

    // Three bytes cover the two-byte letter and the x, which makes 2 characters; the rest of the
    // text is not looked at.
    EXPECT_EQ(Utf8::Measure("\xD0\x96xyz", 3).characters, 2u);
    EXPECT_THROW(Utf8::Measure("\xD0\x96", 1), EUTF8) << "cut short by the length";
    EXPECT_THROW(Utf8::Measure("a\0b", 3), EUTF8) << "no 0 byte inside a measured length";
}

TEST_F(StringsTest, NarrowStringsHoldOnlyWellFormedText)
{
    NarrowString s("Принять");
    // Length counts bytes: seven Cyrillic letters of two bytes each.
    EXPECT_EQ(s.Length(), 14u);
    // The temporary throws while it is being built, before the assignment starts, so s cannot have
    // changed.
    EXPECT_THROW(s = NarrowString("ab\xC3"), EUTF8);
    EXPECT_STREQ(s.Text(), "Принять") << "the holder keeps its value";
    EXPECT_THROW(NarrowString::Create("\xF8xyz", 4), EUTF8);
    EXPECT_THROW(NarrowString::CreateJoined("ok", 2, "\xE2\x82", 2), EUTF8);
    EXPECT_THROW(NarrowString::Concat("ok", "\x80"), EUTF8);

    EXPECT_TRUE(NarrowString("").IsStaticEmpty());
    EXPECT_TRUE(NarrowString(static_cast<const char*>(nullptr)).IsStaticEmpty());
    EXPECT_TRUE(NarrowString::Concat(nullptr, "").IsStaticEmpty());
    EXPECT_STREQ(NarrowString::Concat("Z ", "данные").Text(), "Z данные");
    EXPECT_STREQ(NarrowString::CreateJoined("abc", 1, "def", 3).Text(), "adef");
    EXPECT_FALSE(NarrowString::Create("", 0).IsStaticEmpty());

    NarrowString copy(s);
    EXPECT_STREQ(copy.Text(), "Принять");
    {
        FailingAllocation fail(0);
        EXPECT_THROW(copy = NarrowString("xyz"), EOutOfMemory);
    }
    EXPECT_STREQ(copy.Text(), "Принять");
}

TEST_F(StringsTest, ConversionsRoundTrip)
{
    // The samples cover one to four bytes per character and end with U+10FFFF, the highest code
    // point.
    const char* texts[] = {"", "plain", "Отметки Z", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80!", "\xF4\x8F\xBF\xBF"};
    for (const char* text : texts) {
        WideString wide = Utf8::ToWide(text);
        NarrowString back = Utf8::FromWide(wide.Text());
        EXPECT_STREQ(back.Text(), text);
    }
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00.
    EXPECT_EQ(U16(Utf8::ToWide("\xF0\x9F\x98\x80").Text()), std::u16string(u"\xD83D\xDE00"));
    EXPECT_EQ(Utf8::ToWide("\xD0\x96").Length(), 1u);
}

TEST(Utf8Conversion, RejectsWhatCannotBeDecoded)
{
    // The first four have a valid shape and pass Measure, but ToWide has to compute the value and
    // refuses overlong forms, surrogates and values above U+10FFFF.
    const char* narrow[] = {"\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\x80"};
    for (const char* bytes : narrow)
        EXPECT_THROW(Utf8::ToWide(bytes), EUTF8) << testing::PrintToString(std::string(bytes));
    EXPECT_THROW(Utf8::ToWide("a\0b", 3), EUTF8);

    // A high surrogate at the end, a low one without a high before it, and a high one followed by
    // an ordinary letter.
    const std::u16string wide[] = {u"\xD83D", u"\xDE00x", std::u16string(u"a\xD83Dz")};
    for (const std::u16string& units : wide)
        EXPECT_THROW(Utf8::FromWide(units.c_str()), EUTF8);
    EXPECT_THROW(Utf8::FromWide(u"\xD83D\xDE00", 1), EUTF8) << "a pair cut by the length";
}

} // namespace
