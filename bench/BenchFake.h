#pragma once
// Benchmarks against the fake exchange: one generated exchange for the whole
// run, reached by the benchmarks through `fake`.

class FakeExchange;

// Starts the fake exchange with `users` generated users, points `fake` at it,
// runs the benchmarks selected on the command line, then stops it. Returns
// the program's exit code. Needs a QCoreApplication (or a subclass) alive.
int runBenchmarksAgainstFake(int &argc, char **argv, int users, FakeExchange *&fake);
