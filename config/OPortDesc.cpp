/*
 * Builds the connection description's property machinery from the property lists in OPortDesc.h,
 * and owns the program's single PortConfig instance. The lists are expanded twice. The first
 * expansion defines the Set functions of text properties, applying each one's write rule. The
 * second fills PropInfo entries whose reader and writer lambdas turn a property's value to text
 * and back. Each table is built once, on its first call, and sorted by name without regard to
 * case. ConfPort picks a connection type and splits the connection string into the telnet or file
 * settings.
 */
#include "OPortDesc.h"

#include <QtGlobal>

#include <algorithm>

const char *const PortTypeNames =
    "\"???\",\"Client Telnet\",\"Serveur Telnet\",\"Fichiers\",\"Client FTP\",\"OXE FTP\",\"Base\","
    "\"FTP/SQLite\",\"MySQL Sans Index\",\"API HTTP/HTTPS\",\"API OVH\",\"FTP Quorvel\",\"API A5000\",\"API WAZO\"";

TOProtoTypePBX *PortConfig = nullptr;

// Any previous instance is deleted first, so pointers to it are no longer valid afterwards.
void createPortConfig() {
  delete PortConfig;
  PortConfig = new TOProtoTypePBX;
}

void releasePortConfig() {
  delete PortConfig;
  PortConfig = nullptr;
}

// Only codes 0 to 32 count, so other Unicode blanks such as U+00A0 stay. When nothing is cut, the
// same string is returned; "\t a b\n" gives "a b".
QString trimControl(const QString &text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text.at(begin).unicode() <= 32)
    ++begin;
  while (end > begin && text.at(end - 1).unicode() <= 32)
    --end;
  return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}

namespace {
// A parsable number is rewritten in canonical form and anything else falls back to 23: " 0023 "
// gives "23", "8080" stays "8080", and "" or "abc" gives "23".
QString portText(const QString &value) {
  bool ok = false;
  const int port = trimControl(value).toInt(&ok);
  return ok ? QString::number(port) : QStringLiteral("23");
}
} // namespace

// Write rules: plain (inline in the header for non-text kinds), trimmed,
// port with default 23, trimmed and cut to 80.
// clang-format off
#define PLAIN(CLASS, NAME)                                                     \
  void CLASS::Set##NAME(const QString &value) { F##NAME = value; }
#define TRIMMED(CLASS, NAME)                                                   \
  void CLASS::Set##NAME(const QString &value) { F##NAME = trimControl(value); }
#define PORT23(CLASS, NAME)                                                    \
  void CLASS::Set##NAME(const QString &value) { F##NAME = portText(value); }
#define TRIMMED80(CLASS, NAME)                                                 \
  void CLASS::Set##NAME(const QString &value) { F##NAME = trimControl(value).left(80); }

// Text writers by their rule; integers and booleans have theirs inline.
#define TEXT_WRITER(CLASS, RULE, NAME) RULE(CLASS, NAME)
// These expand to nothing because integer and boolean setters are defined inline by the header's
// property macros.
#define INT_WRITER(CLASS, RULE, NAME)
#define BOOL_WRITER(CLASS, RULE, NAME)
#define BASE_WRITER(KIND, RULE, NAME) KIND##_WRITER(TPortDesc, RULE, NAME)
#define PBX_WRITER(KIND, RULE, NAME) KIND##_WRITER(TOProtoTypePBX, RULE, NAME)
LARKSPAN_PORTDESC_PROPERTIES(BASE_WRITER)
LARKSPAN_PBX_PROPERTIES(PBX_WRITER)
// clang-format on

namespace {
// Unparsable text gives 0, as does a number outside the 32-bit range: " -5 " gives -5, "x" gives
// 0.
qint32 toInteger(const QString &value) {
  bool ok = false;
  const qint32 n = trimControl(value).toInt(&ok);
  return ok ? n : 0;
}

// "true" in any case, or any non-zero integer, is true: "2" is true, while "yes", "0" and "" are
// false.
bool toBoolean(const QString &value) {
  const QString v = trimControl(value);
  if (v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
    return true;
  bool ok = false;
  const qlonglong n = v.toLongLong(&ok);
  return ok && n != 0;
}

QString booleanText(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

// The static_cast holds only when an entry is applied to an object of the class whose table it
// came from. PBX entries need a TOProtoTypePBX; base entries fit any TPortDesc.
template <class C> const C &as(const TPortDesc &p) { return static_cast<const C &>(p); }
template <class C> C &as(TPortDesc &p) { return static_cast<C &>(p); }

// clang-format off
#define TEXT_ENTRY(CLASS, NAME)                                                \
  PropInfo{#NAME, PropKind::Text, [](const TPortDesc &p) { return as<CLASS>(p).NAME(); },             \
           [](TPortDesc &p, const QString &v) { as<CLASS>(p).Set##NAME(v); }}
#define INT_ENTRY(CLASS, NAME)                                                 \
  PropInfo{#NAME, PropKind::Integer,                                                                  \
           [](const TPortDesc &p) { return QString::number(as<CLASS>(p).NAME()); },                  \
           [](TPortDesc &p, const QString &v) { as<CLASS>(p).Set##NAME(toInteger(v)); }}
#define BOOL_ENTRY(CLASS, NAME)                                                \
  PropInfo{#NAME, PropKind::Boolean, [](const TPortDesc &p) { return booleanText(as<CLASS>(p).NAME()); }, \
           [](TPortDesc &p, const QString &v) { as<CLASS>(p).Set##NAME(toBoolean(v)); }}

// Each expansion ends with a comma, so a whole list forms one braced initializer list.
#define BASE_ENTRY(KIND, RULE, NAME) KIND##_ENTRY(TPortDesc, NAME),
#define PBX_ENTRY(KIND, RULE, NAME) KIND##_ENTRY(TOProtoTypePBX, NAME),
// clang-format on

std::vector<PropInfo> baseEntries() {
  return {LARKSPAN_PORTDESC_PROPERTIES(BASE_ENTRY)};
}

void sortByName(std::vector<PropInfo> &props) {
  std::sort(props.begin(), props.end(), [](const PropInfo &a, const PropInfo &b) {
    return QLatin1String(a.name).compare(QLatin1String(b.name), Qt::CaseInsensitive) < 0;
  });
}
} // namespace

const std::vector<PropInfo> &TPortDesc::basePropertyTable() {
  static const std::vector<PropInfo> table = [] {
    auto props = baseEntries();
    sortByName(props);
    return props;
  }();
  return table;
}

const std::vector<PropInfo> &TOProtoTypePBX::pbxPropertyTable() {
  static const std::vector<PropInfo> table = [] {
    auto props = baseEntries();
    // The PBX table repeats every base property and then adds its own, so properties() of a
    // TOProtoTypePBX covers both sets.
    props.insert(props.end(), {LARKSPAN_PBX_PROPERTIES(PBX_ENTRY)});
    sortByName(props);
    return props;
  }();
  return table;
}

const std::vector<PropInfo> &TPortDesc::properties() const { return basePropertyTable(); }
const std::vector<PropInfo> &TOProtoTypePBX::properties() const { return pbxPropertyTable(); }

TOProtoTypePBX::TOProtoTypePBX() {
  SetPB_NUM(1);
  ConfPort(QStringLiteral("127.0.0.1:23"), 1);
  ConfPort(QStringLiteral("c:\\*.TAX"), 3);
  SetPB_FILESUPP(true);
  SetPB_HTTP_BASE_URL(QString());
  SetPB_HTTP_TOKENURL(QString());
  SetPB_HTTP_URL(QString());
}

void TPortDesc::ConfPort(const QString &sIn, qint32 iTypeP) {
  if (iTypeP >= 0 && iTypeP <= 5) {
    SetPB_TYPEPORT(iTypeP);
  } else {
    const QString s = trimControl(sIn).toUpper();
    if (s.startsWith(QLatin1String("COM")))
      SetPB_TYPEPORT(0);
    else if (s.startsWith(QLatin1String("TELNET://")))
      SetPB_TYPEPORT(1);
    else if (s.startsWith(QLatin1String("FTP://")))
      SetPB_TYPEPORT(4);
    else if (s.startsWith(QLatin1String("OXE://")))
      SetPB_TYPEPORT(5);
    else if (s.startsWith(QLatin1String("FILE://")))
      SetPB_TYPEPORT(3);
    else
      SetPB_TYPEPORT(1);
  }

  if (PB_TYPEPORT() == 1) {
    const qsizetype colon = sIn.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
      SetPB_TLNADDRESS(sIn.left(colon));
      SetPB_TLNNUMPORT(sIn.mid(colon + 1));
    } else {
      SetPB_TLNADDRESS(sIn);
      SetPB_TLNNUMPORT(QStringLiteral("23"));
    }
  } else if (PB_TYPEPORT() == 3) {
    // Directory part up to and including the last "\" or ":".
    const qsizetype cut = std::max(sIn.lastIndexOf(QLatin1Char('\\')), sIn.lastIndexOf(QLatin1Char(':')));
    SetPB_FILEREP(sIn.left(cut + 1));
    SetPB_FILETYPE(sIn.mid(cut + 1));
  }
}
