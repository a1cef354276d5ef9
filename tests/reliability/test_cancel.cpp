// Cancel during every request of the reload, the connection test and the
// user update, against an answer the fake exchange holds back for good: the
// operation ends because of the cancel (a held-back answer never comes, and
// the configuration service's own time-out is a minute), with one trace
// line, nothing more sent, and what was there kept.
#include "ActivityIndicator.h"
#include "APIWazo.h"
#include "FConfig.h"
#include "FLarkspan.h"
#include "FUser.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "ReliabilityMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {
const QString TokenPath = QStringLiteral("/api/auth/0.1/token");

// The configuration requests of each operation, in the order sent.
const QString SummaryTarget = QStringLiteral("/api/confd/1.1/users?view=summary");
const QStringList ReloadLists{"/api/confd/1.1/callpermissions", "/api/confd/1.1/incalls", "/api/confd/1.1/extensions",
                              "/api/confd/1.1/users"};
} // namespace

class TestCancel : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();
  void reload_data();
  void reload();
  void connectionTest_data();
  void connectionTest();
  void update_data();
  void update();
  void otherInputWaitsForTheList();

private:
  // Presses Cancel (its button, or Esc on `window`) as soon as the fake has
  // received `method path`, that is while its answer is held back.
  void cancelWhenReceived(const QString &method, const QString &path, QWidget *window, QPushButton *button, bool byEsc);
  // "Cancelled by the user" lines of the trace log.
  QStringList cancelLines() const;

  std::unique_ptr<MainWindowFixture> f;
  TFMainLarkspan *w = nullptr;
  QTimer probe;
  bool pressed = false;
  bool cancelShownWhilePressed = false;
};

void TestCancel::init() {
  f.reset(); // a failed init is not followed by cleanup
  f = std::make_unique<MainWindowFixture>();
  w = f->startAndOpen(QStringLiteral("reliability/exchange-dataset.json"));
  QVERIFY(w);
  QCOMPARE(w->StringGrid->RowCount(), 3);
  QVERIFY(f->fake.clearRequests());
  pressed = cancelShownWhilePressed = false;
  probe.setInterval(0);
}

void TestCancel::cleanup() {
  probe.stop();
  probe.disconnect();
  f.reset();
  w = nullptr;
}

void TestCancel::cancelWhenReceived(const QString &method, const QString &path, QWidget *window, QPushButton *button,
                                    bool byEsc) {
  connect(&probe, &QTimer::timeout, this, [=] {
    if (pressed)
      return;
    bool received = false; // the request itself, its query included
    for (const FakeRequest &r : f->fake.requests(method.toLatin1()))
      received = received || QString::fromLatin1(r.target) == path;
    if (!received)
      return;
    pressed = true;
    cancelShownWhilePressed = button->isVisible() && button->isEnabled();
    if (byEsc)
      QTest::keyClick(window, Qt::Key_Escape);
    else
      QTest::mouseClick(button, Qt::LeftButton);
  });
  probe.start();
}

QStringList TestCancel::cancelLines() const {
  QStringList lines;
  for (const QString &line : f->traceText().split(QStringLiteral("\r\n")))
    if (line.startsWith(QStringLiteral("Cancelled by the user")))
      lines << line;
  return lines;
}

void TestCancel::reload_data() {
  QTest::addColumn<QString>("method");
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("byEsc");
  QTest::newRow("token, button") << "POST" << TokenPath << false;
  QTest::newRow("summary, Esc") << "GET" << SummaryTarget << true;
  QTest::newRow("permissions, Esc") << "GET" << ReloadLists.at(0) << true;
  QTest::newRow("incalls, button") << "GET" << ReloadLists.at(1) << false;
  QTest::newRow("extensions, Esc") << "GET" << ReloadLists.at(2) << true;
  QTest::newRow("users, button") << "GET" << ReloadLists.at(3) << false;
}

// A cancelled reload keeps the grid and the lists as they were.
void TestCancel::reload() {
  QFETCH(QString, method);
  QFETCH(QString, path);
  QFETCH(bool, byEsc);
  const QStringList before = gridColumnTexts(*w, QStringLiteral("did"));
  const int dids = DidMap->size();
  const int permissions = PermMap->size();
  if (path == ReloadLists.last())
    QVERIFY(f->fake.delay(SummaryTarget, 0)); // the full list is held back, not the summary
  QVERIFY(f->fake.hang(path, method));
  cancelWhenReceived(method, path, w, w->BtnCancel, byEsc);

  QSignalSpy finished(w, &TFMainLarkspan::reloadFinished);
  QTest::mouseClick(w->BtnReload, Qt::LeftButton);
  QCOMPARE(finished.count(), 1); // the click returns with the reload over
  QVERIFY(pressed);
  QVERIFY(cancelShownWhilePressed);

  const QString url = f->fake.baseUrl() + path;
  QCOMPARE(cancelLines(), QStringList{QStringLiteral("Cancelled by the user: ") + method + ' ' + url});
  // Nothing was asked for after the held-back request.
  const QList<FakeRequest> all = f->fake.requests();
  QCOMPARE(QString::fromLatin1(all.last().target), path);
  QCOMPARE(gridColumnTexts(*w, QStringLiteral("did")), before);
  QCOMPARE(DidMap->size(), dids);
  QCOMPARE(PermMap->size(), permissions);
  QCOMPARE(statusOutcome(*w), QStringLiteral("Reload cancelled by the user; the list is as it was"));
  QCOMPARE(statusRowCount(*w), QStringLiteral("3 users"));
  QVERIFY(w->ActivityCircle->isHidden());
  QVERIFY(w->BtnCancel->isHidden());
  QVERIFY(w->BtnReload->isEnabled());

  // The next reload is a whole one.
  QVERIFY(f->fake.clearFaults());
  QVERIFY(f->reloadAndWait());
  QCOMPARE(statusOutcome(*w), QString());
  QCOMPARE(cancelLines().size(), 1);
}

void TestCancel::connectionTest_data() {
  QTest::addColumn<QString>("method");
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("byEsc");
  QTest::newRow("token, Esc") << "POST" << TokenPath << true;
  QTest::newRow("permissions, button") << "GET" << ReloadLists.at(0) << false;
  QTest::newRow("lines, Esc") << "GET"
                              << "/api/confd/1.1/lines" << true;
  QTest::newRow("devices, button") << "GET"
                                   << "/api/confd/1.1/devices/unallocated" << false;
  QTest::newRow("users, Esc") << "GET" << ReloadLists.at(3) << true;
}

// A cancelled test re-enables the dialog at once, shows no message, and the
// dialog stays open (Esc cancels the test, it does not close the dialog).
void TestCancel::connectionTest() {
  QFETCH(QString, method);
  QFETCH(QString, path);
  QFETCH(bool, byEsc);
  MessageAnswerer messages;
  QVERIFY(f->fake.hang(path, method));
  ModalDriver driver;
  bool enabledAfter = false, openAfter = false, cancelHiddenAfter = false;
  QString lastMemoLine;
  driver.nextOf<TFormConfig>([&](TFormConfig *d) {
    cancelWhenReceived(method, path, d, d->BtnCancel, byEsc);
    QVERIFY(d->BtnCancel->isHidden()); // only while a test runs
    QTest::mouseClick(d->BtnStart, Qt::LeftButton);
    probe.stop();
    enabledAfter = d->BtnStart->isEnabled() && d->PanelCrit->isEnabled();
    openAfter = d->isVisible();
    cancelHiddenAfter = d->BtnCancel->isHidden();
    lastMemoLine = d->Memo1->toPlainText().split('\n').last();
    d->close();
  });
  QTest::mouseClick(w->BtnConfig, Qt::LeftButton);
  QCOMPARE(driver.fired(), 1);
  QVERIFY(pressed);
  QVERIFY(cancelShownWhilePressed);
  QVERIFY(enabledAfter);
  QVERIFY(openAfter);
  QVERIFY(cancelHiddenAfter);
  QVERIFY(messages.seen.isEmpty());
  const QString line = QStringLiteral("Cancelled by the user: ") + method + ' ' + f->fake.baseUrl() + path;
  QCOMPARE(lastMemoLine, line);
  QCOMPARE(cancelLines(), QStringList{line});
  QCOMPARE(QString::fromLatin1(f->fake.requests().last().path), path);
  // The dialog's cancel ends its test, not the main window: no reload was
  // cancelled, none ran (the connection did not change).
  QVERIFY(!w->isBusy());
  QCOMPARE(statusOutcome(*w), QString());
}

void TestCancel::update_data() {
  QTest::addColumn<QString>("method");
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("byEsc");
  QTest::addColumn<QStringList>("sentBefore"); // configuration requests answered before the held-back one
  QTest::addColumn<QString>("status");

  QTest::newRow("token, button") << "POST" << TokenPath << false << QStringList()
                                 << "Not saved: Alice Martin: cancelled by the user; nothing sent";
  QTest::newRow("user record, Esc") << "PUT"
                                    << "/api/confd/1.1/users/12" << true << QStringList()
                                    << "Not saved: Alice Martin: cancelled by the user; already sent: e-mail";
  QTest::newRow("permission removal, button")
      << "DELETE"
      << "/api/confd/1.1/users/12/callpermissions/2" << false << QStringList{"PUT /api/confd/1.1/users/12"}
      << "Not saved: Alice Martin: cancelled by the user; already sent: e-mail, permission";
  QTest::newRow("DID release, Esc") << "PUT"
                                    << "/api/confd/1.1/incalls/1" << true
                                    << QStringList{"PUT /api/confd/1.1/users/12",
                                                   "DELETE /api/confd/1.1/users/12/callpermissions/2",
                                                   "PUT /api/confd/1.1/users/12/callpermissions/3"}
                                    << "Not saved: Alice Martin: cancelled by the user; already sent: e-mail, "
                                       "permission, DID";
}

// A cancelled update sends nothing more, does not reload, and says which
// groups had gone out.
void TestCancel::update() {
  QFETCH(QString, method);
  QFETCH(QString, path);
  QFETCH(bool, byEsc);
  QFETCH(QStringList, sentBefore);
  QFETCH(QString, status);
  const int row = int(gridColumnTexts(*w, QStringLiteral("firstname")).indexOf(QStringLiteral("Alice")));
  QVERIFY(row >= 0);
  QVERIFY(f->fake.hang(path, method));
  cancelWhenReceived(method, path, w, w->BtnCancel, byEsc);
  ModalDriver driver;
  driver.nextOf<TFFormUser>([](TFFormUser *d) {
    d->EdEmail->setText(QStringLiteral("alice@new.example"));
    d->CBBPermission->setCurrentIndex(d->CBBPermission->findText(QStringLiteral("National")));
    d->CBBDid->setCurrentIndex(d->CBBDid->findText(QStringLiteral("0123456790")));
    d->close();
  });
  QSignalSpy reloads(w, &TFMainLarkspan::reloadFinished);
  QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier,
                    gridCellCentre(*w, row, QStringLiteral("email")));
  QCOMPARE(driver.fired(), 1);
  QVERIFY(pressed);
  QVERIFY(cancelShownWhilePressed);

  QStringList confd;
  for (const QString &line : f->requestLines())
    if (line.startsWith(QStringLiteral("PUT")) || line.startsWith(QStringLiteral("DELETE")))
      confd << line; // the writes; fresh reads come between them
  if (method != QLatin1String("POST"))
    sentBefore << method + ' ' + path; // the held-back one went out
  QCOMPARE(confd, sentBefore);
  QCOMPARE(reloads.count(), 0);
  QCOMPARE(cancelLines(),
           QStringList{QStringLiteral("Cancelled by the user: ") + method + ' ' + f->fake.baseUrl() + path});
  QCOMPARE(statusOutcome(*w), status);
  QVERIFY(!w->isBusy());
  QVERIFY(w->BtnCancel->isHidden());
}

// While the users list waits, Cancel gets through, the filter bar takes its
// keys, and a command that needs the whole list (the configuration) waits
// for the reload's end.
void TestCancel::otherInputWaitsForTheList() {
  QTest::mouseClick(w->BtnFiltres, Qt::LeftButton);
  QVERIFY(f->fake.hang(ReloadLists.at(3), QStringLiteral("GET")));
  ModalDriver driver; // would catch a dialog opened by a click
  driver.next([](QWidget *) { return true; }, [](QWidget *window) { window->close(); });
  bool tried = false;
  connect(&probe, &QTimer::timeout, this, [&] {
    if (tried || f->fake.requests("GET", ReloadLists.at(3).toLatin1()).isEmpty())
      return;
    tried = true;
    QTest::mouseClick(w->BtnConfig, Qt::LeftButton);
    QTest::keyClicks(w->EdFirstName, QStringLiteral("jo"));
    QTest::mouseClick(w->BtnCancel, Qt::LeftButton);
  });
  probe.start();
  QSignalSpy finished(w, &TFMainLarkspan::reloadFinished);
  QTest::mouseClick(w->BtnReload, Qt::LeftButton);
  QCOMPARE(finished.count(), 1);
  QVERIFY(tried);
  QCOMPARE(driver.fired(), 0);
  QCOMPARE(w->EdFirstName->text(), QStringLiteral("jo"));
  QCOMPARE(cancelLines().size(), 1);
  QTRY_COMPARE(driver.fired(), 1); // the configuration, once the reload is over
}

RELIABILITY_TEST_MAIN(TestCancel)
#include "test_cancel.moc"
