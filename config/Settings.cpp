#include "Settings.h"

#include "IniFile.h"
#include "OPortDesc.h"
#include "PasswordStore.h"
#include "traces.h"

#include <QFileInfo>

const char *const DefaultBaseUrl = "https://api.wazo.community";

namespace {
const QString Section = QStringLiteral("API_1");
// Says where the password is kept; written only once the keyring holds it,
// or when the file already has the key.
const QString PasswordStoreKey = QStringLiteral("PASSW_STORE");

// One key of the settings file: its name, the default when the file lacks
// it, and the property it stands for.
struct SettingsKey {
  const char *key;
  QString (*fallback)();
  const QString &(TOProtoTypePBX::*get)() const;
  void (TOProtoTypePBX::*set)(const QString &);
  // Keys added after the first eight are written only once they hold a value
  // or the file already has them: a file from before stays byte for byte.
  bool onlyWhenUsed = false;
};

QString empty() {
  return {};
}

// In file order. A new file holds these lines in this order; append new keys.
const SettingsKey Keys[] = {
    {"USERNAME", [] { return QStringLiteral("zjfagtbtba"); }, &TPortDesc::PB_HTTP_USERNAME,
     &TPortDesc::SetPB_HTTP_USERNAME},
    {"PASSW", [] { return QStringLiteral("kiwiplum"); }, &TPortDesc::PB_HTTP_PASSW, &TPortDesc::SetPB_HTTP_PASSW},
    {"NUMPORT", [] { return QStringLiteral("443"); }, &TPortDesc::PB_HTTP_NUMPORT, &TPortDesc::SetPB_HTTP_NUMPORT},
    {"DATA", [] { return QStringLiteral("{\"expiration\": 6}"); }, &TPortDesc::PB_HTTP_DATA,
     &TPortDesc::SetPB_HTTP_DATA},
    {"BASE_URL", [] { return QString::fromLatin1(DefaultBaseUrl); }, &TPortDesc::PB_HTTP_BASE_URL,
     &TPortDesc::SetPB_HTTP_BASE_URL},
    {"AllowPermission", empty, &TPortDesc::PB_OPEN, &TPortDesc::SetPB_OPEN},
    {"DenyPermission", empty, &TPortDesc::PB_CLOSE, &TPortDesc::SetPB_CLOSE},
    {"UsePermission", [] { return QStringLiteral("1"); }, &TPortDesc::PB_USEPERM, &TPortDesc::SetPB_USEPERM},
    {"TENANT", empty, &TPortDesc::PB_HTTP_TENANT, &TPortDesc::SetPB_HTTP_TENANT, true},
    {"CERT_SHA256", empty, &TOProtoTypePBX::PB_CERT_SHA256, &TOProtoTypePBX::SetPB_CERT_SHA256, true},
    {"TENANT_NAME", empty, &TOProtoTypePBX::PB_TENANT_NAME, &TOProtoTypePBX::SetPB_TENANT_NAME, true},
};
} // namespace

void LoadSettings(const QString &fileName) {
  // The type is not in the file: set first, so that a file that cannot be
  // read still leaves an HTTP connection whose summary the dialog compares.
  PortConfig->SetPB_TYPEPORT(9);
  const QString path = QFileInfo(fileName).absoluteFilePath();
  if (QFileInfo::exists(path)) {
    IniFile old(path);
    if (old.replaceLine(QStringLiteral("[API]"), QStringLiteral("[API_1]")))
      old.commit();
  }
  const IniFile ini(path);
  TOProtoTypePBX &pc = *PortConfig;
  for (const SettingsKey &k : Keys)
    (pc.*k.set)(ini.readString(Section, QLatin1String(k.key), k.fallback()));
  PasswordLoaded(pc, ini.readString(Section, PasswordStoreKey, QString()));
}

void SaveSettings(const QString &fileName) {
  IniFile ini(fileName);
  const bool inKeyring = KeepPassword(*PortConfig);
  const TOProtoTypePBX &pc = *PortConfig;
  for (const SettingsKey &k : Keys) {
    const QString key = QLatin1String(k.key);
    const QString value = inKeyring && k.get == &TPortDesc::PB_HTTP_PASSW ? QString() : (pc.*k.get)();
    if (k.onlyWhenUsed && value.isEmpty() && !ini.hasKey(Section, key))
      continue;
    ini.writeString(Section, key, value);
  }
  if (inKeyring || ini.hasKey(Section, PasswordStoreKey))
    ini.writeString(Section, PasswordStoreKey, inKeyring ? QStringLiteral("keyring") : QString());
  ini.commit(); // every key at once, or the file stays as it was
}

QString SettingsFileName() {
  return ProgramFileName(QStringLiteral(".ini"));
}

void ChangeBaseAddress(TOProtoTypePBX &port, const QString &url) {
  if (url != port.PB_HTTP_BASE_URL())
    port.SetPB_CERT_SHA256(QString());
  port.SetPB_HTTP_BASE_URL(url);
}
