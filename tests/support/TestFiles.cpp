/*
 * Resolves names against the tests folder fixed at build time by LARKSPAN_TESTS_DIR, with fixtures
 * under its data folder, and reads a fixture whole or ends the program.
 */
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString testsPath(const QString &name) {
  return QDir(QStringLiteral(LARKSPAN_TESTS_DIR)).filePath(name);
}

QString testDataPath(const QString &name) {
  if (QFileInfo(name).isAbsolute())
    return name;
  return testsPath(QStringLiteral("data/") + name);
}

QByteArray testDataBytes(const QString &name) {
  QFile f(testDataPath(name));
  if (!f.open(QIODevice::ReadOnly))
    qFatal("missing fixture %s", qPrintable(f.fileName()));
  return f.readAll();
}
