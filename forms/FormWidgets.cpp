#include "FormWidgets.h"

#include <QCollator>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int FontPixels = 14;

void useFormFont(QLabel *label) {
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
  return index < 0 ? QString() : combo->itemText(index);
}

void ComboSelectByText(QComboBox *combo, const QString &text) {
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
  const auto less = [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; };
  QStringList items;
  for (const QString &text : texts) {
    const auto pos = std::lower_bound(items.begin(), items.end(), text, less);
    if (pos != items.end() && collator.compare(*pos, text) == 0)
      continue;
    items.insert(pos, text);
  }
  return items;
}
