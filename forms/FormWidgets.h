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
// collation, texts equal but for case kept once (the first seen).
QStringList sortedComboItems(const QStringList &texts);
