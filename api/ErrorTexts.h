#pragma once
// What the exchange's refusals and error bodies mean, in words for the
// status line, the journal and the connection test.

#include "traces.h"

#include <QByteArray>
#include <QString>

// What the exchange answered, for callers that report it: the status (0
// when no answer came) and the body as received.
struct TRestAnswer {
  int status = 0;
  QByteArray body;
};

// A refusal the exchange is known to word with the token in it, said in
// plain words without it: "the login lacks the right confd.users.read (HTTP
// 401)", "the login may not read users of tenant <uuid> (HTTP 401)". Empty
// for any other answer.
QString RefusalInPlainWords(const TRestAnswer &answer);

// "status reason": the status, and the first text of the exchange's error
// body (a JSON array of texts, or "reason"/"message" members) when it has
// one, or the refusal in plain words. "no answer" without a status.
QString ExchangeReason(const TRestAnswer &answer);

// Why a request failed, in one sentence for the status line: "HTTP " and the
// status, then ": " and the first text of the exchange's error body when it
// has one; the catalogue sentence of the result when the exchange did not
// answer; "cancelled by the user" after a cancel; the way to trust a
// certificate after one was refused; why an address was refused; "the
// keyring refused the password" when it did.
QString FailureReason(const TResExtract &Result, const TRestAnswer &Answer);

// The first text of an error body: the first string of a JSON array (the
// configuration service), of the "reason" list or the "message" member (the
// authentication service). Empty for anything else, HTML pages included.
QString FirstErrorText(const QByteArray &Body);
