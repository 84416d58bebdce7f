/*
 * Checks the weight and exact-fit controls that a layer dialog adds below its point table.
 * Accepting the dialog first asks the panel to store its values; only if that succeeds does the
 * table's own accept run and close the dialog. The script follows that path twice, once with a
 * weight that is refused with a message box and once with a good one.
 */
#include <QMessageBox>

#include "workspaces/editors/PointTables.h"
#include "workspaces/editors/ValueLayerParamsPanel.h"
#include "workspaces/editors/tests/EditorTestSupport.h"

namespace {

using namespace Editors;
using namespace EditorTest;
using QtTest::Script;

// A layer dialog as the workspaces build one: a point table with the panel
// as its extra row, the panel's values stored on "Принять".
class LayerDialog : public ValuePointsTable {
public:
    // The base is constructed before the panel member, so its constructor must do no more than
    // keep the pointer. In the initializers, weight and exact are the parameters, not the members
    // of the same name.
    LayerDialog(KVS::WideString& name, KVS::DynArray<TableValuePoint>& points, float weight, bool exact)
        : ValuePointsTable(name, {0.0f, 0.0f, 10.0f, 10.0f}, 0.0f, 1.0f, points, &panel), panel(weight, exact)
    {
    }
    void OnOK() override
    {
        // When Store refuses, the base is not called, so the dialog stays open for a correction.
        if (panel.Store(GetHandle(), weight, exact))
            ValuePointsTable::OnOK();
    }
    ValueLayerParamsPanel panel;
    // Differs from the 0.375 shown at the start, so a refused store that still wrote something
    // would be noticed.
    float weight = -7.0f;
    bool exact = true;
};

TEST(ValueLayerParamsPanel, ShowsTheLayerAndStoresOnlyANumberWeight)
{
    KVS::WideString name(u"Скважины");
    KVS::DynArray<TableValuePoint> points{};
    LayerDialog dialog(name, points, 0.375f, false);
    Script script({
        [&](QWidget* w) {
            QtTest::SavePicture(w, "tessaro_editor_value_layer_params.png");
            auto* weight = Peer<QLineEdit>(dialog.panel.WeightEdit());
            ASSERT_NE(weight, nullptr);
            // The weight is shown with six decimals.
            EXPECT_EQ(weight->text(), QStringLiteral("0.375000"));
            auto* exact = Peer<QAbstractButton>(dialog.panel.ExactBox());
            ASSERT_NE(exact, nullptr);
            EXPECT_FALSE(exact->isChecked());
            EXPECT_EQ(exact->text(), Q(u"точное прохождение в точках"));
            // The box and its caption sit inside the group's frame.
            QWidget* group = Ui::PeerWidget(dialog.panel.GetHandle());
            ASSERT_NE(group, nullptr);
            // geometry() is in the parent's coordinates, so this comparison holds for widgets that
            // share a parent.
            EXPECT_TRUE(group->geometry().contains(weight->geometry()));
            EXPECT_TRUE(group->geometry().contains(exact->geometry()));

            // The trailing letter makes the whole text invalid; the number before it is not taken.
            Type(weight, QStringLiteral("2,5x"));
            exact->click();
            EXPECT_TRUE(exact->isChecked());
            ButtonIn(w, u"Принять")->click(); // refused: the weight is no number
        },
        [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            // Only the field's name is looked for, so the rest of the message may change.
            EXPECT_NE(box->text().indexOf(Q(u"вес слоя")), -1) << box->text().toStdString();
            box->buttons().front()->click();
        },
        [&](QWidget* w) {
            // This step is back in the layer dialog, still open after the message box was closed.
            EXPECT_EQ(dialog.weight, -7.0f); // untouched by the refused store
            EXPECT_TRUE(dialog.exact);
            Type(Peer<QLineEdit>(dialog.panel.WeightEdit()), QStringLiteral("2.75"));
            ButtonIn(w, u"Принять")->click();
        },
    });
    EXPECT_TRUE(dialog.RunModal(u"Слой значений", nullptr));
    // 2.75 has an exact binary form, so plain equality is enough.
    EXPECT_EQ(dialog.weight, 2.75f);
    EXPECT_TRUE(dialog.exact);
    KVS::DynArrayFree(points);
}

} // namespace
