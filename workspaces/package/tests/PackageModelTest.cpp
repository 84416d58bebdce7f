/*
 * Exercises the package tree and the conversion of that tree into the record a calculation
 * receives. The tree tests start mostly from one hand-built sample, edit it through a path (a list
 * of package and index steps, innermost first) and compare its similarity links as one flat
 * string, so an unintended change shows up as well as a missing one. Because links address their
 * targets by depth and index, insertions and deletions must renumber them. The record tests fill
 * cells, tree, rifts and template store first, then build the record and compare it field by
 * field, while a guard releases it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Exceptions.h"
#include "project/TemplateStore.h"
#include "workspaces/package/PackageModel.h"

namespace {

using namespace Package;
using PackageModel::DeleteItem;
using PackageModel::FindPath;
using PackageModel::InsertItem;
using PackageModel::RenameSimilarityTargets;
using PackageModel::SimilarityCandidates;

// Depth counts packages outward from the holder's own (0 is the same package), and index is the
// member position there. The caption comes from the same function the renaming test passes in, so
// link texts look alike before and after an edit.
SurfaceLayer Link(int32_t depth, int32_t index, const char16_t* name, float weight = 0.25f)
{
    return SurfaceLayer(kSimilarityLayer, std::make_unique<SimilarityLink>(name, depth, index, weight, &SimilarityCaption));
}

// Starts from what NewValuesLayer gives and replaces the points, the weight and the exact flag,
// leaving the layer's other settings as that function made them.
SurfaceLayer Values(std::vector<Package::ValuePoint> points, float weight, bool exact)
{
    auto v = std::make_unique<ValueLayerData>(NewValuesLayer());
    v->points = std::move(points);
    v->weight = weight;
    v->exact = exact;
    return SurfaceLayer(kValueLayer, std::move(v));
}

PackageSurface Surface(const char16_t* name, SurfaceLayerArray layers = {})
{
    PackageSurface s;
    s.name = name;
    s.layers = std::move(layers);
    return s;
}

// root: A, B (-> A), interlayer, N { C (-> B one level out, -> D), D }, E (-> B, -> A)
NestedPackage SampleTree()
{
    // Positions matter to the tests: A is 0, B 1, the interlayer 2, N 3 and E 4. Interlayers and
    // nested packages take an index like surfaces do, which is why E is reached as index 4 and not
    // as the third surface.
    NestedPackage root;
    root.name.clear();
    root.members.push_back(PackageItem::Of(Surface(u"A")));
    root.members.push_back(PackageItem::Of(Surface(u"B", {Link(0, 0, u"A")})));
    root.members.push_back(MakeInterlayer());
    NestedPackage n;
    n.members.push_back(PackageItem::Of(Surface(u"C", {Link(1, 1, u"B"), Link(0, 1, u"D")})));
    n.members.push_back(PackageItem::Of(Surface(u"D")));
    root.members.push_back(PackageItem::Of(std::move(n)));
    root.members.push_back(PackageItem::Of(Surface(u"E", {Link(0, 1, u"B", 0.5f), Link(0, 0, u"A")})));
    return root;
}

// Every link of the tree as "holder>depth:index:name", depth first.
void Collect(const NestedPackage& p, std::string& out)
{
    for (const PackageItem& item : p.members) {
        // A nested package is walked at its place among the members, so C's links come after B's
        // and before E's in the string.
        if (const NestedPackage* n = item.Nested()) {
            Collect(*n, out);
            continue;
        }
        if (!item.Surface())
            continue;
        for (const SurfaceLayer& l : item.surface->layers) {
            const SimilarityLink* link = l.Similarity();
            // Layers without a similarity link add nothing. For the others the fixed position 12
            // works because the caption's opening words, spaces and quote take exactly twelve
            // characters, and the narrowing to char needs one-letter ASCII names.
            if (!link)
                continue;
            // The target's name is the caption's first character after "подобие на '".
            out += std::string(1, char(item.surface->name[0])) + ">" + std::to_string(link->level) + ":" +
                   std::to_string(link->target) + ":" + std::string(1, char(link->caption.at(12))) + " ";
        }
    }
}

std::string Links(const NestedPackage& root)
{
    std::string out;
    Collect(root, out);
    return out;
}

// Relies on N standing at index 3, so take the reference before an edit of the root that shifts
// its members.
NestedPackage& Inner(NestedPackage& root) { return *root.members[3].nested; }

TEST(PackageTree, WalksKeepEveryLinkOnItsSurface)
{
    // For an insertion k is the position the new member will take; for the other two it is the
    // member being deleted or renamed. It counts inside the nested package when inner is set.
    struct Case {
        const char* what;
        bool inner; // the edit happens in the nested package
        enum { Insert, Delete, Rename } op;
        int32_t k;
        std::string links;
    };
    // Worked through for the first row: X takes 0, so A becomes 1 and B becomes 2. C's link to B,
    // one level out, goes from 1:1 to 1:2, while its link to D keeps 0:1 because that index counts
    // inside N. Deleting A instead removes both links to A and brings the links to B down from 1
    // to 0.
    const Case cases[] = {
        {"before A shifts the links to A and B of the root", false, Case::Insert, 0,
         "B>0:1:A C>1:2:B C>0:1:D E>0:2:B E>0:1:A "},
        {"after B leaves A and B where they are", false, Case::Insert, 2, "B>0:0:A C>1:1:B C>0:1:D E>0:1:B E>0:0:A "},
        {"inside the nested package shifts only its own links", true, Case::Insert, 1,
         "B>0:0:A C>1:1:B C>0:2:D E>0:1:B E>0:0:A "},
        {"deleting A drops the links to it and moves B's down", false, Case::Delete, 0,
         "C>1:0:B C>0:1:D E>0:0:B "},
        {"deleting the interlayer moves nothing before it", false, Case::Delete, 2,
         "B>0:0:A C>1:1:B C>0:1:D E>0:1:B E>0:0:A "},
        {"deleting D inside drops C's link to it only", true, Case::Delete, 1, "B>0:0:A C>1:1:B E>0:1:B E>0:0:A "},
        {"deleting the nested package keeps root links", false, Case::Delete, 3, "B>0:0:A E>0:1:B E>0:0:A "},
        {"renaming B reaches the link from inside", false, Case::Rename, 1,
         "Z>0:0:A C>1:1:Z C>0:1:D E>0:1:Z E>0:0:A "},
    };
    for (const Case& c : cases) {
        // A fresh tree for each case, since the edits change it in place.
        NestedPackage root = SampleTree();
        NestedPackage& p = c.inner ? Inner(root) : root;
        // The first step names the package being edited. An edit inside N needs the root as a
        // second step, with N's own index 3 there.
        PackagePath path{{&p, c.k}};
        if (c.inner)
            path.push_back({&root, 3});
        if (c.op == Case::Insert)
            InsertItem(path, PackageItem::Of(Surface(u"X")), nullptr);
        else if (c.op == Case::Delete)
            DeleteItem(path);
        else {
            // The name must be changed first: the call gets only the path and the caption maker,
            // so the new text can come only from the surface itself.
            p.members[size_t(c.k)].surface->name = u"Z";
            RenameSimilarityTargets(path, &SimilarityCaption);
        }
        EXPECT_EQ(Links(root), c.links) << c.what;
    }
}

// The new surface's links are given in the numbering before the insertion and have to be corrected
// along with the rest. X lands on 1, so its link to A at 0 stays and its link to E moves from 4 to
// 5.
TEST(PackageTree, AnInsertedSurfaceKeepsItsOwnLinksOnTheirTargets)
{
    NestedPackage root = SampleTree();
    // Chosen against the tree before the insertion: A (0) and E (4).
    InsertItem({{&root, 1}}, PackageItem::Of(Surface(u"X", {Link(0, 0, u"A"), Link(0, 4, u"E")})), nullptr);
    const auto& x = root.members[1].surface->layers;
    EXPECT_EQ(x[0].Similarity()->target, 0);
    EXPECT_EQ(x[1].Similarity()->target, 5);
    EXPECT_EQ(root.members[5].surface->name, u"E");
    // The root now has six members, 0 to 5. Inserting at 6 would still append, so 7 is the first
    // position refused; deleting needs an existing member, so 6 is already out of range, as is a
    // negative index.
    EXPECT_THROW(InsertItem({{&root, 7}}, MakeInterlayer(), nullptr), KVS::ERange);
    EXPECT_THROW(DeleteItem({{&root, 6}}), KVS::ERange);
    EXPECT_THROW(DeleteItem({{&root, -1}}), KVS::ERange);
}

TEST(PackageTree, HandlesMapBackToTheirPath)
{
    NestedPackage root = SampleTree();
    // Five handles for the root's members and two for N's. The integers are never given values,
    // because their addresses alone serve as distinct handles.
    int h[7];
    // Handles run parallel to members: entry i belongs to member i of the same package.
    root.handles = {&h[0], &h[1], &h[2], &h[3], &h[4]};
    Inner(root).handles = {&h[5], &h[6]};
    // D owns the second handle inside N, so the path reads (N, 1) and then (root, 3), in the
    // innermost-first order that the edits expect.
    const PackagePath inner = FindPath(root, &h[6]);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0].package, &Inner(root));
    EXPECT_EQ(inner[0].index, 1);
    EXPECT_EQ(inner[1].package, &root);
    EXPECT_EQ(inner[1].index, 3);
    const PackagePath top = FindPath(root, &h[4]);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].index, 4);
    // Its address is in no handle list, so the search must end with an empty path instead of a
    // guess. A null handle gives the same answer.
    int stranger;
    EXPECT_TRUE(FindPath(root, &stranger).empty());
    EXPECT_TRUE(FindPath(root, nullptr).empty());
    // Deleting keeps the handles beside their items.
    DeleteItem({{&root, 1}});
    // Removing B at 1 has to remove its handle too. The interlayer's handle, h[2], then slides
    // into slot 1 together with its member.
    EXPECT_EQ(root.handles.size(), root.members.size());
    EXPECT_EQ(root.handles[1], static_cast<TreeHandle>(&h[2]));
}

// The previous surface is sought towards higher indices and the next one towards lower indices,
// not the other way round. Members that are not surfaces are passed over without being entered,
// and when a package runs out the search goes on beside it in the package outside.
TEST(PackageTree, NeighboursComeFromTheNearestSurfacesAlongThePath)
{
    NestedPackage root = SampleTree();
    struct Case {
        const char* what;
        bool inner;
        int32_t index;
        // When false, the member now at the index counts as previous, since a new surface would
        // push it along. When true, the index is the edited surface itself and the search starts
        // one further: at 0 that gives B instead of A.
        bool skipSelf;
        const char16_t* previous; // null: none
        const char16_t* next;
    };
    // For C at (N, 0), D follows inside N. Nothing stands before C, so the search goes out to the
    // root, passes the interlayer at 2 and finds B at 1.
    const Case cases[] = {
        {"new at the top", false, 0, false, u"A", nullptr},
        {"edited A skips itself", false, 0, true, u"B", nullptr},
        {"new after the interlayer passes over the nested package", false, 3, false, u"E", u"B"},
        {"new at the end of the root", false, 5, false, nullptr, u"E"},
        {"edited C", true, 0, true, u"D", u"B"},
        {"new at the end of the nested package looks out beside it", true, 2, false, u"E", u"D"},
    };
    for (const Case& c : cases) {
        PackagePath path = c.inner ? PackagePath{{&Inner(root), c.index}, {&root, 3}} : PackagePath{{&root, c.index}};
        const PackageSurface* prev = FindPreviousSurface(path, c.skipSelf);
        const PackageSurface* next = FindNextSurface(path);
        // The dash stands for no surface. The left side is a string object, so the texts are
        // compared, not the pointers.
        EXPECT_EQ(prev ? prev->name : u"-", c.previous ? c.previous : u"-") << c.what;
        EXPECT_EQ(next ? next->name : u"-", c.next ? c.next : u"-") << c.what;
    }
}

TEST(PackageTree, SimilarityCandidatesLeaveOutSelfLinkedAndSiblingPackages)
{
    NestedPackage root = SampleTree();
    NestedPackage& n = Inner(root);
    const PackageSurface* c = n.members[0].surface.get();
    // Writes each candidate as letter, level and index, so E14 is E one level out at position 4.
    // The order of the candidates is checked too: the own package first, then the ones outside.
    auto names = [](const std::vector<SimilarityCandidate>& v) {
        std::string s;
        for (const auto& x : v)
            s += std::string(1, char(x.name[0])) + std::to_string(x.level) + std::to_string(x.index) + " ";
        return s;
    };
    const PackagePath atC{{&n, 0}, {&root, 3}};
    // C already links to D and B, so only A and E remain. The next check passes no layers, which
    // brings those two back while C itself stays out.
    EXPECT_EQ(names(SimilarityCandidates(atC, c, c->layers)), "A10 E14 ");
    EXPECT_EQ(names(SimilarityCandidates(atC, c, {})), "D01 A10 B11 E14 ");
    // A new root surface sees the root's surfaces, not those inside N.
    EXPECT_EQ(names(SimilarityCandidates({{&root, 5}}, nullptr, {})), "A00 B01 E04 ");
    // The package's one surface is the one being edited, so there is nothing to offer.
    NestedPackage lonely;
    lonely.members.push_back(PackageItem::Of(Surface(u"S")));
    EXPECT_TRUE(SimilarityCandidates({{&lonely, 0}}, lonely.members[0].surface.get(), {}).empty());
}

TEST(PackageTree, CopyIsDeep)
{
    NestedPackage root = SampleTree();
    NestedPackage copy(root);
    // Changes a caption deep inside the copy. Had the copy shared its surfaces or layers, the
    // root's string would show Q in place of B for C's first link.
    Inner(copy).members[0].surface->layers[0].Similarity()->caption = u"подобие на 'Q' с весом 0.2500";
    EXPECT_EQ(Links(root), "B>0:0:A C>1:1:B C>0:1:D E>0:1:B E>0:0:A ");
    EXPECT_NE(Inner(copy).members[0].surface.get(), Inner(root).members[0].surface.get());
    // The limit lies between these two lengths: 127 characters pass unchanged and 128 throw.
    EXPECT_THROW(CheckedName(std::u16string(128, u'x')), KVS::EOverflow);
    EXPECT_EQ(CheckedName(std::u16string(127, u'x')).size(), 127u);
}

TEST(SimilarityCaption, IsBoundedAndAlwaysShowsTheWeight)
{
    EXPECT_EQ(SimilarityCaption(u"поверхность", 0.25f), u"подобие на 'поверхность' с весом 0.2500");
    EXPECT_EQ(Link(0, 0, u"b", 1.5f).Caption(), u"подобие на 'b' с весом 1.5000");
    const std::u16string longName(127, u'ж');
    // The large values sit close to the float limit and print 39 digits before the point. With
    // sign, point and four decimals that is 45 characters, which fit the 64-character buffer and
    // leave far less room for the name.
    for (float w : {0.25f, 3.0e38f, -3.0e38f}) {
        const std::u16string c = SimilarityCaption(longName, w);
        EXPECT_LE(c.size(), kCaptionLimit);
        char number[64];
        std::snprintf(number, sizeof number, "%.4f", double(w));
        const std::u16string t = u" с весом " + std::u16string(number, number + std::strlen(number));
        // Stops here if the caption is shorter than its ending, because the unsigned subtraction
        // below would wrap around.
        ASSERT_GE(c.size(), t.size());
        EXPECT_EQ(c.substr(c.size() - t.size()), t);
    }
    // A long name that still fits is not cut; one more character and it is.
    const std::u16string head = u"подобие на '", tail = u"' с весом 0.2500";
    // Fills the caption to exactly the limit. The opening takes 12 characters and the ending 16,
    // so the name gets the limit less 28.
    const std::u16string fits(kCaptionLimit - head.size() - tail.size(), u'q');
    EXPECT_EQ(SimilarityCaption(fits, 0.25f), head + fits + tail);
    const std::u16string cut = SimilarityCaption(fits + u"q", 0.25f);
    EXPECT_EQ(cut.size(), kCaptionLimit);
    EXPECT_NE(cut.find(u'…'), std::u16string::npos);
}

// Destroys the record's members on leaving the test, also when a failed ASSERT returns early.
struct RecordGuard {
    RiftPackageInputF record{};
    ~RecordGuard() { RiftPackageInputF::DestroyMembers(&record); }
};

TEST(PackageTaskInput, CarriesTheGridTreeLayersAndRifts)
{
    const std::string registry = testing::TempDir() + "package-input-registry.sqlite3";
    // Set before the store is constructed, so the registry path points into the test's temporary
    // directory.
    setenv("TESSARO_REGISTRY", registry.c_str(), 1);
    TemplateStore store;
    store.Append(u"плотный", TemplateWeights{9.0f, 2.0f, 3.0f, 0.5f});
    // The step is the x range over the columns, 100 / 50 = 2. Columns and rows differ on purpose
    // of the check: 50 must arrive as col and 40 as row.
    CellsInfo cells;
    cells.cellsX = 50;
    cells.cellsY = 40;
    cells.minX = 0;
    cells.maxX = 100;
    cells.minY = -7;
    NestedPackage root;
    // No template is named here, so the weight is multiplied by the step: 3 x 2 = 6 in wd.
    root.templateWeight = 3.0f;
    root.anisotropyAngle = 90.0f;
    root.anisotropyCoefficient = 2.0f;
    // Two value layers with a link between them, to show that the record sorts layers into
    // separate lists by kind. The layer's weight 0.7 and its exact flag are expected on the point
    // itself, and the empty layer still takes a place in its list.
    PackageSurface s = Surface(u"S", {Values({{1, 1.5f, 2.5f, 7.0f, NAN}, {2, 3.0f, 4.0f, -1.0f, NAN}}, 0.7f, true),
                                      Link(1, 2, u"x", 0.125f), Values({}, 1.0f, false)});
    // All five numbers differ, so two swapped fields would be noticed.
    s.prevWeight = 0.1f;
    s.independenceWeight = 0.2f;
    s.nextWeight = 0.3f;
    s.prevOffset = 0.4f;
    s.nextOffset = 0.6f;
    s.nextUnconformity = true;
    root.members.push_back(MakeInterlayer());
    NestedPackage n;
    n.templateName = u"плотный";
    n.templateWeight = 5.0f;
    n.members.push_back(PackageItem::Of(std::move(s)));
    root.members.push_back(PackageItem::Of(std::move(n)));
    NestedPackage gone;
    gone.templateName = u"удалённый";
    // The store has no template of this name, so the weights fall back to the grid-step rule used
    // for the root.
    gone.templateWeight = 0.5f;
    root.members.push_back(PackageItem::Of(std::move(gone)));
    const std::vector<Package::Rift> rifts{{u"r", {{1, 2, 3, 4}, {5, 6, 7, 8}}, 0.75f}, {u"q", {{9, 9, 8, 8}}, 0.0f}};

    RecordGuard g;
    // The false option arrives as useAvx 0; the default options in the next test give 1.
    BuildTaskInput(cells, root, rifts, store, BuildOptions{false}, g.record);
    const RiftPackageInputF& r = g.record;
    EXPECT_FLOAT_EQ(r.cellStep, 2.0f);
    EXPECT_FLOAT_EQ(r.origin.y, -7.0f);
    EXPECT_EQ(r.windowHigh.row, 40);
    EXPECT_EQ(r.windowHigh.col, 50);
    EXPECT_EQ(r.secondWindowHigh.row, 40);
    EXPECT_EQ(r.windowLow.col, 0);
    // The root: grid-step weights, the vector power x (cos a, sin a).
    EXPECT_FLOAT_EQ(r.rootPackage.weights.wd, 6.0f);
    EXPECT_FLOAT_EQ(r.rootPackage.weights.wp, 4.0f);
    EXPECT_NEAR(r.rootPackage.anisotropy.x, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(r.rootPackage.anisotropy.y, 2.0f);
    EXPECT_TRUE(std::isinf(r.rootPackage.lowerBound) && r.rootPackage.lowerBound < 0);
    EXPECT_EQ(r.rootPackage.useAvx, 0);
    // Checked before indexing. The payload's type depends on the member's kind, so the kind is
    // compared before a cast.
    ASSERT_EQ(r.rootPackage.members.count, 3);
    EXPECT_EQ(r.rootPackage.members[0].kind, kPackageMemberInterlayer);
    EXPECT_EQ(*static_cast<int32_t*>(r.rootPackage.members[0].payload), 1);
    ASSERT_EQ(r.rootPackage.members[1].kind, kPackageMemberNested);
    const auto& nested = *static_cast<PackageInputF*>(r.rootPackage.members[1].payload);
    // The named template's leading 9 does not reach ws. Its 2 and 0.5 arrive unchanged, and its 3
    // is multiplied by the package's 5 to give 15, without the step factor.
    EXPECT_FLOAT_EQ(nested.weights.ws, 0.0f);
    EXPECT_FLOAT_EQ(nested.weights.wg, 2.0f);
    EXPECT_FLOAT_EQ(nested.weights.wd, 15.0f);
    EXPECT_FLOAT_EQ(nested.weights.wp, 0.5f);
    EXPECT_FLOAT_EQ(nested.anisotropy.x, 1.0f);
    EXPECT_FLOAT_EQ(nested.constraintPrecision, 0.001f);
    EXPECT_TRUE(std::isinf(nested.upperBound) && nested.upperBound > 0);
    const auto& deleted = *static_cast<PackageInputF*>(r.rootPackage.members[2].payload);
    EXPECT_FLOAT_EQ(deleted.weights.wg, 1.0f);
    EXPECT_FLOAT_EQ(deleted.weights.wd, 1.0f); // 0.5 x step 2
    EXPECT_EQ(deleted.members.count, 0);
    ASSERT_EQ(nested.members.count, 1);
    ASSERT_EQ(nested.members[0].kind, kPackageMemberSurface);
    const auto& surface = *static_cast<PackageSurfaceInputF*>(nested.members[0].payload);
    EXPECT_FLOAT_EQ(surface.prevSimilarityWeight, 0.1f);
    EXPECT_FLOAT_EQ(surface.independenceWeight, 0.2f);
    EXPECT_FLOAT_EQ(surface.nextSimilarityWeight, 0.3f);
    EXPECT_FLOAT_EQ(surface.prevOffset, 0.4f);
    EXPECT_FLOAT_EQ(surface.nextOffset, 0.6f);
    EXPECT_EQ(surface.prevDisagreement, 0);
    EXPECT_EQ(surface.nextDisagreement, 1);
    ASSERT_EQ(surface.valueLayers.count, 2);
    ASSERT_EQ(surface.valueLayers[0].count, 2);
    EXPECT_EQ(surface.valueLayers[1].count, 0);
    const ValuePointT<float>& p = surface.valueLayers[0].items[1];
    EXPECT_FLOAT_EQ(p.x, 3.0f);
    EXPECT_FLOAT_EQ(p.y, 4.0f);
    EXPECT_FLOAT_EQ(p.value, -1.0f);
    EXPECT_FLOAT_EQ(p.weight, 0.7f);
    EXPECT_EQ(p.exact, 1);
    EXPECT_EQ(surface.normalLayers.count, 0);
    EXPECT_EQ(surface.areaIntegrals.count, 0);
    ASSERT_EQ(surface.similarityLinks.count, 1);
    EXPECT_EQ(surface.similarityLinks[0].level, 1);
    EXPECT_EQ(surface.similarityLinks[0].target, 2);
    EXPECT_FLOAT_EQ(surface.similarityLinks[0].weight, 0.125f);
    ASSERT_EQ(r.rifts.count, 2);
    // One coherence weight per rift, in the same order, including the rift whose weight is 0.
    ASSERT_EQ(r.coherenceWeights.count, 2);
    EXPECT_FLOAT_EQ(r.coherenceWeights[0], 0.75f);
    ASSERT_EQ(r.rifts[0].count, 2);
    EXPECT_FLOAT_EQ(r.rifts[0].items[1].bx, 7.0f);
    EXPECT_FLOAT_EQ(r.rifts[1].items[0].ax, 9.0f);
}

TEST(PackageTaskInput, AnEmptyPackageIsStillComplete)
{
    TemplateStore store;
    RecordGuard g;
    // Defaults alone must give a usable record: a step of 2, 50 rows, a unit anisotropy vector and
    // lists with count 0.
    BuildTaskInput(CellsInfo{}, NestedPackage{}, {}, store, BuildOptions{}, g.record);
    EXPECT_EQ(g.record.rootPackage.members.count, 0);
    EXPECT_FLOAT_EQ(g.record.cellStep, 2.0f);
    EXPECT_EQ(g.record.windowHigh.row, 50);
    EXPECT_EQ(g.record.rootPackage.useAvx, 1);
    EXPECT_FLOAT_EQ(g.record.rootPackage.anisotropy.x, 1.0f);
    EXPECT_EQ(g.record.rifts.count, 0);
}

} // namespace
