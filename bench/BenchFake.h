#pragma once
// Benchmarks against the fake exchange: one generated exchange for the whole
// run, reached by the benchmarks through `fake`.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class FakeExchange;

// One request with nothing of the program's around it: the floor that the
// benchmarks set the program's own requests beside. Waits for the whole
// answer and returns its body; certificate errors are ignored.
QByteArray bareFetch(const QString &url, const QByteArray &method, const QList<QPair<QByteArray, QByteArray>> &headers,
                     const QByteArray &body = {});

// Starts the fake exchange with `users` generated users, points `fake` at it,
// runs the benchmarks selected on the command line, then stops it. Returns
// the program's exit code. Needs a QCoreApplication (or a subclass) alive.
int runBenchmarksAgainstFake(int &argc, char **argv, int users, FakeExchange *&fake);
