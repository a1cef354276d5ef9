// A failed export leaves the file it would have replaced as it was, and
// says which file and why; a successful one replaces it whole.

#include "ExportFile.h"
#include "ExportTestSupport.h"
#include "LarkspanError.h"
#include "TempWorkDir.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList filesIn(const QString &dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Permission bits of path (st_mode masked to 07777), or -1 when stat fails.
int modeOf(const QString &path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Writes half a file, then fails, as a writer does when the disk fills up.
class TBrokenWriter final : public TExportWriter {
public:
  // The writer truncates whatever path it is handed before it throws. The test below therefore
  // passes only if that path is not the target and is removed afterwards.
  void write(const TExportSnapshot &, const QString &path) const override {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      f.write("partial");
    throw LarkspanError("No space left on device");
  }
};

// A snapshot with one column headed "h" and `rows` copies of a one-cell row holding value.
TExportSnapshot oneColumn(const QString &value, int rows = 1) {
  TExportSnapshot s;
  s.columns = {{"h", 10}};
  for (int i = 0; i < rows; ++i)
    s.rows.append({value});
  return s;
}

} // namespace

class TestExportFile : public QObject {
  Q_OBJECT
private slots:
  void failedWriterKeepsExistingFile();
  void failures_data();
  void failures();
  void replacesExistingFileOwnerOnly();
  void newFileOwnerOnly_data();
  void newFileOwnerOnly();
  void writesThroughSymbolicLink();
  void emptyNameIsAnError();
};

void TestExportFile::failedWriterKeepsExistingFile() {
  TempWorkDir dir;
  const QString path = dir.filePath("users.csv");
  QVERIFY(writeFileBytes(path, "precious"));
  try {
    // The writer's exception comes back with "Cannot write" and the quoted target path put in
    // front of its own message.
    writeExportFile(TBrokenWriter(), fixtureSnapshot(), path);
    QFAIL("no error");
  } catch (const LarkspanError &e) {
    QCOMPARE(e.message(), QString("Cannot write \"%1\": No space left on device").arg(path));
  }
  QCOMPARE(readFileBytes(path), QByteArray("precious"));
  QCOMPARE(filesIn(dir.path()), QStringList{"users.csv"});
}

// Each row sets up one cause of failure. With its header row, 65536 data rows exceed the xls
// format's 65536 rows, and the upper-case .XLS still selects xls. That case starts from an
// existing file, so it also shows that the old file survives.
void TestExportFile::failures_data() {
  QTest::addColumn<QString>("name");  // relative to the test directory
  QTest::addColumn<bool>("existing"); // an older file stands at the target
  QTest::addColumn<int>("rows");
  QTest::addColumn<int>("valueLength");
  QTest::addColumn<QString>("cause"); // start of the cause after "Cannot write ...: "
  QTest::newRow("missing directory") << "nowhere/users.xlsx" << false << 1 << 4 << "No such file or directory";
  QTest::newRow("target is a directory") << "users.csv" << false << 1 << 4 << "Is a directory";
  // A value too long for a spreadsheet cell is cut, not a failure
  // (test_export_hostile).
  QTest::newRow("too many rows for xls") << "users.XLS" << true << 65536 << 1 << "65536 rows";
  if (::geteuid() != 0) { // root writes wherever it likes
    QTest::newRow("read-only directory") << "ro/users.json" << false << 1 << 4 << "Permission denied";
    QTest::newRow("read-only file") << "users.html" << true << 1 << 4 << "Permission denied";
  }
}

void TestExportFile::failures() {
  QFETCH(QString, name);
  QFETCH(bool, existing);
  QFETCH(int, rows);
  QFETCH(int, valueLength);
  QFETCH(QString, cause);
  TempWorkDir dir;
  const QString path = dir.filePath(name);
  // The data tag picks the setup: a directory standing where the file would go, a 0555 directory
  // to write into, or a 0444 file over an existing one.
  if (QTest::currentDataTag() == QLatin1String("target is a directory"))
    QVERIFY(QDir(dir.path()).mkdir(name));
  if (name.startsWith("ro/")) {
    QVERIFY(QDir(dir.path()).mkdir("ro"));
    QVERIFY(::chmod(QFile::encodeName(dir.filePath("ro")).constData(), 0555) == 0);
  }
  if (existing)
    QVERIFY(writeFileBytes(path, "precious"));
  if (QTest::currentDataTag() == QLatin1String("read-only file"))
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
  // The listing is taken after setup, so the comparison below catches only what the export itself
  // adds.
  const QStringList before = filesIn(dir.path());

  // exportSnapshot reports failure as a result that starts with @ followed by the same "Cannot
  // write" text as the exception.
  const QString result = exportSnapshot(oneColumn(QString(valueLength, 'x'), rows), path);
  const QString prefix = QString("@Cannot write \"%1\": ").arg(path);
  QVERIFY2(result.startsWith(prefix + cause), qPrintable(result));
  if (existing)
    QCOMPARE(readFileBytes(path), QByteArray("precious"));
  QCOMPARE(filesIn(dir.path()), before); // no temporary left behind
  if (name.startsWith("ro/"))
    ::chmod(QFile::encodeName(dir.filePath("ro")).constData(), 0755);
}

// An export holds personal data: group and others lose their bits.
void TestExportFile::replacesExistingFileOwnerOnly() {
  TempWorkDir dir;
  const QString path = dir.filePath("users.json");
  // The old content is longer than the new JSON, so the exact comparison below also proves no old
  // tail remains. Mode 0644 shows the group and other bits being taken away.
  QVERIFY(writeFileBytes(path, QByteArray(100000, 'o'))); // longer than the new file
  QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
  QCOMPARE(exportSnapshot(oneColumn("v"), path), path);
  QCOMPARE(readFileBytes(path), QByteArray("[\n  {\"h\": \"v\"}\n]\n"));
  QCOMPARE(modeOf(path), 0600);
  QCOMPARE(filesIn(dir.path()), QStringList{"users.json"});
}

// Expected mode is 0666 less the umask, then kept to the owner bits: 022 gives 0644 and then 0600,
// while 0277 leaves only 0400.
void TestExportFile::newFileOwnerOnly_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("umask");
  QTest::addColumn<int>("mode");
  QTest::newRow("usual umask") << "users.xlsx" << 022 << 0600;
  QTest::newRow("group may read") << "users.csv" << 027 << 0600;
  QTest::newRow("private umask") << "users.ods" << 077 << 0600;
  QTest::newRow("owner may not write") << "users.txt" << 0277 << 0400;
}

// A new file: the user's umask minus group and others.
void TestExportFile::newFileOwnerOnly() {
  QFETCH(QString, name);
  QFETCH(int, umask);
  QFETCH(int, mode);
  TempWorkDir dir;
  const mode_t old = ::umask(mode_t(umask));
  const QString path = dir.filePath(name);
  // The result is taken and the umask put back before any check runs, so a failing comparison
  // cannot leave the process with the test's umask.
  const QString result = exportSnapshot(oneColumn("v"), path);
  ::umask(old);
  QCOMPARE(result, path);
  QCOMPARE(modeOf(path), mode);
}

void TestExportFile::writesThroughSymbolicLink() {
  TempWorkDir dir;
  const QString target = dir.filePath("real.csv");
  const QString link = dir.filePath("link.csv");
  QVERIFY(writeFileBytes(target, "old"));
  QVERIFY(QFile::link(target, link));
  // The link itself must survive while the file it points to receives the new content. That
  // content's first two bytes are the UTF-16LE byte order mark that csv output starts with.
  QCOMPARE(exportSnapshot(oneColumn("v"), link), link);
  QVERIFY(QFileInfo(link).isSymLink());
  QCOMPARE(readFileBytes(target).left(2), QByteArray("\xFF\xFE"));
}

void TestExportFile::emptyNameIsAnError() {
  // An empty name is rejected with an @ result instead of being opened.
  QCOMPARE(exportSnapshot(oneColumn("v"), QString()), QString("@No file name given"));
}

QTEST_GUILESS_MAIN(TestExportFile)
#include "test_export_file.moc"
