/*
 * Reads one value out of a JSON text whose top level is an object and returns it as text. A dotted
 * path walks nested objects member by member and converts whatever it ends on. A plain name
 * returns only an object or array member, as compact JSON. Blank text gives Default; text that
 * fails to parse, or has another top level, throws LarkspanError.
 */
#include "JsonPath.h"

#include "LarkspanError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString JsonValueByPath(const QString &Text, const QString &Path, const QString &Default) {
  if (Text.trimmed().isEmpty())
    return Default;
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(Text.toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError)
    throw LarkspanError(
        QStringLiteral("JSON parse error at offset %1: %2").arg(parseError.offset).arg(parseError.errorString()));
  if (!doc.isObject())
    throw LarkspanError(QStringLiteral("JSON text is not an object"));
  const QJsonObject top = doc.object();

  if (Path.contains(QLatin1Char('.'))) {
    QJsonValue value = top;
    for (const QString &part : Path.split(QLatin1Char('.'))) {
      // A null met before the path ends reads as an empty text, not as Default: for "a.b" on
      // {"a":null}, the result is an empty string.
      if (value.isNull())
        return QString(); // null on the way
      if (!value.isObject())
        return Default;
      const QJsonObject object = value.toObject();
      if (!object.contains(part))
        return QString();
      value = object.value(part);
    }
    switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
      // The number in its JSON form, as the document's own writer gives it.
      const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
      return QString::fromUtf8(json.mid(1, json.size() - 2));
    }
    case QJsonValue::Null:
      return QString();
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
      break;
    }
    return Default;
  }

  // A plain name never walks: a string, number or boolean member gives Default here, and so does a
  // missing one.
  const QJsonValue member = top.value(Path);
  if (member.isObject())
    return QString::fromUtf8(QJsonDocument(member.toObject()).toJson(QJsonDocument::Compact));
  if (member.isArray())
    return QString::fromUtf8(QJsonDocument(member.toArray()).toJson(QJsonDocument::Compact));
  return Default;
}
