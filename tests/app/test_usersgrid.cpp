// The users grid: sort by header, bold header, moved columns, the pointer
// selection and the row click that opens the user dialog.
#include "APIWazo.h"
#include "FLarkspan.h"
#include "FUser.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {
// Reads the font the model gives the header section of `field`, found by column name and then
// logical index; the tests treat a bold font as the mark of the column the table is sorted by.
QFont headerFont(const TFMainLarkspan &w, const QString &field) {
  const int c = w.StringGrid->columnIndex(w.StringGrid->columnByName(field));
  return w.StringGrid->model()->headerData(c, Qt::Horizontal, Qt::FontRole).value<QFont>();
}

// Clicks the middle of the header section of `field`, half-way down the header, as a user would to
// sort.
void clickHeader(TFMainLarkspan &w, const QString &field) {
  QHeaderView *header = w.StringGrid->horizontalHeader();
  const int logical = w.StringGrid->columnIndex(w.StringGrid->columnByName(field));
  // Row 0 of the column is scrolled into view first, so that the section's viewport position lies
  // inside the header and the click lands on this column rather than off the visible area.
  w.StringGrid->scrollTo(w.StringGrid->model()->index(0, logical));
  const int x = header->sectionViewportPosition(logical) + header->sectionSize(logical) / 2;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
}
} // namespace

// Every test starts from a fresh window loaded from the same eight-user file, so sorts, filters
// and moved columns from one test never reach the next.
class TestUsersGrid : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();
  void sortByHeader_data();
  void sortByHeader();
  void boldHeaderFollowsLastSort();
  void sortAndFilterSurviveReload();
  void movedColumnKeepsItsField();
  void columnSetupRunsOnce();
  void selectionFollowsPointer();
  void rowClickOpensUser_data();
  void rowClickOpensUser();
  void rowWithoutUuidOpensNothing();
  void changeSentReloads();
  void bidiControlsShownInert_data();
  void bidiControlsShownInert();

private:
  // Owned here so that both init and cleanup can destroy the window and its fake exchange by
  // resetting it.
  std::unique_ptr<MainWindowFixture> f;
  TFMainLarkspan *w = nullptr;
};

void TestUsersGrid::init() {
  f.reset(); // a failed init is not followed by cleanup
  f = std::make_unique<MainWindowFixture>();
  w = f->startAndOpen(QStringLiteral("app/grid-users.json"));
  QVERIFY(w);
  // Every row of `sortByHeader_data` lists eight texts because of this count.
  QCOMPARE(w->StringGrid->RowCount(), 8);
}

void TestUsersGrid::cleanup() {
  f.reset();
  w = nullptr;
}

// `clicks` are the headers clicked in order, `spec` is the table's expected sort as
// `indexFieldNames` reports it (":D" for descending), and `texts` is the column of `field` read
// from top to bottom.
void TestUsersGrid::sortByHeader_data() {
  QTest::addColumn<QStringList>("clicks");
  QTest::addColumn<QString>("spec");
  QTest::addColumn<QString>("field");
  QTest::addColumn<QStringList>("texts");
  // The table starts sorted by extensions, so its first click turns it round.
  QTest::newRow("extensions, first click descending")
      << QStringList{"extensions"} << "extensions:D"
      << "extensions" << QStringList{"51", "3", "20", "150", "125", "1000", "100", ""};
  // The extensions are compared as text, so the empty cell comes first and "20" comes after "150":
  // the first characters '2' and '1' decide it before length does.
  QTest::newRow("extensions twice, ascending as text")
      << QStringList{"extensions", "extensions"} << "extensions"
      << "extensions" << QStringList{"", "100", "1000", "125", "150", "20", "3", "51"};
  // Case is ignored: "Jo Ann" comes before "joan" because the space after "jo" sorts below 'a',
  // and "joan" comes before "John" because 'a' sorts below 'h'.
  QTest::newRow("firstname once, ascending, case ignored")
      << QStringList{"firstname"} << "firstname"
      << "firstname" << QStringList{"Anna", "Jane", "Jo Ann", "joan", "John", "Jonas", "Mary", "Pat"};
  QTest::newRow("firstname twice, descending")
      << QStringList{"firstname", "firstname"} << "firstname:D"
      << "firstname" << QStringList{"Pat", "Mary", "Jonas", "John", "joan", "Jo Ann", "Jane", "Anna"};
  QTest::newRow("firstname three times, ascending again")
      << QStringList{"firstname", "firstname", "firstname"} << "firstname"
      << "firstname" << QStringList{"Anna", "Jane", "Jo Ann", "joan", "John", "Jonas", "Mary", "Pat"};
  // A click on another field resets the direction, so returning to lastname sorts it ascending
  // again, not descending.
  QTest::newRow("lastname, email, lastname: ascending")
      << QStringList{"lastname", "email", "lastname"} << "lastname"
      << "lastname" << QStringList{"", "Anderson", "D'Arcy", "Doe", "Johnson", "O'Brien", "Smith", "Sonnier"};
  QTest::newRow("lastname then email") << QStringList{"lastname", "email"} << "email"
                                       << "email"
                                       << QStringList{"",
                                                      "ann@example.com",
                                                      "bj@example.com",
                                                      "joan@example.com",
                                                      "jonas@example.com",
                                                      "mary@example.com",
                                                      "pat@example.com",
                                                      "zz.john@example.com"};
}

void TestUsersGrid::sortByHeader() {
  QFETCH(QStringList, clicks);
  QFETCH(QString, spec);
  QFETCH(QString, field);
  QFETCH(QStringList, texts);
  for (const QString &click : clicks)
    clickHeader(*w, click);
  // The sort the table reports must match the header clicks, not only the order of the column read
  // back.
  QCOMPARE(UserTable->indexFieldNames(), spec);
  QCOMPARE(gridColumnTexts(*w, field), texts);
  // Every column still shows its own field, row by row.
  const QStringList uuids = gridColumnTexts(*w, QStringLiteral("uuid"));
  const QStringList firsts = gridColumnTexts(*w, QStringLiteral("firstname"));
  // After any sort, John's row still carries John's uuid, so cells move with their row and do not
  // stay in place while one column is reordered.
  for (int r = 0; r < uuids.size(); ++r)
    if (firsts[r] == QLatin1String("John"))
      QCOMPARE(uuids[r], QStringLiteral("c1a9f3d0-0001-4000-8000-000000000001"));
}

// No header starts bold, even though the table starts sorted by extensions; a header becomes bold
// only after it is clicked.
void TestUsersGrid::boldHeaderFollowsLastSort() {
  for (TGridColumn *column : w->StringGrid->Columns())
    QVERIFY2(!headerFont(*w, column->objectName()).bold(), qPrintable(column->objectName()));
  clickHeader(*w, QStringLiteral("lastname"));
  QVERIFY(headerFont(*w, QStringLiteral("lastname")).bold());
  clickHeader(*w, QStringLiteral("email"));
  QVERIFY(headerFont(*w, QStringLiteral("email")).bold());
  // After a second field is clicked, exactly one header may be bold, so the mark moves and does
  // not pile up.
  int bold = 0;
  for (TGridColumn *column : w->StringGrid->Columns())
    bold += headerFont(*w, column->objectName()).bold() ? 1 : 0;
  QCOMPARE(bold, 1);
  // Descending shows the same mark.
  clickHeader(*w, QStringLiteral("email"));
  QVERIFY(headerFont(*w, QStringLiteral("email")).bold());
}

// The descending sort and the "jo" filter must both survive a full reload, together with the bold
// header that marks the sort.
void TestUsersGrid::sortAndFilterSurviveReload() {
  clickHeader(*w, QStringLiteral("firstname"));
  clickHeader(*w, QStringLiteral("firstname"));
  w->BtnFiltresClick(nullptr);
  QTest::keyClicks(w->EdFirstName, QStringLiteral("jo"));
  // This is the descending order from the firstname sort data with only the names that begin with
  // "jo", case ignored.
  const QStringList shown{"Jonas", "John", "joan", "Jo Ann"};
  QCOMPARE(gridColumnTexts(*w, QStringLiteral("firstname")), shown);
  QVERIFY(f->reloadAndWait());
  QCOMPARE(UserTable->indexFieldNames(), QStringLiteral("firstname:D"));
  QVERIFY(UserTable->filtered());
  QCOMPARE(gridColumnTexts(*w, QStringLiteral("firstname")), shown);
  QVERIFY(headerFont(*w, QStringLiteral("firstname")).bold());
}

// The e-mail section is moved to visual place 1 through the header itself; the check is that a
// refill of the grid keeps both the moved place and the field that the moved column shows.
void TestUsersGrid::movedColumnKeepsItsField() {
  QHeaderView *header = w->StringGrid->horizontalHeader();
  const int email = w->StringGrid->columnIndex(w->StringGrid->columnByName(QStringLiteral("email")));
  const int before = gridColumnTexts(*w, QStringLiteral("email")).size();
  header->moveSection(header->visualIndex(email), 1); // first visible place
  QCOMPARE(header->logicalIndex(1), email);
  // A sort refills every cell, which is where a moved column could start showing another field's
  // data.
  clickHeader(*w, QStringLiteral("lastname")); // a refill
  QCOMPARE(header->logicalIndex(1), email);
  const QStringList emails = gridColumnTexts(*w, QStringLiteral("email"));
  QCOMPARE(emails.size(), before);
  for (const QString &text : emails)
    QVERIFY(text.isEmpty() || text.contains(QLatin1Char('@')));
  // What the user sees at that place is the e-mail of the row.
  const QModelIndex shownFirst = w->StringGrid->model()->index(1, header->logicalIndex(1));
  // Model row 1 is read at the moved column's logical index, so this is the text the user sees in
  // the moved place.
  QCOMPARE(shownFirst.data().toString(), QStringLiteral("jonas@example.com")); // Anderson, after the empty name
}

// Calling the show handler again sets up the grid and reloads a second time; the column count and
// the eight rows must stay the same.
void TestUsersGrid::columnSetupRunsOnce() {
  QCOMPARE(w->StringGrid->ColumnCount(), 11);
  w->FormShow(nullptr); // a second set-up (and reload) adds no column
  QCOMPARE(w->StringGrid->ColumnCount(), 11);
  QCOMPARE(w->StringGrid->RowCount(), 8);
}

// Hovering alone moves the current row and the selection; moving on to row 5 must leave row 3
// unselected, so at most one row follows the pointer.
void TestUsersGrid::selectionFollowsPointer() {
  QTest::mouseMove(w->StringGrid->viewport(), gridCellCentre(*w, 3, QStringLiteral("lastname")));
  QTRY_COMPARE(w->StringGrid->currentIndex().row(), 3);
  QVERIFY(w->StringGrid->selectionModel()->isRowSelected(3, QModelIndex()));
  QTest::mouseMove(w->StringGrid->viewport(), gridCellCentre(*w, 5, QStringLiteral("lastname")));
  QTRY_COMPARE(w->StringGrid->currentIndex().row(), 5);
  QVERIFY(!w->StringGrid->selectionModel()->isRowSelected(3, QModelIndex()));
}

void TestUsersGrid::rowClickOpensUser_data() {
  QTest::addColumn<bool>("doubleClick");
  QTest::newRow("click") << false;
  QTest::newRow("double click") << true;
}

void TestUsersGrid::rowClickOpensUser() {
  QFETCH(bool, doubleClick);
  const QStringList firsts = gridColumnTexts(*w, QStringLiteral("firstname"));
  const int row = int(firsts.indexOf(QStringLiteral("John")));
  // The requests of the start-up load are cleared, so the counts at the end cover only the click
  // and the dialog.
  QVERIFY(f->fake.clearRequests());
  ModalDriver driver;
  QString first, last, email, did, permission, extension;
  int opened = 0;
  std::function<void(TFFormUser *)> readAndClose = [&](TFFormUser *dialog) {
    ++opened;
    // Re-armed before anything else, so that a second open caused by the double click is also read
    // and closed and does not stay modal.
    driver.nextOf<TFFormUser>(readAndClose); // a double click may open it again
    first = dialog->EdFirstName->text();
    last = dialog->EdLastName->text();
    email = dialog->EdEmail->text();
    did = dialog->CBBDid->currentText();
    permission = dialog->CBBPermission->currentText();
    extension = dialog->CBBExtension->currentText();
    dialog->close();
  };
  driver.nextOf<TFFormUser>(readAndClose);
  // A double click is sent as a press, the double click, then a release, so the grid sees the same
  // event sequence a real second press gives.
  if (doubleClick) {
    // The second press of a double click, then the double click itself.
    const QPoint at = gridCellCentre(*w, row, QStringLiteral("email"));
    QTest::mousePress(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  } else {
    QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      gridCellCentre(*w, row, QStringLiteral("email")));
  }
  // At least one open is required, but more than one is allowed, since a double click may open the
  // dialog twice.
  QVERIFY(opened >= 1);
  QVERIFY(!FFormUser->isVisible());
  QCOMPARE(first, QStringLiteral("John"));
  QCOMPARE(last, QStringLiteral("Smith"));
  QCOMPARE(email, QStringLiteral("zz.john@example.com"));
  QCOMPARE(did, QStringLiteral("0123456789"));
  QCOMPARE(permission, QStringLiteral("Internal"));
  QCOMPARE(extension, QStringLiteral("20"));
  // Closed without a change: nothing sent, no reload.
  QCOMPARE(f->fake.requests("PUT").size(), 0);
  QCOMPARE(f->fake.requests("GET").size(), 0);
}

// Pat's row has no uuid, so a click on it must open no window at all.
void TestUsersGrid::rowWithoutUuidOpensNothing() {
  const int row = int(gridColumnTexts(*w, QStringLiteral("firstname")).indexOf(QStringLiteral("Pat")));
  QVERIFY(row >= 0);
  QVERIFY(gridColumnTexts(*w, QStringLiteral("uuid")).at(row).isEmpty());
  ModalDriver driver;
  // The predicate matches any window, so anything that opens would be closed and counted.
  driver.next([](QWidget *) { return true; }, [](QWidget *window) { window->close(); });
  QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier,
                    gridCellCentre(*w, row, QStringLiteral("firstname")));
  // Lets any queued open happen before `fired` is checked, so a dialog opened later in the event
  // loop would still be caught.
  QCoreApplication::processEvents();
  QCOMPARE(driver.fired(), 0);
  QVERIFY(!FFormUser->isVisible());
}

// Saving a new first name must send exactly one update for this user and trigger one reload, whose
// single users list then shows "Janet".
void TestUsersGrid::changeSentReloads() {
  const int row = int(gridColumnTexts(*w, QStringLiteral("firstname")).indexOf(QStringLiteral("Jane")));
  QVERIFY(f->fake.clearRequests());
  ModalDriver driver;
  driver.nextOf<TFFormUser>([](TFFormUser *dialog) {
    dialog->EdFirstName->setText(QStringLiteral("Janet"));
    dialog->close();
  });
  QSignalSpy reloads(w, &TFMainLarkspan::reloadFinished);
  QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier,
                    gridCellCentre(*w, row, QStringLiteral("lastname")));
  QCOMPARE(driver.fired(), 1);
  QCOMPARE(reloads.count(), 1);
  QCOMPARE(f->fake.requests("PUT", "/api/confd/1.1/users/5").size(), 1);
  QCOMPARE(f->fake.requests("GET", "/api/confd/1.1/users").size(), 1);
  QVERIFY(gridColumnTexts(*w, QStringLiteral("firstname")).contains(QStringLiteral("Janet")));
}

void TestUsersGrid::bidiControlsShownInert_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("shown");
  QTest::newRow("right-to-left override") << QString::fromUtf8("\u202Etxt.exe") << "[RLO]txt.exe";
  QTest::newRow("embedding closed early") << QString::fromUtf8("a\u202Bb\u202Cc") << "a[RLE]b[PDF]c";
  QTest::newRow("isolate and mark") << QString::fromUtf8("\u2067x\u2069\u200F") << "[RLI]x[PDI][RLM]";
  QTest::newRow("right-to-left letters stay letters") << QString::fromUtf8("\u05D3\u05E0\u05D4") // Dana in Hebrew
                                                      << QString::fromUtf8("\u05D3\u05E0\u05D4");
}

// A name cannot reorder the rest of its cell: its controls are shown by name
// in the grid, while the table keeps the value as the exchange gave it.
void TestUsersGrid::bidiControlsShownInert() {
  QFETCH(QString, name);
  QFETCH(QString, shown);
  const int field = UserTable->fieldIndex(QStringLiteral("firstname"));
  const int column = w->StringGrid->columnIndex(w->StringGrid->columnByName(QStringLiteral("firstname")));
  // The raw name is written straight into the table at row 0 and the grid is refilled from it.
  UserTable->setValue(0, field, name);
  w->RefreshGrid();
  int row = -1;
  // The row is found through `Cells`, which holds the value exactly as stored; table row 0 need
  // not be grid row 0 under the current sort.
  for (int r = 0; r < w->StringGrid->RowCount() && row < 0; ++r)
    if (w->StringGrid->Cells(column, r) == name)
      row = r;
  QVERIFY(row >= 0);
  // The model's display text for that same cell must be the marked form, so the stored value and
  // the shown value differ only in how the controls appear.
  QCOMPARE(w->StringGrid->model()->index(row, column).data().toString(), shown);
}

QTEST_MAIN(TestUsersGrid)
#include "test_usersgrid.moc"
