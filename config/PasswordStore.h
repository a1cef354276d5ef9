#pragma once
// Where the connection's password is kept: the desktop's keyring (the
// Secret Service, KWallet) when one takes it, else the settings file as
// before. One keyring entry per connection: service "Larkspan", key the
// login and the base address.
//
// The keyring answers asynchronously (over D-Bus, perhaps after the
// desktop's own unlock prompt); these calls wait for the answer the way a
// request waits for the exchange: timers and repaints run, user input waits.
// The password never reaches a trace line or a result text.

#include <QString>

class TOProtoTypePBX;
struct TResExtract;

// The keyring entry's key of the connection: login "@" base address.
QString PasswordEntry(const TOProtoTypePBX &port);

// After the settings file was read, with its PASSW_STORE value: "keyring"
// and an empty PASSW leave the password to be read from the keyring when
// first needed. A password in the file is used as it is, whatever the key
// says.
void PasswordLoaded(TOProtoTypePBX &port, const QString &store);

// Before the settings file is written: gives the keyring the password when
// it holds another one, or none, under the connection's entry. True when the
// password is kept in the keyring (the file's PASSW is then written empty);
// false when the file keeps it (no keyring, or it refused). A password not
// read yet stays where it is.
bool KeepPassword(TOProtoTypePBX &port);

// The password as the administrator typed it: from now on it is known, even
// when the keyring refused to give it back.
void PasswordTyped(TOProtoTypePBX &port, const QString &text);

// The one way the password reaches a request: reads it from the keyring the
// first time it is needed (then PB_HTTP_PASSW holds it for the rest of the
// run). False when the keyring refused or failed: Result is then
// catalogue::KeyringRefused with the keyring's reason, one trace line says
// so, and nothing may be sent.
bool ObtainPassword(const TOProtoTypePBX &port, TResExtract &Result);

// One line for the configuration dialog: where the password is kept.
QString PasswordPlaceText(const TOProtoTypePBX &port, const QString &settingsFile);
