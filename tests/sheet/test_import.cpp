/*
 * Tests the spreadsheet import against a fake exchange: the program exports its user table, a
 * Python script (and for some rows LibreOffice) edits the file as another program would, the file
 * is read back and planned by PlanImport, and TUserBatch applies the plan. The fake starts once
 * with 40 users for the whole case. init reloads those users, opens a trace log in a new temporary
 * directory, points the port configuration at the fake and fills the global tables through load.
 * cleanup frees them again. Tests that change the exchange rebuild the tables (FreeDirectory,
 * CreateUserTable, load) before planning again, so the next plan compares with fresh reads.
 */
#include "APIWazo.h"
#include "FakeExchange.h"
#include "ImportPlan.h"
#include "Journal.h"
#include "SheetReader.h"
#include "TempWorkDir.h"
#include "TestFiles.h"
#include "TXLSExport.h"
#include "UserBatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

// An update from a spreadsheet against the fake exchange: the program's
// export changed by another program, read back, planned and applied.
class TestImport : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  void roundTrip_data();
  void roundTrip();
  void applySendsThePlan();
  void staleRowsSkipped();
  void cancelLeavesTheRest();
  void undoRestoresTheExchange();

private:
  void load();
  // Returns the first `count` users of the table, in table order, that pass `which`. Fewer come
  // back when too few match, so callers check the size.
  QList<TUser> pick(const std::function<bool(const TUser &)> &which, int count) const;
  // One text line per user and per incall of the fake's state, so two snapshots compare as plain
  // strings.
  QString exchangeState();
  // Exports the list, changes it with `writer`, returns the plan read back.
  TImportPlan editAndPlan(const QString &writer, const QJsonArray &edits, const QString &extra = {});

  // Shared by every test; its users and faults are reset in init, not restarted.
  FakeExchange m_fake;
  // Per-test working directory holding the trace log, the exported and edited files and the
  // LibreOffice profile.
  std::unique_ptr<TempWorkDir> m_dir;
};

namespace {

const char Python3[] = "/usr/bin/python3";

// Fails when the program does not start within 30 s, does not finish within 180 s, crashes or
// exits non-zero. `error` then holds the command line, Qt's error string and the program's stderr.
bool run(const QString &program, const QStringList &args, QString &error) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(30000) || !p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit ||
      p.exitCode() != 0) {
    error = program + u' ' + args.join(u' ') + QStringLiteral(": ") + p.errorString() + u' ' +
            QString::fromUtf8(p.readAllStandardError());
    return false;
  }
  return true;
}

// One instruction for edit_sheet.py: the cell in the row of `uuid` under header `column` gets
// `value`.
QJsonObject edit(const QString &uuid, const QString &column, const QString &value) {
  return QJsonObject{{"uuid", uuid}, {"column", column}, {"value", value}};
}

// "uuid field: old -> new", sorted, for comparing plans with edits.
QStringList changesOf(const TImportPlan &plan) {
  QStringList out;
  for (const TImportItem &item : plan.items)
    for (const TBatchFieldChange &c : item.changes)
      out << QStringLiteral("%1 %2: %3 -> %4").arg(item.listed.uuid, c.field, c.old, c.new_);
  // Sorting makes the comparison independent of the order of the plan's items.
  out.sort();
  return out;
}

// The sheet's header "call permissions" names the field call_permission. Every other header is
// used as the field name, for example "email" stays "email".
QString fieldOfColumn(const QString &column) {
  return column == "call permissions" ? QStringLiteral("call_permission") : column;
}

} // namespace

void TestImport::initTestCase() {
  // Without the fake nothing can run, so the whole case fails here with the fake's own error.
  QVERIFY2(m_fake.startWithUsers(40), qPrintable(m_fake.errorString()));
}

void TestImport::init() {
  QVERIFY(m_fake.loadUsers(40));
  QVERIFY(m_fake.clearFaults());
  // The old directory is removed before the new one is made.
  m_dir.reset();
  m_dir = std::make_unique<TempWorkDir>();
  traceOpenFile(m_dir->filePath("trace.log"));
  createPortConfig();
  // The fake can only be configured once createPortConfig has made PortConfig.
  m_fake.configure(*PortConfig);
  CreateUserTable();
  load();
  // Cleared last, so a test sees only its own requests and not those of load.
  QVERIFY(m_fake.clearRequests());
}

void TestImport::cleanup() {
  // Undoes init: tables, port configuration, trace log, then the directory the log was in.
  FreeDirectory();
  releasePortConfig();
  TraceClose();
  m_dir.reset();
}

void TestImport::cleanupTestCase() {
  m_fake.stop();
}

void TestImport::load() {
  QString token, body;
  TResExtract res;
  GetToken(*PortConfig, token, res);
  // Only the token and the user list must succeed; the permission, incall and extension lists are
  // loaded whatever their result.
  QCOMPARE(res.iRes, 0);
  RestGet(*PortConfig, token, wazopaths::CallPermissions, body, res);
  LoadPermissions(body);
  RestGet(*PortConfig, token, wazopaths::Incalls, body, res);
  LoadIncalls(body);
  RestGet(*PortConfig, token, wazopaths::Extensions, body, res);
  LoadExtensions(body);
  RestGet(*PortConfig, token, wazopaths::Users, body, res);
  QCOMPARE(res.iRes, 0);
  LoadUsers(body);
}

QList<TUser> TestImport::pick(const std::function<bool(const TUser &)> &which, int count) const {
  QList<TUser> out;
  for (const TUser &u : UsersOfTable())
    if (which(u) && out.size() < count)
      out << u;
  return out;
}

QString TestImport::exchangeState() {
  const QJsonObject state = m_fake.state();
  QStringList out;
  for (const QJsonValue &v : state.value("users").toArray()) {
    const QJsonObject u = v.toObject();
    out << QStringLiteral("user %1: %2 %3 %4 %5")
               .arg(u.value("id").toInteger())
               .arg(u.value("firstname").toString(), u.value("lastname").toString(), u.value("email").toString(),
                    QString::fromUtf8(
                        QJsonDocument(u.value("call_permissions").toArray()).toJson(QJsonDocument::Compact)));
  }
  for (const QJsonValue &i : state.value("incalls").toArray())
    out << QStringLiteral("incall %1: %2")
               .arg(i.toObject().value("id").toInteger())
               .arg(QString::fromUtf8(
                   QJsonDocument(i.toObject().value("destination").toObject()).toJson(QJsonDocument::Compact)));
  return out.join('\n');
}

TImportPlan TestImport::editAndPlan(const QString &writer, const QJsonArray &edits, const QString &extra) {
  // "lo:<in>:<out>": the independent writer for <in>, then LibreOffice
  // converting to <out>.
  QString written = writer, convertTo;
  // For example "lo:xlsx:ods" gives written "xlsx" and convertTo "ods"; a plain "xlsx" leaves
  // convertTo empty and no conversion runs.
  if (writer.startsWith("lo:")) {
    written = writer.section(':', 1, 1);
    convertTo = writer.section(':', 2, 2);
  }
  // Any writer that is neither xlsx nor ods exports csv. A "txt-utf8-tab" writer edits that csv
  // into a .txt file, since editedExt differs there.
  const QString exportExt = written.startsWith("xlsx") ? "xlsx" : written.startsWith("ods") ? "ods" : "csv";
  const QString editedExt = written.startsWith("txt") ? "txt" : exportExt;
  const QString exported = m_dir->filePath("users." + exportExt);
  const QString edited = m_dir->filePath("edited." + editedExt);
  const QString result = ExportDataSet(*UserTable, exported);
  // ExportDataSet returns the path on success; anything else is taken as its error text.
  if (result != exported) {
    // The failure is recorded and an empty plan returned, so the calling test stops at its next
    // check.
    QTest::qFail(qPrintable(result), __FILE__, __LINE__);
    return {};
  }
  // The script gets the edits and, when given, the name of a column to add.
  QJsonObject changes{{"edits", edits}};
  if (!extra.isEmpty())
    changes.insert("extra", extra);
  writeFileBytes(m_dir->filePath("edits.json"), QJsonDocument(changes).toJson());
  QString error;
  if (!run(Python3, {testsPath("sheet/edit_sheet.py"), written, exported, edited, m_dir->filePath("edits.json")},
           error)) {
    QTest::qFail(qPrintable(error), __FILE__, __LINE__);
    return {};
  }
  QString file = edited;
  if (!convertTo.isEmpty()) {
    const QString outDir = m_dir->filePath("lo");
    // CSV out: comma, double quotes, UTF-8, every text cell quoted.
    const QString target =
        convertTo == "csv" ? QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true") : convertTo;
    // A profile inside the test directory keeps LibreOffice from using or changing the user's own
    // settings.
    QStringList args = {"-env:UserInstallation=file://" + m_dir->filePath("lo-profile"), "--headless"};
    // A csv opened as a person would: UTF-8, comma, every column as text
    // (numbers with leading zeros stay as they are).
    if (edited.endsWith(".csv"))
      args << "--infilter=CSV:44,34,76,1,1/2/2/2/3/2/4/2/5/2/6/2/7/2/8/2/9/2/10/2/11/2";
    args << "--convert-to" << target << "--outdir" << outDir << edited;
    if (!run("soffice", args, error)) {
      QTest::qFail(qPrintable(error), __FILE__, __LINE__);
      return {};
    }
    // LibreOffice keeps the base name and changes only the extension, in the output directory.
    file = outDir + "/edited." + convertTo;
  }
  // Compares every row read with the table's users, resolving permission names and DIDs through
  // the loaded maps.
  return PlanImport(ReadSheetFile(file), ImportUsersOfTable(), *PermMap, *DidMap);
}

void TestImport::roundTrip_data() {
  QTest::addColumn<QString>("writer");
  QTest::newRow("xlsx, openpyxl") << "xlsx";
  QTest::newRow("ods, odfpy") << "ods";
  QTest::newRow("csv UTF-8 with BOM, comma") << "csv-utf8-bom-comma";
  QTest::newRow("csv UTF-8, semicolon") << "csv-utf8-semicolon";
  QTest::newRow("csv UTF-16, semicolon") << "csv-utf16-semicolon";
  QTest::newRow("txt UTF-8, tab") << "txt-utf8-tab";
  // LibreOffice (scripts/setup installs it) saving the edited file again.
  QTest::newRow("xlsx saved by LibreOffice as ods") << "lo:xlsx:ods";
  QTest::newRow("ods saved by LibreOffice as xlsx") << "lo:ods:xlsx";
  QTest::newRow("xlsx saved by LibreOffice as csv") << "lo:xlsx:csv";
  QTest::newRow("csv opened by LibreOffice, saved as xlsx") << "lo:csv-utf8-bom-comma:xlsx";
}

// Every field the sheet can change, each in its own user, and a read-only
// cell: the plan holds exactly those changes, the read-only one ignored,
// the added column named.
void TestImport::roundTrip() {
  QFETCH(QString, writer);
  // Names a spreadsheet would run as formulas: the export marks them, and
  // they read back as they are (no change planned for them).
  const QList<TUser> formulas = pick([](const TUser &u) { return u.email.isEmpty(); }, 2);
  QCOMPARE(formulas.size(), 2);
  const QString hyperlink = QStringLiteral("{\"lastname\": \"=HYPERLINK(\\\"x\\\")\"}");
  QVERIFY(m_fake.asOtherAdmin("PUT", wazopaths::user(formulas[0].id), hyperlink.toUtf8()));
  QVERIFY(m_fake.asOtherAdmin("PUT", wazopaths::user(formulas[1].id),
                              "{\"lastname\": \"'@quoted\", \"firstname\": \"-5\"}"));
  // Reloaded so the export carries the formula-like names.
  FreeDirectory();
  CreateUserTable();
  load();
  const QList<TUser> withAll =
      pick([](const TUser &u) { return !u.email.isEmpty() && !u.call_permissions.isEmpty() && !u.did.isEmpty(); }, 8);
  QCOMPARE(withAll.size(), 8);
  // The smallest unassigned DID, so the chosen value is the same on every run.
  QString freeDid;
  for (const TDid &d : *DidMap)
    if (d.user_id.isEmpty() && (freeDid.isEmpty() || d.extension_exten < freeDid))
      freeDid = d.extension_exten;
  QVERIFY(!freeDid.isEmpty());
  // The smallest permission name that differs from the one withAll[4] has, so its edit is a real
  // change.
  QString otherPermission;
  for (const QString &name : PermMap->keys())
    if (name != withAll[4].call_permissions && (otherPermission.isEmpty() || name < otherPermission))
      otherPermission = name;

  struct Edit {
    // Refers into withAll, which outlives the loop below.
    const TUser &user;
    QString column;
    QString value;
  };
  const QList<Edit> edits = {
      {withAll[0], "firstname", QStringLiteral("Zoé \"Z\" Ünal")},
      {withAll[1], "lastname", QStringLiteral("Dupont\nfils")},
      {withAll[2], "email", QStringLiteral("new.address@example.org")},
      {withAll[3], "email", QString()},
      {withAll[4], "call permissions", otherPermission},
      {withAll[5], "call permissions", QString()},
      {withAll[6], "did", QString()},
      {withAll[7], "did", freeDid},
  };
  QJsonArray json;
  QStringList expected;
  for (const Edit &e : edits) {
    json << edit(e.user.uuid, e.column, e.value);
    // Any column not matched falls to the last branch, which here is only "call permissions".
    const QString old = e.column == "firstname"  ? e.user.firstname
                        : e.column == "lastname" ? e.user.lastname
                        : e.column == "email"    ? e.user.email
                        : e.column == "did"      ? e.user.did
                                                 : e.user.call_permissions;
    expected << QStringLiteral("%1 %2: %3 -> %4").arg(e.user.uuid, fieldOfColumn(e.column), old, e.value);
  }
  expected.sort();
  // The caller id column is read-only; its edit must land in plan.ignored and not among the
  // changes.
  json << edit(withAll[0].uuid, "caller id", "\"Somebody Else\"");

  const TImportPlan plan = editAndPlan(writer, json, "notes");
  QVERIFY2(plan.error.isEmpty(), qPrintable(plan.error));
  const QStringList got = changesOf(plan);
  // Checked one by one first, so a failure names the change that was not asked for.
  for (const QString &c : got)
    QVERIFY2(expected.contains(c), qPrintable("not an edit: " + c));
  QCOMPARE(got, expected);
  QCOMPARE(plan.refused.size(), 0);
  QCOMPARE(plan.extraColumns, QStringList{"notes"});
  // Every row of the table was read back, edited or not.
  QCOMPARE(plan.rowsRead, UserTable->rowCount());
  QCOMPARE(plan.ignored.size(), 1);
  QCOMPARE(plan.ignored[0].column, QStringLiteral("caller id"));
  QCOMPARE(plan.ignored[0].new_, QStringLiteral("\"Somebody Else\""));
}

// Applied through the write engine, every field of the plan reaches the
// exchange, one result per user, every write in the journal under one
// batch: read back, the exchange holds what the sheet says.
void TestImport::applySendsThePlan() {
  const QList<TUser> users =
      pick([](const TUser &u) { return !u.email.isEmpty() && !u.call_permissions.isEmpty() && !u.did.isEmpty(); }, 5);
  QCOMPARE(users.size(), 5);
  const QJsonArray edits = {edit(users[0].uuid, "firstname", QStringLiteral("Zoé-Anne")),
                            edit(users[0].uuid, "lastname", QStringLiteral("Dupont fils")),
                            edit(users[1].uuid, "email", QStringLiteral("new.address@example.org")),
                            edit(users[2].uuid, "email", QString()),
                            edit(users[3].uuid, "call permissions", QString()),
                            edit(users[4].uuid, "did", QString())};
  // Five items for six edits: users[0]'s two edits form one item.
  const TImportPlan plan = editAndPlan("csv-utf8-semicolon", edits);
  QCOMPARE(plan.items.size(), 5);
  TUserBatch batch(*PortConfig);
  const QList<TBatchResult> results = batch.run(PlanBatch(plan.batchChanges()));
  QCOMPARE(results.size(), 5);
  for (const TBatchResult &r : results)
    QVERIFY2(r.outcome == TBatchResult::Done, qPrintable(r.text()));
  const TJournalContents journal = ReadJournal();
  // One journal entry per changed field (six here), all under this batch's id.
  QCOMPARE(journal.entries.size(), plan.fieldChangeCount());
  for (const TJournalEntry &e : journal.entries)
    QCOMPARE(e.batch, batch.batchId());

  FreeDirectory();
  CreateUserTable();
  load();
  // The same edits against the reloaded table change nothing, so every row read counts as
  // unchanged.
  const TImportPlan again = editAndPlan("csv-utf8-semicolon", edits);
  QCOMPARE(changesOf(again), QStringList());
  QCOMPARE(again.unchanged, again.rowsRead);
}

// A user another administrator changed after the grid was read is skipped
// as stale and said so; the others go.
void TestImport::staleRowsSkipped() {
  const QList<TUser> users = pick([](const TUser &u) { return !u.call_permissions.isEmpty(); }, 2);
  const TImportPlan plan = editAndPlan(
      "xlsx", {edit(users[0].uuid, "call permissions", QString()), edit(users[1].uuid, "call permissions", QString())});
  QCOMPARE(plan.items.size(), 2);
  // After the plan was made, another administrator removes users[1]'s permission; the batch finds
  // it gone and skips that user.
  QVERIFY(m_fake.asOtherAdmin(
      "DELETE", wazopaths::userCallPermission(users[1].id, PermMap->value(users[1].call_permissions).id)));
  TUserBatch batch(*PortConfig);
  const QList<TBatchResult> results = batch.run(PlanBatch(plan.batchChanges()));
  QCOMPARE(results[0].outcome, TBatchResult::Done);
  QCOMPARE(results[1].outcome, TBatchResult::Stale);
  QCOMPARE(results[1].text(), QStringLiteral("skipped as stale: call permission is now none"));
}

// Cancel while one user's read waits: that user and the later ones are not
// sent, the earlier ones are done.
void TestImport::cancelLeavesTheRest() {
  const QList<TUser> users = pick([](const TUser &u) { return !u.call_permissions.isEmpty(); }, 3);
  QJsonArray edits;
  for (const TUser &u : users)
    edits << edit(u.uuid, "call permissions", QString());
  const TImportPlan plan = editAndPlan("ods", edits);
  QCOMPARE(plan.items.size(), 3);
  // users[1]'s read on the fake hangs, so the batch is still waiting on it when the cancel
  // arrives.
  QVERIFY(m_fake.hang(wazopaths::user(users[1].id), "GET", 1));
  TUserBatch batch(*PortConfig);
  // Queued, so the cancel runs from the event loop while the second user's read waits, and not
  // inside the signal.
  connect(&batch, &TUserBatch::userStarted, &batch, [&batch](int index) {
    if (index == 1)
      QMetaObject::invokeMethod(&batch, &TUserBatch::cancel, Qt::QueuedConnection);
  });
  const QList<TBatchResult> results = batch.run(PlanBatch(plan.batchChanges()));
  QCOMPARE(results[0].outcome, TBatchResult::Done);
  QCOMPARE(results[1].outcome, TBatchResult::NotSent);
  QCOMPARE(results[2].outcome, TBatchResult::NotSent);
  QCOMPARE(batch.stopReason(), QStringLiteral("cancelled"));
}

// The import's batch undone from the journal puts the exchange back as it
// was before the import.
void TestImport::undoRestoresTheExchange() {
  const QString before = exchangeState();
  const QList<TUser> users = pick([](const TUser &u) { return !u.call_permissions.isEmpty() && !u.did.isEmpty(); }, 2);
  QString other;
  // Any permission other than the current one does; the loop keeps the last such key.
  for (const QString &name : PermMap->keys())
    if (name != users[0].call_permissions)
      other = name;
  const TImportPlan plan =
      editAndPlan("xlsx", {edit(users[0].uuid, "call permissions", other), edit(users[1].uuid, "did", QString()),
                           edit(users[1].uuid, "firstname", "Renamed"), edit(users[0].uuid, "email", "")});
  TUserBatch batch(*PortConfig);
  batch.run(PlanBatch(plan.batchChanges()));
  QVERIFY(exchangeState() != before);

  FreeDirectory();
  CreateUserTable();
  load();
  // Two items, one per user changed by the import, each restoring the journaled old values.
  const TBatchPlan undo = PlanUndo(ReadJournal(), batch.batchId(), UsersOfTable());
  QCOMPARE(undo.items.size(), 2);
  TUserBatch undoing(*PortConfig);
  for (const TBatchResult &r : undoing.run(undo))
    QVERIFY2(r.outcome == TBatchResult::Done, qPrintable(r.text()));
  QCOMPARE(exchangeState(), before);
}

// Runs without a GUI application, since only the data layer and the fake are used.
QTEST_GUILESS_MAIN(TestImport)
#include "test_import.moc"
