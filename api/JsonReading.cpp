/*
 * Turns the exchange's list bodies into JSON values, either parsed whole or streamed one item of
 * "items" at a time, and reads their members with strict kind checks. The streaming path has two
 * parts: Outline finds where each value begins and ends by scanning bytes, and PieceParser hands
 * each piece to QJsonDocument. The text readers replace invalid code points and add the count to a
 * file-level counter. A ReplacementReport snapshots that counter on construction and reports the
 * difference when it is destroyed, so it must outlive the text() calls whose replacements it
 * should count.
 */
#include "JsonReading.h"

#include "LarkspanError.h"
#include "traces.h"
#include <exception>

#include <cstring>
#include <limits>
#include <QJsonDocument>
#include <QLocale>

namespace jsonread {

namespace {

// Names a kind for error messages. An absent member (Undefined) reads as "nothing".
QString kindName(const QJsonValue &v) {
  switch (v.type()) {
  case QJsonValue::Null:
    return QStringLiteral("null");
  case QJsonValue::Bool:
    return QStringLiteral("a boolean");
  case QJsonValue::Double:
    return QStringLiteral("a number");
  case QJsonValue::String:
    return QStringLiteral("a string");
  case QJsonValue::Array:
    return QStringLiteral("an array");
  case QJsonValue::Object:
    return QStringLiteral("an object");
  case QJsonValue::Undefined:
    break;
  }
  return QStringLiteral("nothing");
}

// An empty text counts as blank. QChar::isSpace also accepts Unicode separators, not just ASCII
// blanks.
bool blank(const QString &text) {
  for (QChar c : text)
    if (!c.isSpace())
      return false;
  return true;
}

// A JSON body shows its first non-blank byte at once; only a body that
// reaches a non-ASCII character first is decoded to tell (Unicode has
// blanks outside ASCII).
bool blankUtf8(const QByteArray &utf8) {
  for (const char c : utf8) {
    if (uchar(c) >= 0x80)
      return blank(QString::fromUtf8(utf8));
    if (!QChar::isSpace(uchar(c)))
      return false;
  }
  return true;
}

} // namespace

std::optional<QJsonObject> parseBody(const QString &text) {
  return parseBody(text.toUtf8());
}

std::optional<QJsonObject> parseBody(const QByteArray &utf8) {
  // Checking for blank first keeps an empty or white-space-only body apart from invalid JSON,
  // which throws below.
  if (blankUtf8(utf8))
    return std::nullopt;
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
  if (err.error != QJsonParseError::NoError)
    throw LarkspanError(QStringLiteral("Invalid JSON at offset %1: %2").arg(err.offset).arg(err.errorString()));
  if (!doc.isObject())
    throw LarkspanError(QStringLiteral("JSON object expected at top level"));
  return doc.object();
}

namespace {

// The blanks of JSON, the only bytes QJsonDocument skips between tokens.
bool isBlankByte(char c) {
  // These four bytes are the only insignificant white space JSON allows. A byte-order mark or a
  // Unicode blank is not among them, so such a body falls to Whole.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the values of a body begin and end, found without reading them:
// QJsonDocument reads each piece afterwards, and refuses what this lets by.
class Outline {
public:
  Outline(const char *begin, const char *end) : m_p(begin), m_end(end) {}

  const char *pos() const { return m_p; }
  bool atEnd() const { return m_p == m_end; }
  void skipBlanks() {
    while (m_p < m_end && isBlankByte(*m_p))
      ++m_p;
  }
  // Consumes the byte only when it matches; at the end it returns false and does not move.
  bool take(char c) {
    if (m_p == m_end || *m_p != c)
      return false;
    ++m_p;
    return true;
  }

  // Past the closing quote of the string that starts here: the first quote
  // after an even run of backslashes.
  bool skipString() {
    if (!take('"'))
      return false;
    for (;;) {
      // Each round jumps to the next quote and counts the backslashes just before it; the backward
      // count stops at the current position. For "a\"b", the quote after a has one backslash, an
      // odd number, so the search goes on. The next quote has none and ends the string.
      const void *found = memchr(m_p, '"', size_t(m_end - m_p));
      if (!found)
        return false;
      const char *quote = static_cast<const char *>(found);
      const char *q = quote;
      while (q > m_p && q[-1] == '\\')
        --q;
      m_p = quote + 1;
      if ((quote - q) % 2 == 0)
        return true;
    }
  }

  // Past the value that starts here: a string, a bracketed run (brackets
  // counted outside strings, their kinds left to the parser), or a word.
  bool skipValue() {
    // At the end there is no value, so this returns false.
    if (m_p == m_end)
      return false;
    if (*m_p == '"')
      return skipString();
    if (*m_p == '{' || *m_p == '[') {
      // Brackets of both kinds share one depth counter, so a mismatched "{]" still closes here.
      // The piece parser then rejects it.
      qsizetype depth = 0;
      while (m_p < m_end) {
        const char c = *m_p;
        if (c == '"') {
          if (!skipString())
            return false;
          continue;
        }
        ++m_p;
        if (c == '{' || c == '[')
          ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
          return true;
      }
      return false;
    }
    // A word runs up to a blank or a delimiter: a number, true, false, null, or anything the
    // parser will refuse later. An empty word fails.
    const char *start = m_p;
    while (m_p < m_end && !isBlankByte(*m_p) && !isDelimiter(*m_p))
      ++m_p;
    return m_p != start;
  }

private:
  static bool isDelimiter(char c) {
    switch (c) {
    case ',':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}':
    case '"':
      return true;
    default:
      return false;
    }
  }

  const char *m_p;
  const char *m_end;
};

// Parses one piece of a body between a head and a tail that put it where
// the body has it, in a buffer kept from piece to piece.
class PieceParser {
public:
  // The head and tail wrap the piece so it forms a whole document at the nesting depth it has in
  // the body. An item goes inside {"items":[ ]}, and a member, key included, goes inside { }.
  bool parse(const char *head, const char *begin, const char *end, const char *tail) {
    m_buffer.resize(0);
    m_buffer.append(head).append(begin, end - begin).append(tail);
    QJsonParseError err;
    m_doc = QJsonDocument::fromJson(m_buffer, &err);
    return err.error == QJsonParseError::NoError;
  }
  const QJsonDocument &document() const { return m_doc; }

private:
  QByteArray m_buffer;
  QJsonDocument m_doc;
};

} // namespace

ItemsPass forEachItem(const QByteArray &utf8, const std::function<bool(const QJsonValue &)> &onItem) {
  if (blankUtf8(utf8))
    return ItemsPass::NoDocument;
  Outline body(utf8.constData(), utf8.constData() + utf8.size());
  PieceParser piece;
  const QLatin1String itemsKey("items");
  bool itemsSeen = false;
  bool handing = true;

  body.skipBlanks();
  // Anything but an object after the blanks, a byte-order mark included, leaves the body to the
  // whole parse.
  if (!body.take('{'))
    return ItemsPass::Whole;
  body.skipBlanks();
  for (;;) {
    const char *keyBegin = body.pos();
    // An empty object or a trailing comma puts a closing brace where a key is due, so the key
    // fails here and the result is Whole.
    if (!body.skipString())
      return ItemsPass::Whole;
    // pos() is past the closing quote, so the key bytes are the slice without its two quotes:
    // length pos - begin - 2.
    const QByteArrayView key(keyBegin + 1, body.pos() - keyBegin - 2);
    // An escaped key could spell "items" in another form, or clash with it, so only the whole
    // parse can judge it.
    if (key.contains('\\'))
      return ItemsPass::Whole; // its text is the parser's to say
    body.skipBlanks();
    if (!body.take(':'))
      return ItemsPass::Whole;
    body.skipBlanks();
    if (key == QByteArrayView("items")) {
      if (itemsSeen || !body.take('['))
        return ItemsPass::Whole;
      itemsSeen = true;
      body.skipBlanks();
      // An empty array "[]" gives no items but still counts as the items member.
      if (!body.take(']')) {
        for (;;) {
          const char *itemBegin = body.pos();
          // Every item is parsed, even after onItem declines. A Read result therefore still
          // vouches that the whole array is valid.
          if (!body.skipValue() || !piece.parse("{\"items\":[", itemBegin, body.pos(), "]}"))
            return ItemsPass::Whole;
          if (handing)
            handing = onItem(piece.document().object().value(itemsKey).toArray().at(0));
          body.skipBlanks();
          if (body.take(',')) {
            body.skipBlanks();
            continue;
          }
          if (body.take(']'))
            break;
          return ItemsPass::Whole;
        }
      }
    } else if (!body.skipValue() || !piece.parse("{", keyBegin, body.pos(), "}")) {
      return ItemsPass::Whole;
    }
    body.skipBlanks();
    if (body.take(',')) {
      body.skipBlanks();
      continue;
    }
    if (body.take('}'))
      break;
    return ItemsPass::Whole;
  }
  body.skipBlanks();
  // Bytes other than blanks after the closing brace, or a body with no items member, give Whole.
  return body.atEnd() && itemsSeen ? ItemsPass::Read : ItemsPass::Whole;
}

namespace {
// Running total of replacements made by text(). Each ReplacementReport reads it and then restores
// it.
qint64 replacedSoFar = 0;
} // namespace

// The copy is made only at the first bad code unit; until then clean stays null. A text with
// nothing to replace is returned as it came.
QString withoutInvalidCodePoints(const QString &text, qint64 *replaced) {
  qint64 count = 0;
  QString clean;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    // isNull on a QChar means U+0000, the NUL code point.
    bool bad = c.isNull();
    if (c.isHighSurrogate())
      bad = i + 1 >= n || !text.at(i + 1).isLowSurrogate();
    else if (c.isLowSurrogate())
      bad = i == 0 || !text.at(i - 1).isHighSurrogate();
    if (!bad)
      continue;
    if (clean.isNull())
      clean = text;
    clean[i] = QChar(QChar::ReplacementCharacter);
    ++count;
  }
  if (replaced)
    *replaced = count;
  return count ? clean : text;
}

// Takes the counter as it stands now. Only the replacements made while this report lives are its
// own.
ReplacementReport::ReplacementReport(const char *list) : m_list(list), m_before(replacedSoFar) {}

ReplacementReport::~ReplacementReport() {
  const qint64 count = replacedSoFar - m_before;
  // Restoring the counter keeps an enclosing report from counting these replacements again.
  replacedSoFar = m_before;
  // No trace line is written while an exception unwinds, that is, when the list failed to load.
  if (count > 0 && std::uncaught_exceptions() == 0)
    TraceLine(QStringLiteral("Replaced %1 invalid characters (lone surrogate or NUL) with U+FFFD in the %2 list")
                  .arg(count)
                  .arg(QLatin1String(m_list)));
}

// Null and absent both read as false, unlike array(), which throws on null.
bool present(const QJsonObject &object, QLatin1String key) {
  const QJsonValue v = object.value(key);
  return !v.isUndefined() && !v.isNull();
}

QString text(const QJsonValue &v, QLatin1String what) {
  switch (v.type()) {
  case QJsonValue::Undefined:
  case QJsonValue::Null:
    return QString();
  case QJsonValue::String: {
    qint64 replaced = 0;
    QString clean = withoutInvalidCodePoints(v.toString(), &replaced);
    // The replacements made here feed the counter that a living ReplacementReport reports.
    replacedSoFar += replaced;
    return clean;
  }
  case QJsonValue::Bool:
    return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  case QJsonValue::Double: {
    // toInteger gives the sentinel when the number is not an exact integer within qint64. So 3.0
    // reads as "3", 0.1 as "0.1", and 1e20 takes the shortest 'g' form, "1e+20".
    constexpr qint64 none = std::numeric_limits<qint64>::min();
    const qint64 i = v.toInteger(none);
    if (i != none)
      return QString::number(i);
    return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
  }
  case QJsonValue::Array:
  case QJsonValue::Object:
    break;
  }
  // Arrays and objects have no text form. The message names the member and the kind it holds.
  throw LarkspanError(QStringLiteral("\"%1\" holds %2, not a text").arg(what, kindName(v)));
}

QString text(const QJsonObject &object, QLatin1String key) {
  return text(object.value(key), key);
}

QJsonArray array(const QJsonObject &object, QLatin1String key) {
  const QJsonValue v = object.value(key);
  // Only an absent member reads as empty; a null one throws below.
  if (v.isUndefined())
    return QJsonArray();
  if (!v.isArray())
    throw LarkspanError(QStringLiteral("\"%1\" holds %2, not an array").arg(key, kindName(v)));
  return v.toArray();
}

QJsonObject object(const QJsonValue &v, QLatin1String what) {
  // An absent value is reported as "nothing", through kindName.
  if (!v.isObject())
    throw LarkspanError(QStringLiteral("%1 is %2, not an object").arg(what, kindName(v)));
  return v.toObject();
}

} // namespace jsonread
