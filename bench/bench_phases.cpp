// The reload's two figures, time to first rows (the summary's rows are in
// the table) and time to complete data (the full users list is loaded),
// against the fake exchange and, when LARKSPAN_REAL_URL names one, against
// the real exchange; beside them the lists read one after another as the
// window read them before the phases (today's reload), and the floor: the
// same requests fetched bare, each body parsed with QJsonDocument alone.
//
//   build/bench/bench_phases --benchmark_repetitions=3
//   LARKSPAN_BENCH_USERS=2000 build/bench/bench_phases          (fake size; default 20,000)
//   LARKSPAN_REAL_URL=https://127.0.0.1:8443 LARKSPAN_REAL_LOGIN=root LARKSPAN_REAL_PASSWORD=secret
//     LARKSPAN_REAL_CERT=/opt/realwazo/tls/server.crt build/bench/bench_phases --benchmark_filter=Real
//
// Each iteration is one whole reload from an empty table, the trace log
// written as in the program. Counters: first_rows_s (mean over the
// iterations; for the lists one by one the rows come at the end), users;
// for EditedRow, edited_row_s (see there).

#include "APIWazo.h"
#include "BenchFake.h"
#include "FakeExchange.h"
#include "ReloadCompare.h"
#include "TempWorkDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

namespace {

struct Exchange {
  QString base;
  QString login;
  QString password;
  QString certSha256; // the certificate's pinned fingerprint
};

const char *const Paths[] = {"/api/confd/1.1/users?view=summary", "/api/confd/1.1/callpermissions",
                             "/api/confd/1.1/incalls", "/api/confd/1.1/extensions", "/api/confd/1.1/users"};

// One reload per iteration, from an empty table, with the trace log open.
// A busy exchange's token service may answer after the token's one second:
// such an attempt is repeated (up to ten times) and only the attempt that
// loaded the users is timed; "retries" counts the others.
void connectTo(const Exchange &exchange) {
  createPortConfig();
  PortConfig->SetPB_HTTP_BASE_URL(exchange.base);
  PortConfig->SetPB_HTTP_USERNAME(exchange.login);
  PortConfig->SetPB_HTTP_PASSW(exchange.password);
  PortConfig->SetPB_CERT_SHA256(exchange.certSha256);
}

void eachReload(benchmark::State &state, const Exchange &exchange,
                const std::function<bool(double *firstRows)> &reload) {
  TempWorkDir dir;
  const QString log = dir.filePath("bench.log");
  connectTo(exchange);
  double firstRows = 0;
  int retries = 0;
  for (auto _ : state) {
    bool loaded = false;
    for (int attempt = 0; attempt < 10 && !loaded; ++attempt) {
      TraceClose();
      QFile::remove(log);
      traceOpenFile(log);
      FreeDirectory();
      CreateUserTable();
      QElapsedTimer clock;
      clock.start();
      double first = 0;
      loaded = reload(&first);
      if (loaded) {
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        firstRows += first;
      } else {
        ++retries;
      }
    }
    if (!loaded) {
      state.SkipWithError("the reload did not load the users");
      break;
    }
  }
  state.counters["first_rows_s"] = benchmark::Counter(firstRows, benchmark::Counter::kAvgIterations);
  state.counters["retries"] = retries;
  state.counters["users"] = UserTable ? UserTable->rowCount() : 0;
  TraceClose();
  FreeDirectory();
  releasePortConfig();
}

void phasedReload(benchmark::State &state, const Exchange &exchange) {
  eachReload(state, exchange, [](double *firstRows) {
    QElapsedTimer clock;
    clock.start();
    TReloadProgress progress;
    QObject::connect(&progress, &TReloadProgress::phaseRead, [&](TReloadPhase phase) {
      if (phase == TReloadPhase::Summary)
        *firstRows = clock.nsecsElapsed() / 1e9;
    });
    TReloadResult reload;
    ReloadFromExchange(*PortConfig, reload, &progress);
    return reload.UsersLoaded && reload.SummaryRead;
  });
}

// The reload that follows a single edit: it reads the edited user first.
// Counter edited_row_s: from the reload's start to that user's row loaded
// (token and one GET); the iteration's time runs to complete data. The
// table comes from one untimed reload first.
void editedRow(benchmark::State &state, const Exchange &exchange) {
  TempWorkDir dir;
  traceOpenFile(dir.filePath("bench.log"));
  connectTo(exchange);
  CreateUserTable();
  TReloadResult first;
  ReloadFromExchange(*PortConfig, first);
  double rowShown = 0;
  if (!first.UsersLoaded || UserTable->rowCount() == 0) {
    state.SkipWithError("the first reload did not load the users");
  } else {
    TReloadOptions options;
    options.editedUserId = UserTable->value(UserTable->rowCount() / 2, UserTable->findField(QStringLiteral("id")));
    for (auto _ : state) {
      QElapsedTimer clock;
      clock.start();
      TReloadProgress progress;
      QObject::connect(&progress, &TReloadProgress::phaseRead, [&](TReloadPhase phase) {
        if (phase == TReloadPhase::EditedUser)
          rowShown += clock.nsecsElapsed() / 1e9;
      });
      TReloadResult reload;
      ReloadFromExchange(*PortConfig, reload, &progress, options);
      state.SetIterationTime(clock.nsecsElapsed() / 1e9);
      if (!reload.UsersLoaded)
        state.SkipWithError("the reload did not load the users");
    }
  }
  state.counters["edited_row_s"] = benchmark::Counter(rowShown, benchmark::Counter::kAvgIterations);
  TraceClose();
  FreeDirectory();
  releasePortConfig();
}

// Today's reload before the phases: nothing shown until the end.
void listsOneByOne(benchmark::State &state, const Exchange &exchange) {
  eachReload(state, exchange, [](double *firstRows) {
    const bool loaded = reloadcompare::loadListsOneByOne(*PortConfig);
    *firstRows = 0; // the rows come with the whole list
    return loaded;
  });
}

// The floor: a token, then the same five requests over fresh connections,
// each body parsed whole; first rows once the summary is parsed.
void bareFetch(benchmark::State &state, const Exchange &exchange) {
  const QByteArray basic = "Basic " + (exchange.login + ':' + exchange.password).toUtf8().toBase64();
  double firstRows = 0;
  qsizetype users = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    const QByteArray tokenBody = bareFetch(exchange.base + QStringLiteral("/api/auth/0.1/token"), "POST",
                                           {{"Authorization", basic}}, "{\"expiration\":30}");
    const QByteArray token =
        QJsonDocument::fromJson(tokenBody).object().value("data").toObject().value("token").toString().toUtf8();
    for (const char *path : Paths) {
      const QByteArray body =
          bareFetch(exchange.base + QLatin1String(path), "GET", {{"X-Auth-Token", token}, {"Accept", "*/*"}});
      const qsizetype items = QJsonDocument::fromJson(body).object().value("items").toArray().size();
      if (path == Paths[0])
        firstRows += clock.nsecsElapsed() / 1e9;
      users = items; // the last one is the users list
    }
  }
  if (users == 0)
    state.SkipWithError("nothing fetched");
  state.counters["first_rows_s"] = benchmark::Counter(firstRows, benchmark::Counter::kAvgIterations);
  state.counters["users"] = double(users);
}

void registerAll(const char *name, const Exchange &exchange) {
  const std::string prefix(name);
  benchmark::RegisterBenchmark((prefix + "/PhasedReload").c_str(),
                               [exchange](benchmark::State &s) { phasedReload(s, exchange); })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark((prefix + "/EditedRow").c_str(),
                               [exchange](benchmark::State &s) { editedRow(s, exchange); })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark((prefix + "/ListsOneByOne").c_str(),
                               [exchange](benchmark::State &s) { listsOneByOne(s, exchange); })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark((prefix + "/BareFetch").c_str(),
                               [exchange](benchmark::State &s) { bareFetch(s, exchange); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (qEnvironmentVariableIsEmpty("LARKSPAN_FAKE_EXCHANGE"))
    qputenv("LARKSPAN_FAKE_EXCHANGE", LARKSPAN_FAKE_EXCHANGE_PATH);
  benchmark::Initialize(&argc, argv);

  const int users =
      qEnvironmentVariableIsSet("LARKSPAN_BENCH_USERS") ? qEnvironmentVariableIntValue("LARKSPAN_BENCH_USERS") : 20000;
  FakeExchange fake;
  if (!fake.startWithUsers(users)) {
    std::fprintf(stderr, "fake exchange: %s\n", qPrintable(fake.errorString()));
    return 1;
  }
  registerAll("Fake", Exchange{fake.baseUrl(), fake.login(), fake.password(), fake.fingerprint()});

  if (!qEnvironmentVariableIsEmpty("LARKSPAN_REAL_URL")) {
    const QList<QSslCertificate> cert = QSslCertificate::fromPath(qEnvironmentVariable("LARKSPAN_REAL_CERT"));
    registerAll("Real", Exchange{qEnvironmentVariable("LARKSPAN_REAL_URL"), qEnvironmentVariable("LARKSPAN_REAL_LOGIN"),
                                 qEnvironmentVariable("LARKSPAN_REAL_PASSWORD"),
                                 cert.isEmpty() ? QString() : CertificateFingerprint(cert.first())});
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fake.stop();
  return 0;
}
