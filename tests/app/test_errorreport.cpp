// The global error report: an exception that escapes a handler is logged,
// shown in a dialog whose text can be copied, and the program runs on.
// Runs under the program's own application object.
#include "ActivityIndicator.h"
#include "APIWazo.h"
#include "ErrorReport.h"
#include "ErrorReportDialog.h"
#include "FLarkspan.h"
#include "LarkspanApplication.h"
#include "LarkspanError.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "traces.h"

#include <QClipboard>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {
// A widget whose own event handler fails, without any guard of ours.
class FailingWidget : public QWidget {
public:
  // Counts presses so the test can tell the handler really ran, even though it never returns
  // normally; it is raised before the throw.
  int presses = 0;

protected:
  // The exception leaves this override straight into Qt's event dispatch, so only the application
  // object's own catch can turn it into a report.
  void mousePressEvent(QMouseEvent *) override {
    ++presses;
    throw LarkspanError(QStringLiteral("press failed"));
  }
};

// Swaps the global presenter for one that collects each report in a list, so nothing is shown on
// screen; the swap lasts for the recorder's scope.
class ReportRecorder {
public:
  ReportRecorder() {
    // setErrorPresenter hands back the presenter it replaces, which is kept here so the destructor
    // can put it back.
    previous = setErrorPresenter([this](const TErrorReport &r) { reports << r; });
  }
  // Putting the earlier presenter back keeps later tests, which install the dialog or their own
  // presenter, free of this recorder.
  ~ReportRecorder() { setErrorPresenter(previous); }
  QList<TErrorReport> reports;

private:
  TErrorPresenter previous;
};
} // namespace

class TestErrorReport : public QObject {
  Q_OBJECT
private slots:
  void describesTheException_data();
  void describesTheException();
  void guardedHandlerReportsAndGoesOn();
  void applicationCatchesWhatEscapesAnEvent();
  void dialogTextCanBeCopied();
  void reloadFailureReachesTheReport();
};

// "which" picks what is thrown: 0 a LarkspanError, 1 a std::out_of_range, anything else the int
// 42.
void TestErrorReport::describesTheException_data() {
  QTest::addColumn<int>("which");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("message");
  QTest::newRow("program error") << 0 << "LarkspanError" << "Fichier non trouvé: Larkspan.ini";
  QTest::newRow("standard exception") << 1 << "std::out_of_range" << "index 7";
  // A thrown int carries no text, so the report's kind is "int" and its message is empty.
  QTest::newRow("anything else") << 2 << "int" << "";
}

void TestErrorReport::describesTheException() {
  QFETCH(int, which);
  QFETCH(QString, kind);
  QFETCH(QString, message);
  // The exception is caught into an exception_ptr so that errorReportFrom can be called outside
  // the catch block, the way a stored failure would reach it.
  std::exception_ptr error;
  try {
    if (which == 0)
      throw LarkspanError(message);
    if (which == 1)
      throw std::out_of_range(message.toStdString());
    throw 42;
  } catch (...) {
    error = std::current_exception();
  }
  const TErrorReport report = errorReportFrom(error, QStringLiteral("BtnReloadClick"));
  QCOMPARE(report.kind, kind);
  QCOMPARE(report.message, message);
  const QString text = errorReportText(report);
  QVERIFY(text.contains(QStringLiteral("While running: BtnReloadClick")));
  QVERIFY(text.contains(QStringLiteral("Exception: ") + kind));
  QVERIFY(text.contains(QStringLiteral("Message: ") + message));
  // For the second row the trace line reads "Error report: std::out_of_range in BtnReloadClick:
  // index 7".
  QCOMPARE(errorReportTraceLine(report),
           QStringLiteral("Error report: %1 in BtnReloadClick: %2").arg(kind, message));
}

void TestErrorReport::guardedHandlerReportsAndGoesOn() {
  TempWorkDir dir;
  // The trace file is opened before the first click so that both report lines land in it;
  // TraceClose below closes it before the file is read back.
  traceOpenFile(dir.filePath(QStringLiteral("report.log")));
  ReportRecorder recorder;
  QPushButton button;
  int runs = 0;
  // guarded wraps the lambda under the name "ButtonClick"; the button is the connection's context,
  // so the slot lives as long as the button.
  QObject::connect(&button, &QPushButton::clicked, &button, guarded("ButtonClick", [&runs] {
                     ++runs;
                     throw LarkspanError(QStringLiteral("run %1 failed").arg(runs));
                   }));
  button.show();
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::mouseClick(&button, Qt::LeftButton);
  TraceClose();
  // Two runs show that the first exception neither disconnected the slot nor stopped the second
  // click.
  QCOMPARE(runs, 2);
  QCOMPARE(recorder.reports.size(), 2);
  QCOMPARE(recorder.reports.at(1).where, QStringLiteral("ButtonClick"));
  QCOMPARE(recorder.reports.at(1).message, QStringLiteral("run 2 failed"));
  const QString log = QString::fromLocal8Bit(readFileBytes(dir.filePath(QStringLiteral("report.log"))));
  // Each report adds exactly one trace line, ended by CR LF, in the order of the failures.
  QCOMPARE(log, QStringLiteral("Error report: LarkspanError in ButtonClick: run 1 failed\r\n"
                               "Error report: LarkspanError in ButtonClick: run 2 failed\r\n"));
}

void TestErrorReport::applicationCatchesWhatEscapesAnEvent() {
#if defined(__SANITIZE_ADDRESS__)
  // Qt's GUI libraries are built without exception support: an exception
  // that crosses them skips their clean-ups (the event's copies, the
  // receiver's guard), so what they hold then is never freed. Only this test
  // lets one cross them, on purpose; the leak checker ignores what it makes.
  __lsan::ScopedDisabler qtCleanUpsSkipped;
#endif
  // The catch under test belongs to TLarkspanApplication; main creates that object rather than a
  // plain QApplication, and this check fails if that changes.
  QVERIFY(qobject_cast<TLarkspanApplication *>(qApp));
  ReportRecorder recorder;
  QWidget window;
  auto *failing = new FailingWidget;
  auto *after = new QPushButton(QStringLiteral("after"));
  int clicked = 0;
  connect(after, &QPushButton::clicked, [&clicked] { ++clicked; });
  auto *row = new QHBoxLayout(&window);
  row->addWidget(failing);
  row->addWidget(after);
  window.show();
  // Clicks sent before the window is exposed may not reach the widgets, so the test waits first.
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QTest::mouseClick(failing, Qt::LeftButton);
  QCOMPARE(failing->presses, 1);
  QCOMPARE(recorder.reports.size(), 1);
  QCOMPARE(recorder.reports.at(0).message, QStringLiteral("press failed"));
  // The place names the Qt event type; on failure the actual place is printed.
  QVERIFY2(recorder.reports.at(0).where.contains(QStringLiteral("MouseButtonPress")),
           qPrintable(recorder.reports.at(0).where));
  // The event loop and the other widgets go on.
  QTest::mouseClick(after, Qt::LeftButton);
  QCOMPARE(clicked, 1);
  // A second press on the same widget must give a second report, so the first failure left it able
  // to receive events.
  QTest::mouseClick(failing, Qt::LeftButton);
  QCOMPARE(recorder.reports.size(), 2);
}

void TestErrorReport::dialogTextCanBeCopied() {
  // setErrorPresenter({}) drops any presenter and returns the old one; the scope guard restores it
  // even when a QVERIFY returns early.
  const auto restore = qScopeGuard([previous = setErrorPresenter({})] { setErrorPresenter(previous); });
  installErrorReportDialog();
  QString shown;
  ModalDriver driver;
  // The callback runs when the report dialog opens modally: it reads the text, copies it and
  // closes the dialog so guardedCall can return.
  driver.nextOf<TErrorReportDlg>([&](TErrorReportDlg *dialog) {
    auto *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("ErrorReportText"));
    shown = text->toPlainText();
    QVERIFY(text->isReadOnly());
    dialog->findChild<QPushButton *>(QStringLiteral("BtnCopyReport"))->click();
    dialog->findChild<QPushButton *>(QStringLiteral("BtnCloseReport"))->click();
  });
  // guardedCall runs the lambda at once; the std::runtime_error it throws becomes the report shown
  // in the dialog.
  guardedCall("CopyTest", [] { throw std::runtime_error("disk full"); });
  QCOMPARE(driver.fired(), 1);
  QVERIFY(shown.contains(QStringLiteral("Message: disk full")));
  QVERIFY(shown.contains(QStringLiteral("While running: CopyTest")));
  QCOMPARE(QApplication::clipboard()->text(), shown);
}

// A users list that is not JSON ends the reload in the report; the indicator
// goes away, the grid keeps its rows, and the next reload works.
void TestErrorReport::reloadFailureReachesTheReport() {
  MainWindowFixture f;
  TFMainLarkspan *w = f.startAndOpen(QStringLiteral("app/grid-users.json"));
  QVERIFY(w);
  QCOMPARE(w->StringGrid->RowCount(), 8);

  // The body stops after the opening bracket, so parsing the users list fails and the reload ends
  // in an error report.
  QVERIFY(f.fake.respond(QStringLiteral("/api/confd/1.1/users"), 200, "application/json", "{\"items\": [",
                         QString(), 1));
  const auto restore = qScopeGuard([previous = setErrorPresenter({})] { setErrorPresenter(previous); });
  installErrorReportDialog();
  QString shown;
  bool indicatorHiddenAtReport = false;
  ModalDriver driver;
  driver.nextOf<TErrorReportDlg>([&](TErrorReportDlg *dialog) {
    shown = dialog->reportText();
    // Read inside the callback, while the dialog is open, so this proves the indicator was hidden
    // before the report appeared.
    indicatorHiddenAtReport = w->ActivityCircle->isHidden();
    dialog->accept();
  });
  // The count is taken here because starting the window may already have produced reports.
  const int before = errorReportCount();
  QVERIFY(f.reloadAndWait());
  QCOMPARE(errorReportCount(), before + 1);
  QCOMPARE(driver.fired(), 1);
  QVERIFY2(shown.contains(QStringLiteral("While running: BtnReloadClick")), qPrintable(shown));
  QVERIFY(shown.contains(QStringLiteral("Exception: LarkspanError")));
  QVERIFY(indicatorHiddenAtReport);
  QVERIFY(f.traceText().contains(QStringLiteral("Error report: LarkspanError in BtnReloadClick")));
  QCOMPARE(w->StringGrid->RowCount(), 8);
  QCOMPARE(UserTable->rowCount(), 8);
  QVERIFY(!w->isBusy());
  QVERIFY(w->BtnReload->isEnabled());

  QVERIFY(f.reloadAndWait());
  QCOMPARE(w->StringGrid->RowCount(), 8);
  // An unchanged count after the second reload shows that it ended without a report.
  QCOMPARE(errorReportCount(), before + 1);
}

// main is written out instead of QTEST_MAIN so that the tests run under TLarkspanApplication and
// its event catching.
int main(int argc, char **argv) {
  TLarkspanApplication app(argc, argv);
  TestErrorReport test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "test_errorreport.moc"
