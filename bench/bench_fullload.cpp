// The reload's four lists at 20,000 users against the fake exchange on
// loopback, next to the floor: fetching the same four bodies and parsing
// them with QJsonDocument alone.
//
// Both sides pay what the program must pay per request: a fresh network
// manager, so a fresh TLS connection, and one token request per reload.

#include "APIWazo.h"
#include "BenchFake.h"
#include "FakeExchange.h"
#include "ReloadCompare.h"
#include "TempWorkDir.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>

namespace {

constexpr int UserCount = 20000;

const char *const Lists[] = {"/api/confd/1.1/callpermissions", "/api/confd/1.1/incalls", "/api/confd/1.1/extensions",
                             "/api/confd/1.1/users"};

FakeExchange *fake = nullptr;

// The reload as the main window runs it, through the program's own calls.
void programLoad(benchmark::State &state) {
  if (!reloadcompare::loadListsOneByOne(*PortConfig))
    state.SkipWithError("the token or the users request failed");
}

void setUp() {
  createPortConfig();
  fake->configure(*PortConfig);
  CreateUserTable();
}

void tearDown() {
  FreeDirectory();
  releasePortConfig();
}

void checkLoaded(benchmark::State &state) {
  if (!UserTable || UserTable->rowCount() != UserCount || DidMap->isEmpty() || PermMap->isEmpty())
    state.SkipWithError("lists not loaded");
}

} // namespace

// With the trace log open, as in the program: every body is also written to
// the log. The log is emptied between iterations, outside the timing.
static void BM_ProgramReload_Traced(benchmark::State &state) {
  TempWorkDir dir;
  const QString log = dir.filePath("bench.log");
  setUp();
  for (auto _ : state) {
    state.PauseTiming();
    TraceClose();
    QFile::remove(log);
    traceOpenFile(log);
    state.ResumeTiming();
    programLoad(state);
  }
  TraceClose();
  checkLoaded(state);
  tearDown();
}
BENCHMARK(BM_ProgramReload_Traced)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same without a trace log: the cost of the client and the loaders.
static void BM_ProgramReload_Untraced(benchmark::State &state) {
  setUp();
  for (auto _ : state)
    programLoad(state);
  checkLoaded(state);
  tearDown();
}
BENCHMARK(BM_ProgramReload_Untraced)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: one token request with credentials, four GETs, four parses.
static void BM_RawFetchAndParse(benchmark::State &state) {
  const QString base = fake->baseUrl();
  const QByteArray basic = "Basic " + (fake->login() + ':' + fake->password()).toUtf8().toBase64();
  qsizetype items = 0;
  for (auto _ : state) {
    const QByteArray tokenBody = bareFetch(base + QStringLiteral("/api/auth/0.1/token"), "POST",
                                           {{"Authorization", basic}}, "{\"expiration\":30}");
    const QByteArray token =
        QJsonDocument::fromJson(tokenBody).object().value("data").toObject().value("token").toString().toUtf8();
    for (const char *path : Lists) {
      const QByteArray body =
          bareFetch(base + QLatin1String(path), "GET", {{"X-Auth-Token", token}, {"Accept", "*/*"}});
      const QJsonDocument doc = QJsonDocument::fromJson(body);
      items += doc.object().value("items").toArray().size();
    }
  }
  if (items == 0)
    state.SkipWithError("nothing fetched");
  benchmark::DoNotOptimize(items);
}
BENCHMARK(BM_RawFetchAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  return runBenchmarksAgainstFake(argc, argv, UserCount, fake);
}
