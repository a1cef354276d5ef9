// PDF through Qt's PDF writer: A4 pages, landscape unless the columns take
// well under the width of a portrait page, each with the list's
// title line at its head, then a ruled table whose header row starts every
// page, and "page N of M" at its foot. Values are left-aligned.
//
// Columns are sized from what they hold (the declared widths are the
// spreadsheets' character widths and mean nothing on paper). When the table
// is wider than the page, a value breaks into lines only where a reader
// expects it to: after a blank, "@" or ".", so that an e-mail address stays
// readable and searchable and a uuid stays on one line. Only a piece wider
// than a whole column breaks elsewhere; nothing is cut off. Paper is smaller
// than a screen: the fonts are the spreadsheets' family and weights at a
// size that puts a few dozen typical rows on a page.

#include "ExportIo.h"
#include "ExportWriter.h"
#include "LarkspanError.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

constexpr int Resolution = 300; // device units per inch
constexpr qreal MarginMm = 8;
constexpr qreal PaddingPt = 1.5; // inside each cell, on every side
constexpr int PdfHeaderFontSize = 9;
constexpr int PdfDataFontSize = 8;
constexpr int PdfTitleFontSize = 8;
constexpr qreal LinePt = 0.5;

constexpr qreal pt(qreal points) {
  return points * Resolution / 72.0;
}

constexpr qreal Padding = 2 * pt(PaddingPt); // both sides of a cell together
// Widths are sums and differences of the same measures: a value exactly as
// wide as its column must not break on a rounding error.
constexpr qreal Tolerance = 0.01;

// Tabs would jump to tab stops inside a centred cell; show them as blanks.
QString cellText(const TExportValue &value) {
  if (!value)
    return QString();
  QString text = *value;
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

bool breaksAfter(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('@') || c == QLatin1Char('.');
}

// A line as drawn: a blank at the break is not part of it.
QStringView trimmedEnd(QStringView s) {
  while (!s.isEmpty() && s.back() == QLatin1Char(' '))
    s.chop(1);
  return s;
}

// The pieces of one paragraph between break opportunities, each ending
// with its break character.
template <typename F> void forEachPiece(QStringView paragraph, F f) {
  qsizetype start = 0;
  for (qsizetype i = 0; i < paragraph.size(); ++i) {
    if (breaksAfter(paragraph[i])) {
      f(paragraph.mid(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < paragraph.size())
    f(paragraph.mid(start));
}

struct TTextLine {
  QString text;
  qreal width = 0;
};

// Text widths for one font. The fonts shape no Latin text (no kerning, no
// ligatures), so a Latin text is as wide as the sum of its characters'
// advances, which are measured once; any other text is measured whole.
class TMeasure {
public:
  explicit TMeasure(const QFontMetricsF &metrics) : m_metrics(metrics) {
    for (char16_t u = 0; u < m_advances.size(); ++u)
      m_advances[u] = metrics.horizontalAdvance(QChar(u));
  }
  qreal width(QStringView s) const {
    qreal sum = 0;
    for (const QChar c : s) {
      if (c.unicode() >= m_advances.size())
        return m_metrics.horizontalAdvance(s.toString());
      sum += m_advances[c.unicode()];
    }
    return sum;
  }
  qreal lineHeight() const { return m_metrics.height(); }
  qreal ascent() const { return m_metrics.ascent(); }

  // The widest line of the text unbroken (paragraphs end at line feeds).
  qreal natural(const QString &text) const {
    if (!text.contains(QLatin1Char('\n')))
      return width(text);
    qreal widest = 0;
    for (const QStringView paragraph : QStringView(text).split(QLatin1Char('\n')))
      widest = qMax(widest, width(paragraph));
    return widest;
  }

  // The widest piece between break opportunities: a column this wide holds
  // the text without breaking inside a word.
  qreal widestPiece(const QString &text) const {
    qreal widest = 0;
    for (const QStringView paragraph : QStringView(text).split(QLatin1Char('\n')))
      forEachPiece(paragraph, [&](QStringView piece) { widest = qMax(widest, width(trimmedEnd(piece))); });
    return widest;
  }

  // The text broken into lines no wider than `room`, filling each line with
  // as many pieces as fit. `natural` is natural(text), known to the caller.
  void wrap(const QString &text, qreal natural, qreal room, QVector<TTextLine> &lines) const {
    lines.clear();
    if (text.isEmpty())
      return;
    room += Tolerance;
    if (natural <= room && !text.contains(QLatin1Char('\n'))) {
      lines.append({text, natural}); // the common case: one line
      return;
    }
    for (const QStringView paragraph : QStringView(text).split(QLatin1Char('\n')))
      wrapParagraph(paragraph, room, lines);
  }

private:
  void wrapParagraph(QStringView paragraph, qreal room, QVector<TTextLine> &lines) const {
    const qreal whole = width(paragraph);
    if (whole <= room) {
      lines.append({paragraph.toString(), whole});
      return;
    }
    QString line;
    auto flush = [&] {
      const QStringView drawn = trimmedEnd(line);
      lines.append({drawn.toString(), width(drawn)});
      line.clear();
    };
    forEachPiece(paragraph, [&](QStringView piece) {
      const QString candidate = line + piece.toString();
      if (width(trimmedEnd(candidate)) <= room) {
        line = candidate;
        return;
      }
      if (!line.isEmpty())
        flush();
      if (width(trimmedEnd(piece)) <= room) {
        line = piece.toString();
        return;
      }
      // A piece wider than the column: cut between characters.
      QStringView rest = piece;
      while (!rest.isEmpty()) {
        const qsizetype cut = fittingPrefix(rest, room);
        line = rest.left(cut).toString();
        rest = rest.mid(cut);
        if (!rest.isEmpty())
          flush();
      }
    });
    if (!line.isEmpty())
      flush();
  }

  // The longest prefix of whole characters (at least one) within `room`.
  qsizetype fittingPrefix(QStringView s, qreal room) const {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s.constData(), s.size());
    qsizetype fits = graphemes.toNextBoundary();
    for (qsizetype next = graphemes.toNextBoundary(); next > 0; next = graphemes.toNextBoundary()) {
      if (width(trimmedEnd(s.left(next))) > room)
        break;
      fits = next;
    }
    return fits;
  }

  const QFontMetricsF &m_metrics;
  std::array<qreal, 0x300> m_advances; // up to the combining marks
};

// What a column needs: its widest value unbroken, and its widest unbreakable
// piece, both with the cell's padding.
struct TColumnNeed {
  qreal natural = 0;
  qreal least = 0;
};

constexpr int PlannedLines = 6;  // line counts the column planner tells apart
constexpr int PlannedRows = 400; // rows it looks at, spread over the table

// How many lines a cell takes in a given room: rooms[k] is the least room
// in which it takes k + 1 lines or fewer (infinite when it cannot).
using TLineRooms = std::array<qreal, PlannedLines>;

TLineRooms lineRooms(const QString &text, const TMeasure &m) {
  TLineRooms rooms;
  rooms.fill(0);
  if (text.isEmpty())
    return rooms;
  struct TPiece {
    qreal full, drawn; // with its trailing blank, without
    bool startsParagraph;
  };
  QVector<TPiece> pieces;
  QVector<qreal> candidates;
  for (const QStringView paragraph : QStringView(text).split(QLatin1Char('\n'))) {
    const qsizetype first = pieces.size();
    forEachPiece(paragraph, [&](QStringView piece) {
      pieces.append({m.width(piece), m.width(trimmedEnd(piece)), pieces.size() == first});
    });
    if (pieces.size() == first)
      pieces.append({0, 0, true});
    // A line of the paragraph is a run of its pieces: the rooms worth trying.
    for (qsizetype i = first; i < pieces.size(); ++i) {
      qreal run = 0;
      for (qsizetype j = i; j < pieces.size(); ++j) {
        candidates.append(run + pieces[j].drawn);
        run += pieces[j].full;
      }
    }
  }
  // The wrap fills each line greedily; its line count falls as the room grows.
  auto linesIn = [&](qreal room) {
    int lines = 0;
    qreal used = 0;
    for (const TPiece &p : pieces) {
      if (p.startsParagraph || used + p.drawn > room) {
        ++lines;
        used = p.full;
      } else {
        used += p.full;
      }
    }
    return lines;
  };
  std::sort(candidates.begin(), candidates.end());
  for (int k = 0; k < PlannedLines; ++k) {
    const auto it =
        std::partition_point(candidates.cbegin(), candidates.cend(), [&](qreal room) { return linesIn(room) > k + 1; });
    rooms[k] = it == candidates.cend() ? std::numeric_limits<qreal>::infinity() : *it;
  }
  return rooms;
}

int linesIn(const TLineRooms &rooms, qreal room) {
  for (int k = 0; k < PlannedLines; ++k)
    if (rooms[k] <= room + Tolerance)
      return k + 1;
  return PlannedLines + 1;
}

// Everything the column sizing needs, from one pass over the table.
struct TTableMeasure {
  QVector<TColumnNeed> need;
  // The natural width of every data cell (rows × columns), so the drawing
  // pass knows without measuring again which cells fit on one line.
  QVector<qreal> cellWidths;
  // Line rooms of the header and of the sampled rows (row-major), and how
  // much each such row counts.
  QVector<TLineRooms> sampled;
  QVector<qreal> weights;
};

TTableMeasure measureTable(const TExportSnapshot &s, const TMeasure &data, const TMeasure &header) {
  const int n = s.columns.size();
  const qsizetype rows = s.rows.size();
  TTableMeasure t;
  // An empty column keeps room for a few digits.
  const qreal floor = data.width(QStringLiteral("000")) + Padding;
  t.need.fill(TColumnNeed{floor, floor}, n);
  for (int c = 0; c < n; ++c) {
    const QString text = cellText(s.columns[c].header);
    t.need[c].natural = qMax(t.need[c].natural, header.natural(text) + Padding);
    t.need[c].least = qMax(t.need[c].least, header.widestPiece(text) + Padding);
    t.sampled.append(lineRooms(text, header));
  }
  // The header starts every page: it counts as often as a page holds rows.
  t.weights.append(qMax<qreal>(1, qreal(qMin<qsizetype>(rows, PlannedRows)) / 20));
  const qsizetype step = qMax<qsizetype>(1, (rows + PlannedRows - 1) / PlannedRows);
  t.cellWidths.resize(rows * n);
  qsizetype at = 0;
  for (qsizetype r = 0; r < rows; ++r) {
    const TExportRow &row = s.rows[r];
    const bool sample = r % step == 0;
    if (sample)
      t.weights.append(1);
    for (int c = 0; c < n; ++c, ++at) {
      const QString text = cellText(c < row.size() ? row[c] : TExportValue());
      const qreal natural = text.isEmpty() ? 0 : data.natural(text);
      t.cellWidths[at] = natural;
      TColumnNeed &need = t.need[c];
      need.natural = qMax(need.natural, natural + Padding);
      // A piece is never wider than its line: measured only when it could
      // widen the column's least width.
      if (natural + Padding > need.least)
        need.least = qMax(need.least, data.widestPiece(text) + Padding);
      if (sample)
        t.sampled.append(lineRooms(text, data));
    }
  }
  return t;
}

qreal naturalTotal(const QVector<TColumnNeed> &need) {
  qreal total = 0;
  for (const TColumnNeed &c : need)
    total += c.natural;
  return total;
}

struct TPage {
  qreal width = 0, height = 0;        // inside the margins
  qreal dataLine = 0, headerLine = 0; // line heights of the two fonts
};

// Column widths within the page. Every column as wide as its widest value
// when that fits. Otherwise every column keeps at least its widest piece,
// and the widths are chosen among plans that let as many sampled rows as
// possible fit in one, two, three... lines, by the fewest pages the sampled
// rows would take; the room left is shared in proportion to what each
// column would need more. When even the widest pieces do not fit, only they
// are cut.
QVector<qreal> columnWidths(const TTableMeasure &t, const TPage &page) {
  const qreal pageWidth = page.width;
  const QVector<TColumnNeed> &need = t.need;
  const int n = need.size();
  qreal natural = 0, least = 0;
  for (const TColumnNeed &c : need) {
    natural += c.natural;
    least += c.least;
  }
  QVector<qreal> widths(n);
  if (natural <= pageWidth) {
    for (int c = 0; c < n; ++c)
      widths[c] = need[c].natural;
    return widths;
  }
  if (least > pageWidth) {
    // The columns with the widest pieces give up room down to a common
    // width; the others, and their headers, still break only where they may.
    QVector<qreal> sorted(n);
    for (int c = 0; c < n; ++c)
      sorted[c] = need[c].least;
    std::sort(sorted.begin(), sorted.end());
    qreal below = 0, cap = 0;
    for (int i = 0; i < n; ++i) {
      cap = (pageWidth - below) / (n - i);
      if (cap <= sorted[i])
        break;
      below += sorted[i];
    }
    for (int c = 0; c < n; ++c)
      widths[c] = qMin(need[c].least, cap);
    return widths;
  }

  // The fewest pages: the sampled rows' height over the room a page leaves
  // below its header.
  const qsizetype rows = t.weights.size(); // the header first
  auto linesOf = [&](qsizetype r, const QVector<qreal> &w) {
    int lines = 1;
    for (int c = 0; c < n; ++c)
      lines = qMax(lines, linesIn(t.sampled[r * n + c], w[c] - Padding));
    return lines;
  };
  auto totalLines = [&](const QVector<qreal> &w) {
    qreal body = 0;
    for (qsizetype r = 1; r < rows; ++r)
      body += linesOf(r, w) * page.dataLine + Padding;
    return body / qMax<qreal>(1, page.height - (linesOf(0, w) * page.headerLine + Padding));
  };
  QVector<qreal> leastWidths(n);
  for (int c = 0; c < n; ++c)
    leastWidths[c] = need[c].least;
  QVector<qreal> best = leastWidths;
  qreal bestLines = totalLines(best);
  // For each line count: let as many sampled rows as the page allows fit in
  // it, taking next always the row that costs the least width for its
  // weight; keep the plan that needs the fewest pages.
  auto consider = [&](const QVector<qreal> &plan) {
    const qreal lines = totalLines(plan);
    if (lines < bestLines) {
      bestLines = lines;
      best = plan;
    }
  };
  QVector<bool> fitted(rows);
  QVector<qreal> wanted(rows);
  for (int k = 0; k < PlannedLines; ++k) {
    QVector<qreal> plan = leastWidths;
    qreal sum = std::accumulate(plan.cbegin(), plan.cend(), qreal(0));
    fitted.fill(false);
    for (;;) {
      qsizetype cheapest = -1;
      qreal cheapestCost = 0, cheapestRatio = 0;
      for (qsizetype r = 0; r < rows; ++r) {
        if (fitted[r])
          continue;
        qreal cost = 0;
        for (int c = 0; c < n; ++c)
          cost += qMax<qreal>(0, t.sampled[r * n + c][k] + Padding - plan[c]);
        const qreal ratio = cost / t.weights[r];
        if (std::isfinite(cost) && (cheapest < 0 || ratio < cheapestRatio)) {
          cheapest = r;
          cheapestCost = cost;
          cheapestRatio = ratio;
        }
      }
      if (cheapest < 0 || sum + cheapestCost > pageWidth)
        break;
      fitted[cheapest] = true;
      for (int c = 0; c < n; ++c)
        plan[c] = qMax(plan[c], t.sampled[cheapest * n + c][k] + Padding);
      sum += cheapestCost;
    }
    consider(plan);
    // The same share of every column's rows fitting in k + 1 lines.
    for (const qreal share : {0.99, 0.98, 0.95, 0.9, 0.8, 0.7, 0.5}) {
      sum = 0;
      for (int c = 0; c < n; ++c) {
        for (qsizetype r = 0; r < rows; ++r)
          wanted[r] = t.sampled[r * n + c][k] + Padding;
        const qsizetype at = qsizetype(share * qreal(rows - 1) + 0.5);
        std::nth_element(wanted.begin(), wanted.begin() + at, wanted.end());
        plan[c] = qBound(need[c].least, wanted[at], need[c].natural);
        sum += plan[c];
      }
      if (sum <= pageWidth)
        consider(plan);
    }
  }
  qreal used = 0, more = 0;
  for (int c = 0; c < n; ++c) {
    used += best[c];
    more += need[c].natural - best[c];
  }
  for (int c = 0; c < n; ++c)
    widths[c] = best[c] + (more > 0 ? (need[c].natural - best[c]) * (pageWidth - used) / more : 0);
  return widths;
}

// The page's head (the title line) and foot ("page N of M") around the table.
struct TPageFrame {
  QString title;
  QFont font;
  qreal lineHeight = 0;
  qreal ascent = 0;
  qreal head() const { return title.isEmpty() ? 0 : lineHeight + pt(4); }
  qreal foot() const { return lineHeight + pt(3); }
};

class TPdfTable {
public:
  TPdfTable(QPdfWriter &writer, QPainter &painter, const TExportSnapshot &s, const QVector<qreal> &widths,
            const QVector<qreal> &cellWidths, const QFont &headerFont, const QFont &dataFont, const TMeasure &header,
            const TMeasure &data, const TPageFrame &frame)
      : m_writer(writer), m_painter(painter), m_s(s), m_widths(widths), m_cellWidths(cellWidths),
        m_headerFont(headerFont), m_dataFont(dataFont), m_header(header), m_data(data), m_frame(frame),
        m_lines(s.columns.size()), m_headerLines(s.columns.size()) {
    m_pageHeight = painter.viewport().height();
    m_top = frame.head();
    m_bottom = m_pageHeight - frame.foot();
    for (int c = 0; c < s.columns.size(); ++c) {
      const QString text = cellText(s.columns[c].header);
      m_header.wrap(text, m_header.natural(text), room(c), m_headerLines[c]);
    }
    m_headerHeight = rowHeight(m_headerLines, m_header);
  }

  // Lays the rows out without drawing (the page count for the feet), then
  // draws them.
  void run() {
    m_draw = false;
    const int pages = layOut();
    m_draw = true;
    m_pages = pages;
    layOut();
  }

private:
  int layOut() {
    int page = 1;
    startPage(page);
    const int n = m_s.columns.size();
    qsizetype at = 0;
    for (const TExportRow &row : m_s.rows) {
      for (int c = 0; c < n; ++c, ++at)
        m_data.wrap(cellText(c < row.size() ? row[c] : TExportValue()), m_cellWidths[at], room(c), m_lines[c]);
      // A row taller than a page is cut at the page's foot.
      const qreal height = qMin(rowHeight(m_lines, m_data), m_bottom - m_top - m_headerHeight);
      if (m_y + height > m_bottom) {
        if (m_draw && !m_writer.newPage())
          throw LarkspanError(QStringLiteral("cannot start a new PDF page"));
        startPage(++page);
      }
      drawRow(m_lines, m_data, m_dataFont, height, false);
    }
    return page;
  }

  void startPage(int page) {
    m_y = m_top;
    if (m_draw) {
      m_painter.setFont(m_frame.font);
      const qreal width = m_painter.viewport().width();
      if (!m_frame.title.isEmpty())
        m_painter.drawText(QPointF(0, m_frame.ascent), m_frame.title);
      const QString foot = QStringLiteral("page %1 of %2").arg(page).arg(m_pages);
      m_painter.drawText(QRectF(0, m_bottom + pt(3), width, m_frame.lineHeight), Qt::AlignRight | Qt::AlignTop, foot);
    }
    drawRow(m_headerLines, m_header, m_headerFont, m_headerHeight, true);
  }

  qreal room(int column) const { return m_widths[column] - Padding; }

  static qreal rowHeight(const QVector<QVector<TTextLine>> &cells, const TMeasure &measure) {
    qsizetype lines = 1;
    for (const QVector<TTextLine> &cell : cells)
      lines = qMax(lines, cell.size());
    return qreal(lines) * measure.lineHeight() + Padding;
  }

  void drawRow(const QVector<QVector<TTextLine>> &cells, const TMeasure &measure, const QFont &font, qreal height,
               bool header) {
    if (!m_draw) {
      m_y += height;
      return;
    }
    m_painter.setFont(font);
    const qreal lineHeight = measure.lineHeight();
    const qreal inside = height - Padding;
    qreal x = 0;
    for (int c = 0; c < cells.size(); ++c) {
      const QRectF cell(x, m_y, m_widths[c], height);
      if (header)
        m_painter.fillRect(cell, QColor(ExportStyle::HeaderRed, ExportStyle::HeaderGreen, ExportStyle::HeaderBlue));
      m_painter.drawRect(cell);
      const QVector<TTextLine> &lines = cells[c];
      const qsizetype shown = qMin(lines.size(), qsizetype(inside / lineHeight + 1e-6));
      qreal top = m_y + pt(PaddingPt) + (inside - qreal(shown) * lineHeight) / 2;
      for (qsizetype i = 0; i < shown; ++i, top += lineHeight) {
        // The header stays centred over its column; values read from the left.
        const qreal left = header ? (m_widths[c] - lines[i].width) / 2 : pt(PaddingPt);
        m_painter.drawText(QPointF(x + left, top + measure.ascent()), lines[i].text);
      }
      x += m_widths[c];
    }
    m_y += height;
  }

  QPdfWriter &m_writer;
  QPainter &m_painter;
  const TExportSnapshot &m_s;
  const QVector<qreal> &m_widths;
  const QVector<qreal> &m_cellWidths;
  QFont m_headerFont, m_dataFont;
  const TMeasure &m_header;
  const TMeasure &m_data;
  const TPageFrame &m_frame;
  QVector<QVector<TTextLine>> m_lines, m_headerLines;
  qreal m_headerHeight = 0;
  qreal m_y = 0;
  qreal m_top = 0, m_bottom = 0, m_pageHeight = 0;
  bool m_draw = false;
  int m_pages = 0;
};

class TPdfExportWriter final : public TExportWriter {
public:
  void write(const TExportSnapshot &s, const QString &path) const override {
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
      throw LarkspanError(QStringLiteral("PDF export needs the window system's fonts"));
    TExportOutput out(path);
    {
      QPdfWriter writer(&out.device());
      writer.setTitle(ExportStyle::title());
      writer.setCreator(QStringLiteral("Larkspan"));
      writer.setResolution(Resolution);

      QFont headerFont(QString::fromLatin1(ExportStyle::headerFontFamily()));
      headerFont.setPointSize(PdfHeaderFontSize);
      headerFont.setBold(true);
      headerFont.setStyleStrategy(QFont::PreferNoShaping);
      QFont dataFont(QString::fromLatin1(ExportStyle::headerFontFamily()));
      dataFont.setPointSize(PdfDataFontSize);
      dataFont.setStyleStrategy(QFont::PreferNoShaping);

      const QMarginsF margins(MarginMm, MarginMm, MarginMm, MarginMm);
      QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, margins, QPageLayout::Millimeter);
      const qreal portraitWidth = layout.paintRectPixels(Resolution).width();
      // Fonts are measured for the writer's resolution.
      const QFontMetricsF dataMetrics(dataFont, &writer);
      const QFontMetricsF headerMetrics(headerFont, &writer);
      const TMeasure data(dataMetrics), header(headerMetrics);
      const TTableMeasure measured = measureTable(s, data, header);
      // A table that would nearly fill a portrait page goes across a
      // landscape one, where its longer values keep to one line.
      if (naturalTotal(measured.need) > portraitWidth * 2 / 3)
        layout.setOrientation(QPageLayout::Landscape);
      TPageFrame frame;
      frame.title = cellText(s.titleLine).replace(QLatin1Char('\n'), QLatin1Char(' '));
      frame.font = dataFont;
      frame.font.setPointSize(PdfTitleFontSize);
      const QFontMetricsF frameMetrics(frame.font, &writer);
      frame.lineHeight = frameMetrics.height();
      frame.ascent = frameMetrics.ascent();
      const QRect paintRect = layout.paintRectPixels(Resolution);
      frame.title = frameMetrics.elidedText(frame.title, Qt::ElideRight, paintRect.width());
      const QVector<qreal> widths =
          columnWidths(measured, TPage{qreal(paintRect.width()), paintRect.height() - frame.head() - frame.foot(),
                                       data.lineHeight(), header.lineHeight()});
      if (!writer.setPageLayout(layout))
        throw LarkspanError(QStringLiteral("cannot set the PDF page layout"));

      QPainter painter;
      if (!painter.begin(&writer))
        throw LarkspanError(QStringLiteral("cannot start the PDF document"));
      QPen pen(Qt::black);
      pen.setWidthF(pt(LinePt));
      painter.setPen(pen);
      TPdfTable(writer, painter, s, widths, measured.cellWidths, headerFont, dataFont, header, data, frame).run();
      if (!painter.end())
        throw LarkspanError(QStringLiteral("cannot finish the PDF document"));
    }
    out.finish();
  }
};

} // namespace

std::unique_ptr<TExportWriter> makePdfExportWriter() {
  return std::make_unique<TPdfExportWriter>();
}
