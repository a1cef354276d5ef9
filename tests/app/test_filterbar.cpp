// The filter bar: the expression built from the three edits, the grid
// refilled at every keystroke, the clear buttons, opening and closing.
#include "APIWazo.h"
#include "FLarkspan.h"
#include "MainWindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

class TestFilterBar : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();
  void expression_data();
  void expression();
  void accents_data();
  void accents();
  void everyKeystrokeRefills();
  void clearButtonsDropTheirCondition();
  void barOpensAndClosesKeepingTheFilter();
  void tabOrder();

private:
  // The first names in the grid's display order, so filtering and sorting both show up in what
  // this returns.
  QStringList shownFirstNames() const { return gridColumnTexts(*w, QStringLiteral("firstname")); }
  std::unique_ptr<MainWindowFixture> f;
  TFMainLarkspan *w = nullptr;
};

void TestFilterBar::init() {
  // When init fails, cleanup is skipped, so the previous test's fixture may still be alive and is
  // dropped first.
  f.reset(); // a failed init is not followed by cleanup
  f = std::make_unique<MainWindowFixture>();
  // Only the accents test loads the accented users; every other test uses the eight-user grid.
  const bool accents = qstrcmp(QTest::currentTestFunction(), "accents") == 0;
  w = f->startAndOpen(accents ? QStringLiteral("app/accent-users.json") : QStringLiteral("app/grid-users.json"));
  QVERIFY(w);
  // Every test starts with the filter bar open, which is why barOpensAndClosesKeepingTheFilter can
  // check the opening animation.
  QTest::mouseClick(w->BtnFiltres, Qt::LeftButton);
  QVERIFY(w->LayoutFilters->isVisible());
}

void TestFilterBar::cleanup() {
  f.reset();
  w = nullptr;
}

void TestFilterBar::expression_data() {
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("last");
  QTest::addColumn<QString>("extension");
  QTest::addColumn<QString>("expression");
  QTest::addColumn<QStringList>("shown"); // first names, in the table's order (extensions)

  // All eight users in the table's order, which is the order by extension; rows that filter show a
  // subset in this same order.
  const QStringList everyone{"Anna", "joan", "Pat", "Jonas", "Jane", "John", "Jo Ann", "Mary"};
  QTest::newRow("nothing typed") << "" << "" << "" << "" << everyone;
  // Matching ignores case: the pattern keeps the typed "j", yet "joan", "Jonas" and "John" all
  // pass.
  QTest::newRow("one letter, any case") << "j" << "" << "" << "firstname LIKE 'j%'"
                                        << QStringList{"joan", "Jonas", "Jane", "John", "Jo Ann"};
  QTest::newRow("two letters") << "jo" << "" << "" << "firstname LIKE 'jo%'"
                               << QStringList{"joan", "Jonas", "John", "Jo Ann"};
  QTest::newRow("upper case typed") << "JO" << "" << "" << "firstname LIKE 'JO%'"
                                    << QStringList{"joan", "Jonas", "John", "Jo Ann"};
  // The blank stays in the pattern: "jo %" needs a space after "jo", so only "Jo Ann" passes.
  QTest::newRow("trailing blank is part of the pattern")
      << "jo " << "" << "" << "firstname LIKE 'jo %'" << QStringList{"Jo Ann"};
  // The conditions are joined straight after the closing quote, giving "'AND" with no space
  // between them.
  QTest::newRow("first name and extension, no blank before the second AND")
      << "jo" << "" << "1" << "firstname LIKE 'jo%'AND extensions LIKE '1%'" << QStringList{"joan", "Jonas"};
  QTest::newRow("all three") << "j" << "s" << "2"
                             << "firstname LIKE 'j%'AND lastname LIKE 's%'AND extensions LIKE '2%'"
                             << QStringList{"John"};
  // A leading star turns into % at the start as well as the usual trailing %, so "*son" matches
  // "son" anywhere.
  QTest::newRow("leading star: contains") << "" << "*son" << "" << "lastname LIKE '%son%'"
                                          << QStringList{"joan", "Jonas", "Mary"};
  QTest::newRow("star inside") << "" << "" << "1*5" << "extensions LIKE '1%5%'" << QStringList{"Jonas", "Jane"};
  // The quote is doubled inside the literal, so "O'B" becomes 'O''B%' and matches a single quote.
  QTest::newRow("quote matched as itself") << "" << "O'B" << "" << "lastname LIKE 'O''B%'"
                                           << QStringList{"Jo Ann"};
  QTest::newRow("quote anywhere") << "" << "*'" << "" << "lastname LIKE '%''%'" << QStringList{"Pat", "Jo Ann"};
  // An underscore passes through as LIKE's one-character wildcard: "J_n" takes "Jonas" and "Jane"
  // but not "John".
  QTest::newRow("underscore is one character") << "J_n" << "" << "" << "firstname LIKE 'J_n%'"
                                               << QStringList{"Jonas", "Jane"};
  // A typed % is not escaped; with the trailing % added it matches "n" anywhere in the first name.
  QTest::newRow("percent typed is a wildcard") << "%n" << "" << "" << "firstname LIKE '%n%'"
                                               << QStringList{"Anna", "joan", "Jonas", "Jane", "John", "Jo Ann"};
  QTest::newRow("no match") << "x" << "" << "" << "firstname LIKE 'x%'" << QStringList{};
  // Users without a last name never match a letter pattern, so "a" shows only "Jonas".
  QTest::newRow("empty last name never matches a letter") << "" << "a" << "" << "lastname LIKE 'a%'"
                                                          << QStringList{"Jonas"};
}

void TestFilterBar::expression() {
  QFETCH(QString, first);
  QFETCH(QString, last);
  QFETCH(QString, extension);
  QFETCH(QString, expression);
  QFETCH(QStringList, shown);
  // keyClicks types one key at a time, so the filter is rebuilt after each character and only the
  // final state is compared.
  QTest::keyClicks(w->EdFirstName, first);
  QTest::keyClicks(w->EdLastName, last);
  QTest::keyClicks(w->EdExtension, extension);
  QCOMPARE(UserTable->filter(), expression);
  QCOMPARE(UserTable->filtered(), !expression.isEmpty());
  QCOMPARE(shownFirstNames(), shown);
  // With "jo" typed the status reads "8 users · 4 shown"; with no filter it is just "8 users".
  QCOMPARE(statusRowCount(*w), expression.isEmpty() ? QStringLiteral("8 users")
                                                    : QStringLiteral("8 users \u00B7 %1 shown").arg(shown.size()));
}

// Names typed without their accents, against users whose names carry them
// (the last one decomposed: "e" and a combining acute).
void TestFilterBar::accents_data() {
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("last");
  QTest::addColumn<QString>("expression");
  QTest::addColumn<QStringList>("shown"); // first names, in the table's order (extensions)

  // The third user's name is "e" followed by a combining acute, so the accent is a separate code
  // point.
  const QString decomposed = QStringLiteral("Jose\u0301");
  QTest::newRow("jose") << "jose" << "" << "firstname LIKE 'jose%'" << QStringList{"José", "Joséphine", decomposed};
  // An accent typed in the pattern still matches both the precomposed and the decomposed
  // spellings.
  QTest::newRow("accent typed") << "JOSÉ" << "" << "firstname LIKE 'JOSÉ%'"
                                << QStringList{"José", "Joséphine", decomposed};
  QTest::newRow("francois") << "francois" << "" << "firstname LIKE 'francois%'" << QStringList{"François"};
  QTest::newRow("muller, not mueller") << "" << "muller" << "lastname LIKE 'muller%'" << QStringList{"José"};
  QTest::newRow("star keeps its meaning") << "" << "*lesa" << "lastname LIKE '%lesa%'" << QStringList{"Łukasz"};
  // The underscore takes "e" together with its combining accent as one letter, so the decomposed
  // name passes like "José".
  QTest::newRow("underscore is one letter with its accent")
      << "jos_" << "" << "firstname LIKE 'jos_%'" << QStringList{"José", "Joséphine", "Josh", decomposed};
  // Shows "_" and "*" combined: 'n_n%z%' needs "n", any one letter, "n", then a later "z".
  QTest::newRow("underscore then the end") << "" << "n_n*z" << "lastname LIKE 'n_n%z%'" << QStringList{"Joséphine"};
  QTest::newRow("two conditions") << "z" << "o" << "firstname LIKE 'z%'AND lastname LIKE 'o%'" << QStringList{"Zoë"};
}

void TestFilterBar::accents() {
  QFETCH(QString, first);
  QFETCH(QString, last);
  QFETCH(QString, expression);
  QFETCH(QStringList, shown);
  QTest::keyClicks(w->EdFirstName, first);
  QTest::keyClicks(w->EdLastName, last);
  // Accents are not stripped from the expression; they are handled only when the rows are matched.
  QCOMPARE(UserTable->filter(), expression); // the design's expression, accents and all
  QCOMPARE(shownFirstNames(), shown);
}

void TestFilterBar::everyKeystrokeRefills() {
  QTest::keyClick(w->EdFirstName, Qt::Key_J);
  // "J" leaves 5 of the 8 rows, "jo" 4, and "joh" only "John".
  QCOMPARE(shownFirstNames().size(), 5);
  QTest::keyClick(w->EdFirstName, Qt::Key_O);
  QCOMPARE(shownFirstNames().size(), 4);
  QTest::keyClick(w->EdFirstName, Qt::Key_H);
  QCOMPARE(shownFirstNames(), QStringList{QStringLiteral("John")});
  QCOMPARE(statusRowCount(*w), QStringLiteral("8 users \u00B7 1 shown"));
  // Backspace widens the filter again right away, from "joh" back to "jo".
  QTest::keyClick(w->EdFirstName, Qt::Key_Backspace);
  QCOMPARE(shownFirstNames().size(), 4);
  QCOMPARE(statusRowCount(*w), QStringLiteral("8 users \u00B7 4 shown"));
  // Sorting keeps the filter: the same rows in the new order.
  w->StringGridHeaderClick(w->StringGrid->columnByName(QStringLiteral("firstname")));
  // The same four rows, sorted on first name with case ignored: "Jo Ann" comes before "joan"
  // because the space sorts before "a".
  QCOMPARE(shownFirstNames(), (QStringList{"Jo Ann", "joan", "John", "Jonas"}));
}

void TestFilterBar::clearButtonsDropTheirCondition() {
  QTest::keyClicks(w->EdFirstName, QStringLiteral("jo"));
  QTest::keyClicks(w->EdLastName, QStringLiteral("*son"));
  QCOMPARE(shownFirstNames(), (QStringList{"joan", "Jonas"}));
  // ClearEditButton1 belongs to the last name: clearing it removes only that condition, and the
  // first-name one stays.
  w->ClearEditButton1->trigger(); // last name
  QVERIFY(w->EdLastName->text().isEmpty());
  QCOMPARE(UserTable->filter(), QStringLiteral("firstname LIKE 'jo%'"));
  QCOMPARE(shownFirstNames().size(), 4);
  w->ClearEditButton2->trigger(); // first name
  // Once all three edits are empty the filter text is empty and the table counts as unfiltered.
  QCOMPARE(UserTable->filter(), QString());
  QVERIFY(!UserTable->filtered());
  QCOMPARE(shownFirstNames().size(), 8);
  QTest::keyClicks(w->EdExtension, QStringLiteral("5"));
  QCOMPARE(shownFirstNames(), QStringList{QStringLiteral("Mary")});
  w->ClearEditButton3->trigger();
  QCOMPARE(shownFirstNames().size(), 8);
  QCOMPARE(statusRowCount(*w), QStringLiteral("8 users")); // no filter, no "shown"
}

void TestFilterBar::barOpensAndClosesKeepingTheFilter() {
  // Opened in init(): it grows to 56 in 0.2 s.
  QCOMPARE(w->SizeAnimation->duration(), 200);
  QCOMPARE(w->SizeAnimation->startValue().toInt(), 0);
  QCOMPARE(w->SizeAnimation->endValue().toInt(), 56);
  // QTRY_COMPARE waits, because the height reaches 56 only when the animation ends.
  QTRY_COMPARE(w->LayoutFilters->height(), 56);
  QTest::keyClicks(w->EdFirstName, QStringLiteral("jo"));

  QTest::mouseClick(w->BtnFiltres, Qt::LeftButton);
  // Closing hides the bar at once, while its height still shrinks to 0 through the animation.
  QVERIFY(w->LayoutFilters->isHidden());
  QCOMPARE(w->BtnFiltres->text(), QStringLiteral("Filters V"));
  // Closing the bar leaves the filter in force; only the edits are out of sight.
  QCOMPARE(shownFirstNames().size(), 4); // still filtered
  QTRY_COMPARE(w->LayoutFilters->height(), 0);

  QTest::mouseClick(w->BtnFiltres, Qt::LeftButton);
  QVERIFY(w->LayoutFilters->isVisible());
  // Reopening keeps the typed text, and the same four rows stay shown.
  QCOMPARE(w->EdFirstName->text(), QStringLiteral("jo"));
  QTRY_COMPARE(w->LayoutFilters->height(), 56);
  QCOMPARE(shownFirstNames().size(), 4);
}

void TestFilterBar::tabOrder() {
  w->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w));
  w->EdExtension->setFocus();
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->EdExtension));
  // Tab wraps from the extension edit, the last field, back to the first-name edit.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->EdFirstName));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->EdLastName));
  QCOMPARE(w->lblEdFirstName->text(), QStringLiteral("First name : "));
  QCOMPARE(w->Label1->text(), QStringLiteral("Last name : "));
  QCOMPARE(w->Label5->text(), QStringLiteral("Extension: "));
  // Each edit has a fixed place in the bar, so a layout change shows up here.
  QCOMPARE(w->EdFirstName->geometry(), QRect(120, 20, 169, 22));
  QCOMPARE(w->EdLastName->geometry(), QRect(432, 20, 206, 22));
  QCOMPARE(w->EdExtension->geometry(), QRect(752, 20, 169, 22));
}

QTEST_MAIN(TestFilterBar)
#include "test_filterbar.moc"
