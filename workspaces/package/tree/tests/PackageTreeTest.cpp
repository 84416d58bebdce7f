// The package tree without windows: links by tree position through inserts
// and removals, the neighbour lookups, the candidate lists, the captions and
// the placement of a new member.
#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "workspaces/package/tree/PackageTree.h"

using namespace PackageModel;

namespace {

PackageSurface Surface(const char16_t* name)
{
    PackageSurface s;
    s.name = name;
    return s;
}

// The caption "x" is a dummy, since these tests resolve a link by level and target. Level 0 is the
// item's own package, and each further level is one enclosing package outwards.
void Link(PackageItem& item, int32_t level, int32_t target)
{
    item.surface->layers.emplace_back(kSimilarityLayer, std::make_unique<SimilarityLink>(u"x", level, target, 0.5f));
}

void PinchOut(PackageItem& item, int32_t target)
{
    auto link = std::make_unique<PinchOutLink>();
    link->target = target;
    item.surface->layers.emplace_back(kPinchOutLayer, std::move(link));
}

// root: A, N[B, M[C]], D
struct Tree {
    // The nested packages and surfaces stay where they are while the root's
    // member list changes around them.
    NestedPackage root;
    NestedPackage* n = nullptr;
    NestedPackage* m = nullptr;
    NestedPackage& N() { return *n; }
    NestedPackage& M() { return *m; }
    // A(), B() and C() look up by index at each call. A() is therefore whatever stands first in
    // the root at that moment, while B() and C() go through the stored n and m and survive root
    // changes.
    PackageItem& A() { return root.members[0]; }
    PackageItem& B() { return N().members[0]; }
    PackageItem& C() { return M().members[0]; }
    Tree()
    {
        // Built from the inside out, because each package is moved into its parent and has to be
        // complete by then.
        NestedPackage inner;
        inner.members.push_back(PackageItem::Of(Surface(u"C")));
        NestedPackage outer;
        outer.members.push_back(PackageItem::Of(Surface(u"B")));
        outer.members.push_back(PackageItem::Of(std::move(inner)));
        root.members.push_back(PackageItem::Of(Surface(u"A")));
        root.members.push_back(PackageItem::Of(std::move(outer)));
        root.members.push_back(PackageItem::Of(Surface(u"D")));
        // Taken only after the last push_back, when the packages have reached their final owners;
        // m is found through n, so n comes first.
        n = root.members[1].nested.get();
        m = n->members[1].nested.get();
    }
    // A path runs from the innermost package to the root. C is item 0 of M, M is item 1 of N, and
    // N is item 1 of the root. The root index is fixed here, so tests that move N spell out their
    // own paths.
    PackagePath PathOfC() { return {{&M(), 0}, {&N(), 1}, {&root, 1}}; }
    PackagePath PathOfB() { return {{&N(), 0}, {&root, 1}}; }
};

// The names the links of `item` resolve to from `path`.
std::vector<std::u16string> Targets(const PackageItem& item, const PackagePath& path)
{
    // A link's level selects the path step and its target the member there: from C's path, level 2
    // and target 0 give the root's item 0, A. A link that reaches no surface yields "?", so a
    // stale one shows up in the comparison instead of crashing the test.
    std::vector<std::u16string> names;
    for (const SurfaceLayer& layer : item.surface->layers)
        if (const SimilarityLink* link = layer.Similarity()) {
            const PackageItem* t = path.MemberAt(link->level, link->target);
            names.push_back(t && t->Surface() ? t->Surface()->name : u"?");
        }
    return names;
}

using Names = std::vector<std::u16string>;

TEST(PackageRenumbering, InsertAtTheRootTopKeepsEveryLinkOnItsSurface)
{
    Tree t;
    Link(t.A(), 0, 2); // D
    Link(t.B(), 1, 2); // D
    Link(t.B(), 0, 0); // B itself's package: not touched by a root insert
    Link(t.C(), 2, 0); // A
    Link(t.C(), 1, 0); // B
    PackageItem e = PackageItem::Of(Surface(u"E"));
    // This target also has to move: after E takes index 0, A stands at index 1.
    Link(e, 0, 0); // A, chosen before the insert
    const PackagePath at{{&t.root, 0}};
    // The insert comes before the shift, so that E is already in the tree and its own link is
    // renumbered with the others. In the other order its target 0 would name E itself.
    InsertMember(at, std::move(e), nullptr);
    ShiftSimilarityTargets(at);
    ASSERT_EQ(t.root.members.size(), 4u);
    EXPECT_EQ(Targets(t.root.members[0], {{&t.root, 0}}), (Names{u"A"}));
    EXPECT_EQ(Targets(t.root.members[1], {{&t.root, 1}}), (Names{u"D"}));
    // N has moved to root index 2, so the path is written out. B's link to D went from target 2 to
    // 3, while its level 0 link counts inside N and kept target 0.
    EXPECT_EQ(Targets(t.B(), {{&t.N(), 0}, {&t.root, 2}}), (Names{u"D", u"B"}));
    EXPECT_EQ(Targets(t.C(), {{&t.M(), 0}, {&t.N(), 1}, {&t.root, 2}}), (Names{u"A", u"B"}));
}

TEST(PackageRenumbering, RemovalDropsLinksToTheMemberAndMovesLaterOnes)
{
    Tree t;
    Link(t.A(), 0, 2); // D
    Link(t.B(), 1, 0); // A
    Link(t.B(), 1, 2); // D
    Link(t.C(), 2, 2); // D
    Link(t.C(), 1, 0); // B
    // Both calls get the same path, which names the position the member had before it was removed.
    // Links to index 0 are dropped, and root targets of 2 become 1.
    RemoveMember({{&t.root, 0}});
    UnshiftSimilarityTargets({{&t.root, 0}});
    // A is gone: B's link to it went, the links to D moved down.
    EXPECT_EQ(Targets(t.root.members[1], {{&t.root, 1}}), Names{});
    ASSERT_EQ(t.root.members.size(), 2u);
    NestedPackage& n = *t.root.members[0].nested;
    NestedPackage& m = *n.members[1].nested;
    EXPECT_EQ(Targets(n.members[0], {{&n, 0}, {&t.root, 0}}), (Names{u"D"}));
    EXPECT_EQ(Targets(m.members[0], {{&m, 0}, {&n, 1}, {&t.root, 0}}), (Names{u"D", u"B"}));

    // D is now root item 1. It was the target of B's last link, so B ends with no layers, while C
    // keeps its link to B, which counts inside N.
    RemoveMember({{&t.root, 1}});
    UnshiftSimilarityTargets({{&t.root, 1}});
    EXPECT_TRUE(n.members[0].surface->layers.empty());
    EXPECT_EQ(Targets(m.members[0], {{&m, 0}, {&n, 1}, {&t.root, 0}}), (Names{u"B"}));
}

TEST(PackageRenumbering, PinchOutsMoveInTheOwnPackageOnlyAndExternalOnesNever)
{
    Tree t;
    PinchOut(t.A(), 2);
    PinchOut(t.A(), kExternalLower);
    PinchOut(t.A(), kExternalUpper);
    PinchOut(t.B(), 0);
    Link(t.A(), 0, 2);
    const PackagePath at{{&t.root, 1}};
    InsertMember(at, PackageItem::Of(Surface(u"E")), nullptr);
    ShiftPinchOutTargets(at);
    // The reference leads into the surface that A's item points to, so it stays usable while the
    // root's member list changes below.
    const SurfaceLayerArray& a = t.A().surface->layers;
    // D moved from index 2 to 3 when E went in at index 1.
    EXPECT_EQ(a[0].PinchOut()->target, 3);
    EXPECT_EQ(a[1].PinchOut()->target, kExternalLower);
    EXPECT_EQ(a[2].PinchOut()->target, kExternalUpper);
    EXPECT_EQ(a[3].Similarity()->target, 2); // the similarity operation was not called
    NestedPackage& n = *t.root.members[2].nested;
    EXPECT_EQ(n.members[0].surface->layers[0].PinchOut()->target, 0);

    // D stands at index 3 here. The pinch-out to it is dropped from A's layers, so the two
    // external ones move up to places 0 and 1.
    RemoveMember({{&t.root, 3}});
    UnshiftPinchOutTargets({{&t.root, 3}});
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].PinchOut()->target, kExternalLower);
    EXPECT_EQ(a[1].PinchOut()->target, kExternalUpper);
}

TEST(PackageNeighbours, LookPastTheOwnPackageButNotIntoSiblings)
{
    Tree t;
    // C at the top of M: before M in N stands B.
    EXPECT_EQ(t.PathOfC().SurfaceAbove(), t.B().surface.get());
    EXPECT_EQ(t.PathOfC().SurfaceBelow()->name, u"D");
    // B: above it nothing in N, then A in the root; below it D (C in the
    // sibling package is not entered).
    EXPECT_EQ(t.PathOfB().SurfaceAbove()->name, u"A");
    EXPECT_EQ(t.PathOfB().SurfaceBelow()->name, u"D");
    // A new member at index 0 of N comes before B.
    const PackagePath fresh{{&t.N(), 0}, {&t.root, 1}};
    // The new member is not in the list yet, so the item now at its index will follow it and
    // counts as below. SurfaceBelow starts one further on, at M, which is not entered, and so
    // arrives at D.
    EXPECT_EQ(fresh.SurfaceBelowInsertion()->name, u"B");
    EXPECT_EQ(fresh.SurfaceBelow()->name, u"D");
    // The root's first surface has none before it.
    EXPECT_EQ((PackagePath{{&t.root, 0}}).SurfaceAbove(), nullptr);
    // External surfaces: the innermost enclosing package with one decides.
    EXPECT_EQ(t.PathOfC().ExternalUpperSurface()->name, u"B");
    EXPECT_EQ(t.PathOfC().ExternalLowerSurface()->name, u"D");
    // D follows A in the root, but an external surface has to come from an enclosing package, and
    // the root has none.
    EXPECT_EQ((PackagePath{{&t.root, 0}}).ExternalLowerSurface(), nullptr);
}

TEST(PackageCandidates, OmitSelfAndLinkedSurfacesAtAnyLevel)
{
    Tree t;
    SurfaceLayerArray layers;
    // This marks A as linked, so A must be missing from the rows; the value layer after it is no
    // link and excludes nothing.
    layers.emplace_back(kSimilarityLayer, std::make_unique<SimilarityLink>(u"A", 2, 0, 0.25f));
    layers.emplace_back(kValueLayer, std::make_unique<ValueLayerData>());
    const std::vector<SimilarityCandidate> rows =
        SimilarityCandidates(t.PathOfC(), t.C().surface.get(), layers);
    // Rows go from the own package outwards. Level 0 holds only C itself, level 1 gives B, and
    // level 2 gives D with its member index 2, not its row number.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].level, 1);
    EXPECT_EQ(rows[0].index, 0);
    EXPECT_EQ(rows[0].name, u"B");
    EXPECT_EQ(rows[1].level, 2);
    EXPECT_EQ(rows[1].index, 2);
    EXPECT_EQ(rows[1].name, u"D");
}

TEST(PackageCandidates, PinchOutExternalRowsComeFirstAndNeedTwoSteps)
{
    Tree t;
    // C needs a sibling surface, or its own package would offer no target.
    t.M().members.push_back(PackageItem::Of(Surface(u"F")));
    std::vector<PinchOutCandidate> rows = PinchOutCandidates(t.PathOfC(), t.C().surface.get());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].external, 1);
    EXPECT_EQ(rows[0].target, kExternalUpper);
    EXPECT_EQ(rows[0].name, u"B");
    EXPECT_EQ(rows[1].target, kExternalLower);
    EXPECT_EQ(rows[1].name, u"D");
    EXPECT_EQ(rows[2].external, 0);
    EXPECT_EQ(rows[2].target, 1);
    EXPECT_EQ(rows[2].name, u"F");
    // A has no external surfaces and N is not a surface, so D is the only row.
    rows = PinchOutCandidates({{&t.root, 0}}, t.A().surface.get());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, u"D");
}

TEST(PackageCaptions, TextsAndTheirRefusals)
{
    Tree t;
    EXPECT_EQ(SimilarityLink(u"A", 0, 0, 0.25f).caption, u"подобие на 'A' с весом 0.2500");
    SimilarityLink link(u"old", 1, 2, 1.5f);
    link.RefreshCaption(t.PathOfB());
    EXPECT_EQ(link.caption, u"подобие на 'D' с весом 1.5000");
    link.target = 1; // the nested package: no surface there
    link.RefreshCaption(t.PathOfB());
    EXPECT_EQ(link.caption, u"");
    // 127 characters is the longest caption.
    const std::u16string fixed = u"подобие на '' с весом 0.2500";
    EXPECT_NO_THROW(SimilarityLink(std::u16string(127 - fixed.size(), u'n'), 0, 0, 0.25f));
    EXPECT_THROW(SimilarityLink(std::u16string(128 - fixed.size(), u'n'), 0, 0, 0.25f), KVS::EOverflow);

    std::vector<Ring> rings{{{1, 2}, {3, 4}, {5, 6}}};
    PinchOutLink down({{&t.root, 0}}, kExternalLower, rings);
    // Nothing lies outside the root, so the caption ends without a name.
    EXPECT_EQ(down.caption, u"выклинивание до внешней нижестоящей");
    EXPECT_EQ(down.RingCount(), 1);
    EXPECT_EQ(down.RingLength(0), 3);
    EXPECT_EQ(down.RingPoint(0, 2).y, 6.0f);
    // The link took over the points and left the ring empty; the later links are built from that
    // emptied ring, as only their captions matter.
    EXPECT_TRUE(rings[0].empty());
    PinchOutLink up(t.PathOfC(), kExternalUpper, rings);
    EXPECT_EQ(up.caption, u"выклинивание до внешней вышестоящей 'B'");
    PinchOutLink own({{&t.root, 0}}, 2, rings);
    EXPECT_EQ(own.caption, u"выклинивание до 'D'");
    // -1 and 3 lie just outside the root's three members. The refusal must leave the previous
    // caption in place.
    own.target = -1;
    EXPECT_THROW(own.RefreshCaption({{&t.root, 0}}), KVS::EInternal);
    own.target = 3;
    EXPECT_THROW(own.RefreshCaption({{&t.root, 0}}), KVS::EInternal);
    EXPECT_EQ(own.caption, u"выклинивание до 'D'");
}

TEST(PackageModelRecords, CopiesAreDeepAndRemoveAtChecksItsIndex)
{
    Tree t;
    Link(t.C(), 0, 0);
    NestedPackage copy = t.root;
    copy.members[1].nested->members[1].nested->members[0].surface->layers[0].Similarity()->target = 7;
    EXPECT_EQ(t.C().surface->layers[0].Similarity()->target, 0);
    SurfaceLayerArray& layers = t.C().surface->layers;
    EXPECT_THROW(layers.RemoveAt(1), KVS::ERange);
    EXPECT_THROW(layers.RemoveAt(-1), KVS::ERange);
    layers.RemoveAt(0);
    EXPECT_TRUE(layers.empty());
    // With three members, index 4 is beyond the append position, and index 3 is the first that
    // names no member to remove.
    EXPECT_THROW(InsertMember({{&t.root, 4}}, PackageItem::Of(Surface(u"X")), nullptr), KVS::ERange);
    EXPECT_THROW(RemoveMember({{&t.root, 3}}), KVS::ERange);
}

TEST(PackageModelRecords, FindPathFollowsTheHandles)
{
    Tree t;
    // Only the addresses serve as handles, so the ints need no values.
    int h[4];
    int other = 0;
    // Handles run parallel to members: h[1] is N's, and h[3] is B's inside N.
    t.root.handles = {&h[0], &h[1], &h[2]};
    t.N().handles = {&h[3], nullptr};
    const PackagePath p = FindPath(t.root, &h[3]);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].package, &t.N());
    EXPECT_EQ(p[0].index, 0);
    EXPECT_EQ(p[1].package, &t.root);
    EXPECT_EQ(p[1].index, 1);
    EXPECT_TRUE(FindPath(t.root, &other).empty());
}

} // namespace
