#pragma once
// One value out of the exchange's JSON by its path: the token, a refusal's
// reason.

#include <QString>

// One value out of a JSON text. A dotted path gives the value at its end: a
// string as is, a number or true/false in JSON form, null or a member
// missing anywhere as an empty text (an object or array there as compact
// JSON); something else than an object or null on the way gives Default. A
// plain name gives the compact JSON of an object or array member, Default
// for anything else. An empty or blank text gives Default; text that is not
// JSON, or whose top level is not an object, throws LarkspanError.
QString JsonValueByPath(const QString &Text, const QString &Path, const QString &Default);
