// The configuration dialog as the main window opens it: at the first start
// without settings, and from the Configuration button.
#include "FConfig.h"
#include "FLarkspan.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "OPortDesc.h"
#include "Typing.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

class TestConfigFromWindow : public QObject {
  Q_OBJECT
private slots:
  void firstStartWithoutSettings_data();
  void firstStartWithoutSettings();
  void configButtonReloadsOnlyOnSummaryChange();
};

// Each row names what is done inside the first-start dialog and the expected outcome. Closing it
// untouched neither saves nor reloads. Flipping the switch alone saves but leaves the connection
// empty, so nothing is loaded. Typing a connection both saves and reloads.
void TestConfigFromWindow::firstStartWithoutSettings_data() {
  QTest::addColumn<QString>("what");
  QTest::addColumn<bool>("reloads");
  QTest::addColumn<bool>("saved");
  QTest::newRow("closed untouched") << "nothing" << false << false;
  QTest::newRow("only the permission switch") << "switch" << false << true;
  QTest::newRow("connection typed in") << "connection" << true << true;
}

// createWindows builds the windows without showing them, so the driver can be armed first. It then
// catches the dialog that showAndWait opens because no settings exist.
void TestConfigFromWindow::firstStartWithoutSettings() {
  QFETCH(QString, what);
  QFETCH(bool, reloads);
  QFETCH(bool, saved);
  MainWindowFixture f;
  QVERIFY(f.startFake(QStringLiteral("app/grid-users.json")));
  TFMainLarkspan *w = f.createWindows();
  ModalDriver driver;
  int requestsWhileOpen = -1;
  driver.nextOf<TFormConfig>([&](TFormConfig *dialog) {
    // Counting the requests here shows whether the window queried anything before opening the
    // dialog. The value stays -1 if the dialog never opens.
    requestsWhileOpen = int(f.fake.requests().size());
    if (what == "switch") {
      QTest::mouseClick(dialog->SwPerm, Qt::LeftButton);
    } else if (what == "connection") {
      typeInto(dialog->EdURL, f.fake.baseUrl(), TypedThen::Tab);
      typeInto(dialog->EdLogin, f.fake.login(), TypedThen::Tab);
      typeInto(dialog->EdPassword, f.fake.password(), TypedThen::Tab);
      // Trusted as a connection test would leave it, once the address is stored.
      dialog->Change();
      PortConfig->SetPB_CERT_SHA256(f.fake.fingerprint());
    }
    dialog->close();
  });
  // The spy is attached before showAndWait, because the reload can finish inside that call.
  QSignalSpy reloadsDone(w, &TFMainLarkspan::reloadFinished);
  QVERIFY(f.showAndWait());
  QCOMPARE(driver.fired(), 1);
  QCOMPARE(requestsWhileOpen, 0); // the dialog comes before any request
  QCOMPARE(QFileInfo::exists(f.settingsFile()), saved);
  QCOMPARE(reloadsDone.count(), reloads ? 1 : 0);
  if (reloads) {
    QVERIFY(f.requestLines().contains("GET /api/confd/1.1/callpermissions"));
    QVERIFY(w->StringGrid->RowCount() > 0);
  } else {
    // With no reload, not a single request reaches the fake and the grid stays empty.
    QCOMPARE(f.fake.requests().size(), 0);
    QCOMPARE(w->StringGrid->RowCount(), 0);
  }
}

// The same driver serves both openings, so fired() counts 1 and then 2.
void TestConfigFromWindow::configButtonReloadsOnlyOnSummaryChange() {
  MainWindowFixture f;
  TFMainLarkspan *w = f.startAndOpen(QStringLiteral("app/grid-users.json"));
  QVERIFY(w);
  const int rows = w->StringGrid->RowCount();
  QVERIFY(rows > 0);
  QSignalSpy reloadsDone(w, &TFMainLarkspan::reloadFinished);

  // Only the Deny permission: saved, no reload.
  ModalDriver driver;
  // Clearing the requests left from the first load means the emptiness check below sees only what
  // the dialog caused.
  QVERIFY(f.fake.clearRequests());
  driver.nextOf<TFormConfig>([](TFormConfig *dialog) {
    dialog->CBBDeny->setFocus();
    QTest::keyClick(dialog->CBBDeny, Qt::Key_Down);
    dialog->close();
  });
  QTest::mouseClick(w->BtnConfig, Qt::LeftButton);
  QCOMPARE(driver.fired(), 1);
  QCOMPARE(reloadsDone.count(), 0);
  QVERIFY(f.fake.requests().isEmpty());
  QVERIFY(!PortConfig->PB_CLOSE().isEmpty());
  // The new Deny name must be on its own CRLF-ended line, which shows it was saved even though
  // nothing was reloaded.
  QVERIFY(readFileBytes(f.settingsFile()).contains("DenyPermission=" + PortConfig->PB_CLOSE().toUtf8() + "\r\n"));

  // A new password: the summary changed, the list is read again with it.
  QVERIFY(f.fake.setCredentials(f.fake.login(), "changed"));
  driver.nextOf<TFormConfig>([](TFormConfig *dialog) {
    typeInto(dialog->EdPassword, "changed", TypedThen::Tab);
    dialog->close();
  });
  QTest::mouseClick(w->BtnConfig, Qt::LeftButton);
  QCOMPARE(driver.fired(), 2);
  QCOMPARE(reloadsDone.count(), 1);
  QCOMPARE(f.fake.requests("GET", "/api/confd/1.1/users").size(), 1);
  // One users request, and the reread list has as many rows as before.
  QCOMPARE(w->StringGrid->RowCount(), rows);
}

QTEST_MAIN(TestConfigFromWindow)
#include "test_configfromwindow.moc"
