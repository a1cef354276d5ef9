// Deterministic dataset of any size: names that stress quoting and accents,
// users without line or permission, extensions with leading zeros, DIDs that
// ring a user, ring nobody, ring a group, or have no number at all.

#include "FakeData.h"

#include <QUuid>

namespace {

// Pool of first names picked by mix(i) modulo FirstCount; entries carry embedded double quotes,
// apostrophes, hyphens, spaces and letters outside Latin-1, so the caller ids, emails and JSON
// built from them carry these characters.
const char *const FirstNames[] = {"Zoé",       "Renée \"Nini\"", "Jean-François", "Anaïs",     "Chloé",     "Héloïse",
                                  "Benoît",    "Gaël",           "Ségolène",      "Loïc",      "Maëlle",    "Jérôme",
                                  "Françoise", "Noël",           "Björn",         "Joséphine", "Amélie",    "Léa",
                                  "Thérèse",   "Hélène",         "Agnès",         "Dominique", "Ana María", "Łukasz",
                                  "Siobhán",   "Çağla",          "Søren",         "Ines",      "Marc",      "Paul",
                                  "Sophie",    "Karim",          "D'Arcy",        "Élodie",    "Zoë",       "Mathis",
                                  "Nuño",      "Oğuz",           "Yannick",       "Brontë"};

// Last names are picked from the hash shifted right by 8 bits, so first and last names come from
// different bits of the same hash rather than moving in step.
const char *const LastNames[] = {"O'Brien",
                                 "Müller",
                                 "Lefèvre",
                                 "D'Angelo",
                                 "Dupont-Aignan",
                                 "Nguyễn",
                                 "García Márquez",
                                 "L'Hôte",
                                 "Østergård",
                                 "Çelik",
                                 "Martin",
                                 "Bernard",
                                 "Thomas",
                                 "Petit",
                                 "Robert",
                                 "Richard",
                                 "Durand",
                                 "Dubois",
                                 "Moreau",
                                 "Laurent",
                                 "Simon",
                                 "Michel",
                                 "Lefebvre",
                                 "Leroy",
                                 "Roux",
                                 "David",
                                 "Bertrand",
                                 "Morel",
                                 "Fournier",
                                 "Girard",
                                 "Bonnet",
                                 "Dupré",
                                 "Lambert",
                                 "Fontaine",
                                 "Rousseau",
                                 "Vincent",
                                 "Müller-Lüdenscheidt",
                                 "de la Fontaine",
                                 "Saint-Exupéry",
                                 "N'Diaye",
                                 "\"Le Grand\" Duc"};

// Each row is name, mode and one extension pattern, in that order; generate gives row p the id p +
// 1, so with these seven rows the top tenant's permissions are ids 1 to 7.
const char *const Permissions[][3] = {
    {"Interne", "allow", "_1XXXX"},
    {"National", "allow", "_0[1-9]XXXXXXXX"},
    {"International", "allow", "_00."},
    {"Mobiles", "allow", "_0[67]XXXXXXXX"},
    {"Urgences seules", "allow", "_11X"},
    {"Aucune sortie", "deny", "_X."},
    {"Numéros surtaxés", "deny", "_08XXXXXXXX"},
};

// A branch office's own rules, in the sub-tenant.
const char *const SubPermissions[][3] = {
    {"Agence interne", "allow", "_2XXXX"},
    {"Agence national", "allow", "_0[1-9]XXXXXXXX"},
    {"Agence sans sortie", "deny", "_X."},
};

// Counts derived from the arrays, so adding or removing a row changes every modulus used for picks
// and ids without another edit, and also changes which names existing indexes get.
constexpr int FirstCount = int(sizeof FirstNames / sizeof *FirstNames);
constexpr int LastCount = int(sizeof LastNames / sizeof *LastNames);
constexpr int PermissionCount = int(sizeof Permissions / sizeof *Permissions);
constexpr int SubPermissionCount = int(sizeof SubPermissions / sizeof *SubPermissions);

// Small mixing function: the same index always gives the same pick, but
// neighbouring users do not get neighbouring names.
quint32 mix(quint32 x) {
  // Stateless, which together with the name-based uuids makes generate and addBranch build the
  // same dataset on every run with the same counts; line names are also drawn from it.
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Builds an email local part: NFKD splits accented letters into a base letter plus combining
// marks, the marks (code points 128 and up) are dropped, ASCII letters and digits are kept in
// lower case, spaces and hyphens become dots, and apostrophes or quotes vanish. "Renée \"Nini\"
// Martin" gives "renee.nini.martin"; a letter with no decomposition, such as Ł or Ø, is dropped,
// so "Łukasz" gives "ukasz".
QString asciiLocal(const QString &text) {
  QString folded = text.normalized(QString::NormalizationForm_KD);
  QString out;
  for (QChar c : std::as_const(folded)) {
    if (c.unicode() < 128 && (c.isLetterOrNumber()))
      out.append(c.toLower());
    else if (c == QLatin1Char(' ') || c == QLatin1Char('-'))
      out.append(QLatin1Char('.'));
  }
  return out;
}

// Version 5 uuids are name-based, so a kind and id always yield the same uuid; the kind is part of
// the name, so "user-5" and "branch-user-5" differ even for equal ids.
QString uuidFor(const char *kind, qint64 id) {
  static const QUuid ns(QStringLiteral("{3b241101-e2bb-4255-8caf-4136c566a962}"));
  return QUuid::createUuidV5(ns, QStringLiteral("%1-%2").arg(QLatin1String(kind)).arg(id))
      .toString(QUuid::WithoutBraces);
}

} // namespace

// Builds the top tenant and its permissions, then users 1 to userCount in order, drawing
// extension, line and DID ids from running counters, then three devices, and finally hands the
// counters on to addBranch.
FakeData FakeData::generate(int userCount, int subtenantUsers) {
  FakeData data;
  data.tenantUuid = QStringLiteral("6f3c2e1a-44b0-4d8e-9a51-0c7d2b9e4f10");
  const QString top = data.tenantUuid;
  // The top tenant lists itself as its own parent; the branch added later points to this uuid.
  data.tenants.append({top, QStringLiteral("Head office"), QStringLiteral("headoffice"), top});

  for (int p = 0; p < PermissionCount; ++p) {
    FakeCallPermission permission;
    permission.id = p + 1;
    permission.name = QString::fromUtf8(Permissions[p][0]);
    permission.mode = QString::fromUtf8(Permissions[p][1]);
    permission.extensions = {QString::fromUtf8(Permissions[p][2])};
    permission.tenant = top;
    data.callPermissions.insert(permission.id, permission);
  }

  // One extension counter serves both user extensions and DID numbers, so their ids interleave:
  // user 1 gets extension 1001 and its DID number 1002, then user 2's extension is 1003.
  qint64 nextExtension = 1001;
  qint64 nextLine = 101;
  qint64 nextIncall = 1;
  for (int i = 1; i <= userCount; ++i) {
    // The hash, not i itself, picks names and permissions, so consecutive users land on scattered
    // rows; the modulo rules on i below decide which optional fields exist.
    const quint32 h = mix(quint32(i));
    FakeUser u;
    u.tenant = top;
    u.id = i;
    u.uuid = uuidFor("user", i);
    u.firstname = QString::fromUtf8(FirstNames[h % FirstCount]);
    // Every 17th user (17, 34, …) has no last name, so full is only the first name; trimmed()
    // removes the trailing space that the join would otherwise leave.
    if (i % 17 != 0)
      u.lastname = QString::fromUtf8(LastNames[(h >> 8) % LastCount]);
    const QString full = (u.firstname + QLatin1Char(' ') + u.lastname.value_or(QString())).trimmed();
    if (i % 7 != 0)
      u.email = asciiLocal(full) + QString::number(i) + QStringLiteral("@example.org");
    // The name is wrapped in quotes as it stands, so names that already hold quotes, such as
    // "Renée \"Nini\"", produce nested quotes.
    u.callerId = QLatin1Char('"') + full + QLatin1Char('"');
    // The anonymous test comes first, so a user divisible by both 9 and 10, such as 90, gets
    // "anonymous"; all others leave outgoingCallerId unset.
    if (i % 9 == 0)
      u.outgoingCallerId = QStringLiteral("anonymous");
    else if (i % 10 == 0)
      u.outgoingCallerId = QStringLiteral("\"Accueil\" <0140000000>");

    // Every 11th user has no extension and no line, so lineIds stays empty for users 11, 22, 33
    // and so on.
    if (i % 11 != 0) {
      FakeExtension extension;
      extension.tenant = top;
      extension.id = nextExtension++;
      // Some numbering plans keep a leading zero; the text must survive as is.
      extension.exten = i % 13 == 0 ? QLatin1Char('0') + QString::number(i).rightJustified(4, QLatin1Char('0'))
                                    : QString::number(10000 + i);
      // Every 13th user gets a five-character number with leading zeros, user 13 giving "00013"
      // and user 26 "00026"; the rest get 10000 + i, so user 1 gets "10001". User 143, divisible
      // by 11 and 13, gets neither.
      data.extensions.insert(extension.id, extension);
      FakeLine line;
      line.tenant = top;
      line.id = nextLine++;
      // The line id's hash in base 36, left-padded with 'a' to eight characters; a 32-bit value
      // has at most seven base-36 digits, so every name is exactly eight characters and starts
      // with at least one 'a'.
      line.name = QStringLiteral("%1").arg(mix(quint32(line.id)), 8, 36, QLatin1Char('a'));
      line.extensionIds = {extension.id};
      data.lines.insert(line.id, line);
      u.lineIds = {line.id};
    }
    // Every 5th user has no permission; the rest get one of ids 1 to 7 from the hash. Users
    // divisible by 23 but not by 5, such as 23 or 46, also get the id three rows further on, which
    // never equals the first since 3 is not a multiple of 7.
    if (i % 5 != 0) {
      u.permissionIds = {qint64(h % PermissionCount) + 1};
      if (i % 23 == 0)
        u.permissionIds.append(qint64((h + 3) % PermissionCount) + 1);
    }
    data.users.insert(u.id, u);

    // DIDs: one user in three has one; one DID in four rings nobody; a few
    // ring a group.
    auto did = [&](const QJsonObject &destination, bool withNumber) {
      // Each call takes the next incall id; with a number it also takes the next extension id and
      // builds the number from the incall id, so incall 1 gets "0140000001" in context
      // "from-extern", linked as the incall's only extension.
      FakeIncall incall;
      incall.tenant = top;
      incall.id = nextIncall++;
      incall.destination = destination;
      if (withNumber) {
        FakeExtension extension;
        extension.tenant = top;
        extension.id = nextExtension++;
        extension.exten = QStringLiteral("0%1").arg(140000000 + incall.id, 9, 10, QLatin1Char('0'));
        extension.context = QStringLiteral("from-extern");
        data.extensions.insert(extension.id, extension);
        incall.extensionIds = {extension.id};
      }
      data.incalls.insert(incall.id, incall);
    };
    // A user can get several DIDs: user 10 gets one ringing itself (10 % 3 == 1) and one ringing
    // nobody (10 % 4 == 2).
    if (i % 3 == 1)
      did({{QStringLiteral("type"), QStringLiteral("user")},
           {QStringLiteral("user_id"), u.id},
           {QStringLiteral("ring_time"), QJsonValue::Null}},
          true);
    if (i % 4 == 2)
      did({{QStringLiteral("type"), QStringLiteral("none")}}, true);
    // Group DIDs go to users 25, 75, 125 and so on, with group_id 1 + i % 3 giving 2, 1, 3 for
    // those users and a fixed ring time of 20.
    if (i % 50 == 25)
      did({{QStringLiteral("type"), QStringLiteral("group")},
           {QStringLiteral("group_id"), 1 + i % 3},
           {QStringLiteral("ring_time"), 20}},
          true);
    // User 6 also gets a DID with no number, the only incall generate makes without extensions; it
    // follows user 6's numbered "none" DID, since 6 % 4 == 2, and exists only when userCount is at
    // least 6.
    if (i == 6)
      did({{QStringLiteral("type"), QStringLiteral("none")}}, false);
  }

  for (int d = 0; d < 3; ++d)
    data.devices.append({QUuid::createUuidV5(QUuid(), QString::number(d)).toString(QUuid::Id128), top,
                         QStringLiteral("00:15:65:ab:cd:%1").arg(d + 16, 2, 16, QLatin1Char('0')),
                         QStringLiteral("10.0.10.%1").arg(40 + d)});
  // The counters go by value, so branch ids continue the top tenant's; zero or negative counts add
  // no branch.
  if (subtenantUsers > 0)
    data.addBranch(subtenantUsers, nextLine, nextExtension, nextIncall);
  return data;
}

// A branch office in a sub-tenant: its users, permissions, extensions and
// DIDs, with ids that follow the top tenant's (ids are global on the exchange).
void FakeData::addBranch(int userCount, qint64 nextLine, qint64 nextExtension, qint64 nextIncall) {
  // Fixed uuid, so branch references match between runs; its parent is tenantUuid, which must
  // already hold the top tenant's uuid.
  const QString branch = QStringLiteral("2b7e4c90-5d1f-4a8e-b3c2-7f9e1d0a6b54");
  tenants.append({branch, QStringLiteral("Lyon branch"), QStringLiteral("lyon"), tenantUuid});
  // Permission ids start after the highest key: after generate's seven, the branch's three are 8,
  // 9 and 10; on an empty map they start at 1.
  const qint64 firstPermission = callPermissions.isEmpty() ? 1 : callPermissions.lastKey() + 1;
  for (int p = 0; p < SubPermissionCount; ++p) {
    FakeCallPermission permission;
    permission.id = firstPermission + p;
    permission.tenant = branch;
    permission.name = QString::fromUtf8(SubPermissions[p][0]);
    permission.mode = QString::fromUtf8(SubPermissions[p][1]);
    permission.extensions = {QString::fromUtf8(SubPermissions[p][2])};
    callPermissions.insert(permission.id, permission);
  }
  // Users likewise: after generate(100, …) branch users start at id 101.
  const qint64 firstUser = users.isEmpty() ? 1 : users.lastKey() + 1;
  for (int k = 0; k < userCount; ++k) {
    // Hash inputs start at 7919 rather than 0, so branch user k draws the names top-tenant user k
    // + 7919 would, not those of user k.
    const quint32 h = mix(quint32(k + 7919));
    FakeUser u;
    u.id = firstUser + k;
    u.tenant = branch;
    u.uuid = uuidFor("branch-user", u.id);
    u.firstname = QString::fromUtf8(FirstNames[h % FirstCount]);
    // Unlike the top tenant, every branch user has a last name, an email, an extension and a line,
    // so *u.lastname is always set when full is built.
    u.lastname = QString::fromUtf8(LastNames[(h >> 8) % LastCount]);
    const QString full = u.firstname + QLatin1Char(' ') + *u.lastname;
    u.email = asciiLocal(full) + QString::number(u.id) + QStringLiteral("@lyon.example.org");
    u.callerId = QLatin1Char('"') + full + QLatin1Char('"');

    FakeExtension extension;
    extension.id = nextExtension++;
    extension.tenant = branch;
    // Numbered by position, k = 0 giving "20001", which the branch's "_2XXXX" pattern covers while
    // numbers stay five digits; line and extension share the "lyon-internal" context.
    extension.exten = QString::number(20000 + k + 1);
    extension.context = QStringLiteral("lyon-internal");
    extensions.insert(extension.id, extension);
    FakeLine line;
    line.id = nextLine++;
    line.tenant = branch;
    line.name = QStringLiteral("%1").arg(mix(quint32(line.id)), 8, 36, QLatin1Char('a'));
    line.context = extension.context;
    line.extensionIds = {extension.id};
    lines.insert(line.id, line);
    u.lineIds = {line.id};
    // Every fourth branch user (k = 3, 7, …) has no permission; the others get one of the branch's
    // own three ids.
    if (k % 4 != 3)
      u.permissionIds = {firstPermission + qint64(h % SubPermissionCount)};
    users.insert(u.id, u);

    // One DID in two rings a branch user; one in five rings nobody.
    if (k % 2 == 0 || k % 5 == 4) {
      // Even k rings the user; odd k with k % 5 == 4, such as 9 or 19, rings nobody, and k = 4
      // meets both tests but rings the user. The number uses nextIncall before it is incremented,
      // so incall 40 gets "0478000040".
      FakeExtension did;
      did.id = nextExtension++;
      did.tenant = branch;
      did.exten = QStringLiteral("04%1").arg(78000000 + nextIncall, 8, 10, QLatin1Char('0'));
      did.context = QStringLiteral("lyon-from-extern");
      extensions.insert(did.id, did);
      FakeIncall incall;
      incall.id = nextIncall++;
      incall.tenant = branch;
      incall.destination = k % 2 == 0 ? QJsonObject{{QStringLiteral("type"), QStringLiteral("user")},
                                                    {QStringLiteral("user_id"), u.id},
                                                    {QStringLiteral("ring_time"), QJsonValue::Null}}
                                      : QJsonObject{{QStringLiteral("type"), QStringLiteral("none")}};
      incall.extensionIds = {did.id};
      incalls.insert(incall.id, incall);
    }
  }
  // Called once after every branch record is inserted; generate itself never calls it.
  changed();
}
