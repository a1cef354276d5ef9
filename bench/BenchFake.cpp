/*
 * Starts the fake exchange around one benchmark run, and offers bareFetch, a blocking request made
 * with a throwaway network manager and a local event loop.
 */
#include "BenchFake.h"

#include "FakeExchange.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <benchmark/benchmark.h>

#include <cstdio>

int runBenchmarksAgainstFake(int &argc, char **argv, int users, FakeExchange *&fake) {
  // Keeps a path already set in the environment; only an unset or empty variable gets the build's
  // default.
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
  // Cleared before the stop because the exchange lives on this stack frame and ends on return.
  fake = nullptr;
  exchange.stop();
  return 0;
}

QByteArray bareFetch(const QString &url, const QByteArray &method, const QList<QPair<QByteArray, QByteArray>> &headers,
                     const QByteArray &body) {
  QNetworkAccessManager nam;
  QNetworkRequest request{QUrl(url)};
  for (const auto &h : headers)
    request.setRawHeader(h.first, h.second);
  QNetworkReply *reply = nam.sendCustomRequest(request, method, body);
  QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                   [reply](const QList<QSslError> &) { reply->ignoreSslErrors(); });
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // Runs events until the reply finishes, so readAll below sees the whole body.
  loop.exec();
  const QByteArray answer = reply->readAll();
  delete reply;
  return answer;
}
