#include "APIWazo.h"
#include "FBatch.h"
#include "FHistory.h"
#include "FImport.h"
#include "FLarkspan.h"
#include "Journal.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "TestFiles.h"
#include "TXLSExport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

// "Update from file…" in the main window against the fake exchange: the
// plan before anything goes, Apply with its results, Cancel, and the undo
// from History. With LARKSPAN_SHOTS set to a directory, a plan of every
// kind of line is also saved there as import-plan.png, and an import's
// window opened from History as import-history.png.
class TestImportWindow : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();

  void planThenApplyThenUndo();
  void planOfEveryKindThenCancel();
  void cancelFromTheImportWindow();
  void importKeptInHistory();

private:
  // The list exported as csv, changed by Python's csv module: per uuid, the
  // column and its new value; `extra` names a column added at the end.
  QString editedExport(const QList<std::tuple<QString, QString, QString>> &edits, const QString &extra = {});
  // What a History window shows of the import in its journal: the grid's
  // import row, then the import's window (title, counts, "user: field old ->
  // new: result" per row, state); `undo` chooses "Undo import…" there and
  // applies its plan, whose text is returned last.
  QStringList historyOfImport(TFormHistory *history, bool undo);
  QString exchangeState() const;

  std::unique_ptr<MainWindowFixture> f;
  TFMainLarkspan *w = nullptr;
  TFormImport::TFileAsker m_previousAsker;
};

void TestImportWindow::init() {
  f.reset();
  f = std::make_unique<MainWindowFixture>();
  w = f->startAndOpenWithUsers(30);
  QVERIFY(w);
}

void TestImportWindow::cleanup() {
  TFormImport::setFileAsker(m_previousAsker);
  f.reset();
  w = nullptr;
}

QString TestImportWindow::editedExport(const QList<std::tuple<QString, QString, QString>> &edits,
                                       const QString &extra) {
  const QString exported = f->dir.filePath("users.csv");
  const QString edited = f->dir.filePath("edited.csv");
  if (ExportDataSet(*UserTable, exported) != exported)
    return {};
  QJsonArray list;
  for (const auto &[uuid, column, value] : edits)
    list << QJsonObject{{"uuid", uuid}, {"column", column}, {"value", value}};
  QJsonObject changes{{"edits", list}};
  if (!extra.isEmpty())
    changes.insert("extra", extra);
  writeFileBytes(f->dir.filePath("edits.json"), QJsonDocument(changes).toJson());
  QProcess p;
  p.start("/usr/bin/python3",
          {testsPath("sheet/edit_sheet.py"), "csv-utf8-semicolon", exported, edited, f->dir.filePath("edits.json")});
  if (!p.waitForFinished(120000) || p.exitCode() != 0)
    return {};
  return edited;
}

QString TestImportWindow::exchangeState() const {
  const QJsonObject state = f->fake.state();
  return QString::fromUtf8(QJsonDocument(state.value("users").toArray()).toJson(QJsonDocument::Compact)) +
         QString::fromUtf8(QJsonDocument(state.value("incalls").toArray()).toJson(QJsonDocument::Compact));
}

// Ctrl+I: the plan lists changes, refusals and counts before anything is
// sent; Apply gives each user its result (one stale, changed meanwhile by
// another administrator); the list reloads once; History's undo of the
// import's batch puts the exchange back.
void TestImportWindow::planThenApplyThenUndo() {
  const QString before = exchangeState();
  QList<TUser> withPermission;
  for (const TUser &u : UsersOfTable())
    if (!u.call_permissions.isEmpty() && !u.did.isEmpty() && withPermission.size() < 4)
      withPermission << u;
  QCOMPARE(withPermission.size(), 4);
  const QString file = editedExport({{withPermission[0].uuid, "call permissions", ""},
                                     {withPermission[1].uuid, "did", ""},
                                     {withPermission[2].uuid, "call permissions", ""},
                                     {withPermission[3].uuid, "email", "not an address"}});
  QVERIFY(!file.isEmpty());
  m_previousAsker = TFormImport::setFileAsker([file](QWidget *, const QStringList &) { return file; });
  // Changed by someone else after the grid was read.
  QVERIFY(f->fake.asOtherAdmin(
      "DELETE",
      wazopaths::userCallPermission(withPermission[2].id, PermMap->value(withPermission[2].call_permissions).id)));
  const int requestsBefore = int(f->fake.requests().size());

  ModalDriver driver;
  QString counts, state;
  int planRows = 0, sentWhilePlanShown = -1;
  QStringList results;
  driver.nextOf<TFormImport>([&](TFormImport *dialog) {
    counts = dialog->LblImportCounts->text();
    planRows = dialog->GridImportPlan->rowCount();
    sentWhilePlanShown = int(f->fake.requests().size()) - requestsBefore;
    QTest::mouseClick(dialog->BtnApplyImport, Qt::LeftButton);
    state = dialog->LblImportState->text();
    for (int r = 0; r < dialog->GridImportPlan->rowCount(); ++r)
      results << dialog->GridImportPlan->item(r, 1)->text() + ": " + dialog->GridImportPlan->item(r, 5)->text();
    // The plan with its results, exported; its message box answered.
    driver.nextOf<QDialog>([](QDialog *box) { box->accept(); });
    TFormImport::setExportAsker([this](QWidget *, const QStringList &) { return f->dir.filePath("plan.xlsx"); });
    QTest::mouseClick(dialog->BtnExportPlan, Qt::LeftButton);
    TFormImport::setExportAsker({});
    dialog->close();
  });
  QSignalSpy reloads(w, &TFMainLarkspan::reloadFinished);
  w->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w));
  QTest::keyClick(w->StringGrid, Qt::Key_I, Qt::ControlModifier);
  QCOMPARE(driver.fired(), 2); // the plan, then the export's message
  QCOMPARE(sentWhilePlanShown, 0);
  QCOMPARE(counts, QStringLiteral("30 rows: 3 users to change (3 fields), 26 unchanged, 1 refused"));
  QCOMPARE(planRows, 4);
  auto label = [](const TUser &u) { return u.firstname + ' ' + u.lastname + " (" + u.extensions + "): "; };
  QStringList expected = {label(withPermission[0]) + "done", label(withPermission[1]) + "done",
                          label(withPermission[2]) + "skipped as stale: call permission is now none",
                          label(withPermission[3]) + "refused: invalid e-mail not an address"};
  results.sort();
  expected.sort();
  QCOMPARE(results, expected);
  QCOMPARE(state, QStringLiteral("2 done, 1 skipped as stale, 0 refused, 0 not sent"));
  QCOMPARE(reloads.size(), 1);
  // openpyxl reads the exported plan: a line per change and refusal, each
  // with its result.
  QProcess reader;
  reader.start("/usr/bin/python3", {testsPath("export/read_export.py"), "xlsx", f->dir.filePath("plan.xlsx")});
  QVERIFY(reader.waitForFinished(60000) && reader.exitCode() == 0);
  const QJsonObject read = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
  QCOMPARE(read.value("header").toArray(), (QJsonArray{"row", "user", "field", "old", "new", "plan"}));
  QStringList exported;
  for (const QJsonValue &row : read.value("rows").toArray())
    exported << row.toArray().at(1).toString() + ": " + row.toArray().at(5).toString();
  exported.sort();
  QCOMPARE(exported, expected);

  // The import's batch, undone from History after its plan.
  driver.nextOf<TFormHistory>([&](TFormHistory *history) {
    driver.nextOf<TFormBatch>([&](TFormBatch *undo) {
      QTest::mouseClick(undo->BtnApply, Qt::LeftButton);
      undo->close();
    });
    history->GridHistory->selectRow(0);
    QTest::mouseClick(history->BtnUndoBatch, Qt::LeftButton);
    history->close();
  });
  QTest::mouseClick(w->BtnHistory, Qt::LeftButton);
  // Back as before, but for the other administrator's own change.
  QVERIFY(f->fake.asOtherAdmin(
      "PUT",
      wazopaths::userCallPermission(withPermission[2].id, PermMap->value(withPermission[2].call_permissions).id)));
  QCOMPARE(exchangeState(), before);
}

// Changes of every field, refusals and a read-only cell in one plan, each
// on its own line with old and new as they are; Cancel closes the window
// and nothing at all is sent.
void TestImportWindow::planOfEveryKindThenCancel() {
  QList<TUser> users;
  for (const TUser &u : UsersOfTable())
    if (!u.email.isEmpty() && !u.call_permissions.isEmpty() && !u.did.isEmpty() && users.size() < 6)
      users << u;
  QCOMPARE(users.size(), 6);
  QString other;
  for (const QString &name : PermMap->keys())
    if (name != users[2].call_permissions && (other.isEmpty() || name < other))
      other = name;
  const QString file = editedExport({{users[0].uuid, "firstname", "Zoé-Anne"},
                                     {users[0].uuid, "lastname", "Lefèvre-Martin"},
                                     {users[1].uuid, "email", ""},
                                     {users[2].uuid, "call permissions", other},
                                     {users[3].uuid, "did", ""},
                                     {users[4].uuid, "call permissions", users[4].call_permissions.toLower()},
                                     {users[5].uuid, "firstname", ""},
                                     {users[1].uuid, "caller id", "\"Someone Else\""}});
  QVERIFY(!file.isEmpty());
  m_previousAsker = TFormImport::setFileAsker([file](QWidget *, const QStringList &) { return file; });
  const int requestsBefore = int(f->fake.requests().size());
  ModalDriver driver;
  QStringList lines;
  driver.nextOf<TFormImport>([&](TFormImport *dialog) {
    for (int r = 0; r < dialog->GridImportPlan->rowCount(); ++r) {
      QStringList cells;
      for (int c = 2; c < 6; ++c)
        cells << dialog->GridImportPlan->item(r, c)->text();
      lines << cells.join(" | ");
    }
    const QString dir = qEnvironmentVariable("LARKSPAN_SHOTS");
    if (!dir.isEmpty())
      QVERIFY(dialog->grab().save(dir + "/import-plan.png"));
    QTest::mouseClick(dialog->BtnCancelImport, Qt::LeftButton);
  });
  QSignalSpy reloads(w, &TFMainLarkspan::reloadFinished);
  QTest::mouseClick(w->BtnImport, Qt::LeftButton);
  QCOMPARE(driver.fired(), 1);
  QStringList expected = {
      "first name | " + users[0].firstname + " | Zoé-Anne | to send",
      "last name | " + users[0].lastname + " | Lefèvre-Martin | to send",
      "e-mail | " + users[1].email + " | none | to send",
      "call permission | " + users[2].call_permissions + " | " + other + " | to send",
      "DID | " + users[3].did + " | none | to send",
      " |  |  | refused: unknown permission " + users[4].call_permissions.toLower(),
      " |  |  | refused: the first name cannot be emptied",
  };
  // Changes first, then refusals, then ignored cells; each group in the sheet's order.
  QStringList shown = lines.mid(0, expected.size());
  QVERIFY(shown[4].endsWith("to send") && shown[5].contains("refused"));
  shown.sort();
  expected.sort();
  QCOMPARE(shown, expected);
  QCOMPARE(lines.size(), expected.size() + 1);
  QVERIFY2(lines.last().startsWith("caller id | ") &&
               lines.last().endsWith(" | \"Someone Else\" | ignored: read-only column"),
           qPrintable(lines.last()));
  QCOMPARE(int(f->fake.requests().size()), requestsBefore);
  QCOMPARE(reloads.size(), 0);
}

// Cancel while a user's fresh read waits: that user and the later ones are
// not sent, and the window says so.
void TestImportWindow::cancelFromTheImportWindow() {
  QList<std::tuple<QString, QString, QString>> edits;
  QStringList ids;
  for (const TUser &u : UsersOfTable())
    if (!u.call_permissions.isEmpty() && edits.size() < 4) {
      edits << std::make_tuple(u.uuid, QStringLiteral("call permissions"), QString());
      ids << u.id;
    }
  const QString file = editedExport(edits);
  QVERIFY(!file.isEmpty());
  m_previousAsker = TFormImport::setFileAsker([file](QWidget *, const QStringList &) { return file; });
  ModalDriver driver;
  QString state;
  QStringList results;
  driver.nextOf<TFormImport>([&](TFormImport *dialog) {
    QVERIFY(f->fake.hang(wazopaths::user(dialog->plan().items[1].listed.id), "GET"));
    QTest::mouseClick(dialog->BtnApplyImport, Qt::LeftButton);
    state = dialog->LblImportState->text();
    for (int r = 0; r < dialog->GridImportPlan->rowCount(); ++r)
      results << dialog->GridImportPlan->item(r, 5)->text();
    dialog->close();
  });
  QObject hook;
  connect(w->FormImport, &TFormImport::importStarted, &hook, [&](TUserBatch *batch) {
    connect(batch, &TUserBatch::userStarted, &hook, [&](int index) {
      if (index == 1)
        QTimer::singleShot(0, w->FormImport->BtnCancelImport,
                           [&] { QTest::mouseClick(w->FormImport->BtnCancelImport, Qt::LeftButton); });
    });
  });
  QTest::mouseClick(w->BtnImport, Qt::LeftButton);
  QCOMPARE(driver.fired(), 1);
  QCOMPARE(state, QStringLiteral("1 done, 0 skipped as stale, 0 refused, 3 not sent (cancelled)"));
  QCOMPARE(results, (QStringList{"done", "not sent: cancelled", "not sent: cancelled", "not sent: cancelled"}));
  // One write; the import's own line and the three changes not sent are
  // recorded for History.
  QStringList kinds;
  for (const TJournalEntry &e : ReadJournal(f->dir.filePath(JournalFileName())).entries)
    kinds << (e.isWrite() ? QStringLiteral("write") : e.kind + ' ' + e.reason);
  QCOMPARE(kinds, (QStringList{"import ", "write", "not_sent not sent: cancelled", "not_sent not sent: cancelled",
                               "not_sent not sent: cancelled"}));
}

QStringList TestImportWindow::historyOfImport(TFormHistory *history, bool undo) {
  QStringList seen;
  int importRow = -1;
  for (int r = 0; r < history->GridHistory->rowCount(); ++r)
    if (history->GridHistory->item(r, 2)->text() == "update from file") {
      importRow = r;
      seen << history->GridHistory->item(r, 3)->text();
    }
  if (importRow < 0)
    return seen;
  ModalDriver driver;
  driver.nextOf<TFormImport>([&](TFormImport *dialog) {
    seen << dialog->LabelTitre->text().section(" of ", 0, 0) << dialog->LblImportCounts->text();
    QStringList rows;
    for (int r = 0; r < dialog->GridImportPlan->rowCount(); ++r) {
      QStringList cells;
      for (int c = 1; c < 6; ++c)
        cells << dialog->GridImportPlan->item(r, c)->text();
      rows << cells.join(" | ");
    }
    rows.sort();
    seen << rows << dialog->LblImportState->text().section("; undone ", 0, 0);
    if (dialog->LblImportState->text().contains("; undone "))
      seen << "undone";
    if (!dialog->BtnExportPlan->isEnabled())
      seen << "no export";
    const QString dir = qEnvironmentVariable("LARKSPAN_SHOTS");
    if (!dir.isEmpty() && undo && !(dialog->grab().save(dir + "/import-history.png")))
      seen << "shot not saved";
    if (!undo) {
      // Exported again from History, read by openpyxl.
      driver.nextOf<QDialog>([](QDialog *box) { box->accept(); });
      TFormImport::setExportAsker([this](QWidget *, const QStringList &) { return f->dir.filePath("again.xlsx"); });
      QTest::mouseClick(dialog->BtnExportPlan, Qt::LeftButton);
      TFormImport::setExportAsker({});
      QProcess reader;
      reader.start("/usr/bin/python3", {testsPath("export/read_export.py"), "xlsx", f->dir.filePath("again.xlsx")});
      if (!reader.waitForFinished(60000) || reader.exitCode() != 0)
        seen << "export not read";
      const QJsonObject read = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
      QStringList exported;
      for (const QJsonValue &row : read.value("rows").toArray())
        exported << row.toArray().at(1).toString() + " | " + row.toArray().at(2).toString() + " | " +
                        row.toArray().at(5).toString();
      exported.sort();
      seen << "exported:" << exported;
      dialog->close();
      return;
    }
    driver.nextOf<TFormBatch>([&](TFormBatch *plan) {
      seen << plan->LabelTitre->text().section(" of ", 0, 0) << plan->MemoPlan->toPlainText();
      QTest::mouseClick(plan->BtnApply, Qt::LeftButton);
      seen << plan->LblBatchState->text();
      plan->close();
    });
    QTest::mouseClick(dialog->BtnUndoImport, Qt::LeftButton);
  });
  history->GridHistory->selectRow(importRow);
  if (!history->BtnShowImport->isEnabled())
    return seen << "Show import disabled";
  QTest::mouseClick(history->BtnShowImport, Qt::LeftButton);
  return seen;
}

// An import whose rows meet every outcome (sent and done, refused by the
// exchange, skipped as stale, refused before sending, a read-only cell and
// a column ignored) stays in History as one unit: its file and counts, its
// plan with each row's result, and the undo of the whole import after its
// plan, which puts the exchange back. A new History reading the files, as
// after the program is opened again, shows the same import, now undone.
void TestImportWindow::importKeptInHistory() {
  const QString before = exchangeState();
  QList<TUser> u;
  for (const TUser &user : UsersOfTable())
    if (!user.call_permissions.isEmpty() && !user.did.isEmpty() && !user.email.isEmpty() && u.size() < 5)
      u << user;
  QCOMPARE(u.size(), 5);
  const QString file = editedExport({{u[0].uuid, "call permissions", ""},
                                     {u[0].uuid, "did", ""},
                                     {u[1].uuid, "email", "new.address@example.org"},
                                     {u[2].uuid, "call permissions", ""},
                                     {u[3].uuid, "email", "not an address"},
                                     {u[4].uuid, "caller id", "\"Someone Else\""}},
                                    "notes");
  QVERIFY(!file.isEmpty());
  m_previousAsker = TFormImport::setFileAsker([file](QWidget *, const QStringList &) { return file; });
  // The exchange refuses the new address; another administrator removes
  // u[2]'s permission after the grid was read.
  QVERIFY(f->fake.respond(wazopaths::user(u[1].id), 400, "application/json",
                          R"(["Input Error - field 'email': not accepted here"])", "PUT", 1));
  const QString permission2 = wazopaths::userCallPermission(u[2].id, PermMap->value(u[2].call_permissions).id);
  QVERIFY(f->fake.asOtherAdmin("DELETE", permission2));
  ModalDriver driver;
  QString state;
  driver.nextOf<TFormImport>([&](TFormImport *dialog) {
    QTest::mouseClick(dialog->BtnApplyImport, Qt::LeftButton);
    state = dialog->LblImportState->text();
    dialog->close();
  });
  QTest::mouseClick(w->BtnImport, Qt::LeftButton);
  QCOMPARE(driver.fired(), 1);
  QCOMPARE(state, QStringLiteral("1 done, 1 skipped as stale, 1 refused, 0 not sent"));

  auto label = [](const TUser &user) { return user.firstname + ' ' + user.lastname + " (" + user.extensions + ")"; };
  auto callerIdOf = [](const QString &id) {
    for (const TImportUser &i : ImportUsersOfTable())
      if (i.user.id == id)
        return i.callerId;
    return QString();
  };
  const QString counts = "30 rows: 3 users to change (4 fields), 26 unchanged, 1 refused, 1 read-only cells ignored; "
                         "columns ignored: notes";
  QStringList rows = {
      label(u[0]) + " | call permission | " + u[0].call_permissions + " | none | done",
      label(u[0]) + " | DID | " + u[0].did + " | none | done",
      label(u[1]) + " | e-mail | " + u[1].email +
          " | new.address@example.org | refused: HTTP 400: Input Error - "
          "field 'email': not accepted here",
      label(u[2]) + " | call permission | " + u[2].call_permissions +
          " | none | skipped as stale: call permission is now none",
      label(u[3]) + " |  |  |  | refused: invalid e-mail not an address",
      label(u[4]) + " | caller id | " + callerIdOf(u[4].id) + " | \"Someone Else\" | ignored: read-only column",
  };
  rows.sort();
  const QStringList shown = QStringList{"edited.csv: " + counts, "Update from edited.csv", counts} + rows +
                            QStringList{"1 done, 1 skipped as stale, 1 refused, 0 not sent"};

  // Undone from History, after the undo's plan.
  QStringList seen;
  driver.nextOf<TFormHistory>([&](TFormHistory *history) {
    seen = historyOfImport(history, true);
    history->close();
  });
  QTest::mouseClick(w->BtnHistory, Qt::LeftButton);
  QCOMPARE(seen.mid(0, shown.size()), shown);
  QCOMPARE(seen.size(), shown.size() + 3);
  QCOMPARE(seen.at(shown.size()), QStringLiteral("Undo the update from edited.csv"));
  QVERIFY2(
      seen.at(shown.size() + 1)
          .startsWith(label(u[0]) + ": call permission none → " + u[0].call_permissions + ", DID none → " + u[0].did),
      qPrintable(seen.at(shown.size() + 1)));
  QCOMPARE(seen.at(shown.size() + 2), QStringLiteral("1 done, 0 skipped as stale, 0 refused, 0 not sent"));
  QVERIFY(f->fake.asOtherAdmin("PUT", permission2));
  QCOMPARE(exchangeState(), before);

  // The program opened again: a new History reads the files.
  TFormHistory again;
  again.Refresh();
  const QStringList reread = historyOfImport(&again, false);
  QCOMPARE(reread.mid(0, shown.size()), shown);
  QCOMPARE(reread.mid(shown.size(), 2), (QStringList{"undone", "exported:"}));
  QStringList exported;
  for (const QString &row : rows) {
    const QStringList cells = row.split(" | ");
    const QString field = cells[1] == "call permission" ? "call_permission"
                          : cells[1] == "DID"           ? "did"
                          : cells[1] == "e-mail"        ? "email"
                                                        : cells[1];
    exported << cells[0] + " | " + field + " | " + cells[4];
  }
  exported.sort();
  QCOMPARE(reread.mid(shown.size() + 2), exported);
}

QTEST_MAIN(TestImportWindow)
#include "test_importwindow.moc"
