#include "PasswordStore.h"

#include "OPortDesc.h"
#include "traces.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>

#include <qt6keychain/keychain.h>

namespace {
const QString Service = QStringLiteral("Larkspan");
const QString KeyringStore = QStringLiteral("keyring");

// Runs one keyring job to its end, as a request waits for the exchange.
// False when it could not run: without an application there is no event
// loop to wait in (a settings tool, the fuzzer), and no keyring is asked.
bool run(QKeychain::Job &job) {
  if (!QCoreApplication::instance())
    return false;
  bool finished = false;
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
    finished = true;
    loop.quit();
  });
  job.setAutoDelete(false);
  job.start();
  if (!finished)
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  return finished;
}

// Empty when the job succeeded: otherwise why not, never empty.
QString refusalOf(const QKeychain::Job &job, bool ran) {
  if (!ran)
    return QStringLiteral("no keyring was asked");
  if (job.error() == QKeychain::NoError)
    return QString();
  const QString text = job.errorString().trimmed();
  return text.isEmpty() ? QStringLiteral("error %1").arg(int(job.error())) : text;
}
} // namespace

QString PasswordEntry(const TOProtoTypePBX &port) {
  return port.PB_HTTP_USERNAME() + QLatin1Char('@') + port.PB_HTTP_BASE_URL();
}

void PasswordLoaded(TOProtoTypePBX &port, const QString &store) {
  TPasswordPlace &place = port.PasswordPlace;
  place = TPasswordPlace();
  place.inKeyring = store.trimmed().compare(KeyringStore, Qt::CaseInsensitive) == 0 && port.PB_HTTP_PASSW().isEmpty();
  place.unread = place.inKeyring;
}

bool KeepPassword(TOProtoTypePBX &port) {
  TPasswordPlace &place = port.PasswordPlace;
  if (place.unread)
    return true;
  const QString entry = PasswordEntry(port);
  if (entry == place.entry && port.PB_HTTP_PASSW() == place.password)
    return place.inKeyring;
  place.entry = entry;
  place.password = port.PB_HTTP_PASSW();
  QKeychain::WritePasswordJob job(Service);
  job.setKey(entry);
  job.setTextData(place.password);
  const bool ran = run(job);
  place.refusal = refusalOf(job, ran);
  place.inKeyring = place.refusal.isEmpty();
  return place.inKeyring;
}

void PasswordTyped(TOProtoTypePBX &port, const QString &text) {
  port.PasswordPlace.unread = false;
  port.SetPB_HTTP_PASSW(text);
}

bool ObtainPassword(const TOProtoTypePBX &port, TResExtract &Result) {
  if (!port.PasswordPlace.unread)
    return true;
  // The password read late is part of the one connection description, as if
  // it had come with the settings file: the callers hold it as const only
  // because they do not change the settings.
  TOProtoTypePBX &pc = const_cast<TOProtoTypePBX &>(port);
  TPasswordPlace &place = pc.PasswordPlace;
  const QString entry = PasswordEntry(port);
  QKeychain::ReadPasswordJob job(Service);
  job.setKey(entry);
  const bool ran = run(job);
  place.refusal = refusalOf(job, ran);
  if (!place.refusal.isEmpty()) {
    Result.iRes = catalogue::KeyringRefused;
    Result.sRes = QStringLiteral("E: keyring: ") + place.refusal + QStringLiteral(" (") + Service +
                  QStringLiteral(", ") + entry + QLatin1Char(')');
    TraceLine(Result.sRes);
    return false;
  }
  pc.SetPB_HTTP_PASSW(job.textData());
  place.unread = false;
  place.entry = entry;
  place.password = pc.PB_HTTP_PASSW();
  return true;
}

QString PasswordPlaceText(const TOProtoTypePBX &port, const QString &settingsFile) {
  const TPasswordPlace &place = port.PasswordPlace;
  if (place.inKeyring && place.unread && !place.refusal.isEmpty())
    return QStringLiteral("Password kept in the keyring, which refused it: type it again");
  if (place.inKeyring)
    return QStringLiteral("Password kept in the desktop's keyring");
  const QString file = QFileInfo(settingsFile).fileName();
  if (!place.refusal.isEmpty())
    return QStringLiteral("Password kept in %1: the keyring did not take it").arg(file);
  return QStringLiteral("Password kept in %1").arg(file);
}
