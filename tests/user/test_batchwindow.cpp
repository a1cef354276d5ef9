/*
 * Drives the main Larkspan window through Qt Test against a fake exchange held by a fixture that
 * is seeded with 30 users. It checks the selection column, the batch change dialog, and the
 * history dialog with its undo. Each slot gets a fresh fixture and window from init and loses them
 * in cleanup, so no test sees another's selection, journal or fake state. Tests read the grid
 * through gridColumnTexts and the helpers below. They register ModalDriver handlers before the
 * click that opens a modal dialog, then compare what the dialogs show with the fake's JSON state
 * and the journal file.
 */
#include "FBatch.h"
#include "FHistory.h"
#include "FLarkspan.h"
#include "FUser.h"
#include "Journal.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "Typing.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

// Selecting users in the main window, changing them in one batch, the
// history and the undo, driven by object name against the fake exchange.
// With LARKSPAN_SHOTS set to a directory, the windows are also saved there
// as PNG files (scripts/screenshot).
class TestBatchWindow : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();

  void looksAsDesignedUntilSelectIsOn();
  void selectionAcrossSortFilterReload();
  void rowClickStillOpensTheUser();
  void changeSelectedShowsPlanThenApplies();
  void cancelFromTheDialog();
  void historyAndUndo();
  void historyUndoesOneEdit();

private:
  int rowOfUuid(const QString &uuid) const;
  QStringList checkedUuidsShown() const;
  QSet<QString> checkedSet() const {
    const QStringList list = checkedUuidsShown();
    return QSet<QString>(list.begin(), list.end());
  }
  void shot(QWidget *window, const char *name) const;

  std::unique_ptr<MainWindowFixture> f;
  TFMainLarkspan *w = nullptr;
};

namespace {
// Scans the fake's callpermissions list one entry at a time and returns an empty string when no
// entry has the id, so an unknown id still appears, as an empty name.
QString permissionNameOf(const QJsonObject &state, qint64 id) {
  for (const QJsonValue &p : state.value("callpermissions").toArray())
    if (p.toObject().value("id").toInteger() == id)
      return p.toObject().value("name").toString();
  return {};
}

// User id -> names of the permissions it holds, as the fake holds them.
QMap<QString, QStringList> permissionsOnExchange(const QJsonObject &state) {
  QMap<QString, QStringList> out;
  for (const QJsonValue &u : state.value("users").toArray()) {
    QStringList names;
    // Ids are turned into names so that comparisons do not depend on numeric permission ids; the
    // names keep the order of the user's call_permissions array.
    for (const QJsonValue &p : u.toObject().value("call_permissions").toArray())
      names << permissionNameOf(state, p.toInteger());
    // Keyed by the decimal text of the id, so it can be looked up with texts from the grid's id
    // column.
    out.insert(QString::number(u.toObject().value("id").toInteger()), names);
  }
  return out;
}
} // namespace

void TestBatchWindow::init() {
  f.reset(); // a failed init is not followed by cleanup
  f = std::make_unique<MainWindowFixture>();
  // Later checks rely on these thirty users, for example the filter test expecting fewer than 30
  // rows shown.
  w = f->startAndOpenWithUsers(30);
  // QVERIFY returns from init on failure, so the row count below is never read through a null
  // window.
  QVERIFY(w);
  QCOMPARE(w->StringGrid->RowCount(), 30);
}

void TestBatchWindow::cleanup() {
  // Dropping the fixture tears down the window and the fake; w is cleared so no dangling pointer
  // reaches the next init.
  f.reset();
  w = nullptr;
}

int TestBatchWindow::rowOfUuid(const QString &uuid) const {
  // Gives -1 when the uuid is not shown, following QStringList::indexOf.
  return int(gridColumnTexts(*w, QStringLiteral("uuid")).indexOf(uuid));
}

QStringList TestBatchWindow::checkedUuidsShown() const {
  QStringList out;
  const int c = w->StringGrid->columnIndex(w->CheckColumn1);
  // Walks the rows shown, in display order, so the result holds only checked users that pass the
  // current filter; selectedUuids can hold more while a filter hides rows.
  for (int r = 0; r < w->StringGrid->RowCount(); ++r)
    if (w->StringGrid->model()->index(r, c).data(Qt::CheckStateRole).toInt() == Qt::Checked)
      out << w->StringGrid->gridModel()->rowKey(r);
  return out;
}

void TestBatchWindow::shot(QWidget *window, const char *name) const {
  const QString dir = qEnvironmentVariable("LARKSPAN_SHOTS");
  // Without the variable nothing is saved and the test is unaffected; when it is set, a failed
  // save fails the test.
  if (!dir.isEmpty())
    QVERIFY(window->grab().save(dir + u'/' + QLatin1String(name)));
}

void TestBatchWindow::looksAsDesignedUntilSelectIsOn() {
  const int check = w->StringGrid->columnIndex(w->CheckColumn1);
  // Before BtnSelect is toggled, the check column and the selection controls stay hidden.
  QVERIFY(w->StringGrid->isColumnHidden(check));
  QVERIFY(!w->BtnSelect->isChecked());
  for (QWidget *hidden : {static_cast<QWidget *>(w->BtnSelectAll), static_cast<QWidget *>(w->BtnSelectClear),
                          static_cast<QWidget *>(w->BtnChangeSelected), static_cast<QWidget *>(w->LblSelected)})
    QVERIFY2(!hidden->isVisible(), qPrintable(hidden->objectName()));
  // Space does nothing to the selection while the column is hidden.
  w->StringGrid->setFocus();
  w->StringGrid->setCurrentIndex(w->StringGrid->model()->index(0, 1));
  QTest::keyClick(w->StringGrid, Qt::Key_Space);
  QVERIFY(w->selectedUuids().isEmpty());

  // The first click turns select mode on; the same button turns it off at the end.
  QTest::mouseClick(w->BtnSelect, Qt::LeftButton);
  QVERIFY(!w->StringGrid->isColumnHidden(check));
  // At least its declared 40, and wide enough for its header not to be cut.
  QHeaderView *header = w->StringGrid->horizontalHeader();
  QVERIFY(header->sectionSize(check) >= 40);
  // Example: if "Check" measures 38 pixels, the section must be at least 50, so both the 40 floor
  // and a 12 pixel margin are checked.
  QVERIFY(header->sectionSize(check) >= header->fontMetrics().horizontalAdvance(QStringLiteral("Check")) + 12);
  QCOMPARE(w->StringGrid->model()->headerData(check, Qt::Horizontal).toString(), QStringLiteral("Check"));
  QVERIFY(w->LblSelected->isVisible());
  QCOMPARE(w->LblSelected->text(), QStringLiteral("0 selected"));
  // With nothing checked, Change selected stays disabled.
  QVERIFY(!w->BtnChangeSelected->isEnabled());
  // Checked by object name because the tests find widgets that way.
  QCOMPARE(w->statusBar()->objectName(), QStringLiteral("StatusBar"));

  QTest::mouseClick(w->BtnSelect, Qt::LeftButton);
  QVERIFY(w->StringGrid->isColumnHidden(check));
}

// Checks follow the user, not the row: through a sort, a filter and a
// reload; a user who left the exchange leaves the selection.
void TestBatchWindow::selectionAcrossSortFilterReload() {
  QTest::mouseClick(w->BtnSelect, Qt::LeftButton);
  // Uuids in their first row order, used to name the expected users after rows move.
  const QStringList uuids = gridColumnTexts(*w, QStringLiteral("uuid"));

  // A click in the check column toggles; Space toggles the current row;
  // Shift-click extends from the last toggled row.
  QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier, gridCellCentre(*w, 2, "CheckColumn1"));
  w->StringGrid->setFocus();
  w->StringGrid->setCurrentIndex(w->StringGrid->model()->index(5, 1));
  QTest::keyClick(w->StringGrid, Qt::Key_Space);
  // Rows 2 and 5 are on by now; the Shift-click on row 8's last name cell extends from row 5, the
  // last toggled row, so rows 5 to 8 end checked.
  QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::ShiftModifier, gridCellCentre(*w, 8, "lastname"));
  // Listed in display order because checkedUuidsShown walks the rows: rows 2, 5, 6, 7 and 8 make
  // five users, matching the label.
  QStringList expected = {uuids.at(2), uuids.at(5), uuids.at(6), uuids.at(7), uuids.at(8)};
  QCOMPARE(checkedUuidsShown(), expected);
  QCOMPARE(w->LblSelected->text(), QStringLiteral("5 selected"));
  // Space again on a selected row unselects it; Shift-Space extends.
  w->StringGrid->setCurrentIndex(w->StringGrid->model()->index(8, 1));
  QTest::keyClick(w->StringGrid, Qt::Key_Space);
  w->StringGrid->setCurrentIndex(w->StringGrid->model()->index(10, 1));
  // Row 8 is now the last toggled row, so the extension to row 10 starts from it.
  QTest::keyClick(w->StringGrid, Qt::Key_Space, Qt::ShiftModifier);
  expected = {uuids.at(2), uuids.at(5), uuids.at(6), uuids.at(7)};
  QCOMPARE(checkedUuidsShown(), expected); // 8..10 took the unselected state of row 8
  shot(w, "batch-selection.png");

  // Sort by first name: other rows, the same users.
  const QSet<QString> before = w->selectedUuids();
  const TGridColumn *first = w->StringGrid->columnByName("firstname");
  // Clicks 10 pixels into the first name header section, at mid height, which sorts by that
  // column.
  const int x = w->StringGrid->horizontalHeader()->sectionViewportPosition(w->StringGrid->columnIndex(first)) + 10;
  QTest::mouseClick(w->StringGrid->horizontalHeader()->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(x, w->StringGrid->horizontalHeader()->height() / 2));
  // Makes sure the sort really reordered the rows; otherwise the next check would prove nothing.
  QVERIFY(gridColumnTexts(*w, QStringLiteral("uuid")) != uuids);
  QCOMPARE(checkedSet(), before);

  // Filter: "Select all shown" and "Clear" act on the rows shown only.
  QTest::mouseClick(w->BtnFiltres, Qt::LeftButton);
  const QString someone = gridColumnTexts(*w, QStringLiteral("firstname")).first();
  // The first two letters of the first name shown keep at least that user, and the next check
  // requires that others drop out.
  w->EdFirstName->setText(someone.left(2));
  const QStringList shown = gridColumnTexts(*w, QStringLiteral("uuid"));
  QVERIFY(shown.size() < 30);
  // Select all shown adds the shown rows to the earlier selection rather than replacing it.
  QTest::mouseClick(w->BtnSelectAll, Qt::LeftButton);
  QSet<QString> all = before;
  for (const QString &u : shown)
    all.insert(u);
  QCOMPARE(w->selectedUuids(), all);
  QCOMPARE(w->LblSelected->text(), QStringLiteral("%1 selected").arg(all.size()));
  // Clear removes only the shown rows, so hidden selected users stay selected.
  QTest::mouseClick(w->BtnSelectClear, Qt::LeftButton);
  QSet<QString> left = all;
  for (const QString &u : shown)
    left.remove(u);
  QCOMPARE(w->selectedUuids(), left);
  w->EdFirstName->clear();
  // With the filter cleared all rows are shown, so the checked rows equal the remaining selection.
  QCOMPARE(checkedSet(), left);

  // Reload: kept. A user gone from the exchange drops out.
  QVERIFY(!left.isEmpty());
  QVERIFY(f->reloadAndWait());
  QCOMPARE(w->selectedUuids(), left);
  // Reloading the fake with one user makes the other users leave the exchange.
  QVERIFY(f->fake.loadUsers(1)); // only user 1 stays
  QVERIFY(f->reloadAndWait());
  QCOMPARE(w->StringGrid->RowCount(), 1);
  // Only the first original uuid can survive, and it stays selected only if it was selected
  // before.
  QCOMPARE(w->selectedUuids(), left.contains(uuids.at(0)) ? QSet<QString>{uuids.at(0)} : QSet<QString>{});
  // The label is recomputed from the pruned selection.
  QCOMPARE(w->LblSelected->text(), QStringLiteral("%1 selected").arg(w->selectedUuids().size()));
}

void TestBatchWindow::rowClickStillOpensTheUser() {
  QTest::mouseClick(w->BtnSelect, Qt::LeftButton);
  // Handlers are registered before the click because the dialog is modal, and the count is read
  // right after the click returns.
  ModalDriver driver;
  QString opened;
  driver.nextOf<TFFormUser>([&](TFFormUser *dialog) {
    opened = dialog->EdFirstName->text();
    dialog->close();
  });
  // A plain click on a cell outside the check column still opens the user dialog in select mode
  // and leaves the selection empty.
  QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier, gridCellCentre(*w, 3, "email"));
  QCOMPARE(driver.fired(), 1);
  QCOMPARE(opened, gridColumnTexts(*w, "firstname").at(3));
  QVERIFY(w->selectedUuids().isEmpty());
  // A click in the check column or a Shift-click selects and opens nothing.
  ModalDriver none;
  // Matches any window at all, so a count of zero proves that no window opened.
  none.next([](QWidget *) { return true; }, [](QWidget *window) { window->close(); });
  QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier, gridCellCentre(*w, 3, "CheckColumn1"));
  QCOMPARE(w->selectedUuids().size(), 1);
  // The Shift-click on row 5 extends from row 3, checking rows 4 and 5, so three users end
  // selected and nothing opens.
  QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::ShiftModifier, gridCellCentre(*w, 5, "email"));
  QCOMPARE(w->selectedUuids().size(), 3);
  QTest::mouseDClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier, gridCellCentre(*w, 7, "CheckColumn1"));
  // Lets any deferred window open before the count is read.
  QCoreApplication::processEvents();
  QCOMPARE(none.fired(), 0);
}

// The plan lists each selected user with old and new before anything is
// sent; Apply sends exactly that, shows a result per user, and the list is
// reloaded once afterwards.
void TestBatchWindow::changeSelectedShowsPlanThenApplies() {
  QTest::mouseClick(w->BtnSelect, Qt::LeftButton);
  for (int row : {0, 1, 2, 3, 4, 5})
    QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      gridCellCentre(*w, row, "CheckColumn1"));
  // Ids, permissions and DIDs of the six checked rows, read before the dialog opens; mid(0, 6)
  // takes the first six rows.
  const QStringList ids = gridColumnTexts(*w, QStringLiteral("id")).mid(0, 6);
  const QStringList perms = gridColumnTexts(*w, QStringLiteral("call_permissions")).mid(0, 6);
  const QStringList dids = gridColumnTexts(*w, QStringLiteral("did")).mid(0, 6);
  // Empties the fake's request log so that later counts see only what the dialog sent.
  QVERIFY(f->fake.clearRequests());

  ModalDriver driver;
  QString planBefore, planAfterChoice, results, state;
  // -1 shows that the handler never ran.
  int requestsBeforeApply = -1;
  QString target;
  driver.nextOf<TFormBatch>([&](TFormBatch *dialog) {
    planBefore = dialog->MemoPlan->toPlainText();
    // Item 3 is the chosen permission; its text is kept to compare with the grid's permission
    // names.
    target = dialog->CBBBatchPermission->itemText(3);
    dialog->CBBBatchPermission->setCurrentIndex(3);
    dialog->ChkReleaseDid->setChecked(true);
    planAfterChoice = dialog->MemoPlan->toPlainText();
    // Counted after the choice and before Apply, to prove that planning sends nothing.
    requestsBeforeApply = int(f->fake.requests().size());
    shot(dialog, "batch-plan.png");
    QTest::mouseClick(dialog->BtnApply, Qt::LeftButton);
    results = dialog->MemoPlan->toPlainText();
    state = dialog->LblBatchState->text();
    QCOMPARE(dialog->ProgressBatch->value(), dialog->ProgressBatch->maximum());
    shot(dialog, "batch-results.png");
    QTest::mouseClick(dialog->BtnCancelBatch, Qt::LeftButton); // now "Close"
  });
  // Attached before the dialog opens, so the reload after Apply is counted.
  QSignalSpy reloads(w, &TFMainLarkspan::reloadFinished);
  QTest::mouseClick(w->BtnChangeSelected, Qt::LeftButton);
  QCOMPARE(driver.fired(), 1);
  QCOMPARE(planBefore, QStringLiteral("Nothing to change."));
  QCOMPARE(requestsBeforeApply, 0);
  const QStringList planLines = planAfterChoice.split('\n');
  int changed = 0;
  for (int i = 0; i < 6; ++i)
    changed += perms.at(i) != target || !dids.at(i).isEmpty();
  // One plan line per changed user plus a summary, and one more line when some users are
  // unchanged: changed 4 gives 6 lines, changed 6 gives 7.
  QCOMPARE(planLines.size(), changed + 1 + (changed < 6 ? 1 : 0));
  QVERIFY2(planLines.last().startsWith(QStringLiteral("%1 users, ").arg(changed)), qPrintable(planLines.last()));
  // The results list only the changed users, one line each.
  QCOMPARE(results.split('\n').size(), changed);
  QVERIFY2(results.split('\n').first().endsWith(": done"), qPrintable(results));
  QCOMPARE(state, QStringLiteral("%1 done, 0 skipped as stale, 0 refused, 0 not sent").arg(changed));
  QCOMPARE(reloads.count(), 1);

  // The exchange holds the new permission and no DID for those users.
  const auto held = permissionsOnExchange(f->fake.state());
  // Every selected user, changed or not, ends with exactly the target permission.
  for (const QString &id : ids)
    QCOMPARE(held.value(id), QStringList{target});
  for (int i = 0; i < 6; ++i)
    QCOMPARE(gridColumnTexts(*w, "did").at(int(gridColumnTexts(*w, "id").indexOf(ids.at(i)))), QString());
  // One journal entry for each PUT or DELETE the fake received.
  QCOMPARE(ReadJournal(f->dir.filePath(JournalFileName())).entries.size(),
           int(f->fake.requests("PUT").size() + f->fake.requests("DELETE").size()));
}

// Cancel during a read that the exchange holds back ends the batch at once;
// the users after it are not sent and the journal holds only what went out.
void TestBatchWindow::cancelFromTheDialog() {
  QTest::mouseClick(w->BtnSelect, Qt::LeftButton);
  QTest::mouseClick(w->BtnSelectAll, Qt::LeftButton);
  const QStringList ids = gridColumnTexts(*w, QStringLiteral("id"));
  // The fake holds back the GET for the third user, so the batch waits there while cancel is
  // clicked.
  QVERIFY(f->fake.hang(QStringLiteral("/api/confd/1.1/users/") + ids.at(2), "GET"));
  ModalDriver driver;
  QString state;
  driver.nextOf<TFormBatch>([&](TFormBatch *dialog) {
    dialog->CBBBatchPermission->setCurrentIndex(1); // remove
    QTest::mouseClick(dialog->BtnApply, Qt::LeftButton);
    state = dialog->LblBatchState->text();
    dialog->close();
  });
  // The dialog's batch is made at Apply: cancel when it reaches the third user.
  QObject hook;
  // batchStarted hands over the batch made at Apply, so its userStarted signal can be hooked; both
  // connections are tied to hook and end with this test.
  connect(w->FormBatch, &TFormBatch::batchStarted, &hook, [&](TUserBatch *batch) {
    connect(batch, &TUserBatch::userStarted, &hook, [&](int index) {
      if (index == 2)
        QTimer::singleShot(0, w->FormBatch->BtnCancelBatch,
                           [&] { QTest::mouseClick(w->FormBatch->BtnCancelBatch, Qt::LeftButton); });
    });
  });
  QTest::mouseClick(w->BtnChangeSelected, Qt::LeftButton);
  QCOMPARE(driver.fired(), 1);
  // The state label reports the users left unsent as cancelled.
  QVERIFY2(state.contains(" not sent (cancelled)"), qPrintable(state));
  const TJournalContents journal = ReadJournal(f->dir.filePath(JournalFileName()));
  QSet<QString> usersInJournal;
  for (const TJournalEntry &e : journal.entries)
    usersInJournal.insert(e.user_id);
  // The third user's read never completed, so none of its entries reach the journal, and at most
  // the first two users appear there.
  QVERIFY(!usersInJournal.contains(ids.at(2)));
  QVERIFY(usersInJournal.size() <= 2);
  // With the remove choice, the journal entries equal the DELETE requests the fake received.
  QCOMPARE(journal.entries.size(), int(f->fake.requests("DELETE").size()));
}

void TestBatchWindow::historyAndUndo() {
  // Each user's permissions before the batch; the undo must restore exactly these.
  const QMap<QString, QStringList> before = permissionsOnExchange(f->fake.state());
  QTest::mouseClick(w->BtnSelect, Qt::LeftButton);
  for (int row : {1, 2, 3})
    QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      gridCellCentre(*w, row, "CheckColumn1"));
  ModalDriver driver;
  driver.nextOf<TFormBatch>([&](TFormBatch *dialog) {
    // Picks the last combo item, whatever it is, for rows 1 to 3.
    dialog->CBBBatchPermission->setCurrentIndex(dialog->CBBBatchPermission->count() - 1);
    QTest::mouseClick(dialog->BtnApply, Qt::LeftButton);
    dialog->close();
  });
  QTest::mouseClick(w->BtnChangeSelected, Qt::LeftButton);
  // Makes sure the batch changed something, so the equality after the undo proves that it worked.
  QVERIFY(permissionsOnExchange(f->fake.state()) != before);
  // A hand-edited line in the journal.
  const QString journalFile = f->dir.filePath(JournalFileName());
  const QByteArray journal = readFileBytes(journalFile);
  // Appends a line that is not JSON; ReadJournal skips it and the history reports it as
  // unreadable.
  QVERIFY(writeFileBytes(journalFile, journal + "checked by Bob, all fine\n"));

  // Counts readable entries only, so the appended line is line lines + 1.
  const int lines = int(ReadJournal(journalFile).entries.size());
  QString firstUser;
  int shownUnfiltered = 0, shownFiltered = 0;
  QString unreadable;
  driver.nextOf<TFormHistory>([&](TFormHistory *history) {
    shownUnfiltered = history->GridHistory->rowCount();
    unreadable = history->LblUnreadable->text();
    // Newest first.
    QVERIFY(history->shownEntries().first().time >= history->shownEntries().last().time);
    firstUser = history->GridHistory->item(0, 1)->text();
    shot(history, "batch-history.png");
    // Filtering by the newest entry's user shows some rows, but fewer than the whole journal.
    history->EdHistoryUser->setText(history->shownEntries().first().user_id);
    shownFiltered = history->GridHistory->rowCount();
    history->EdHistoryUser->clear();

    driver.nextOf<TFormBatch>([&](TFormBatch *undo) {
      QVERIFY(undo->MemoPlan->toPlainText().contains(" users, "));
      // An undo batch has a fixed plan, so the permission choice is hidden.
      QVERIFY(!undo->CBBBatchPermission->isVisible());
      QTest::mouseClick(undo->BtnApply, Qt::LeftButton);
      undo->close();
    });
    // Row 0 is the newest entry, from the batch just applied.
    history->GridHistory->selectRow(0);
    QTest::mouseClick(history->BtnUndoBatch, Qt::LeftButton);
    history->close();
  });
  QSignalSpy reloads(w, &TFMainLarkspan::reloadFinished);
  QTest::mouseClick(w->BtnHistory, Qt::LeftButton);
  // Three dialogs were handled: the batch, the history, and the undo batch opened from it.
  QCOMPARE(driver.fired(), 3);
  // Each user's permission taken away and another given reads as one row.
  QCOMPARE(shownUnfiltered * 2, lines);
  QVERIFY(shownFiltered > 0 && shownFiltered < lines);
  QCOMPARE(
      unreadable,
      QStringLiteral("1 unreadable line(s) of %1 skipped (not JSON): line %2").arg(JournalFileName()).arg(lines + 1));
  QVERIFY(!firstUser.isEmpty());
  // The undo restores the permissions read before the batch.
  QCOMPARE(permissionsOnExchange(f->fake.state()), before);
  QCOMPARE(reloads.count(), 1);
  // The file was only ever appended to.
  QVERIFY(readFileBytes(journalFile).startsWith(journal + "checked by Bob, all fine\n"));
}

// A single edit made in the user dialog is one change in the history: Undo
// change shows its plan, then puts every field back.
void TestBatchWindow::historyUndoesOneEdit() {
  // Row 3 of the first grid; its uuid identifies the user after rows move.
  const int row = 3;
  const QString uuid = gridColumnTexts(*w, "uuid").at(row);
  // Finds the user by uuid in the fake's state, or gives an empty object when it is gone.
  auto onExchange = [&] {
    for (const QJsonValue &u : f->fake.state().value("users").toArray())
      if (u.toObject().value("uuid").toString() == uuid)
        return u.toObject();
    return QJsonObject();
  };
  const QJsonObject before = onExchange();
  const QString lastname = before.value("lastname").toString();
  ModalDriver driver;
  driver.nextOf<TFFormUser>([&](TFFormUser *dialog) {
    // The edit reaches the exchange once the dialog closes, as the reload count and the last name
    // check below show.
    typeInto(dialog->EdLastName, lastname + "-Undo");
    typeInto(dialog->EdEmail, "undo.me@example.net");
    dialog->close();
  });
  QSignalSpy reloads(w, &TFMainLarkspan::reloadFinished);
  QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier, gridCellCentre(*w, row, "email"));
  // QTRY_COMPARE waits because the reload after saving finishes later.
  QTRY_COMPARE(reloads.count(), 1);
  QCOMPARE(onExchange().value("lastname").toString(), lastname + "-Undo");

  QString plan;
  bool fieldEnabled = false, batchEnabled = true;
  driver.nextOf<TFormHistory>([&](TFormHistory *history) {
    // Row 0 is the newest entry, the single edit.
    history->GridHistory->selectRow(0);
    fieldEnabled = history->BtnUndoField->isEnabled();
    batchEnabled = history->BtnUndoBatch->isEnabled();
    // Registered inside the history handler because the undo dialog opens from the history's
    // button.
    driver.nextOf<TFormBatch>([&](TFormBatch *undo) {
      plan = undo->MemoPlan->toPlainText();
      shot(undo, "undo-change-plan.png");
      QTest::mouseClick(undo->BtnApply, Qt::LeftButton);
      undo->close();
    });
    QTest::mouseClick(history->BtnUndoChange, Qt::LeftButton);
    history->close();
  });
  QTest::mouseClick(w->BtnHistory, Qt::LeftButton);
  // A second reload follows the undo.
  QTRY_COMPARE(reloads.count(), 2);
  QVERIFY(fieldEnabled);
  QVERIFY(!batchEnabled); // a single edit belongs to no batch
  // The plan shows each field as old → new, here from the edited value back to the original.
  QVERIFY2(plan.contains(QStringLiteral("last name %1-Undo → %1").arg(lastname)), qPrintable(plan));
  QVERIFY2(plan.contains(QStringLiteral("e-mail undo.me@example.net → ")), qPrintable(plan));
  const QJsonObject after = onExchange();
  // caller_id was not edited and must also match, so the undo leaves other fields as they were.
  for (const QString member : {"lastname", "email", "caller_id"})
    QCOMPARE(after.value(member), before.value(member));
}

// Generates main, which runs each private slot with init before it and cleanup after it.
QTEST_MAIN(TestBatchWindow)
#include "test_batchwindow.moc"
