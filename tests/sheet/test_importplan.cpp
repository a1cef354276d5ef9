/*
 * Checks PlanImport and ReadDelimitedText offline, with no exchange and no application object. A
 * fixed list of three users, two permissions and three DIDs takes the place of the tables the
 * planner normally reads. rowOf writes a user's row in export layout, with at most one cell
 * changed. sheetOf numbers those rows from 2 under a header in row 1, and plan hands the result to
 * PlanImport. Each test then asserts planned changes, refusals, ignored cells and counts for one
 * kind of sheet, while the e-mail rule and the text reader are driven separately from tables of
 * inputs.
 */
#include "EmailAddress.h"
#include "ImportPlan.h"
#include "SheetReader.h"

#include <QStringDecoder>
#include <QTest>

// The plan from plain rows, and the delimited-text reader from bytes.
class TestImportPlan : public QObject {
  Q_OBJECT
private slots:
  void refusals_data();
  void refusals();
  void changes_data();
  void changes();
  void formulaMarks_data();
  void formulaMarks();
  void duplicateRowsRefusedTogether();
  void headersAnyOrderAndExtraColumns();
  void noUuidOrIdColumn();
  void exchangeEmailRule_data();
  void exchangeEmailRule();
  void delimitedText_data();
  void delimitedText();
};

namespace {

// This is the export's column order. rowOf looks columns up by name here, so it can only be given
// columns listed in it.
const QStringList Header = {"firstname",  "lastname",  "email", "call permissions",
                            "extensions", "caller id", "did",   "outgoing caller id",
                            "id",         "uuid"};

// The uuid is the id prefixed with "u-", and the caller id is the quoted full name; both are the
// forms the rows and expected texts below rely on.
TImportUser user(const QString &id, const QString &first, const QString &last, const QString &email,
                 const QString &permission, const QString &ext, const QString &did) {
  TImportUser u;
  u.user = TUser{id, first, last, "u-" + id, email, permission, ext, did};
  u.callerId = "\"" + first + " " + last + "\"";
  return u;
}

// Built once and shared. Bob (user 2) has no e-mail, permission or DID, so tests can set each of
// them on him, while Alice and Chloé hold DIDs 0100 and 0300.
const QList<TImportUser> &users() {
  static const QList<TImportUser> list = {
      user("1", "Alice", "Martin", "alice@example.org", "Mobile", "1001", "0100"),
      user("2", "Bob", "Durand", "", "", "1002", ""),
      user("3", "Chloé", "Petit", "chloe@example.org", "Interne", "1003", "0300"),
  };
  return list;
}

TPermMap permissions() {
  TPermMap m;
  // The map is keyed by the exact name; the refusals test shows that "mobile" in another case is
  // unknown.
  m.insert("Mobile", TPerm{"10", "Mobile", "deny"});
  m.insert("Interne", TPerm{"11", "Interne", "deny"});
  return m;
}

TDidMap dids() {
  TDidMap m;
  // 0100 and 0300 name users 1 and 3. 0999 names no user, so the changes test can hand it to Bob.
  m.insert("0100", TDid{"50", "1", "Alice", "Martin", "60", "0100", {}, {}});
  m.insert("0300", TDid{"51", "3", "Chloé", "Petit", "61", "0300", {}, {}});
  m.insert("0999", TDid{"52", "", "", "", "62", "0999", {}, {}});
  return m;
}

// The row of a user as the export writes it, with `column` set to `value`.
QStringList rowOf(const TImportUser &u, const QString &column = {}, const QString &value = {}) {
  QStringList row = {u.user.firstname,  u.user.lastname, u.user.email, u.user.call_permissions,
                     u.user.extensions, u.callerId,      u.user.did,   u.outgoingCallerId,
                     u.user.id,         u.user.uuid};
  // With no column given, the row is exactly as exported, so it plans no change.
  if (!column.isEmpty())
    row[Header.indexOf(column)] = value;
  return row;
}

TSheetRead sheetOf(const QList<QStringList> &rows, const QStringList &header = Header) {
  TSheetRead s;
  s.ok = true;
  // The header is row 1 and data starts at row 2; refusals report these sheet numbers.
  s.rows << TSheetRow{1, header};
  int n = 1;
  for (const QStringList &r : rows)
    s.rows << TSheetRow{++n, r};
  return s;
}

TImportPlan plan(const QList<QStringList> &rows, const QStringList &header = Header) {
  return PlanImport(sheetOf(rows, header), users(), permissions(), dids());
}

} // namespace

void TestImportPlan::refusals_data() {
  QTest::addColumn<QString>("column");
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("reason");
  // Each row sets one cell on Alice and gives the exact reason text the plan must produce.
  QTest::newRow("unknown uuid") << "uuid"
                                << "u-77"
                                << "unknown uuid u-77";
  QTest::newRow("first name emptied") << "firstname"
                                      << ""
                                      << "the first name cannot be emptied";
  QTest::newRow("first name blanked") << "firstname"
                                      << "  "
                                      << "the first name cannot be emptied";
  QTest::newRow("invalid e-mail") << "email"
                                  << "alice@"
                                  << "invalid e-mail alice@";
  // The domain needs a dot, matching IsAcceptedEmail's refusal of the same address below.
  QTest::newRow("e-mail without domain dot") << "email"
                                             << "alice@example"
                                             << "invalid e-mail alice@example";
  QTest::newRow("unknown permission") << "call permissions"
                                      << "Nationale"
                                      << "unknown permission Nationale";
  // Permission names match case-sensitively.
  QTest::newRow("permission in another case") << "call permissions"
                                              << "mobile"
                                              << "unknown permission mobile";
  // The reason names the DID's holder and, in brackets, Chloé's extension 1003.
  QTest::newRow("DID routed to someone else") << "did"
                                              << "0300"
                                              << "DID 0300 is routed to Chloé Petit (1003)";
  QTest::newRow("unknown DID") << "did"
                               << "0555"
                               << "unknown DID 0555";
}

// Each fault refuses its row whole: nothing of it is planned, and the other
// rows are planned as usual.
void TestImportPlan::refusals() {
  QFETCH(QString, column);
  QFETCH(QString, value);
  QFETCH(QString, reason);
  QStringList faulty = rowOf(users()[0], column, value);
  // This good change must be dropped along with the fault, which proves the refusal takes the
  // whole row.
  faulty[Header.indexOf("lastname")] = "Martin-Leroy"; // a good change beside the fault
  // Bob's row has a valid change only and Chloé's has none, so only Alice's row is refused.
  const TImportPlan p = plan({faulty, rowOf(users()[1], "lastname", "Durand-Roux"), rowOf(users()[2])});
  QCOMPARE(p.refused.size(), 1);
  // Alice is the first data row, which is sheet row 2.
  QCOMPARE(p.refused[0].row, 2);
  QCOMPARE(p.refused[0].reason, reason);
  QCOMPARE(p.items.size(), 1);
  QCOMPARE(p.items[0].listed.id, QStringLiteral("2"));
  // Chloé's untouched row counts as unchanged; the refused row counts in neither total.
  QCOMPARE(p.unchanged, 1);
}

void TestImportPlan::changes_data() {
  // user indexes users(). field is the name the plan gives the change, which for call permissions
  // differs from the column header.
  QTest::addColumn<int>("user");
  QTest::addColumn<QString>("column");
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("old");
  QTest::addColumn<QString>("new_");
  QTest::newRow("e-mail emptied clears it") << 0 << "email"
                                            << ""
                                            << "email"
                                            << "alice@example.org"
                                            << "";
  QTest::newRow("e-mail set") << 1 << "email"
                              << "bob@example.org"
                              << "email"
                              << ""
                              << "bob@example.org";
  // Emptying a permission or a DID plans a change to empty, whereas emptying the first name is
  // refused.
  QTest::newRow("permission emptied removes it") << 0 << "call permissions"
                                                 << ""
                                                 << "call_permission"
                                                 << "Mobile"
                                                 << "";
  QTest::newRow("permission set") << 1 << "call permissions"
                                  << "Interne"
                                  << "call_permission"
                                  << ""
                                  << "Interne";
  QTest::newRow("DID emptied releases it") << 0 << "did"
                                           << ""
                                           << "did"
                                           << "0100"
                                           << "";
  QTest::newRow("free DID taken") << 1 << "did"
                                  << "0999"
                                  << "did"
                                  << ""
                                  << "0999";
  // Unlike the first name, the last name may be emptied.
  QTest::newRow("last name emptied") << 2 << "lastname"
                                     << ""
                                     << "lastname"
                                     << "Petit"
                                     << "";
  // A line break inside a cell is carried into the new value unchanged.
  QTest::newRow("first name with a line break") << 2 << "firstname"
                                                << "Chloé\nAnne"
                                                << "firstname"
                                                << "Chloé"
                                                << "Chloé\nAnne";
}

void TestImportPlan::changes() {
  QFETCH(int, user);
  QFETCH(QString, column);
  QFETCH(QString, value);
  QFETCH(QString, field);
  QFETCH(QString, old);
  QFETCH(QString, new_);
  QList<QStringList> rows;
  // Only the chosen user's row differs, so the other two must come out as unchanged.
  for (int i = 0; i < users().size(); ++i)
    rows << (i == user ? rowOf(users()[i], column, value) : rowOf(users()[i]));
  const TImportPlan p = plan(rows);
  QCOMPARE(p.refused.size(), 0);
  QCOMPARE(p.items.size(), 1);
  QCOMPARE(p.items[0].listed.uuid, users()[user].user.uuid);
  QCOMPARE(p.items[0].changes.size(), 1);
  QCOMPARE(p.items[0].changes[0].field, field);
  QCOMPARE(p.items[0].changes[0].old, old);
  QCOMPARE(p.items[0].changes[0].new_, new_);
  QCOMPARE(p.unchanged, 2);
}

// The apostrophe our csv and txt exports put before a value a spreadsheet
// would run, kept or not by whatever saved the file again.
void TestImportPlan::formulaMarks_data() {
  // now is the user's current last name and cell is what the file holds. In these rows, a cell
  // equal to now with or without one leading apostrophe plans nothing; a differing cell loses its
  // apostrophe before "-" but keeps it before a letter.
  QTest::addColumn<QString>("now");
  QTest::addColumn<QString>("cell");
  QTest::addColumn<QString>("planned"); // empty: no change
  QTest::newRow("marked, as exported") << "=1+2"
                                       << "'=1+2"
                                       << "";
  QTest::newRow("mark dropped by a spreadsheet") << "=1+2"
                                                 << "=1+2"
                                                 << "";
  QTest::newRow("an apostrophe of the value, unmarked") << "'@home"
                                                        << "'@home"
                                                        << "";
  QTest::newRow("an apostrophe of the value, marked") << "'@home"
                                                      << "''@home"
                                                      << "";
  QTest::newRow("a formula typed with its mark") << "Martin"
                                                 << "'-3"
                                                 << "-3";
  QTest::newRow("an apostrophe before a letter stays") << "Martin"
                                                       << "'t Hooft"
                                                       << "'t Hooft";
}

void TestImportPlan::formulaMarks() {
  QFETCH(QString, now);
  QFETCH(QString, cell);
  QFETCH(QString, planned);
  QList<TImportUser> list = users();
  // The current value is set on a copy, so the shared users() stays as built for other tests.
  list[0].user.lastname = now;
  // Only Alice is in the sheet, so no unchanged count is asserted.
  const TImportPlan p = PlanImport(sheetOf({rowOf(list[0], "lastname", cell)}), list, permissions(), dids());
  QCOMPARE(p.refused.size(), 0);
  if (planned.isEmpty()) {
    QCOMPARE(p.items.size(), 0);
    return;
  }
  QCOMPARE(p.items.size(), 1);
  QCOMPARE(p.items[0].changes.size(), 1);
  QCOMPARE(p.items[0].changes[0].new_, planned);
}

// Two rows of one user (one by uuid, one by id): both refused, whatever
// each says.
void TestImportPlan::duplicateRowsRefusedTogether() {
  // Alice is found by uuid in row 2 and, with her uuid cleared, by id alone in row 4; Bob's row 3
  // sits between them.
  QStringList byId = rowOf(users()[0], "lastname", "Other");
  byId[Header.indexOf("uuid")].clear();
  const TImportPlan p = plan({rowOf(users()[0]), rowOf(users()[1]), byId});
  QCOMPARE(p.refused.size(), 2);
  for (const TImportRefusal &r : p.refused)
    QCOMPARE(r.reason, QStringLiteral("duplicate rows for one user (rows 2, 4)"));
  QCOMPARE(p.items.size(), 0);
  // Bob's row is the single unchanged one.
  QCOMPARE(p.unchanged, 1);
}

// Columns found by name in any order; unknown ones named; read-only columns
// changed are listed as ignored and the row's real change still goes.
void TestImportPlan::headersAnyOrderAndExtraColumns() {
  // The header is matched regardless of case (LASTNAME). Columns missing from it, such as
  // firstname, plan no change for their field.
  const QStringList header = {"Notes", "uuid", "caller id", "LASTNAME", "extensions", "id"};
  const TImportUser &a = users()[0];
  // The extension 1001→1009 and the caller id change only in read-only columns; Martin-Leroy is
  // the one real change.
  const TImportPlan p = plan({{"call me", a.user.uuid, "\"Al\"", "Martin-Leroy", "1009", "1"}}, header);
  QCOMPARE(p.extraColumns, QStringList{"Notes"});
  QCOMPARE(p.items.size(), 1);
  QCOMPARE(p.items[0].changes.size(), 1);
  QCOMPARE(p.items[0].changes[0].field, QStringLiteral("lastname"));
  QCOMPARE(p.ignored.size(), 2);
  // The ignored cells come in extensions-then-caller-id order, although caller id comes first in
  // this header, so the order is not the header's.
  QCOMPARE(p.ignored[0].column, QStringLiteral("extensions"));
  QCOMPARE(p.ignored[0].old, QStringLiteral("1001"));
  QCOMPARE(p.ignored[0].new_, QStringLiteral("1009"));
  QCOMPARE(p.ignored[1].column, QStringLiteral("caller id"));
  // Rows, users and fields are counted separately, and here each is 1.
  QCOMPARE(p.countsText(), QStringLiteral("1 rows: 1 users to change (1 fields), 0 unchanged, 0 refused, 2 read-only "
                                          "cells ignored; columns ignored: Notes"));
}

void TestImportPlan::noUuidOrIdColumn() {
  // Neither key column is present, so the plan reports an error and holds no items.
  const TImportPlan p = plan({{"Alice", "Martin"}}, {"firstname", "lastname"});
  QCOMPARE(p.error, QStringLiteral("The file has no \"uuid\" or \"id\" column to find the users by."));
  QVERIFY(p.items.isEmpty());
}

// The exchange's own rule (its schema validates e-mail with this rule and a
// length of at most 254).
void TestImportPlan::exchangeEmailRule_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<bool>("accepted");
  QTest::newRow("plain") << "alice@example.org" << true;
  QTest::newRow("plus and dots") << "a.b+c@mail.example.co.uk" << true;
  QTest::newRow("localhost") << "root@localhost" << true;
  QTest::newRow("IPv4 literal") << "root@[192.168.0.1]" << true;
  QTest::newRow("quoted local part") << "\"a.b\"@example.org" << true;
  // Quoting lets dots into the local part but not a space.
  QTest::newRow("space in a quoted local part") << "\"a b\"@example.org" << false;
  QTest::newRow("accented local part") << QStringLiteral("élodie@example.fr") << true;
  QTest::newRow("accented domain") << QStringLiteral("a@exémple.fr") << true;
  QTest::newRow("empty") << "" << false;
  QTest::newRow("no at") << "alice.example.org" << false;
  QTest::newRow("no top-level label") << "alice@example" << false;
  QTest::newRow("double dot") << "a..b@example.org" << false;
  QTest::newRow("space") << "a b@example.org" << false;
  QTest::newRow("trailing dot") << "a@example.org." << false;
  // 243 characters plus the 12 of "@example.org" make 255, one over the limit; 242 make exactly
  // 254.
  QTest::newRow("255 characters") << QString(243, 'a') + "@example.org" << false;
  QTest::newRow("254 characters") << QString(242, 'a') + "@example.org" << true;
}

void TestImportPlan::exchangeEmailRule() {
  QFETCH(QString, address);
  QFETCH(bool, accepted);
  QCOMPARE(IsAcceptedEmail(address), accepted);
}

void TestImportPlan::delimitedText_data() {
  // ReadDelimitedText gets only the bytes, so it has to detect the encoding and the separator
  // itself; every row must decode to its expected rows.
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QList<QStringList>>("rows");
  const QList<QStringList> simple = {{"uuid", "lastname"}, {"u-1", "Müller"}};
  // Encodes as UTF-16 little-endian, optionally preceded by a byte-order mark, as the two UTF-16
  // rows need.
  auto utf16 = [](const QString &text, bool bom) {
    QStringEncoder e(QStringConverter::Utf16LE);
    return (bom ? QByteArray("\xFF\xFE") : QByteArray()) + QByteArray(e.encode(text));
  };
  QTest::newRow("comma, UTF-8") << QByteArray("uuid,lastname\nu-1,M\xC3\xBCller\n") << simple;
  QTest::newRow("semicolon, UTF-8 BOM, CR LF")
      << QByteArray("\xEF\xBB\xBFuuid;lastname\r\nu-1;M\xC3\xBCller\r\n") << simple;
  QTest::newRow("tab, UTF-16 with BOM") << utf16("uuid\tlastname\r\nu-1\tMüller\r\n", true) << simple;
  QTest::newRow("semicolon, UTF-16 without BOM") << utf16("uuid;lastname\nu-1;Müller", false) << simple;
  // The same name in Latin-1 must give the same cells as the UTF-8 rows.
  QTest::newRow("Latin-1") << QByteArray("uuid;lastname\nu-1;M\xFCller\n") << simple;
  // Quoted fields keep their separators, doubled quotes become one quote, and a CR LF inside
  // quotes stays in the value instead of ending the row.
  QTest::newRow("quoted separators, quotes and line breaks")
      << QByteArray("\"uuid\",\"lastname\"\r\n\"u-1\",\"a, \"\"b\"\"\r\nc\"\r\n")
      << QList<QStringList>{{"uuid", "lastname"}, {"u-1", "a, \"b\"\r\nc"}};
  // When the header uses semicolons, a comma in a data field is kept as data.
  QTest::newRow("semicolon header with a comma in a name")
      << QByteArray("uuid;lastname\nu-1;Dupont, fils\n")
      << QList<QStringList>{{"uuid", "lastname"}, {"u-1", "Dupont, fils"}};
  // Both the empty line and the line holding only a separator yield no row.
  QTest::newRow("blank lines left out") << QByteArray("uuid,lastname\n\n,\nu-1,M\xC3\xBCller\n") << simple;
}

void TestImportPlan::delimitedText() {
  QFETCH(QByteArray, bytes);
  QFETCH(QList<QStringList>, rows);
  // Only ok and the cells are checked; row numbers are not compared here.
  const TSheetRead read = ReadDelimitedText(bytes);
  QVERIFY(read.ok);
  QList<QStringList> got;
  for (const TSheetRow &r : read.rows)
    got << r.cells;
  QCOMPARE(got, rows);
}

QTEST_APPLESS_MAIN(TestImportPlan)
#include "test_importplan.moc"
