/*
 * Checks UpdateUser against a fake exchange that is started once and reloaded with the same
 * dataset before each test, so every case begins from one known user, its permissions and its
 * incoming calls. init builds a fresh work directory, trace log, port configuration, user table
 * and the PermMap and DidMap that UpdateUser reads, and cleanup frees them again. Data-driven
 * cases can first let another administrator change the exchange through asOtherAdmin. The requests
 * the fake then received, reduced by sent() to "METHOD path body" lines in arrival order, are
 * compared with the expected ones, and token requests are counted by tokensIssued. Trace lines
 * matching NoteLine show what the update chose to leave alone, and statusText checks the report
 * sentence shown after an update.
 */
#include "APIWazo.h"
#include "FakeExchange.h"
#include "TempWorkDir.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <memory>

// Lets TUser be a QTest data column, so requests_data and statusText_data can hand whole users to
// their tests through QFETCH.
Q_DECLARE_METATYPE(TUser)

class TestUpdate : public QObject {
  Q_OBJECT
private slots:
  // initTestCase starts the fake once for the whole test case; init only resets its state, so each
  // test avoids the cost of a restart.
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  void jsonEscape_data();
  void jsonEscape();

  void requests_data();
  void requests();
  void freshReadFails_data();
  void freshReadFails();
  void nothingEdited();
  void changesReachTheExchange();
  void tokenRefused();
  void tokenRefusedForEachGroup();
  void failedDeleteStillAssigns();
  void exceptionEndsTheUpdate();
  void idNotDecimal_data();
  void idNotDecimal();
  void statusText_data();
  void statusText();

private:
  QStringList sent() const; // configuration requests: "METHOD path body"
  int tokensIssued() const; // token requests that carried credentials
  QStringList traceLines() const;

  // Lives for the whole test case. Its dataset, faults, credentials and request log are reset in
  // init, not by restarting it.
  FakeExchange m_fake;
  // Holds trace.log and is recreated in each init, so traceLines only sees the current test's
  // lines.
  std::unique_ptr<TempWorkDir> m_dir;
};

namespace {

// Token requests are skipped by sent() and counted by tokensIssued, so the expected request lists
// hold configuration requests only.
const char *const TokenPath = "/api/auth/0.1/token";

// The user as the last reload listed it. Id 12, permission Internal (id 2 in PermMap) and DID
// 0123456789 (incoming call 1 in DidMap) match fillMaps, so edits resolve to the ids seen in the
// expected paths.
TUser alice() {
  TUser u;
  u.id = "12";
  u.firstname = "Alice";
  u.lastname = "Martin";
  u.uuid = "5b5c0f4e-3d2a-4c1e-9f1b-8a7c6d5e4f30";
  u.email = "alice.martin@example.com";
  u.call_permissions = "Internal";
  u.extensions = "1001";
  u.did = "0123456789";
  return u;
}

// The maps as the last reload left them, ids as in the fake's dataset.
void fillMaps() {
  // Keyed by permission name. The first value is the id used in the paths: an edit to "National"
  // becomes PUT .../callpermissions/3, and leaving "Internal" becomes DELETE
  // .../callpermissions/2.
  PermMap->insert("Internal", TPerm{"2", "Internal", "deny"});
  PermMap->insert("National", TPerm{"3", "National", "deny"});
  PermMap->insert("emergency", TPerm{"4", "emergency", "allow"});
  // Keyed by number. The first value is the incoming call id used in the paths (GET /incalls/1),
  // and this entry is routed to user 12.
  DidMap->insert("0123456789", TDid{"1", "12", "Alice", "Martin", "40", "0123456789", "", {}});
  // Incoming call 2 has no user: the free number that the DID edits move Alice to.
  DidMap->insert("0123456790", TDid{"2", "", "", "", "41", "0123456790", "", {}});
  // An incoming call without number, as a map filled elsewhere may hold it:
  // an empty DID must never reach it.
  DidMap->insert("", TDid{"3", "13", "Bob", "", "", "", "", {}});
  // Incoming call 4 carries two further numbers. The "several numbers" rows expect the trace note
  // to name both of them.
  DidMap->insert("0123456791", TDid{"4", "", "", "", "42", "0123456791", "", {"0123456792", "0123456793"}});
}

} // namespace

// Loads the update dataset at start-up as well, so the fake is usable even before the first init
// reloads it.
void TestUpdate::initTestCase() {
  FakeExchange::Options options;
  options.dataset = "api/update-dataset.json";
  QVERIFY2(m_fake.start(options), qPrintable(m_fake.errorString()));
}

// Reloads the dataset, clears injected faults, restores the admin/secret credentials (the token
// tests change them) and empties the request log, so no test sees another test's state or
// requests.
void TestUpdate::init() {
  QVERIFY(m_fake.loadDataset("api/update-dataset.json"));
  QVERIFY(m_fake.clearFaults());
  QVERIFY(m_fake.setCredentials("admin", "secret"));
  QVERIFY(m_fake.clearRequests());
  m_dir.reset(); // a failed init is not followed by cleanup
  m_dir = std::make_unique<TempWorkDir>();
  traceOpenFile(m_dir->filePath("trace.log"));
  createPortConfig();
  // Points the new PortConfig at the fake. It must follow createPortConfig, which creates the
  // object being set.
  m_fake.configure(*PortConfig);
  CreateUserTable();
  // Runs last, so the maps hold exactly the state alice() assumes when each test begins.
  fillMaps();
}

// Frees the table and maps, then the configuration. The trace is closed before m_dir.reset removes
// the directory that holds trace.log.
void TestUpdate::cleanup() {
  FreeDirectory();
  releasePortConfig();
  TraceClose();
  m_dir.reset();
}

// Stops the fake after the last test; it is never restarted between tests.
void TestUpdate::cleanupTestCase() {
  m_fake.stop();
}

// Walks the fake's requests in arrival order and skips token posts. The first X-Auth-Token seen
// becomes the reference, and any later request carrying a different one is preceded by "(another
// token)". Expected lists without that marker therefore prove that one token served the whole
// update.
QStringList TestUpdate::sent() const {
  QStringList out;
  QByteArray token;
  for (const FakeRequest &r : m_fake.requests()) {
    if (r.path == TokenPath)
      continue;
    // One token serves every request of one update.
    if (token.isEmpty())
      token = r.header("X-Auth-Token");
    if (r.header("X-Auth-Token") != token)
      out << "(another token)";
    // Method and path are joined as Latin-1. The body is decoded as UTF-8, so an escaped name
    // compares as the same text the expected line holds.
    QString line = QString::fromLatin1(r.method + ' ' + r.path);
    if (!r.body.isEmpty())
      line += ' ' + QString::fromUtf8(r.body);
    out << line;
  }
  return out;
}

// Only token posts that carry an Authorization header are counted. A row that needs no token (uuid
// and extension only) therefore expects 0.
int TestUpdate::tokensIssued() const {
  int n = 0;
  for (const FakeRequest &r : m_fake.requests("POST", TokenPath))
    n += r.hasHeader("Authorization") ? 1 : 0;
  return n;
}

// Splits the log on CRLF and drops empty pieces, so a log with nothing written gives an empty
// list, which nothingEdited relies on.
QStringList TestUpdate::traceLines() const {
  QStringList lines = QString::fromUtf8(readFileBytes(m_dir->filePath("trace.log"))).split("\r\n");
  lines.removeAll(QString());
  return lines;
}

void TestUpdate::jsonEscape_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("escaped");
  QTest::newRow("plain") << "Alice Martin"
                         << "Alice Martin";
  QTest::newRow("empty") << ""
                         << "";
  QTest::newRow("short escapes") << QString("\"/\\\b\t\n\f\r") << R"(\"\/\\\b\t\n\f\r)";
  QTest::newRow("other controls") << QString::fromUtf8("\x01\x1f\x0b") << R"(\u0001\u001F\u000B)";
  QTest::newRow("DEL and above") << QString::fromUtf8("\x7f~") << R"(\u007F~)";
  QTest::newRow("e acute, upper-case hex") << QString::fromUtf8("é") << R"(\u00E9)";
  // U+1F600 is stored in UTF-16 as the pair D83D DE00, and each half is escaped on its own.
  QTest::newRow("outside the basic plane: two escapes") << QString::fromUtf8("😀") << R"(\uD83D\uDE00)";
  QTest::newRow("single quote and ampersand stay") << "O'Brien & co"
                                                   << "O'Brien & co";
}

void TestUpdate::jsonEscape() {
  QFETCH(QString, text);
  QFETCH(QString, escaped);
  QCOMPARE(JsonEscape(text), escaped);
}

namespace {

// Expected request lines. Release1 frees Alice's old incoming call 1, and Route2 routes the free
// incoming call 2 to user 12, with the id written as a JSON number.
const QString GetUser = "GET /api/confd/1.1/users/12";
const QString GetIncall1 = "GET /api/confd/1.1/incalls/1";
const QString GetIncall2 = "GET /api/confd/1.1/incalls/2";
const QString GetIncall4 = "GET /api/confd/1.1/incalls/4";
const QString Release1 = R"(PUT /api/confd/1.1/incalls/1 {"destination": {"type": "none"}})";
const QString Route2 = R"(PUT /api/confd/1.1/incalls/2 {"destination": {"type": "user", "user_id": 12}})";

// What the update leaves alone is said in one trace line each.
const QRegularExpression NoteLine("not changed|not removed|not added|nothing changed|with its other numbers");

} // namespace

// edited is the grid row after the edit and listed is the row as the reload gave it. meanwhile
// holds another administrator's requests, expected holds the sent() lines, notes holds the
// NoteLine trace lines, and tokens holds the expected count of credentialed token posts.
void TestUpdate::requests_data() {
  QTest::addColumn<TUser>("edited");
  QTest::addColumn<TUser>("listed");
  // Requests of another administrator between the reload and the update,
  // "METHOD path body".
  QTest::addColumn<QStringList>("meanwhile");
  QTest::addColumn<QStringList>("expected");
  QTest::addColumn<QStringList>("notes");
  QTest::addColumn<int>("tokens");

  const TUser listed = alice();
  const QStringList none;
  TUser u;

  // Nothing stale: today's writes, each group after its fresh read.
  u = alice();
  u.email = "alice@example.org";
  // A change to the e-mail alone is written without a fresh read of the user, and the body holds
  // only the id and the changed key.
  QTest::newRow("e-mail only: no read")
      << u << listed << none << QStringList{R"(PUT /api/confd/1.1/users/12 {"id": 12, "email": "alice@example.org"})"}
      << none << 1;
  u = alice();
  u.email = "";
  // An emptied e-mail goes out as JSON null, not as an empty string.
  QTest::newRow("e-mail emptied: sent as null")
      << u << listed << none << QStringList{R"(PUT /api/confd/1.1/users/12 {"id": 12, "email": null})"} << none << 1;
  u = alice();
  u.lastname = "Dupont";
  // A name change first reads the user, because the rebuilt caller id must keep the number the
  // exchange holds now. With no number, the caller id is just the quoted "first last".
  QTest::newRow("last name only: it and the caller id")
      << u << listed << none
      << QStringList{GetUser,
                     R"(PUT /api/confd/1.1/users/12 {"id": 12, "lastname": "Dupont", "caller_id": "\"Alice Dupont\""})"}
      << none << 1;
  u = alice();
  u.firstname = "alice";
  // Names are compared case-sensitively, so "Alice" to "alice" is an edit.
  QTest::newRow("letter case counts as a change")
      << u << listed << none
      << QStringList{GetUser,
                     R"(PUT /api/confd/1.1/users/12 {"id": 12, "firstname": "alice", "caller_id": "\"alice Martin\""})"}
      << none << 1;
  u = alice();
  u.firstname = QString::fromUtf8("A\"b\\c/d\te\xc3\xa9\xf0\x9f\x98\x80");
  // The jsonEscape rules apply twice: once to the firstname key and once inside the quoted caller
  // id.
  QTest::newRow("quote, backslash, slash, tab, e acute, emoji")
      << u << listed << none
      << QStringList{GetUser,
                     R"(PUT /api/confd/1.1/users/12 {"id": 12, "firstname": "A\"b\\c\/d\te\u00E9\uD83D\uDE00", "caller_id": "\"A\"b\\c\/d\te\u00E9\uD83D\uDE00 Martin\""})"}
      << none << 1;
  u = alice();
  u.firstname = "";
  u.lastname = "";
  // With both names empty, the caller id becomes a quoted single space, "\" \"".
  QTest::newRow("both names emptied")
      << u << listed << none
      << QStringList{GetUser,
                     R"(PUT /api/confd/1.1/users/12 {"id": 12, "firstname": "", "lastname": "", "caller_id": "\" \""})"}
      << none << 1;
  u = alice();
  u.firstname = "Alicia";
  u.email = "alicia@example.com";
  QTest::newRow("names and e-mail: key order id, names, caller id, e-mail")
      << u << listed << none
      << QStringList{GetUser,
                     R"(PUT /api/confd/1.1/users/12 {"id": 12, "firstname": "Alicia", "caller_id": "\"Alicia Martin\"", "email": "alicia@example.com"})"}
      << none << 1;

  // The caller id keeps the number the exchange holds now, and is left out
  // rather than sent longer than the exchange accepts.
  u = alice();
  u.lastname = "Dupont";
  // Another administrator has set the caller id number 1234 since the reload. The fresh read finds
  // it, and " <1234>" follows the new quoted name.
  QTest::newRow("caller id number kept")
      << u << listed << QStringList{R"(PUT /api/confd/1.1/users/12 {"caller_id": "\"Alice Martin\" <1234>"})"}
      << QStringList{GetUser,
                     R"(PUT /api/confd/1.1/users/12 {"id": 12, "lastname": "Dupont", "caller_id": "\"Alice Dupont\" <1234>"})"}
      << none << 1;
  QTest::newRow("caller id international number kept")
      << u << listed << QStringList{R"(PUT /api/confd/1.1/users/12 {"caller_id": "\"Someone Else\" <+331234>"})"}
      << QStringList{GetUser,
                     R"(PUT /api/confd/1.1/users/12 {"id": 12, "lastname": "Dupont", "caller_id": "\"Alice Dupont\" <+331234>"})"}
      << none << 1;
  u = alice();
  u.firstname = QString(79, 'a');
  u.lastname = QString(78, 'b');
  // 79 a's, a space and 78 b's between two quotes make 1 + 79 + 1 + 78 + 1 = 160 characters, which
  // is the limit, so the caller id is still sent.
  QTest::newRow("caller id of 160 characters: sent")
      << u << listed << none
      << QStringList{GetUser,
                     QString(
                         R"(PUT /api/confd/1.1/users/12 {"id": 12, "firstname": "%1", "lastname": "%2", "caller_id": "\"%1 %2\""})")
                         .arg(u.firstname, u.lastname)}
      << none << 1;
  // One more a makes 161. The caller_id key is dropped, the names are still written, and the
  // tooLong note is traced.
  u.firstname += 'a';
  const QString tooLong = "Caller id not changed: it would be longer than 160 characters";
  QTest::newRow("caller id of 161 characters: names only")
      << u << listed << none
      << QStringList{GetUser, QString(R"(PUT /api/confd/1.1/users/12 {"id": 12, "firstname": "%1", "lastname": "%2"})")
                                  .arg(u.firstname, u.lastname)}
      << QStringList{tooLong} << 1;
  // 76 + 1 + 76 plus two quotes is 155 characters, and the kept " <1234>" adds 7 more, making 162.
  // The kept number alone pushes the caller id past 160.
  u.firstname = QString(76, 'a');
  u.lastname = QString(76, 'b');
  QTest::newRow("the kept number counts: names only")
      << u << listed << QStringList{R"(PUT /api/confd/1.1/users/12 {"caller_id": "\"Alice Martin\" <1234>"})"}
      << QStringList{GetUser, QString(R"(PUT /api/confd/1.1/users/12 {"id": 12, "firstname": "%1", "lastname": "%2"})")
                                  .arg(u.firstname, u.lastname)}
      << QStringList{tooLong} << 1;

  u = alice();
  u.call_permissions = "";
  // Emptying the permission gives a read, then only the DELETE of the old one, and no assignment
  // follows.
  QTest::newRow("permission to the empty entry: only the removal")
      << u << listed << none << QStringList{GetUser, "DELETE /api/confd/1.1/users/12/callpermissions/2"} << none << 1;
  // The fresh read shows permission 2 already gone, so no DELETE is sent and the note says why.
  QTest::newRow("permission removed meanwhile: nothing sent")
      << u << listed << QStringList{"DELETE /api/confd/1.1/users/12/callpermissions/2"} << QStringList{GetUser}
      << QStringList{"Permission Internal is no longer held; not removed"} << 1;
  // Listed with no permission while the exchange still holds 2. The meanwhile DELETE makes the
  // exchange match that listing, so only the assignment of 3 is sent.
  TUser none2 = alice();
  none2.call_permissions = "";
  u = alice();
  u.call_permissions = "National";
  QTest::newRow("permission from the empty entry: only the assignment")
      << u << none2 << QStringList{"DELETE /api/confd/1.1/users/12/callpermissions/2"}
      << QStringList{GetUser, "PUT /api/confd/1.1/users/12/callpermissions/3"} << none << 1;
  // The removal of the listed permission comes before the assignment of the new one.
  QTest::newRow("permission between two names: removal, then assignment")
      << u << listed << none
      << QStringList{GetUser, "DELETE /api/confd/1.1/users/12/callpermissions/2",
                     "PUT /api/confd/1.1/users/12/callpermissions/3"}
      << none << 1;
  // National is already held when the fresh read happens, so only the removal of Internal is sent.
  QTest::newRow("new permission given meanwhile: only the removal")
      << u << listed << QStringList{"PUT /api/confd/1.1/users/12/callpermissions/3"}
      << QStringList{GetUser, "DELETE /api/confd/1.1/users/12/callpermissions/2"}
      << QStringList{"Permission National is already held; not added"} << 1;
  // Only the permission shown in the grid is removed; permission 4, added by someone else, stays.
  QTest::newRow("a further permission stays: only the shown one is removed")
      << u << listed << QStringList{"PUT /api/confd/1.1/users/12/callpermissions/4"}
      << QStringList{GetUser, "DELETE /api/confd/1.1/users/12/callpermissions/2",
                     "PUT /api/confd/1.1/users/12/callpermissions/3"}
      << none << 1;
  TUser gone = alice();
  gone.call_permissions = "Renamed since";
  // The listed name "Renamed since" has no PermMap entry, so nothing is removed, while National
  // still resolves to 3 and is assigned.
  QTest::newRow("permission no longer in the map: nothing sent for it")
      << u << gone << none << QStringList{GetUser, "PUT /api/confd/1.1/users/12/callpermissions/3"} << none << 1;
  u = alice();
  u.call_permissions = "";
  // Neither name leads to a request, yet the row still counts as edited: one token is issued
  // (tokens 1) and the result becomes -1.
  QTest::newRow("unknown to empty: nothing sent or read, still a change")
      << u << gone << none << QStringList() << none << 1;

  u = alice();
  u.did = "0123456790";
  // A DID move handles the old number first (read, release) and then the new one (read, route).
  QTest::newRow("DID moved: release, then routing")
      << u << listed << none << QStringList{GetIncall1, Release1, GetIncall2, Route2} << none << 1;
  // Incoming call 1 now goes to user 13, not to Alice, so the release is skipped and only the
  // routing is done.
  QTest::newRow("old DID routed elsewhere meanwhile: only the routing")
      << u << listed << QStringList{R"(PUT /api/confd/1.1/incalls/1 {"destination": {"type": "user", "user_id": 13}})"}
      << QStringList{GetIncall1, GetIncall2, Route2}
      << QStringList{"DID 0123456789 is now routed elsewhere; not changed"} << 1;
  QTest::newRow("new DID taken meanwhile: only the release")
      << u << listed << QStringList{R"(PUT /api/confd/1.1/incalls/2 {"destination": {"type": "user", "user_id": 13}})"}
      << QStringList{GetIncall1, Release1, GetIncall2}
      << QStringList{"DID 0123456790 is now routed elsewhere; not changed"} << 1;
  // A group destination counts as routed elsewhere, just as another user does.
  QTest::newRow("new DID sent to a group meanwhile: not routed")
      << u << listed << QStringList{R"(PUT /api/confd/1.1/incalls/2 {"destination": {"type": "group", "group_id": 5}})"}
      << QStringList{GetIncall1, Release1, GetIncall2}
      << QStringList{"DID 0123456790 is now routed elsewhere; not changed"} << 1;
  u = alice();
  u.did = "";
  QTest::newRow("DID to the empty entry: only the release")
      << u << listed << none << QStringList{GetIncall1, Release1} << none << 1;
  // The read finds incoming call 1 already set to none, so no release is sent.
  QTest::newRow("DID released meanwhile: nothing sent")
      << u << listed << QStringList{R"(PUT /api/confd/1.1/incalls/1 {"destination": {"type": "none"}})"}
      << QStringList{GetIncall1} << QStringList{"DID 0123456789 is already free; not changed"} << 1;
  TUser noDid = alice();
  noDid.did = "";
  u = alice();
  u.did = "0123456790";
  // The listed user had no DID, so nothing is released before the routing.
  QTest::newRow("user without DID: only the routing")
      << u << noDid << none << QStringList{GetIncall2, Route2} << none << 1;
  QTest::newRow("the same routing made meanwhile: nothing sent")
      << u << noDid << QStringList{R"(PUT /api/confd/1.1/incalls/2 {"destination": {"type": "user", "user_id": 12}})"}
      << QStringList{GetIncall2} << QStringList{"DID 0123456790 is already routed to this user; not changed"} << 1;

  // An incoming call with several numbers moves them all; the note names them.
  u = alice();
  u.did = "0123456791";
  // Routing incoming call 4 takes all of its numbers. The note names the other two, as DidMap
  // lists them.
  QTest::newRow("several numbers routed")
      << u << noDid << none
      << QStringList{GetIncall4, R"(PUT /api/confd/1.1/incalls/4 {"destination": {"type": "user", "user_id": 12}})"}
      << QStringList{"DID 0123456791 routed to this user with its other numbers 0123456792, 0123456793"} << 1;
  TUser several = alice();
  several.did = "0123456791";
  u = alice();
  u.did = "";
  QTest::newRow("several numbers released")
      << u << several << QStringList{R"(PUT /api/confd/1.1/incalls/4 {"destination": {"type": "user", "user_id": 12}})"}
      << QStringList{GetIncall4, R"(PUT /api/confd/1.1/incalls/4 {"destination": {"type": "none"}})"}
      << QStringList{"DID 0123456791 released with its other numbers 0123456792, 0123456793"} << 1;

  u = alice();
  u.call_permissions = "National";
  u.did = "0123456790";
  // The permission group runs before the DID group. Each item gets one fresh read and its writes
  // follow in order, all under one token.
  QTest::newRow("permission and DID: one token, one read per item, writes in order")
      << u << listed << none
      << QStringList{GetUser,
                     "DELETE /api/confd/1.1/users/12/callpermissions/2",
                     "PUT /api/confd/1.1/users/12/callpermissions/3",
                     GetIncall1,
                     Release1,
                     GetIncall2,
                     Route2}
      << none << 1;
  u.email = "a@example.com";
  // The e-mail write needs no read, so it comes first. The user read that follows serves the
  // permission group.
  QTest::newRow("everything: one token for all three groups")
      << u << listed << none
      << QStringList{R"(PUT /api/confd/1.1/users/12 {"id": 12, "email": "a@example.com"})",
                     GetUser,
                     "DELETE /api/confd/1.1/users/12/callpermissions/2",
                     "PUT /api/confd/1.1/users/12/callpermissions/3",
                     GetIncall1,
                     Release1,
                     GetIncall2,
                     Route2}
      << none << 1;
  u.lastname = "Dupont";
  // With a name edited too, one read of the user serves both the names-and-e-mail write and the
  // permission writes. The stale release is skipped while the routing still goes out.
  QTest::newRow("everything, one group stale: the others go on")
      << u << listed << QStringList{R"(PUT /api/confd/1.1/incalls/1 {"destination": {"type": "none"}})"}
      << QStringList{GetUser,
                     R"(PUT /api/confd/1.1/users/12 {"id": 12, "lastname": "Dupont", "caller_id": "\"Alice Dupont\"", "email": "a@example.com"})",
                     "DELETE /api/confd/1.1/users/12/callpermissions/2",
                     "PUT /api/confd/1.1/users/12/callpermissions/3",
                     GetIncall1,
                     GetIncall2,
                     Route2}
      << QStringList{"DID 0123456789 is already free; not changed"} << 1;
  // The user read finds user 12 gone. Even the e-mail write is dropped, and a single note covers
  // every group.
  QTest::newRow("user deleted meanwhile: nothing written at all")
      << u << listed << QStringList{"DELETE /api/confd/1.1/users/12"} << QStringList{GetUser}
      << QStringList{"User 12 no longer exists; nothing changed"} << 1;
  u = alice();
  u.uuid = "other";
  u.extensions = "9999";
  // uuid and extensions are not compared, so no token is fetched and the result is reset to 0 with
  // empty text.
  QTest::newRow("uuid and extension take no part") << u << listed << none << QStringList() << none << 0;
}

void TestUpdate::requests() {
  QFETCH(TUser, edited);
  QFETCH(TUser, listed);
  QFETCH(QStringList, meanwhile);
  QFETCH(QStringList, expected);
  QFETCH(QStringList, notes);
  QFETCH(int, tokens);
  // Each meanwhile line is method, path, then a body that may contain spaces, so everything after
  // the path is joined back together.
  for (const QString &request : meanwhile) {
    const QStringList parts = request.split(' ');
    QVERIFY2(m_fake.asOtherAdmin(parts.at(0), parts.at(1), parts.mid(2).join(' ').toUtf8()),
             qPrintable(m_fake.errorString()));
  }
  // Preset so the test can see what UpdateUser overwrites. Once a token was issued, iRes becomes
  // -1 and sRes keeps the caller's text. With nothing to do, both are reset.
  TResExtract result{7, "from the caller"};
  UpdateUser(listed, edited, result);
  QCOMPARE(sent(), expected);
  QCOMPARE(tokensIssued(), tokens);
  if (tokens) {
    QCOMPARE(result.iRes, -1);
    QCOMPARE(result.sRes, QString("from the caller"));
  } else {
    QCOMPARE(result.iRes, 0);
    QCOMPARE(result.sRes, QString());
  }
  const QStringList lines = traceLines();
  // No row may reach the error path that traces "Erreur Modif user".
  for (const QString &line : lines)
    QVERIFY2(!line.startsWith("Erreur Modif user"), qPrintable(line));
  QCOMPARE(lines.filter(NoteLine), notes);
}

// One fresh read fails while names, e-mail, permission and DID are all edited. The expected lists
// show which groups go on regardless.
void TestUpdate::freshReadFails_data() {
  QTest::addColumn<QString>("fault");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QStringList>("expected");
  QTest::addColumn<QString>("note");

  // Names, e-mail, permission and DID all edited; one read fails.
  const QString email = R"(PUT /api/confd/1.1/users/12 {"id": 12, "email": "a@example.com"})";
  const QString userPath = "/api/confd/1.1/users/12";
  const QString incallPath = "/api/confd/1.1/incalls/1";
  const QStringList didWrites{GetIncall1, Release1, GetIncall2, Route2};
  // When the user read fails, the names and the permission are dropped, but the e-mail is still
  // written in a body of its own and the DID group runs in full.
  const QStringList withoutUser = QStringList{GetUser, email} + didWrites;
  const QString namesNote = "Names not changed: could not read user 12 (%1)";
  const QString permNote = "Permission not changed: could not read user 12 (%1)";
  QTest::newRow("user: no answer") << "hang" << userPath << withoutUser
                                   << namesNote.arg("no answer") + '\n' + permNote.arg("no answer");
  const QString fault500 = "500 Unexpected error: fault injected on /api/confd/1.1/users/12";
  QTest::newRow("user: 500") << "500" << userPath << withoutUser
                             << namesNote.arg(fault500) + '\n' + permNote.arg(fault500);
  QTest::newRow("user: HTML page with 200")
      << "html" << userPath << withoutUser
      << namesNote.arg("the answer is not a JSON object") + '\n' + permNote.arg("the answer is not a JSON object");
  QTest::newRow("user: JSON that is not a user")
      << "not-an-item" << userPath << withoutUser
      << namesNote.arg("the answer is not a user") + '\n' + permNote.arg("the answer is not a user");

  // When the incoming call 1 read fails, only its release is lost. The names, e-mail, permission
  // and routing writes still go out.
  const QStringList withoutRelease{
      GetUser,
      R"(PUT /api/confd/1.1/users/12 {"id": 12, "lastname": "Dupont", "caller_id": "\"Alice Dupont\"", "email": "a@example.com"})",
      "DELETE /api/confd/1.1/users/12/callpermissions/2",
      "PUT /api/confd/1.1/users/12/callpermissions/3",
      GetIncall1,
      GetIncall2,
      Route2};
  QTest::newRow("incall: no answer") << "hang" << incallPath << withoutRelease
                                     << "DID 0123456789 not changed: could not read it (no answer)";
  // A 404 on the read is reported as the DID no longer existing, not as a failed read.
  QTest::newRow("incall: 404") << "404" << incallPath << withoutRelease
                               << "DID 0123456789 no longer exists; not changed";
  QTest::newRow("incall: truncated JSON")
      << "truncate" << incallPath << withoutRelease
      << "DID 0123456789 not changed: could not read it (the answer is not a JSON object)";
  QTest::newRow("incall: JSON that is not an incoming call")
      << "not-an-item" << incallPath << withoutRelease
      << "DID 0123456789 not changed: could not read it (the answer is not an incoming call)";
}

void TestUpdate::freshReadFails() {
  QFETCH(QString, fault);
  QFETCH(QString, path);
  QFETCH(QStringList, expected);
  QFETCH(QString, note);
  // A held-back answer ends on the client's own time-out, shortened here.
  SetRestTimeouts(RestConnectTimeout, 300);
  const auto restore = qScopeGuard([] { SetRestTimeouts(RestConnectTimeout, RestResponseTimeout); });
  if (fault == "hang")
    QVERIFY(m_fake.hang(path, "GET"));
  else if (fault == "html")
    QVERIFY(m_fake.htmlPage(path, "GET"));
  else if (fault == "truncate")
    QVERIFY(m_fake.truncateBody(path, "GET"));
  else if (fault == "not-an-item")
    QVERIFY(m_fake.respond(path, 200, "application/json", R"({"total": 0, "items": []})", "GET"));
  else
    QVERIFY(m_fake.failWith(path, fault.toInt(), "GET"));

  TUser edited = alice();
  edited.lastname = "Dupont";
  edited.email = "a@example.com";
  edited.call_permissions = "National";
  edited.did = "0123456790";
  TResExtract result;
  UpdateUser(alice(), edited, result);
  QCOMPARE(sent(), expected);
  // A partial update still ends with -1, the working result.
  QCOMPARE(result.iRes, -1);
  QCOMPARE(traceLines().filter(NoteLine), note.split('\n'));
}

void TestUpdate::nothingEdited() {
  TResExtract result{7, "from the caller"};
  UpdateUser(alice(), alice(), result);
  QCOMPARE(result.iRes, 0);
  QCOMPARE(result.sRes, QString());
  // An update with no edit does not even fetch a token.
  QVERIFY(m_fake.requests().isEmpty()); // not even a token
  QVERIFY(traceLines().isEmpty());
}

void TestUpdate::changesReachTheExchange() {
  TUser edited = alice();
  edited.lastname = "Dupont";
  edited.email = "";
  edited.call_permissions = "National";
  edited.did = "0123456790";
  TResExtract result;
  UpdateUser(alice(), edited, result);
  QCOMPARE(result.iRes, -1);
  // Every request was accepted (the exchange refuses an empty e-mail).
  QCOMPARE(traceLines().filter("OK:PUT").size() + traceLines().filter("OK:DELETE").size(), 5);

  // Reads the fake's state after the update and picks out user 12 and incoming calls 1 and 2 by
  // id.
  const QJsonObject state = m_fake.state();
  QJsonObject user12, incall1, incall2;
  for (const QJsonValue &u : state.value("users").toArray())
    if (u["id"].toInt() == 12)
      user12 = u.toObject();
  for (const QJsonValue &i : state.value("incalls").toArray()) {
    if (i["id"].toInt() == 1)
      incall1 = i.toObject();
    if (i["id"].toInt() == 2)
      incall2 = i.toObject();
  }
  QCOMPARE(user12["lastname"].toString(), QString("Dupont"));
  QCOMPARE(user12["caller_id"].toString(), QString("\"Alice Dupont\""));
  QVERIFY(user12["email"].isNull());
  // Only 3 is left once 2 has been removed, which also shows that the DELETE reached the exchange.
  QCOMPARE(user12["call_permissions"].toArray(), QJsonArray({3}));
  QCOMPARE(incall1["destination"].toObject()["type"].toString(), QString("none"));
  QCOMPARE(incall2["destination"].toObject()["user_id"].toInt(), 12);
}

void TestUpdate::tokenRefused() {
  QVERIFY(m_fake.setCredentials("admin", "changed"));
  TUser edited = alice();
  edited.email = "new@example.com";
  edited.call_permissions = "National";
  edited.did = "0123456790";
  TResExtract result;
  UpdateUser(alice(), edited, result);
  QVERIFY(sent().isEmpty());
  // The token failure's own code comes back, neither success (0) nor the working result (-1).
  QVERIFY(result.iRes != 0 && result.iRes != -1);
  QVERIFY(!result.sRes.isEmpty());
  // The user update's token failure ends it: no group asks again.
  QCOMPARE(m_fake.requests("POST", TokenPath).size(), m_fake.requests().size());
  // The token posts of the whole update, compared below with one lone GetToken. This proves the
  // update asked only once, whatever retries GetToken makes.
  const int tokenPosts = m_fake.requests().size();

  // The same failure on its own gives the same result.
  QVERIFY(m_fake.clearRequests());
  QString token;
  TResExtract alone;
  GetToken(*PortConfig, token, alone);
  QCOMPARE(result.iRes, alone.iRes);
  QCOMPARE(m_fake.requests().size(), tokenPosts);
}

void TestUpdate::tokenRefusedForEachGroup() {
  // Without a user update, the DID group asks for a token again after the
  // permission group failed to get one.
  QVERIFY(m_fake.setCredentials("admin", "changed"));
  TUser edited = alice();
  edited.call_permissions = "National";
  edited.did = "0123456790";
  TResExtract result;
  UpdateUser(alice(), edited, result);
  QVERIFY(sent().isEmpty());
  QVERIFY(result.iRes != 0 && result.iRes != -1);

  QVERIFY(m_fake.clearRequests());
  QString token;
  TResExtract alone;
  GetToken(*PortConfig, token, alone);
  // perToken counts the posts that one GetToken makes, retries included. The update below makes
  // exactly two such rounds, one for the permission group and one for the DID group.
  const int perToken = m_fake.requests().size();
  QVERIFY(perToken > 0);
  QVERIFY(m_fake.clearRequests());
  UpdateUser(alice(), edited, result);
  QCOMPARE(m_fake.requests("POST", TokenPath).size(), 2 * perToken);
  QCOMPARE(result.iRes, alone.iRes);
}

void TestUpdate::failedDeleteStillAssigns() {
  // Only the removal fails. The assignment of National must still be sent after it.
  QVERIFY(m_fake.failWith("/api/confd/1.1/users/12/callpermissions/2", 404, "DELETE"));
  TUser edited = alice();
  edited.call_permissions = "National";
  TResExtract result;
  UpdateUser(alice(), edited, result);
  QCOMPARE(sent(), QStringList({"GET /api/confd/1.1/users/12", "DELETE /api/confd/1.1/users/12/callpermissions/2",
                                "PUT /api/confd/1.1/users/12/callpermissions/3"}));
  QCOMPARE(result.iRes, -1);
  // The failed DELETE leaves one error line in the trace, and the result stays at the working -1.
  QCOMPARE(traceLines().filter("E: DELETE").size(), 1);
}

void TestUpdate::exceptionEndsTheUpdate() {
  // A token answer that is not JSON (a proxy's page with 200) escapes
  // GetToken as an error after its "OK": the update ends with the working
  // result of that moment, so the caller does not reload.
  QVERIFY(m_fake.htmlPage(TokenPath));
  TUser edited = alice();
  edited.firstname = "Alicia";
  edited.call_permissions = "National";
  // Preset to -1 to show that the escaping error sets the result to 0 and "OK" rather than leaving
  // the caller's value.
  TResExtract result{-1, "from the caller"};
  UpdateUser(alice(), edited, result);
  QVERIFY(sent().isEmpty());
  QCOMPARE(result.iRes, 0);
  QCOMPARE(result.sRes, QStringLiteral("OK"));
  // The error path traces exactly one line of this form; the blank before the comma holds no name.
  const QStringList lines = traceLines().filter(QRegularExpression("^Erreur Modif user:  , N°:."));
  QCOMPARE(lines.size(), 1);
}

// Ids that are not plain ASCII decimal digits. Each row must be turned away before any request, so
// nothing from it reaches a path or a JSON body.
void TestUpdate::idNotDecimal_data() {
  QTest::addColumn<QString>("id");
  QTest::newRow("empty") << "";
  QTest::newRow("letters") << "12a";
  QTest::newRow("JSON injection") << "12, \"firstname\": \"x\"";
  QTest::newRow("path injection") << "12/callpermissions/2";
  QTest::newRow("blank") << " 12";
  QTest::newRow("negative") << "-12";
  QTest::newRow("exponent") << "1e3";
  QTest::newRow("non-ASCII digits") << QString::fromUtf8("١٢");
}

void TestUpdate::idNotDecimal() {
  QFETCH(QString, id);
  TUser listed = alice();
  listed.id = id;
  TUser edited = listed;
  edited.email = "new@example.com";
  edited.did = "0123456790";
  TResExtract result;
  UpdateUser(listed, edited, result);
  // Not even a token is asked for, and the result text names the rejected id so the caller can
  // show it.
  QVERIFY(m_fake.requests().isEmpty());
  QVERIFY(result.iRes != -1 && result.iRes != 0);
  QVERIFY(result.sRes.contains(id));
  QCOMPARE(traceLines().filter("Erreur Modif user:  , N°:").size(), 1);
}

// What the status line says after an update, against what the exchange
// really answered: success, each refusal with its status and the first text
// of the error body, partial success, and groups left alone.
void TestUpdate::statusText_data() {
  // fault holds one injected answer as "METHOD path status body", or is empty when the fake's own
  // answers are wanted.
  QTest::addColumn<TUser>("edited");
  QTest::addColumn<QString>("fault"); // "METHOD path status body", or empty
  QTest::addColumn<QString>("expected");

  // Two 80-character names make a caller id of 80 + 1 + 80 + 2 = 163 characters, which is over the
  // limit of 160.
  const QString longName(80, QLatin1Char('x'));
  TUser u = alice();
  QTest::newRow("nothing edited") << u << QString() << "Nothing to save: Alice Martin";

  u = alice();
  u.lastname = "Dupont";
  u.email = "alice.dupont@example.com";
  u.call_permissions = "National";
  u.did = "0123456790";
  // Every group saved, so the status uses the edited name, Alice Dupont.
  QTest::newRow("every group saved, under the new name") << u << QString() << "Saved: Alice Dupont";

  u = alice();
  u.email = "not an address";
  // The fake refuses this e-mail with 400. The status quotes the status code and the first text of
  // the error body.
  QTest::newRow("invalid e-mail") << u << QString()
                                  << "Not saved: Alice Martin: e-mail refused: HTTP 400: Input Error - email: "
                                     "['Not a valid email address.']";

  // The invalid e-mail is kept and a permission change is added. The permission is saved and the
  // e-mail refused, so the status reads "Saved in part".
  u.call_permissions = "National";
  QTest::newRow("e-mail refused, permission saved")
      << u << QString()
      << "Saved in part: Alice Martin: permission saved; e-mail refused: HTTP 400: Input Error - email: "
         "['Not a valid email address.']";

  u = alice();
  u.firstname = longName;
  u.lastname = longName;
  QTest::newRow("caller id longer than accepted is left out")
      << u << QString()
      << "Saved: " + longName + ' ' + longName + " (Caller id not changed: it would be longer than 160 characters)";

  u.email = "new@example.com";
  // A 130-character first name is over the 128 accepted. Names and e-mail travel in one PUT, so
  // both are refused together, and the old name is shown.
  u.firstname = QString(130, QLatin1Char('y'));
  QTest::newRow("names and e-mail share the refused request")
      << u << QString()
      << "Not saved: Alice Martin: names and e-mail refused: HTTP 400: Input Error - firstname: ['Longer "
         "than maximum length 128.']";

  u = alice();
  u.firstname = "Alicia";
  u.did = "0123456790";
  // The injected 400 on the routing fails the DID while the names are saved, so the status is in
  // part and uses the new name.
  QTest::newRow("DID refused, names saved")
      << u << "PUT /api/confd/1.1/incalls/2 400 [\"Input Error - field 'destination': ['Unknown user.']\"]"
      << "Saved in part: Alicia Martin: names saved; DID refused: HTTP 400: Input Error - field 'destination': "
         "['Unknown user.']";

  u = alice();
  u.call_permissions = "National";
  u.email = "new@example.com";
  QTest::newRow("permission removal not found, e-mail saved")
      << u
      << "DELETE /api/confd/1.1/users/12/callpermissions/2 404 [\"Resource Not Found - CallPermission was not found\"]"
      << "Saved in part: Alice Martin: e-mail saved; permission refused: HTTP 404: Resource Not Found - "
         "CallPermission was not found";

  u = alice();
  // "Gone" has no PermMap entry, so nothing is sent and the status says the permission is not on
  // the exchange.
  u.call_permissions = "Gone";
  QTest::newRow("permission no longer on the exchange")
      << u << QString() << "Not saved: Alice Martin: permission \"Gone\" is not on the exchange; not changed";

  u = alice();
  u.email = "new@example.com";
  QTest::newRow("token refused") << u << "POST /api/auth/0.1/token 401 {\"reason\": [\"Authentication Failed\"]}"
                                 << "Not saved: Alice Martin: HTTP 401: Authentication Failed";

  // A body that is not JSON adds no text, so the status ends at the HTTP status code.
  QTest::newRow("error body that is no JSON") << u << "PUT /api/confd/1.1/users/12 502 <html>Bad gateway</html>"
                                              << "Not saved: Alice Martin: e-mail refused: HTTP 502";
}

void TestUpdate::statusText() {
  QFETCH(TUser, edited);
  QFETCH(QString, fault);
  QFETCH(QString, expected);
  // The body is everything after the third space. A body starting with '<' is served as text/html,
  // and any other body as application/json.
  if (!fault.isEmpty()) {
    const QStringList parts = fault.split(' ');
    const QByteArray body = fault.section(' ', 3).toUtf8();
    QVERIFY(m_fake.respond(parts.at(1), parts.at(2).toInt(), body.startsWith('<') ? "text/html" : "application/json",
                           body, parts.at(0)));
  }
  TResExtract result;
  TUpdateReport report;
  // The report is passed as the fourth argument; statusText() builds the sentence from it.
  UpdateUser(alice(), edited, result, &report);
  QCOMPARE(report.statusText(), expected);
}

QTEST_GUILESS_MAIN(TestUpdate)
#include "test_update.moc"
