// ExportDataSet on a real in-memory table: the rows the table shows, in its
// sort order, through its filter, in every format; and the texts the main
// window shows around an export.

#include "ExportTestSupport.h"
#include "MemTable.h"
#include "TempWorkDir.h"
#include "TXLSExport.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QTest>

#include <memory>

namespace {

// Builds the in-memory table from the same fixture as fixtureSnapshot: fields by name, size and
// label, with each JSON null stored as a null cell. Case-insensitive filtering lets LIKE '%R%'
// match a lowercase r.
std::unique_ptr<TMemTable> fixtureTable() {
  auto table = std::make_unique<TMemTable>();
  const QJsonObject fixture = fixtureJson();
  for (const QJsonValue field : fixture.value("fields").toArray()) {
    const QJsonObject f = field.toObject();
    table->addField(f.value("name").toString(), f.value("size").toInt(), f.value("label").toString());
  }
  for (const QJsonValue row : fixture.value("rows").toArray()) {
    const int r = table->appendRow();
    const QJsonArray values = row.toArray();
    for (int f = 0; f < values.size(); ++f) {
      if (values[f].isNull())
        table->setNull(r, f);
      else
        table->setValue(r, f, values[f].toString());
    }
  }
  table->setFilterCaseInsensitive(true);
  return table;
}

// Fixture rows by their storage index.
QVector<TExportRow> fixtureRows(const QList<int> &indexes) {
  const TExportSnapshot all = fixtureSnapshot();
  QVector<TExportRow> rows;
  for (int i : indexes)
    rows.append(all.rows[i]);
  return rows;
}

// The fixture labels in column order, as every format's header row must show them.
const QStringList Labels{"firstname",  "lastname",  "email", "call permissions",
                         "extensions", "caller id", "did",   "outgoing caller id",
                         "id",         "uuid"};

} // namespace

class TestExportDataSet : public QObject {
  Q_OBJECT
private slots:
  void sortedFilteredRowsInEveryFormat_data();
  void sortedFilteredRowsInEveryFormat();
  void filterLettingNothingThroughStillWritesHeader();
  void columnsFromFields();
  void clipboardThroughDataSet();
  void failureMessageNamesTheFile();
  void saveDialogTexts();
  void outcomeMessage_data();
  void outcomeMessage();
};

void TestExportDataSet::sortedFilteredRowsInEveryFormat_data() {
  QTest::addColumn<QString>("fileName");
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
  QTest::newRow("pdf") << "users.pdf"
                       << "pdf";
}

void TestExportDataSet::sortedFilteredRowsInEveryFormat() {
  QFETCH(QString, fileName);
  QFETCH(QString, reader);
  const auto table = fixtureTable();
  table->setIndexFieldNames("extensions:D");
  table->setFilter("lastname LIKE '%R%'"); // case-insensitive: drops only "Dupont, fils"
  table->setFiltered(true);
  // Extensions 2001, 1003, 1002, 1001.
  const QVector<TExportRow> expected = fixtureRows({4, 3, 0, 2});

  TempWorkDir dir;
  const QString path = dir.filePath(fileName);
  QCOMPARE(ExportDataSet(*table, path), path);
  QJsonObject read;
  QString error;
  QVERIFY2(readExport(reader, path, read, error), qPrintable(error));

  // The pdf reader gives page text, not cells. The header must be found on some line, and each
  // expected row on a strictly later line, in order. Null and empty cells are left out because
  // they draw nothing to find.
  if (reader == "pdf") {
    const QStringList lines =
        read.value("meta").toObject().value("pages").toVariant().toStringList().value(0).split('\n');
    int at = lineWithValues(lines, 0, Labels);
    QVERIFY(at >= 0);
    for (const TExportRow &row : expected) {
      QStringList values;
      for (const TExportValue &v : row)
        if (v && !v->isEmpty())
          values.append(QString(*v).replace('\t', ' '));
      const int next = lineWithValues(lines, at + 1, values);
      QVERIFY2(next > at, qPrintable(lines.join('\n')));
      at = next;
    }
    // The filtered-out row must appear nowhere on the page.
    QVERIFY(lineWithValues(lines, 0, {"Dupont, fils"}) < 0);
    return;
  }
  QCOMPARE(read.value("header").toArray(), QJsonArray::fromStringList(Labels));
  // Only the json reader tells a null from an empty text, so only it keeps nulls in the expected
  // rows.
  QCOMPARE(read.value("rows").toArray(), rowsAsRead(expected, reader == "json"));
}

// A filter that matches no last name still yields a file with the full header row and no data
// rows.
void TestExportDataSet::filterLettingNothingThroughStillWritesHeader() {
  const auto table = fixtureTable();
  table->setFilter("lastname LIKE 'zzz%'");
  table->setFiltered(true);
  TempWorkDir dir;
  const QString path = dir.filePath("none.xlsx");
  QCOMPARE(ExportDataSet(*table, path), path);
  QJsonObject read;
  QString error;
  QVERIFY2(readExport("xlsx", path, read, error), qPrintable(error));
  QCOMPARE(read.value("header").toArray(), QJsonArray::fromStringList(Labels));
  QCOMPARE(read.value("rows").toArray(), QJsonArray());
}

// Columns follow the fields in order. Width is the size capped at 30, so 80 gives 30 while 5 stays
// 5, and an empty label falls back to the field name.
void TestExportDataSet::columnsFromFields() {
  TMemTable table;
  table.addField("long", 80, "Long one");
  table.addField("exact", 30, "exact");
  table.addField("short", 5, "short");
  table.addField("unlabelled", 12, "");
  const TExportSnapshot s = exportSnapshotOf(table);
  QCOMPARE(s.columns.size(), 4);
  const QStringList headers{s.columns[0].header, s.columns[1].header, s.columns[2].header, s.columns[3].header};
  QCOMPARE(headers, (QStringList{"Long one", "exact", "short", "unlabelled"}));
  const QList<int> widths{s.columns[0].width, s.columns[1].width, s.columns[2].width, s.columns[3].width};
  QCOMPARE(widths, (QList<int>{30, 30, 5, 12}));
}

// Only the Bob row passes both conditions. A .clp name puts the header and that row on the
// clipboard as tab text with CRLF line ends, and returns the name as a success.
void TestExportDataSet::clipboardThroughDataSet() {
  const auto table = fixtureTable();
  table->setFilter("firstname LIKE 'b%' AND email LIKE '%.fr'");
  table->setFiltered(true);
  TempWorkDir dir;
  const QString name = dir.filePath("list.clp");
  const QString result = ExportDataSet(*table, name);
  QCOMPARE(result, name);
  QCOMPARE(exportOutcomeMessage(result, name), "Exported to " + name);
  // Hidden entries are listed too, so not even a dot file may be left behind.
  QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
  QCOMPARE(QGuiApplication::clipboard()->text(),
           Labels.join('\t') + "\r\nBob\tMartin\tbob@ex.fr\tInterne\t2001\tBob\t0145\tdefault\t40\tu-0040\r\n");
}

// The missing directory makes the write fail. The outcome message begins with "Error:" and the
// quoted file name, followed by the system's reason.
void TestExportDataSet::failureMessageNamesTheFile() {
  const auto table = fixtureTable();
  TempWorkDir dir;
  const QString name = dir.filePath("missing/users.csv");
  const QString message = exportOutcomeMessage(ExportDataSet(*table, name), name);
  QVERIFY2(message.startsWith(QString("Error: Cannot write \"%1\": No such file or directory").arg(name)),
           qPrintable(message));
}

// The dialog filter is a sequence of description|pattern pairs with a trailing bar, and it offers
// no tab text. The conversion keeps a description that already names its pattern and trims the
// blank after the csv one. It appends " (*.json)" and " (*.pdf)" to the two descriptions that lack
// a pattern.
void TestExportDataSet::saveDialogTexts() {
  QCOMPARE(exportSaveDialogFilter(),
           QString("Excel 2007 file(*.xlsx)|*.xlsx|OpenOffice Calc(*.ods)|*.ods|Excel file(*.xls)|*.xls|"
                   "Comma sep. file (*.csv) |*.csv|HTML file (*.html)|*.html|JSON file|*.json|"
                   "Acrobat file PDF|*.pdf|"));
  QCOMPARE(
      nameFiltersFromFilterText(exportSaveDialogFilter()),
      (QStringList{"Excel 2007 file(*.xlsx)", "OpenOffice Calc(*.ods)", "Excel file(*.xls)", "Comma sep. file (*.csv)",
                   "HTML file (*.html)", "JSON file (*.json)", "Acrobat file PDF (*.pdf)"}));
  QCOMPARE(exportMessageCaption(), QString("Users list export"));
  QCOMPARE(exportMessageButtons(), QStringList{"OK"});
}

// A result starting with @ is an error whose text follows, so a lone @ gives "Error: " with
// nothing after it. Any other result, the empty one included, reports success with the file name
// that was passed in, not with the result.
void TestExportDataSet::outcomeMessage_data() {
  QTest::addColumn<QString>("result");
  QTest::addColumn<QString>("message");
  QTest::newRow("success") << "/home/a/u.xlsx"
                           << "Exported to /home/a/u.xlsx";
  QTest::newRow("error") << "@Cannot write \"x\": full"
                         << "Error: Cannot write \"x\": full";
  QTest::newRow("bare @") << "@"
                          << "Error: ";
  QTest::newRow("empty result is success") << ""
                                           << "Exported to /home/a/u.xlsx";
}

void TestExportDataSet::outcomeMessage() {
  QFETCH(QString, result);
  QFETCH(QString, message);
  QCOMPARE(exportOutcomeMessage(result, "/home/a/u.xlsx"), message);
}

QTEST_MAIN(TestExportDataSet)
#include "test_export_dataset.moc"
