#pragma once
// What the reload tests compare: a user table as rows of texts, and the
// reload as the window ran it before it came in phases (the four lists,
// one after another, then the users), which the phased reload must give
// row for row.

#include "APIWazo.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace reloadcompare {

// Every field of one row, null told apart from empty.
inline QString rowText(const TMemTable &table, int row) {
  QStringList cells;
  for (int f = 0; f < table.fieldCount(); ++f)
    cells << (table.isNull(row, f) ? QStringLiteral("<null>") : table.value(row, f));
  return cells.join(QLatin1Char('|'));
}

// The rows as the grid shows them: in the table's sort order.
inline QStringList shownRows(const TMemTable &table) {
  QStringList rows;
  for (int row : table.visibleRows())
    rows << rowText(table, row);
  return rows;
}

// The rows by uuid, for exchanges that list users of one last name in
// varying order. A uuid met twice is kept under "<twice>" + uuid.
inline QMap<QString, QString> rowsByUuid(const TMemTable &table) {
  QMap<QString, QString> rows;
  const int uuid = table.findField(QStringLiteral("uuid"));
  for (int row = 0; row < table.rowCount(); ++row) {
    const QString key = table.value(row, uuid);
    rows.insert(rows.contains(key) ? QStringLiteral("<twice>") + key : key, rowText(table, row));
  }
  return rows;
}

// The reload of old, by hand: one token, the four lists strictly in order,
// each body handed to its loader, the users loaded when their request
// succeeded. False when the token or the users request failed.
inline bool loadListsOneByOne(const TOProtoTypePBX &port) {
  QString token;
  TResExtract res;
  GetToken(port, token, res);
  if (res.iRes != 0)
    return false;
  QByteArray body;
  RestGetUtf8(port, token, wazopaths::CallPermissions, body, res);
  LoadPermissionsUtf8(body);
  RestGetUtf8(port, token, wazopaths::Incalls, body, res);
  LoadIncallsUtf8(body);
  RestGetUtf8(port, token, wazopaths::Extensions, body, res);
  LoadExtensionsUtf8(body);
  RestGetUtf8(port, token, wazopaths::Users, body, res);
  if (res.iRes != 0)
    return false;
  LoadUsersUtf8(std::move(body));
  return true;
}

} // namespace reloadcompare
