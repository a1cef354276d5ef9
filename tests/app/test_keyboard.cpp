// The main window from the keyboard: the toolbar's shortcuts, Ctrl+F into
// the filter bar, Esc in a filter edit, the arrows and pages in the grid and
// Enter on a row. Real key events, through Qt's shortcut map, on an active
// window.
#include "APIWazo.h"
#include "FConfig.h"
#include "FLarkspan.h"
#include "FUser.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "SaveDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {
// Puts the pointer over a row. Qt drops a move to where the pointer already
// is (the place a previous test left it), so it comes from one pixel aside.
void pointAt(const TFMainLarkspan &w, int row) {
  const QPoint at = gridCellCentre(w, row, QStringLiteral("email"));
  QTest::mouseMove(w.StringGrid->viewport(), at + QPoint(1, 0));
  QTest::mouseMove(w.StringGrid->viewport(), at);
}

// The row's user as the user dialog shows it.
QString gridUser(const TFMainLarkspan &w, int row) {
  return QStringList{gridColumnTexts(w, QStringLiteral("firstname")).at(row),
                     gridColumnTexts(w, QStringLiteral("lastname")).at(row),
                     gridColumnTexts(w, QStringLiteral("email")).at(row)}
      .join(u'|');
}
} // namespace

class TestKeyboard : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();
  void toolbarShortcuts_data();
  void toolbarShortcuts();
  void f5Reloads();
  void ctrlFOpensTheBarAtTheFirstName();
  void escClearsAFilterEdit();
  void keysMoveTheSelection_data();
  void keysMoveTheSelection();
  void enterOpensTheKeyboardsRow_data();
  void enterOpensTheKeyboardsRow();

private:
  // Presses Enter in the grid; returns the user the dialog showed, empty
  // when none opened.
  QString enterOpens();
  int currentRow() const { return w->StringGrid->currentIndex().row(); }
  std::unique_ptr<MainWindowFixture> f;
  TFMainLarkspan *w = nullptr;
};

void TestKeyboard::init() {
  f.reset(); // a failed init is not followed by cleanup
  f = std::make_unique<MainWindowFixture>();
  w = f->startAndOpenWithUsers(60); // more rows than one page
  QVERIFY(w);
  QCOMPARE(w->StringGrid->RowCount(), 60);
  w->activateWindow(); // window shortcuts need the active window
  QVERIFY(QTest::qWaitForWindowActive(w));
}

void TestKeyboard::cleanup() {
  TSaveDialog::setAsker({});
  f.reset();
  w = nullptr;
}

void TestKeyboard::toolbarShortcuts_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("toolTip");
  QTest::newRow("F5 reloads") << int(Qt::Key_F5) << int(Qt::NoModifier) << "BtnReload"
                              << "Reload list from PBX (F5)";
  QTest::newRow("Ctrl+E exports") << int(Qt::Key_E) << int(Qt::ControlModifier) << "BntExport"
                                  << "Export the list (Ctrl+E)";
  QTest::newRow("Ctrl+, configures") << int(Qt::Key_Comma) << int(Qt::ControlModifier) << "BtnConfig"
                                     << "Configuration (Ctrl+,)";
}

// Each shortcut presses its button, wherever the focus is.
void TestKeyboard::toolbarShortcuts() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(QString, button);
  QFETCH(QString, toolTip);
  auto *target = w->findChild<QToolButton *>(button);
  QVERIFY(target);
  QCOMPARE(target->toolTip(), toolTip);
  int asked = 0;
  TSaveDialog::setAsker([&](QWidget *, const QStringList &, const QString &) {
    ++asked;
    return QString(); // cancelled
  });
  ModalDriver driver;
  int configOpened = 0;
  std::function<void(TFormConfig *)> closeConfig = [&](TFormConfig *dialog) {
    ++configOpened;
    driver.nextOf<TFormConfig>(closeConfig);
    dialog->close();
  };
  driver.nextOf<TFormConfig>(closeConfig);
  QSignalSpy clicked(target, &QToolButton::clicked);
  w->StringGrid->setFocus();
  QTest::keyClick(w->StringGrid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  // Also while typing in a filter edit, whose own keys (Ctrl+E goes to the
  // end of the line) give way to the window's.
  QTest::mouseClick(w->BtnFiltres, Qt::LeftButton);
  w->EdFirstName->setFocus();
  QTest::keyClicks(w->EdFirstName, QStringLiteral("ab"));
  w->activateWindow(); // back from a dialog, as a window manager does
  QTRY_VERIFY(w->isActiveWindow());
  QTest::keyClick(w->EdFirstName, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QCOMPARE(clicked.count(), 2);
  QCOMPARE(asked, button == QLatin1String("BntExport") ? 2 : 0);
  QCOMPARE(configOpened, button == QLatin1String("BtnConfig") ? 2 : 0);
  QVERIFY(!FormConfig->isVisible());
}

void TestKeyboard::f5Reloads() {
  QVERIFY(f->fake.clearRequests());
  QSignalSpy reloads(w, &TFMainLarkspan::reloadFinished);
  QTest::keyClick(w, Qt::Key_F5);
  QCOMPARE(reloads.count(), 1);
  QCOMPARE(f->fake.requests("GET", "/api/confd/1.1/users").size(), 1);
}

void TestKeyboard::ctrlFOpensTheBarAtTheFirstName() {
  QCOMPARE(w->BtnFiltres->toolTip(), QStringLiteral("Open/close the filters interface (Ctrl+F)"));
  QVERIFY(w->LayoutFilters->isHidden());
  w->StringGrid->setFocus();
  QTest::keyClick(w->StringGrid, Qt::Key_F, Qt::ControlModifier);
  QVERIFY(w->LayoutFilters->isVisible());
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->EdFirstName));
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
  QCOMPARE(UserTable->filter(), QStringLiteral("firstname LIKE 'x%'"));

  // Pressed again with the bar open: the bar stays, the first-name edit
  // takes the focus with its text selected, so typing replaces it.
  w->EdExtension->setFocus();
  QTest::keyClick(w->EdExtension, Qt::Key_F, Qt::ControlModifier);
  QVERIFY(w->LayoutFilters->isVisible());
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->EdFirstName));
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("jo"));
  QCOMPARE(w->EdFirstName->text(), QStringLiteral("jo"));
  QCOMPARE(UserTable->filter(), QStringLiteral("firstname LIKE 'jo%'"));
}

void TestKeyboard::escClearsAFilterEdit() {
  QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(w->EdFirstName, QStringLiteral("j"));
  QTest::keyClicks(w->EdLastName, QStringLiteral("*a"));
  const int both = w->StringGrid->RowCount();
  QVERIFY(both < 60);
  QTest::keyClick(w->EdLastName, Qt::Key_Escape);
  QVERIFY(w->EdLastName->text().isEmpty());
  QCOMPARE(UserTable->filter(), QStringLiteral("firstname LIKE 'j%'")); // its condition dropped at once
  QVERIFY(w->StringGrid->RowCount() >= both);
  QCOMPARE(w->EdFirstName->text(), QStringLiteral("j"));
  // An empty edit leaves Esc alone; the other edit keeps its text.
  QTest::keyClick(w->EdLastName, Qt::Key_Escape);
  QCOMPARE(w->EdFirstName->text(), QStringLiteral("j"));
  QTest::keyClick(w->EdFirstName, Qt::Key_Escape);
  QVERIFY(!UserTable->filtered());
  QCOMPARE(w->StringGrid->RowCount(), 60);
  QVERIFY(w->LayoutFilters->isVisible());
}

void TestKeyboard::keysMoveTheSelection_data() {
  // Keys with their modifiers, as QKeyCombination::toCombined().
  QTest::addColumn<QList<int>>("keys");
  QTest::addColumn<int>("row"); // -1: about one page further
  const int down = Qt::Key_Down, up = Qt::Key_Up, pageDown = Qt::Key_PageDown;
  const int first = (Qt::CTRL | Qt::Key_Home).toCombined(), last = (Qt::CTRL | Qt::Key_End).toCombined();
  QTest::newRow("down twice") << QList<int>{down, down} << 2;
  QTest::newRow("down three times, up once") << QList<int>{down, down, down, up} << 2;
  QTest::newRow("up stays at the first row") << QList<int>{up} << 0;
  QTest::newRow("page down") << QList<int>{pageDown} << -1;
  QTest::newRow("page down twice") << QList<int>{pageDown, pageDown} << -2;
  QTest::newRow("last row, page down stays there") << QList<int>{last, pageDown} << 59;
  QTest::newRow("last row, then the first") << QList<int>{last, first} << 0;
}

// Starting from the first row, selected by the pointer, which stays over
// the grid while the keys move on and the grid scrolls under it.
void TestKeyboard::keysMoveTheSelection() {
  QFETCH(QList<int>, keys);
  QFETCH(int, row);
  pointAt(*w, 0);
  QTRY_COMPARE(currentRow(), 0);
  const int page = w->StringGrid->rowAt(w->StringGrid->viewport()->height() - 1); // last row in sight
  QVERIFY2(page > 5 && page < 50, "a page is several rows, not all");
  w->StringGrid->setFocus();
  for (int key : keys) {
    const QKeyCombination combination = QKeyCombination::fromCombined(key);
    QTest::keyClick(w->StringGrid, combination.key(), combination.keyboardModifiers());
  }
  if (row < 0) {
    const int pages = -row;
    QVERIFY2(currentRow() >= pages * page - pages && currentRow() <= pages * (page + 1),
             qPrintable(QStringLiteral("row %1, page %2").arg(currentRow()).arg(page)));
    row = currentRow();
  }
  QCOMPARE(currentRow(), row);
  QVERIFY(w->StringGrid->selectionModel()->isRowSelected(row, QModelIndex()));
  QCOMPARE(w->StringGrid->selectionModel()->selectedRows().size(), 1);
  // Scrolled into sight.
  QVERIFY(w->StringGrid->viewport()->rect().intersects(w->StringGrid->visualRect(w->StringGrid->currentIndex())));
  QCoreApplication::processEvents(); // nothing pending moves it back to the pointer
  QCOMPARE(currentRow(), row);
}

QString TestKeyboard::enterOpens() {
  QString shown;
  ModalDriver driver;
  driver.nextOf<TFFormUser>([&](TFFormUser *dialog) {
    shown = QStringList{dialog->EdFirstName->text(), dialog->EdLastName->text(), dialog->EdEmail->text()}.join(u'|');
    dialog->close(); // unchanged: nothing sent, no reload
  });
  QTest::keyClick(w->StringGrid, Qt::Key_Return);
  return shown;
}

void TestKeyboard::enterOpensTheKeyboardsRow_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
  QTest::newRow("Enter of the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

void TestKeyboard::enterOpensTheKeyboardsRow() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  // The pointer selects a row and stays over the grid; the keyboard moves
  // on from there; Enter opens the row the keyboard reached.
  pointAt(*w, 1);
  QTRY_COMPARE(currentRow(), 1);
  w->StringGrid->setFocus();
  QTest::keyClick(w->StringGrid, Qt::Key_Down);
  QTest::keyClick(w->StringGrid, Qt::Key_Down);
  QCOMPARE(currentRow(), 3);

  QString shown;
  ModalDriver driver;
  driver.nextOf<TFFormUser>([&](TFFormUser *dialog) {
    shown = QStringList{dialog->EdFirstName->text(), dialog->EdLastName->text(), dialog->EdEmail->text()}.join(u'|');
    dialog->close(); // unchanged: nothing sent, no reload
  });
  QVERIFY(f->fake.clearRequests());
  QTest::keyClick(w->StringGrid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QCOMPARE(driver.fired(), 1);
  QCOMPARE(shown, gridUser(*w, 3));
  QVERIFY(f->fake.requests("GET").isEmpty());

  // Back in the grid after the dialog: the keyboard goes on from that row.
  QCOMPARE(currentRow(), 3);
  QTest::keyClick(w->StringGrid, Qt::Key_PageDown);
  const int paged = currentRow();
  QVERIFY(paged > 3);
  QCOMPARE(enterOpens(), gridUser(*w, paged));
  // And the pointer still moves the selection.
  const int topRow = w->StringGrid->rowAt(10);
  pointAt(*w, topRow);
  QTRY_COMPARE(currentRow(), topRow);
  QCOMPARE(enterOpens(), gridUser(*w, currentRow()));
}

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
