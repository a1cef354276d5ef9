#pragma once
// Trace log and numbered message catalogue.
//
// The log is plain text, one line per TraceLine call, exactly the text given,
// ended by CR LF, appended across runs and flushed at once. It sits in the
// current working directory and is named after the program file.
//
// It cannot fill the disk: before a line would take the file past
// traceSizeLimit(), the file becomes "<name>.1" (replacing an older one) and
// a new file is started, so a rotation falls between two lines. When that
// rename fails the log goes on growing in place; nothing is reported.

#include <QMap>
#include <QString>

struct TResExtract {
  qint32 iRes = 0; // 0 success, catalogue number on failure, -1 "changed"
  QString sRes;    // detail text
};

// Numbers of the built-in catalogue, as the code sets them in TResExtract.
namespace catalogue {
constexpr qint32 NoHttpServer = 360;
constexpr qint32 LoginRefused = 361;
constexpr qint32 PostFailed = 362;
constexpr qint32 GetFailed = 363;          // an answer outside 2xx
constexpr qint32 HttpFailed = 364;         // nothing usable was sent or read
constexpr qint32 NoAnswer = 365;           // no answer, transport failure, invalid address
constexpr qint32 TokenStatus = 367;        // token request answered outside 2xx
constexpr qint32 TokenNoAnswer = 375;      // token request got no answer
constexpr qint32 CertificateChanged = 376; // not the exchange's trusted certificate: nothing sent
constexpr qint32 Cancelled = 377;          // the user cancelled the operation; no catalogue text
constexpr qint32 KeyringRefused = 378;     // the keyring did not give the password: nothing sent
} // namespace catalogue

// The built-in catalogue: quoted "number=pattern" items, comma separated,
// with a comma after the last item.
extern const char *const MessageCatalogue;

// Exists between TraceOpen and TraceClose only.
extern QMap<qint32, QString> *MessageMap;

void TraceOpen();
void TraceClose();
void TraceLine(const QString &text);
// TraceLine for text already encoded as UTF-8, the log's own encoding on
// this system: a body of tens of megabytes goes to the file as it is.
void traceLineUtf8(const QByteArray &utf8);
QString ErrorText(qint32 number, const QString &detail);
QString ResultText(const TResExtract &res);

// The program file's name without directory, its extension replaced by
// `extension` (".log", ".ini"); appended when the name has none.
QString ProgramFileName(const QString &extension);

// Opens the log under an explicit file name (TraceOpen uses the program's).
void traceOpenFile(const QString &fileName);
bool traceIsOpen();

// Size in bytes past which the log is started anew.
constexpr qint64 DefaultTraceSizeLimit = qint64(256) * 1024 * 1024;
qint64 traceSizeLimit();
// For tests, which need a small limit; takes effect at the next line.
void setTraceSizeLimit(qint64 bytes);

// Splits a catalogue text into its quoted items: comma separated, double
// quote as quote character, blanks outside quotes skipped; the trailing
// comma yields one more, empty, item.
QStringList splitCatalogueItems(const QString &text);
// Fills `map` from a catalogue text; throws LarkspanError when an item
// holds a comma.
void buildMessageMap(const QString &catalogue, QMap<qint32, QString> &map);
