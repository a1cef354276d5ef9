/*
 * Turns an answer's raw body into text. An exact "UTF8" or "UTF7" setting decides first; otherwise
 * the charset parameter of Content-Type decides, and UTF-8 is used as a fallback. decodeBodyUtf8
 * goes through decodeBody only when the bytes would change. When they are already valid UTF-8
 * without a byte-order mark, it returns the body as it is.
 */
#include "BodyCharset.h"

#include <QList>
#include <QStringDecoder>

namespace {

// Reads only the parameters after the media type, and the first one named "charset" in any letter
// case wins, with its quotes removed. `text/html; Charset="ISO-8859-1"` gives ISO-8859-1; with no
// such parameter the result is empty.
QString charsetOf(const QByteArray &contentType) {
  const QList<QByteArray> parts = contentType.split(';');
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray part = parts.at(i).trimmed();
    const qsizetype eq = part.indexOf('=');
    if (eq < 0 || part.left(eq).trimmed().toLower() != "charset")
      continue;
    QByteArray value = part.mid(eq + 1).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
      value = value.mid(1, value.size() - 2);
    return QString::fromLatin1(value);
  }
  return {};
}

} // namespace

QString decodeBody(const QByteArray &body, const QString &encoding, const QByteArray &contentType) {
  if (encoding == QLatin1String("UTF8"))
    return QStringDecoder(QStringDecoder::Utf8)(body);
  if (encoding == QLatin1String("UTF7")) {
    // When this build has no UTF-7 decoder, the declared charset decides instead.
    QStringDecoder utf7("UTF-7");
    if (utf7.isValid())
      return utf7(body);
  }
  const QString charset = charsetOf(contentType);
  if (!charset.isEmpty()) {
    QStringDecoder declared(charset.toLatin1().constData());
    if (declared.isValid())
      return declared(body);
  }
  return QStringDecoder(QStringDecoder::Utf8)(body);
}

QByteArray decodeBodyUtf8(const QByteArray &body, const QString &encoding, const QByteArray &contentType) {
  bool asUtf8 = true;
  if (encoding != QLatin1String("UTF8")) {
    if (encoding == QLatin1String("UTF7") && QStringDecoder("UTF-7").isValid()) {
      asUtf8 = false;
    } else {
      const QString charset = charsetOf(contentType);
      if (!charset.isEmpty() && QStringDecoder(charset.toLatin1().constData()).isValid())
        asUtf8 = QStringConverter::encodingForName(charset.toLatin1().constData()) == QStringConverter::Utf8;
    }
  }
  if (asUtf8 && !body.startsWith("\xEF\xBB\xBF") && body.isValidUtf8())
    return body;
  return decodeBody(body, encoding, contentType).toUtf8();
}
