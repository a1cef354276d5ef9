// Main window: the keyboard (toolbar shortcuts, Esc in the filter edits,
// Enter on a grid row).
#include "FLarkspan.h"

#include "ErrorReport.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

namespace {
// A shortcut of the whole window for `button`, shown in its tool tip. It
// presses the button, so it does what a click does and nothing while the
// button is disabled (a running operation).
QShortcut *buttonShortcut(QWidget *window, const char *name, const QKeySequence &keys, QAbstractButton *button) {
  auto *shortcut = new QShortcut(keys, window);
  shortcut->setObjectName(QString::fromLatin1(name));
  shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(shortcut, &QShortcut::activated, button, &QAbstractButton::click);
  button->setToolTip(QStringLiteral("%1 (%2)").arg(button->toolTip(), keys.toString(QKeySequence::NativeText)));
  return shortcut;
}

bool isEnterKey(const QKeyEvent *key) {
  return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
         (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}
} // namespace

void TFMainLarkspan::buildShortcuts() {
  buttonShortcut(this, "ShortcutReload", QKeySequence(Qt::Key_F5), BtnReload);
  buttonShortcut(this, "ShortcutExport", QKeySequence(Qt::CTRL | Qt::Key_E), BntExport);
  buttonShortcut(this, "ShortcutConfig", QKeySequence(Qt::CTRL | Qt::Key_Comma), BtnConfig);
  buttonShortcut(this, "ShortcutImport", QKeySequence(Qt::CTRL | Qt::Key_I), BtnImport);
  // Ctrl+F only opens the bar (the button toggles it) and goes to the
  // first-name edit, its text selected so that typing replaces it.
  const QKeySequence find(Qt::CTRL | Qt::Key_F);
  auto *filters = new QShortcut(find, this);
  filters->setObjectName(QStringLiteral("ShortcutFilters"));
  connect(filters, &QShortcut::activated, this, [this] {
    if (!BtnFiltres->isEnabled())
      return;
    if (LayoutFilters->isHidden())
      BtnFiltres->click();
    EdFirstName->setFocus(Qt::ShortcutFocusReason);
  });
  BtnFiltres->setToolTip(QStringLiteral("%1 (%2)").arg(BtnFiltres->toolTip(), find.toString(QKeySequence::NativeText)));

  for (QLineEdit *edit : {EdFirstName, EdLastName, EdExtension})
    edit->installEventFilter(this);
  StringGrid->installEventFilter(this);
}

bool TFMainLarkspan::keyboardEvent(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
    return false;
  auto *key = static_cast<QKeyEvent *>(event);
  if (watched == StringGrid) {
    if (event->type() == QEvent::KeyPress && key->matches(QKeySequence::Copy)) {
      guardedCall("StringGridCopy", [this] { copyRowsToClipboard(); });
      return true;
    }
    // Enter opens the current row, the one the keyboard or the pointer
    // selected last, as a click on it would.
    if (event->type() != QEvent::KeyPress || !isEnterKey(key))
      return false;
    const QModelIndex current = StringGrid->currentIndex();
    if (current.isValid())
      guardedCall("StringGridCellClick",
                  [&] { StringGridCellClick(StringGrid->Column(current.column()), current.row()); });
    return true;
  }
  auto *edit = qobject_cast<QLineEdit *>(watched);
  if (!edit)
    return false;
  if (event->type() == QEvent::ShortcutOverride) {
    // The window's shortcuts win over the edit's own keys (Ctrl+E moves to
    // the end of the line on X11).
    const QKeySequence pressed(key->keyCombination());
    for (const QShortcut *shortcut : findChildren<QShortcut *>(QString(), Qt::FindDirectChildrenOnly))
      if (shortcut->key() == pressed)
        return true;
  }
  if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier || edit->text().isEmpty())
    return false;
  // Esc clears a filter edit that holds text; an empty edit leaves Esc to
  // the window.
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  edit->clear();
  return true;
}
