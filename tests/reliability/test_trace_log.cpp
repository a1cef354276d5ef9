// The trace log across reloads with a small size limit: it starts anew
// between two lines and loses none, and when it cannot start anew it goes
// on in place without a word to the user.
#include "FLarkspan.h"
#include "MainWindowFixture.h"
#include "ReliabilityMain.h"
#include "traces.h"
#include "TraceSizeLimit.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

namespace {
// The lines of a log, the answers' date blanked (it changes between
// reloads); a line without its CR LF is marked.
QStringList logLines(const QString &path) {
  static const QRegularExpression date(QStringLiteral("\\|Date : [^|\\r]*"));
  const QByteArray bytes = readFileBytes(path);
  if (bytes.isEmpty())
    return {};
  if (!bytes.endsWith("\r\n"))
    return {QStringLiteral("<no CR LF at the end>")};
  QStringList lines;
  for (const QByteArray &line : bytes.chopped(1).split('\n')) {
    QString text = line.endsWith('\r') ? QString::fromUtf8(line.chopped(1)) : QStringLiteral("<no CR>");
    lines << text.replace(date, QStringLiteral("|Date : ?"));
  }
  return lines;
}

// A reload's lines without the one the first reload adds when it keeps the
// exchange's certificate.
QStringList withoutFirstUse(QStringList lines) {
  lines.removeIf([](const QString &line) { return line.contains(QLatin1String("Certificate trusted on first use")); });
  return lines;
}
} // namespace

class TestTraceLog : public QObject {
  Q_OBJECT
private slots:
  void reloadsSpreadOverTwoFiles();
  void readOnlyDirectoryKeepsAppending();
};

// Three reloads with a limit of two and a half: the third starts the log
// anew; the two files hold the three reloads' lines, whole and in order.
void TestTraceLog::reloadsSpreadOverTwoFiles() {
  MainWindowFixture f;
  ReportWatch watch;
  TFMainLarkspan *w = f.startAndOpenWithUsers(40);
  QVERIFY(w);
  QCOMPARE(w->StringGrid->RowCount(), 40);
  const QStringList firstReload = logLines(f.traceFile());
  const QStringList oneReload = withoutFirstUse(firstReload);
  QVERIFY(oneReload.size() >= 9); // the token, then each list's result and body
  const qint64 oneReloadSize = QFileInfo(f.traceFile()).size();

  const qint64 limit = oneReloadSize * 5 / 2;
  const TraceSizeLimit small(limit);
  QVERIFY(f.reloadAndWait());
  QVERIFY(!QFileInfo::exists(f.traceFile() + ".1"));
  QVERIFY(f.reloadAndWait());
  QCOMPARE(w->StringGrid->RowCount(), 40);

  const QStringList previous = logLines(f.traceFile() + ".1");
  const QStringList current = logLines(f.traceFile());
  QVERIFY(!previous.isEmpty());
  QVERIFY(!current.isEmpty());
  QCOMPARE(previous + current, firstReload + oneReload + oneReload);
  QVERIFY(QFileInfo(f.traceFile() + ".1").size() <= limit);
  QVERIFY(QFileInfo(f.traceFile()).size() <= limit);
  QCOMPARE(unixMode(f.traceFile()), 0600);
  QCOMPARE(unixMode(f.traceFile() + ".1"), 0600);
  QVERIFY(watch.reports.isEmpty());
}

// The working directory turns read-only under the running program: the
// log cannot be renamed, so it grows past the limit, every line kept.
void TestTraceLog::readOnlyDirectoryKeepsAppending() {
  MainWindowFixture f;
  ReportWatch watch;
  MessageAnswerer messages;
  TFMainLarkspan *w = f.startAndOpenWithUsers(40);
  QVERIFY(w);
  const QStringList firstReload = logLines(f.traceFile());
  const QStringList oneReload = withoutFirstUse(firstReload);
  const TraceSizeLimit small(QFileInfo(f.traceFile()).size() / 2);
  {
    ReadOnlyDirectory readOnly(f.dir.path());
    if (!readOnly.isActive())
      QSKIP(qPrintable(QStringLiteral("no read-only directory to be had: ") + readOnly.errorString()));
    QVERIFY(!QFile(f.dir.filePath("probe")).open(QIODevice::WriteOnly));
    QVERIFY(f.reloadAndWait());
    QVERIFY(f.reloadAndWait());
  }
  QCOMPARE(w->StringGrid->RowCount(), 40);
  QCOMPARE(logLines(f.traceFile()), firstReload + oneReload + oneReload);
  QVERIFY(!QFileInfo::exists(f.traceFile() + ".1"));
  QVERIFY(watch.reports.isEmpty());
  QVERIFY(messages.seen.isEmpty());
}

RELIABILITY_TEST_MAIN(TestTraceLog)
#include "test_trace_log.moc"
