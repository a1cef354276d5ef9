// The program as a process: closed while a request waits for an answer that
// never comes, it cancels the request, closes its files and exits, as after
// any close. SIGTERM reaches the same close as the window's close button.
#include "FakeExchange.h"
#include "TempWorkDir.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

class TestCloseProcess : public QObject {
  Q_OBJECT
private slots:
  void closedWhileARequestWaits_data();
  void closedWhileARequestWaits();
};

void TestCloseProcess::closedWhileARequestWaits_data() {
  QTest::addColumn<QString>("method");
  QTest::addColumn<QString>("path"); // held back by the fake
  QTest::newRow("token") << "POST"
                         << "/api/auth/0.1/token";
  QTest::newRow("call permissions") << "GET"
                                    << "/api/confd/1.1/callpermissions";
  QTest::newRow("users") << "GET"
                         << "/api/confd/1.1/users";
}

void TestCloseProcess::closedWhileARequestWaits() {
  QFETCH(QString, method);
  QFETCH(QString, path);
  TempWorkDir dir;
  // Its settings file and log are named after the program file.
  const QString programName = QFileInfo(QStringLiteral(LARKSPAN_EXECUTABLE)).fileName();
  FakeExchange fake;
  QVERIFY2(fake.startWithUsers(5), qPrintable(fake.errorString()));
  QVERIFY(fake.hang(path, method));
  const QByteArray settings =
      QStringLiteral("[API_1]\r\nUSERNAME=%1\r\nPASSW=%2\r\nBASE_URL=%3\r\nCERT_SHA256=%4\r\n")
          .arg(fake.login(), fake.password(), fake.baseUrl(), fake.fingerprint())
          .toUtf8();
  QVERIFY(writeFileBytes(dir.filePath(programName + ".ini"), settings));

  QProcess program;
  program.setWorkingDirectory(dir.path());
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  QSignalSpy finished(&program, &QProcess::finished);
  program.start(QStringLiteral(LARKSPAN_EXECUTABLE), {});
  QVERIFY(program.waitForStarted());
  // The start-up reload reaches the held request.
  QTRY_VERIFY_WITH_TIMEOUT(!fake.requests(method.toLatin1(), path.toLatin1()).isEmpty(), 60000);
  QCOMPARE(program.state(), QProcess::Running);

  QElapsedTimer sinceClose;
  sinceClose.start();
  program.terminate();
  QVERIFY2(finished.wait(60000), "the program did not exit after its window was closed");
  qInfo("exited %lld ms after the close", sinceClose.elapsed()); // a figure for the record, not a limit
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
  // The request was cancelled, not answered, and the log says so; the
  // settings file is whole.
  const QString log = QString::fromUtf8(readFileBytes(dir.filePath(programName + ".log")));
  QVERIFY2(log.contains(QStringLiteral("Cancelled by the user: ") + method + u' ' + fake.baseUrl() + path),
           qPrintable(log.right(2000)));
  QVERIFY(readFileBytes(dir.filePath(programName + ".ini")).contains("BASE_URL=" + fake.baseUrl().toUtf8() + "\r\n"));
}

QTEST_GUILESS_MAIN(TestCloseProcess)
#include "test_closeprocess.moc"
