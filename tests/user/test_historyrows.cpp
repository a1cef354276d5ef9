/*
 * Tests how journal entries become the rows of the History window, and how an import batch written
 * to a journal file reads back. rows_data lists journal entries and the rows expected from them.
 * rows renders each THistoryRow from HistoryRows as "time | field | change | undoes | status |
 * number of writes" and compares the lists. importReadBack writes a batch through TJournal, checks
 * the file's permissions and the members of each JSON line, then reads it back with ReadJournal
 * and ImportRecordOf. initTestCase runs first and fixes the time zone, which every expected local
 * time depends on.
 */
#include "HistoryRows.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

// The journal's lines as the History window lists them: one row per
// change of one field of one user, local time to the second, the grid's
// field names, undo rows saying what they undid.
class TestHistoryRows : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void rows_data();
  void rows();
  void importReadBack();
};

namespace {

// A line: time, user, field, old, new, method, status; the batch, change
// and undone ids after a "|".
TJournalEntry line(const char *time, const char *user, const char *field, const char *old, const char *new_,
                   const char *method, int status, const char *batch = "", const char *change = "",
                   const char *undoes = "") {
  TJournalEntry e;
  e.time = QString::fromLatin1(time);
  e.user_id = QString::fromLatin1(user);
  e.field = QString::fromLatin1(field);
  // Old and new values are read as UTF-8 so accented values such as "Léa" keep their letters; the
  // ids, field, method and time are plain Latin-1.
  e.old = QString::fromUtf8(old);
  e.new_ = QString::fromUtf8(new_);
  e.method = QString::fromLatin1(method);
  e.status = status;
  e.batch = QString::fromLatin1(batch);
  e.change = QString::fromLatin1(change);
  e.undoes = QString::fromLatin1(undoes);
  // The path is the user's resource, so user "12" gives a path ending in "users/12";
  // importReadBack clears it again for lines that are not writes.
  e.path = QStringLiteral("/api/confd/1.1/users/") + e.user_id;
  return e;
}

// Only call_permission gets a display name; every other field, such as email or did, is listed
// under its own name.
QString label(const QString &field) {
  return field == QLatin1String("call_permission") ? QStringLiteral("call permissions") : field;
}

} // namespace

using Entries = QList<TJournalEntry>;

void TestHistoryRows::initTestCase() {
  // Setting TZ and calling tzset() before any test converts a time makes local time fixed; the
  // expected rows are one hour ahead of the UTC stamps, so 09:14:18.623Z lists as 10:14:18, with
  // the milliseconds dropped.
  qputenv("TZ", "Europe/Paris");
  tzset();
}

void TestHistoryRows::rows_data() {
  QTest::addColumn<Entries>("entries");
  // Each row: time | field | change | undoes | status | writes.
  QTest::addColumn<QStringList>("expected");

  QTest::newRow("one field, local time to the second")
      << Entries{line("2026-12-13T09:14:18.623Z", "12", "email", "a@example.org", "b@example.org", "PUT", 204)}
      << QStringList{"2026-12-13 10:14:18 | email | a@example.org → b@example.org |  | 204 | 1"};
  // A DELETE and a PUT of one user's call_permission in one batch merge into a single row: the old
  // value comes from the DELETE, the new from the PUT, and the row holds both writes.
  QTest::newRow("permission taken and given: one row")
      << Entries{line("2026-12-13T09:15:22.137Z", "7", "call_permission", "International", "", "DELETE", 204, "b1"),
                 line("2026-12-13T09:15:22.138Z", "7", "call_permission", "", "Internal", "PUT", 204, "b1")}
      << QStringList{"2026-12-13 10:15:22 | call permissions | International → Internal |  | 204 | 2"};
  // User 8's write between the halves does not split them: user 7's DELETE and later PUT merge and
  // both statuses are listed as "204, 400", while user 8's lone PUT is its own row with (none) as
  // the old value.
  QTest::newRow("other users between the halves")
      << Entries{line("2026-12-13T09:15:22.137Z", "7", "call_permission", "National", "", "DELETE", 204, "b1"),
                 line("2026-12-13T09:15:22.140Z", "8", "call_permission", "", "Internal", "PUT", 204, "b1"),
                 line("2026-12-13T09:15:22.150Z", "7", "call_permission", "", "Internal", "PUT", 400, "b1")}
      << QStringList{"2026-12-13 10:15:22 | call permissions | National → Internal |  | 204, 400 | 2",
                     "2026-12-13 10:15:22 | call permissions | (none) → Internal |  | 204 | 1"};
  // Without a batch id, a lone PUT and a later lone DELETE stay two rows, and the empty side of
  // each reads (none).
  QTest::newRow("permission given only, then taken only: two rows")
      << Entries{line("2026-12-13T09:00:00Z", "7", "call_permission", "", "Night", "PUT", 204),
                 line("2026-12-13T09:00:05Z", "7", "call_permission", "Night", "", "DELETE", 204)}
      << QStringList{"2026-12-13 10:00:00 | call permissions | (none) → Night |  | 204 | 1",
                     "2026-12-13 10:00:05 | call permissions | Night → (none) |  | 204 | 1"};
  // Sharing a change id does not merge different fields; each field keeps its own row.
  QTest::newRow("two fields of one edit: two rows")
      << Entries{line("2026-12-13T09:00:00Z", "12", "firstname", "Alice", "Alicia", "PUT", 204, "", "c1"),
                 line("2026-12-13T09:00:00Z", "12", "lastname", "Martin", "Roux", "PUT", 204, "", "c1")}
      << QStringList{"2026-12-13 10:00:00 | firstname | Alice → Alicia |  | 204 | 1",
                     "2026-12-13 10:00:00 | lastname | Martin → Roux |  | 204 | 1"};
  // The same change id on one field (a number released, then another one routed) merges into one
  // row with two writes, unlike the two fields above.
  QTest::newRow("DID released and another routed")
      << Entries{line("2026-12-13T09:00:00Z", "12", "did", "0123456789", "", "PUT", 204, "", "c1"),
                 line("2026-12-13T09:00:01Z", "12", "did", "", "0123456790", "PUT", 204, "", "c1")}
      << QStringList{"2026-12-13 10:00:00 | did | 0123456789 → 0123456790 |  | 204 | 2"};
  // An entry whose undoes holds a change id reads "the change of" plus that change's local time;
  // one holding a batch id reads "batch <id> of" plus the batch's local time.
  QTest::newRow("undo rows name what they undid")
      << Entries{line("2026-12-13T09:00:00Z", "12", "email", "a@example.org", "b@example.org", "PUT", 204, "", "c1"),
                 line("2026-12-13T09:30:00Z", "7", "call_permission", "", "Night", "PUT", 204, "b2", "c2"),
                 line("2026-12-13T10:00:00Z", "12", "email", "b@example.org", "a@example.org", "PUT", 204, "", "c3",
                      "c1"),
                 line("2026-12-13T10:05:00Z", "7", "call_permission", "Night", "", "DELETE", 204, "b4", "c4", "b2")}
      << QStringList{
             "2026-12-13 10:00:00 | email | a@example.org → b@example.org |  | 204 | 1",
             "2026-12-13 10:30:00 | call permissions | (none) → Night |  | 204 | 1",
             "2026-12-13 11:00:00 | email | b@example.org → a@example.org | the change of 2026-12-13 10:00:00 | "
             "204 | 1",
             "2026-12-13 11:05:00 | call permissions | Night → (none) | batch b2 of 2026-12-13 10:30:00 | 204 | "
             "1"};
  // An import line lists as "update from file", its change being the file's name without its
  // folder followed by the counts, with an empty status.
  TJournalEntry import = line("2026-12-13T09:00:00Z", "", "", "", "", "", 0, "b5");
  import.kind = "import";
  import.source = "/home/admin/users edited.xlsx";
  import.counts = "30 rows: 1 users to change (1 fields), 29 unchanged, 0 refused";
  // A not_sent entry shows "not sent" as its status and an ignored one "ignored"; their reasons do
  // not appear in these rows.
  TJournalEntry stale = line("2026-12-13T09:00:01Z", "12", "email", "a@example.org", "", "", 0, "b5", "c5");
  stale.kind = "not_sent";
  stale.reason = "skipped as stale: e-mail is now c@example.org";
  TJournalEntry ignored = line("2026-12-13T09:00:00Z", "13", "caller id", "\"A\" <1001>", "\"B\"", "", 0, "b5");
  ignored.kind = "ignored";
  ignored.reason = "ignored: read-only column";
  QTest::newRow("an import, a change not sent, a cell ignored")
      << Entries{import, ignored, stale}
      << QStringList{"2026-12-13 10:00:00 | update from file | users edited.xlsx: " + import.counts + " |  |  | 1",
                     "2026-12-13 10:00:00 | caller id | \"A\" <1001> → \"B\" |  | ignored | 1",
                     "2026-12-13 10:00:01 | email | a@example.org → (none) |  | not sent | 1"};
  // Status 0 on a write reads "no answer".
  QTest::newRow("no answer") << Entries{line("2026-12-13T09:00:00Z", "12", "email", "a@example.org", "", "PUT", 0)}
                             << QStringList{"2026-12-13 10:00:00 | email | a@example.org → (none) |  | no answer | 1"};
}

void TestHistoryRows::rows() {
  QFETCH(Entries, entries);
  QFETCH(QStringList, expected);
  QStringList got;
  // The five texts go through one arg() call and the write count through a second, since arg()
  // with several strings takes only strings.
  for (const THistoryRow &row : HistoryRows(entries, label))
    got << QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6")
               .arg(row.time, row.field, row.change, row.undoes, row.status)
               .arg(row.writes.size());
  QCOMPARE(got, expected);
}

// An import's lines written to a journal file (owner only) and read back
// whole: the import, its changes with their results (a permission taken
// and given is one row; the exchange's refusal kept), the rows refused
// before sending and the cells ignored; an undo of it is noticed. Each line
// is still a JSON object with the members every line has.
void TestHistoryRows::importReadBack() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // The journal file lives in the temporary directory, so the test leaves no file behind.
  const TJournal journal(dir.filePath("Larkspan.journal"));
  QList<TJournalEntry> lines;
  // Every line shares the same time and batch "b1"; lines that are not writes lose their path, so
  // only writes carry an API path.
  auto add = [&lines](const char *kind, int row, const char *user, const char *change, const char *field,
                      const char *old, const char *new_, const char *method, int status, const char *reason) {
    TJournalEntry e = line("2026-12-13T09:00:00Z", user, field, old, new_, method, status, "b1", change);
    e.kind = QString::fromLatin1(kind);
    e.row = row;
    e.reason = QString::fromUtf8(reason);
    if (!e.isWrite())
      e.path.clear();
    lines << e;
  };
  // The import line carries the source file and the counts that ImportRecordOf must return
  // unchanged.
  add("import", 0, "", "", "", "", "", "", 0, "");
  lines.last().source = "/tmp/edited.csv";
  lines.last().counts = "9 rows: 4 users to change (5 fields), 1 unchanged, 2 refused, 1 read-only cells ignored";
  add("not_sent", 5, "", "", "", "", "", "", 0, "refused: unknown uuid 0b1e");
  add("not_sent", 6, "16", "", "", "", "", "", 0, "refused: invalid e-mail x");
  add("ignored", 7, "17", "", "caller id", "\"Ann\" <1017>", "Ann", "", 0, "ignored: read-only column");
  // Row 2 holds a permission taken and given plus a number released, all under change c1; row 3 is
  // refused by the exchange with HTTP 400.
  add("", 2, "12", "c1", "call_permission", "Night", "", "DELETE", 204, "");
  add("", 2, "12", "c1", "call_permission", "", "Day", "PUT", 204, "");
  add("", 2, "12", "c1", "did", "0123", "", "PUT", 204, "");
  add("", 3, "13", "c2", "email", "a@example.org", "b@example.org", "PUT", 400, "HTTP 400: not accepted");
  add("not_sent", 4, "14", "c3", "lastname", "Roux", "Rousseau", "", 0, "skipped as stale: last name is now Rouz");
  add("not_sent", 8, "18", "c4", "firstname", "Léa", "Lea", "", 0, "not sent: cancelled");
  // The whole batch is appended in one call, the undo afterwards in a second one.
  QVERIFY(journal.append(lines, nullptr));
  // The undo belongs to its own batch b2 and names b1 in undoes, one hour later; record.undone
  // must report that time in local time.
  TJournalEntry undo = line("2026-12-13T10:00:00Z", "12", "did", "", "0123", "PUT", 204, "b2", "c9", "b1");
  QVERIFY(journal.append(undo, nullptr));
  // The journal must be readable and writable by its owner alone; ReadUser and WriteUser are Qt's
  // flags for the current user.
  QCOMPARE(QFile::permissions(journal.fileName()),
           QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

  QFile file(journal.fileName());
  QVERIFY(file.open(QIODevice::ReadOnly));
  // The file holds one JSON object per line; empty pieces, such as the one after the last newline,
  // are skipped.
  for (const QByteArray &text : file.readAll().split('\n')) {
    if (text.isEmpty())
      continue;
    const QJsonObject o = QJsonDocument::fromJson(text).object();
    // Each of these members must be present even on import, not_sent and ignored lines, whose
    // values are empty.
    for (const char *member :
         {"time", "login", "batch", "change", "user_id", "field", "old", "new", "method", "status"})
      QVERIFY2(o.contains(QLatin1String(member)), text.constData());
  }

  const TJournalContents read = ReadJournal(journal.fileName());
  QVERIFY(read.unreadable.isEmpty());
  // All batch lines plus the undo must come back, none of them unreadable.
  QCOMPARE(read.entries.size(), lines.size() + 1);
  const TImportRecord record = ImportRecordOf(read.entries, "b1");
  QVERIFY(record.found());
  QCOMPARE(record.import.source, QStringLiteral("/tmp/edited.csv"));
  QCOMPARE(record.import.counts, lines.first().counts);
  QStringList rows;
  for (const TImportRecordRow &r : record.rows)
    rows << QStringLiteral("%1 %2 %3: %4 > %5: %6").arg(r.row).arg(r.userId, r.field, r.old, r.new_, r.result);
  // Sent changes come first in journal order, then the not_sent changes, then rows refused before
  // sending, then the ignored cell; the permission's DELETE and PUT form one "Night > Day" row, a
  // 204 reads "done" and the 400 reads "refused: " plus its reason.
  QCOMPARE(rows, (QStringList{"2 12 call_permission: Night > Day: done", "2 12 did: 0123 > : done",
                              "3 13 email: a@example.org > b@example.org: refused: HTTP 400: not accepted",
                              "4 14 lastname: Roux > Rousseau: skipped as stale: last name is now Rouz",
                              "8 18 firstname: Léa > Lea: not sent: cancelled", "5  :  > : refused: unknown uuid 0b1e",
                              "6 16 :  > : refused: invalid e-mail x",
                              "7 17 caller id: \"Ann\" <1017> > Ann: ignored: read-only column"}));
  // User 12's two done rows count as one done, and only the exchange's refusal counts as refused,
  // not the rows refused before sending or the ignored cell.
  QCOMPARE(record.summary(), QStringLiteral("1 done, 1 skipped as stale, 1 refused, 1 not sent"));
  QCOMPARE(record.undone, QStringLiteral("undone 2026-12-13 11:00:00"));
  // b2 holds only the undo and no import line, so no record is found for it.
  QVERIFY(!ImportRecordOf(read.entries, "b2").found());
}

QTEST_GUILESS_MAIN(TestHistoryRows)
#include "test_historyrows.moc"
