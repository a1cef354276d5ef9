#pragma once
// Building blocks of the program's forms, so that every dialog draws its
// labels, fields and title the same way: widgets named for their component,
// placed at fixed positions, in the forms' font; and the combo-box helpers
// the dialogs share.

#include <QRect>
#include <QString>
#include <QStringList>

class QComboBox;
class QFrame;
class QLabel;
class QWidget;

// A label in the forms' font (14 px), text left and vertically centred.
QLabel *formLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry);

// A field (line edit, combo box) at a fixed place.
template <class Field> Field *formField(QWidget *parent, const char *name, const QRect &geometry) {
  auto *field = new Field(parent);
  field->setObjectName(QLatin1String(name));
  field->setGeometry(geometry);
  return field;
}

// An empty panel.
QFrame *formPanel(QWidget *parent, const char *name);

// A title panel `height` high holding the title "LabelTitre", centred in
// the forms' font; the label is returned.
QLabel *formTitle(QFrame *panel, int height, const QString &text);

// Text of the selected item; empty when none is selected.
QString ComboSelectedText(const QComboBox *combo);
// Selects the first item whose text equals `text` exactly (case counts);
// none is selected when no item matches.
void ComboSelectByText(QComboBox *combo, const QString &text);

// Combo-box items: the texts sorted without regard to case in the user's
// collation, texts equal but for case next to each other in a fixed order;
// each text once. Names that differ only in case are different items of
// the exchange, so both stay.
QStringList sortedComboItems(const QStringList &texts);

// Selects the item whose data (Qt::UserRole) equals `value` exactly; none
// when no item holds it.
void ComboSelectByData(QComboBox *combo, const QString &value);
// The data of the selected item; empty when none is selected.
QString ComboSelectedData(const QComboBox *combo);

// The call permissions of PermMap as combo-box items: the exact name as
// data, the name as text; names that differ only in case carry their mode
// (or, without one, their id) so that they can be told apart:
// "mobile (deny)". Sorted as sortedComboItems; `extra` (e.g. the empty
// "none" item) comes first.
void fillPermissionCombo(QComboBox *combo, const QStringList &extra = {});
