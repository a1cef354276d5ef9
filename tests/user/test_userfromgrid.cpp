// The user dialog as a click on a grid row opens it, and the reload that
// follows a change.
#include "FLarkspan.h"
#include "FUser.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

class TestUserFromGrid : public QObject {
  Q_OBJECT
private slots:
  void rowClick_data();
  void rowClick();
};

void TestUserFromGrid::rowClick_data() {
  QTest::addColumn<QString>("newEmail");    // empty: left as it is
  QTest::addColumn<QString>("newLastName"); // empty: left as it is
  QTest::addColumn<bool>("newDid");         // the free number chosen
  QTest::addColumn<bool>("incallsRefused"); // the exchange refuses every incall change
  QTest::addColumn<QString>("status");      // the outcome on the status line
  QTest::newRow("closed untouched") << ""
                                    << "" << false << false << "Nothing to save: Alice Martin";
  QTest::newRow("e-mail changed") << "alice@new.example"
                                  << "" << false << false << "Saved: Alice Martin";
  // An address the program's own check lets through but this exchange
  // still refuses (the dialog itself keeps back what any exchange refuses).
  QTest::newRow("e-mail refused") << "alice@new.example"
                                  << "" << false << false
                                  << "Not saved: Alice Martin: e-mail refused: HTTP 400: Input Error - email: "
                                     "['Not a valid email address.']";
  QTest::newRow("name saved, DID refused")
      << ""
      << "Dupont" << true << true
      << "Saved in part: Alice Dupont: names saved; DID refused: HTTP 400: Input Error - field 'destination': "
         "['Unknown user.']";
}

// A refused change never looks like a success, and the reload after it
// still runs, so the grid shows what the exchange holds.
void TestUserFromGrid::rowClick() {
  QFETCH(QString, newEmail);
  QFETCH(QString, newLastName);
  QFETCH(bool, newDid);
  QFETCH(bool, incallsRefused);
  QFETCH(QString, status);
  MainWindowFixture f;
  TFMainLarkspan *w = f.startAndOpen(QStringLiteral("user/dialog-dataset.json"));
  QVERIFY(w);
  if (incallsRefused)
    QVERIFY(f.fake.respond("/api/confd/1.1/incalls/*", 400, "application/json",
                           "[\"Input Error - field 'destination': ['Unknown user.']\"]", "PUT"));
  if (QString(QTest::currentDataTag()) == QLatin1String("e-mail refused"))
    QVERIFY(f.fake.respond("/api/confd/1.1/users/12", 400, "application/json",
                           "[\"Input Error - email: ['Not a valid email address.']\"]", "PUT"));
  const int row = int(gridColumnTexts(*w, "firstname").indexOf("Alice"));
  QVERIFY(row >= 0);
  QVERIFY(f.fake.clearRequests());

  ModalDriver driver;
  QStringList shown;
  driver.nextOf<TFFormUser>([&](TFFormUser *dialog) {
    shown << dialog->EdFirstName->text() << dialog->EdLastName->text() << dialog->EdEmail->text()
          << dialog->CBBDid->currentText() << dialog->CBBPermission->currentText()
          << dialog->CBBExtension->currentText();
    if (!newEmail.isEmpty()) {
      dialog->EdEmail->setFocus();
      dialog->EdEmail->selectAll();
      QTest::keyClicks(dialog->EdEmail, newEmail);
    }
    if (!newLastName.isEmpty())
      dialog->EdLastName->setText(newLastName);
    if (newDid)
      dialog->CBBDid->setCurrentIndex(dialog->CBBDid->findText("0123456790"));
    dialog->close();
  });
  QSignalSpy reloads(w, &TFMainLarkspan::reloadFinished);
  // Clicked on the e-mail cell; the whole row is read, by column name.
  QTest::mouseClick(w->StringGrid->viewport(), Qt::LeftButton, Qt::NoModifier, gridCellCentre(*w, row, "email"));
  QCOMPARE(driver.fired(), 1);
  QCOMPARE(shown, QStringList({"Alice", "Martin", "alice.martin@example.com", "0123456789", "Internal", "1001"}));

  QCOMPARE(statusOutcome(*w), status);
  if (newEmail.isEmpty() && newLastName.isEmpty()) {
    QVERIFY(f.fake.requests().isEmpty());
    QCOMPARE(reloads.count(), 0);
    return;
  }
  QCOMPARE(reloads.count(), 1);
  QCOMPARE(statusRowCount(*w), QStringLiteral("%1 users").arg(w->StringGrid->RowCount()));
  if (!newLastName.isEmpty()) {
    QVERIFY(gridColumnTexts(*w, "lastname").contains(newLastName));
    QCOMPARE(gridColumnTexts(*w, "did").at(int(gridColumnTexts(*w, "lastname").indexOf(newLastName))),
             QStringLiteral("0123456789")); // the refused number did not move
    return;
  }
  // The change goes out first, then the user is read and the whole list
  // read again.
  QStringList confd;
  for (const QString &line : f.requestLines())
    if (!line.startsWith("POST"))
      confd << line;
  QCOMPARE(confd,
           QStringList({"PUT /api/confd/1.1/users/12", "GET /api/confd/1.1/users/12",
                        "GET /api/confd/1.1/users?view=summary", "GET /api/confd/1.1/callpermissions",
                        "GET /api/confd/1.1/incalls", "GET /api/confd/1.1/extensions", "GET /api/confd/1.1/users"}));
  QCOMPARE(gridColumnTexts(*w, "email").contains(newEmail), status.startsWith("Saved"));
}

QTEST_MAIN(TestUserFromGrid)
#include "test_userfromgrid.moc"
