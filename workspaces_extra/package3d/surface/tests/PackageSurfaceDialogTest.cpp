// The surface dialog of the package tree on the real Qt controls: the
// neighbours it starts from, adding and deleting layers, and the surface it
// builds.
#include <QAbstractButton>
#include <QListView>
#include <QTableView>

#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "workspaces/editors/tests/EditorTestSupport.h"
#include "workspaces_extra/package3d/surface/PackageSurfaceDialog.h"

TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using namespace PackageSurfaceDialogs;
using namespace PackageModel;
using namespace EditorTest;
using QtTest::Script;

PackageSurface Named(const char16_t* name)
{
    PackageSurface s;
    s.name = name;
    return s;
}

// Searches the widget's descendants at any depth. A tree view is an item view too, hence the
// casts, which let only lists and tables through; null when there is none.
QAbstractItemView* ListIn(QWidget* w)
{
    for (QAbstractItemView* v : w->findChildren<QAbstractItemView*>())
        if (qobject_cast<QListView*>(v) || qobject_cast<QTableView*>(v))
            return v;
    return nullptr;
}

// visualRect answers in viewport coordinates, so the click has to go to the viewport and not to
// the view itself.
void ClickListRow(QAbstractItemView* view, int row, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const QRect r = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, r.center());
}

// The least a stratum record needs to sit in a tree: a Clone that copies the whole object, name
// included.
struct Stratum final : PackageModel::StratumRecord {
    std::unique_ptr<PackageModel::StratumRecord> Clone() const override { return std::make_unique<Stratum>(*this); }
};

// root: A, stratum, B
struct Tree {
    // Links in the tests name a member by its index here: 0 is A, 1 the stratum, 2 is B.
    NestedPackage root;
    Tree()
    {
        root.members.push_back(PackageItem::Of(Named(u"A")));
        auto stratum = std::make_unique<Stratum>();
        stratum->name = u"s";
        root.members.push_back(PackageItem::Of(std::move(stratum)));
        root.members.push_back(PackageItem::Of(Named(u"B")));
    }
};

const SurfaceBox kBox{0, 0, 100, 50, -10, 10};

TEST(PackageSurfaceDialog, ANewSurfaceLinksToTheChosenSurfaceAndKeepsTheDefaults)
{
    Tree t;
    // A new member at index 2: between the stratum and B.
    Package3DSurfaceDialog dialog(kBox, PackagePath{{&t.root, 2}}, u"new surface");
    // Index 2 is where the new surface would go, so the search upwards starts at 1, passes over
    // the stratum and stops at A; B still holds index 2 and is the next one.
    EXPECT_EQ(dialog.PreviousNeighbour(), t.root.members[0].Surface());
    EXPECT_EQ(dialog.NextNeighbour(), t.root.members[2].Surface());
    // The steps run in the order in which windows open. The first works in the surface dialog, and
    // each click on "Подобие" there opens a similarity dialog that the next step serves before the
    // click returns.
    Script script({[&](QWidget* w) {
                       QtTest::SavePicture(w, "tessaro_package3d_surface_dialog.png");
                       EXPECT_EQ(Peer<QLineEdit>(dialog.PreviousLink().NameField())->text(), Q(u"A"));
                       EXPECT_EQ(Peer<QLineEdit>(dialog.NextLink().NameField())->text(), Q(u"B"));
                       EXPECT_FALSE(ButtonIn(w, u"Плавающие Z")->isEnabled());
                       EXPECT_FALSE(ButtonIn(w, u"Выклинивание")->isEnabled());
                       ButtonIn(w, u"Подобие")->click(); // accepted without a row
                       // The similarity dialog was accepted with no row selected, which must add
                       // no layer.
                       EXPECT_EQ(ListIn(w)->model()->rowCount(), 0);
                       ButtonIn(w, u"Подобие")->click();
                       ASSERT_EQ(ListIn(w)->model()->rowCount(), 1);
                       // Target and weight come from the third step, which chose row A and typed
                       // 0.75; the caption prints the weight with four decimals.
                       EXPECT_EQ(ListIn(w)->model()->index(0, 0).data().toString(),
                                 Q(u"подобие на 'A' с весом 0.7500"));
                       Type(Peer<QLineEdit>(dialog.Current().NameField()), Q(u"Кровля"));
                       // "несогласие" of the link upwards only.
                       auto* disagreement = Peer<QAbstractButton>(dialog.PreviousLink().DisagreementBox());
                       EXPECT_TRUE(disagreement->isEnabled());
                       disagreement->click();
                       EXPECT_TRUE(disagreement->isChecked());
                       // The bar's toggles: the one clicked is checked, a
                       // checked one stays so.
                       auto* params = Peer<QAbstractButton>(dialog.Bar().Params());
                       auto* view = Peer<QAbstractButton>(dialog.Bar().View());
                       EXPECT_TRUE(view->isEnabled());
                       view->click();
                       // The second click falls on a toggle that is already checked and must not
                       // uncheck it.
                       view->click();
                       EXPECT_TRUE(view->isChecked());
                       EXPECT_FALSE(params->isChecked());
                       params->click();
                       EXPECT_TRUE(params->isChecked());
                       EXPECT_FALSE(view->isChecked());
                       ButtonIn(w, u"Принять")->click();
                   },
                   [&](QWidget* w) {
                       ASSERT_EQ(ListIn(w)->model()->rowCount(), 2);
                       // The list comes up with its last row selected: the user
                       // takes the selection away.
                       ClickListRow(ListIn(w), 1, Qt::ControlModifier);
                       ButtonIn(w, u"Принять")->click();
                   },
                   [&](QWidget* w) {
                       QtTest::SavePicture(w, "tessaro_package3d_similarity_dialog.png");
                       ASSERT_EQ(ListIn(w)->model()->rowCount(), 2);
                       EXPECT_EQ(ListIn(w)->model()->index(0, 0).data().toString(), Q(u"A"));
                       EXPECT_EQ(ListIn(w)->model()->index(1, 0).data().toString(), Q(u"B"));
                       ClickListRow(ListIn(w), 0);
                       Type(EditAt(w, 0), QStringLiteral("0.75"));
                       ButtonIn(w, u"Принять")->click();
                   }});
    ASSERT_TRUE(dialog.RunModal(u"Layer make dialog", nullptr));
    const PackageSurface s = dialog.BuildSurface();
    EXPECT_EQ(s.name, u"Кровля");
    ASSERT_EQ(s.layers.size(), 1u);
    const SimilarityLink* link = s.layers[0].Similarity();
    // Stops the test here if the layer is not a similarity link, since the lines below dereference
    // the pointer.
    ASSERT_NE(link, nullptr);
    // Level 0 with target 0 is the first member of the root, which is A.
    EXPECT_EQ(link->level, 0);
    EXPECT_EQ(link->target, 0);
    EXPECT_EQ(link->weight, 0.75f);
    // The script never touches the weights and offsets, so these are the values a new surface
    // starts with.
    EXPECT_EQ(s.prevWeight, 0.25f);
    EXPECT_EQ(s.independenceWeight, 0.5f);
    EXPECT_EQ(s.nextWeight, 0.25f);
    EXPECT_EQ(s.prevOffset, 0.0f);
    // Only the box of the link upwards was clicked, so the flag of the link downwards has to stay
    // off.
    EXPECT_TRUE(s.prevUnconformity);
    EXPECT_FALSE(s.nextUnconformity);
}

TEST(PackageSurfaceDialog, AnEditedSurfaceDeletesTheSelectedLayersAndRefreshesCaptions)
{
    Tree t;
    PackageSurface& a = *t.root.members[0].surface;
    // These values have exact binary forms, so they can be compared for equality after passing
    // through the dialog.
    a.prevWeight = 1.5f;
    a.nextOffset = 3.0f;
    // Each link points at member 2, which is B, but carries the outdated name "stale". The three
    // different weights tell the layers apart after the deletion.
    for (float w : {0.125f, 0.5f, 2.0f})
        a.layers.emplace_back(kSimilarityLayer, std::make_unique<SimilarityLink>(u"stale", 0, 2, w));
    // Renamed once the links exist: the list has to show the target's present name and not the one
    // stored in the link.
    t.root.members[2].surface->name = u"Подошва";
    Package3DSurfaceDialog dialog(kBox, PackagePath{{&t.root, 0}}, a);
    // A is the first member, so nothing lies above it and the name field of the previous link
    // stays empty.
    EXPECT_EQ(dialog.PreviousNeighbour(), nullptr);
    EXPECT_EQ(dialog.NextNeighbour(), t.root.members[2].Surface());
    Script script({[&](QWidget* w) {
        QAbstractItemView* list = ListIn(w);
        ASSERT_EQ(list->model()->rowCount(), 3);
        EXPECT_EQ(list->model()->index(1, 0).data().toString(), Q(u"подобие на 'Подошва' с весом 0.5000"));
        EXPECT_EQ(Peer<QLineEdit>(dialog.PreviousLink().NameField())->text(), QString());
        // The plain click selects row 0 alone and the Ctrl click adds row 1, so the deletion
        // leaves just the layer of weight 2.
        ClickListRow(list, 0);
        ClickListRow(list, 1, Qt::ControlModifier);
        ButtonIn(w, u"Удалить")->click();
        EXPECT_EQ(list->model()->rowCount(), 1);
        ButtonIn(w, u"Принять")->click();
    }});
    ASSERT_TRUE(dialog.RunModal(u"Layer make dialog", nullptr));
    const PackageSurface s = dialog.BuildSurface();
    ASSERT_EQ(s.layers.size(), 1u);
    EXPECT_EQ(s.layers[0].Similarity()->weight, 2.0f);
    EXPECT_EQ(s.prevWeight, 1.5f);
    EXPECT_EQ(s.nextOffset, 3.0f);
    EXPECT_EQ(s.name, u"A");
    // The tree's own surface is untouched.
    EXPECT_EQ(a.layers.size(), 3u);
}

// A number field that shows no number is named and the dialog stays: the
// surface would take the last number the field read.
TEST(PackageSurfaceDialog, ANumberFieldWithoutANumberIsNotAccepted)
{
    Tree t;
    Package3DSurfaceDialog dialog(kBox, PackagePath{{&t.root, 0}}, *t.root.members[0].surface);
    QString refusal;
    bool stayed = false;
    Script script({[&](QWidget* w) {
                       Type(Peer<QLineEdit>(dialog.NextLink().IndentEdit()), QStringLiteral("1.5x"));
                       // The click returns only after the message box has been answered, so the
                       // visibility read next is the state after the refusal.
                       ButtonIn(w, u"Принять")->click(); // the refusal's step runs meanwhile
                       stayed = w->isVisible();
                       ButtonIn(w, u"Отмена")->click();
                   },
                   QtTest::AnswerMessageBox(&refusal)});
    // The dialog was left through "Отмена", so the modal run reports false.
    EXPECT_FALSE(dialog.RunModal(u"Layer make dialog", nullptr));
    // Shows that the message box really appeared, because its step would otherwise still be
    // waiting.
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(stayed);
    EXPECT_EQ(refusal, QString::fromUtf16(u"Неверное значение в поле «отступ»."));
}

TEST(PackageSurfaceDialog, ThePinchOutDialogShowsTheRingsLastLoopFirst)
{
    // Two closed loops: segments 0 and 1 run from (0, 0) to (1, 0) and back, segments 2 to 4 form
    // a triangle.
    const std::vector<Segment> segments{{0, 0, 1, 0}, {1, 0, 0, 0}, {5, 5, 6, 5}, {6, 5, 6, 6}, {6, 6, 5, 5}};
    const std::vector<PinchOutCandidate> rows{{1, kExternalLower, u"низ"}, {0, 0, u"A"}};
    PinchOutDialog dialog(rows, segments);
    ASSERT_EQ(dialog.Rings().size(), 2u);
    // The triangle comes last in the segments but first in the rings. Its three segments give
    // three points, so the start is not repeated at the end.
    EXPECT_EQ(dialog.Rings()[0].size(), 3u);
    // The second point of the there-and-back loop, (1, 0).
    EXPECT_EQ(dialog.Rings()[1][1].x, 1.0f);
    Script script({[&](QWidget* w) {
        auto* tree = Peer<QAbstractItemView>(dialog.Tree());
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(tree->model()->rowCount(), 2);
        // Row 1 under the first node is the triangle's second point, (6, 5), printed with two
        // decimals.
        EXPECT_EQ(tree->model()->index(1, 0, tree->model()->index(0, 0)).data().toString(), QStringLiteral("6.00; 5.00"));
        ClickListRow(Peer<QAbstractItemView>(dialog.List()), 0);
        ButtonIn(w, u"Принять")->click();
    }});
    ASSERT_TRUE(dialog.RunModal(u"pinch", nullptr));
    // The answer is the position of the clicked row in the candidate list.
    EXPECT_EQ(dialog.Chosen(), 0);
}

} // namespace
