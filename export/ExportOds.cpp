// OpenDocument spreadsheet, zipped with libzip: "mimetype" first and
// stored, then the manifest, styles, meta data and content.
//
// No white space between elements outside text paragraphs, as office suites
// write it: some readers (odfpy's load().spreadsheet) take the body's first
// child node for the spreadsheet, and a text node there breaks them.

#include "ExportWriter.h"
#include "LarkspanError.h"

#include <QFile>

#include <list>
#include <zip.h>

namespace {

// Written as the "mimetype" member and as the media type of the manifest's root entry.
const char *const MimeType = "application/vnd.oasis.opendocument.spreadsheet";
// Both style names are defined in styles.xml and named by each cell's style-name attribute.
const char *const HeaderStyle = "ExportHeader";
const char *const DataStyle = "ExportData";

// Appended to the root element of meta, styles, content and settings; settings adds the config
// namespace itself.
const char *const Namespaces = " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
                               " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
                               " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
                               " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
                               " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
                               " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
                               " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
                               " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
                               " office:version=\"1.2\"";

// The Char range of XML 1.0: surrogates, U+FFFE, U+FFFF and controls other than tab, LF and CR
// fall outside.
bool validXmlChar(char32_t u) {
  return u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) ||
         (u >= 0x10000 && u <= 0x10FFFF);
}

// Escapes one code point for element text or a double-quoted attribute; an apostrophe needs no
// entity in either.
void appendXmlChar(QString &out, char32_t u) {
  switch (u) {
  case '&':
    out += QLatin1String("&amp;");
    break;
  case '<':
    out += QLatin1String("&lt;");
    break;
  case '>':
    out += QLatin1String("&gt;");
    break;
  case '"':
    out += QLatin1String("&quot;");
    break;
  default:
    if (!validXmlChar(u))
      u = 0xFFFD;
    // A code point above U+FFFF becomes a surrogate pair here.
    out += QString::fromUcs4(&u, 1);
  }
}

// Escapes without any white-space handling; used for the title in meta.xml, not for cell text.
void appendEscaped(QByteArray &out, const QString &text) {
  QString escaped;
  for (const char32_t u : text.toUcs4())
    appendXmlChar(escaped, u);
  out += escaped.toUtf8();
}

// Paragraph text keeps its white space only through elements: a tab is
// <text:tab/>, a line break <text:line-break/>, and runs of blanks (and any
// blank at an edge) <text:s/>.
void appendParagraphText(QString &out, const QString &text) {
  const QList<uint> chars = text.toUcs4();
  const qsizetype n = chars.size();
  bool atEdge = true; // start of the paragraph, or after a tab or break
  for (qsizetype i = 0; i < n;) {
    const char32_t u = chars[i];
    if (u == ' ') {
      qsizetype run = 0;
      while (i + run < n && chars[i + run] == ' ')
        ++run;
      // The run reaches the paragraph's end, a tab or a line break, where a plain blank would sit
      // at an edge.
      const bool toEnd = i + run == n || chars[i + run] == '\t' || chars[i + run] == '\n' || chars[i + run] == '\r';
      qsizetype asElement = run;
      // Only a run inside the text keeps its first blank as a character. Example: "a  b " gives "a
      // <text:s/>b<text:s/>": the inner run of two writes one blank and one element, the trailing
      // run of one is all element.
      if (!atEdge && !toEnd) {
        out += QLatin1Char(' ');
        asElement = run - 1;
      }
      // A leading run of three blanks, for example, gives <text:s text:c="3"/>.
      if (asElement == 1)
        out += QLatin1String("<text:s/>");
      else if (asElement > 1)
        out += QStringLiteral("<text:s text:c=\"%1\"/>").arg(asElement);
      i += run;
      atEdge = false;
      continue;
    }
    if (u == '\t') {
      out += QLatin1String("<text:tab/>");
      atEdge = true;
    } else if (u == '\n' || u == '\r') {
      // CRLF counts as one line break; a lone CR or LF counts as one too.
      if (u == '\r' && i + 1 < n && chars[i + 1] == '\n')
        ++i;
      out += QLatin1String("<text:line-break/>");
      atEdge = true;
    } else {
      appendXmlChar(out, u);
      atEdge = false;
    }
    ++i;
  }
}

void appendCell(QByteArray &out, const char *style, const TExportValue &value) {
  out += "<table:table-cell table:style-name=\"";
  out += style;
  // A null or empty value gives a cell with only its style, so its borders are still drawn but it
  // holds no string.
  if (!value || value->isEmpty()) {
    out += "\"/>";
    return;
  }
  out += "\" office:value-type=\"string\"><text:p>";
  QString text;
  // The paragraph is built as a QString and converted to UTF-8 once.
  appendParagraphText(text, *value);
  out += text.toUtf8();
  out += "</text:p></table:table-cell>";
}

// Lists the root entry with the document's media type, then the four XML parts; the mimetype
// member itself is not listed.
QByteArray manifestXml() {
  QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\""
                 " manifest:version=\"1.2\">"
                 " <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" manifest:media-type=\"";
  x += MimeType;
  x += "\"/>";
  for (const char *part : {"content.xml", "styles.xml", "meta.xml", "settings.xml"}) {
    x += " <manifest:file-entry manifest:full-path=\"";
    x += part;
    x += "\" manifest:media-type=\"text/xml\"/>";
  }
  x += "</manifest:manifest>";
  return x;
}

QByteArray metaXml() {
  QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-meta";
  x += Namespaces;
  x += "><office:meta><meta:generator>Larkspan</meta:generator><dc:title>";
  appendEscaped(x, ExportStyle::title());
  x += "</dc:title></office:meta></office:document-meta>";
  return x;
}

QByteArray stylesXml() {
  // The header style gets the background colour, borders, a bold font and its size; the data style
  // gets only borders and font size; both centre the text.
  const QByteArray family = ExportStyle::headerFontFamily();
  char colour[8];
  // Six hex digits, e.g. 0x336699 gives "#336699"; with the '#' and the terminator this fills the
  // 8 bytes.
  qsnprintf(colour, sizeof colour, "#%06x", ExportStyle::HeaderRgb);
  const QByteArray lines = "0.75pt solid #000000";
  QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles";
  x += Namespaces;
  x += "><office:font-face-decls><style:font-face style:name=\"" + family + "\" svg:font-family=\"" + family +
       "\" style:font-family-generic=\"swiss\"/></office:font-face-decls><office:styles>";
  x += "<style:style style:name=\"" + QByteArray(HeaderStyle) +
       "\" style:family=\"table-cell\">"
       "<style:table-cell-properties fo:background-color=\"" +
       QByteArray(colour) + "\" fo:border=\"" + lines +
       "\" style:text-align-source=\"fix\" style:vertical-align=\"middle\"/>"
       "<style:paragraph-properties fo:text-align=\"center\"/>"
       "<style:text-properties style:font-name=\"" +
       family + "\" fo:font-family=\"" + family + "\" fo:font-size=\"" +
       QByteArray::number(ExportStyle::HeaderFontSize) + "pt\" fo:font-weight=\"bold\"/></style:style>";
  x += "<style:style style:name=\"" + QByteArray(DataStyle) +
       "\" style:family=\"table-cell\">"
       "<style:table-cell-properties fo:border=\"" +
       lines +
       "\" style:text-align-source=\"fix\" style:vertical-align=\"middle\"/>"
       "<style:paragraph-properties fo:text-align=\"center\"/>"
       "<style:text-properties fo:font-size=\"" +
       QByteArray::number(ExportStyle::DataFontSize) + "pt\"/></style:style>";
  // A page style of our own: without one, office suites print their default
  // header and footer on every page.
  x += "</office:styles><office:automatic-styles><style:page-layout style:name=\"pm1\">"
       "<style:page-layout-properties/></style:page-layout></office:automatic-styles>"
       "<office:master-styles><style:master-page style:name=\"Default\" style:page-layout-name=\"pm1\"/>"
       "</office:master-styles></office:document-styles>";
  return x;
}

// A character of the default font is about 1.9 mm wide.
QByteArray columnWidth(int chars) {
  // Example: 10 characters give "19.0mm"; zero or a negative width is taken as 1, giving "1.9mm".
  return QByteArray::number(qMax(1, chars) * 1.9, 'f', 1) + "mm";
}

// "A" for column 0, "Z", "AA" and on.
QByteArray columnLetters(int column) {
  QByteArray letters;
  // Bijective base 26: column 25 gives n = 26, one letter 'Z'; column 26 gives n = 27, first 'A'
  // from (27 - 1) % 26, then n = 1 prepends another 'A', giving "AA".
  for (int n = column + 1; n > 0; n = (n - 1) / 26)
    letters.prepend(char('A' + (n - 1) % 26));
  return letters;
}

QByteArray contentXml(const TExportSnapshot &s) {
  const int columns = s.columns.size();
  // Reserved up front: growing a buffer of tens of megabytes step by step
  // holds the old and the new copy at once.
  qsizetype estimate = 4096 + qsizetype(columns) * 200;
  for (const TExportRow &row : s.rows) {
    estimate += 64 + qsizetype(columns) * 128;
    for (const TExportValue &v : row)
      if (v)
        estimate += v->size() + v->size() / 4;
  }
  QByteArray x;
  x.reserve(estimate);
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content";
  x += Namespaces;
  x += "><office:automatic-styles>";
  // One column style per column, named co0, co1 and on, referenced by the table-column elements
  // below.
  for (int c = 0; c < columns; ++c)
    x += "<style:style style:name=\"co" + QByteArray::number(c) +
         "\" style:family=\"table-column\"><style:table-column-properties style:column-width=\"" +
         columnWidth(s.columns[c].width) + "\"/></style:style>";
  // Every row, header included, uses ro1, whose optimal height lets cells with line breaks grow.
  x += "<style:style style:name=\"ro1\" style:family=\"table-row\">"
       "<style:table-row-properties style:use-optimal-row-height=\"true\"/></style:style>"
       "</office:automatic-styles><office:body><office:spreadsheet>"
       "<table:table table:name=\"Users\">";
  for (int c = 0; c < columns; ++c)
    x += "<table:table-column table:style-name=\"co" + QByteArray::number(c) + "\"/>";
  // With no columns, one empty column and one empty cell per row are written, so the table and
  // each row keep a child.
  if (columns == 0)
    x += "<table:table-column/>";
  x += "<table:table-row table:style-name=\"ro1\">";
  for (const TExportColumn &col : s.columns)
    appendCell(x, HeaderStyle, col.header);
  if (columns == 0)
    x += "<table:table-cell/>";
  x += "</table:table-row>";
  for (const TExportRow &row : s.rows) {
    x += "<table:table-row table:style-name=\"ro1\">";
    for (int c = 0; c < columns; ++c)
      appendCell(x, DataStyle, c < row.size() ? row[c] : TExportValue());
    if (columns == 0)
      x += "<table:table-cell/>";
    x += "</table:table-row>";
  }
  x += "</table:table>";
  // The header row carries the filter buttons.
  if (columns > 0)
    x += "<table:database-ranges><table:database-range table:name=\"__Anonymous_Sheet_DB__0\" "
         "table:target-range-address=\"Users.A1:Users." +
         columnLetters(columns - 1) + QByteArray::number(qMax<qsizetype>(s.rows.size(), 1) + 1) +
         "\" table:display-filter-buttons=\"true\"/></table:database-ranges>";
  x += "</office:spreadsheet></office:body></office:document-content>";
  return x;
}

// The view a spreadsheet opens with: the header row frozen above the rest.
QByteArray settingsXml() {
  // Builds one config-item element from its name, type and value.
  const auto item = [](const char *name, const char *type, const char *value) {
    return QByteArray("<config:config-item config:name=\"") + name + "\" config:type=\"" + type + "\">" + value +
           "</config:config-item>";
  };
  QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-settings";
  x += Namespaces;
  x += " xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\"><office:settings><config:config-item-set "
       "config:name=\"ooo:view-settings\">"
       "<config:config-item-map-indexed config:name=\"Views\"><config:config-item-map-entry>";
  x += item("ViewId", "string", "view1");
  x += "<config:config-item-map-named config:name=\"Tables\"><config:config-item-map-entry config:name=\"Users\">";
  x += item("HorizontalSplitMode", "short", "0");
  x += item("VerticalSplitMode", "short", "2");
  x += item("HorizontalSplitPosition", "int", "0");
  x += item("VerticalSplitPosition", "int", "1");
  x += item("ActiveSplitRange", "short", "2");
  x += item("PositionLeft", "int", "0");
  x += item("PositionRight", "int", "0");
  x += item("PositionTop", "int", "0");
  x += item("PositionBottom", "int", "1");
  x += "</config:config-item-map-entry></config:config-item-map-named>";
  x += item("ActiveTable", "string", "Users");
  x += "</config:config-item-map-entry></config:config-item-map-indexed></config:config-item-set>"
       "</office:settings></office:document-settings>";
  return x;
}

class TZip {
public:
  explicit TZip(const QString &path) {
    int code = 0;
    // ZIP_CREATE | ZIP_TRUNCATE starts an empty archive whether or not the file exists.
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!m_zip) {
      zip_error_t error;
      // No archive exists to ask, so the open error code is turned into a message through a
      // zip_error_t, which must be finalised.
      zip_error_init_with_code(&error, code);
      const QString cause = QString::fromLocal8Bit(zip_error_strerror(&error));
      zip_error_fini(&error);
      throw LarkspanError(cause);
    }
  }
  // Discards every pending change unless close succeeded.
  ~TZip() {
    if (m_zip)
      zip_discard(m_zip);
  }
  TZip(const TZip &) = delete;
  TZip &operator=(const TZip &) = delete;

  // libzip reads the bytes only on close, so the archive keeps them.
  void add(const char *name, QByteArray bytes, bool store) {
    // A std::list never moves its elements, so the pointer handed to the buffer source stays valid
    // as later parts are added; freep 0 leaves the bytes owned here.
    m_parts.push_back(std::move(bytes));
    const QByteArray &data = m_parts.back();
    zip_source_t *source = zip_source_buffer(m_zip, data.constData(), zip_uint64_t(data.size()), 0);
    if (!source)
      fail();
    const zip_int64_t index = zip_file_add(m_zip, name, source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      // A source the archive did not take is still ours to free; after a successful add the
      // archive owns it.
      zip_source_free(source);
      fail();
    }
    // Stored entries use no compression; the others deflate at level 6.
    if (zip_set_file_compression(m_zip, zip_uint64_t(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, store ? 0 : 6) != 0)
      fail();
  }

  void close() {
    if (zip_close(m_zip) != 0)
      fail();
    // zip_close has freed the handle; clearing it keeps the destructor from discarding it. After a
    // failed close the handle remains and the destructor discards it.
    m_zip = nullptr;
  }

private:
  // Reads the archive's last error; called only while m_zip is set.
  [[noreturn]] void fail() { throw LarkspanError(QString::fromLocal8Bit(zip_strerror(m_zip))); }
  zip_t *m_zip = nullptr;
  std::list<QByteArray> m_parts;
};

class TOdsWriter final : public TExportWriter {
public:
  // Any failing add or close throws, and the TZip destructor then discards the archive.
  void write(const TExportSnapshot &s, const QString &path) const override {
    TZip zip(path);
    // The stored mimetype is the bare media type, with no trailing newline.
    zip.add("mimetype", QByteArray(MimeType), true);
    zip.add("META-INF/manifest.xml", manifestXml(), false);
    zip.add("styles.xml", stylesXml(), false);
    zip.add("meta.xml", metaXml(), false);
    // content.xml, holding the whole table, is built in memory before it is added.
    zip.add("content.xml", contentXml(s), false);
    zip.add("settings.xml", settingsXml(), false);
    zip.close();
  }
};

} // namespace

std::unique_ptr<TExportWriter> makeOdsExportWriter() {
  return std::make_unique<TOdsWriter>();
}
