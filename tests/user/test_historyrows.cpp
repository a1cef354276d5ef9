#include "HistoryRows.h"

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
  e.old = QString::fromUtf8(old);
  e.new_ = QString::fromUtf8(new_);
  e.method = QString::fromLatin1(method);
  e.status = status;
  e.batch = QString::fromLatin1(batch);
  e.change = QString::fromLatin1(change);
  e.undoes = QString::fromLatin1(undoes);
  e.path = QStringLiteral("/api/confd/1.1/users/") + e.user_id;
  return e;
}

QString label(const QString &field) {
  return field == QLatin1String("call_permission") ? QStringLiteral("call permissions") : field;
}

} // namespace

using Entries = QList<TJournalEntry>;

void TestHistoryRows::initTestCase() {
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
  QTest::newRow("permission taken and given: one row")
      << Entries{line("2026-12-13T09:15:22.137Z", "7", "call_permission", "International", "", "DELETE", 204, "b1"),
                 line("2026-12-13T09:15:22.138Z", "7", "call_permission", "", "Internal", "PUT", 204, "b1")}
      << QStringList{"2026-12-13 10:15:22 | call permissions | International → Internal |  | 204 | 2"};
  QTest::newRow("other users between the halves")
      << Entries{line("2026-12-13T09:15:22.137Z", "7", "call_permission", "National", "", "DELETE", 204, "b1"),
                 line("2026-12-13T09:15:22.140Z", "8", "call_permission", "", "Internal", "PUT", 204, "b1"),
                 line("2026-12-13T09:15:22.150Z", "7", "call_permission", "", "Internal", "PUT", 400, "b1")}
      << QStringList{"2026-12-13 10:15:22 | call permissions | National → Internal |  | 204, 400 | 2",
                     "2026-12-13 10:15:22 | call permissions | (none) → Internal |  | 204 | 1"};
  QTest::newRow("permission given only, then taken only: two rows")
      << Entries{line("2026-12-13T09:00:00Z", "7", "call_permission", "", "Night", "PUT", 204),
                 line("2026-12-13T09:00:05Z", "7", "call_permission", "Night", "", "DELETE", 204)}
      << QStringList{"2026-12-13 10:00:00 | call permissions | (none) → Night |  | 204 | 1",
                     "2026-12-13 10:00:05 | call permissions | Night → (none) |  | 204 | 1"};
  QTest::newRow("two fields of one edit: two rows")
      << Entries{line("2026-12-13T09:00:00Z", "12", "firstname", "Alice", "Alicia", "PUT", 204, "", "c1"),
                 line("2026-12-13T09:00:00Z", "12", "lastname", "Martin", "Roux", "PUT", 204, "", "c1")}
      << QStringList{"2026-12-13 10:00:00 | firstname | Alice → Alicia |  | 204 | 1",
                     "2026-12-13 10:00:00 | lastname | Martin → Roux |  | 204 | 1"};
  QTest::newRow("DID released and another routed")
      << Entries{line("2026-12-13T09:00:00Z", "12", "did", "0123456789", "", "PUT", 204, "", "c1"),
                 line("2026-12-13T09:00:01Z", "12", "did", "", "0123456790", "PUT", 204, "", "c1")}
      << QStringList{"2026-12-13 10:00:00 | did | 0123456789 → 0123456790 |  | 204 | 2"};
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
  QTest::newRow("no answer") << Entries{line("2026-12-13T09:00:00Z", "12", "email", "a@example.org", "", "PUT", 0)}
                             << QStringList{"2026-12-13 10:00:00 | email | a@example.org → (none) |  | no answer | 1"};
}

void TestHistoryRows::rows() {
  QFETCH(Entries, entries);
  QFETCH(QStringList, expected);
  QStringList got;
  for (const THistoryRow &row : HistoryRows(entries, label))
    got << QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6")
               .arg(row.time, row.field, row.change, row.undoes, row.status)
               .arg(row.writes.size());
  QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TestHistoryRows)
#include "test_historyrows.moc"
