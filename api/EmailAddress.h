#pragma once

#include <QString>

// The exchange's own rule for a user's e-mail address (the configuration
// service refuses anything else with 400): at most 254 characters; a local
// part that is dot-separated atoms of letters, digits and
// !#$%&'*+-/=?^_`{|}~, or one quoted string; after the last "@" either
// "localhost", a dotted domain name (a domain in another script is checked
// in its ASCII form), or an IPv4 literal in brackets.
// The empty text is not an address: the exchange takes null to clear one.
bool IsAcceptedEmail(const QString &address);
