// Hostile values from the exchange through every export and back through
// the independent readers: formula starts in csv, tab text and the
// clipboard come back as text that restoreFormula turns into the exact
// value; a value longer than a spreadsheet cell is cut with a marker in xlsx
// and xls; a lone surrogate or a NUL becomes U+FFFD when the list is read
// (one trace line says so), so every file stays valid for strict readers;
// bidirectional controls pass through as data.

#include "APIWazoData.h"
#include "CellText.h"
#include "ExportTestSupport.h"
#include "TempWorkDir.h"
#include "traces.h"
#include "TXLSExport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace {
const QString Long = QString(40000, u'L');
const QString Replacement = QString(QChar(QChar::ReplacementCharacter));

// name, the firstname as JSON text in the exchange's body, the value the
// program holds once the list is read.
struct Hostile {
  const char *name;
  QByteArray json;
  QString held;
};

const QList<Hostile> &hostileValues() {
  // The JSON texts are written as the exchange sends them, escapes included.
  static const QList<Hostile> values = {
      {"formula", "\"=HYPERLINK(\\\"http://evil.example\\\",\\\"x\\\")\"",
       QStringLiteral("=HYPERLINK(\"http://evil.example\",\"x\")")},
      {"plus", "\"+cmd|' /C calc'!A0\"", QStringLiteral("+cmd|' /C calc'!A0")},
      {"minus", "\"-2+3\"", QStringLiteral("-2+3")},
      {"at", "\"@SUM(1+1)\"", QStringLiteral("@SUM(1+1)")},
      {"tab", "\"\\tleading tab\"", QStringLiteral("\tleading tab")},
      {"carriage return", "\"\\rleading return\"", QStringLiteral("\rleading return")},
      {"apostrophe", "\"'=already quoted\"", QStringLiteral("'=already quoted")},
      {"plain", "\"Zo\\u00e9\"", QString::fromUtf8("Zo\u00e9")},
      {"too long for a cell", '"' + Long.toLatin1() + '"', Long},
      {"lone surrogate", "\"a\\ud800b\"", "a" + Replacement + "b"},
      {"NUL", "\"a\\u0000b\"", "a" + Replacement + "b"},
      {"right-to-left override", "\"\\u202Etxt.exe\"", QString::fromUtf8("\u202Etxt.exe")},
  };
  return values;
}

QByteArray usersBody() {
  QByteArray items;
  int id = 1;
  for (const Hostile &h : hostileValues()) {
    if (!items.isEmpty())
      items += ',';
    const QByteArray n = QByteArray::number(id++);
    items +=
        "{\"id\": " + n + ", \"uuid\": \"u-" + n + "\", \"firstname\": " + h.json + ", \"lastname\": \"Row" + n + "\"}";
  }
  return "{\"total\": " + QByteArray::number(id - 1) + ", \"items\": [" + items + "]}";
}

// What a reader finds in the firstname cell of the row of `lastname`.
QString firstnameOf(const QJsonObject &read, const QString &lastname) {
  const QJsonArray header = read.value("header").toArray();
  const qsizetype first = header.toVariantList().indexOf(QStringLiteral("firstname"));
  const qsizetype last = header.toVariantList().indexOf(QStringLiteral("lastname"));
  for (const QJsonValue row : read.value("rows").toArray())
    if (row.toArray().at(last).toString() == lastname)
      return row.toArray().at(first).toString();
  return QStringLiteral("<no row %1>").arg(lastname);
}
} // namespace

class TestExportHostile : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void readBack_data();
  void readBack();
  void pdf();
  void clipboard();
  void cellTextPair_data();
  void cellTextPair();

private:
  std::unique_ptr<TempWorkDir> m_dir;
};

void TestExportHostile::initTestCase() {
  m_dir = std::make_unique<TempWorkDir>();
  traceOpenFile(m_dir->filePath("trace.log"));
  CreateUserTable();
  LoadUsersUtf8(usersBody());
  QCOMPARE(UserTable->rowCount(), int(hostileValues().size()));
  const int first = UserTable->fieldIndex(QStringLiteral("firstname"));
  for (int r = 0; r < UserTable->rowCount(); ++r)
    QCOMPARE(UserTable->value(r, first), hostileValues().at(r).held);
  QCOMPARE(readFileBytes(m_dir->filePath("trace.log")),
           QByteArray("Replaced 2 invalid characters (lone surrogate or NUL) with U+FFFD in the users list\r\n"));
}

void TestExportHostile::cleanupTestCase() {
  FreeDirectory();
  TraceClose();
  m_dir.reset();
}

void TestExportHostile::readBack_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("reader");
  QTest::newRow("xlsx") << "users.xlsx"
                        << "xlsx";
  QTest::newRow("xls") << "users.xls"
                       << "xls";
  QTest::newRow("ods") << "users.ods"
                       << "ods";
  QTest::newRow("csv") << "users.csv"
                       << "csv";
  QTest::newRow("tab text") << "users.txt"
                            << "tab";
  QTest::newRow("html") << "users.html"
                        << "html";
  QTest::newRow("json") << "users.json"
                        << "json";
}

void TestExportHostile::readBack() {
  QFETCH(QString, file);
  QFETCH(QString, reader);
  const QString path = m_dir->filePath(file);
  QCOMPARE(ExportDataSet(*UserTable, path), path);
  QJsonObject read;
  QString error;
  QVERIFY2(readExport(reader, path, read, error), qPrintable(error)); // a strict reader takes the whole file
  const bool delimited = reader == "csv" || reader == "tab";
  const bool cellLimit = reader == "xlsx" || reader == "xls";
  for (int i = 0; i < hostileValues().size(); ++i) {
    const Hostile &h = hostileValues().at(i);
    QString expected = h.held;
    QString cell = firstnameOf(read, QStringLiteral("Row%1").arg(i + 1));
    if (cellLimit && h.held.size() > MaxSpreadsheetCell) {
      const QString marker = QStringLiteral("\u2026 [cut from 40000 characters]");
      expected = Long.left(MaxSpreadsheetCell - marker.size()) + marker;
    }
    // A carriage return is a line break to the formats of paragraphs (ods,
    // html); xlsx stores it as _x000D_, which openpyxl leaves as it is.
    if (reader == "ods" || reader == "html")
      expected.replace(u'\r', u'\n');
    if (reader == "xlsx")
      cell.replace(QStringLiteral("_x000D_"), QStringLiteral("\r"));
    if (delimited) {
      // A spreadsheet opening the file sees text, never a formula.
      QVERIFY2(!QStringLiteral("=+-@\t\r").contains(cell.left(1)) || cell.isEmpty(), h.name);
      QCOMPARE(restoreFormula(cell), expected);
    } else {
      QCOMPARE(cell.size(), expected.size());
      QVERIFY2(cell == expected, h.name);
    }
  }
}

// A pdf is read, not calculated: its text keeps every value as it is,
// formulas included, and the whole file parses.
void TestExportHostile::pdf() {
  const QString path = m_dir->filePath(QStringLiteral("users.pdf"));
  QCOMPARE(ExportDataSet(*UserTable, path), path);
  QJsonObject read;
  QString error;
  QVERIFY2(readExport(QStringLiteral("pdfraw"), path, read, error), qPrintable(error));
  const QString raw = read.value("meta").toObject().value("raw").toString();
  for (const char *literal : {"=HYPERLINK(", "+cmd|' /C calc'!A0", "@SUM(1+1)", "Zo\u00e9"})
    QVERIFY2(raw.contains(QString::fromUtf8(literal)), literal);
  QVERIFY(!raw.contains(QStringLiteral("'=HYPERLINK(")));
}

void TestExportHostile::clipboard() {
  QCOMPARE(ExportDataSet(*UserTable, QStringLiteral("users.clp")), QStringLiteral("users.clp"));
  const QStringList lines = QGuiApplication::clipboard()->text().split(QStringLiteral("\r\n"));
  QVERIFY(lines.size() > 2);
  QVERIFY(lines.at(1).startsWith(QStringLiteral("'=HYPERLINK(")));
  QVERIFY(lines.at(2).startsWith(QStringLiteral("'+cmd|")));
}

void TestExportHostile::cellTextPair_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("written");
  QTest::newRow("empty") << ""
                         << "";
  QTest::newRow("plain") << "Alice"
                         << "Alice";
  QTest::newRow("equals") << "=1+1"
                          << "'=1+1";
  QTest::newRow("plus number") << "+33123456789"
                               << "'+33123456789";
  QTest::newRow("minus") << "-1"
                         << "'-1";
  QTest::newRow("at") << "@A1"
                      << "'@A1";
  QTest::newRow("tab") << "\tx"
                       << "'\tx";
  QTest::newRow("carriage return") << "\rx"
                                   << "'\rx";
  QTest::newRow("apostrophe then letter") << "'tis"
                                          << "''tis";
  QTest::newRow("apostrophe alone") << "'"
                                    << "''";
  QTest::newRow("formula later in the text") << "a=1"
                                             << "a=1";
}

// The pair the spreadsheet import relies on: what was written reads back
// exactly, and a cell nobody marked stays as it is.
void TestExportHostile::cellTextPair() {
  QFETCH(QString, value);
  QFETCH(QString, written);
  QCOMPARE(neutraliseFormula(value), written);
  QCOMPARE(restoreFormula(written), value);
}

QTEST_MAIN(TestExportHostile)
#include "test_export_hostile.moc"
