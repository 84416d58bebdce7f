// Driving the editors' real Qt controls as a user does: buttons by their
// caption, typing into edits, clicks on list rows, and the cell texts.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

#include "platform/ui/qt/QtUi.h"
#include "platform/ui/qt/tests/QtScript.h"
#include "ui/Window.h"

namespace EditorTest {

inline QString Q(const char16_t* text) { return QString::fromUtf16(text); }

template <class W>
W* Peer(KVW::Window& control)
{
    return qobject_cast<W*>(Ui::PeerWidget(control.GetHandle()));
}

inline QPushButton* ButtonIn(QWidget* dialog, const char16_t* caption)
{
    // A caption too long for its button is shown on several lines.
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (QString(b->text()).replace(QLatin1Char('\n'), QLatin1Char(' ')) == Q(caption))
            return b;
    ADD_FAILURE() << "no button " << Q(caption).toStdString();
    return nullptr;
}

// Types into an edit as a user does: everything selected, then the keys.
inline void Type(QLineEdit* edit, const QString& text)
{
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(edit, c.toLatin1());
        else // keys without a Latin key code: the character alone
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

inline QLineEdit* EditAt(QWidget* dialog, int index)
{
    auto edits = dialog->findChildren<QLineEdit*>();
    // In the order the template made them.
    std::sort(edits.begin(), edits.end(), [](QLineEdit* a, QLineEdit* b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    return index < edits.size() ? edits[index] : nullptr;
}

inline QString Cell(QTableView* view, int row, int column)
{
    return view->model()->data(view->model()->index(row, column)).toString();
}

inline void ClickRow(QTableView* view, int row, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const QRect r = view->visualRect(view->model()->index(row, 1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, r.center());
}

} // namespace EditorTest
