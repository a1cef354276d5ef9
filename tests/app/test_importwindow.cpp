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
// kind of line is also saved there as import-plan.png.
class TestImportWindow : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();

  void planThenApplyThenUndo();
  void planOfEveryKindThenCancel();
  void cancelFromTheImportWindow();

private:
  // The list exported as csv, changed by Python's csv module: per uuid, the
  // column and its new value.
  QString editedExport(const QList<std::tuple<QString, QString, QString>> &edits);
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

QString TestImportWindow::editedExport(const QList<std::tuple<QString, QString, QString>> &edits) {
  const QString exported = f->dir.filePath("users.csv");
  const QString edited = f->dir.filePath("edited.csv");
  if (ExportDataSet(*UserTable, exported) != exported)
    return {};
  QJsonArray list;
  for (const auto &[uuid, column, value] : edits)
    list << QJsonObject{{"uuid", uuid}, {"column", column}, {"value", value}};
  writeFileBytes(f->dir.filePath("edits.json"), QJsonDocument(QJsonObject{{"edits", list}}).toJson());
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
  QCOMPARE(ReadJournal(f->dir.filePath(JournalFileName())).entries.size(), 1);
}

QTEST_MAIN(TestImportWindow)
#include "test_importwindow.moc"
