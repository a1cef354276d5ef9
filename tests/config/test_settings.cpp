/*
 * Checks how LoadSettings and SaveSettings carry the API_1 section of an INI file into and out of
 * the global PortConfig object. Each test runs in its own TempWorkDir. The init and cleanup slots
 * create and release PortConfig around every test, so each one starts from default values. Tests
 * write raw bytes, load, change values through the setters, save, and compare the file byte for
 * byte, which fixes line endings, key order and which foreign lines survive. Failures are expected
 * as LarkspanError, and the message names the file.
 */
#include "FileSizeLimit.h"
#include "IniFile.h"
#include "LarkspanError.h"
#include "OPortDesc.h"
#include "Settings.h"
#include "TempWorkDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <unistd.h>

class TestSettings : public QObject {
  Q_OBJECT
private slots:
  // QTest runs init before and cleanup after every test function. Tests that need a second, clean
  // load inside one function call createPortConfig themselves.
  void init() { createPortConfig(); }
  void cleanup() { releasePortConfig(); }
  void noFileGivesDefaults();
  void oldSectionIsAdopted();
  void emptyValueIsNotMissing();
  void readingRules_data();
  void readingRules();
  void certificateFingerprint_data();
  void certificateFingerprint();
  void saveKeepsOtherLines();
  void newFileLayoutAndPermissions();
  void saveMakesFileOwnerOnly();
  void awkwardValuesReadBack_data();
  void awkwardValuesReadBack();
  void failedSaveLeavesFileAlone();
  void unreadableFileStopsLoading();
  void tenantReading_data();
  void tenantReading();
  void tenantWriting_data();
  void tenantWriting();
};

namespace {
// A file as a save wrote it before the tenant existed.
const QByteArray EightKeys = "[API_1]\r\nUSERNAME=admin\r\nPASSW=secret\r\nNUMPORT=443\r\nDATA={\"expiration\": 6}\r\n"
                             "BASE_URL=https://pbx.example\r\nAllowPermission=\r\nDenyPermission=\r\n"
                             "UsePermission=1\r\n";
} // namespace

// Loading without a file keeps every default and creates nothing, so a load alone never writes a
// new file.
void TestSettings::noFileGivesDefaults() {
  TempWorkDir dir;
  LoadSettings("Larkspan.ini");
  QCOMPARE(PortConfig->PB_TYPEPORT(), 9);
  QCOMPARE(PortConfig->PB_HTTP_USERNAME(), QString("zjfagtbtba"));
  QCOMPARE(PortConfig->PB_HTTP_PASSW(), QString("kiwiplum"));
  QCOMPARE(PortConfig->PB_HTTP_NUMPORT(), QString("443"));
  QCOMPARE(PortConfig->PB_HTTP_DATA(), QString("{\"expiration\": 6}"));
  QCOMPARE(PortConfig->PB_HTTP_BASE_URL(), QString::fromLatin1(DefaultBaseUrl));
  QVERIFY(PortConfig->PB_HTTP_BASE_URL().startsWith("https://"));
  QVERIFY(!PortConfig->PB_HTTP_BASE_URL().endsWith("/"));
  QCOMPARE(PortConfig->PB_USEPERM(), QString("1"));
  QCOMPARE(PortConfig->PB_OPEN(), QString());
  QVERIFY(!QFileInfo::exists(dir.filePath("Larkspan.ini")));
}

// The older header [Api] is taken as API_1. This load does rewrite the file: the header is
// renamed, each LF becomes CR LF, and the last line gains one, while the comment and the other
// section keep their text.
void TestSettings::oldSectionIsAdopted() {
  TempWorkDir dir;
  writeFileBytes("Larkspan.ini", "; note\n[Api]\nUSERNAME=bob\n[other]\nk=v");
  LoadSettings("Larkspan.ini");
  QCOMPARE(PortConfig->PB_HTTP_USERNAME(), QString("bob"));
  QCOMPARE(readFileBytes("Larkspan.ini"), QByteArray("; note\r\n[API_1]\r\nUSERNAME=bob\r\n[other]\r\nk=v\r\n"));
}

// A key present with an empty value overrides the default. Only an absent key falls back to
// "kiwiplum", even right after a load that had set it to "".
void TestSettings::emptyValueIsNotMissing() {
  TempWorkDir dir;
  writeFileBytes("Larkspan.ini", "[API_1]\r\nPASSW=\r\n");
  LoadSettings("Larkspan.ini");
  QCOMPARE(PortConfig->PB_HTTP_PASSW(), QString(""));
  writeFileBytes("Larkspan.ini", "[API_1]\r\nUSERNAME=x\r\n");
  LoadSettings("Larkspan.ini");
  QCOMPARE(PortConfig->PB_HTTP_PASSW(), QString("kiwiplum"));
}

// Each row is a whole file and the USERNAME expected after loading. "zjfagtbtba" is the default,
// so it marks the rows where no key must be found.
void TestSettings::readingRules_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("value");
  QTest::newRow("names ignore case") << QByteArray("[api_1]\nusername=a") << "a";
  QTest::newRow("trimmed") << QByteArray("[API_1]\n  USERNAME =  a b  \n") << "a b";
  // After trimming, one pair of outer quotes is removed, and the blanks inside them are kept.
  QTest::newRow("double quotes") << QByteArray("[API_1]\nUSERNAME=\" a \"") << " a ";
  QTest::newRow("single quotes") << QByteArray("[API_1]\nUSERNAME='a'") << "a";
  QTest::newRow("first equals sign") << QByteArray("[API_1]\nUSERNAME=a=b") << "a=b";
  QTest::newRow("utf8 with bom") << QByteArray("\xEF\xBB\xBF[API_1]\nUSERNAME=Zo\xC3\xA9") << QString::fromUtf8("Zoé");
  // Without the BOM, the lone byte 0xE9 still reads as é, so a file that is not valid UTF-8 is
  // taken as Latin-1.
  QTest::newRow("latin1 file") << QByteArray("[API_1]\nUSERNAME=Zo\xE9") << QString::fromUtf8("Zoé");
  QTest::newRow("other section ignored") << QByteArray("[X]\nUSERNAME=no\n[API_1]\nPASSW=p") << "zjfagtbtba";
  // 3000 characters come back as 2047, so longer values are cut to that length.
  QTest::newRow("long value cut") << QByteArray("[API_1]\nUSERNAME=" + QByteArray(3000, 'x')) << QString(2047, 'x');
  QTest::newRow("comment is no key") << QByteArray("[API_1]\n;USERNAME=no") << "zjfagtbtba";
}

void TestSettings::readingRules() {
  QFETCH(QByteArray, file);
  QFETCH(QString, value);
  TempWorkDir dir;
  writeFileBytes("Larkspan.ini", file);
  LoadSettings("Larkspan.ini");
  QCOMPARE(PortConfig->PB_HTTP_USERNAME(), value);
}

void TestSettings::certificateFingerprint_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("value");
  QTest::addColumn<QByteArray>("saved"); // after storing 01:02:03; empty: not compared
  const QByteArray fingerprint =
      "42:B5:A8:B8:B5:28:C4:A4:75:77:32:49:51:F0:1A:A3:6C:87:67:ED:0D:F1:8E:FA:83:24:0A:A2:4A:D2:F4:95";
  // When the file has no fingerprint, the save appends CERT_SHA256 as the last line of the
  // section, after TENANT when that key is present.
  QTest::newRow("written before fingerprints were kept") << EightKeys << "" << EightKeys + "CERT_SHA256=01:02:03\r\n";
  QTest::newRow("after the tenant") << EightKeys + "TENANT=t-1\r\n"
                                    << "" << EightKeys + "TENANT=t-1\r\nCERT_SHA256=01:02:03\r\n";
  // An existing fingerprint line, even an empty one, is overwritten where it stands.
  QTest::newRow("stored") << EightKeys + "CERT_SHA256=" + fingerprint + "\r\n"
                          << QString::fromLatin1(fingerprint) << EightKeys + "CERT_SHA256=01:02:03\r\n";
  QTest::newRow("stored empty") << EightKeys + "CERT_SHA256=\r\n"
                                << "" << EightKeys + "CERT_SHA256=01:02:03\r\n";
  // These rows have an empty "saved", because the save also adds every missing default key and the
  // bytes are not worth pinning here.
  QTest::newRow("name in another case") << QByteArray("[API_1]\ncert_sha256=AB:CD\n") << "AB:CD" << QByteArray();
  QTest::newRow("in another section") << QByteArray("[Other]\nCERT_SHA256=AB:CD\n[API_1]\nUSERNAME=a\n") << ""
                                      << QByteArray();
}

// The fingerprint reads like every other key; a save writes it in place, or
// last in the section when the file had none. Storing it is no change of
// connection.
void TestSettings::certificateFingerprint() {
  QFETCH(QByteArray, file);
  QFETCH(QString, value);
  QFETCH(QByteArray, saved);
  TempWorkDir dir;
  writeFileBytes("Larkspan.ini", file);
  LoadSettings("Larkspan.ini");
  QCOMPARE(PortConfig->PB_CERT_SHA256(), value);
  const QString before = PortConfig->PortToString();
  PortConfig->SetPB_CERT_SHA256("01:02:03");
  QCOMPARE(PortConfig->PortToString(), before);
  SaveSettings("Larkspan.ini");
  if (!saved.isEmpty())
    QCOMPARE(readFileBytes("Larkspan.ini"), saved);
  // A fresh PortConfig drops the value held in memory, so the last check only passes if the
  // fingerprint came back from the file.
  createPortConfig();
  LoadSettings("Larkspan.ini");
  QCOMPARE(PortConfig->PB_CERT_SHA256(), QString("01:02:03"));
}

// The save touches only the keys it owns. The old username line keeps its lower-case name and its
// LF. Missing keys are inserted with CR LF after "Extra=1" and before the blank line ahead of
// [Last]. Comments, blanks around "key = kept " and the missing final newline all stay.
void TestSettings::saveKeepsOtherLines() {
  TempWorkDir dir;
  const QByteArray before =
      "; my comment\n\n[Other]\nkey = kept \n\n[API_1]\nusername=old\n; inside\nExtra=1\n\n[Last]\nz=9";
  writeFileBytes("Larkspan.ini", before);
  LoadSettings("Larkspan.ini");
  PortConfig->SetPB_HTTP_USERNAME("new");
  SaveSettings("Larkspan.ini");
  QCOMPARE(
      readFileBytes("Larkspan.ini"),
      QByteArray("; my comment\n\n[Other]\nkey = kept \n\n[API_1]\nusername=new\n; inside\nExtra=1\n"
                 "PASSW=kiwiplum\r\nNUMPORT=443\r\nDATA={\"expiration\": 6}\r\nBASE_URL=https://api.wazo.community\r\n"
                 "AllowPermission=\r\nDenyPermission=\r\nUsePermission=1\r\n\n[Last]\nz=9"));
}

// With no file, the save writes the whole section in a fixed key order with CR LF. The expected
// bytes show that SetPB_OPEN lands under AllowPermission.
void TestSettings::newFileLayoutAndPermissions() {
  TempWorkDir dir;
  LoadSettings("Larkspan.ini");
  PortConfig->SetPB_HTTP_PASSW("s3cret");
  PortConfig->SetPB_OPEN("Internal");
  SaveSettings("Larkspan.ini");
  QCOMPARE(readFileBytes("Larkspan.ini"),
           QByteArray("[API_1]\r\nUSERNAME=zjfagtbtba\r\nPASSW=s3cret\r\nNUMPORT=443\r\nDATA={\"expiration\": 6}\r\n"
                      "BASE_URL=https://api.wazo.community\r\nAllowPermission=Internal\r\nDenyPermission=\r\n"
                      "UsePermission=1\r\n"));
  QCOMPARE(unixMode("Larkspan.ini"), 0600);
}

// It holds the password: a file opened to the group becomes 0600 again.
void TestSettings::saveMakesFileOwnerOnly() {
  TempWorkDir dir;
  writeFileBytes("Larkspan.ini", "[API_1]\r\n");
  // The file is set to 0640 (owner read and write, group read) before loading.
  QFile::setPermissions("Larkspan.ini", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                            QFileDevice::WriteUser | QFileDevice::ReadGroup);
  LoadSettings("Larkspan.ini");
  PortConfig->SetPB_HTTP_USERNAME("other");
  SaveSettings("Larkspan.ini");
  QCOMPARE(unixMode("Larkspan.ini"), 0600);
}

// Each value would be changed by the reading rules if written raw; for example, trimming would
// turn "  pass word  " into "pass word". The save has to write each one so that it reads back
// unchanged.
void TestSettings::awkwardValuesReadBack_data() {
  QTest::addColumn<QString>("value");
  QTest::newRow("outer blanks") << "  pass word  ";
  QTest::newRow("quoted") << "\"quoted\"";
  QTest::newRow("single quoted") << "'x'";
  QTest::newRow("equals and semicolon") << "a=b;c";
  QTest::newRow("accents") << QString::fromUtf8("mötley crüe");
  QTest::newRow("empty") << "";
}

void TestSettings::awkwardValuesReadBack() {
  QFETCH(QString, value);
  TempWorkDir dir;
  LoadSettings("Larkspan.ini");
  PortConfig->SetPB_HTTP_PASSW(value);
  SaveSettings("Larkspan.ini");
  // Setting "changed" in between means the final compare only passes if the reload overwrote it
  // from the file.
  PortConfig->SetPB_HTTP_PASSW("changed");
  LoadSettings("Larkspan.ini");
  QCOMPARE(PortConfig->PB_HTTP_PASSW(), value);
}

void TestSettings::failedSaveLeavesFileAlone() {
  TempWorkDir dir;
  const QByteArray before = "[API_1]\r\nUSERNAME=keep\r\n";
  writeFileBytes("Larkspan.ini", before);
  LoadSettings("Larkspan.ini");
  PortConfig->SetPB_HTTP_USERNAME("lost");
  {
    // A full disk: writes past a few bytes fail, for root too.
    bool failed = false;
    {
      const FileSizeLimit full(16);
      try {
        SaveSettings("Larkspan.ini");
      } catch (const LarkspanError &e) {
        // The message must start with the absolute path from dir, although the save was given a
        // relative name.
        failed = e.message().startsWith("Cannot write settings file " + dir.filePath("Larkspan.ini"));
      }
    }
    QVERIFY(failed);
  }
  // The file is byte-identical after the failed write, so a failure never truncates or partly
  // rewrites the old settings.
  QCOMPARE(readFileBytes("Larkspan.ini"), before);

  // A read-only directory does not stop root, so this part runs only for other users.
  if (::geteuid() != 0) {
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    {
      // The guard restores write permission even when the check inside fails, so TempWorkDir can
      // still remove the directory.
      const auto writable = qScopeGuard([&dir] {
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      });
      QVERIFY_THROWS_EXCEPTION(LarkspanError, SaveSettings("Larkspan.ini"));
    }
    QCOMPARE(readFileBytes("Larkspan.ini"), before);
  }
  // A directory nobody can write into, root included.
  try {
    SaveSettings("/proc/Larkspan.ini");
    QFAIL("no error");
  } catch (const LarkspanError &e) {
    QVERIFY2(e.message().startsWith("Cannot write settings file /proc/Larkspan.ini"), qPrintable(e.message()));
  }
}

void TestSettings::unreadableFileStopsLoading() {
  TempWorkDir dir;
  // A directory in place of the file exists but cannot be read as one.
  QVERIFY(QDir().mkdir("Larkspan.ini"));
  // A file that exists but cannot be read stops the load with an error instead of falling back to
  // defaults.
  QVERIFY_THROWS_EXCEPTION(LarkspanError, LoadSettings("Larkspan.ini"));
}

void TestSettings::tenantReading_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("tenant");
  QTest::newRow("file from before") << EightKeys << "";
  QTest::newRow("ninth key") << EightKeys + "TENANT=2b7e4c90-5d1f-4a8e-b3c2-7f9e1d0a6b54\r\n"
                             << "2b7e4c90-5d1f-4a8e-b3c2-7f9e1d0a6b54";
  QTest::newRow("name ignores case, value trimmed") << QByteArray("[api_1]\ntenant =  t-1  ") << "t-1";
  QTest::newRow("quoted") << QByteArray("[API_1]\nTENANT=\"t-1\"") << "t-1";
  QTest::newRow("empty value") << QByteArray("[API_1]\nTENANT=\n") << "";
  // TENANT under any section other than API_1 is ignored.
  QTest::newRow("other section") << QByteArray("[X]\nTENANT=no\n[API_1]\n") << "";
  // The tenant is also read from the older header spelled [API].
  QTest::newRow("old section name") << QByteArray("[API]\nTENANT=t-2\n") << "t-2";
}

void TestSettings::tenantReading() {
  QFETCH(QByteArray, file);
  QFETCH(QString, tenant);
  TempWorkDir dir;
  writeFileBytes("Larkspan.ini", file);
  LoadSettings("Larkspan.ini");
  QCOMPARE(PortConfig->PB_HTTP_TENANT(), tenant);
  // The eight keys read as before, whatever the ninth.
  if (file == EightKeys) {
    QCOMPARE(PortConfig->PB_HTTP_USERNAME(), QString("admin"));
    QCOMPARE(PortConfig->PB_HTTP_BASE_URL(), QString("https://pbx.example"));
  }
}

void TestSettings::tenantWriting_data() {
  QTest::addColumn<QByteArray>("before"); // empty: no file
  QTest::addColumn<QString>("tenant");
  QTest::addColumn<QByteArray>("after");
  // A file with no TENANT line and an empty tenant is saved unchanged, so an empty tenant adds no
  // key; compare the "cleared" row, where the key already existed.
  QTest::newRow("file from before, no tenant: byte for byte") << EightKeys << "" << EightKeys;
  QTest::newRow("file from before gains the ninth line") << EightKeys << "t-1" << EightKeys + "TENANT=t-1\r\n";
  QTest::newRow("new file with a tenant")
      << QByteArray() << "t-1"
      << QByteArray("[API_1]\r\nUSERNAME=zjfagtbtba\r\nPASSW=kiwiplum\r\nNUMPORT=443\r\nDATA={\"expiration\": 6}\r\n"
                    "BASE_URL=https://api.wazo.community\r\nAllowPermission=\r\nDenyPermission=\r\nUsePermission=1\r\n"
                    "TENANT=t-1\r\n");
  QTest::newRow("changed in place") << EightKeys + "TENANT=t-1\r\n"
                                    << "t-2" << EightKeys + "TENANT=t-2\r\n";
  QTest::newRow("cleared, the key stays empty") << EightKeys + "TENANT=t-1\r\n"
                                                << "" << EightKeys + "TENANT=\r\n";
  // The tenant goes after UsePermission, the last of the other keys, and before the next section
  // header. The lines that were already there keep their LF endings.
  QTest::newRow("before a later section")
      << QByteArray("[API_1]\nUSERNAME=u\n[Other]\nk=v\n") << "t-1"
      << QByteArray("[API_1]\nUSERNAME=u\nPASSW=kiwiplum\r\nNUMPORT=443\r\nDATA={\"expiration\": 6}\r\n"
                    "BASE_URL=https://api.wazo.community\r\nAllowPermission=\r\nDenyPermission=\r\nUsePermission=1\r\n"
                    "TENANT=t-1\r\n[Other]\nk=v\n");
}

void TestSettings::tenantWriting() {
  QFETCH(QByteArray, before);
  QFETCH(QString, tenant);
  QFETCH(QByteArray, after);
  TempWorkDir dir;
  if (!before.isEmpty())
    writeFileBytes("Larkspan.ini", before);
  LoadSettings("Larkspan.ini");
  PortConfig->SetPB_HTTP_TENANT(tenant);
  SaveSettings("Larkspan.ini");
  QCOMPARE(readFileBytes("Larkspan.ini"), after);
  // Setting "changed" before reloading makes the compare prove the tenant was read back from the
  // file.
  PortConfig->SetPB_HTTP_TENANT("changed");
  LoadSettings("Larkspan.ini");
  QCOMPARE(PortConfig->PB_HTTP_TENANT(), tenant);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
