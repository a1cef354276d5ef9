// The main window's reload in phases: rows before the full list, the grid
// at the end as the lists read one by one give it, a cancel that keeps the
// previous grid.
#include "APIWazo.h"
#include "FLarkspan.h"
#include "MainWindowFixture.h"
#include "ReloadCompare.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

Q_DECLARE_METATYPE(TReloadPhase)

namespace {
const QString SummaryTarget = QStringLiteral("/api/confd/1.1/users?view=summary");
const QString UsersPath = QStringLiteral("/api/confd/1.1/users");

const QStringList Fields = {"firstname",  "lastname",  "email", "call_permissions",
                            "extensions", "caller_id", "did",   "outgoing_caller_id",
                            "id",         "uuid"};

// Every row of the grid, its cells in the fields' order.
QStringList gridRows(const TFMainLarkspan &w) {
  QList<QStringList> columns;
  for (const QString &field : Fields)
    columns << gridColumnTexts(w, field);
  QStringList rows;
  for (int r = 0; r < w.StringGrid->RowCount(); ++r) {
    QStringList cells;
    for (const QStringList &column : columns)
      cells << column.value(r);
    rows << cells.join(QLatin1Char('|'));
  }
  return rows;
}
} // namespace

class TestReloadWindow : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { qRegisterMetaType<TReloadPhase>(); }
  void gridAsListsOneByOne();
  void rowsBeforeTheFullList();
};

// The grid the phased reload leaves is the one the lists read one by one
// give, cell for cell.
void TestReloadWindow::gridAsListsOneByOne() {
  MainWindowFixture f;
  QVERIFY(f.startFakeWithUsers(400));
  // The lists read one by one, into the program's table, before any window.
  createPortConfig();
  f.fake.configure(*PortConfig);
  CreateUserTable();
  QVERIFY(reloadcompare::loadListsOneByOne(*PortConfig));
  QStringList reference;
  for (int row : UserTable->visibleRows()) {
    QStringList cells;
    for (const QString &field : Fields)
      cells << UserTable->value(row, UserTable->findField(field));
    reference << cells.join(QLatin1Char('|'));
  }
  FreeDirectory();
  releasePortConfig();

  TFMainLarkspan *w = f.openWindows();
  QVERIFY(w);
  QCOMPARE(gridRows(*w).size(), 400);
  QCOMPARE(gridRows(*w), reference);
  QVERIFY(f.reloadAndWait());
  QCOMPARE(gridRows(*w), reference);
}

// The summary's rows are in the grid while the full list is read; the
// status line says what is still loading; a cancel then brings back the
// grid as it was.
void TestReloadWindow::rowsBeforeTheFullList() {
  MainWindowFixture f;
  TFMainLarkspan *w = f.startAndOpenWithUsers(200);
  QVERIFY(w);
  const QStringList before = gridRows(*w);
  const QStringList firstNames = gridColumnTexts(*w, QStringLiteral("firstname"));
  QVERIFY(f.fake.asOtherAdmin(QStringLiteral("PUT"), QStringLiteral("/api/confd/1.1/users/3"),
                              R"({"firstname": "Renamed"})"));

  QStringList namesWhileLoading, callerIdsWhileLoading;
  QString lineWhileLoading;
  bool usable = false;
  connect(w, &TFMainLarkspan::reloadPhaseRead, this, [&](TReloadPhase phase) {
    if (phase != TReloadPhase::Extensions)
      return;
    namesWhileLoading = gridColumnTexts(*w, QStringLiteral("firstname"));
    callerIdsWhileLoading = gridColumnTexts(*w, QStringLiteral("caller_id"));
    lineWhileLoading = statusOutcome(*w);
    usable = w->StringGrid->isEnabled() && w->EdFirstName->isEnabled() && w->BtnCancel->isVisible();
    w->BtnCancel->click(); // the full list is not asked for
  });
  QVERIFY(f.reloadAndWait());
  QVERIFY(namesWhileLoading.contains(QStringLiteral("Renamed")));
  QCOMPARE(namesWhileLoading.size(), firstNames.size());
  QVERIFY(!callerIdsWhileLoading.join(QString()).isEmpty()); // kept from the grid before
  QVERIFY2(lineWhileLoading.contains(QStringLiteral("Loading caller ids")), qPrintable(lineWhileLoading));
  QVERIFY(usable);
  QCOMPARE(f.fake.requests("GET", UsersPath.toLatin1()).size(), 1); // the first load's list only
  QCOMPARE(f.fake.requests("GET", SummaryTarget.toLatin1()).size(), 2);
  QCOMPARE(gridRows(*w), before);
  QCOMPARE(statusOutcome(*w), QStringLiteral("Reload cancelled by the user; the list is as it was"));
}

QTEST_MAIN(TestReloadWindow)
#include "test_reloadwindow.moc"
