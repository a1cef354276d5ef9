// The reload through the program's own calls (token, the four lists, their
// loaders), against the real exchange named by LARKSPAN_REAL_URL (and
// LARKSPAN_REAL_LOGIN, LARKSPAN_REAL_PASSWORD, LARKSPAN_REAL_CERT) and
// against the fake exchange holding as many users, side by side. Without
// LARKSPAN_REAL_URL it says so and measures nothing.
//   LARKSPAN_REAL_URL=... build/bench/bench_realreload --benchmark_repetitions=3

#include "APIWazo.h"
#include "FakeExchange.h"
#include "OPortDesc.h"
#include "RealExchange.h"
#include "ReloadCompare.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

void reload(benchmark::State &state, const QString &url, const QString &login, const QString &password,
            const QString &fingerprint) {
  createPortConfig();
  PortConfig->SetPB_HTTP_BASE_URL(url);
  PortConfig->SetPB_HTTP_USERNAME(login);
  PortConfig->SetPB_HTTP_PASSW(password);
  PortConfig->SetPB_CERT_SHA256(fingerprint);
  CreateUserTable();
  for (auto _ : state) {
    if (!reloadcompare::loadListsOneByOne(*PortConfig)) {
      state.SkipWithError("the token or the users request failed");
      break;
    }
  }
  state.counters["users"] = UserTable ? UserTable->rowCount() : 0;
  FreeDirectory();
  releasePortConfig();
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (qEnvironmentVariableIsEmpty("LARKSPAN_FAKE_EXCHANGE"))
    qputenv("LARKSPAN_FAKE_EXCHANGE", LARKSPAN_FAKE_EXCHANGE_PATH);
  benchmark::Initialize(&argc, argv);
  // A token takes about a second on a loaded machine, the program's own
  // limit: the reload is what is measured here.
  SetTokenTimeouts(10000, 10000);
  const std::optional<RealExchange> real = RealExchange::fromEnvironment();
  if (!real) {
    std::printf("%s\n", RealExchange::skipText());
    return 0;
  }
  const int users = int(real->confd("GET", QStringLiteral("/users?limit=1")).json().object().value("total").toInt());
  real->release();
  FakeExchange fake;
  if (!fake.startWithUsers(users)) {
    std::fprintf(stderr, "fake exchange: %s\n", qPrintable(fake.errorString()));
    return 1;
  }
  benchmark::RegisterBenchmark(
      "Reload/real",
      [&](benchmark::State &s) { reload(s, real->url, real->login, real->password, real->fingerprint()); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(
      "Reload/fake",
      [&](benchmark::State &s) { reload(s, fake.baseUrl(), fake.login(), fake.password(), fake.fingerprint()); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
