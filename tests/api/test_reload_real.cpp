// The phased reload against the real exchange (LARKSPAN_REAL_URL and its
// companions): its final table, compared user by user with the lists read
// one after another. The exchange may change meanwhile (another client,
// its population growing): only users that read the same before and after
// are compared, and none may be lost or doubled. A user's call permissions
// are compared as a set (the exchange's order of them varies).
#include "APIWazo.h"
#include "ReloadCompare.h"
#include "TempWorkDir.h"

#include <QFile>
#include <QSslCertificate>
#include <QTest>

#include <memory>

using namespace reloadcompare;

class TestReloadReal : public QObject {
  Q_OBJECT

private slots:
  void init();
  void cleanup();
  void finalTableAsListsOneByOne();

private:
  QMap<QString, QString> referenceRows();
  std::unique_ptr<TempWorkDir> m_dir;
};

void TestReloadReal::init() {
  if (qEnvironmentVariableIsEmpty("LARKSPAN_REAL_URL"))
    QSKIP("LARKSPAN_REAL_URL is not set: no real exchange to compare with");
  m_dir = std::make_unique<TempWorkDir>();
  traceOpenFile(m_dir->filePath("trace.log"));
  createPortConfig();
  PortConfig->SetPB_HTTP_BASE_URL(qEnvironmentVariable("LARKSPAN_REAL_URL"));
  PortConfig->SetPB_HTTP_USERNAME(qEnvironmentVariable("LARKSPAN_REAL_LOGIN"));
  PortConfig->SetPB_HTTP_PASSW(qEnvironmentVariable("LARKSPAN_REAL_PASSWORD"));
  const QList<QSslCertificate> certificate = QSslCertificate::fromPath(qEnvironmentVariable("LARKSPAN_REAL_CERT"));
  QVERIFY2(!certificate.isEmpty(), "LARKSPAN_REAL_CERT names no PEM certificate");
  PortConfig->SetPB_CERT_SHA256(CertificateFingerprint(certificate.first()));
  CreateUserTable();
}

void TestReloadReal::cleanup() {
  FreeDirectory();
  releasePortConfig();
  TraceClose();
  m_dir.reset();
}

namespace {
// The rows by uuid, as rowsByUuid gives them but for the call permission
// cell, which holds every permission of the user, sorted: the exchange
// lists a user's permissions in an order that changes from one read of the
// list to the next (680 of 1,749 users with several permissions differed
// between two reads a minute apart), and the grid shows the first.
QMap<QString, QString> rowsWithPermissionSets(const TMemTable &table) {
  const int uuid = table.findField(QStringLiteral("uuid"));
  const int id = table.findField(QStringLiteral("id"));
  const int permission = table.findField(QStringLiteral("call_permissions"));
  QMap<QString, QString> rows;
  for (int row = 0; row < table.rowCount(); ++row) {
    QStringList cells;
    for (int f = 0; f < table.fieldCount(); ++f) {
      if (f == permission && !table.isNull(row, f)) {
        QStringList names = MorePermMap->value(table.value(row, id)) << table.value(row, f);
        names.sort();
        cells << names.join(QLatin1Char(','));
      } else {
        cells << (table.isNull(row, f) ? QStringLiteral("<null>") : table.value(row, f));
      }
    }
    const QString key = table.value(row, uuid);
    rows.insert(rows.contains(key) ? QStringLiteral("<twice>") + key : key, cells.join(QLatin1Char('|')));
  }
  return rows;
}
} // namespace

// The token service of a busy exchange may take longer than the token's
// one second: each reading gets a few tries.
constexpr int Tries = 10;

QMap<QString, QString> TestReloadReal::referenceRows() {
  for (int i = 0; i < Tries; ++i) {
    FreeDirectory();
    CreateUserTable();
    if (loadListsOneByOne(*PortConfig))
      return rowsWithPermissionSets(*UserTable);
  }
  return {};
}

void TestReloadReal::finalTableAsListsOneByOne() {
  const QMap<QString, QString> before = referenceRows();
  if (before.isEmpty()) {
    QFile trace(m_dir->filePath("trace.log"));
    trace.open(QIODevice::ReadOnly);
    QFAIL(qPrintable(QStringLiteral("the real exchange's lists could not be read; trace log ends with:\n") +
                     QString::fromUtf8(trace.readAll().right(600))));
  }

  TReloadResult reload;
  for (int i = 0; i < Tries && !reload.UsersLoaded; ++i) {
    FreeDirectory();
    CreateUserTable();
    ReloadFromExchange(*PortConfig, reload);
  }
  QVERIFY2(reload.UsersLoaded, qPrintable(FailureReason(reload.Result, reload.Answer)));
  QVERIFY(reload.SummaryRead);
  const QMap<QString, QString> phased = rowsWithPermissionSets(*UserTable);

  const QMap<QString, QString> after = referenceRows();
  int compared = 0;
  for (auto it = phased.cbegin(); it != phased.cend(); ++it)
    QVERIFY2(!it.key().startsWith(QStringLiteral("<twice>")), qPrintable(it.key()));
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    if (!after.contains(it.key()))
      continue; // removed meanwhile
    QVERIFY2(phased.contains(it.key()), qPrintable(QStringLiteral("lost: ") + it.value()));
    if (after.value(it.key()) != it.value())
      continue; // changed meanwhile
    QCOMPARE(phased.value(it.key()), it.value());
    ++compared;
  }
  QVERIFY2(compared > before.size() / 2, "the exchange changed too much to compare");
}

QTEST_GUILESS_MAIN(TestReloadReal)
#include "test_reload_real.moc"
