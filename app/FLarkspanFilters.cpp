// Main window: the filter bar under the toolbar.
#include "FLarkspan.h"

#include "APIWazo.h"
#include "FormWidgets.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVariantAnimation>

#include <algorithm>

namespace {
// The clear button inside an edit; emptying the edit changes its text, so
// the filter follows at once.
QAction *clearButton(QLineEdit *edit, const char *name) {
  // The action is a child of the edit, so it goes when the edit goes.
  auto *action = new QAction(QIcon(QStringLiteral(":/larkspan/clear.svg")), QObject::tr("Clear"), edit);
  action->setObjectName(QString::fromLatin1(name));
  action->setToolTip(QObject::tr("Clear"));
  edit->addAction(action, QLineEdit::TrailingPosition);
  QObject::connect(action, &QAction::triggered, edit, &QLineEdit::clear);
  return action;
}

// A pattern as the table's filter reads it: the text as typed, "%" at the
// end, "*" as "%", between single quotes with inner quotes doubled.
QString quotedPattern(const QString &text) {
  // Traced for "Jo*n's": "Jo*n's%", then "Jo%n's%", then "Jo%n''s%", returned as 'Jo%n''s%'. A "%"
  // typed by the user passes through as typed.
  QString pattern = text + QLatin1Char('%');
  pattern.replace(QLatin1Char('*'), QLatin1Char('%'));
  pattern.replace(QLatin1String("'"), QLatin1String("''"));
  return QLatin1Char('\'') + pattern + QLatin1Char('\'');
}
} // namespace

void TFMainLarkspan::buildFilterBar() {
  LayoutFilters = new QWidget(MainLayout1);
  LayoutFilters->setObjectName(QStringLiteral("LayoutFilters"));
  // The same 56 as the animation's end value, so an opened bar ends at its full height.
  LayoutFilters->setFixedHeight(56);
  lblEdFirstName = formLabel(LayoutFilters, "lblEdFirstName", QStringLiteral("First name : "), {24, 20, 97, 22});
  EdFirstName = formField<QLineEdit>(LayoutFilters, "EdFirstName", {120, 20, 169, 22});
  ClearEditButton2 = clearButton(EdFirstName, "ClearEditButton2");
  Label1 = formLabel(LayoutFilters, "Label1", QStringLiteral("Last name : "), {328, 20, 97, 22});
  EdLastName = formField<QLineEdit>(LayoutFilters, "EdLastName", {432, 20, 206, 22});
  ClearEditButton1 = clearButton(EdLastName, "ClearEditButton1");
  Label5 = formLabel(LayoutFilters, "Label5", QStringLiteral("Extension: "), {664, 20, 89, 22});
  EdExtension = formField<QLineEdit>(LayoutFilters, "EdExtension", {752, 20, 169, 22});
  ClearEditButton3 = clearButton(EdExtension, "ClearEditButton3");
  // Tab goes from the extension to the first name and then to the last name.
  setTabOrder(EdExtension, EdFirstName);
  setTabOrder(EdFirstName, EdLastName);

  // Drives the bar's height between 0 and 56 over 200 ms; BtnFiltresClick runs it forward to open
  // and backward to close.
  SizeAnimation = new QVariantAnimation(this);
  SizeAnimation->setObjectName(QStringLiteral("SizeAnimation"));
  SizeAnimation->setStartValue(0);
  SizeAnimation->setEndValue(56);
  SizeAnimation->setDuration(200);
  connect(SizeAnimation, &QVariantAnimation::valueChanged, LayoutFilters,
          [this](const QVariant &height) { LayoutFilters->setFixedHeight(height.toInt()); });
}

void TFMainLarkspan::buildNoMatchPanel() {
  // A child of the grid's viewport, so it floats over the cells and is placed in the viewport's
  // coordinates.
  PanelNoMatch = new QFrame(StringGrid->viewport());
  PanelNoMatch->setObjectName(QStringLiteral("PanelNoMatch"));
  auto *row = new QHBoxLayout(PanelNoMatch);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(16);
  LblNoMatch = new QLabel(QStringLiteral("No user matches these filters"), PanelNoMatch);
  LblNoMatch->setObjectName(QStringLiteral("LblNoMatch"));
  BtnClearFilters = new QPushButton(QStringLiteral("Clear filters"), PanelNoMatch);
  BtnClearFilters->setObjectName(QStringLiteral("BtnClearFilters"));
  BtnClearFilters->setToolTip(QStringLiteral("Empty the three filter edits and show every user"));
  row->addWidget(LblNoMatch);
  row->addWidget(BtnClearFilters);
  PanelNoMatch->hide();
  // Emptying each edit changes its text, as its clear button does.
  connect(BtnClearFilters, &QPushButton::clicked, this, [this] {
    for (QLineEdit *edit : {EdFirstName, EdLastName, EdExtension})
      edit->clear();
  });
}

void TFMainLarkspan::placeNoMatchPanel() {
  PanelNoMatch->adjustSize();
  const QWidget *area = StringGrid->viewport();
  // Centred across the viewport and 40 px from its top; for a viewport 800 wide and a panel 300
  // wide, x is 250, and a panel wider than the viewport is clamped to x = 0.
  PanelNoMatch->move(std::max(0, (area->width() - PanelNoMatch->width()) / 2), 40);
}

// A filter in force is seen even with the bar closed: the Filters button
// is marked, and an empty grid says why it is empty.
void TFMainLarkspan::showFilterState() {
  const bool active = UserTable && UserTable->filtered();
  // The mark shows only while the bar is closed; an open bar shows the filters in its edits.
  const bool marked = active && LayoutFilters->isHidden();
  // The style is recomputed only when the mark changes; unpolish and polish make the style sheet
  // read the new property value.
  if (BtnFiltres->property("filterActive").toBool() != marked) {
    BtnFiltres->setProperty("filterActive", marked);
    BtnFiltres->style()->unpolish(BtnFiltres);
    BtnFiltres->style()->polish(BtnFiltres);
  }
  // The table must hold rows, so an empty list, such as one not yet loaded, shows no panel.
  const bool noMatch = active && StringGrid->RowCount() == 0 && UserTable->rowCount() > 0;
  if (noMatch)
    placeNoMatchPanel();
  PanelNoMatch->setVisible(noMatch);
}

void TFMainLarkspan::FilterChange(QObject *) {
  if (!UserTable)
    return;
  // Cleared first, so with every edit empty the table ends unfiltered.
  UserTable->setFiltered(false);
  UserTable->setFilter(QString());
  struct Condition {
    const QLineEdit *edit;
    QLatin1String text;
  };
  const Condition conditions[] = {
      {EdFirstName, QLatin1String("AND firstname LIKE ")},
      {EdLastName, QLatin1String("AND lastname LIKE ")},
      {EdExtension, QLatin1String("AND extensions LIKE ")},
  };
  QString expression;
  for (const Condition &c : conditions) {
    const QString typed = c.edit->text();
    if (!typed.isEmpty())
      expression += c.text + quotedPattern(typed); // a further "AND " follows the quote directly
  }
  if (!expression.isEmpty()) {
    // Drops the leading "AND " (4 characters), leaving "firstname LIKE 'Al%'AND extensions LIKE
    // '12%'".
    expression.remove(0, 4);
    UserTable->setFilter(expression);
    UserTable->setFiltered(true);
  }
  // The grid is refilled even when the expression has not changed.
  RefreshGrid();
}

void TFMainLarkspan::BtnFiltresClick(QObject *) {
  // Stopped first, so a click during a running animation starts it again in the new direction.
  SizeAnimation->stop();
  if (LayoutFilters->isHidden()) {
    // Opening starts from height 0, so the bar grows instead of showing at once at its last
    // height.
    LayoutFilters->setFixedHeight(0);
    LayoutFilters->show();
    SizeAnimation->setDirection(QAbstractAnimation::Forward);
  } else {
    // Runs back out of sight, leaving the bar at height 0 for its next opening.
    LayoutFilters->hide();
    SizeAnimation->setDirection(QAbstractAnimation::Backward);
  }
  SizeAnimation->start();
  // Showing or hiding the bar changes whether the Filters button is marked, so the state is shown
  // again at once.
  showFilterState();
}
