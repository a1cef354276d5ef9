#pragma once
// Typing into a line edit as a user does, for the widget tests.

#include <QLineEdit>
#include <QTest>

// What follows the typing.
enum class TypedThen {
  Stay,            // the focus stays in the field
  Tab,             // the Tab key leaves the field
  EditingFinished, // as when the field loses the focus; on the offscreen platform the focus does not
                   // always follow a modal window that just closed
};

// Replaces the field's text: the focus, the whole text selected, the new
// text typed (Backspace for an empty one), then `then`.
inline void typeInto(QLineEdit *edit, const QString &text, TypedThen then = TypedThen::Stay) {
  edit->setFocus();
  edit->selectAll();
  if (text.isEmpty())
    QTest::keyClick(edit, Qt::Key_Backspace);
  else
    QTest::keyClicks(edit, text);
  if (then == TypedThen::Tab)
    QTest::keyClick(edit, Qt::Key_Tab);
  else if (then == TypedThen::EditingFinished)
    emit edit->editingFinished();
}
