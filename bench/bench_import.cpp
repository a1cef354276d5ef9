// An update from a spreadsheet at 20,000 rows: the file read and its plan
// made against the list, for each format the import reads; and the plan
// alone from rows already read. One row in ten changes a field. Then
// History reading back an import of 20,000 changed users from the journal:
// its rows and the import's plan with each row's result.

#include "APIWazoData.h"
#include "BenchData.h"
#include "ExportFile.h"
#include "HistoryRows.h"
#include "ImportPlan.h"
#include "SheetReader.h"
#include "TXLSExport.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int Rows = 20000;

// Built once for all benchmarks: loads a 20,000-user table from generated bodies, keeps the
// import's view of it, and writes that table, with edits, to a file per format the import reads.
struct Fixture {
  QTemporaryDir dir;
  QList<TImportUser> users;

  Fixture() {
    CreateUserTable();
    LoadIncalls(benchdata::incallsBody(Rows));
    LoadUsers(benchdata::usersBody(Rows));
    // Taken before the edits below, so the files differ from this list in the edited cells only.
    users = ImportUsersOfTable();
    TExportSnapshot s = exportSnapshotOf(*UserTable);
    int lastname = -1, email = -1;
    for (int c = 0; c < s.columns.size(); ++c) {
      if (s.columns[c].header == QLatin1String("lastname"))
        lastname = c;
      if (s.columns[c].header == QLatin1String("email"))
        email = c;
    }
    // Each group of ten rows gets two edits: row r gets a new last name and row r+5 a new e-mail.
    // At 20,000 rows that makes 2,000 of each.
    for (int r = 0; r < s.rows.size(); r += 10) {
      s.rows[r][lastname] = QStringLiteral("Changed %1").arg(r);
      s.rows[r + 5][email] = QStringLiteral("user%1@example.org").arg(r);
    }
    // All four files come from the same edited snapshot, so each format should plan the same
    // changes.
    for (const char *ext : {"xlsx", "ods", "csv", "txt"})
      exportSnapshot(s, path(ext));
  }
  ~Fixture() { FreeDirectory(); }
  QString path(const char *ext) const { return dir.filePath(QStringLiteral("users.") + QLatin1String(ext)); }
};

Fixture &fixture() {
  // Function-local static: the first benchmark to call it pays for the load, later ones share it,
  // and the destructor frees the table at exit.
  static Fixture f;
  return f;
}

} // namespace

static void BM_ReadAndPlan(benchmark::State &state, const char *ext) {
  Fixture &f = fixture();
  const QString path = f.path(ext);
  int changes = 0;
  for (auto _ : state) {
    const TImportPlan plan = PlanImport(ReadSheetFile(path), f.users, *PermMap, *DidMap);
    changes = plan.fieldChangeCount();
  }
  // Two edits per ten rows gives Rows / 5, that is 4,000 field changes; any other count means the
  // read or the plan lost or added edits.
  if (changes != Rows / 5)
    state.SkipWithError("the plan is not the edits");
  state.SetItemsProcessed(state.iterations() * Rows);
}
BENCHMARK_CAPTURE(BM_ReadAndPlan, xlsx, "xlsx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadAndPlan, ods, "ods")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadAndPlan, csv, "csv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadAndPlan, txt, "txt")->Unit(benchmark::kMillisecond);

static void BM_PlanOnly(benchmark::State &state) {
  Fixture &f = fixture();
  // Read once outside the loop, so only the planning is timed.
  const TSheetRead read = ReadSheetFile(f.path("csv"));
  for (auto _ : state)
    benchmark::DoNotOptimize(PlanImport(read, f.users, *PermMap, *DidMap).items.size());
  state.SetItemsProcessed(state.iterations() * Rows);
}
BENCHMARK(BM_PlanOnly)->Unit(benchmark::kMillisecond);

// A journal holding an import that changed every user's last name (one
// user in four skipped as stale), and a refused row and an ignored cell.
static void BM_HistoryOfImport(benchmark::State &state) {
  Fixture &f = fixture();
  const QString journalFile = f.dir.filePath(QStringLiteral("history.journal"));
  QFile::remove(journalFile);
  TImportPlan plan;
  plan.rowsRead = Rows;
  plan.refused << TImportRefusal{2, QStringLiteral("x"), QStringLiteral("unknown uuid x"), QString(), QString()};
  plan.ignored << TImportIgnored{3,         QStringLiteral("y"), f.users.first().user, QStringLiteral("caller id"),
                                 QString(), QStringLiteral("z")};
  // The refusal and the ignored cell become journal lines tagged with the same batch as the user
  // lines, so the import record below gathers all of them.
  QList<TJournalEntry> lines = plan.journalRecord(QStringLiteral("/tmp/users.xlsx"));
  for (TJournalEntry &e : lines)
    e.batch = QStringLiteral("b1");
  for (int i = 0; i < f.users.size(); ++i) {
    const TUser &u = f.users[i].user;
    TJournalEntry e;
    e.time = QStringLiteral("2026-12-13T09:00:00.000Z");
    e.batch = QStringLiteral("b1");
    e.change = QStringLiteral("c%1").arg(i);
    e.user_id = u.id;
    e.user_uuid = u.uuid;
    e.field = QStringLiteral("lastname");
    e.old = u.lastname;
    e.new_ = QStringLiteral("Changed");
    e.row = i + 2;
    // Every fourth user, 5,000 in all, is journaled as not sent; the rest are journaled as a PUT
    // answered with 204.
    if (i % 4 == 0) {
      e.kind = QStringLiteral("not_sent");
      e.reason = QStringLiteral("skipped as stale: last name is now Other");
    } else {
      e.method = QStringLiteral("PUT");
      e.path = QStringLiteral("/api/confd/1.1/users/") + u.id;
      e.status = 204;
    }
    lines << e;
  }
  if (!TJournal(journalFile).append(lines, nullptr)) {
    state.SkipWithError("the journal was not written");
    return;
  }
  // Identity labels: each field name is shown as it stands.
  const auto label = [](const QString &field) { return field; };
  for (auto _ : state) {
    const TJournalContents journal = ReadJournal(journalFile);
    benchmark::DoNotOptimize(HistoryRows(journal.entries, label).size());
    const TImportRecord record = ImportRecordOf(journal.entries, QStringLiteral("b1"));
    // The expected count, Rows + 2, is the 20,000 user rows plus the refused row and the ignored
    // cell.
    if (record.rows.size() != Rows + 2)
      state.SkipWithError("the import is not read back whole");
  }
  state.SetItemsProcessed(state.iterations() * Rows);
}
BENCHMARK(BM_HistoryOfImport)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
