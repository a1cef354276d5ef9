#pragma once
// The login's password and the tokens the exchange handed out are never
// shown or logged. Whoever obtains one remembers it here; every text that
// leaves the program (trace log, journal, status line, dialogs, error
// report) goes through MaskSecrets on its way out.
//
// Secrets shorter than MinSecretLength are not masked: hiding every "a" of
// a log would make it unreadable and protect little.

#include <QByteArray>
#include <QString>

constexpr int MinSecretLength = 3;
// What stands in a text where a secret was.
inline const char *const SecretMask = "(hidden)";

// Remembers a password or token; the most recent ones are kept.
void RememberSecret(const QString &secret);
// Forgets every secret (tests).
void ForgetSecrets();
// The text with every remembered secret replaced by SecretMask.
QString MaskSecrets(const QString &text);
// The same for UTF-8; returns the same bytes, not a copy, when nothing is
// to be hidden.
QByteArray MaskSecretsUtf8(const QByteArray &utf8);
