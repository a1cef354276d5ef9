#pragma once
// How the list loaders read the exchange's JSON: an absent member and a null
// one are alike when read as text; a number reads as its decimal form, true
// and false as "true" and "false"; an absent array reads as empty; null or
// another kind where an array, an object or a text is read throws
// LarkspanError.

#include <functional>
#include <optional>
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace jsonread {

// A list body: std::nullopt when the text is empty or only white space (no
// document); throws when it is not JSON or its top level is not an object.
std::optional<QJsonObject> parseBody(const QString &text);
// The same for a body already in UTF-8, parsed without a copy.
std::optional<QJsonObject> parseBody(const QByteArray &utf8);

// How a list body's items were read by forEachItem.
enum class ItemsPass {
  NoDocument, // empty or blank body
  Read,       // every item went to the callback (until it declined), and the whole body is valid JSON
  Whole,      // anything else: what the callback got is to be dropped, and the body parsed whole
};

// Reads the "items" array of a list body one item at a time, so that a list
// of tens of megabytes never exists as one document (whose tree would take
// several times the body). Each item is parsed by QJsonDocument at the same
// nesting depth as in the whole body, and every other member of the top
// level is parsed too, so Read means the whole body parses as an object
// whose single "items" member is an array holding these items. onItem gets
// them in order until it returns false; the items after that are still
// parsed, only not handed over. Whole covers every body this cannot vouch
// for: not JSON, another top level, no "items" or one that is no array,
// "items" twice, a top-level key with escapes, a byte-order mark; parseBody
// then gives the exact error, or the same document.
ItemsPass forEachItem(const QByteArray &utf8, const std::function<bool(const QJsonValue &item)> &onItem);

// Texts are read with every lone surrogate and NUL replaced by U+FFFD, once,
// here: such code points would make strict readers refuse a whole exported
// file and cut an xlsx cell. While a ReplacementReport lives, the
// replacements are counted; when it ends, one trace line says how many there
// were in its list (none when there were none).
class ReplacementReport {
public:
  explicit ReplacementReport(const char *list);
  ~ReplacementReport();
  ReplacementReport(const ReplacementReport &) = delete;
  ReplacementReport &operator=(const ReplacementReport &) = delete;

private:
  const char *m_list;
  qint64 m_before;
};
// The text with lone surrogates and NUL replaced by U+FFFD; `replaced`
// receives how many were.
QString withoutInvalidCodePoints(const QString &text, qint64 *replaced = nullptr);

// Absent or null member: false.
bool present(const QJsonObject &object, QLatin1String key);
QString text(const QJsonObject &object, QLatin1String key);
QString text(const QJsonValue &value, QLatin1String what);
QJsonArray array(const QJsonObject &object, QLatin1String key);
QJsonObject object(const QJsonValue &value, QLatin1String what);

} // namespace jsonread
