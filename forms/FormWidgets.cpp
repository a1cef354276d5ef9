/*
 * Creates form widgets at fixed geometry in a 14-pixel font, and offers combo-box helpers. The
 * helpers read and select items by text or by item data, sort item texts, and fill a combo with
 * the call permissions of PermMap. Selection helpers clear the current item first, so a value that
 * matches nothing leaves no item selected. fillPermissionCombo relies on sortedComboItems for
 * order and uniqueness, then labels names that differ only by case.
 */
#include "FormWidgets.h"

#include "APIWazoData.h"

#include <QCollator>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// A pixel size, the same unit as the fixed geometries the labels sit in.
constexpr int FontPixels = 14;

void useFormFont(QLabel *label) {
  // Starts from the label's own font, so only the size changes.
  QFont font = label->font();
  font.setPixelSize(FontPixels);
  label->setFont(font);
}
} // namespace

QLabel *formLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry) {
  auto *label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  useFormFont(label);
  label->setGeometry(geometry);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QFrame *formPanel(QWidget *parent, const char *name) {
  auto *panel = new QFrame(parent);
  panel->setObjectName(QLatin1String(name));
  return panel;
}

QLabel *formTitle(QFrame *panel, int height, const QString &text) {
  panel->setFixedHeight(height);
  // With zero margins the title fills the panel's fixed height exactly.
  auto *layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto *title = new QLabel(text, panel);
  title->setObjectName(QStringLiteral("LabelTitre"));
  useFormFont(title);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  return title;
}

QString ComboSelectedText(const QComboBox *combo) {
  const int index = combo->currentIndex();
  // Index -1 means no current item, as after the select helpers find no match.
  return index < 0 ? QString() : combo->itemText(index);
}

void ComboSelectByText(QComboBox *combo, const QString &text) {
  // Clearing first means a text that matches nothing leaves no selection instead of the previous
  // one.
  combo->setCurrentIndex(-1);
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemText(i) == text) {
      combo->setCurrentIndex(i);
      return;
    }
  }
}

QStringList sortedComboItems(const QStringList &texts) {
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const auto less = [&](const QString &a, const QString &b) {
    const int c = collator.compare(a, b);
    // Texts the collator finds equal fall back to code-unit order, so "Mobile" always sorts before
    // "mobile" and lower_bound sees a strict order.
    return c != 0 ? c < 0 : a < b;
  };
  QStringList items;
  for (const QString &text : texts) {
    // Binary insertion keeps the list sorted as texts arrive, and an exact duplicate at the
    // insertion point is skipped: ["b","B","b"] gives ["B","b"].
    const auto pos = std::lower_bound(items.begin(), items.end(), text, less);
    if (pos != items.end() && *pos == text)
      continue;
    items.insert(pos, text);
  }
  return items;
}

void ComboSelectByData(QComboBox *combo, const QString &value) {
  combo->setCurrentIndex(-1);
  for (int i = 0; i < combo->count(); ++i) {
    const QVariant data = combo->itemData(i);
    // Items without data are skipped, so they never match, not even an empty value.
    if (data.isValid() && data.toString() == value) {
      combo->setCurrentIndex(i);
      return;
    }
  }
}

QString ComboSelectedData(const QComboBox *combo) {
  const int index = combo->currentIndex();
  return index < 0 ? QString() : combo->itemData(index).toString();
}

void fillPermissionCombo(QComboBox *combo, const QStringList &extra) {
  combo->clear();
  // Extra items carry their text as data, so ComboSelectByData finds them by the same string.
  for (const QString &text : extra)
    combo->addItem(text, text);
  // Without PermMap the combo holds only the extra items.
  const QStringList names = sortedComboItems(PermMap ? PermMap->keys() : QStringList());
  for (const QString &name : names) {
    QString text = name;
    // A twin is another name equal but for case; both "Mobile" and "mobile" get a suffix, while a
    // name without a twin stays bare.
    const bool twin = std::any_of(names.cbegin(), names.cend(), [&](const QString &other) {
      return other != name && other.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (twin) {
      const TPerm perm = PermMap->value(name);
      // The suffix is the mode, or "id " and the id when the mode is empty: "mobile (id 7)".
      text += QStringLiteral(" (%1)").arg(perm.mode.isEmpty() ? QStringLiteral("id ") + perm.id : perm.mode);
    }
    // The data keeps the exact map key, so selecting by data stays unambiguous even when texts
    // look alike.
    combo->addItem(text, name);
  }
}
