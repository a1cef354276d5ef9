#include "BenchFake.h"

#include "FakeExchange.h"

#include <benchmark/benchmark.h>

#include <cstdio>

int runBenchmarksAgainstFake(int &argc, char **argv, int users, FakeExchange *&fake) {
  if (qEnvironmentVariableIsEmpty("LARKSPAN_FAKE_EXCHANGE"))
    qputenv("LARKSPAN_FAKE_EXCHANGE", LARKSPAN_FAKE_EXCHANGE_PATH);
  benchmark::Initialize(&argc, argv);
  FakeExchange exchange;
  if (!exchange.startWithUsers(users)) {
    std::fprintf(stderr, "fake exchange: %s\n", qPrintable(exchange.errorString()));
    return 1;
  }
  fake = &exchange;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fake = nullptr;
  exchange.stop();
  return 0;
}
