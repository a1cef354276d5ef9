// The main window's reload in phases: rows before the full list, the grid
// at the end as the lists read one by one give it, a cancel that keeps the
// previous grid.
#include "APIWazo.h"
#include "FBatch.h"
#include "FHistory.h"
#include "FImport.h"
#include "FLarkspan.h"
#include "FUser.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "ReloadCompare.h"
#include "TestFiles.h"
#include "TXLSExport.h"
#include "Typing.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <functional>

Q_DECLARE_METATYPE(TReloadPhase)

namespace {
const QString SummaryTarget = QStringLiteral("/api/confd/1.1/users?view=summary");
const QString UsersPath = QStringLiteral("/api/confd/1.1/users");

const QStringList Fields = {"firstname",  "lastname",  "email", "call_permissions",
                            "extensions", "caller_id", "did",   "outgoing_caller_id",
                            "id",         "uuid"};

// Every row of the grid, its cells in the fields' order.
QStringList gridRows(const TFMainLarkspan &w) {
  QList<QStringList> columns;
  for (const QString &field : Fields)
    columns << gridColumnTexts(w, field);
  QStringList rows;
  for (int r = 0; r < w.StringGrid->RowCount(); ++r) {
    QStringList cells;
    for (const QStringList &column : columns)
      cells << column.value(r);
    rows << cells.join(QLatin1Char('|'));
  }
  return rows;
}
} // namespace

class TestReloadWindow : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { qRegisterMetaType<TReloadPhase>(); }
  void cleanup() { TFormImport::setFileAsker({}); }
  void gridAsListsOneByOne();
  void rowsBeforeTheFullList();
  void usableAfterAChange_data();
  void usableAfterAChange();
  void widthsFittedWithTheSummary();
};

// The grid the phased reload leaves is the one the lists read one by one
// give, cell for cell.
void TestReloadWindow::gridAsListsOneByOne() {
  MainWindowFixture f;
  QVERIFY(f.startFakeWithUsers(400));
  // The lists read one by one, into the program's table, before any window.
  createPortConfig();
  f.fake.configure(*PortConfig);
  CreateUserTable();
  QVERIFY(reloadcompare::loadListsOneByOne(*PortConfig));
  QStringList reference;
  for (int row : UserTable->visibleRows()) {
    QStringList cells;
    for (const QString &field : Fields)
      cells << UserTable->value(row, UserTable->findField(field));
    reference << cells.join(QLatin1Char('|'));
  }
  FreeDirectory();
  releasePortConfig();

  TFMainLarkspan *w = f.openWindows();
  QVERIFY(w);
  QCOMPARE(gridRows(*w).size(), 400);
  QCOMPARE(gridRows(*w), reference);
  QVERIFY(f.reloadAndWait());
  QCOMPARE(gridRows(*w), reference);
}

// The summary's rows are in the grid while the full list is read; the
// status line says what is still loading; a cancel then brings back the
// grid as it was.
void TestReloadWindow::rowsBeforeTheFullList() {
  MainWindowFixture f;
  TFMainLarkspan *w = f.startAndOpenWithUsers(200);
  QVERIFY(w);
  const QStringList before = gridRows(*w);
  const QStringList firstNames = gridColumnTexts(*w, QStringLiteral("firstname"));
  QVERIFY(f.fake.asOtherAdmin(QStringLiteral("PUT"), QStringLiteral("/api/confd/1.1/users/3"),
                              R"({"firstname": "Renamed"})"));

  QStringList namesWhileLoading, callerIdsWhileLoading;
  QString lineWhileLoading;
  bool usable = false;
  connect(w, &TFMainLarkspan::reloadPhaseRead, this, [&](TReloadPhase phase) {
    if (phase != TReloadPhase::Extensions)
      return;
    namesWhileLoading = gridColumnTexts(*w, QStringLiteral("firstname"));
    callerIdsWhileLoading = gridColumnTexts(*w, QStringLiteral("caller_id"));
    lineWhileLoading = statusOutcome(*w);
    usable = w->StringGrid->isEnabled() && w->EdFirstName->isEnabled() && w->BtnCancel->isVisible();
    w->BtnCancel->click(); // the full list is not asked for
  });
  QVERIFY(f.reloadAndWait());
  QVERIFY(namesWhileLoading.contains(QStringLiteral("Renamed")));
  QCOMPARE(namesWhileLoading.size(), firstNames.size());
  QVERIFY(!callerIdsWhileLoading.join(QString()).isEmpty()); // kept from the grid before
  QVERIFY2(lineWhileLoading.contains(QStringLiteral("Loading caller ids")), qPrintable(lineWhileLoading));
  QVERIFY(usable);
  QCOMPARE(f.fake.requests("GET", UsersPath.toLatin1()).size(), 1); // the first load's list only
  QCOMPARE(f.fake.requests("GET", SummaryTarget.toLatin1()).size(), 2);
  QCOMPARE(gridRows(*w), before);
  QCOMPARE(statusOutcome(*w), QStringLiteral("Reload cancelled by the user; the list is as it was"));
}

namespace {
// One change made from a window; the reload that follows it is the one
// looked at. `make` calls `hold` just before the change that leads to that
// reload. `whileHeld` runs while the users list is held back, before the
// main window is tried (the history, open beside the reload: it is closed).
using Hold = std::function<void()>;
struct Change {
  std::function<void(MainWindowFixture &, TFMainLarkspan &, ModalDriver &, const Hold &)> make;
  std::function<void(TFMainLarkspan &)> whileHeld;
};

// The user dialog of `row`: a new e-mail, closed (which saves).
void editEmail(TFMainLarkspan &w, ModalDriver &driver, int row, const QString &email) {
  driver.nextOf<TFFormUser>([email](TFFormUser *dialog) {
    typeInto(dialog->EdEmail, email);
    dialog->close();
  });
  QTest::mouseClick(w.StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier, gridCellCentre(w, row, "email"));
}

int columnOf(const TFMainLarkspan &w, const QString &field) {
  for (int c = 0; c < w.StringGrid->ColumnCount(); ++c)
    if (w.StringGrid->Column(c)->objectName() == field)
      return c;
  return -1;
}
} // namespace

Q_DECLARE_METATYPE(Change)

// The reload after a single edit, a batch, an import and an undo from the
// history leaves the window usable while the exchange holds the users list
// back: the grid scrolls, sorts, filters and selects; a command that needs
// the whole list says that it waits, and runs once the list is read. The
// history, open beside the reload after an undo, takes input too, its undo
// waiting for the list.
void TestReloadWindow::usableAfterAChange_data() {
  QTest::addColumn<Change>("change");
  QTest::newRow("single edit") << Change{
      [](MainWindowFixture &, TFMainLarkspan &w, ModalDriver &driver, const Hold &hold) {
        hold();
        editEmail(w, driver, 2, QStringLiteral("single.edit@example.net"));
      },
      {}};
  QTest::newRow("batch") << Change{[](MainWindowFixture &, TFMainLarkspan &w, ModalDriver &driver, const Hold &hold) {
                                     QTest::mouseClick(w.BtnSelect, Qt::LeftButton);
                                     QTest::mouseClick(w.StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier,
                                                       gridCellCentre(w, 1, "CheckColumn1"));
                                     driver.nextOf<TFormBatch>([](TFormBatch *dialog) {
                                       dialog->CBBBatchPermission->setCurrentIndex(dialog->CBBBatchPermission->count() -
                                                                                   1);
                                       QTest::mouseClick(dialog->BtnApply, Qt::LeftButton);
                                       dialog->close();
                                     });
                                     hold();
                                     QTest::mouseClick(w.BtnChangeSelected, Qt::LeftButton);
                                   },
                                   {}};
  QTest::newRow("import") << Change{
      [](MainWindowFixture &f, TFMainLarkspan &w, ModalDriver &driver, const Hold &hold) {
        // The list exported, one address changed in the file.
        const QString exported = f.dir.filePath("users.csv");
        QCOMPARE(ExportDataSet(*UserTable, exported), exported);
        const QString email = UserOfTableRow(4).email;
        QVERIFY(!email.isEmpty());
        // The export writes UTF-16 with a byte-order mark; so does the edit.
        QString text = QStringDecoder(QStringConverter::Utf16LE).decode(readFileBytes(exported));
        QCOMPARE(text.count(email), 1);
        text.replace(email, QStringLiteral("imported@example.net"));
        const QString edited = f.dir.filePath("edited.csv");
        QVERIFY(writeFileBytes(
            edited, QStringEncoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom).encode(text)));
        TFormImport::setFileAsker([edited](QWidget *, const QStringList &) { return edited; });
        driver.nextOf<TFormImport>([](TFormImport *dialog) {
          QTest::mouseClick(dialog->BtnApplyImport, Qt::LeftButton);
          dialog->close();
        });
        hold();
        QTest::mouseClick(w.BtnImport, Qt::LeftButton);
      },
      {}};
  QTest::newRow("undo from the history") << Change{
      [](MainWindowFixture &, TFMainLarkspan &w, ModalDriver &driver, const Hold &hold) {
        // An edit first, its own reload let through.
        QSignalSpy reloads(&w, &TFMainLarkspan::reloadFinished);
        editEmail(w, driver, 3, QStringLiteral("to.undo@example.net"));
        QTRY_COMPARE(reloads.count(), 1);
        driver.nextOf<TFormHistory>([&driver, hold](TFormHistory *history) {
          driver.nextOf<TFormBatch>([hold](TFormBatch *undo) {
            QTest::mouseClick(undo->BtnApply, Qt::LeftButton);
            hold();
            undo->close();
          });
          history->GridHistory->selectRow(0);
          QTest::mouseClick(history->BtnUndoChange, Qt::LeftButton);
        });
        QTest::mouseClick(w.BtnHistory, Qt::LeftButton);
      },
      [](TFMainLarkspan &w) {
        TFormHistory *history = w.FormHistory;
        QVERIFY(history->isVisible());
        QVERIFY(history->LblListLoading->isVisible());
        // With LARKSPAN_SHOTS naming a directory, the history as it waits.
        if (const QString shots = qEnvironmentVariable("LARKSPAN_SHOTS"); !shots.isEmpty())
          QVERIFY(history->grab().save(shots + QStringLiteral("/history-reloading.png")));
        history->GridHistory->selectRow(0);
        QVERIFY(!history->BtnUndoChange->isEnabled());
        const int lines = history->GridHistory->rowCount();
        QTest::keyClicks(history->EdHistoryUser, QStringLiteral("no such user"));
        QCOMPARE(history->GridHistory->rowCount(), 0);
        typeInto(history->EdHistoryUser, QString());
        QCOMPARE(history->GridHistory->rowCount(), lines);
        QTest::mouseClick(history->BtnCloseHistory, Qt::LeftButton);
        QVERIFY(!history->isVisible());
      }};
}

void TestReloadWindow::usableAfterAChange() {
  QFETCH(Change, change);
  MainWindowFixture f;
  TFMainLarkspan *w = f.startAndOpenWithUsers(200);
  QVERIFY(w);

  bool armed = false, tried = false, batchWaited = false, openedWhileReloading = true, enabled = false;
  qsizetype usersAsked = 0;
  const Hold hold = [&] {
    QVERIFY(f.fake.hold(UsersPath, QStringLiteral("GET"), 1));
    usersAsked = f.fake.requests("GET", UsersPath.toLatin1()).size();
    armed = true;
  };
  QString sortedBy, waitingLine;
  int shownWhileFiltered = -1, scrolledTo = 0, selected = 0;
  ModalDriver driver;
  // Tried once the users list is asked for and held: from the reload's own
  // wait, the only loop that runs then.
  std::function<void()> tryWindow = [&] {
    if (!RequestWaiting() || f.fake.requests("GET", UsersPath.toLatin1()).size() == usersAsked) {
      QTimer::singleShot(0, w, tryWindow);
      return;
    }
    tried = true;
    if (change.whileHeld)
      change.whileHeld(*w);
    enabled = w->StringGrid->isEnabled() && w->ToolBar1->isEnabled() && w->BtnCancel->isVisible();
    // Sorted by last name from its header.
    QHeaderView *header = w->StringGrid->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(columnOf(*w, "lastname")) + 10, header->height() / 2));
    sortedBy = UserTable->indexFieldNames();
    // Filtered by the first letters of a last name.
    QTest::mouseClick(w->BtnFiltres, Qt::LeftButton);
    QString lastname;
    for (const QString &name : gridColumnTexts(*w, QStringLiteral("lastname")))
      if (lastname.isEmpty())
        lastname = name;
    QTest::keyClicks(w->EdLastName, lastname.left(3));
    shownWhileFiltered = w->StringGrid->RowCount();
    typeInto(w->EdLastName, QString());
    // Scrolled with the wheel.
    const QPointF at(50, 50);
    QWheelEvent wheel(at, w->StringGrid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -480), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->StringGrid->viewport(), &wheel);
    scrolledTo = w->StringGrid->verticalScrollBar()->value();
    // One user selected; the batch on it waits for the list.
    if (!w->selectMode())
      QTest::mouseClick(w->BtnSelect, Qt::LeftButton);
    QTest::mouseClick(w->BtnSelectClear, Qt::LeftButton);
    QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier, gridCellCentre(*w, 0, "CheckColumn1"));
    selected = int(w->selectedUuids().size());
    driver.nextOf<TFormBatch>([&](TFormBatch *dialog) {
      batchWaited = true;
      openedWhileReloading = w->isReloading();
      dialog->close();
    });
    QTest::mouseClick(w->BtnChangeSelected, Qt::LeftButton);
    waitingLine = statusOutcome(*w);
    QVERIFY(f.fake.release());
  };
  connect(w, &TFMainLarkspan::reloadPhaseRead, w, [&](TReloadPhase phase) {
    if (armed && phase == TReloadPhase::Extensions && !tried)
      QTimer::singleShot(0, w, tryWindow);
  });
  change.make(f, *w, driver, hold);
  QTRY_VERIFY(batchWaited);
  QVERIFY(tried);
  QVERIFY(enabled);
  QCOMPARE(sortedBy, QStringLiteral("lastname"));
  QVERIFY(shownWhileFiltered > 0 && shownWhileFiltered < 200);
  QVERIFY(scrolledTo > 0);
  QCOMPARE(selected, 1);
  QVERIFY2(waitingLine.contains(QStringLiteral("Change selected opens once the list is read")),
           qPrintable(waitingLine));
  QVERIFY(!openedWhileReloading);
  QVERIFY(!statusOutcome(*w).startsWith(QStringLiteral("Reload failed")));
}

// The first load fits the columns a phase fills as soon as that phase is
// read; one that is cancelled puts back the widths it found.
void TestReloadWindow::widthsFittedWithTheSummary() {
  MainWindowFixture f;
  QVERIFY(f.startFakeWithUsers(200));
  f.writeSettingsForFake();
  TFMainLarkspan *w = f.createWindows();
  QVERIFY(w);
  const QStringList fields = {"email", "extensions", "did", "caller_id"};
  auto widths = [&] {
    QMap<QString, int> out;
    for (const QString &field : fields)
      out.insert(field, w->StringGrid->columnWidth(w->StringGrid->Column(columnOf(*w, field))));
    return out;
  };
  QMap<QString, int> declared, atSummary, atIncalls;
  const auto firstLoad = connect(w, &TFMainLarkspan::reloadPhaseRead, w, [&](TReloadPhase phase) {
    if (phase == TReloadPhase::Summary)
      atSummary = widths();
    else if (phase == TReloadPhase::Incalls)
      atIncalls = widths();
    else if (phase == TReloadPhase::Extensions)
      w->BtnCancel->click(); // the full list is not asked for
  });
  QVERIFY(f.showAndWait());
  disconnect(firstLoad);
  for (const QString &field : fields)
    declared.insert(field, w->StringGrid->Column(columnOf(*w, field))->InitialWidth);
  QCOMPARE(statusOutcome(*w), QStringLiteral("Reload cancelled by the user; the list is as it was"));

  QVERIFY(atSummary.value("extensions") != declared.value("extensions"));
  QVERIFY(atSummary.value("email") != declared.value("email"));
  QCOMPARE(atSummary.value("did"), declared.value("did")); // its list is not read yet
  QVERIFY(atIncalls.value("did") != declared.value("did"));
  QCOMPARE(atIncalls.value("caller_id"), declared.value("caller_id")); // the full list's
  QCOMPARE(widths(), declared);
  QVERIFY(w->forceAutoSizeCol());

  // The next reload goes through and fits every column.
  QVERIFY(f.reloadAndWait());
  QVERIFY(!w->forceAutoSizeCol());
  QVERIFY(widths().value("caller_id") != declared.value("caller_id"));
}

QTEST_MAIN(TestReloadWindow)
#include "test_reloadwindow.moc"
