// An update from a spreadsheet at 20,000 rows: the file read and its plan
// made against the list, for each format the import reads; and the plan
// alone from rows already read. One row in ten changes a field.

#include "APIWazoData.h"
#include "BenchData.h"
#include "ExportFile.h"
#include "ImportPlan.h"
#include "SheetReader.h"
#include "TXLSExport.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int Rows = 20000;

struct Fixture {
  QTemporaryDir dir;
  QList<TImportUser> users;

  Fixture() {
    CreateUserTable();
    LoadIncalls(benchdata::incallsBody(Rows));
    LoadUsers(benchdata::usersBody(Rows));
    users = ImportUsersOfTable();
    TExportSnapshot s = exportSnapshotOf(*UserTable);
    int lastname = -1, email = -1;
    for (int c = 0; c < s.columns.size(); ++c) {
      if (s.columns[c].header == QLatin1String("lastname"))
        lastname = c;
      if (s.columns[c].header == QLatin1String("email"))
        email = c;
    }
    for (int r = 0; r < s.rows.size(); r += 10) {
      s.rows[r][lastname] = QStringLiteral("Changed %1").arg(r);
      s.rows[r + 5][email] = QStringLiteral("user%1@example.org").arg(r);
    }
    for (const char *ext : {"xlsx", "ods", "csv", "txt"})
      exportSnapshot(s, path(ext));
  }
  ~Fixture() { FreeDirectory(); }
  QString path(const char *ext) const { return dir.filePath(QStringLiteral("users.") + QLatin1String(ext)); }
};

Fixture &fixture() {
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
  const TSheetRead read = ReadSheetFile(f.path("csv"));
  for (auto _ : state)
    benchmark::DoNotOptimize(PlanImport(read, f.users, *PermMap, *DidMap).items.size());
  state.SetItemsProcessed(state.iterations() * Rows);
}
BENCHMARK(BM_PlanOnly)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
