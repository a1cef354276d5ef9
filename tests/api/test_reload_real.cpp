// The phased reload against the real exchange (LARKSPAN_REAL_URL and its
// companions): its final table, compared user by user with the lists read
// one after another. The exchange may change meanwhile (another client,
// its population growing): only users that read the same before and after
// are compared, and none may be lost or doubled.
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

// The token service of a busy exchange may take longer than the token's
// one second: each reading gets a few tries.
constexpr int Tries = 10;

QMap<QString, QString> TestReloadReal::referenceRows() {
  for (int i = 0; i < Tries; ++i) {
    FreeDirectory();
    CreateUserTable();
    if (loadListsOneByOne(*PortConfig))
      return rowsByUuid(*UserTable);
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
  const QMap<QString, QString> phased = rowsByUuid(*UserTable);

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
