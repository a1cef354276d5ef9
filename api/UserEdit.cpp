/*
 * Copies the listed user and overwrites only those fields whose edited value differs from the
 * value shown when editing began.
 */
#include "UserEdit.h"

TUser TouchedFields(const TUser &listed, const TUserFields &shown, const TUserFields &now) {
  TUser edited = listed;
  const auto take = [](QString &field, const QString &before, const QString &after) {
    // An untouched field keeps its listed value, even where the shown text differs from it.
    if (after != before)
      field = after;
  };
  take(edited.firstname, shown.firstname, now.firstname);
  take(edited.lastname, shown.lastname, now.lastname);
  take(edited.email, shown.email, now.email);
  take(edited.call_permissions, shown.call_permissions, now.call_permissions);
  take(edited.did, shown.did, now.did);
  return edited;
}
