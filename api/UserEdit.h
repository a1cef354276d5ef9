#pragma once
// The rule every edit of a user follows before anything is planned: a field
// is changed only when the administrator changed its value from what was
// shown when the edit began. A value shown as it was and left alone is
// never written, even where the dialog could not hold it exactly.

#include "APIWazoData.h"

// The fields of a user that an edit may change, as an edit shows them;
// call_permissions and did are exact names and numbers, never display texts.
struct TUserFields {
  QString firstname;
  QString lastname;
  QString email;
  QString call_permissions;
  QString did;
};

// The user to hand to UpdateUser: `listed`, with each field whose value in
// `now` differs from `shown` taken from `now`.
TUser TouchedFields(const TUser &listed, const TUserFields &shown, const TUserFields &now);
