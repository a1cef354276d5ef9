// A model of what every write path may do, checked on random users and
// random edits: single edits as the user dialog makes them (TouchedFields,
// then UpdateUser), batches (PlanBatch, TUserBatch::run) and the undo of a
// batch (PlanUndo). Between the reload that the edit starts from and its
// writes, a second administrator changes random items through the API.
// After each step the exchange holds what it held before the step plus
// exactly the intended changes that were still fresh, nothing else; the
// journal lists exactly the writes sent.
//
// Against the fake exchange: a fixed seed and one random seed, both printed
// (LARKSPAN_MODEL_SEED=<n> replays one). Against the real exchange (label
// `real`): a shorter run on users and call permissions the test creates and
// removes again.
#include "APIWazo.h"
#include "FakeExchange.h"
#include "Journal.h"
#include "TempWorkDir.h"
#include "UserBatch.h"
#include "UserEdit.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace {

// The seed of the row that replays the same random run every time; the second row's seed is drawn
// afresh and printed, so a failure on either can be replayed.
constexpr quint32 FixedSeed = 20261213;

// Plain HTTPS to the exchange with Qt Network alone: the test's own view of
// the exchange and the second administrator's hand, nothing of the program.
class Api {
public:
  // Root of the exchange's URL; each path handed to call is appended to it as given.
  QString base;
  QString login;
  QString password;
  std::optional<QSslConfiguration> tls; // none: the fake's certificate is taken as it is

  struct Answer {
    int status = 0;
    QByteArray body;
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
  };

  // Sends one request and blocks on a local event loop until the reply finishes, with a fresh
  // network manager each time. Paths under /api/auth/ carry Basic credentials from login and
  // password; all others carry the token that authenticate stored. The status is 0 when no HTTP
  // answer came back at all, for instance when the connection failed, so callers that test for 2xx
  // also catch that case.
  Answer call(const QByteArray &method, const QString &path, const QByteArray &body = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(base + path));
    if (tls)
      request.setSslConfiguration(*tls);
    const bool tokenRequest = path.startsWith(QLatin1String("/api/auth/"));
    if (tokenRequest)
      request.setRawHeader("Authorization", "Basic " + (login + u':' + password).toUtf8().toBase64());
    else
      request.setRawHeader("X-Auth-Token", m_token.toLatin1());
    if (!body.isEmpty() && !tokenRequest)
      request.setRawHeader("Content-Type", "application/json");
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    // Without a configuration of its own, certificate errors are ignored for this reply, which
    // lets the request reach the fake over HTTPS.
    if (!tls)
      reply->ignoreSslErrors();
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // The status and body are read before the reply is deleted, because the Answer keeps copies
    // rather than the reply.
    Answer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    delete reply;
    return a;
  }

  // Asks for a token valid for 3600 seconds and keeps it for later calls. True only when the
  // answer is 200 and holds data.token; otherwise m_token ends up empty, and later calls send an
  // empty token header.
  bool authenticate() {
    const Answer a = call("POST", QStringLiteral("/api/auth/0.1/token"), R"({"expiration": 3600})");
    m_token = a.json().object().value(QStringLiteral("data")).toObject().value(QStringLiteral("token")).toString();
    return a.status == 200 && !m_token.isEmpty();
  }

  // A GET under the configuration API's prefix. A body that is not a JSON object, such as an error
  // page, gives an empty object, whose fields then read as empty strings and zero ids.
  QJsonObject object(const QString &path) {
    return call("GET", QStringLiteral("/api/confd/1.1") + path).json().object();
  }
  // A write under the same prefix; only the HTTP status is kept, and 0 means no answer came back.
  int send(const QByteArray &method, const QString &path, const QByteArray &body = {}) {
    return call(method, QStringLiteral("/api/confd/1.1") + path, body).status;
  }

  const QString &token() const { return m_token; }

private:
  QString m_token;
};

// One user as the exchange holds it, as far as the program may change it.
struct UserState {
  QString firstname;
  QString lastname;
  QString email;
  QString callerId;
  QStringList permissions; // ids, sorted

  // Compared field by field. Permissions compare as lists, which works only because both the model
  // and readState keep them sorted.
  bool operator==(const UserState &o) const {
    return firstname == o.firstname && lastname == o.lastname && email == o.email && callerId == o.callerId &&
           permissions == o.permissions;
  }
};

// The whole observed world of one step: the test's users and the incalls it watches. It is read
// from the exchange before and after each edit, and the model applies the edit to a copy of the
// first reading.
struct State {
  QMap<QString, UserState> users; // by user id
  QMap<QString, QString> incalls; // incall id -> routed user id, empty when free (or routed elsewhere than a user)
};

// Text for failure messages, one line per user and per incall. Names are cut to 20 characters and
// caller ids to 30 so that long random names stay readable.
QString describe(const State &s) {
  QStringList lines;
  for (auto it = s.users.cbegin(); it != s.users.cend(); ++it)
    lines << QStringLiteral("user %1: %2|%3|%4|%5|perms %6")
                 .arg(it.key(), it->firstname.left(20), it->lastname.left(20), it->email, it->callerId.left(30),
                      it->permissions.join(u','));
  for (auto it = s.incalls.cbegin(); it != s.incalls.cend(); ++it)
    lines << QStringLiteral("incall %1 -> %2").arg(it.key(), it->isEmpty() ? QStringLiteral("none") : *it);
  return lines.join(u'\n');
}

// The caller id's number part, " <1234>", as the exchange's form allows it.
QString numberOf(const QString &callerId) {
  // Searches from the end, so quotes inside the name do not matter. For "Ann Lee" <1003> the match
  // is the closing quote, and mid(open + 1) gives " <1003>" with its leading space. A caller id
  // without a trailing > gives an empty string.
  const int open = callerId.lastIndexOf(QLatin1String("\" <"));
  if (open < 0 || !callerId.endsWith(u'>'))
    return {};
  return callerId.mid(open + 1);
}

// What one edit means to do, in the administrator's terms.
struct Intent {
  // Indexes kinds[] in runSteps, so the order Single, Batch, Undo must stay as it is.
  enum Kind { Single, Batch, Undo } kind = Single;
  // Single: the listed user and the touched fields.
  TUser listed;
  // Holds the output of TouchedFields: what UpdateUser is asked to write for the listed user.
  TUser edited;
  // Batch and undo: per user, the change asked for.
  QList<TBatchChange> changes;
};

// Predicts the exchange after an edit from the state read just before it. Permissions are named in
// edits and held as ids in the state, and m_names links the two.
class Model {
public:
  explicit Model(QHash<QString, QString> permissionNames) : m_names(std::move(permissionNames)) {}

  // Exact, case-sensitive match. Mobile, mobile and MOBILE therefore resolve to different ids, and
  // an unknown or empty name gives an empty id.
  QString idOf(const QString &name) const { return m_names.key(name); }
  // An id missing from the map gives an empty name in the list.
  QStringList namesHeld(const UserState &u) const {
    QStringList names;
    for (const QString &id : u.permissions)
      names << m_names.value(id);
    return names;
  }

  // A single edit: each touched group on its own; a permission is removed
  // only while still held, added unless held; a DID released only while
  // still routed to the user, routed only while free.
  void single(State &s, const TUser &listed, const TUser &edited, const QHash<QString, QString> &incallOfDid) const {
    // operator[] would add a default user for an unknown id, but listed ids always come from the
    // test's own users.
    UserState &u = s.users[listed.id];
    const bool firstChanged = edited.firstname != listed.firstname;
    const bool lastChanged = edited.lastname != listed.lastname;
    if (firstChanged)
      u.firstname = edited.firstname;
    if (lastChanged)
      u.lastname = edited.lastname;
    if (firstChanged || lastChanged) {
      // The caller id is rebuilt from the names as they stand after the edit, and the old number
      // part is kept. First Zoé, last unchanged at Lee, old "A Lee" <1003> gives "Zoé Lee" <1003>.
      // A result over 160 characters leaves the old caller id in place.
      const QString callerId = u'"' + u.firstname + u' ' + u.lastname + u'"' + numberOf(u.callerId);
      if (callerId.size() <= 160)
        u.callerId = callerId;
    }
    if (edited.email != listed.email)
      u.email = edited.email;
    // Permissions change only when the edit differs from the listed value. That value may be stale
    // after the second administrator's change, so removal and addition are each decided against
    // what the user holds now.
    if (edited.call_permissions != listed.call_permissions) {
      const QString from = idOf(listed.call_permissions);
      const QString to = idOf(edited.call_permissions);
      if (!listed.call_permissions.isEmpty() && !from.isEmpty())
        u.permissions.removeAll(from);
      if (!edited.call_permissions.isEmpty() && !to.isEmpty() && !u.permissions.contains(to))
        u.permissions << to;
      u.permissions.sort();
    }
    if (edited.did != listed.did) {
      const QString from = incallOfDid.value(listed.did);
      const QString to = incallOfDid.value(edited.did);
      // The DID's incall is freed only while it still routes to this user. If the second
      // administrator routed it elsewhere or freed it in the meantime, it stays as it is.
      if (!listed.did.isEmpty() && !from.isEmpty() && s.incalls.value(from) == listed.id)
        s.incalls[from].clear();
      // An incall that is not watched, or that is already routed, is left alone, so two users
      // never take the same DID.
      if (!edited.did.isEmpty() && !to.isEmpty() && s.incalls.contains(to) && s.incalls.value(to).isEmpty())
        s.incalls[to] = listed.id;
    }
  }

  // A batch (or an undo): a user is changed only while everything the
  // change starts from is still as listed; then all its changes go.
  void batch(State &s, const QList<TBatchChange> &changes, const QHash<QString, QString> &incallOfDid) const {
    // Changes are applied one by one to the same state, so an earlier change in the list can
    // affect the checks of a later one.
    for (const TBatchChange &c : changes) {
      const TUser &l = c.listed;
      UserState &u = s.users[l.id];
      // Worth doing only when the value differs and at least one side names a known permission.
      // Changing from one unknown name to another does nothing, so it is not counted as a change.
      const bool permission = c.setPermission && c.permission != l.call_permissions &&
                              (!idOf(l.call_permissions).isEmpty() || !idOf(c.permission).isEmpty());
      const QString didFrom = incallOfDid.value(l.did);
      const QString didTo = incallOfDid.value(c.did);
      // A DID change with neither side in incallOfDid has no incall to touch. With setDid and an
      // empty c.did, the change releases the listed DID.
      const bool did = c.setDid && c.did != l.did && (!didFrom.isEmpty() || !didTo.isEmpty());
      if (!permission && !did)
        continue;
      // The precondition is checked by name against what the user holds now. An empty listed
      // permission requires that nothing at all is held, and a named one requires that the name is
      // still held.
      const QStringList held = namesHeld(u);
      if (permission && !(l.call_permissions.isEmpty() ? held.isEmpty() : held.contains(l.call_permissions)))
        continue;
      // If either the DID precondition or the permission precondition fails, the user's whole
      // change is skipped, not just that part.
      if (did && !didFrom.isEmpty() && s.incalls.value(didFrom) != l.id)
        continue;
      if (did && !didTo.isEmpty() && !s.incalls.value(didTo).isEmpty())
        continue;
      if (permission) {
        u.permissions.removeAll(idOf(l.call_permissions));
        const QString to = idOf(c.permission);
        if (!to.isEmpty() && !u.permissions.contains(to))
          u.permissions << to;
        u.permissions.sort();
      }
      if (did && !didFrom.isEmpty())
        s.incalls[didFrom].clear();
      if (did && !didTo.isEmpty())
        s.incalls[didTo] = l.id;
    }
  }

private:
  // The ids are unique and, as the dataset builders set them up, so are the names. That is why
  // key() in idOf finds a single answer.
  QHash<QString, QString> m_names; // permission id -> name
};

} // namespace

class TestEditModel : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();
  void againstFakeExchange_data();
  void againstFakeExchange();
  void againstRealExchange();

private:
  // The state one test function carries through all its steps. fake chooses between the two reload
  // paths and the two sources of writesSent, and it also decides whether DIDs are edited at all.
  struct Run {
    QRandomGenerator rng;
    QStringList userIds;
    QStringList incallIds;         // incalls the test watches
    QStringList permissionNames;   // the names an edit may choose
    QHash<QString, QString> names; // permission id -> name
    bool fake = true;
    // The batch id that the next undo would reverse. Empty until a batch with items has run, and
    // again after an undo.
    QString lastBatch;
    // Counts steps. Also used in generated e-mail addresses, so that no two steps ask for the same
    // address.
    int step = 0;
  };

  void runSteps(Run &run, int steps);
  void reload(Run &run);
  State readState(const Run &run);
  void secondAdministrator(Run &run);
  QString randomName(Run &run, int maxLength);
  // Writes sent since the mark, "METHOD path", in order: from the fake's
  // record, or from the trace log's ">REST: " lines against the real one.
  QStringList writesSent(const Run &run, qsizetype traceMark) const;

  std::unique_ptr<TempWorkDir> m_dir;
  Api m_api;
  FakeExchange m_fake;
};

// Each test function gets a fresh working directory, trace log, port configuration and user table;
// cleanup tears them down in the reverse order.
void TestEditModel::init() {
  m_dir = std::make_unique<TempWorkDir>();
  TraceOpen();
  createPortConfig();
  CreateUserTable();
}

void TestEditModel::cleanup() {
  FreeDirectory();
  releasePortConfig();
  TraceClose();
  m_dir.reset();
}

// Draws a name for the edits and the second administrator. One time in five it is a run of one
// random lowercase letter, 60 to maxLength long; with maxLength 100 that is 60 to 100 characters,
// and with 60 exactly 60. Otherwise it is a pool entry that differs only in case, or holds
// non-ASCII letters, padding spaces, quotes, a backslash, or nothing at all.
QString TestEditModel::randomName(Run &run, int maxLength) {
  static const QStringList pool{QStringLiteral("Alice"),         QStringLiteral("alice"),   QStringLiteral("Zoé"),
                                QStringLiteral("Ærø-Ünïcödé"),   QStringLiteral(" Bob  "),  QString(),
                                QStringLiteral("O'Neil \"Jr\""), QStringLiteral("Ma\\rtin")};
  if (run.rng.bounded(5) == 0) // a long one
    return QString(int(run.rng.bounded(60, maxLength + 1)), QChar(u'a' + run.rng.bounded(26)));
  return pool.at(run.rng.bounded(int(pool.size())));
}

void TestEditModel::reload(Run &run) {
  // The lists are read with the test's own token: the program's token
  // request has one second to be answered, which a busy shared exchange
  // does not always manage; the edits get theirs as the program does.
  const QString token = m_api.token();
  TResExtract res;
  QString body;
  // Call permissions load first in both paths, before the users that refer to them.
  RestGet(*PortConfig, token, QStringLiteral("/api/confd/1.1/callpermissions"), body, res);
  QCOMPARE(res.iRes, 0);
  LoadPermissions(body);
  // Against the fake the four lists are loaded in the order of the program's reload. A failed
  // users request stops the step at the QCOMPARE, and runSteps checks for that failure right after
  // the reload.
  if (run.fake) {
    RestGet(*PortConfig, token, QStringLiteral("/api/confd/1.1/incalls"), body, res);
    LoadIncalls(body);
    RestGet(*PortConfig, token, QStringLiteral("/api/confd/1.1/extensions"), body, res);
    LoadExtensions(body);
    RestGet(*PortConfig, token, QStringLiteral("/api/confd/1.1/users"), body, res);
    QCOMPARE(res.iRes, 0);
    LoadUsers(body);
  } else {
    // The shared exchange's own users stay out of it: the list is made of
    // the test's users, each read as the list gives it.
    LoadIncalls(QStringLiteral(R"({"items": []})"));
    LoadExtensions(QStringLiteral(R"({"items": []})"));
    QJsonArray items;
    for (const QString &id : run.userIds)
      items << m_api.object(QStringLiteral("/users/") + id);
    // The per-user answers are wrapped as {"items": [...]}, the shape LoadUsers reads from the
    // list request.
    LoadUsers(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson()));
  }
}

// The exchange's own view, read through Api and not through the program. Permission ids come as
// numbers and are turned into sorted decimal strings, so they compare with the model's ids.
State TestEditModel::readState(const Run &run) {
  State s;
  for (const QString &id : run.userIds) {
    const QJsonObject o = m_api.object(QStringLiteral("/users/") + id);
    UserState u;
    u.firstname = o.value(QStringLiteral("firstname")).toString();
    u.lastname = o.value(QStringLiteral("lastname")).toString();
    u.email = o.value(QStringLiteral("email")).toString();
    u.callerId = o.value(QStringLiteral("caller_id")).toString();
    for (const QJsonValue &p : o.value(QStringLiteral("call_permissions")).toArray())
      u.permissions << QString::number(p.toObject().value(QStringLiteral("id")).toInteger());
    u.permissions.sort();
    s.users.insert(id, u);
  }
  for (const QString &id : run.incallIds) {
    const QJsonObject destination =
        m_api.object(QStringLiteral("/incalls/") + id).value(QStringLiteral("destination")).toObject();
    // Any destination other than a user, including none, is stored as an empty string, which the
    // model treats as a free incall.
    s.incalls.insert(id, destination.value(QStringLiteral("type")).toString() == QLatin1String("user")
                             ? QString::number(destination.value(QStringLiteral("user_id")).toInteger())
                             : QString());
  }
  return s;
}

// Makes zero, one or two random changes between the reload and the edit, so the edit starts from
// stale data. Cases 4 and 5 reroute or free an incall and are drawn only when incalls are watched;
// against the real exchange none are.
void TestEditModel::secondAdministrator(Run &run) {
  const int changes = int(run.rng.bounded(3));
  for (int i = 0; i < changes; ++i) {
    const QString user = run.userIds.at(run.rng.bounded(int(run.userIds.size())));
    // The permission is chosen by name and sent by id. Adding a permission already held, or
    // deleting one not held, must still be answered with a 2xx status.
    const QString permission = run.names.key(run.permissionNames.at(run.rng.bounded(int(run.permissionNames.size()))));
    QByteArray method = "PUT";
    QString path;
    QByteArray body;
    switch (run.rng.bounded(run.incallIds.isEmpty() ? 4 : 6)) {
    case 0:
      path = QStringLiteral("/users/") + user;
      body = QJsonDocument(QJsonObject{{QStringLiteral("firstname"), randomName(run, 100)}}).toJson();
      break;
    case 1:
      // One address per change: the exchange refuses an address another
      // user holds.
      path = QStringLiteral("/users/") + user;
      body = QJsonDocument(
                 QJsonObject{{QStringLiteral("email"), QStringLiteral("other%1.%2@example.com").arg(run.step).arg(i)}})
                 .toJson();
      break;
    case 2:
      path = QStringLiteral("/users/%1/callpermissions/%2").arg(user, permission);
      break;
    case 3:
      method = "DELETE";
      path = QStringLiteral("/users/%1/callpermissions/%2").arg(user, permission);
      break;
    default: {
      const QString incall = run.incallIds.at(run.rng.bounded(int(run.incallIds.size())));
      path = QStringLiteral("/incalls/") + incall;
      const QJsonObject destination = run.rng.bounded(2) == 0
                                          ? QJsonObject{{QStringLiteral("type"), QStringLiteral("none")}}
                                          : QJsonObject{{QStringLiteral("type"), QStringLiteral("user")},
                                                        {QStringLiteral("user_id"), user.toInt()}};
      body = QJsonDocument(QJsonObject{{QStringLiteral("destination"), destination}}).toJson();
    }
    }
    const int status = m_api.send(method, path, body);
    // Any answer outside 2xx, status 0 included, fails the test here. runSteps then sees the
    // failure and stops.
    QVERIFY2(status / 100 == 2, qPrintable(QStringLiteral("second administrator: %1 %2 answered %3")
                                               .arg(QString::fromLatin1(method), path)
                                               .arg(status)));
  }
}

// The fake's record holds only this step's requests, because runSteps clears it first. The trace
// log is read from the byte offset traceMark, split on CRLF, and each ">REST: METHOD,URL" line
// becomes "METHOD path"; the URL's scheme, host and query are dropped. An unreadable log gives an
// empty list.
QStringList TestEditModel::writesSent(const Run &run, qsizetype traceMark) const {
  QStringList out;
  if (run.fake) {
    for (const FakeRequest &r : m_fake.requests())
      if (r.method == "PUT" || r.method == "DELETE")
        out << QString::fromLatin1(r.method + ' ' + r.path);
    return out;
  }
  QFile log(ProgramFileName(QStringLiteral(".log")));
  if (!log.open(QIODevice::ReadOnly))
    return out;
  log.seek(traceMark);
  const QString prefix = QStringLiteral(">REST: ");
  for (const QString &line : QString::fromUtf8(log.readAll()).split(QStringLiteral("\r\n")))
    if (line.startsWith(prefix)) {
      const QString rest = line.mid(prefix.size());
      const int comma = int(rest.indexOf(u','));
      out << rest.left(comma) + u' ' + QUrl(rest.mid(comma + 1)).path();
    }
  return out;
}

// Each step runs in order: reload, choose an edit from what was loaded, let the second
// administrator act, read the state, apply the edit through the program, and read the state again.
// Then it compares the result with the model's prediction and compares the journal with the writes
// actually sent. The scope guard prints the totals even when a check returns early.
void TestEditModel::runSteps(Run &run, int steps) {
  const Model model(run.names);
  int kinds[3] = {0, 0, 0};
  int writes = 0;
  int untouchedUsers = 0; // steps whose edit left every user as it was
  const auto summary = qScopeGuard([&] {
    qInfo("%d steps: %d single edits, %d batches, %d undos; %d writes sent; %d steps changed nothing", run.step,
          kinds[0], kinds[1], kinds[2], writes, untouchedUsers);
  });
  for (run.step = 0; run.step < steps; ++run.step) {
    reload(run);
    if (QTest::currentTestFailed())
      return;
    const QList<TUser> users = UsersOfTable();
    QHash<QString, QString> incallOfDid; // DID number -> incall id, as the reload saw it
    if (DidMap)
      for (auto it = DidMap->cbegin(); it != DidMap->cend(); ++it)
        incallOfDid.insert(it.key(), it->id);

    // The edit, chosen from what the reload showed.
    Intent intent;
    const int kind = int(run.rng.bounded(100));
    // Out of 100 draws, 0 to 54 give a single edit and 55 to 84 a batch. 85 to 99 give an undo,
    // but only when a batch is there to undo; otherwise they give a batch too.
    intent.kind = kind < 55 ? Intent::Single : (kind < 85 || run.lastBatch.isEmpty() ? Intent::Batch : Intent::Undo);
    QStringList freeDids;
    if (DidMap)
      for (auto it = DidMap->cbegin(); it != DidMap->cend(); ++it)
        if (it->user_id.isEmpty())
          freeDids << it.key();
    freeDids.sort();
    const auto anyPermission = [&] {
      // One draw past the end of the names stands for no permission. With six names, i is between
      // 0 and 6, and 6 gives an empty name.
      const int i = int(run.rng.bounded(int(run.permissionNames.size()) + 1));
      return i == run.permissionNames.size() ? QString() : run.permissionNames.at(i);
    };
    if (intent.kind == Intent::Single) {
      intent.listed = users.at(run.rng.bounded(int(users.size())));
      const TUser &l = intent.listed;
      const TUserFields shown{l.firstname, l.lastname, l.email, l.call_permissions, l.did};
      TUserFields now = shown; // each field touched or not, all of them left alone too
      {
        if (run.rng.bounded(3) == 0)
          now.firstname = randomName(run, 100);
        if (run.rng.bounded(3) == 0)
          now.lastname = randomName(run, 100);
        if (run.rng.bounded(3) == 0)
          now.email =
              run.rng.bounded(4) == 0 ? QString() : QStringLiteral("u%1.%2@example.com").arg(l.id).arg(run.step);
        if (run.rng.bounded(3) == 0)
          now.call_permissions = anyPermission();
        if (run.fake && run.rng.bounded(3) == 0) {
          // The new DID is none, the user's own, or one of the DIDs that were free at reload.
          // Picking the user's own DID leaves it untouched.
          const QStringList dids = QStringList{QString(), l.did} + freeDids;
          now.did = dids.at(run.rng.bounded(int(dids.size())));
        }
      }
      intent.edited = TouchedFields(l, shown, now);
    } else if (intent.kind == Intent::Batch) {
      // With choice 0 the batch leaves permissions alone, 1 clears them, and 2 or more sets
      // names[choice - 2]. Against the real exchange, choice 0 also sets the permission (to none),
      // so every real batch changes permissions.
      const int choice = int(run.rng.bounded(int(run.permissionNames.size()) + 2));
      const bool setPermission = choice > 0 || !run.fake;
      const QString permission = choice > 1 ? run.permissionNames.at(choice - 2) : QString();
      // c.did stays empty, so a batch that touches DIDs releases each chosen user's DID and never
      // routes one.
      const bool releaseDid = run.fake && run.rng.bounded(2) == 0;
      for (const TUser &u : users)
        if (run.rng.bounded(2) == 0) {
          TBatchChange c;
          c.listed = u;
          c.setPermission = setPermission;
          c.permission = setPermission && choice > 1 ? permission : QString();
          c.setDid = releaseDid;
          intent.changes << c;
        }
    }

    // Meanwhile, somebody else.
    secondAdministrator(run);
    if (QTest::currentTestFailed())
      return;
    const State before = readState(run);
    // Against the fake, the record of requests is cleared, so writesSent sees only this step.
    // Against the real exchange nothing is cleared, and the trace mark below plays the same part.
    QVERIFY(m_fake.isRunning() ? m_fake.clearRequests() : true);
    // Only journal entries written after these marks are compared at the end of the step.
    const qsizetype journalMark = ReadJournal().entries.size();
    const qsizetype traceMark = QFileInfo(ProgramFileName(QStringLiteral(".log"))).size();

    State expected = before;
    QString what;
    if (intent.kind == Intent::Single) {
      what = QStringLiteral("single edit of user %1").arg(intent.listed.id);
      // The model works from the state read after the second administrator acted, but uses
      // incallOfDid as the reload saw it.
      model.single(expected, intent.listed, intent.edited, incallOfDid);
      TResExtract res;
      TUpdateReport report;
      UpdateUser(intent.listed, intent.edited, res, &report);
      // Without a token the program sends no write, so the prediction falls back to nothing
      // changing.
      if (!report.tokenFailure.isEmpty()) {
        qInfo("step %d: no token (%s): nothing may change", run.step, qPrintable(report.tokenFailure));
        expected = before;
      }
    } else {
      TBatchPlan plan;
      if (intent.kind == Intent::Batch) {
        what = QStringLiteral("batch of %1 users").arg(intent.changes.size());
        plan = PlanBatch(intent.changes);
      } else {
        what = QStringLiteral("undo of batch %1").arg(run.lastBatch);
        // The undo is planned from the journal and the users as listed. Its items' changes are
        // copied into the intent, so the model predicts the undo exactly as it predicts a batch.
        plan = PlanUndo(ReadJournal(), run.lastBatch, users);
        for (const TBatchPlanItem &item : plan.items)
          intent.changes << item.change;
      }
      model.batch(expected, intent.changes, incallOfDid);
      TUserBatch batch(*PortConfig);
      batch.run(plan);
      // Only a token failure with no writes in the trace voids the prediction. If writes went out
      // before the batch stopped, the model's full prediction stands.
      if (batch.stopReason().startsWith(QLatin1String("no token")) && writesSent(run, traceMark).isEmpty()) {
        qInfo("step %d: no token (%s): nothing may change", run.step, qPrintable(batch.stopReason()));
        expected = before;
      }
      // An empty plan keeps the previous lastBatch. After an undo lastBatch is cleared, so the
      // next undo needs a new batch.
      if (!plan.items.isEmpty())
        run.lastBatch = intent.kind == Intent::Batch ? batch.batchId() : QString();
    }

    const State after = readState(run);
    ++kinds[intent.kind];
    // Adds one when the edit left users and incalls exactly as they were before it.
    untouchedUsers += after.users == before.users && after.incalls == before.incalls;
    const QString where = QStringLiteral("step %1 (%2)").arg(run.step).arg(what);
    QVERIFY2(after.users == expected.users && after.incalls == expected.incalls,
             qPrintable(where + QStringLiteral("\nbefore:\n") + describe(before) + QStringLiteral("\nexpected:\n") +
                        describe(expected) + QStringLiteral("\nafter:\n") + describe(after)));

    // The journal: one line per field written, consecutive lines of one
    // request together; the same requests as went out.
    const QList<TJournalEntry> entries = ReadJournal().entries.mid(journalMark);
    QStringList journaled;
    QString last;
    // Consecutive entries with the same request are counted once, because one request may journal
    // several fields. Each call_permission or did entry counts as a request of its own, even right
    // after one with the same method and path.
    for (const TJournalEntry &e : entries) {
      const QString request = e.method + u' ' + e.path;
      if (request != last || e.field == QLatin1String("call_permission") || e.field == QLatin1String("did"))
        journaled << request;
      last = request;
    }
    const QStringList sent = writesSent(run, traceMark);
    writes += int(sent.size());
    // The journal must hold exactly the requests sent, in order, no more and no fewer.
    QCOMPARE(journaled, sent);
  }
}

void TestEditModel::againstFakeExchange_data() {
  QTest::addColumn<quint32>("seed");
  // When the seed variable is set, its seed is the only row; otherwise both the fixed and a random
  // seed run.
  const QByteArray replay = qgetenv("LARKSPAN_MODEL_SEED");
  if (!replay.isEmpty()) {
    QTest::newRow("replayed seed") << replay.toUInt();
    return;
  }
  const quint32 random = QRandomGenerator::system()->generate();
  QTest::addRow("fixed seed %u", FixedSeed) << FixedSeed;
  QTest::addRow("random seed %u", random) << random;
}

void TestEditModel::againstFakeExchange() {
  QFETCH(quint32, seed);
  qInfo("model seed %u (LARKSPAN_MODEL_SEED=%u replays it)", seed, seed);
  // Fields in declaration order: generator, user ids, incall ids, permission names, names by id,
  // fake, last batch, step.
  Run run{QRandomGenerator(seed), {}, {}, {}, {}, true, {}, 0};

  // Random users of every shape the loaders take.
  const QStringList names{QStringLiteral("Internal"), QStringLiteral("National"), QStringLiteral("emergency"),
                          QStringLiteral("Mobile"),   QStringLiteral("mobile"),   QStringLiteral("MOBILE")};
  QJsonArray permissions, users, lines, extensions, incalls;
  for (int i = 0; i < names.size(); ++i) {
    // Permission ids run from 1. Even indexes get deny and odd ones allow, and each has one
    // extension pattern.
    permissions << QJsonObject{{QStringLiteral("id"), i + 1},
                               {QStringLiteral("name"), names.at(i)},
                               {QStringLiteral("mode"), i % 2 ? QStringLiteral("allow") : QStringLiteral("deny")},
                               {QStringLiteral("extensions"), QJsonArray{QStringLiteral("_%1X.").arg(i)}}};
    run.names.insert(QString::number(i + 1), names.at(i));
  }
  run.permissionNames = names;
  const int userCount = 6;
  int lineId = 100, extensionId = 300;
  for (int u = 0; u < userCount; ++u) {
    const int id = 20 + u;
    run.userIds << QString::number(id);
    QJsonArray userLines, held;
    // Zero to two lines per user, each with one extension in context default. lineId and
    // extensionId keep counting across users, so every id is unique.
    for (int l = int(run.rng.bounded(3)); l > 0; --l) {
      lines << QJsonObject{{QStringLiteral("id"), lineId},
                           {QStringLiteral("name"), QStringLiteral("line%1").arg(lineId)},
                           {QStringLiteral("context"), QStringLiteral("default")},
                           {QStringLiteral("extensions"), QJsonArray{extensionId}}};
      extensions << QJsonObject{{QStringLiteral("id"), extensionId},
                                {QStringLiteral("exten"), QString::number(1000 + extensionId)},
                                {QStringLiteral("context"), QStringLiteral("default")}};
      userLines << lineId++;
      ++extensionId;
    }
    // Each permission is held with a chance of one in three.
    for (int p = 0; p < names.size(); ++p)
      if (run.rng.bounded(3) == 0)
        held << p + 1;
    const QString first = randomName(run, 100);
    const QString last = randomName(run, 100);
    // Names are cut to 60 characters each here. Half of the users get a number part " <1000 + u>",
    // which numberOf later finds again.
    const QString callerId = u'"' + first.left(60) + u' ' + last.left(60) + u'"' +
                             (run.rng.bounded(2) ? QStringLiteral(" <%1>").arg(1000 + u) : QString());
    // An empty last name is sent as null, and one user in three has a null e-mail, so the loaders
    // see both null and present values.
    users << QJsonObject{{QStringLiteral("id"), id},
                         {QStringLiteral("uuid"), QStringLiteral("%1000000-0000-4000-8000-0000000000%1").arg(id)},
                         {QStringLiteral("firstname"), first},
                         {QStringLiteral("lastname"), last.isEmpty() ? QJsonValue() : QJsonValue(last)},
                         {QStringLiteral("email"), run.rng.bounded(3) == 0
                                                       ? QJsonValue()
                                                       : QJsonValue(QStringLiteral("user%1@example.com").arg(id))},
                         {QStringLiteral("caller_id"), callerId},
                         {QStringLiteral("outgoing_caller_id"), QJsonValue()},
                         {QStringLiteral("lines"), userLines},
                         {QStringLiteral("call_permissions"), held}};
  }
  for (int i = 0; i < 8; ++i) {
    const int id = 1 + i;
    run.incallIds << QString::number(id);
    QJsonArray numbers;
    // Incalls at index 2 and 5 get two numbers and the others get one, all in context from-extern.
    // Half are routed to a random user among ids 20 to 25.
    for (int n = i % 3 == 2 ? 2 : 1; n > 0; --n) {
      extensions << QJsonObject{{QStringLiteral("id"), extensionId},
                                {QStringLiteral("exten"), QStringLiteral("0123%1").arg(extensionId)},
                                {QStringLiteral("context"), QStringLiteral("from-extern")}};
      numbers << extensionId++;
    }
    const bool routed = run.rng.bounded(2) == 0;
    incalls << QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("destination"),
                            routed ? QJsonObject{{QStringLiteral("type"), QStringLiteral("user")},
                                                 {QStringLiteral("user_id"), 20 + int(run.rng.bounded(userCount))}}
                                   : QJsonObject{{QStringLiteral("type"), QStringLiteral("none")}}},
                           {QStringLiteral("extensions"), numbers}};
  }
  const QJsonObject dataset{{QStringLiteral("tenant_uuid"), QStringLiteral("8f4b3c1e-0d7a-4e52-9a57-3c0e3c5d2b11")},
                            {QStringLiteral("users"), users},
                            {QStringLiteral("lines"), lines},
                            {QStringLiteral("extensions"), extensions},
                            {QStringLiteral("incalls"), incalls},
                            {QStringLiteral("callpermissions"), permissions}};
  const QString datasetFile = m_dir->filePath(QStringLiteral("model-dataset.json"));
  QVERIFY(writeFileBytes(datasetFile, QJsonDocument(dataset).toJson()));
  FakeExchange::Options options;
  options.dataset = datasetFile;
  QVERIFY2(m_fake.start(options), qPrintable(m_fake.errorString()));
  // From here on the program's own requests go to the fake. Api talks to it with the fake's own
  // credentials and no TLS configuration.
  m_fake.configure(*PortConfig);
  m_api.base = m_fake.baseUrl();
  m_api.login = m_fake.login();
  m_api.password = m_fake.password();
  m_api.tls.reset();
  QVERIFY(m_api.authenticate());

  runSteps(run, 20);
  m_fake.stop();
}

void TestEditModel::againstRealExchange() {
  // Both variables must be set for this run; without them it is skipped and does not fail.
  if (!qEnvironmentVariableIsSet("LARKSPAN_MODEL_REAL"))
    QSKIP("the real exchange is for the entry test_editmodel_real (label real)");
  const QString url = qEnvironmentVariable("LARKSPAN_REAL_URL");
  if (url.isEmpty())
    QSKIP("no real exchange named (LARKSPAN_REAL_URL unset): scripts/test --real runs the tests labelled real");
  const quint32 seed = qEnvironmentVariableIsSet("LARKSPAN_MODEL_SEED")
                           ? quint32(qEnvironmentVariableIntValue("LARKSPAN_MODEL_SEED"))
                           : QRandomGenerator::system()->generate();
  qInfo("model seed %u (LARKSPAN_MODEL_SEED=%u replays it)", seed, seed);
  Run run{QRandomGenerator(seed), {}, {}, {}, {}, false, {}, 0};

  m_api.base = url;
  m_api.login = qEnvironmentVariable("LARKSPAN_REAL_LOGIN");
  m_api.password = qEnvironmentVariable("LARKSPAN_REAL_PASSWORD");
  // The certificate file becomes Api's trusted CA. Its fingerprint is handed to the program's port
  // configuration.
  const QList<QSslCertificate> certificates = QSslCertificate::fromPath(qEnvironmentVariable("LARKSPAN_REAL_CERT"));
  QVERIFY(!certificates.isEmpty());
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(certificates);
  m_api.tls = tls;
  QVERIFY(m_api.authenticate());
  PortConfig->SetPB_HTTP_BASE_URL(url);
  PortConfig->SetPB_HTTP_USERNAME(m_api.login);
  PortConfig->SetPB_HTTP_PASSW(m_api.password);
  PortConfig->SetPB_CERT_SHA256(CertificateFingerprint(certificates.first()));

  // The test's own permissions (two differ only in case) and users; all go
  // again at the end, whatever happened.
  const QString tag = QStringLiteral("lsk%1").arg(seed % 100000);
  QStringList createdPermissions;
  // Runs when the function returns, a failed QVERIFY included. Users are deleted before the
  // permissions they may hold.
  auto removeAll = qScopeGuard([&] {
    for (const QString &id : std::as_const(run.userIds))
      m_api.send("DELETE", QStringLiteral("/users/") + id);
    for (const QString &id : std::as_const(createdPermissions))
      m_api.send("DELETE", QStringLiteral("/callpermissions/") + id);
  });
  // Two names differ only in case, to exercise the model's exact-name matching. Only the Mobile
  // one gets mode allow.
  for (const QString &suffix : {QStringLiteral("Mobile"), QStringLiteral("mobile"), QStringLiteral("Internal")}) {
    const QString name = tag + u'-' + suffix;
    const Api::Answer a = m_api.call(
        "POST", QStringLiteral("/api/confd/1.1/callpermissions"),
        QJsonDocument(QJsonObject{{QStringLiteral("name"), name},
                                  {QStringLiteral("mode"), suffix == QLatin1String("Mobile") ? QStringLiteral("allow")
                                                                                             : QStringLiteral("deny")}})
            .toJson());
    QVERIFY2(a.status == 201, a.body.constData());
    const QString id = QString::number(a.json().object().value(QStringLiteral("id")).toInteger());
    createdPermissions << id;
    run.names.insert(id, name);
    run.permissionNames << name;
  }
  for (int u = 0; u < 4; ++u) {
    // The trimmed random name with Model appended is never empty. Every user carries the tag as
    // last name, and half of them get an e-mail.
    QJsonObject user{{QStringLiteral("firstname"), randomName(run, 60).trimmed() + QStringLiteral("Model")},
                     {QStringLiteral("lastname"), tag}};
    if (run.rng.bounded(2))
      user.insert(QStringLiteral("email"), QStringLiteral("%1.%2@example.com").arg(tag).arg(u));
    const Api::Answer a = m_api.call("POST", QStringLiteral("/api/confd/1.1/users"), QJsonDocument(user).toJson());
    QVERIFY2(a.status == 201, a.body.constData());
    const QString id = QString::number(a.json().object().value(QStringLiteral("id")).toInteger());
    run.userIds << id;
    // Each created permission is given to the new user with a chance of one half, and the exchange
    // must answer 204.
    for (const QString &p : std::as_const(createdPermissions))
      if (run.rng.bounded(2))
        QCOMPARE(m_api.send("PUT", QStringLiteral("/users/%1/callpermissions/%2").arg(id, p)), 204);
  }

  // Eight steps, against twenty for the fake.
  runSteps(run, 8);
}

QTEST_GUILESS_MAIN(TestEditModel)
#include "test_editmodel.moc"
