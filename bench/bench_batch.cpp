// One batch changing the call permission of 1,000 users against the fake
// exchange on loopback, as the "Change selected" dialog runs it: one token,
// a fresh read and one or two writes per user, each write journaled.
// Reported: the whole batch's time and its requests per second, with the
// trace log written (as in the program) and without.
//
// Each iteration moves every user to the other of two permissions, so each
// one changes every user.

#include "APIWazo.h"
#include "BenchFake.h"
#include "FakeExchange.h"
#include "Journal.h"
#include "TempWorkDir.h"
#include "UserBatch.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {

constexpr int Users = 1000;
FakeExchange *fake = nullptr;

bool loadLists() {
  QString token, body;
  TResExtract res;
  GetToken(*PortConfig, token, res);
  if (res.iRes != 0)
    return false;
  RestGet(*PortConfig, token, wazopaths::CallPermissions, body, res);
  LoadPermissions(body);
  RestGet(*PortConfig, token, wazopaths::Incalls, body, res);
  LoadIncalls(body);
  RestGet(*PortConfig, token, wazopaths::Extensions, body, res);
  LoadExtensions(body);
  RestGet(*PortConfig, token, wazopaths::Users, body, res);
  if (res.iRes != 0)
    return false;
  LoadUsers(body);
  return UserTable->rowCount() == Users;
}

void runBatches(benchmark::State &state, bool traced) {
  TempWorkDir dir;
  createPortConfig();
  fake->configure(*PortConfig);
  CreateUserTable();
  const QString log = dir.filePath("bench.log");
  const QStringList names = {QStringLiteral("Interne"), QStringLiteral("National")};
  int flip = 0;
  double requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TraceClose();
    QFile::remove(log);
    if (traced)
      traceOpenFile(log);
    if (!loadLists()) {
      state.SkipWithError("lists not loaded");
      break;
    }
    QList<TBatchChange> changes;
    for (const TUser &u : UsersOfTable()) {
      TBatchChange c;
      c.listed = u;
      c.setPermission = true;
      c.permission = PermMap->contains(names.at(flip)) ? names.at(flip) : PermMap->keys().value(flip);
      changes << c;
    }
    flip = 1 - flip;
    const TBatchPlan plan = PlanBatch(changes);
    TUserBatch batch(*PortConfig, TJournal(dir.filePath("bench.journal")));
    state.ResumeTiming();

    const QList<TBatchResult> results = batch.run(plan);

    state.PauseTiming();
    requests += plan.requestCount();
    for (const TBatchResult &r : results)
      if (r.outcome != TBatchResult::Done) {
        state.SkipWithError(qPrintable(r.label + QStringLiteral(": ") + r.text()));
        break;
      }
    state.ResumeTiming();
  }
  state.counters["requests"] = benchmark::Counter(requests, benchmark::Counter::kAvgIterations);
  state.counters["requests_per_s"] = benchmark::Counter(requests, benchmark::Counter::kIsRate);
  TraceClose();
  FreeDirectory();
  releasePortConfig();
}

} // namespace

// Planning alone, no request: 20,000 users each changing first name, last
// name, e-mail, call permission and DID (the size of a large spreadsheet
// import), with the maps as a reload leaves them.
static void BM_Plan20000(benchmark::State &state) {
  CreateUserTable();
  for (int p = 1; p <= 20; ++p)
    PermMap->insert(QStringLiteral("Permission %1").arg(p),
                    TPerm{QString::number(p), QStringLiteral("Permission %1").arg(p)});
  QList<TBatchChange> changes;
  for (int i = 1; i <= 20000; ++i) {
    const QString did = QStringLiteral("0%1").arg(140000000 + i);
    const QString free = QStringLiteral("0%1").arg(150000000 + i);
    DidMap->insert(did, TDid{QString::number(i), QString::number(i), {}, {}, {}, did, {}, {}});
    DidMap->insert(free, TDid{QString::number(20000 + i), {}, {}, {}, {}, free, {}, {}});
    TBatchChange c;
    c.listed = TUser{QString::number(i),
                     QStringLiteral("First%1").arg(i),
                     QStringLiteral("Last%1").arg(i),
                     QStringLiteral("uuid-%1").arg(i),
                     QStringLiteral("user%1@example.org").arg(i),
                     QStringLiteral("Permission %1").arg(1 + i % 20),
                     QString::number(10000 + i),
                     did};
    c.setFirstname = true;
    c.firstname = c.listed.firstname + QStringLiteral("-x");
    c.setLastname = true;
    c.lastname = c.listed.lastname + QStringLiteral("-y");
    c.setEmail = true;
    c.email = QStringLiteral("new%1@example.net").arg(i);
    c.setPermission = true;
    c.permission = QStringLiteral("Permission %1").arg(1 + (i + 1) % 20);
    c.setDid = true;
    c.did = free;
    changes << c;
  }
  qint64 writes = 0;
  for (auto _ : state) {
    const TBatchPlan plan = PlanBatch(changes);
    writes = plan.writeCount();
    benchmark::DoNotOptimize(plan.items.size());
  }
  state.counters["writes"] = double(writes);
  FreeDirectory();
}
BENCHMARK(BM_Plan20000)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Batch1000_Traced(benchmark::State &state) {
  runBatches(state, true);
}
BENCHMARK(BM_Batch1000_Traced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

static void BM_Batch1000_Untraced(benchmark::State &state) {
  runBatches(state, false);
}
BENCHMARK(BM_Batch1000_Untraced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  return runBenchmarksAgainstFake(argc, argv, Users, fake);
}
