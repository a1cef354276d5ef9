/*
 * Runs the spreadsheet import end to end against a live exchange found through the environment,
 * and skips every test when there is none. initTestCase creates two users on the exchange and
 * cleanupTestCase removes them. Before each test, init points the global PortConfig at that
 * exchange inside a fresh temporary directory, and cleanup undoes this in reverse order. load
 * fills the tables the planner reads, so it must run after init and before any plan. The first
 * test exports, edits the sheet through Python, plans, applies and undoes it; the second sends
 * each address to the exchange and compares the exchange's verdict with IsAcceptedEmail.
 */
#include "APIWazo.h"
#include "EmailAddress.h"
#include "HistoryRows.h"
#include "ImportPlan.h"
#include "Journal.h"
#include "RealExchange.h"
#include "SheetReader.h"
#include "TempWorkDir.h"
#include "TestFiles.h"
#include "TXLSExport.h"
#include "UserBatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <memory>
#include <optional>

// The update from a spreadsheet against the real exchange, on two users
// this test creates and removes: the sheet's changes sent and undone, and
// the e-mail rule the plan applies held against the exchange's own.
class TestImportReal : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void importThenUndo();
  void emailRuleIsTheExchanges_data();
  void emailRuleIsTheExchanges();

private:
  void load();
  QJsonObject userOnExchange(const RealUser &u) const;

  // Empty when the environment names no exchange; cleanupTestCase checks it before touching the
  // exchange.
  std::optional<RealExchange> m_real;
  // An unset id marks a user whose creation failed, and cleanupTestCase then leaves that user
  // alone.
  RealUser m_one, m_two;
  // Recreated for each test; it holds the trace log, both sheets and the edit list, and is dropped
  // only after the trace is closed.
  std::unique_ptr<TempWorkDir> m_dir;
};

void TestImportReal::initTestCase() {
  m_real = RealExchange::fromEnvironment();
  if (!m_real)
    QSKIP(RealExchange::skipText());
  // A token takes about a second to make on a loaded shared exchange.
  SetTokenTimeouts(10000, 10000);
  // m_one gets the DID the import later releases, and m_two gets no e-mail, which the import then
  // sets.
  m_one = m_real->createUser("Sheet", "Import One", {}, "0199997101");
  m_two = m_real->createUser("Sheet", "Import Two", {}, {});
  QVERIFY(m_one.id && m_two.id);
}

void TestImportReal::cleanupTestCase() {
  if (!m_real)
    return;
  // release comes last, after both removals have gone through it.
  for (const RealUser &u : {m_one, m_two})
    if (u.id)
      m_real->removeUser(u);
  m_real->release();
}

void TestImportReal::init() {
  m_dir = std::make_unique<TempWorkDir>();
  traceOpenFile(m_dir->filePath("trace.log"));
  // Every REST call goes through this global config, so it must carry the URL, credentials and
  // certificate fingerprint before CreateUserTable and load run.
  createPortConfig();
  PortConfig->SetPB_HTTP_BASE_URL(m_real->url);
  PortConfig->SetPB_HTTP_USERNAME(m_real->login);
  PortConfig->SetPB_HTTP_PASSW(m_real->password);
  PortConfig->SetPB_CERT_SHA256(m_real->fingerprint());
  CreateUserTable();
}

void TestImportReal::cleanup() {
  // Reverse of init: the tables are freed before their config, and the trace is closed before its
  // directory is deleted.
  FreeDirectory();
  releasePortConfig();
  TraceClose();
  m_dir.reset();
}

void TestImportReal::load() {
  QString token, body;
  TResExtract res;
  GetToken(*PortConfig, token, res);
  // Without a token every RestGet below would fail, so the token's result is checked first; after
  // that only the final users read is checked.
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

// Reads the user straight from the exchange rather than the local tables, so comparisons see what
// the server holds.
QJsonObject TestImportReal::userOnExchange(const RealUser &u) const {
  return m_real->confd("GET", QStringLiteral("/users/%1").arg(u.id)).json().object();
}

// The list exported as .xlsx, two users changed by openpyxl (names, e-mail,
// the DID released), planned: exactly those changes; applied: the exchange
// holds them; the import's batch undone: the exchange is back.
void TestImportReal::importThenUndo() {
  load();
  const QString exported = m_dir->filePath("users.xlsx");
  const QString edited = m_dir->filePath("edited.xlsx");
  // The test expects the export to return the path it wrote.
  QCOMPARE(ExportDataSet(*UserTable, exported), exported);
  // Edits are keyed by uuid, not by row; an empty DID value is what the plan reads as releasing
  // the DID.
  const QJsonArray edits = {
      QJsonObject{{"uuid", m_one.uuid}, {"column", "lastname"}, {"value", "Import Première"}},
      QJsonObject{{"uuid", m_one.uuid}, {"column", "did"}, {"value", ""}},
      QJsonObject{{"uuid", m_two.uuid}, {"column", "email"}, {"value", "sheet.two@example.org"}},
      QJsonObject{{"uuid", m_two.uuid}, {"column", "firstname"}, {"value", "Feuille"}},
  };
  QVERIFY(writeFileBytes(m_dir->filePath("edits.json"), QJsonDocument(QJsonObject{{"edits", edits}}).toJson()));
  QProcess p;
  p.start("/usr/bin/python3",
          {testsPath("sheet/edit_sheet.py"), "xlsx", exported, edited, m_dir->filePath("edits.json")});
  // A non-zero exit or a timeout fails the test before the edited file is read.
  QVERIFY(p.waitForFinished(120000) && p.exitCode() == 0);

  const TImportPlan plan = PlanImport(ReadSheetFile(edited), ImportUsersOfTable(), *PermMap, *DidMap);
  QStringList changes;
  for (const TImportItem &item : plan.items)
    for (const TBatchFieldChange &c : item.changes)
      changes << item.listed.uuid + ' ' + c.field + ": " + c.old + " -> " + c.new_;
  changes.sort();
  // Each change reads "uuid field: old -> new". m_two had no e-mail, hence the two spaces before
  // the arrow. Both lists are sorted because the plan's order is not under test.
  QStringList expected = {m_one.uuid + " lastname: Import One -> Import Première", m_one.uuid + " did: 0199997101 -> ",
                          m_two.uuid + " email:  -> sheet.two@example.org",
                          m_two.uuid + " firstname: Sheet -> Feuille"};
  expected.sort();
  QCOMPARE(changes, expected);
  QVERIFY2(plan.refused.isEmpty(), qPrintable(plan.refused.value(0).reason));

  // These snapshots are what the undo must restore exactly.
  const QJsonObject oneBefore = userOnExchange(m_one), twoBefore = userOnExchange(m_two);
  TUserBatch batch(*PortConfig);
  TBatchPlan sent = PlanBatch(plan.batchChanges());
  // The record is attached before run so that the journal entry names the edited file, which is
  // read back below.
  sent.record = plan.journalRecord(edited);
  for (const TBatchResult &r : batch.run(sent))
    QVERIFY2(r.outcome == TBatchResult::Done, qPrintable(r.label + ": " + r.text()));
  // Read back from the journal as History shows it: the file, each change done.
  const TImportRecord record = ImportRecordOf(ReadJournal().entries, batch.batchId());
  QCOMPARE(record.import.source, edited);
  // "2 done" counts users, while the four rows below count fields.
  QCOMPARE(record.summary(), QStringLiteral("2 done, 0 skipped as stale, 0 refused, 0 not sent"));
  QStringList results;
  for (const TImportRecordRow &r : record.rows)
    results << r.field + ' ' + r.result;
  results.sort();
  QCOMPARE(results, (QStringList{"did done", "email done", "firstname done", "lastname done"}));
  const QJsonObject one = userOnExchange(m_one), two = userOnExchange(m_two);
  QCOMPARE(one.value("lastname").toString(), QStringLiteral("Import Première"));
  // The exchange updated the caller id to the new last name, although the sheet never touched it.
  QCOMPARE(one.value("caller_id").toString(), QStringLiteral("\"Sheet Import Première\""));
  QCOMPARE(one.value("incalls").toArray().size(), 0);
  QCOMPARE(two.value("firstname").toString(), QStringLiteral("Feuille"));
  QCOMPARE(two.value("email").toString(), QStringLiteral("sheet.two@example.org"));

  // Tables are reloaded so that the undo works from the values the import left, not the ones it
  // started from.
  FreeDirectory();
  CreateUserTable();
  load();
  TUserBatch undo(*PortConfig);
  for (const TBatchResult &r : undo.run(PlanUndo(ReadJournal(), batch.batchId(), UsersOfTable())))
    QVERIFY2(r.outcome == TBatchResult::Done, qPrintable(r.label + ": " + r.text()));
  QVERIFY(ImportRecordOf(ReadJournal().entries, batch.batchId()).undone.startsWith("undone "));
  // Whole objects are compared, so any side effect of the import left behind by the undo would
  // show here.
  QCOMPARE(userOnExchange(m_one), oneBefore);
  QCOMPARE(userOnExchange(m_two), twoBefore);
}

void TestImportReal::emailRuleIsTheExchanges_data() {
  QTest::addColumn<QString>("address");
  for (const char *a :
       {"alice@example.org", "a.b+c@mail.example.co.uk", "root@localhost", "root@[192.168.0.1]", "\"a.b\"@example.org",
        "\"a b\"@example.org", "élodie@example.fr", "a@exémple.fr", "alice@example", "a..b@example.org",
        "a b@example.org", "a@example.org.", "a@-example.org", "a@example.c", "a@b@example.org"})
    QTest::newRow(a) << QString::fromUtf8(a);
  // 242 characters plus the 12 of "@example.org" make 254; 243 make 255.
  QTest::newRow("254 characters") << QString(242, 'a') + "@example.org";
  QTest::newRow("255 characters") << QString(243, 'a') + "@example.org";
}

// What the plan refuses as an invalid e-mail is what the exchange refuses.
void TestImportReal::emailRuleIsTheExchanges() {
  QFETCH(QString, address);
  const QByteArray body = QJsonDocument(QJsonObject{{"email", address}}).toJson(QJsonDocument::Compact);
  const RawAnswer answer = m_real->confd("PUT", QStringLiteral("/users/%1").arg(m_two.id), body);
  // Any status other than 204 (accepted) or 400 (refused) fails the test, with the exchange's body
  // as the message.
  QVERIFY2(answer.status == 204 || answer.status == 400, answer.body.constData());
  QCOMPARE(IsAcceptedEmail(address), answer.status == 204);
  // Clears the address so that the next row starts from no e-mail, whatever this row's outcome.
  m_real->confd("PUT", QStringLiteral("/users/%1").arg(m_two.id), "{\"email\": null}");
}

QTEST_GUILESS_MAIN(TestImportReal)
#include "test_import_real.moc"
