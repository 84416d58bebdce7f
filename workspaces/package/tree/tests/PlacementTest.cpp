// Where a new item goes from the selected control item: the offers of each
// kind of selection, each choice's path and tree position, and a dismissed
// choice. Handles are made-up values that stand for control items.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/Exceptions.h"
#include "workspaces/package/tree/PackageTree.h"

namespace {

using namespace PackageModel;

TreeHandle H(uintptr_t v) { return reinterpret_cast<TreeHandle>(v); }

PackageSurface Surface(const char16_t* name)
{
    PackageSurface s;
    s.name = name;
    return s;
}

// root: A(1), N(2) { C(21), M(22) { } }, L(3) { D(31) }, E(4); M empty.
struct Tree {
    NestedPackage root;
    Tree()
    {
        root.name.clear();
        root.members.push_back(PackageItem::Of(Surface(u"A")));
        NestedPackage n;
        n.members.push_back(PackageItem::Of(Surface(u"C")));
        n.members.push_back(PackageItem::Of(NestedPackage{}));
        n.handles = {H(21), H(22)};
        root.members.push_back(PackageItem::Of(std::move(n)));
        NestedPackage l;
        l.members.push_back(PackageItem::Of(Surface(u"D")));
        l.handles = {H(31)};
        root.members.push_back(PackageItem::Of(std::move(l)));
        root.members.push_back(PackageItem::Of(Surface(u"E")));
        root.handles = {H(1), H(2), H(3), H(4)};
    }
    NestedPackage& N() { return *root.members[1].nested; }
    NestedPackage& M() { return *N().members[1].nested; }
};

TEST(PackagePlacement, OffersFollowTheSelectedItem)
{
    struct Case {
        uintptr_t selected;
        int32_t offers; // 0: placed after it without a choice
        int depth;      // path length - 1
    };
    const Case cases[] = {
        {1, kPlaceAfter | kPlaceBefore, 0},                // first of the root
        {2, kPlaceAfter | kPlaceInside, 0},                // a nested package, not first
        {4, 0, 0},                                         // a surface, not first
        {21, kPlaceAfter | kPlaceBefore, 1},               // first of N
        {22, kPlaceAfter | kPlaceInside, 1},               // an empty nested package
        {31, kPlaceAfter | kPlaceBefore, 1},               // first of L
    };
    Tree t;
    for (const Case& c : cases) {
        const Placement p = FindPlacement(t.root, H(c.selected));
        EXPECT_EQ(p.offers, c.offers) << c.selected;
        ASSERT_EQ(static_cast<int>(p.path.size()), c.depth + 1) << c.selected;
        EXPECT_EQ(p.path.back().package, &t.root);
    }
    // Root's own first item that is also a nested package offers all three.
    Tree u;
    std::swap(u.root.members[0], u.root.members[1]);
    std::swap(u.root.handles[0], u.root.handles[1]);
    EXPECT_EQ(FindPlacement(u.root, H(2)).offers, kPlaceAfter | kPlaceBefore | kPlaceInside);
}

TEST(PackagePlacement, NothingSelectedAppendsToTheRootAndAMissingItemIsAnError)
{
    Tree t;
    const Placement p = FindPlacement(t.root, nullptr);
    ASSERT_EQ(p.path.size(), 1u);
    EXPECT_EQ(p.path[0].package, &t.root);
    EXPECT_EQ(p.path[0].index, 4);
    EXPECT_EQ(p.parent, nullptr);
    EXPECT_EQ(p.where, Placement::After::Last);
    EXPECT_FALSE(p.NeedsChoice());
    EXPECT_THROW(FindPlacement(t.root, H(99)), KVS::EInternal);
}

TEST(PackagePlacement, EachChoiceGivesItsPathAndTreePosition)
{
    {
        // A plain surface that is not first: right after it, no choice.
        Tree t;
        const Placement p = FindPlacement(t.root, H(4));
        EXPECT_FALSE(p.NeedsChoice());
        ASSERT_EQ(p.path.size(), 1u);
        EXPECT_EQ(p.path[0].index, 4);
        EXPECT_EQ(p.where, Placement::After::Item);
        EXPECT_EQ(p.after, H(4));
        EXPECT_EQ(p.parent, nullptr);
    }
    {
        // After the first item of N: index 1 of N, under N's control item.
        Tree t;
        Placement p = FindPlacement(t.root, H(21));
        ChoosePlacement(p, kPlaceAfter);
        ASSERT_EQ(p.path.size(), 2u);
        EXPECT_EQ(p.path[0].package, &t.N());
        EXPECT_EQ(p.path[0].index, 1);
        EXPECT_EQ(p.path[1].index, 1) << "N is item 1 of the root";
        EXPECT_EQ(p.parent, H(2));
        EXPECT_EQ(p.after, H(21));
    }
    {
        // Before the first item of L.
        Tree t;
        Placement p = FindPlacement(t.root, H(31));
        ChoosePlacement(p, kPlaceBefore);
        ASSERT_EQ(p.path.size(), 2u);
        EXPECT_EQ(p.path[0].index, 0);
        EXPECT_EQ(p.where, Placement::After::First);
        EXPECT_EQ(p.parent, H(3));
    }
    {
        // Inside the empty M: its end, under M's item, one level deeper.
        Tree t;
        Placement p = FindPlacement(t.root, H(22));
        ChoosePlacement(p, kPlaceInside);
        ASSERT_EQ(p.path.size(), 3u);
        EXPECT_EQ(p.path[0].package, &t.M());
        EXPECT_EQ(p.path[0].index, 0);
        EXPECT_EQ(p.path[1].package, &t.N());
        EXPECT_EQ(p.path[1].index, 1);
        EXPECT_EQ(p.parent, H(22));
        EXPECT_EQ(p.where, Placement::After::Last);
    }
    {
        // Inside N: after its two items.
        Tree t;
        Placement p = FindPlacement(t.root, H(2));
        ChoosePlacement(p, kPlaceInside);
        EXPECT_EQ(p.path[0].package, &t.N());
        EXPECT_EQ(p.path[0].index, 2);
    }
}

TEST(PackagePlacement, ADismissedOrUnofferedChoiceEmptiesThePath)
{
    Tree t;
    for (int32_t command : {0, kPlaceInside, 12345}) {
        Placement p = FindPlacement(t.root, H(1)); // offers after and before only
        ChoosePlacement(p, command);
        EXPECT_TRUE(p.path.empty()) << command;
    }
}

} // namespace
