/*
 * An in-memory table of nullable text fields, stored column by column, with one sort field and a
 * filter of LIKE conditions joined by AND. Setters only record their settings and mark the derived
 * state dirty. visibleRows then rebuilds the sort order (with collation keys built lazily per
 * field) and the filtered rows in one pass, on demand. A row is always named by its storage index;
 * the visible list gives those indexes in sort order, after the filter. An invalid filter or sort
 * specification throws and leaves the previous one in force.
 */
#include "MemTable.h"

#include "LarkspanError.h"

#include <QCollatorSortKey>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// One element of a LIKE pattern, as written.
struct LikeToken {
  enum Kind { Literal, AnyOne, AnyRun } kind = Literal;
  // kind says what the element matches: AnyOne is one character, AnyRun any run of characters, and
  // Literal the code point in cp.
  char32_t cp = 0; // a literal; folded like the values before matching
};

struct LikeCondition {
  // Index into the table's fields.
  int field = -1;
  std::vector<LikeToken> tokens;
};

char32_t codePointAt(const QChar *s, qsizetype n, qsizetype i, qsizetype *next) {
  // A lone surrogate is returned as its own code unit and advances by one, so malformed text still
  // matches code unit by code unit.
  const char16_t u = s[i].unicode();
  if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
    *next = i + 2;
    return QChar::surrogateToUcs4(u, s[i + 1].unicode());
  }
  *next = i + 1;
  return u;
}

// What a fold returns for an accent mark: the mark is skipped, in the values
// and in the pattern alike.
constexpr char32_t Skipped = 0xFFFF;

// Accents are the marks of the combining diacritical blocks only: vowel
// signs and other marks that make another letter in their script stay.
bool isAccentMark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// The letter without its accents: its canonical decomposition, followed as
// long as it is one letter and accent marks. Letters with a stroke have no
// decomposition but are searched as their plain letter too.
char32_t baseLetter(char32_t c) {
  switch (c) {
  case U'Ł':
    return U'L';
  case U'ł':
    return U'l';
  case U'Ø':
    return U'O';
  case U'ø':
    return U'o';
  case U'Đ':
    return U'D';
  case U'đ':
    return U'd';
  case U'Ħ':
    return U'H';
  case U'ħ':
    return U'h';
  default:
    break;
  }
  // Each round follows one canonical decomposition while it is only the first part plus accent
  // marks. "é" decomposes to "e" and U+0301 and gives "e". "ǖ" goes to "ü" plus a macron, then to
  // "u".
  while (QChar::decompositionTag(c) == QChar::Canonical) {
    const QString parts = QChar::decomposition(c);
    qsizetype i = 0;
    const char32_t first = codePointAt(parts.constData(), parts.size(), i, &i);
    while (i < parts.size())
      if (!isAccentMark(codePointAt(parts.constData(), parts.size(), i, &i)))
        return c;
    c = first;
  }
  return c;
}

// Accent-free simple case folding of every basic-plane character, computed
// once for the program: a keystroke folds each character of 20,000 values
// with one look-up.
const char16_t *accentCaseFoldTable() {
  static const std::unique_ptr<char16_t[]> table = [] {
    // One entry for each of the 65,536 basic-plane code points. The function-local static is built
    // once, on first use.
    auto t = std::make_unique<char16_t[]>(0x10000);
    for (char32_t c = 0; c < 0x10000; ++c) {
      if (isAccentMark(c) || c == Skipped) {
        t[c] = char16_t(Skipped);
        continue;
      }
      const char32_t f = QChar::toCaseFolded(baseLetter(c));
      // A fold outside the basic plane cannot fit a char16_t. That character, like one folding to
      // the Skipped mark, keeps its own value.
      t[c] = f < 0x10000 && f != Skipped ? char16_t(f) : char16_t(c);
    }
    return t;
  }();
  return table.get();
}

// The comparisons the filter can make, one fold per character each.
struct ExactFold {
  char32_t operator()(char32_t c) const { return c; }
};
struct CaseFold {
  char32_t operator()(char32_t c) const {
    // An ASCII fast path: only A–Z change, by 32, to a–z.
    if (c < 0x80)
      return c >= U'A' && c <= U'Z' ? c + 32 : c;
    return QChar::toCaseFolded(c);
  }
};
struct AccentFold {
  char32_t operator()(char32_t c) const {
    if (c < 0x80)
      return c;
    return isAccentMark(c) ? Skipped : baseLetter(c);
  }
};
struct AccentCaseFold {
  const char16_t *table = accentCaseFoldTable();
  // Outside the basic plane this fold does case folding only, without accent removal.
  char32_t operator()(char32_t c) const { return c < 0x10000 ? table[c] : QChar::toCaseFolded(c); }
};

// The pattern with its literals folded as the values will be; marks that
// fold away are dropped.
template <typename Fold> std::vector<LikeToken> foldPattern(const std::vector<LikeToken> &tokens, Fold fold) {
  // Dropping a mark can leave two "%" side by side, and they are merged. The pattern '%' + U+0301
  // + '%' becomes a single AnyRun under an accent fold.
  std::vector<LikeToken> out;
  out.reserve(tokens.size());
  for (LikeToken t : tokens) {
    if (t.kind == LikeToken::Literal) {
      t.cp = fold(t.cp);
      if (t.cp == Skipped)
        continue;
    } else if (t.kind == LikeToken::AnyRun && !out.empty() && out.back().kind == LikeToken::AnyRun) {
      continue;
    }
    out.push_back(t);
  }
  return out;
}

// Wildcard match over code points ("_" is one character, also outside the
// basic plane; a mark that folds away belongs to the character before it).
// Greedy with one back-track point: linear for the patterns the filter bar
// builds, at worst value length × pattern length.
template <typename Fold> bool likeMatch(const std::vector<LikeToken> &tok, const QString &value, Fold fold) {
  // Trace of "a%c" on "abc": 'a' matches. At 'b', the % records starP=1 and starI=1, then 'b'
  // fails against 'c'. The % takes 'b', so i moves to 2, and 'c' matches. At the end p == m, so
  // the result is true.
  const QChar *s = value.constData();
  const qsizetype n = value.size();
  const size_t m = tok.size();
  size_t p = 0;
  qsizetype i = 0;
  size_t starP = size_t(-1);
  qsizetype starI = 0;
  while (i < n) {
    qsizetype next;
    const char32_t c = fold(codePointAt(s, n, i, &next));
    // A mark that folds away is consumed without a token, so a decomposed "é" matches the literal
    // e under an accent fold.
    if (c == Skipped) {
      i = next;
      continue;
    }
    if (p < m) {
      const LikeToken &t = tok[p];
      if (t.kind == LikeToken::AnyRun) {
        starP = p++;
        starI = i;
        continue;
      }
      if (t.kind == LikeToken::AnyOne || c == t.cp) {
        i = next;
        ++p;
        continue;
      }
    }
    // A failure with no earlier "%" to fall back on is final.
    if (starP == size_t(-1))
      return false;
    p = starP + 1;
    // Backtracking lets the last "%" absorb one more code point (a surrogate pair counts as one)
    // and retries the tokens after it.
    codePointAt(s, n, starI, &starI);
    i = starI;
  }
  // Trailing "%" tokens match the empty rest; any other token left over means no match.
  while (p < m && tok[p].kind == LikeToken::AnyRun)
    ++p;
  return p == m;
}

bool isBlank(QChar c) {
  // Only these ASCII blanks separate the parts of a filter.
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool isIdentStart(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool isIdentChar(QChar c) {
  return isIdentStart(c) || (c >= u'0' && c <= u'9');
}

// Case-insensitive keyword at pos, not followed by a name character;
// advances pos past it.
bool takeKeyword(const QString &text, qsizetype &pos, QLatin1String word) {
  // "like" and "LIKE" are both accepted; "LIKEx" is not, because a name character follows the
  // word.
  if (pos + word.size() > text.size())
    return false;
  if (QStringView(text).mid(pos, word.size()).compare(word, Qt::CaseInsensitive) != 0)
    return false;
  const qsizetype end = pos + word.size();
  if (end < text.size() && isIdentChar(text[end]))
    return false;
  pos = end;
  return true;
}

} // namespace

struct TMemTable::Impl {
  QVector<TMemField> fields;
  // Column-wise storage: one vector of texts and one of null flags per
  // field. A sort compares one column; a filter reads a few.
  QVector<QVector<QString>> values;
  // Null flags are kept apart from the values: a null stores an empty QString, and the flag tells
  // it from a set empty text.
  QVector<std::vector<bool>> nulls;
  int rows = 0;

  QString sortSpec;
  // -1 leaves rows in storage order.
  int sortField = -1;
  bool sortDescending = false;
  // Without a collator, every field sorts in text order.
  std::optional<QCollator> collator;
  std::vector<bool> textOrder; // per field: sorted in text order despite the collator
  // -1, or any negative value, means no tie field.
  int tieField = -1;
  // Per field, one collation key per row; empty until a sort needs it.
  mutable std::vector<std::vector<QCollatorSortKey>> keys;

  QString filterText;
  std::vector<LikeCondition> conditions;
  // The conditions apply only while this is on, so they can stay parsed while switched off.
  bool filtered = false;
  bool caseInsensitive = false;
  bool accentInsensitive = false;

  // order and visible are mutable because the const visibleRows rebuilds them.
  mutable QVector<int> order;   // storage indexes in sort order
  mutable QVector<int> visible; // order through the filter
  mutable bool orderDirty = true;
  mutable bool visibleDirty = true;

  void rowsChanged() {
    orderDirty = true;
    visibleDirty = true;
  }

  void checkRow(int row) const {
    if (row < 0 || row >= rows)
      throw LarkspanError(QStringLiteral("Row %1 out of range (%2 rows)").arg(row).arg(rows));
  }
  void checkField(int f) const {
    if (f < 0 || f >= fields.size())
      throw LarkspanError(
          QStringLiteral("Field %1 out of range (%2 fields)").arg(f).arg(fields.size()));
  }

  // A field's keys are dropped whenever its values, the row count or the collator change; sortKeys
  // rebuilds them on demand.
  void dropKeys(int field) {
    if (!keys[size_t(field)].empty())
      keys[size_t(field)] = {};
  }
  void dropAllKeys() {
    for (int f = 0; f < fields.size(); ++f)
      dropKeys(f);
  }
  const std::vector<QCollatorSortKey> &sortKeys(int field) const;
  int tieCompare(int a, int b) const;

  void rebuildOrder() const;
  void rebuildVisible() const;
  template <typename Fold> void filterRows(Fold fold) const;
  std::vector<LikeCondition> parseFilter(const QString &text, const TMemTable &table) const;
};

const std::vector<QCollatorSortKey> &TMemTable::Impl::sortKeys(int field) const {
  std::vector<QCollatorSortKey> &k = keys[size_t(field)];
  // With no rows, the keys stay empty and are checked again on each call. The collator must be
  // set; rebuildOrder calls this only when it is.
  if (k.empty() && rows > 0) {
    k.reserve(size_t(rows));
    for (const QString &text : values[field])
      k.push_back(collator->sortKey(text));
  }
  return k;
}

int TMemTable::Impl::tieCompare(int a, int b) const {
  if (tieField < 0)
    return 0;
  const QString &x = values[tieField][a];
  const QString &y = values[tieField][b];
  // The shorter text comes first, then code units are compared. Digit-only ids without leading
  // zeros thus sort numerically: "9" before "10".
  if (x.size() != y.size())
    return x.size() < y.size() ? -1 : 1;
  return QString::compare(x, y, Qt::CaseSensitive);
}

// Text order: texts compared by their Unicode simple case folding, code unit
// by code unit, independent of the locale; texts that fold alike are ordered
// by their exact code units. Digits are plain characters, so "100" < "20" <
// "3". A null value sorts as the empty text. Collated fields compare by sort
// keys first. Rows still equal follow the tie field, then keep their storage
// order (stable sort); the direction turns only the texts' order round.
void TMemTable::Impl::rebuildOrder() const {
  order.resize(rows);
  for (int i = 0; i < rows; ++i)
    order[i] = i;
  if (sortField >= 0) {
    const QVector<QString> &col = values[sortField];
    const int sign = sortDescending ? -1 : 1;
    if (collator && !textOrder[size_t(sortField)]) {
      const std::vector<QCollatorSortKey> &k = sortKeys(sortField);
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        // Texts that collate alike fall back to exact code units, so their order does not depend
        // on storage.
        int c = k[size_t(a)].compare(k[size_t(b)]);
        if (c == 0)
          c = QString::compare(col[a], col[b], Qt::CaseSensitive);
        c *= sign;
        if (c == 0)
          c = tieCompare(a, b);
        return c < 0;
      });
    } else {
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const QString &x = col[a];
        const QString &y = col[b];
        int c = QString::compare(x, y, Qt::CaseInsensitive);
        if (c == 0)
          c = QString::compare(x, y, Qt::CaseSensitive);
        c *= sign;
        if (c == 0)
          c = tieCompare(a, b);
        return c < 0;
      });
    }
  }
  orderDirty = false;
  // Visible rows are built from order, so they are stale once order changes.
  visibleDirty = true;
}

void TMemTable::Impl::rebuildVisible() const {
  if (orderDirty)
    rebuildOrder();
  if (!filtered || conditions.empty()) {
    // With no active filter, visible shares order's data.
    visible = order; // implicitly shared, no copy
  } else if (accentInsensitive) {
    if (caseInsensitive)
      filterRows(AccentCaseFold());
    else
      filterRows(AccentFold());
  } else if (caseInsensitive) {
    filterRows(CaseFold());
  } else {
    filterRows(ExactFold());
  }
  visibleDirty = false;
}

template <typename Fold> void TMemTable::Impl::filterRows(Fold fold) const {
  struct Folded {
    const QVector<QString> *column;
    std::vector<LikeToken> tokens;
  };
  std::vector<Folded> folded;
  // Patterns are folded once per rebuild, not once per row.
  folded.reserve(conditions.size());
  for (const LikeCondition &c : conditions)
    folded.push_back({&values[c.field], foldPattern(c.tokens, fold)});
  visible.clear();
  visible.reserve(order.size());
  // Rows keep their sort order. A row must match every condition, and checking stops at the first
  // one that fails.
  for (int row : std::as_const(order)) {
    bool pass = true;
    for (const Folded &c : folded) {
      if (!likeMatch(c.tokens, (*c.column)[row], fold)) {
        pass = false;
        break;
      }
    }
    if (pass)
      visible.append(row);
  }
}

std::vector<LikeCondition> TMemTable::Impl::parseFilter(const QString &text,
                                                        const TMemTable &table) const {
  // Positions are reported from 1, and the message also quotes the whole expression.
  auto fail = [&text](const QString &what, qsizetype pos) -> LarkspanError {
    return LarkspanError(QStringLiteral("Invalid filter at position %1: %2 in: %3")
                             .arg(pos + 1)
                             .arg(what, text));
  };
  std::vector<LikeCondition> result;
  qsizetype pos = 0;
  const qsizetype n = text.size();
  auto skipBlanks = [&] {
    while (pos < n && isBlank(text[pos]))
      ++pos;
  };
  skipBlanks();
  // A blank or empty filter parses to no conditions, which shows every row.
  if (pos == n)
    return result;
  for (;;) {
    // The grammar is: name LIKE 'pattern', optionally followed by AND and another condition, and
    // so on. A name starts with an ASCII letter or an underscore.
    if (pos >= n || !isIdentStart(text[pos]))
      throw fail(QStringLiteral("field name expected"), pos);
    const qsizetype nameStart = pos;
    while (pos < n && isIdentChar(text[pos]))
      ++pos;
    const QString name = text.mid(nameStart, pos - nameStart);
    LikeCondition cond;
    // findField ignores case, so "price" finds a field named Price.
    cond.field = table.findField(name);
    if (cond.field < 0)
      throw fail(QStringLiteral("unknown field \"%1\"").arg(name), nameStart);
    // A name must be followed by a blank before LIKE; "name'x'" fails here.
    if (pos >= n || !isBlank(text[pos]))
      throw fail(QStringLiteral("LIKE expected"), pos);
    skipBlanks();
    if (!takeKeyword(text, pos, QLatin1String("LIKE")))
      throw fail(QStringLiteral("LIKE expected"), pos);
    skipBlanks();
    if (pos >= n || text[pos] != u'\'')
      throw fail(QStringLiteral("quoted pattern expected"), pos);
    const qsizetype quotePos = pos++;
    bool closed = false;
    while (pos < n) {
      qsizetype next;
      const char32_t c = codePointAt(text.constData(), n, pos, &next);
      if (c == U'\'') {
        // A doubled quote is a literal quote: 'it''s' gives i, t, ', s. There is no other escape,
        // so "%" and "_" always act as wildcards.
        if (next < n && text[next] == u'\'') {
          cond.tokens.push_back({LikeToken::Literal, U'\''});
          pos = next + 1;
          continue;
        }
        pos = next;
        closed = true;
        break;
      }
      if (c == U'%') {
        // Consecutive "%" signs collapse into a single AnyRun.
        if (cond.tokens.empty() || cond.tokens.back().kind != LikeToken::AnyRun)
          cond.tokens.push_back({LikeToken::AnyRun, 0});
      } else if (c == U'_') {
        cond.tokens.push_back({LikeToken::AnyOne, 0});
      } else {
        cond.tokens.push_back({LikeToken::Literal, c});
      }
      pos = next;
    }
    if (!closed)
      throw fail(QStringLiteral("unterminated pattern"), quotePos);
    result.push_back(std::move(cond));
    skipBlanks();
    if (pos == n)
      return result;
    if (!takeKeyword(text, pos, QLatin1String("AND")))
      throw fail(QStringLiteral("AND or end expected"), pos);
    // AND must be followed by a blank; "ANDx" is already refused by takeKeyword.
    if (pos >= n || !isBlank(text[pos]))
      throw fail(QStringLiteral("blank expected after AND"), pos);
    skipBlanks();
  }
}

TMemTable::TMemTable() : d(new Impl) {}

// d is owned by the table and freed here.
TMemTable::~TMemTable() {
  delete d;
}

int TMemTable::addField(const QString &name, int size, const QString &displayLabel) {
  if (name.isEmpty())
    throw LarkspanError(QStringLiteral("A field needs a name"));
  // Names are unique regardless of case, because findField ignores case.
  if (findField(name) >= 0)
    throw LarkspanError(QStringLiteral("Duplicate field name: %1").arg(name));
  d->fields.append(TMemField{name, size, displayLabel});
  // A new column holds one null value for each existing row, so all columns keep the same length.
  d->values.append(QVector<QString>(d->rows));
  d->nulls.append(std::vector<bool>(size_t(d->rows), true));
  d->textOrder.push_back(false);
  d->keys.emplace_back();
  return int(d->fields.size() - 1);
}

int TMemTable::fieldCount() const {
  return int(d->fields.size());
}

const TMemField &TMemTable::field(int index) const {
  d->checkField(index);
  return d->fields[index];
}

int TMemTable::findField(const QString &name) const {
  for (int i = 0; i < d->fields.size(); ++i)
    if (d->fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
      return i;
  return -1;
}

int TMemTable::fieldIndex(const QString &name) const {
  const int i = findField(name);
  if (i < 0)
    throw LarkspanError(QStringLiteral("Field '%1' not found").arg(name));
  return i;
}

int TMemTable::appendRow() {
  for (int f = 0; f < d->fields.size(); ++f) {
    d->values[f].append(QString());
    d->nulls[f].push_back(true);
  }
  // All key vectors are sized to the old row count, so every field's keys are dropped.
  d->dropAllKeys();
  d->rowsChanged();
  // Returns the new row's index, then counts it.
  return d->rows++;
}

// Only capacity changes; rowCount stays the same.
void TMemTable::reserveRows(int rows) {
  for (int f = 0; f < d->fields.size(); ++f) {
    d->values[f].reserve(rows);
    d->nulls[f].reserve(size_t(rows));
  }
}

void TMemTable::setValue(int row, int field, const QString &value) {
  d->checkRow(row);
  d->checkField(field);
  d->values[field][row] = value;
  d->nulls[field][size_t(row)] = false;
  // Only this field's collation keys go stale.
  d->dropKeys(field);
  d->rowsChanged();
}

void TMemTable::setNull(int row, int field) {
  d->checkRow(row);
  d->checkField(field);
  d->values[field][row] = QString();
  d->nulls[field][size_t(row)] = true;
  d->dropKeys(field);
  d->rowsChanged();
}

bool TMemTable::isNull(int row, int field) const {
  d->checkRow(row);
  d->checkField(field);
  return d->nulls[field][size_t(row)];
}

const QString &TMemTable::value(int row, int field) const {
  d->checkRow(row);
  d->checkField(field);
  return d->values[field][row];
}

std::optional<QString> TMemTable::valueOrNull(int row, int field) const {
  // isNull checks the row and field range before the value is read.
  if (isNull(row, field))
    return std::nullopt;
  return d->values[field][row];
}

int TMemTable::rowCount() const {
  return d->rows;
}

// Fields and the sort and filter settings stay; only the rows go.
void TMemTable::clearRows() {
  for (int f = 0; f < d->fields.size(); ++f) {
    d->values[f].clear();
    d->nulls[f].clear();
  }
  d->rows = 0;
  d->dropAllKeys();
  d->rowsChanged();
}

// spec is a field name, optionally followed by ":A" or ":D" (either case); "price:d" sorts
// descending. The name is not trimmed, so "price :D" looks for "price " and throws.
void TMemTable::setIndexFieldNames(const QString &spec) {
  if (spec.isEmpty()) {
    d->sortSpec.clear();
    d->sortField = -1;
    d->sortDescending = false;
    // Setting only orderDirty is enough, since visibleRows checks it and rebuildOrder then marks
    // visible as dirty.
    d->orderDirty = true;
    return;
  }
  QString name = spec;
  bool descending = false;
  const qsizetype colon = spec.indexOf(u':');
  if (colon >= 0) {
    const QString suffix = spec.mid(colon + 1);
    if (suffix.compare(QLatin1String("D"), Qt::CaseInsensitive) == 0)
      descending = true;
    else if (suffix.compare(QLatin1String("A"), Qt::CaseInsensitive) != 0)
      throw LarkspanError(QStringLiteral("Invalid sort specification: %1").arg(spec));
    name = spec.left(colon);
  }
  const int f = findField(name);
  if (f < 0)
    throw LarkspanError(QStringLiteral("Sort field '%1' not found").arg(name));
  d->sortSpec = spec;
  d->sortField = f;
  d->sortDescending = descending;
  d->orderDirty = true;
}

QString TMemTable::indexFieldNames() const {
  return d->sortSpec;
}

void TMemTable::setCollator(const QCollator &collator) {
  d->collator = collator;
  // Keys built with the old collator no longer compare correctly against new ones.
  d->dropAllKeys();
  d->orderDirty = true;
}

void TMemTable::setTextOrder(int field, bool on) {
  d->checkField(field);
  d->textOrder[size_t(field)] = on;
  d->orderDirty = true;
}

void TMemTable::setTieField(int field) {
  if (field >= 0)
    d->checkField(field);
  d->tieField = field;
  d->orderDirty = true;
}

void TMemTable::setFilter(const QString &expression) {
  // Parsing comes before any assignment, so a throw leaves the previous conditions and text in
  // place.
  std::vector<LikeCondition> parsed = d->parseFilter(expression, *this);
  d->conditions = std::move(parsed);
  d->filterText = expression;
  d->visibleDirty = true;
}

QString TMemTable::filter() const {
  return d->filterText;
}

void TMemTable::setFiltered(bool on) {
  // Only a real change marks the rows dirty, so repeated calls with the same value cost no
  // rebuild.
  if (d->filtered != on) {
    d->filtered = on;
    d->visibleDirty = true;
  }
}

bool TMemTable::filtered() const {
  return d->filtered;
}

void TMemTable::setFilterCaseInsensitive(bool on) {
  if (d->caseInsensitive != on) {
    d->caseInsensitive = on;
    d->visibleDirty = true;
  }
}

bool TMemTable::filterCaseInsensitive() const {
  return d->caseInsensitive;
}

void TMemTable::setFilterAccentInsensitive(bool on) {
  if (d->accentInsensitive != on) {
    d->accentInsensitive = on;
    d->visibleDirty = true;
  }
}

bool TMemTable::filterAccentInsensitive() const {
  return d->accentInsensitive;
}

const QVector<int> &TMemTable::visibleRows() const {
  // The returned vector is the cached one. A later change followed by another call rewrites it in
  // place.
  if (d->orderDirty || d->visibleDirty)
    d->rebuildVisible();
  return d->visible;
}
