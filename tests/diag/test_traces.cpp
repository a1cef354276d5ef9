/*
 * Checks the trace module: the message catalogue that ErrorText and ResultText turn into text, the
 * parsing of that catalogue, and the log opened by TraceOpen or traceOpenFile, written by
 * TraceLine and closed by TraceClose. Log files are read back through logLines, which turns any
 * line without CR LF into visible garbage in the comparison. TraceSizeLimit lowers the size past
 * which the log moves to "<name>.1" and starts again. The rotation test numbers its lines so that
 * loss, duplication or reordering across the two files shows.
 */
#include "LarkspanError.h"
#include "TempWorkDir.h"
#include "traces.h"
#include "TraceSizeLimit.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

namespace {
// The lines of a log file, each checked to end with CR LF.
QList<QByteArray> logLines(const QString &path) {
  const QByteArray bytes = readFileBytes(path);
  QList<QByteArray> lines;
  if (bytes.isEmpty())
    return lines;
  // A file that does not end in CR LF collapses to a single marker item, so any comparison fails
  // and shows why.
  if (!bytes.endsWith("\r\n"))
    return {QByteArray("<no CR LF at the end>")};
  // The last LF is chopped before splitting, so no empty last element appears. For example,
  // "a\r\nb\r\n" becomes "a\r", "b\r", and then "a", "b".
  for (const QByteArray &line : bytes.chopped(1).split('\n'))
    lines << (line.endsWith('\r') ? line.chopped(1) : line + "<no CR>");
  return lines;
}
} // namespace

class TestTraces : public QObject {
  Q_OBJECT
private slots:
  void errorTextBeforeOpen();
  void errorText_data();
  void errorText();
  void catalogueSplitting();
  void commaInsideAnItemIsRefused();
  void logAppendsAcrossOpens();
  void logNameFollowsProgram();
  void unopenableLogIsSilent();
  void logStartsAnewPastTheLimit_data();
  void logStartsAnewPastTheLimit();
  void failedRenameKeepsAppending();
};

// Before any open, ErrorText ignores both the catalogue and the detail and gives only the number.
void TestTraces::errorTextBeforeOpen() {
  QVERIFY(!traceIsOpen());
  QCOMPARE(ErrorText(375, "x"), QString("Message Err. : 375"));
  QCOMPARE(ErrorText(-5, "x"), QString("Message Err. : -5"));
}

void TestTraces::errorText_data() {
  QTest::addColumn<int>("number");
  QTest::addColumn<QString>("detail");
  QTest::addColumn<QString>("expected");
  QTest::newRow("success is the detail") << 0 << "Test OK"
                                         << "Test OK";
  QTest::newRow("375") << 375 << "d"
                       << "Erreur HTTP Token d";
  // The sign is dropped for the lookup, so -364 reads the text of entry 364.
  QTest::newRow("sign ignored") << -364 << "d"
                                << "Err. HTTP d";
  QTest::newRow("detail dropped") << 360 << "anything"
                                  << "No HTTP server";
  QTest::newRow("unknown") << 999 << "d"
                           << "Message ??? : 999";
  QTest::newRow("unknown negative") << -999 << "d"
                                    << "Message ??? : -999";
  // INT32_MIN comes out as unknown with its full value, not the text of some positive entry.
  QTest::newRow("lowest int") << int(INT32_MIN) << "d"
                              << "Message ??? : -2147483648";
  // The detail replaces the entry's %s once, and a %s inside the detail itself stays as written.
  QTest::newRow("first %s only") << 367 << "a %s b"
                                 << "HTTP Wazo; err. Status POST a %s b";
}

void TestTraces::errorText() {
  QFETCH(int, number);
  QFETCH(QString, detail);
  QFETCH(QString, expected);
  TempWorkDir dir;
  TraceOpen();
  QCOMPARE(ErrorText(number, detail), expected);
  // ResultText must give exactly the text that ErrorText gives for the same number and detail.
  TResExtract res{number, detail};
  QCOMPARE(ResultText(res), expected);
  TraceClose();
}

void TestTraces::catalogueSplitting() {
  // Items split at commas outside quotes, and their blanks and quotes are removed. The trailing
  // comma yields a third, empty item.
  QCOMPARE(splitCatalogueItems(" \"1=a\" , \"2=b c\",").size(), 3);
  QCOMPARE(splitCatalogueItems(" \"1=a\" , \"2=b c\",").at(1), QString("2=b c"));
  QCOMPARE(splitCatalogueItems(" \"1=a\" , \"2=b c\",").last(), QString());
  QMap<qint32, QString> map;
  buildMessageMap(QString::fromLatin1(MessageCatalogue), map);
  QCOMPARE(map.size(), 11);
  QCOMPARE(map.value(363), QString("HTTP : err. GET %s"));
  QCOMPARE(map.value(376), QString("The exchange's certificate changed %s"));
  QCOMPARE(map.value(378), QString("The keyring refused the password %s"));
  map.clear();
  // Items whose key is missing or not a number are skipped, and only the first "=" separates key
  // from text, so 7 maps to "seven=7".
  buildMessageMap("\"x=skip\",\"=none\",\"7=seven=7\",", map);
  QCOMPARE(map.size(), 1);
  QCOMPARE(map.value(7), QString("seven=7"));
}

void TestTraces::commaInsideAnItemIsRefused() {
  QMap<qint32, QString> map;
  try {
    // A comma inside a quoted item raises an error instead of splitting it.
    buildMessageMap("\"400=a,b\",", map);
    QFAIL("no error");
  } catch (const LarkspanError &e) {
    QCOMPARE(e.message(), QString::fromUtf8("Attention présence du car \",\" dans le texte suivant: 400=a,b"));
  }
}

// Reopening appends rather than truncating. TraceLine adds CR LF but leaves an inner LF as it is,
// text is written as UTF-8, and lines after TraceClose are dropped.
void TestTraces::logAppendsAcrossOpens() {
  TempWorkDir dir;
  const QString log = dir.filePath("trace.log");
  traceOpenFile(log);
  TraceLine("first");
  TraceLine("two\nlines");
  TraceClose();
  traceOpenFile(log);
  TraceLine(QString::fromUtf8("Zoé Ærø"));
  TraceClose();
  TraceLine("after close is dropped");
  QCOMPARE(readFileBytes(log), QByteArray("first\r\ntwo\nlines\r\nZo\xC3\xA9 \xC3\x86r\xC3\xB8\r\n"));
  QCOMPARE(unixMode(log), 0600);
}

void TestTraces::logNameFollowsProgram() {
  QCOMPARE(ProgramFileName(".log"), QString("test_traces.log"));
  TempWorkDir dir;
  TraceOpen();
  TraceLine("x");
  TraceClose();
  QVERIFY(QFileInfo::exists(dir.filePath("test_traces.log")));
}

void TestTraces::unopenableLogIsSilent() {
  TempWorkDir dir;
  // An unopenable path raises nothing; the lines are simply lost.
  traceOpenFile(dir.filePath("missing/dir/trace.log"));
  TraceLine("lost");
  QCOMPARE(ErrorText(0, "ok"), QString("ok")); // the catalogue still works
  TraceClose();
}

void TestTraces::logStartsAnewPastTheLimit_data() {
  QTest::addColumn<qint64>("limit");
  QTest::addColumn<QList<int>>("lengths");  // of the lines written, CR LF excluded
  QTest::addColumn<QByteArray>("previous"); // an older "<name>.1", or nothing
  QTest::addColumn<int>("linesInLog");      // how many of the last lines the log holds
  QTest::addColumn<int>("linesInPrevious"); // and "<name>.1" the ones before them
  // Each line takes its length plus 2 bytes for CR LF, so four 20-character lines make 88 bytes.
  // They fit a limit of 88, but at 87 the fourth line moves the first three to "<name>.1".
  QTest::newRow("within the limit") << qint64(100) << QList<int>{20, 20, 20, 20} << QByteArray() << 4 << 0;
  QTest::newRow("exactly at the limit") << qint64(88) << QList<int>{20, 20, 20, 20} << QByteArray() << 4 << 0;
  QTest::newRow("one byte over") << qint64(87) << QList<int>{20, 20, 20, 20} << QByteArray() << 1 << 3;
  QTest::newRow("an older file replaced") << qint64(50) << QList<int>{20, 20, 20} << QByteArray("old\r\n") << 1 << 2;
  QTest::newRow("several times, newest two kept")
      << qint64(50) << QList<int>{20, 20, 20, 20, 20, 20, 20} << QByteArray() << 1 << 2;
  QTest::newRow("a line longer than the limit stays whole")
      << qint64(50) << QList<int>{10, 200, 10} << QByteArray() << 1 << 1;
  // A first line that is over the limit does not move an empty log, so "<name>.1" is never
  // created.
  QTest::newRow("first line longer than the limit") << qint64(50) << QList<int>{200} << QByteArray() << 1 << 0;
}

// Lines are numbered so that order and completeness show; across the two
// files the newest lines appear whole and in order, each file within the
// limit unless it holds a single longer line.
void TestTraces::logStartsAnewPastTheLimit() {
  QFETCH(qint64, limit);
  QFETCH(QList<int>, lengths);
  QFETCH(QByteArray, previous);
  QFETCH(int, linesInLog);
  QFETCH(int, linesInPrevious);
  TempWorkDir dir;
  const QString log = dir.filePath("trace.log");
  const QString older = log + ".1";
  if (!previous.isEmpty())
    QVERIFY(writeFileBytes(older, previous));
  const TraceSizeLimit small(limit);
  traceOpenFile("trace.log");                  // relative, as the program opens it
  QVERIFY(QDir::setCurrent(QDir::tempPath())); // a later change of directory does not move the log
  QList<QByteArray> written;
  for (int i = 0; i < lengths.size(); ++i) {
    // Each line starts with its index and a colon and is padded with one letter to the requested
    // length.
    QByteArray line = QByteArray::number(i) + ':';
    line += QByteArray(lengths.at(i) - line.size(), 'a' + char(i % 26));
    written << line;
    TraceLine(QString::fromLatin1(line));
  }
  TraceClose();

  QCOMPARE(logLines(log), written.mid(written.size() - linesInLog));
  if (linesInPrevious > 0) {
    QCOMPARE(logLines(older), written.mid(written.size() - linesInLog - linesInPrevious, linesInPrevious));
    QCOMPARE(unixMode(older), 0600);
  } else {
    QCOMPARE(readFileBytes(older), previous); // untouched, or still absent
  }
  QCOMPARE(unixMode(log), 0600);
  // Either file may exceed the limit only when it holds a single line.
  for (const QString &file : {log, older}) {
    const qint64 size = QFileInfo(file).size();
    QVERIFY2(size <= limit || logLines(file).size() == 1, qPrintable(file));
  }
}

// A directory where the older file would go: the rename fails, the log
// goes on in place, whole.
void TestTraces::failedRenameKeepsAppending() {
  TempWorkDir dir;
  const QString log = dir.filePath("trace.log");
  // The directory is not empty, so the rename cannot replace it.
  QVERIFY(QDir().mkpath(log + ".1/kept"));
  // With a limit of 30, the second line already overflows (24 + 25 bytes), yet all three lines
  // stay in the log because each rename fails.
  const TraceSizeLimit small(30);
  traceOpenFile(log);
  TraceLine("0:first line of twenty");
  TraceLine("1:second line of twenty");
  TraceLine("2:third line of twenty");
  TraceClose();
  QCOMPARE(logLines(log),
           (QList<QByteArray>{"0:first line of twenty", "1:second line of twenty", "2:third line of twenty"}));
  QCOMPARE(unixMode(log), 0600);
  QVERIFY(QFileInfo(log + ".1/kept").isDir());
}

QTEST_GUILESS_MAIN(TestTraces)
#include "test_traces.moc"
