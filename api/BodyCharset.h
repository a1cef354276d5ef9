#pragma once
// How an answer's body becomes text: the encoding the settings name or
// the charset the answer declares.

#include <QByteArray>
#include <QString>

// "UTF8" and "UTF7" decide alone (compared exactly); anything else leaves it
// to the charset the response declares, UTF-8 when none or an unknown one.
QString decodeBody(const QByteArray &body, const QString &encoding, const QByteArray &contentType);

// decodeBody's text encoded as UTF-8. When the body would be decoded as
// UTF-8 and is valid UTF-8 without a byte-order mark (which the decoder
// drops), that is the body itself, shared rather than copied.
QByteArray decodeBodyUtf8(const QByteArray &body, const QString &encoding, const QByteArray &contentType);
