// Every format written from the users fixture and read back by a reader
// that is not ours: openpyxl, xlrd, odfpy, pandas, olefile, Python's csv,
// html.parser and json, pdftotext.

#include "CompoundFile.h"
#include "ExportFile.h"
#include "ExportTestSupport.h"
#include "TempWorkDir.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

// Declared so the data-driven tests can carry formats and whole snapshots in QTest columns.
Q_DECLARE_METATYPE(TExportFormat)
Q_DECLARE_METATYPE(TExportSnapshot)

namespace {

// A cell's text as pdftotext gives it: tabs are drawn as blanks.
QStringList pdfValues(const TExportRow &row) {
  QStringList values;
  for (const TExportValue &v : row)
    if (v && !v->isEmpty())
      values.append(QString(*v).replace(QLatin1Char('\t'), QLatin1Char(' ')));
  return values;
}

// A plain string list of the headers, the form lineWithValues takes; headersOf gives the same
// thing as a JSON array.
QStringList headerTexts(const TExportSnapshot &s) {
  QStringList out;
  for (const TExportColumn &c : s.columns)
    out.append(c.header);
  return out;
}

// Expected file bytes: the FF FE byte order mark, then each UTF-16 code unit low byte first, so
// "a" becomes 61 00.
QByteArray utf16le(const QString &text) {
  QByteArray out("\xFF\xFE", 2);
  for (const QChar c : text) {
    out.append(char(c.unicode() & 0xFF));
    out.append(char(c.unicode() >> 8));
  }
  return out;
}

QStringList filesIn(const QString &dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The small table of the byte-exact delimited text checks.
TExportSnapshot quotingSnapshot() {
  // The rows cover an inner quote, a null, an empty text, a comma, a tab, a leading quote, leading
  // zeros and a line break, so both delimited writers show each of their quoting rules.
  TExportSnapshot s;
  s.columns = {{"a", 10}, {"b c", 10}};
  s.rows = {{QString("x\"y"), std::nullopt},
            {QString(""), QString("1,2")},
            {QString("a\tb"), QString("\"q")},
            {QString("0042"), QString("l1\nl2")}};
  return s;
}

// The pieces `value` was drawn in, found in order among the words of the
// drawn text, every piece but the last ending with a break character; empty
// when the value is not there in such pieces.
QStringList drawnPieces(const QString &value, const QStringList &words) {
  // Words are tried in order, and a word that does not continue the value is skipped. For "a.b@c"
  // and the words x, a., b@, c the result is a., b@, c. A word that continues the value but ends
  // in a character other than @, . or - is passed over, so a value broken after a letter gives an
  // empty result.
  const QString breakCharacters = QStringLiteral("@.-");
  QStringList pieces;
  qsizetype done = 0;
  for (const QString &word : words) {
    if (!QStringView(value).mid(done).startsWith(word))
      continue;
    const bool last = done + word.size() == value.size();
    if (!last && !breakCharacters.contains(word.back()))
      continue;
    pieces.append(word);
    done += word.size();
    if (last)
      return pieces;
  }
  return {};
}

// Users with long addresses and uuids, in the ten columns of the users table.
TExportSnapshot longValuesSnapshot() {
  // Keeps the fixture's ten columns and widths but replaces its rows. Nulls sit in the call
  // permissions, did and outgoing caller id columns.
  TExportSnapshot s = fixtureSnapshot();
  s.rows = {
      {QString("Ivan"), QString("Béranger"), QString("ivan.beranger@wazo.example.com"), QString("Numéros surtaxés"),
       QString("10042"), QString("\"Ivan Béranger\""), QString("0140000042"), QString("\"Accueil\" <0140000000>"),
       QString("42"), QString("3e1fa0f6-8808-540f-93c3-017c2b60f52f")},
      {QString("Marie-Hélène"), QString("de la Fontaine-Saint-Exupéry"),
       QString("marie-helene.de.la.fontaine-saint-exupery@wazo.example.com"), QString("Interne"), QString("10043"),
       QString("\"Marie-Hélène de la Fontaine-Saint-Exupéry\""), std::nullopt, QString("anonymous"), QString("43"),
       QString("ea94a6fb-a6ea-5ba8-b47a-d64a777ad258")},
      {QString("Jean-François"), QString("O'Brien"), QString("jeanfrancoisobrien@example.org"), std::nullopt,
       QString("01044"), QString("\"Jean-François O'Brien\""), QString("0140000044"), std::nullopt, QString("12044"),
       QString("b1ca9551-368c-5912-8b3e-b1144bb6d59d")},
      {QString("Bob"), QString("Stone"), QString("bob@ex.fr"), QString("Interne"), QString("10045"), QString("\"Bob\""),
       std::nullopt, std::nullopt, QString("45"), QString("u-45")},
  };
  return s;
}

} // namespace

class TestExportFormats : public QObject {
  Q_OBJECT
private slots:
  void formatFromExtension_data();
  void formatFromExtension();
  void readBack_data();
  void readBack();
  void emptyTable_data();
  void emptyTable();
  void headerStyle_data();
  void headerStyle();
  void csvBytes();
  void tabTextBytes();
  void odsPackage();
  void spreadsheetView_data();
  void spreadsheetView();
  void xlsLongAndWideStrings();
  void xlsWorkbookInRegularSectors_data();
  void xlsWorkbookInRegularSectors();
  void compoundDocumentStreams_data();
  void compoundDocumentStreams();
  void pdfTable();
  void pdfBreaksOnlyAfterBreakCharacters_data();
  void pdfBreaksOnlyAfterBreakCharacters();
  void pdfPagesRepeatHeader();
  void pdfPortraitWhenNarrow();
  void pdfTypicalUsersPerPage();
  void clipboardGetsTabTextAndNoFile();
};

void TestExportFormats::formatFromExtension_data() {
  // The format comes from the last extension of the file name, in any case. Anything unrecognised
  // gives tab text: .htm, no extension, a dot only in a directory name, or a trailing dot. .clp
  // gives the clipboard.
  QTest::addColumn<QString>("name");
  QTest::addColumn<TExportFormat>("format");
  QTest::newRow("xlsx") << "/tmp/u.xlsx" << TExportFormat::Xlsx;
  QTest::newRow("XlSx") << "/tmp/u.XlSx" << TExportFormat::Xlsx;
  QTest::newRow("xls") << "u.XLS" << TExportFormat::Xls;
  QTest::newRow("ods") << "u.Ods" << TExportFormat::Ods;
  QTest::newRow("csv") << "u.csv" << TExportFormat::Csv;
  QTest::newRow("html") << "u.HTML" << TExportFormat::Html;
  QTest::newRow("htm is not html") << "u.htm" << TExportFormat::TabText;
  QTest::newRow("json") << "u.json" << TExportFormat::Json;
  QTest::newRow("pdf") << "u.Pdf" << TExportFormat::Pdf;
  QTest::newRow("clp") << "u.CLP" << TExportFormat::Clipboard;
  QTest::newRow("txt") << "u.txt" << TExportFormat::TabText;
  QTest::newRow("none") << "/tmp/users" << TExportFormat::TabText;
  QTest::newRow("dot in directory only") << "/tmp/a.xlsx/users" << TExportFormat::TabText;
  QTest::newRow("last extension counts") << "u.xlsx.csv" << TExportFormat::Csv;
  QTest::newRow("trailing dot") << "u.xlsx." << TExportFormat::TabText;
}

void TestExportFormats::formatFromExtension() {
  QFETCH(QString, name);
  QFETCH(TExportFormat, format);
  QCOMPARE(exportFormatFor(name), format);
}

// xlsx and ods are each read a second time by pandas. A name with no extension, or ending in .txt,
// is written as tab text.
void TestExportFormats::readBack_data() {
  QTest::addColumn<QString>("fileName");
  QTest::addColumn<QString>("reader");
  QTest::newRow("xlsx") << "users.xlsx"
                        << "xlsx";
  QTest::newRow(".XlSx is xlsx") << "users.XlSx"
                                 << "xlsx";
  QTest::newRow("xls") << "users.xls"
                       << "xls";
  QTest::newRow("ods") << "users.ods"
                       << "ods";
  QTest::newRow("xlsx read by pandas") << "users.xlsx"
                                       << "xlsx-pandas";
  QTest::newRow("ods read by pandas") << "users.ods"
                                      << "ods-pandas";
  QTest::newRow("csv") << "users.csv"
                       << "csv";
  QTest::newRow(".txt is tab text") << "users.txt"
                                    << "tab";
  QTest::newRow("no extension is tab text") << "users"
                                            << "tab";
  QTest::newRow("html") << "users.html"
                        << "html";
  QTest::newRow("json") << "users.json"
                        << "json";
}

void TestExportFormats::readBack() {
  QFETCH(QString, fileName);
  QFETCH(QString, reader);
  TempWorkDir dir;
  const TExportSnapshot s = fixtureSnapshot();
  const QString path = dir.filePath(fileName);
  QCOMPARE(exportSnapshot(s, path), path);

  QJsonObject read;
  QString error;
  QVERIFY2(readExport(reader, path, read, error), qPrintable(error));
  // Headers and rows must come back as written, with nulls reported as empty strings by every
  // reader except json.
  QCOMPARE(read.value("header").toArray(), headersOf(s));
  QVector<TExportRow> expected = s.rows;
  if (reader == "ods-pandas") {
    // pandas skips <text:tab/>, the element that holds a tab in OpenDocument
    // text (office suites write it the same way).
    for (TExportRow &row : expected)
      for (TExportValue &v : row)
        if (v)
          v->remove('\t');
  }
  QCOMPARE(read.value("rows").toArray(), rowsAsRead(expected, reader == "json"));
  const QJsonObject meta = read.value("meta").toObject();
  // Formats that carry a document title must carry this one; the check is skipped for readers that
  // report none.
  if (meta.contains("title"))
    QCOMPARE(meta.value("title").toString(), QString("Export en cours"));
  if (reader == "json") {
    // Members in column order in every object.
    for (const QJsonValue keys : meta.value("keys").toArray())
      QCOMPARE(keys.toArray(), headersOf(s));
  }
  // The delimited readers report the leading bytes in hex, which must be the UTF-16LE mark, and
  // must confirm that line ends are CRLF only.
  if (reader == "csv" || reader == "tab") {
    QCOMPARE(meta.value("bom").toString(), QString("fffe"));
    QVERIFY(meta.value("crlfOnly").toBool());
  }
  QCOMPARE(filesIn(dir.path()), QStringList{fileName}); // no temporary left behind
}

void TestExportFormats::emptyTable_data() {
  QTest::addColumn<QString>("fileName");
  QTest::addColumn<QString>("reader");
  QTest::newRow("xlsx") << "empty.xlsx"
                        << "xlsx";
  QTest::newRow("xls") << "empty.xls"
                       << "xls";
  QTest::newRow("ods") << "empty.ods"
                       << "ods";
  QTest::newRow("xlsx read by pandas") << "empty.xlsx"
                                       << "xlsx-pandas";
  QTest::newRow("ods read by pandas") << "empty.ods"
                                      << "ods-pandas";
  QTest::newRow("csv") << "empty.csv"
                       << "csv";
  QTest::newRow("tab") << "empty.txt"
                       << "tab";
  QTest::newRow("html") << "empty.html"
                        << "html";
  QTest::newRow("json") << "empty.json"
                        << "json";
  QTest::newRow("pdf") << "empty.pdf"
                       << "pdf";
}

// Every format is written with the rows removed. json writes an empty array and so no header, pdf
// gives one page holding the header line, and the rest give a header row with no data.
void TestExportFormats::emptyTable() {
  QFETCH(QString, fileName);
  QFETCH(QString, reader);
  TempWorkDir dir;
  TExportSnapshot s = fixtureSnapshot();
  s.rows.clear();
  const QString path = dir.filePath(fileName);
  QCOMPARE(exportSnapshot(s, path), path);

  QJsonObject read;
  QString error;
  QVERIFY2(readExport(reader, path, read, error), qPrintable(error));
  QCOMPARE(read.value("rows").toArray(), QJsonArray());
  if (reader == "json") {
    QCOMPARE(readFileBytes(path), QByteArray("[]\n")); // an empty array: no objects to name members
  } else if (reader == "pdf") {
    const QStringList pages = read.value("meta").toObject().value("pages").toVariant().toStringList();
    QCOMPARE(pages.size(), 1);
    QVERIFY2(lineWithValues(pages[0].split('\n'), 0, headerTexts(s)) >= 0, qPrintable(pages[0]));
  } else {
    QCOMPARE(read.value("header").toArray(), headersOf(s));
  }
}

void TestExportFormats::headerStyle_data() {
  QTest::addColumn<QString>("fileName");
  QTest::addColumn<QString>("reader");
  QTest::addColumn<bool>("hasWidths");
  QTest::newRow("xlsx") << "s.xlsx"
                        << "xlsx" << true;
  QTest::newRow("xls") << "s.xls"
                       << "xls" << true;
  QTest::newRow("ods") << "s.ods"
                       << "ods" << true;
  QTest::newRow("html") << "s.html"
                        << "html" << false;
}

// Readers report header and data formatting. Only the spreadsheets add column widths, since html
// carries none, and those widths are the fixture sizes capped at 30 by fixtureSnapshot.
void TestExportFormats::headerStyle() {
  QFETCH(QString, fileName);
  QFETCH(QString, reader);
  QFETCH(bool, hasWidths);
  TempWorkDir dir;
  const QString path = dir.filePath(fileName);
  QCOMPARE(exportSnapshot(fixtureSnapshot(), path), path);
  QJsonObject read;
  QString error;
  QVERIFY2(readExport(reader, path, read, error), qPrintable(error));
  const QJsonObject style = read.value("style").toObject();

  QJsonObject expected{{"headerFill", "C0DCC0"}, {"headerBold", true},      {"headerSize", 13},
                       {"headerFont", "Arial"},  {"headerAlign", "center"}, {"headerLines", true},
                       {"dataSize", 11},         {"dataAlign", "center"},   {"dataLines", true}};
  if (hasWidths)
    expected.insert("widths", QJsonArray{30, 30, 30, 30, 20, 30, 20, 30, 5, 30});
  QCOMPARE(style, expected);
}

void TestExportFormats::csvBytes() {
  TempWorkDir dir;
  const QString path = dir.filePath("q.csv");
  QCOMPARE(exportSnapshot(quotingSnapshot(), path), path);
  // Every present value quoted with inner quotes doubled; a null is an
  // empty field, an empty text a pair of quotes.
  QCOMPARE(readFileBytes(path), utf16le("\"a\",\"b c\"\r\n"
                                        "\"x\"\"y\",\r\n"
                                        "\"\",\"1,2\"\r\n"
                                        "\"a\tb\",\"\"\"q\"\r\n"
                                        "\"0042\",\"l1\nl2\"\r\n"));
}

void TestExportFormats::tabTextBytes() {
  // Row 1's inner quote stays bare because it is not the first character, while "q starts with a
  // quote and so is qualified with that quote doubled. The null and the empty text both give an
  // empty field here.
  TempWorkDir dir;
  const QString path = dir.filePath("q.txt");
  QCOMPARE(exportSnapshot(quotingSnapshot(), path), path);
  // No qualifier, except where a value would otherwise break the columns:
  // one holding a tab or line break, or starting with a quote.
  QCOMPARE(readFileBytes(path), utf16le("a\tb c\r\n"
                                        "x\"y\t\r\n"
                                        "\t1,2\r\n"
                                        "\"a\tb\"\t\"\"\"q\"\r\n"
                                        "0042\t\"l1\nl2\"\r\n"));
}

// The zip package must open with the mimetype entry, stored uncompressed and with no extra field.
// OpenDocument requires this so the type can be read at a fixed offset.
void TestExportFormats::odsPackage() {
  TempWorkDir dir;
  const QString path = dir.filePath("p.ods");
  QCOMPARE(exportSnapshot(fixtureSnapshot(), path), path);
  QJsonObject read;
  QString error;
  QVERIFY2(readExport("ods", path, read, error), qPrintable(error));
  const QJsonObject package = read.value("meta").toObject().value("package").toObject();
  QCOMPARE(package.value("firstEntry").toString(), QString("mimetype"));
  QVERIFY(package.value("firstStored").toBool());
  QCOMPARE(package.value("firstExtra").toInt(), 0);
  QCOMPARE(package.value("mimetype").toString(), QString("application/vnd.oasis.opendocument.spreadsheet"));
  QCOMPARE(package.value("entries").toArray(),
           (QJsonArray{"META-INF/manifest.xml", "content.xml", "meta.xml", "mimetype", "settings.xml", "styles.xml"}));
}

// A spreadsheet opens on a sheet named "Users" with its header row frozen
// and filter buttons over the columns; every value is text, so numbers with
// leading zeros ("0042", "0142") keep them.
void TestExportFormats::spreadsheetView_data() {
  QTest::addColumn<QString>("fileName");
  QTest::addColumn<QJsonObject>("expected");
  // A1:J6 spans the ten columns and the header plus the fixture's five rows. The ods reference
  // names the sheet on both ends, and each spreadsheet reports text as its only cell type.
  QTest::newRow("xlsx") << "v.xlsx"
                        << QJsonObject{
                               {"sheet", "Users"}, {"frozen", "A2"}, {"filter", "A1:J6"}, {"types", QJsonArray{"s"}}};
  QTest::newRow("ods") << "v.ods"
                       << QJsonObject{{"sheet", "Users"},
                                      {"frozen", 1},
                                      {"filter", "Users.A1:Users.J6"},
                                      {"filterButtons", true},
                                      {"types", QJsonArray{"string"}}};
}

void TestExportFormats::spreadsheetView() {
  QFETCH(QString, fileName);
  QFETCH(QJsonObject, expected);
  TempWorkDir dir;
  const QString path = dir.filePath(fileName);
  QCOMPARE(exportSnapshot(fixtureSnapshot(), path), path);
  QJsonObject read;
  QString error;
  QVERIFY2(readExport(fileName.section('.', -1), path, read, error), qPrintable(error));
  QCOMPARE(read.value("meta").toObject().value("view").toObject(), expected);
  const QJsonArray rows = read.value("rows").toArray();
  // Row 1 is the second data row, and column 4 holds its extension 0042, which a numeric cell
  // would have shown as 42.
  QCOMPARE(rows.at(1).toArray().at(4).toString(), QString("0042"));
}

void TestExportFormats::xlsLongAndWideStrings() {
  // Enough text for the shared string table to run over many CONTINUE
  // records, with strings cut across them in both character widths.
  TExportSnapshot s;
  s.columns = {{"text", 30}, {"n", 5}};
  // 700 rows of 55 characters each. Long rows go in at 100, 200 and 300: 20000 characters that fit
  // Latin-1, 12000 characters outside Latin-1, and 32767 x's. A final row repeats row 1's text.
  for (int i = 0; i < 700; ++i)
    s.rows.append({QString("value %1 ").arg(i, 4, 10, QChar('0')).repeated(5), QString::number(i)});
  s.rows.insert(100, {QString("é").repeated(20000), QString("long latin")});
  s.rows.insert(200, {QString("Ω€").repeated(6000), QString("long wide")});
  s.rows.insert(300, {QString("x").repeated(32767), QString("longest")});
  s.rows.append({QString("value 0001 ").repeated(5), QString("repeat")});

  TempWorkDir dir;
  const QString path = dir.filePath("long.xls");
  QCOMPARE(exportSnapshot(s, path), path);
  QJsonObject read;
  QString error;
  QVERIFY2(readExport("xls", path, read, error), qPrintable(error));
  // Every row is compared; none of these rows holds a null, so nothing is turned into an empty
  // string.
  QCOMPARE(read.value("rows").toArray(), rowsAsRead(s.rows, false));
}

void TestExportFormats::xlsWorkbookInRegularSectors_data() {
  QTest::addColumn<int>("rows");
  QTest::newRow("empty table") << 0;
  QTest::newRow("one row") << 1;
  QTest::newRow("20,000 rows") << 20000;
}

// Generated users in the fixture's ten columns. With zero or one row, the workbook reaches the
// size checked below only through the padding after its last record.
void TestExportFormats::xlsWorkbookInRegularSectors() {
  QFETCH(int, rows);
  TExportSnapshot s = fixtureSnapshot();
  s.rows.clear();
  for (int i = 0; i < rows; ++i)
    s.rows.append({QString("Zoé"), QString("Martin %1").arg(i), QString("zoe.martin%1@example.org").arg(i),
                   QString("Interne"), QString("0%1").arg(1000 + i), QString("\"Zoé Martin\""), std::nullopt,
                   QString("anonymous"), QString::number(i + 1),
                   QString("8f4b3c1e-0d7a-4e52-9a57-%1").arg(i, 12, 10, QChar('0'))});
  TempWorkDir dir;
  const QString path = dir.filePath("users.xls");
  QCOMPARE(exportSnapshot(s, path), path);

  // Excel expects the workbook in regular sectors: at least the cutoff long.
  QJsonObject read;
  QString error;
  QVERIFY2(readExport("ole", path, read, error), qPrintable(error));
  const QJsonObject meta = read.value("meta").toObject();
  // Streams shorter than 4096 bytes go in the mini stream, so the workbook must be at least that
  // long and reported as a regular stream.
  QCOMPARE(meta.value("miniCutoff").toInt(), 4096);
  const QJsonObject workbook = meta.value("streams").toObject().value("Workbook").toObject();
  QVERIFY2(workbook.value("size").toInt() >= 4096, qPrintable(QString::number(workbook.value("size").toInt())));
  QCOMPARE(workbook.value("mini").toBool(), false);

  // The padding after the last record does not disturb a reader (a large
  // workbook needs none, and xlrd takes seconds over it).
  if (rows > 1)
    return;
  QVERIFY2(readExport("xls", path, read, error), qPrintable(error));
  QCOMPARE(read.value("header").toArray(), headersOf(s));
  QCOMPARE(read.value("rows").toArray(), rowsAsRead(s.rows, false));
}

void TestExportFormats::compoundDocumentStreams_data() {
  QTest::addColumn<QList<int>>("sizes");
  QTest::addColumn<QString>("reader");
  // Each layout is checked by both readers. 4095 and 4096 fall on either side of the cutoff. 8 MiB
  // is 16384 sectors of 512 bytes, which need 128 FAT sectors of 128 entries each, more than the
  // 109 the header lists. Seven streams plus the root take two directory sectors of four entries.
  for (const QString reader : {"cfb", "ole"}) {
    const QByteArray by = reader.toLatin1();
    QTest::addRow("mini streams only, %s", by.constData()) << QList<int>{200, 64, 1} << reader;
    QTest::addRow("cutoff exactly, %s", by.constData()) << QList<int>{4095, 4096} << reader;
    QTest::addRow("big and small, %s", by.constData()) << QList<int>{70000, 100} << reader;
    QTest::addRow("FAT beyond the header's 109 sectors, %s", by.constData())
        << QList<int>{8 * 1024 * 1024, 300} << reader;
    QTest::addRow("many entries, %s", by.constData()) << QList<int>{10, 5000, 20, 30, 40, 50, 60} << reader;
  }
}

void TestExportFormats::compoundDocumentStreams() {
  QFETCH(QList<int>, sizes);
  QFETCH(QString, reader);
  TCompoundFileWriter writer;
  QJsonObject expected;
  for (int i = 0; i < sizes.size(); ++i) {
    // Bytes follow (7k + 13i) mod 251, so each stream differs. The period of 251 matches no sector
    // size, so data read from a wrong place changes the hash.
    QByteArray data(sizes[i], '\0');
    for (int k = 0; k < data.size(); ++k)
      data[k] = char((k * 7 + i * 13) % 251);
    const QString name = QString("Stream%1").arg(i);
    writer.addStream(name, data);
    QJsonObject stream{{"size", data.size()},
                       {"sha1", QString(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex())}};
    // Only the ole reader says whether a stream lives in the mini stream: true below the cutoff,
    // so 4095 bytes is mini and 4096 is not.
    if (reader == "ole")
      stream.insert("mini", data.size() < TCompoundFileWriter::MiniStreamCutoff);
    expected.insert(name, stream);
  }
  TempWorkDir dir;
  const QString path = dir.filePath("doc.cfb");
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  writer.write(f);
  f.close();
  // The file is written in whole 512-byte sectors.
  QCOMPARE(f.size() % 512, 0);

  QJsonObject read;
  QString error;
  QVERIFY2(readExport(reader, path, read, error), qPrintable(error));
  QCOMPARE(read.value("meta").toObject().value("streams").toObject(), expected);
}

// The fixture fits one landscape page. The header line is found first, then each row on a later
// line, in fixture order.
void TestExportFormats::pdfTable() {
  TempWorkDir dir;
  const TExportSnapshot s = fixtureSnapshot();
  const QString path = dir.filePath("users.pdf");
  QCOMPARE(exportSnapshot(s, path), path);
  QJsonObject read;
  QString error;
  QVERIFY2(readExport("pdf", path, read, error), qPrintable(error));
  const QJsonObject meta = read.value("meta").toObject();
  QCOMPARE(meta.value("title").toString(), QString("Export en cours"));
  QVERIFY(meta.value("landscape").toBool()); // ten columns need the width
  const QStringList pages = meta.value("pages").toVariant().toStringList();
  QCOMPARE(pages.size(), 1);
  const QStringList lines = pages[0].split('\n');
  int at = lineWithValues(lines, 0, headerTexts(s));
  QVERIFY2(at >= 0, qPrintable(pages[0]));
  for (const TExportRow &row : s.rows) {
    const int next = lineWithValues(lines, at + 1, pdfValues(row));
    QVERIFY2(next > at, qPrintable(pdfValues(row).join('|') + "\n" + pages[0]));
    at = next;
  }
}

void TestExportFormats::pdfBreaksOnlyAfterBreakCharacters_data() {
  QTest::addColumn<TExportSnapshot>("table");
  QTest::addColumn<QList<int>>("checked"); // the columns of e-mails and uuids
  QTest::addColumn<bool>("mustBreak");
  const TExportSnapshot crowded = longValuesSnapshot();
  // Columns 2 and 9 hold the e-mails and uuids. In the ten-column table they must wrap, and may do
  // so only after @, . or -.
  QTest::newRow("ten columns wider than the page") << crowded << QList<int>{2, 9} << true;
  // Declared widths are character counts for spreadsheets: the page sizes
  // its columns from the values, which fit here.
  TExportSnapshot narrow;
  narrow.columns = {{"email", 5}, {"uuid", 5}};
  for (const TExportRow &row : crowded.rows)
    narrow.rows.append({row[2], row[9]});
  narrow.rows.removeAt(1); // the longest address would not fit beside a uuid
  QTest::newRow("two columns declared narrower than their values") << narrow << QList<int>{0, 1} << false;
}

// The raw page text is split into words at whitespace. Each checked value must be found as pieces
// that break only after @, . or -. Counting the values drawn in more than one piece shows whether
// any break happened at all.
void TestExportFormats::pdfBreaksOnlyAfterBreakCharacters() {
  QFETCH(TExportSnapshot, table);
  QFETCH(QList<int>, checked);
  QFETCH(bool, mustBreak);
  TempWorkDir dir;
  const QString path = dir.filePath("long.pdf");
  QCOMPARE(exportSnapshot(table, path), path);
  QJsonObject read;
  QString error;
  QVERIFY2(readExport("pdfraw", path, read, error), qPrintable(error));
  const QString raw = read.value("meta").toObject().value("raw").toString();
  const QStringList words = raw.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);

  int broken = 0;
  for (const TExportRow &row : table.rows) {
    for (const int c : checked) {
      // A null cell draws nothing to look for.
      if (!row[c])
        continue;
      const QStringList pieces = drawnPieces(*row[c], words);
      QVERIFY2(!pieces.isEmpty(),
               qPrintable(*row[c] + " is broken elsewhere than after \"@\", \".\" or \"-\":\n" + raw));
      if (pieces.size() > 1)
        ++broken;
    }
  }
  if (mustBreak)
    QVERIFY2(broken > 0, qPrintable(raw)); // else the test shows nothing
  else
    QCOMPARE(broken, 0);
}

void TestExportFormats::pdfPagesRepeatHeader() {
  TExportSnapshot s = fixtureSnapshot();
  s.rows.clear();
  // 130 rows whose last cell wraps over several lines, so the table runs to three or more pages.
  for (int i = 0; i < 130; ++i) {
    TExportRow row(s.columns.size()); // nulls but the first and the last
    // Row names run from row 000 to row 129 and are found by the pattern below. The last cell
    // joins three copies of a 40-character text with -, 122 characters in all.
    row[0] = QString("row %1").arg(i, 3, 10, QChar('0'));
    // Wider than the page: wraps over several lines of the cell.
    row[9] = QStringList(3, QString("%1-5a1f0c7e-2b44-4e8a-9d3c-8f6e1b2a7c90").arg(i, 3, 10, QChar('0'))).join('-');
    s.rows.append(row);
  }
  TempWorkDir dir;
  const QString path = dir.filePath("many.pdf");
  QCOMPARE(exportSnapshot(s, path), path);
  QJsonObject read;
  QString error;
  QVERIFY2(readExport("pdf", path, read, error), qPrintable(error));
  const QStringList pages = read.value("meta").toObject().value("pages").toVariant().toStringList();
  QVERIFY(pages.size() >= 3);

  const QRegularExpression rowName("row (\\d{3})");
  int expectedRow = 0;
  for (const QString &page : pages) {
    const QStringList lines = page.split('\n');
    // The header comes first; a header text may take two lines of its cell.
    const QStringList above = page.left(rowName.match(page).capturedStart()).split(QRegularExpression("\\s+"));
    for (const QString &header : headerTexts(s))
      for (const QString &word : header.split(' '))
        QVERIFY2(above.contains(word), qPrintable(word + "\n" + page));
    // Besides the row names, the page holds only the pieces of the wrapped
    // values, one piece a line.
    QString wrapped;
    // From the second line on, row names are dropped and the rest is joined without blanks. Pieces
    // broken after - therefore join back into the full value.
    for (int i = 1; i < lines.size(); ++i)
      wrapped += QString(lines[i]).remove(rowName).simplified();
    for (auto it = rowName.globalMatch(page); it.hasNext();) {
      const int n = it.next().captured(1).toInt();
      QCOMPARE(n, expectedRow++);                                                         // each once, in order
      QVERIFY2(wrapped.contains(*s.rows[n][9]), qPrintable(*s.rows[n][9] + "\n" + page)); // nothing cut off
    }
  }
  // Across all pages, every row appears exactly once and in order.
  QCOMPARE(expectedRow, s.rows.size());
}

void TestExportFormats::pdfPortraitWhenNarrow() {
  TExportSnapshot s;
  s.columns = {{"name", 20}, {"id", 5}};
  s.rows = {{QString("Zoë"), QString("1")}};
  TempWorkDir dir;
  const QString path = dir.filePath("narrow.pdf");
  QCOMPARE(exportSnapshot(s, path), path);
  QJsonObject read;
  QString error;
  QVERIFY2(readExport("pdf", path, read, error), qPrintable(error));
  // Two columns fit the width of a portrait page.
  QVERIFY(!read.value("meta").toObject().value("landscape").toBool());
}

// Users as an exchange typically holds them: at least 25 to an A4 page, each
// page headed by the title line and footed by "page N of M", every uuid on
// one line.
void TestExportFormats::pdfTypicalUsersPerPage() {
  const char *first[] = {"Claire", "Jean-Luc", "Anne-Sophie", "Günter", "Łukasz", "Maëlys", "Sophie", "Nathalie"};
  const char *last[] = {"André", "Béranger", "Châtelain", "Le Gall", "Håkansson", "N'Diaye", "Ménard", "Boyer"};
  const char *permissions[] = {"Internal", "National", "International", "Emergency only", "", "Night"};
  TExportSnapshot s = fixtureSnapshot();
  s.rows.clear();
  // The title holds middle dots and curly quotes, characters outside Latin-1.
  s.titleLine = QStringLiteral("Larkspan users \u00B7 root @ pbx.example.com \u00B7 Lyon branch \u00B7 "
                               "2026-12-13 10:15:22 \u00B7 filters: last name \u201Cb\u201D");
  const int users = 300;
  for (int i = 0; i < users; ++i) {
    const QString f = QString::fromUtf8(first[i % 8]), l = QString::fromUtf8(last[(i / 8) % 8]);
    const QString mail =
        QStringLiteral("%1.%2@%3")
            .arg(f.toLower(), l.toLower().remove(' ').remove('\''), i % 2 ? "example.org" : "wazo.example");
    const QString permission = QString::fromLatin1(permissions[i % 6]);
    // The uuid's first group is 0ce80799 plus the user's number, in eight hex digits, so user 1
    // gives 0ce8079a.
    s.rows.append({f, l, mail, permission.isEmpty() ? TExportValue() : TExportValue(permission),
                   QString::number(1000 + i), QStringLiteral("\"%1 %2\"").arg(f, l),
                   i % 3 ? TExportValue(QStringLiteral("0%1").arg(140000000 + i)) : TExportValue(),
                   QStringLiteral("default"), QString::number(10 + i),
                   QStringLiteral("%1-5c57-422e-938e-fef996d4480f").arg(0x0ce80799 + i, 8, 16, QChar('0'))});
  }
  TempWorkDir dir;
  const QString path = dir.filePath("typical.pdf");
  QCOMPARE(exportSnapshot(s, path), path);
  QJsonObject read;
  QString error;
  QVERIFY2(readExport("pdf", path, read, error), qPrintable(error));
  const QStringList pages = read.value("meta").toObject().value("pages").toVariant().toStringList();
  // 300 users on at most 12 pages means at least 25 users to a page on average.
  QVERIFY2(pages.size() * 25 <= users, qPrintable(QString::number(pages.size())));
  for (int p = 0; p < pages.size(); ++p) {
    // Each page opens with the title line and carries its own "page N of M".
    QVERIFY2(pages[p].trimmed().startsWith(s.titleLine), qPrintable(pages[p]));
    QVERIFY2(pages[p].contains(QStringLiteral("page %1 of %2").arg(p + 1).arg(pages.size())), qPrintable(pages[p]));
  }
  QVERIFY2(readExport("pdfraw", path, read, error), qPrintable(error));
  const QStringList words = read.value("meta").toObject().value("raw").toString().split(QRegularExpression("\\s+"));
  // Every uuid must appear as a whole word of the raw text, meaning it was never broken.
  for (const TExportRow &row : s.rows)
    QVERIFY2(words.contains(*row[9]), qPrintable(*row[9]));
}

void TestExportFormats::clipboardGetsTabTextAndNoFile() {
  TempWorkDir dir;
  // The clipboard is set first so the check proves the export replaced its text.
  QGuiApplication::clipboard()->setText("before");
  const QString path = dir.filePath("users.CLP");
  QCOMPARE(exportSnapshot(fixtureSnapshot(), path), path);
  QCOMPARE(filesIn(dir.path()), QStringList());
  // Fixture rows in storage order. A value holding a tab is quoted, one whose inner quote is not
  // its first character is not, and a null leaves an empty field.
  QCOMPARE(QGuiApplication::clipboard()->text(),
           QString("firstname\tlastname\temail\tcall permissions\textensions\tcaller id\tdid\t"
                   "outgoing caller id\tid\tuuid\r\n"
                   "Élodie\tLefèvre\telo@ex.fr\tInterne\t1002\tÉlodie L\t0142\tanonymous\t7\tu-0007\r\n"
                   "Jean \"JJ\"\tDupont, fils\tjj@ex.fr\tExterne\t0042\tJJ\t\tdefault\t12\tu-0012\r\n"
                   "\"Anne\tMarie\"\tMüller\t\tInterne\t1001\tAnne\t0143\t\t3\tu-0003\r\n"
                   "Ñoño\tØrsted\tno@ex.fr\t\t1003\tÑ <x> & y\t0144\t\t25\tu-0025\r\n"
                   "Bob\tMartin\tbob@ex.fr\tInterne\t2001\tBob\t0145\tdefault\t40\tu-0040\r\n"));
}

QTEST_MAIN(TestExportFormats)
#include "test_export_formats.moc"
