/*
 * Tests the global user directory. CreateUserTable builds UserTable and the maps PermMap, DidMap
 * and ExtMap, LoadIncalls and LoadUsers fill them from JSON bodies, and FreeDirectory releases
 * them. Before each test, init opens trace.log in a fresh temporary directory and then builds the
 * table; cleanup frees the directory before closing the trace. Each test feeds bodies through the
 * load calls, then compares table rows rendered by rows(), the extra permissions in MorePermMap,
 * and trace lines read back by traceLines.
 */
#include "APIWazoData.h"
#include "LarkspanError.h"
#include "TempWorkDir.h"
#include "TestFiles.h"

#include <QTest>

#include <memory>

// QtTest runs init before and cleanup after every private slot, and runs each test once per row
// added by its _data function.
class TestUsers : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();

  void tableLayout();
  void usersOfAnExchange();
  void users_data();
  void users();
  void morePermissions();
  void didJoin();
  void emptyBodyKeepsRows();
  void bodyRefusedKeepsRows_data();
  void bodyRefusedKeepsRows();
  void unreadableUser_data();
  void unreadableUser();
  void sameRowsWhenReadWhole();
  void sortAndFilterSurviveReload();
  void freeDirectoryReleasesAll();

private:
  // Owns the temporary directory that holds trace.log; it is replaced in init and dropped at the
  // end of cleanup.
  std::unique_ptr<TempWorkDir> m_dir;
};

namespace {

// Reads a test data file under "api/" and decodes it as UTF-8, giving the QString body that the
// load calls take.
QString fixture(const char *name) {
  return QString::fromUtf8(testDataBytes(QStringLiteral("api/") + QLatin1String(name)));
}

// Rows in storage order, each "field=value" for the named fields, "~" for null.
QStringList rows(const QStringList &fields) {
  QStringList out;
  for (int r = 0; r < UserTable->rowCount(); ++r) {
    QStringList cells;
    for (const QString &f : fields) {
      const int i = UserTable->fieldIndex(f);
      cells << (UserTable->isNull(r, i) ? QStringLiteral("~") : UserTable->value(r, i));
    }
    // Cells are joined with '|', so an empty text shows as nothing between bars and stays distinct
    // from "~". For example, firstname "" and lastname null give "|~".
    out << cells.join(u'|');
  }
  return out;
}

// Lines must end in CRLF. The final terminator leaves an empty last piece, which is dropped, so an
// empty trace file gives an empty list rather than {""}.
QStringList traceLines(const QString &path) {
  QString text = QString::fromUtf8(readFileBytes(path));
  QStringList lines = text.split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  return lines;
}

// The ten field names in table order, as checked by tableLayout.
const QStringList AllFields = {"firstname",  "lastname",  "email", "call_permissions",
                               "extensions", "caller_id", "did",   "outgoing_caller_id",
                               "id",         "uuid"};

} // namespace

void TestUsers::init() {
  m_dir.reset(); // a failed init is not followed by cleanup
  m_dir = std::make_unique<TempWorkDir>();
  // The trace is opened in the fresh directory before any load, so each test sees only its own
  // lines.
  traceOpenFile(m_dir->filePath("trace.log"));
  CreateUserTable();
}

void TestUsers::cleanup() {
  // The directory is freed while the trace is still open; the trace is closed second.
  FreeDirectory();
  TraceClose();
  m_dir.reset();
}

void TestUsers::tableLayout() {
  QVERIFY(PermMap && DidMap && ExtMap && UserTable);
  QVERIFY(PermMap->isEmpty() && DidMap->isEmpty() && ExtMap->isEmpty());
  QCOMPARE(UserTable->rowCount(), 0);
  const QStringList labels = {"firstname",  "lastname",  "email", "call permissions",
                              "extensions", "caller id", "did",   "outgoing caller id",
                              "id",         "uuid"};
  // Field sizes in AllFields order. The id field is declared with size 5, yet the "numbers and
  // booleans" row shows a six-digit id kept whole.
  const int sizes[] = {80, 80, 80, 80, 20, 80, 20, 80, 5, 80};
  QCOMPARE(UserTable->fieldCount(), 10);
  for (int i = 0; i < 10; ++i) {
    QCOMPARE(UserTable->field(i).name, AllFields[i]);
    QCOMPARE(UserTable->field(i).displayLabel, labels[i]);
    QCOMPARE(UserTable->field(i).size, sizes[i]);
  }
  // The default sort is on extensions, which the visible order checked in usersOfAnExchange relies
  // on.
  QCOMPARE(UserTable->indexFieldNames(), QString("extensions"));
  QVERIFY(UserTable->filterCaseInsensitive());
  QVERIFY(UserTable->filterAccentInsensitive());
  QVERIFY(traceLines(m_dir->filePath("trace.log")).isEmpty());
}

void TestUsers::usersOfAnExchange() {
  // Incoming calls are loaded first so that the did column can be joined by user id when users
  // load.
  LoadIncalls(fixture("incalls.json"));
  LoadUsers(fixture("users.json"));
  QCOMPARE(rows(AllFields), QStringList({"Alice|Martin|alice.martin@example.com|Internal|1001|\"Alice Martin\"|"
                                         "0123456789|~|12|5b5c0f4e-3d2a-4c1e-9f1b-8a7c6d5e4f30",
                                         "Bob|~|~|~|~|\"Bob\"|~|anonymous|13|0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9",
                                         // first permission only; first line's first extension only
                                         "Dan|Roe|dan@example.com|National|~|\"Dan Roe\"|0123456791|+33123456791|15|"
                                         "f0e1d2c3-b4a5-4697-8877-665544332211"}));
  // Sorted by extensions: nulls first, then by text.
  QVector<int> order = UserTable->visibleRows();
  // Bob (row 1) and Dan (row 2) have null extensions and come first, in storage order. Alice (row
  // 0) with "1001" comes last.
  QCOMPARE(order, QVector<int>({1, 2, 0}));
  QVERIFY(traceLines(m_dir->filePath("trace.log")).isEmpty());
}

void TestUsers::users_data() {
  // Each row gives a users body, the fields to render and the rows expected after loading it.
  QTest::addColumn<QString>("body");
  QTest::addColumn<QStringList>("fields");
  QTest::addColumn<QStringList>("expected");
  const QStringList key = {"firstname", "call_permissions", "extensions"};
  QTest::newRow("line with 1001 and Internal, then a user without line") << R"({"items": [
             {"id": 1, "firstname": "A", "lines": [{"id": 7, "extensions": [{"exten": "1001"}]}],
              "call_permissions": [{"id": 3, "name": "Internal"}]},
             {"id": 2, "firstname": "B"}]})" << key << QStringList({"A|Internal|1001", "B|~|~"});
  QTest::newRow("two permissions: the first")
      << R"({"items": [{"firstname": "A", "call_permissions": [{"name": "P1"}, {"name": "P2"}]}]})" << key
      << QStringList({"A|P1|~"});
  QTest::newRow("empty extensions array, the next user still read")
      << R"({"items": [{"firstname": "A", "lines": [{"id": 7, "extensions": []}]},
                       {"firstname": "B", "lines": [{"id": 8, "extensions": [{"exten": "1002"}]}]}]})"
      << key << QStringList({"A|~|~", "B|~|1002"});
  QTest::newRow("empty items") << R"({"total": 0, "items": []})" << key << QStringList();
  QTest::newRow("no items member") << R"({"total": 0})" << key << QStringList();
  QTest::newRow("null and empty stay apart")
      << R"({"items": [{"firstname": "", "lastname": null, "email": "e"}]})"
      << QStringList({"firstname", "lastname", "email", "uuid"}) << QStringList({"|~|e|~"});
  QTest::newRow("numbers and booleans read as text")
      << R"({"items": [{"id": 123456, "firstname": 42, "lastname": true, "caller_id": 1.5}]})"
      << QStringList({"id", "firstname", "lastname", "caller_id"})
      << QStringList({"123456|42|true|1.5"}); // id longer than 5 kept whole
  QTest::newRow("permission without name is the empty text")
      << R"({"items": [{"firstname": "A", "call_permissions": [{"id": 3}]}]})" << key << QStringList({"A||~"});
}

void TestUsers::users() {
  QFETCH(QString, body);
  QFETCH(QStringList, fields);
  QFETCH(QStringList, expected);
  // A stale row is loaded first, so every case proves the body replaces earlier rows. An empty or
  // missing items member leaves zero rows, whereas an empty body keeps them.
  LoadUsers(R"({"items": [{"firstname": "Stale"}]})");
  LoadUsers(body);
  QCOMPARE(rows(fields), expected);
  QVERIFY(traceLines(m_dir->filePath("trace.log")).isEmpty());
}

void TestUsers::morePermissions() {
  // The grid shows the first permission; the others are kept beside it,
  // by user id, and a reload replaces them.
  LoadUsers(R"({"items": [{"id": 1, "call_permissions": [{"name": "P1"}, {"name": "P2"}, {"name": "P3"}]},
                          {"id": 2, "call_permissions": [{"name": "P1"}]}, {"id": 3}]})");
  QCOMPARE(rows({"id", "call_permissions"}), QStringList({"1|P1", "2|P1", "3|~"}));
  // Keyed by user id as text, the map holds only the permissions after the first. Users 2 and 3
  // have nothing beyond a first permission, so they get no entry.
  QCOMPARE(*MorePermMap, TMorePermMap({{"1", {"P2", "P3"}}}));
  LoadUsers(R"({"items": [{"id": 2, "call_permissions": [{"name": "P1"}, {"name": "P4"}]}]})");
  // The reload replaces the whole map: user 1's entry is gone, not merged.
  QCOMPARE(*MorePermMap, TMorePermMap({{"2", {"P4"}}}));
  LoadUsers(QString()); // no document: kept with the rows
  QCOMPARE(MorePermMap->size(), 1);
}

void TestUsers::didJoin() {
  LoadIncalls(R"({"items": [
      {"id": 1, "destination": {"type": "user", "user_id": 12}, "extensions": [{"exten": "0123456789"}]},
      {"id": 2, "destination": {"type": "user", "user_id": 20}, "extensions": [{"exten": "0300"}]},
      {"id": 3, "destination": {"type": "user", "user_id": 20}, "extensions": [{"exten": "0200"}]},
      {"id": 4, "destination": {"type": "none"}, "extensions": [{"exten": "0999"}]},
      {"id": 5, "destination": {"type": "user", "user_id": 120}, "extensions": [{"exten": "0120"}]}]})");
  // Ids 12 and "12" both match the incall for user_id 12. User 20 has the incalls 0300 and 0200
  // and takes "0200". Incall 4 has no user destination.
  LoadUsers(R"({"items": [{"id": 12}, {"id": "12"}, {"id": 20}, {"id": 1}, {"firstname": "no id"}]})");
  QCOMPARE(rows({"id", "did"}), QStringList({"12|0123456789", "12|0123456789",
                                             "20|0200", // several incoming calls: the lowest number
                                             "1|~",     // compared exactly, 1 is not 12 nor 120
                                             "~|~"}));  // no id: never a free DID

  // Without incoming calls every DID stays null.
  LoadIncalls(QString());
  LoadUsers(R"({"items": [{"id": 12}]})");
  QCOMPARE(rows({"did"}), QStringList({"~"}));
}

void TestUsers::emptyBodyKeepsRows() {
  LoadUsers(fixture("users.json"));
  LoadUsers(QString());
  // A body of blanks alone is treated like an empty one, and the three fixture rows stay.
  LoadUsers("\n  ");
  QCOMPARE(UserTable->rowCount(), 3);
  // The same bodies as UTF-8, blanks outside ASCII included.
  for (const QByteArray &blank : {QByteArray(), QByteArray("\r\n\t "), QByteArray("\n\xC2\xA0\xE2\x80\x83 ")})
    LoadUsersUtf8(blank);
  QCOMPARE(UserTable->rowCount(), 3);
  // Leading whitespace before real JSON does not stop the read, and the three rows are replaced by
  // one.
  LoadUsersUtf8(" \n{\"items\": [{\"id\": 12}]}");
  QCOMPARE(UserTable->rowCount(), 1);
}

void TestUsers::bodyRefusedKeepsRows_data() {
  QTest::addColumn<QString>("body");
  // Each body here is refused as a whole rather than read in part.
  QTest::newRow("top-level array") << R"([{"id": 1}])";
  QTest::newRow("not JSON") << "Internal Server Error";
  QTest::newRow("truncated") << R"({"items": [{"id": 1})";
}

void TestUsers::bodyRefusedKeepsRows() {
  QFETCH(QString, body);
  LoadUsers(fixture("users.json"));
  // The refusal throws LarkspanError, yet leaves the fixture rows in place and writes no trace
  // line.
  QVERIFY_THROWS_EXCEPTION(LarkspanError, LoadUsers(body));
  QCOMPARE(UserTable->rowCount(), 3);
  QVERIFY(traceLines(m_dir->filePath("trace.log")).isEmpty());
}

void TestUsers::unreadableUser_data() {
  QTest::addColumn<QString>("body");
  QTest::addColumn<QStringList>("expected");
  QTest::addColumn<QString>("trace");
  // Every expected trace line starts with this prefix, followed by the field being read and the
  // reason.
  const QString pre = QStringLiteral("Erreur lecture users lecture: ");
  // Reading stops at the first bad element and keeps only the rows read before it. Here that is
  // none, and no line is written.
  QTest::newRow("first element a number: no line")
      << R"({"items": [5, {"firstname": "B"}]})" << QStringList() << QString();
  QTest::newRow("items null: no line") << R"({"items": null})" << QStringList() << QString();
  QTest::newRow("second element a number: the line names uuid")
      << R"({"items": [{"firstname": "A", "uuid": "u1"}, 5, {"firstname": "C"}]})" << QStringList({"A|~|~|u1"})
      << pre + "uuid , N°:user is a number, not an object : ";
  // B keeps the fields read before the bad lastname, and its row still counts.
  QTest::newRow("lastname an object: partial row kept")
      << R"({"items": [{"firstname": "A"}, {"firstname": "B", "lastname": {"x": 1}, "email": "b@x"}]})"
      << QStringList({"A|~|~|~", "B|~|~|~"}) << pre + "lastname , N°:\"lastname\" holds an object, not a text : ";
  // The line names extensions although the faulty member is "lines".
  QTest::newRow("lines null: the line names extensions")
      << R"({"items": [{"firstname": "A", "lastname": "L", "lines": null}]})" << QStringList({"A|L|~|~"})
      << pre + "extensions , N°:\"lines\" holds null, not an array : ";
  QTest::newRow("permission not an object")
      << R"({"items": [{"firstname": "A", "call_permissions": ["Internal"]}]})" << QStringList({"A|~|~|~"})
      << pre + "call_permissions , N°:call permission is a string, not an object : ";
  // The id is read before any other field, so the row is all null even though firstname is "A". A
  // failure in the first user writes no line.
  QTest::newRow("id an array, in the first user: before any field, no line")
      << R"({"items": [{"firstname": "A", "id": [1]}]})" << QStringList({"~|~|~|~"}) << QString();
}

void TestUsers::unreadableUser() {
  QFETCH(QString, body);
  QFETCH(QStringList, expected);
  QFETCH(QString, trace);
  LoadUsers(fixture("users.json"));
  // Unlike bodyRefusedKeepsRows, these bodies do not throw; they write at most one trace line
  // each.
  LoadUsers(body); // nothing escapes
  QCOMPARE(rows({"firstname", "lastname", "extensions", "uuid"}), expected);
  const QStringList lines = traceLines(m_dir->filePath("trace.log"));
  QCOMPARE(lines, trace.isEmpty() ? QStringList() : QStringList({trace}));
}

void TestUsers::sameRowsWhenReadWhole() {
  // A body that cannot be read item by item (here its "items" key is
  // written with an escape) is parsed whole, and fills the table, the
  // further permissions and the failure line the same way.
  const QStringList all = {"firstname",  "lastname",  "email", "call_permissions",
                           "extensions", "caller_id", "did",   "outgoing_caller_id",
                           "id",         "uuid"};
  // The fixture produces no trace line. The other two bodies each fail once, on a bad lastname and
  // on a number element.
  const QString bodies[] = {
      fixture("users.json"),
      R"({"items": [{"id": 1, "call_permissions": [{"name": "P1"}, {"name": "P2"}]},
                    {"firstname": "B", "lastname": {"x": 1}}, {"firstname": "C"}]})",
      R"({"total": 2, "items": [{"firstname": "A"}, 5]})",
  };
  for (const QString &body : bodies) {
    LoadUsers(body);
    const QStringList itemByItem = rows(all);
    const TMorePermMap more = *MorePermMap;
    QString escaped = body;
    // JSON decodes this escape back to the same key, so the content is unchanged while its written
    // form differs.
    escaped.replace(QLatin1String("\"items\""), QLatin1String("\"\\u0069tems\""));
    // This guards the case where a body lacks the literal key, in which the comparison would prove
    // nothing.
    QVERIFY(escaped != body);
    // A different one-row body is loaded in between, so matching rows cannot be leftovers.
    LoadUsers(R"({"items": [{"id": 9}]})");
    LoadUsers(escaped);
    QCOMPARE(rows(all), itemByItem);
    QCOMPARE(*MorePermMap, more);
  }
  const QStringList lines = traceLines(m_dir->filePath("trace.log"));
  // The two failing bodies are each read twice, item by item and whole, giving 2 × 2 = 4 lines.
  // Pairs (0,1) and (2,3) must match.
  QCOMPARE(lines.size(), 4);
  QCOMPARE(lines.at(1), lines.at(0));
  QCOMPARE(lines.at(3), lines.at(2));
}

void TestUsers::sortAndFilterSurviveReload() {
  // The ":D" suffix sorts descending by firstname, and the filter keeps names containing "a".
  UserTable->setIndexFieldNames("firstname:D");
  UserTable->setFilter("firstname LIKE '%a%'");
  UserTable->setFiltered(true);
  LoadUsers(fixture("users.json"));
  auto firstnames = [] {
    QStringList out;
    for (int r : UserTable->visibleRows())
      out << UserTable->value(r, 0);
    return out;
  };
  // The filter ignores case, so Alice and Dan match and Bob does not. Sorted descending, that
  // gives Dan then Alice.
  QCOMPARE(firstnames(), QStringList({"Dan", "Alice"}));
  LoadUsers(R"({"items": [{"firstname": "anna"}, {"firstname": "Zoë"}, {"firstname": "ALAN"}]})");
  // "Zoë" has no "a" and is dropped. Comparing without case, "anna" sorts after "alan", so anna
  // comes first.
  QCOMPARE(firstnames(), QStringList({"anna", "ALAN"}));
}

void TestUsers::freeDirectoryReleasesAll() {
  FreeDirectory();
  // All four directory pointers are null after the free.
  QVERIFY(!UserTable && !PermMap && !DidMap && !ExtMap);
  // With no table, both loaders throw instead of building one.
  QVERIFY_THROWS_EXCEPTION(LarkspanError, LoadUsers(R"({"items": []})"));
  QVERIFY_THROWS_EXCEPTION(LarkspanError, LoadIncalls(R"({"items": []})"));
  FreeDirectory(); // twice is harmless
  // Rebuilding restores all four objects, so cleanup's FreeDirectory has a live directory to
  // release.
  CreateUserTable();
  QVERIFY(UserTable && PermMap && DidMap && ExtMap);
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestUsers)
#include "test_users.moc"
