#pragma once
// Reads and writes PortConfig from and to the settings file ("[API_1]").

#include <QString>

class TOProtoTypePBX;

// Public base address of the exchange's API, used when the file has none.
extern const char *const DefaultBaseUrl;

void LoadSettings(const QString &fileName);
// Throws LarkspanError naming the file when the save fails; the file is
// then left exactly as it was.
void SaveSettings(const QString &fileName);

// The settings file: the program file's name with ".ini", in the working
// directory. Written owner-only (0600), it holds the password.
QString SettingsFileName();

// Sets the base address. The trusted certificate belongs to the exchange at
// the old address: a different address forgets its fingerprint.
void ChangeBaseAddress(TOProtoTypePBX &port, const QString &url);
