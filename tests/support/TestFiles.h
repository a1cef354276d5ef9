#pragma once
// Where the tests find the files of the source tree they need: every fixture
// lives under tests/data, and the tests' own helper programs under tests/.
// Both are reached from here only.

#include <QByteArray>
#include <QString>

// A file of the tests folder, e.g. "export/read_export.py".
QString testsPath(const QString &name);
// A fixture under tests/data, e.g. "app/grid-users.json"; an absolute name
// is taken as it is.
QString testDataPath(const QString &name);
// A fixture's bytes; a missing fixture ends the test program.
QByteArray testDataBytes(const QString &name);
