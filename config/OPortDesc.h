#pragma once
// Connection description: a connection-type code and a flat set of named
// settings. Every setting is a property with a reader and a writer; the
// writer applies the setting's write rule. The generic text operations walk
// a static property table in ascending name order.

#include <optional>
#include <QString>
#include <QStringList>
#include <vector>

// The 14 connection-type names in code order, each quoted, comma separated.
extern const char *const PortTypeNames;

// One record of a data set whose fields bear property names. A missing
// field throws LarkspanError; a null value is std::nullopt.
class TDataRecord {
public:
  virtual ~TDataRecord() = default;
  virtual std::optional<QString> fieldValue(const QString &name) const = 0;
};

class TPortDesc;

enum class PropKind { Integer, Boolean, Text };

struct PropInfo {
  const char *name;
  PropKind kind;
  QString (*read)(const TPortDesc &);          // value as text
  void (*write)(TPortDesc &, const QString &); // converted by kind, through the writer
};

// clang-format off
#define LARKSPAN_TEXT_PROP(NAME)                                               \
public:                                                                        \
  const QString &NAME() const { return F##NAME; }                              \
  void Set##NAME(const QString &value);                                        \
                                                                               \
private:                                                                       \
  QString F##NAME;

#define LARKSPAN_INT_PROP(NAME)                                                \
public:                                                                        \
  qint32 NAME() const { return F##NAME; }                                      \
  void Set##NAME(qint32 value) { F##NAME = value; }                            \
                                                                               \
private:                                                                       \
  qint32 F##NAME = 0;

#define LARKSPAN_BOOL_PROP(NAME)                                               \
public:                                                                        \
  bool NAME() const { return F##NAME; }                                        \
  void Set##NAME(bool value) { F##NAME = value; }                              \
                                                                               \
private:                                                                       \
  bool F##NAME = false;

// The PB_ properties, each once: kind (TEXT, INT, BOOL), the write rule of
// a text (PLAIN, TRIMMED, PORT23: trimmed with default 23, TRIMMED80:
// trimmed and cut to 80; INT and BOOL values are stored as converted) and
// name. These lists declare the members, define the text writers and fill
// the property tables.
#define LARKSPAN_PORTDESC_PROPERTIES(X)                                           \
  X(INT, PLAIN, PB_TYPEPORT)                                                      \
  X(TEXT, PORT23, PB_TLNNUMPORT)                                                  \
  X(TEXT, TRIMMED, PB_FILEREN)                                                    \
  X(TEXT, TRIMMED, PB_FILETYPE)                                                   \
  X(TEXT, TRIMMED, PB_TLNLOGIN)                                                   \
  X(TEXT, TRIMMED, PB_FILEREP)                                                    \
  X(TEXT, TRIMMED, PB_TLNADDRESS)                                                 \
  X(TEXT, TRIMMED, PB_TLNPASSW)                                                   \
  X(BOOL, PLAIN, PB_FILESUPP)                                                     \
  X(BOOL, PLAIN, PB_FTPSUPP)                                                      \
  X(TEXT, TRIMMED, PB_FTPREP)                                                     \
  X(TEXT, TRIMMED, PB_FTPFILE)                                                    \
  X(TEXT, TRIMMED, PB_FTPREN)                                                     \
  X(TEXT, TRIMMED, PB_FTPNUMPORT)                                                 \
  X(TEXT, PLAIN, PB_BDQUERY)                                                      \
  X(TEXT, PLAIN, PB_BDPASSW)                                                      \
  X(TEXT, PLAIN, PB_BDDATABASE)                                                   \
  X(TEXT, PLAIN, PB_BDNUMPORT)                                                    \
  X(TEXT, PLAIN, PB_BDLOGIN)                                                      \
  X(TEXT, PLAIN, PB_BDHOSTNAME)                                                   \
  X(TEXT, PLAIN, PB_BDIDCOM)                                                      \
  X(TEXT, PLAIN, PB_BDPROTOCOL)                                                   \
  X(BOOL, PLAIN, PB_BDSUPP)                                                       \
  X(TEXT, PLAIN, PB_FTPPASSW)                                                     \
  X(TEXT, PLAIN, PB_FTPADDRESS)                                                   \
  X(TEXT, PLAIN, PB_FTPLOGIN)                                                     \
  X(TEXT, PLAIN, PB_CONNEXION)                                                    \
  X(TEXT, PLAIN, PB_HTTP_TOKENURL)                                                \
  X(TEXT, PLAIN, PB_HTTP_PASSW)                                                   \
  X(TEXT, PLAIN, PB_HTTP_NUMPORT)                                                 \
  X(TEXT, PLAIN, PB_HTTP_USERNAME)                                                \
  X(TEXT, PLAIN, PB_HTTP_URL)                                                     \
  X(TEXT, PLAIN, PB_HTTP_DATA)                                                    \
  X(TEXT, PLAIN, PB_HTTP_BASE_URL)                                                \
  /* Tenant the configuration service is asked about; empty: the login's own. */  \
  X(TEXT, TRIMMED, PB_HTTP_TENANT)                                                \
  X(TEXT, PLAIN, PB_OPEN)                                                         \
  X(TEXT, PLAIN, PB_CLOSE)                                                        \
  X(TEXT, PLAIN, PB_USEPERM)

// PB_CERT_SHA256: the SHA-256 fingerprint of the certificate trusted for
// this exchange. Not a PB_HTTP setting: it stays out of the connection
// summary. PB_TENANT_NAME: the name of the tenant PB_HTTP_TENANT names, as
// the exchange listed it when it was chosen, for the status line.
#define LARKSPAN_PBX_PROPERTIES(X)  \
  X(TEXT, TRIMMED, PB_FTICKET)      \
  X(INT, PLAIN, PB_NUM)             \
  X(TEXT, TRIMMED80, PB_NOM)        \
  X(TEXT, TRIMMED, PB_PERIODE)      \
  X(BOOL, PLAIN, PB_STOCKEBRUT)     \
  X(TEXT, PLAIN, PB_IDLAST)         \
  X(TEXT, PLAIN, PB_VERSION)        \
  X(TEXT, PLAIN, encoding)          \
  X(TEXT, PLAIN, PB_CERT_SHA256)    \
  X(TEXT, PLAIN, PB_TENANT_NAME)

#define LARKSPAN_DECLARE_PROP(KIND, RULE, NAME) LARKSPAN_##KIND##_PROP(NAME)
// clang-format on

class TPortDesc {
  LARKSPAN_PORTDESC_PROPERTIES(LARKSPAN_DECLARE_PROP)

public:
  TPortDesc() = default;
  virtual ~TPortDesc() = default;
  TPortDesc(const TPortDesc &) = delete;
  TPortDesc &operator=(const TPortDesc &) = delete;

  void ConfPort(const QString &sIn, qint32 iTypeP);
  // One-line summary: type name, ":", the distinct non-empty values of the
  // type's family of settings, sorted without regard to case.
  QString PortToString() const;
  // Loads the PB_ properties from a record whose fields bear their names.
  qint32 GetProp(const TDataRecord &DataIn);

  // The property table of this class, in ascending name order.
  virtual const std::vector<PropInfo> &properties() const;
  static const std::vector<PropInfo> &basePropertyTable();
};

// Where the password of the connection is kept, as this run knows it. Not a
// setting: the settings file says it with PASSW_STORE, and PasswordStore.h
// keeps it up to date.
struct TPasswordPlace {
  bool inKeyring = false; // kept in the desktop's keyring; the file's PASSW is empty
  bool unread = false;    // kept there and not read yet: PB_HTTP_PASSW is empty meanwhile
  QString refusal;        // why the keyring's last answer was no; empty after a yes
  // The last entry and password the keyring was given or gave back: the
  // same pair is not written again, so that a refusing keyring asks once.
  QString entry;
  QString password;
};

class TOProtoTypePBX : public TPortDesc {
  LARKSPAN_PBX_PROPERTIES(LARKSPAN_DECLARE_PROP)

public:
  TOProtoTypePBX();
  TPasswordPlace PasswordPlace;
  // Loads PB_ properties from percent-encoded NAME=value items; cDelim NUL
  // means one item per line. Throws LarkspanError on a malformed escape.
  void FromString(const QString &sIn, QChar cDelim);

  const std::vector<PropInfo> &properties() const override;
  static const std::vector<PropInfo> &pbxPropertyTable();
};

// The one connection description of the program.
extern TOProtoTypePBX *PortConfig;
void createPortConfig();
void releasePortConfig();

// Text helpers of the text form.
QString PercentDecode(const QString &text);
QString GetDelimitedField(const QString &text, QChar delim, int n, bool unquote);
QString StripQuotes(const QString &text, bool trim, bool keepSingleQuotes);
// Leading and trailing characters of code 32 or less removed.
QString trimControl(const QString &text);
