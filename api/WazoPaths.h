#pragma once
// Every path the program asks the exchange for, written once. An address is
// PB_HTTP_BASE_URL followed directly by one of these.

#include <QString>

namespace wazopaths {

// Authentication service.
inline const QString Token = QStringLiteral("/api/auth/0.1/token");
inline const QString Tenants = QStringLiteral("/api/auth/0.1/tenants");

// Configuration service: every path begins with this.
inline const QString ConfdPrefix = QStringLiteral("/api/confd/");
inline bool isConfd(const QString &path) {
  return path.startsWith(ConfdPrefix);
}

// Configuration service: the lists.
inline const QString CallPermissions = QStringLiteral("/api/confd/1.1/callpermissions");
inline const QString Incalls = QStringLiteral("/api/confd/1.1/incalls");
inline const QString Extensions = QStringLiteral("/api/confd/1.1/extensions");
inline const QString Users = QStringLiteral("/api/confd/1.1/users");
// The users in the service's summary view: id, uuid, names, e-mail and the
// main line's extension, at a fraction of the full list's cost.
inline const QString UsersSummary = QStringLiteral("/api/confd/1.1/users?view=summary");
inline const QString Lines = QStringLiteral("/api/confd/1.1/lines");
inline const QString UnallocatedDevices = QStringLiteral("/api/confd/1.1/devices/unallocated");

// Configuration service: one item, by id (decimal text).
inline QString user(const QString &userId) {
  return Users + QLatin1Char('/') + userId;
}
inline QString incall(const QString &incallId) {
  return Incalls + QLatin1Char('/') + incallId;
}
inline QString userCallPermission(const QString &userId, const QString &permissionId) {
  return user(userId) + QStringLiteral("/callpermissions/") + permissionId;
}

} // namespace wazopaths
