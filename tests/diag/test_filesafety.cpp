// The files that hold personal data or the password, against a working
// directory someone else could write to: a link planted where the trace log,
// the journal or the settings file go is never followed (the file it points
// to keeps its bytes and its mode), and the log and the journal are
// owner-only even when they were not.

#include "Journal.h"
#include "LarkspanError.h"
#include "OPortDesc.h"
#include "Settings.h"
#include "TempWorkDir.h"
#include "traces.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

namespace {
TJournalEntry someEntry() {
  TJournalEntry e;
  e.time = QStringLiteral("2026-12-13T10:00:00Z");
  e.login = QStringLiteral("admin");
  e.user_id = QStringLiteral("7");
  e.field = QStringLiteral("email");
  e.old = QStringLiteral("alice@example.org");
  e.new_ = QStringLiteral("alice@example.com");
  e.method = QStringLiteral("PUT");
  e.path = QStringLiteral("/api/confd/1.1/users/7");
  e.status = 204;
  return e;
}

// Writes through the program's own path for that file; false when refused.
bool writeAs(const QString &file, const QString &name) {
  if (file == "trace log") {
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Trace log not written: "));
    traceOpenFile(name);
    TraceLine(QStringLiteral("GET users: alice@example.org"));
    TraceClose();
    return true; // the log never stops the program; the file tells
  }
  if (file == "journal") {
    QString why;
    const bool written = TJournal(name).append(someEntry(), &why);
    if (!written && !why.contains(name))
      qWarning("no file named in: %s", qPrintable(why));
    return written;
  }
  createPortConfig();
  PortConfig->SetPB_HTTP_PASSW(QStringLiteral("s3cret"));
  bool written = true;
  try {
    SaveSettings(name);
  } catch (const LarkspanError &) {
    written = false;
  }
  releasePortConfig();
  return written;
}
} // namespace

class TestFileSafety : public QObject {
  Q_OBJECT
private slots:
  void plantedLinkIsNotFollowed_data();
  void plantedLinkIsNotFollowed();
  void appendedFilesBecomeOwnerOnly_data();
  void appendedFilesBecomeOwnerOnly();
};

void TestFileSafety::plantedLinkIsNotFollowed_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("name");
  QTest::newRow("trace log") << "trace log"
                             << "Larkspan.log";
  QTest::newRow("journal") << "journal"
                           << "Larkspan.journal";
  QTest::newRow("settings file") << "settings file"
                                 << "Larkspan.ini";
}

void TestFileSafety::plantedLinkIsNotFollowed() {
  QFETCH(QString, file);
  QFETCH(QString, name);
  TempWorkDir dir;
  const QString victim = dir.filePath("victim.txt");
  QVERIFY(writeFileBytes(victim, "precious\n"));
  QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0644) == 0);
  QVERIFY(QFile::link(victim, dir.filePath(name)));

  QVERIFY(!writeAs(file, dir.filePath(name)) || file == "trace log");
  QCOMPARE(readFileBytes(victim), QByteArray("precious\n"));
  QCOMPARE(unixMode(victim), 0644);
  QVERIFY(QFileInfo(dir.filePath(name)).isSymLink());
}

void TestFileSafety::appendedFilesBecomeOwnerOnly_data() {
  QTest::addColumn<QString>("file");
  QTest::newRow("trace log") << "trace log";
  QTest::newRow("journal") << "journal";
}

// Made 0644 by an older version or by hand: 0600 from the next line on,
// the lines before kept.
void TestFileSafety::appendedFilesBecomeOwnerOnly() {
  QFETCH(QString, file);
  TempWorkDir dir;
  const QString name = dir.filePath("Larkspan.data");
  QVERIFY(writeFileBytes(name, "before\n"));
  QVERIFY(::chmod(QFile::encodeName(name).constData(), 0644) == 0);
  if (file == "trace log") {
    traceOpenFile(name);
    TraceLine(QStringLiteral("after"));
    TraceClose();
  } else {
    QString why;
    QVERIFY2(TJournal(name).append(someEntry(), &why), qPrintable(why));
  }
  QCOMPARE(unixMode(name), 0600);
  QVERIFY(readFileBytes(name).startsWith("before\n"));
  QVERIFY(readFileBytes(name).size() > 8);
}

QTEST_GUILESS_MAIN(TestFileSafety)
#include "test_filesafety.moc"
