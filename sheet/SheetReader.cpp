/*
 * Reads the first sheet of an .xlsx, .ods or comma-, semicolon- or tab-separated file into
 * numbered rows of cell text. ReadSheetFile opens the file, recognises a zip by its signature and
 * picks the ODS or XLSX reader by which entry the archive holds; any other file is decoded and
 * split as delimited text. Every reader hands each row to addRow, which trims trailing empty cells
 * and drops rows left empty, so stored rows keep their numbers in the file while padding rows
 * vanish. Numbers come out as the text a person would type, and columns at or past MaxColumns are
 * dropped.
 */
#include "SheetReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <zip.h>

#include <cmath>
#include <memory>

namespace {

// Files larger than this are not a list of users.
constexpr qint64 MaxEntrySize = 512ll * 1024 * 1024;
// Past this, an empty repeated cell or row is the sheet's padding, never data.
constexpr int MaxColumns = 1024;

// Only the reason is set; the readers set ok to true themselves, and only once their whole input
// has been read.
TSheetRead failed(const QString &why) {
  TSheetRead r;
  r.why = why;
  return r;
}

// Example: ["a","","b","",""] is stored as ["a","","b"], and ["",""] is not stored at all. The
// caller still counts a dropped row, so later rows keep their numbers in the file.
void addRow(TSheetRead &read, int number, QStringList cells) {
  while (!cells.isEmpty() && cells.constLast().isEmpty())
    cells.removeLast();
  if (cells.isEmpty())
    return;
  read.rows.append(TSheetRow{number, std::move(cells)});
}

// --- zip entries ------------------------------------------------------------

class TZipArchive {
public:
  // A failed open leaves m_zip null and the libzip error code is not kept; callers learn the
  // outcome only from isOpen.
  explicit TZipArchive(const QString &path) {
    int error = 0;
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
  }
  // zip_discard closes the archive without writing anything back, which fits the read-only open.
  ~TZipArchive() {
    if (m_zip)
      zip_discard(m_zip);
  }
  // Copying is deleted so that the one handle is discarded exactly once.
  TZipArchive(const TZipArchive &) = delete;
  TZipArchive &operator=(const TZipArchive &) = delete;

  bool isOpen() const { return m_zip != nullptr; }
  bool has(const QString &name) const { return m_zip && zip_name_locate(m_zip, name.toUtf8().constData(), 0) >= 0; }
  // The entry's bytes; false when it is missing or cannot be read whole.
  bool read(const QString &name, QByteArray &out) const {
    // The size is taken from zip_stat before any allocation, so an entry claiming more than
    // MaxEntrySize, or no size at all, is refused without being read.
    zip_stat_t st;
    zip_stat_init(&st);
    const QByteArray utf8 = name.toUtf8();
    if (!m_zip || zip_stat(m_zip, utf8.constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        st.size > quint64(MaxEntrySize))
      return false;
    zip_file_t *file = zip_fopen(m_zip, utf8.constData(), 0);
    if (!file)
      return false;
    out.resize(qsizetype(st.size));
    const zip_int64_t got = zip_fread(file, out.data(), st.size);
    zip_fclose(file);
    // A short read counts as failure even though out has already been resized.
    return got == zip_int64_t(st.size);
  }

private:
  zip_t *m_zip = nullptr;
};

// --- xlsx -------------------------------------------------------------------

// OOXML writes characters XML cannot hold as _xHHHH_.
QString decodeOoxmlEscapes(const QString &text) {
  // Most text holds no escape, so it is returned as it is without being rebuilt.
  if (!text.contains(QLatin1String("_x")))
    return text;
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Example: "A_x000D_B" turns the seven characters starting at the underscore into U+000D,
    // giving "A\rB". When the four characters are not hex, the underscore is copied and the scan
    // goes on.
    if (text[i] == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_') {
      bool ok = false;
      const ushort code = text.mid(i + 2, 4).toUShort(&ok, 16);
      if (ok) {
        out += QChar(code);
        i += 6;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// A number cell as the text a person typed: integers without a fraction
// or exponent, others as the shortest exact form.
QString numberText(const QString &raw) {
  // Example: "1001" and "1.001E3" both give 1001.0, which is whole and below 1e15, so the result
  // is "1001"; "0.1" gives "0.1" at 15 significant digits. The 1e15 bound keeps the qint64 cast
  // exact. Text that is not a number comes back unchanged.
  bool ok = false;
  const double d = raw.toDouble(&ok);
  if (!ok)
    return raw;
  if (std::floor(d) == d && std::fabs(d) < 1e15)
    return QString::number(qint64(d));
  return QString::number(d, 'g', 15);
}

// "AB12" -> 27 (from 0); -1 when it has no letters.
int columnOfReference(QStringView ref) {
  // Letters read in base 26 with A as 1, so "AB12" gives 1, then 1*26+2 = 28, stops at '1', and
  // returns 27. Counting letters keeps column A (0) apart from "no letters" (-1).
  int col = 0;
  int letters = 0;
  for (const QChar c : ref) {
    if (c >= u'A' && c <= u'Z')
      col = col * 26 + (c.unicode() - 'A' + 1);
    else if (c >= u'a' && c <= u'z')
      col = col * 26 + (c.unicode() - 'a' + 1);
    else
      break;
    ++letters;
  }
  return letters ? col - 1 : -1;
}

// The text of the element the reader is on, every <t> inside it joined,
// phonetic runs left out.
QString readStringItem(QXmlStreamReader &xml) {
  // depth counts the open elements below the item, so the loop stops at the item's own end tag.
  // <t> and <rPh> are consumed whole, so they never change depth.
  QString text;
  int depth = 1;
  while (depth > 0 && !xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      if (xml.name() == QLatin1String("t")) {
        text += xml.readElementText();
      } else if (xml.name() == QLatin1String("rPh")) {
        xml.skipCurrentElement();
      } else {
        ++depth;
      }
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  return decodeOoxmlEscapes(text);
}

QStringList readSharedStrings(const QByteArray &bytes) {
  QStringList strings;
  QXmlStreamReader xml(bytes);
  // The loop steps into <sst> and keeps one entry per <si>, so list positions match the indices
  // that "s" cells refer to.
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("sst"))
      continue;
    if (xml.name() == QLatin1String("si"))
      strings << readStringItem(xml);
    else
      xml.skipCurrentElement();
  }
  return strings;
}

// The first sheet's part name, through the workbook and its relations.
QString firstSheetPart(const TZipArchive &zip) {
  QByteArray workbook, rels;
  QString relId;
  if (zip.read(QStringLiteral("xl/workbook.xml"), workbook)) {
    QXmlStreamReader xml(workbook);
    // Only the first <sheet> is wanted; the loop ends as soon as an id has been found.
    while (!xml.atEnd() && relId.isEmpty()) {
      if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("sheet")) {
        // The attribute is matched by its local name, so r:id is found whatever prefix the
        // workbook uses.
        for (const QXmlStreamAttribute &a : xml.attributes())
          if (a.name() == QLatin1String("id"))
            relId = a.value().toString();
      }
    }
  }
  if (!relId.isEmpty() && zip.read(QStringLiteral("xl/_rels/workbook.xml.rels"), rels)) {
    QXmlStreamReader xml(rels);
    while (!xml.atEnd()) {
      if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Relationship") &&
          xml.attributes().value(QLatin1String("Id")) == relId) {
        QString target = xml.attributes().value(QLatin1String("Target")).toString();
        // A target starting with a slash is taken from the archive root; any other target is
        // relative to xl/, so "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
        if (target.startsWith(u'/'))
          return target.mid(1);
        return QStringLiteral("xl/") + target;
      }
    }
  }
  // Used when the workbook or its relations cannot be read or do not name the sheet.
  return QStringLiteral("xl/worksheets/sheet1.xml");
}

} // namespace

TSheetRead ReadXlsxSheet(const QString &path) {
  TZipArchive zip(path);
  if (!zip.isOpen())
    return failed(QStringLiteral("not a readable .xlsx workbook"));
  QStringList shared;
  QByteArray bytes;
  // Shared strings are optional; without them every "s" cell reads as empty.
  if (zip.read(QStringLiteral("xl/sharedStrings.xml"), bytes))
    shared = readSharedStrings(bytes);
  const QString part = firstSheetPart(zip);
  if (!zip.read(part, bytes))
    return failed(QStringLiteral("the workbook has no sheet that can be read"));

  TSheetRead read;
  QXmlStreamReader xml(bytes);
  int rowNumber = 0;
  QStringList cells;
  bool inRow = false;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      if (xml.name() == QLatin1String("row")) {
        const int r = xml.attributes().value(QLatin1String("r")).toInt();
        // The row's r attribute counts from 1; a row without one follows the previous row.
        rowNumber = r > 0 ? r : rowNumber + 1;
        cells.clear();
        inRow = true;
      } else if (inRow && xml.name() == QLatin1String("c")) {
        const QXmlStreamAttributes attrs = xml.attributes();
        const QString type = attrs.value(QLatin1String("t")).toString();
        int col = columnOfReference(attrs.value(QLatin1String("r")));
        // A cell without a usable reference takes the next free position in the row.
        if (col < 0)
          col = int(cells.size());
        QString value;
        bool haveValue = false;
        // Reads the cell's children up to its end tag. An inline <is> string leaves haveValue
        // false, which only matters for "s" and numeric cells.
        while (xml.readNextStartElement()) {
          if (xml.name() == QLatin1String("v")) {
            value = xml.readElementText();
            haveValue = true;
          } else if (xml.name() == QLatin1String("is")) {
            value = readStringItem(xml);
          } else {
            xml.skipCurrentElement();
          }
        }
        if (type == QLatin1String("s")) {
          const int index = value.toInt();
          // A missing or out-of-range shared index gives an empty cell instead of failing the
          // read.
          value = haveValue && index >= 0 && index < shared.size() ? shared.at(index) : QString();
        } else if (type == QLatin1String("str") || type == QLatin1String("e")) {
          value = decodeOoxmlEscapes(value);
        } else if (type == QLatin1String("b")) {
          value = value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        } else if (type.isEmpty() || type == QLatin1String("n")) {
          // An untyped or "n" cell is numeric; any other type keeps its <v> text as read.
          value = haveValue ? numberText(value) : QString();
        }
        // Cells at or past MaxColumns are dropped, so a stray far-off reference cannot grow the
        // row without bound.
        if (col < MaxColumns) {
          while (cells.size() <= col)
            cells << QString();
          cells[col] = value;
        }
      }
    } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("row")) {
      addRow(read, rowNumber, cells);
      inRow = false;
    }
  }
  // A parse error discards every row read so far.
  if (xml.hasError())
    return failed(QStringLiteral("the sheet is not well-formed XML: ") + xml.errorString());
  read.ok = true;
  return read;
}

// --- ods --------------------------------------------------------------------

namespace {

// The text of a <text:p> or <text:h>, with its spaces, tabs and breaks.
void appendParagraph(QXmlStreamReader &xml, QString &out) {
  // As in readStringItem, depth tracks the nested elements. A <text:s> without a count stands for
  // one space.
  int depth = 1;
  while (depth > 0 && !xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::Characters) {
      out += xml.text();
    } else if (token == QXmlStreamReader::StartElement) {
      const QStringView name = xml.name();
      if (name == QLatin1String("s")) {
        const int n = xml.attributes().value(QLatin1String("text:c")).toInt();
        out += QString(qMax(1, n), u' ');
        xml.skipCurrentElement();
      } else if (name == QLatin1String("tab")) {
        out += u'\t';
        xml.skipCurrentElement();
      } else if (name == QLatin1String("line-break")) {
        out += u'\n';
        xml.skipCurrentElement();
      } else if (name == QLatin1String("annotation") || name == QLatin1String("note")) {
        xml.skipCurrentElement();
      } else {
        ++depth;
      }
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
}

// The value of the cell the reader is on; leaves the reader after its end.
QString readOdsCell(QXmlStreamReader &xml) {
  // The attributes are copied first because reading the children moves the reader past the start
  // tag.
  const QXmlStreamAttributes attrs = xml.attributes();
  const QString type = attrs.value(QLatin1String("office:value-type")).toString();
  QString text;
  bool firstParagraph = true;
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("p") || xml.name() == QLatin1String("h")) {
      if (!firstParagraph)
        text += u'\n';
      firstParagraph = false;
      appendParagraph(xml, text);
    } else {
      xml.skipCurrentElement();
    }
  }
  // For numeric types the stored office:value wins over the displayed text, so a cell shown as "1
  // 001,00" with a currency sign still reads "1001". Cells of other types fall back to their
  // paragraphs, joined with newlines.
  if (type == QLatin1String("float") || type == QLatin1String("percentage") || type == QLatin1String("currency")) {
    const QString value = attrs.value(QLatin1String("office:value")).toString();
    if (!value.isEmpty())
      return numberText(value);
  }
  if (type == QLatin1String("string") && attrs.hasAttribute(QLatin1String("office:string-value")))
    return attrs.value(QLatin1String("office:string-value")).toString();
  return text;
}

} // namespace

TSheetRead ReadOdsSheet(const QString &path) {
  TZipArchive zip(path);
  QByteArray bytes;
  if (!zip.isOpen() || !zip.read(QStringLiteral("content.xml"), bytes))
    return failed(QStringLiteral("not a readable .ods spreadsheet"));
  TSheetRead read;
  QXmlStreamReader xml(bytes);
  int rowNumber = 0;
  bool inTable = false;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    // Only the first table is read; the loop stops at its end tag.
    if (token == QXmlStreamReader::EndElement && xml.qualifiedName() == QLatin1String("table:table") && inTable)
      break; // the first sheet only
    if (token != QXmlStreamReader::StartElement)
      continue;
    if (xml.qualifiedName() == QLatin1String("table:table")) {
      inTable = true;
      continue;
    }
    if (!inTable || xml.qualifiedName() != QLatin1String("table:table-row"))
      continue;
    // A row written once with number-rows-repeated stands for that many identical rows.
    const int repeatRows = qMax(1, xml.attributes().value(QLatin1String("table:number-rows-repeated")).toInt());
    QStringList cells;
    int pendingEmpty = 0; // empty cells not yet placed: trailing ones never are
    while (xml.readNextStartElement()) {
      const QStringView name = xml.qualifiedName();
      if (name != QLatin1String("table:table-cell") && name != QLatin1String("table:covered-table-cell")) {
        xml.skipCurrentElement();
        continue;
      }
      const int repeat = qMax(1, xml.attributes().value(QLatin1String("table:number-columns-repeated")).toInt());
      const QString value = readOdsCell(xml);
      if (value.isEmpty()) {
        // Empty cells are only counted, up to MaxColumns, so padding such as thousands of repeated
        // blanks at the end of a row costs nothing and is never placed.
        pendingEmpty = int(qMin<qint64>(MaxColumns, qint64(pendingEmpty) + repeat));
        continue;
      }
      // Example: "a", three empty cells, "b", then a thousand empty cells give ["a","","","","b"].
      for (; pendingEmpty > 0 && cells.size() < MaxColumns; --pendingEmpty)
        cells << QString();
      pendingEmpty = 0;
      for (int i = 0; i < repeat && cells.size() < MaxColumns; ++i)
        cells << value;
    }
    if (cells.isEmpty()) {
      // Wholly empty rows still move rowNumber by their repeat count, so later rows keep the
      // numbers the spreadsheet shows.
      rowNumber += repeatRows; // padding rows: counted, never stored
      continue;
    }
    // A repeated row with content is stored once per repeat, numbered one after another.
    for (int i = 0; i < repeatRows; ++i)
      addRow(read, ++rowNumber, cells);
  }
  if (xml.hasError())
    return failed(QStringLiteral("the spreadsheet is not well-formed XML: ") + xml.errorString());
  read.ok = true;
  return read;
}

// --- delimited text -----------------------------------------------------------

namespace {

// Counts separators on the first line only, outside quotes. Tab wins ties as long as there is at
// least one; semicolon must strictly outnumber commas. Example: "a;b,c;d" has two semicolons and
// one comma, so ';' is used. With no separator at all, comma is the default.
QChar separatorOf(const QString &text) {
  int tabs = 0, semicolons = 0, commas = 0;
  bool quoted = false;
  for (const QChar c : text) {
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == u'\n' || c == u'\r')
        break;
      tabs += c == u'\t';
      semicolons += c == u';';
      commas += c == u',';
    }
  }
  if (tabs >= semicolons && tabs >= commas && tabs > 0)
    return u'\t';
  return semicolons > commas ? QChar(u';') : QChar(u',');
}

} // namespace

QString DecodeDelimitedText(const QByteArray &bytes) {
  if (bytes.startsWith("\xEF\xBB\xBF"))
    return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
  if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
    QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    return decoder.decode(bytes.mid(2));
  }
  // UTF-16 without a mark: the header's ASCII letters leave every other byte
  // zero.
  const qsizetype probe = qMin<qsizetype>(bytes.size() & ~qsizetype(1), 64);
  if (probe >= 4) {
    int evenZero = 0, oddZero = 0;
    for (qsizetype i = 0; i < probe; i += 2) {
      evenZero += bytes[i] == '\0';
      oddZero += bytes[i + 1] == '\0';
    }
    // Little-endian is assumed when more than half of the pairs have a zero second byte and none
    // has a zero first byte; big-endian is the mirror case.
    if (oddZero * 2 > probe / 2 && evenZero == 0)
      return QStringDecoder(QStringConverter::Utf16LE).decode(bytes);
    if (evenZero * 2 > probe / 2 && oddZero == 0)
      return QStringDecoder(QStringConverter::Utf16BE).decode(bytes);
  }
  QStringDecoder utf8(QStringConverter::Utf8);
  const QString text = utf8.decode(bytes);
  if (!utf8.hasError())
    return text;
  // Latin-1 maps every byte, so invalid UTF-8 still decodes to some text.
  return QString::fromLatin1(bytes);
}

TSheetRead ReadDelimitedText(const QByteArray &bytes) {
  const QString text = DecodeDelimitedText(bytes);
  const QChar sep = separatorOf(text);
  TSheetRead read;
  QStringList cells;
  QString field;
  bool quoted = false;    // inside a quoted field
  bool wasQuoted = false; // the current field started with a quote
  int line = 1;
  // rowStart keeps the line a row began on, so a quoted field spanning lines does not shift the
  // number of that row or of the rows after it.
  int rowStart = 1;
  const qsizetype n = text.size();
  auto endField = [&] {
    cells << field;
    field.clear();
    wasQuoted = false;
  };
  auto endRow = [&] {
    endField();
    addRow(read, rowStart, cells);
    cells.clear();
  };
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c == u'"') {
        // Inside quotes, a doubled quote is one literal quote; a single quote ends the quoted
        // part.
        if (i + 1 < n && text[i + 1] == u'"') {
          field += u'"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == u'\n')
          ++line;
        field += c;
      }
      continue;
    }
    // A quote opens quoting only at the start of a field; elsewhere it is literal, and text after
    // a closing quote is appended to the same field.
    if (c == u'"' && field.isEmpty() && !wasQuoted) {
      quoted = true;
      wasQuoted = true;
    } else if (c == sep) {
      endField();
    } else if (c == u'\r' || c == u'\n') {
      // CRLF counts as one break; a lone CR or LF also ends the row.
      if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
        ++i;
      endRow();
      rowStart = ++line;
    } else {
      field += c;
    }
  }
  // Ends a last row that has no line break after it.
  if (!field.isEmpty() || !cells.isEmpty() || wasQuoted)
    endRow();
  read.ok = true;
  return read;
}

TSheetRead ReadSheetFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return failed(QStringLiteral("cannot open the file: ") + file.errorString());
  // Files over MaxEntrySize are refused before any of their bytes are read.
  if (file.size() > MaxEntrySize)
    return failed(QStringLiteral("the file is too large for a list of users"));
  const QString suffix = QFileInfo(path).suffix().toLower();
  const QByteArray start = file.peek(4);
  // The content decides the format, not the suffix. The file is closed before libzip opens it
  // again by its path.
  if (start.startsWith("PK\x03\x04")) {
    file.close();
    TZipArchive zip(path);
    // content.xml is checked first, so an archive holding both entries is read as .ods.
    if (zip.has(QStringLiteral("content.xml")))
      return ReadOdsSheet(path);
    if (zip.has(QStringLiteral("xl/workbook.xml")))
      return ReadXlsxSheet(path);
    return failed(QStringLiteral("a zip file that is neither an .xlsx nor an .ods spreadsheet"));
  }
  // A file named .xlsx or .ods that is not a zip is refused instead of being read as text.
  if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("ods"))
    return failed(QStringLiteral("not a readable .") + suffix + QStringLiteral(" file"));
  if (suffix == QLatin1String("xls"))
    return failed(QStringLiteral(".xls files cannot be read; save the sheet as .xlsx, .ods or .csv"));
  // Anything else, whatever its suffix, is read as delimited text.
  return ReadDelimitedText(file.readAll());
}
