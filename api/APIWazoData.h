#pragma once
// The exchange's lists in memory: the reference maps (call permissions,
// incoming calls, extensions), the user table, and the user update that
// writes one user's changes back.
//
// The loaders do no I/O: they take the body text of one list request. A
// body that is not JSON, or whose top level is not an object, throws
// LarkspanError before anything is touched; an empty or blank body is "no
// document".

#include "APIWazoHttp.h"
#include "MemTable.h"
#include "traces.h"

#include <functional>
#include <QByteArray>
#include <QCollator>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// One call permission.
struct TPerm {
  QString id;
  QString name;
  QString mode; // "allow" or "deny"; empty when the exchange did not say
};

// One incoming call.
struct TDid {
  QString id;
  QString user_id;
  QString user_firstname;
  QString user_lastname;
  QString extension_id;
  QString extension_exten; // the DID number
  QString compl_number;
  // The incoming call's further numbers, in the exchange's order: routing
  // or releasing the call moves them with the DID.
  QStringList other_numbers;
};

// One extension that belongs to a line.
struct TExt {
  QString id;
  QString exten;
  QString line_id;
};

// Keys compared exactly; no order.
using TPermMap = QHash<QString, TPerm>; // by permission name
using TDidMap = QHash<QString, TDid>;   // by DID number
using TExtMap = QHash<QString, TExt>;   // by extension number
// The call permissions a user holds beyond the first (which the grid
// shows), by user id; users with one permission or none are absent.
using TMorePermMap = QHash<QString, QStringList>;

// Program-wide; created by CreateUserTable, released by FreeDirectory.
extern TPermMap *PermMap;
extern TDidMap *DidMap;
extern TExtMap *ExtMap;
// Created and released with UserTable; filled by LoadUsers.
extern TMorePermMap *MorePermMap;

// Fills PermMap. No document: PermMap keeps its contents. A permission
// without id or name is skipped; a duplicate name throws LarkspanError with
// the permissions before it kept; so does an item that cannot be read.
void LoadPermissions(const QString &Text);
// Fills DidMap (emptied also for no document). An incoming call without a
// number is skipped and a number already present keeps its first entry; an
// item that cannot be read quietly ends the pass, keeping what was read.
void LoadIncalls(const QString &Text);
// Fills ExtMap with the extensions that belong to a line, same rules as
// LoadIncalls.
void LoadExtensions(const QString &Text);
// The same three for a body in UTF-8 (RestGetUtf8), parsed as it is.
void LoadPermissionsUtf8(const QByteArray &Text);
void LoadIncallsUtf8(const QByteArray &Text);
void LoadExtensionsUtf8(const QByteArray &Text);

// One user as the grid hands it to the user dialog and to UpdateUser.
struct TUser {
  QString id;
  QString firstname;
  QString lastname;
  QString uuid;
  QString email;
  QString call_permissions;
  QString extensions;
  QString did;
};

// The member of TUser that holds the users' table field of that name (same
// case only: the grid's columns bear the field names exactly); nullptr for a
// field a TUser does not carry.
QString *UserField(TUser &user, QStringView name);

// The users, one row each, joined with DidMap. Ten text fields; sort
// "extensions"; case-insensitive filter.
extern TMemTable *UserTable;

// Creates the three maps (empty) and UserTable (empty, with its fields and
// settings). Errors while building the table become the trace line
// "Erreur N°:" + message.
void CreateUserTable();
// The order in which the grid sorts names: the user's language (English
// collation under the C locale, which would compare code points), case
// ignored.
QCollator UserCollator();
// Replaces the rows of UserTable with the users of a users list body; reads
// DidMap; fills MorePermMap alongside. No document: rows kept. A user that cannot be read ends the load
// with one trace line; the users before it stay.
void LoadUsers(const QString &Text);
// Takes the body by value: moved in, it is released once parsed. `beforeFill`
// runs once the body has been read whole, just before the rows are
// replaced: what was kept in case the body failed can go then.
void LoadUsersUtf8(QByteArray Text, const std::function<void()> &beforeFill = {});
// The DID each user shows, by user id: the lowest number among the incoming
// calls that ring the user.
QHash<QString, QString> DidsByUser(const TDidMap *Dids);
// A new, empty table with UserTable's fields, and the sort and filter of
// SettingsFrom when given: a reload fills it beside the table shown.
TMemTable *NewUserTable(const TMemTable *SettingsFrom);
// Replaces the fields of the UserTable row of this user item's uuid with
// the item read as LoadUsers reads it, the DID from DidOf. False when no row
// has its uuid or the item cannot be read (the row is then unchanged).
bool LoadUserRow(const QJsonObject &Item, const QHash<QString, QString> &DidOf);
// The user of one row of UserTable (storage index), and every user in
// storage order.
TUser UserOfTableRow(int row);
QList<TUser> UsersOfTable();
// Releases UserTable, DidMap, PermMap, ExtMap and MorePermMap, in this order.
void FreeDirectory();

// One tenant the login may see, from the authentication service's list.
struct TTenant {
  QString uuid;
  QString name;
  QString parent_uuid;
};

// Reads a tenants list body ({"items": [{"uuid", "name", "parent_uuid"}]}):
// the login's own tenant first (its parent is itself or not in the list),
// then the others by name. A body that is no such list gives false and the
// reason in Why; nothing is thrown, whatever the body.
bool ReadTenants(const QString &Text, QList<TTenant> &Tenants, QString &Why);

// What UpdateUser did with one group of changes.
struct TUpdateGroup {
  explicit TUpdateGroup(const QString &groupName = QString()) : name(groupName) {}
  QString name;         // as the status line names it: "names", "e-mail", "permission", "DID"
  bool changed = false; // the edit differs from the list
  int sent = 0;         // requests sent for the group
  bool refused = false; // one of them was answered outside 2xx, or not at all
  QString reason;       // FailureReason of the first refused request
  // What the update noted about the group, as the status line says it
  // ("DID 0123456789 is now routed elsewhere; not changed"); `skipped` when
  // a note means the group was left alone although it changed.
  QStringList notes;
  bool skipped = false;

  void noteRefusal(const TResExtract &result, const TRestAnswer &answer);
  bool saved() const { return changed && sent > 0 && !refused && !skipped; }
};

// The outcome of one UpdateUser call, for the status line.
struct TUpdateReport {
  QString userName; // as the exchange holds it after the update
  TUpdateGroup names{QStringLiteral("names")};
  TUpdateGroup email{QStringLiteral("e-mail")};
  TUpdateGroup permission{QStringLiteral("permission")};
  TUpdateGroup did{QStringLiteral("DID")};
  // Nothing was sent because the token request failed: its FailureReason.
  QString tokenFailure;
  QStringList user; // notes on the user as a whole ("User 12 no longer exists; nothing changed")
  bool cancelled = false;

  QList<const TUpdateGroup *> groups() const { return {&names, &email, &permission, &did}; }
  bool anyChanged() const;
  // "Saved: " and the user's name when every changed group went through;
  // "Saved in part: ", the name, the groups saved, then each refused or
  // left group with its reason, when some went through; otherwise "Not
  // saved: ", the name, each refused or left group with its reason (after a
  // cancel, the groups already sent).
  QString statusText() const;
};

// Sends the differences between the listed and the edited user (names,
// e-mail, call permission, DID) with one token. Result: -1 when something
// was sent, (0, "") when nothing differed, the token failure otherwise; an
// error that ends the update (a token answer that is not JSON) leaves the
// working result of that moment, (0, "OK") after a 2xx token answer.
// Report, when given, says group by group what became of the changes.
void UpdateUser(const TUser &listed, const TUser &edited, TResExtract &Result, TUpdateReport *Report = nullptr);
// Escapes text for use between the double quotes of a JSON string, one
// UTF-16 code unit at a time; everything outside 32..126 becomes \uXXXX
// (upper-case hex) unless it has a short escape.
QString JsonEscape(const QString &text);
