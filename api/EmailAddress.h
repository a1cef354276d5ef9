#pragma once
// The exchange's rule for a user's e-mail address, so that an address it
// would refuse is caught before anything is sent: at most 254 characters, a
// local part that is a dot-atom or a quoted string, and a domain of labels
// ending in a top-level label (or "localhost", or a bracketed IPv4
// address); a domain in non-ASCII letters is checked in its ASCII form.

#include <QString>

bool IsAcceptedEmail(const QString &address);
