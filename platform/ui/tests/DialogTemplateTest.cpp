#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/DialogTemplate.h"

namespace {

using Words = std::vector<WORD>;

// Hand-built templates: {words, item offsets, item class, item text}.
struct Case {
    const char* name;
    Words words;
    std::u16string title;
    std::vector<size_t> itemOffsets;
    std::vector<WORD> classOrdinals;       // 0: a named class
    std::vector<std::u16string> classNames; // for named classes
    std::vector<std::u16string> texts;
};

// Header 0xC80040, no extended style, x 40, y 30, cx 100, cy 50.
Words Header(WORD count) { return {0x0040, 0x00C8, 0, 0, count, 40, 30, 100, 50, 0, 0}; }
Words Font() { return {10, 'M', 'S', ' ', 'S', 'h', 'e', 'l', 'l', ' ', 'D', 'l', 'g', 0}; }
Words Cat(std::initializer_list<Words> parts)
{
    Words out;
    for (const Words& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Item header: style 0x50010000, ex 0, rect (2, 3, 80, 24), id.
Words ItemHead(WORD id) { return {0x0000, 0x5001, 0, 0, 2, 3, 80, 24, id}; }

std::vector<Case> Cases()
{
    return {
        // Even title "Ok": 52 + 4 = 56 bytes of header; one Button item "Да" (28 + 4 bytes).
        {"EvenTitleOrdinalButton",
         Cat({Header(1), {'O', 'k', 0}, Font(), ItemHead(1), {0xFFFF, 0x0080}, {u'Д', u'а', 0}, {2, 0}}),
         u"Ok", {56}, {0x80}, {u""}, {u"Да"}},
        // Odd title "Abc" takes a padding word; the odd text "Да!" makes the
        // item end off a boundary, so a padding word precedes the next item.
        {"OddTitleAndOddTextPadding",
         Cat({Header(2), {'A', 'b', 'c', 0}, Font(), {0}, ItemHead(1), {0xFFFF, 0x0082}, {u'Д', u'а', u'!', 0},
              {2, 0}, {0}, ItemHead(2), {0xFFFF, 0x0085}, {0}, {2, 0}}),
         u"Abc", {60, 60 + 36}, {0x82, 0x85}, {u"", u""}, {u"Да!", u""}},
        // A named class (26 + 2 * length bytes, plus text) and a name that
        // differs from "Button" only in case stays a name.
        {"NamedClasses",
         Cat({Header(2), {0}, Font(), ItemHead(1),
              {'m', 's', 'c', 't', 'l', 's', '_', 'p', 'r', 'o', 'g', 'r', 'e', 's', 's', '3', '2', 0}, {0}, {2, 0},
              ItemHead(2), {'b', 'u', 't', 't', 'o', 'n', 0}, {'x', 0}, {2, 0}}),
         u"", {52, 52 + 60}, {0, 0}, {u"msctls_progress32", u"button"}, {u"", u"x"}},
    };
}

TEST(DialogTemplate, ParsesFrameworkTemplatesByteExactly)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Ui::DialogTemplate t;
        const size_t bytes = c.words.size() * 2;
        ASSERT_TRUE(Ui::ParseDialogTemplate(c.words.data(), bytes, t));
        EXPECT_EQ(t.style, 0xC80040u);
        EXPECT_EQ(t.x, 40);
        EXPECT_EQ(t.cy, 50);
        EXPECT_FALSE(t.menu.present);
        EXPECT_FALSE(t.className.present);
        EXPECT_EQ(t.title.text, c.title);
        EXPECT_EQ(t.fontPoints, 10);
        EXPECT_EQ(t.fontFace, u"MS Shell Dlg");
        EXPECT_EQ(t.size, bytes); // the last item's creation data ends the template
        ASSERT_EQ(t.items.size(), c.itemOffsets.size());
        for (size_t i = 0; i < t.items.size(); ++i) {
            const Ui::DialogItemTemplate& it = t.items[i];
            EXPECT_EQ(it.offset, c.itemOffsets[i]) << i;
            EXPECT_EQ(it.offset % 4, 0u);
            EXPECT_EQ(it.style, 0x50010000u);
            EXPECT_EQ(it.id, i + 1);
            EXPECT_EQ(it.x, 2);
            EXPECT_EQ(it.cy, 24);
            EXPECT_EQ(it.className.ordinal, c.classOrdinals[i]);
            EXPECT_EQ(it.className.text, c.classNames[i]);
            EXPECT_EQ(it.title.text, c.texts[i]);
            // The creation parameter is the address of the size word {2, 0}.
            ASSERT_NE(it.creationData, nullptr);
            EXPECT_EQ(it.creationData[0], 2);
            EXPECT_EQ(it.creationData[1], 0);
            const auto* base = reinterpret_cast<const BYTE*>(c.words.data());
            const auto* data = reinterpret_cast<const BYTE*>(it.creationData);
            EXPECT_EQ(data - base, static_cast<ptrdiff_t>(it.offset + 18 +
                                                          (it.className.ordinal ? 4 : 2 * (it.className.text.size() + 1)) +
                                                          2 * (it.title.text.size() + 1)));
        }
    }
}

TEST(DialogTemplate, EveryCutShortTemplateIsRejected)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const size_t bytes = c.words.size() * 2;
        for (size_t cut = 0; cut < bytes; ++cut) {
            Ui::DialogTemplate t;
            SetLastError(0);
            EXPECT_FALSE(Ui::ParseDialogTemplate(c.words.data(), cut, t)) << cut;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << cut;
        }
    }
}

TEST(DialogTemplate, OtherForms)
{
    Ui::DialogTemplate t;
    // Without DS_SETFONT there is no font; ordinal menu and class; an item
    // without creation data has no creation parameter; an ordinal title.
    Words w = Cat({{0x0000, 0x80C8, 0, 0, 1, 0, 0, 10, 10}, {0xFFFF, 7}, {0xFFFF, 0xC001}, {'T', 0}, {0},
                   ItemHead(9), {0xFFFF, 0x0082}, {0xFFFF, 0x0065}, {0}});
    ASSERT_TRUE(Ui::ParseDialogTemplate(w.data(), w.size() * 2, t));
    EXPECT_EQ(t.menu.ordinal, 7);
    EXPECT_EQ(t.className.ordinal, 0xC001);
    EXPECT_TRUE(t.fontFace.empty());
    ASSERT_EQ(t.items.size(), 1u);
    EXPECT_EQ(t.items[0].offset, 32u);
    EXPECT_EQ(t.items[0].title.ordinal, 0x65);
    EXPECT_EQ(t.items[0].creationData, nullptr);

    // The extended form is not read.
    Words ex = {1, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    SetLastError(0);
    EXPECT_FALSE(Ui::ParseDialogTemplate(ex.data(), ex.size() * 2, t));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

    // A creation-data size beyond the end.
    Words big = Cat({Header(1), {0}, Font(), ItemHead(1), {0xFFFF, 0x80}, {0}, {200, 0}});
    EXPECT_FALSE(Ui::ParseDialogTemplate(big.data(), big.size() * 2, t));
}

} // namespace
