#pragma once
// The reload: every list the program holds, read from the exchange in one
// sequence that the main window, the benchmarks and the tests share.
//
// The exchange lists users cheaply in its summary view and dearly in full,
// so the reload goes in phases, each reported as it ends:
//   1. the edited user, when a single edit led to the reload: its row shows
//      the exchange's state at once;
//   2. the users' summary view: names, e-mail and extension of every user,
//      in a new table that takes the place of UserTable (the other columns
//      keep what the previous table showed for the same user);
//   3. the call permissions, the incoming calls and the extensions, in this
//      order, each loaded into its map, its column recomputed;
//   4. the full users list, which replaces the rows: the table is then that
//      list joined with the maps, as if no summary had been read.
// The token is renewed between requests once it is old (HeldToken.h); a
// renewal refused ends the reload as a first token refused would.
// A summary the exchange refuses (an older one without the view) or cannot
// give is skipped. A cancel, a failed users list or an error that ends the
// reload puts the previous table back whole.
//
// The waits are those of RestGet: while a request waits, timers, repaints
// and whatever input the program lets through run, so a window can show
// each phase and stay usable. Nothing here touches a widget.

#include "APIWazoData.h"
#include "APIWazoHttp.h"

#include <QObject>

enum class TReloadPhase { Token, EditedUser, Summary, CallPermissions, Incalls, Extensions, Users };

// The reload's progress as signals, for a window to show.
class TReloadProgress : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

signals:
  // The phase's request is about to go out.
  void phaseStarted(TReloadPhase phase);
  // The phase's answer is read into memory (a refused summary or a failed
  // list included: the phase is over).
  void phaseRead(TReloadPhase phase);
  // UserTable is now another table (the summary's rows, or the previous
  // table put back). The table it replaced is released once the signal's
  // receivers have returned: a view of it must let go of it in the slot.
  void tableReplaced();
};

// The table fields a phase fills in (none for the users list, which fills
// every field).
QStringList ReloadPhaseFields(TReloadPhase phase);

struct TReloadOptions {
  // The user whose single edit led to the reload: read first, its row
  // updated before any list.
  QString editedUserId;
};

struct TReloadResult {
  TResExtract Result;           // of a token request, or of the users list
  TRestAnswer Answer;           // the answer Result is about, for FailureReason
  TServerCertificate Presented; // what the exchange showed to the token request
  bool Cancelled = false;
  bool SummaryRead = false; // the summary's rows were shown
  bool UsersLoaded = false; // UserTable holds the full users list
};

// The reload, as described above. Needs CreateUserTable first. An error
// that ends it (a list body that is not JSON) escapes as LarkspanError
// after the previous table is put back.
void ReloadFromExchange(TOProtoTypePBX &PortConfig, TReloadResult &Reload, TReloadProgress *Progress = nullptr,
                        const TReloadOptions &Options = TReloadOptions());
