#pragma once
// The fake exchange's configuration data: users, lines, extensions, incoming
// calls, call permissions and unallocated devices, held normalised and
// rendered on demand in the shapes the configuration service answers with.
//
// Dataset file (JSON object; every member optional):
//   "tenant_uuid": "...",                 the top tenant, and every item's by default
//   "tenants": [{"uuid": "...", "name": "Lyon", "slug": "lyon", "parent_uuid": "..."}],
//                                         sub-tenants (the top one is added when missing)
//   any item below may carry "tenant_uuid" naming one of the tenants;
//   "users": [{"id": 1, "uuid": "...", "firstname": "Zoé", "lastname": null,
//              "email": null, "caller_id": "\"Zoé\"", "outgoing_caller_id": null,
//              "lines": [101], "call_permissions": [2]}],
//   "lines": [{"id": 101, "name": "abc", "context": "default", "extensions": [1001]}],
//   "extensions": [{"id": 1001, "exten": "1001", "context": "default"}],
//   "incalls": [{"id": 1, "destination": {"type": "user", "user_id": 1},
//                "extensions": [5001]}],
//   "callpermissions": [{"id": 2, "name": "Interne", "mode": "deny",
//                        "extensions": ["_0XXX"]}],
//   "devices": [{"id": "8f0e...", "mac": "00:11:22:33:44:55", "ip": "10.0.0.9"}]
// Links are held on one side only (user -> lines, line -> extensions,
// incall -> extensions, user -> permissions); the reverse members of the
// rendered items are derived.

#include <optional>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

struct FakeUser {
  qint64 id = 0;
  QString tenant;
  QString uuid;
  QString firstname;
  std::optional<QString> lastname;
  std::optional<QString> email;
  QString callerId;
  std::optional<QString> outgoingCallerId;
  QList<qint64> lineIds;
  QList<qint64> permissionIds;
};

struct FakeLine {
  qint64 id = 0;
  QString tenant;
  QString name;
  QString context = QStringLiteral("default");
  QList<qint64> extensionIds;
};

struct FakeExtension {
  qint64 id = 0;
  QString tenant;
  QString exten;
  QString context = QStringLiteral("default");
};

struct FakeIncall {
  qint64 id = 0;
  QString tenant;
  QJsonObject destination; // {"type": "none"} / {"type": "user", "user_id": N, ...}
  QList<qint64> extensionIds;
};

struct FakeCallPermission {
  qint64 id = 0;
  QString tenant;
  QString name;
  QString mode = QStringLiteral("deny");
  QStringList extensions;
  std::optional<QString> description;
};

struct FakeDevice {
  QString id;
  QString tenant;
  QString mac;
  QString ip;
};

// A tenant of the exchange; the top tenant is its own parent.
struct FakeTenant {
  QString uuid;
  QString name;
  QString slug;
  QString parentUuid;
};

// A set of tenant uuids that a request may see.
using TenantSet = QSet<QString>;

// An answer of the configuration service: status, and a JSON body unless
// the status is 204.
struct FakeReply {
  int status = 200;
  QByteArray body;
};

class FakeData {
public:
  enum class List { Users, Lines, Extensions, Incalls, CallPermissions, UnallocatedDevices };

  // Deterministic: the same counts always give the same data. Users beyond
  // `userCount` go to a sub-tenant with its own call permissions,
  // extensions and incoming calls.
  static FakeData generate(int userCount, int subtenantUsers = 0);
  // From a dataset file's object; `error` explains a refusal.
  static std::optional<FakeData> fromJson(const QJsonObject &dataset, QString *error);
  QJsonObject toJson() const;

  // The tenant and every tenant below it; empty for an unknown tenant.
  TenantSet subtree(const QString &tenant) const;
  bool hasTenant(const QString &uuid) const;
  const FakeTenant *tenant(const QString &uuid) const;

  // {"total": N, "items": [...]} of the items of the tenants in `scope`,
  // with "limit" and "offset" honoured, and the users in the "summary" view
  // when "view" asks for it.
  QByteArray listBody(List list, const QUrlQuery &query, const TenantSet &scope);
  // The "view" of a list request is one the service knows (none, or the
  // users' "summary"); the service refuses others with 400.
  static bool knownView(List list, const QString &view);
  // Items and writes see the items of the tenants in `visible` only.
  FakeReply item(List list, qint64 id, const TenantSet &visible);

  // Partial updates, validated like the real service.
  FakeReply putUser(qint64 id, const QByteArray &body, const TenantSet &visible);
  FakeReply putIncall(qint64 id, const QByteArray &body, const TenantSet &visible);
  FakeReply linkCallPermission(qint64 userId, qint64 permissionId, bool link, const TenantSet &visible);
  // Its lines stay, free; incoming calls that rang it ring nobody.
  FakeReply deleteUser(qint64 id, const TenantSet &visible);

  QString tenantUuid;        // the top tenant
  QList<FakeTenant> tenants; // the top tenant first
  QMap<qint64, FakeUser> users;
  QMap<qint64, FakeLine> lines;
  QMap<qint64, FakeExtension> extensions;
  QMap<qint64, FakeIncall> incalls;
  QMap<qint64, FakeCallPermission> callPermissions;
  QList<FakeDevice> devices;

private:
  void addBranch(int userCount, qint64 nextLine, qint64 nextExtension, qint64 nextIncall);
  QJsonObject renderUser(const FakeUser &user) const;
  QJsonObject renderUserSummary(const FakeUser &user) const;
  QJsonObject renderLine(const FakeLine &line) const;
  QJsonObject renderExtension(const FakeExtension &extension) const;
  QJsonObject renderIncall(const FakeIncall &incall) const;
  QJsonObject renderCallPermission(const FakeCallPermission &permission) const;
  QJsonObject renderDevice(const FakeDevice &device) const;
  QList<QJsonObject> renderAll(List list, const TenantSet &scope, bool summary = false) const;
  void buildReverseLinks() const;
  void changed();

  // Reverse links, rebuilt lazily after a change.
  mutable bool m_linksValid = false;
  mutable QMap<qint64, qint64> m_lineUser;           // line -> user
  mutable QMap<qint64, qint64> m_extensionLine;      // extension -> line
  mutable QMap<qint64, qint64> m_extensionIncall;    // extension -> incall
  mutable QMap<qint64, QList<qint64>> m_userIncalls; // user -> incalls routed to it
  mutable QMap<qint64, QList<qint64>> m_permissionUsers;
  // Whole-list bodies without paging, by list and scope, dropped on every change.
  QMap<QString, QByteArray> m_listCache;
};

QByteArray errorArray(const QString &message);
