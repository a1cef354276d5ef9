#pragma once
// A token held for a sequence of requests (a reload, a run of the write
// engine), renewed before a request once it is old.
//
// The exchange checks a token only when a request starts, and a token lives
// as many seconds as TokenRequestBody asks. A long sequence at a large
// exchange outlives it (the lists of 20,000 users take minutes), so a new
// token goes out before the next request once the held one is older than its
// lifetime less a margin: the margin covers a request that waits for a busy
// service before it starts. The age counts from the answer that gave the
// token, on a monotonic clock.

#include <QElapsedTimer>
#include <QString>

// What TokenRequestBody asks, in milliseconds.
int TokenLifetimeMs();
constexpr int TokenRenewalMarginMs = 10000;
// The age past which a held token is renewed: the lifetime less the margin.
int TokenRenewalAgeMs();
// Tests change it (0: before every request but the first on a new token); a
// negative value puts the default back.
void SetTokenRenewalAge(int ms);

class THeldToken {
public:
  // A token just obtained: its age counts from now.
  void take(const QString &token);
  void clear();
  bool isEmpty() const { return m_token.isEmpty(); }
  // The token for the request about to go out.
  const QString &use();
  // It has served a request and is older than the renewal age: a new one
  // goes before the next request.
  bool due() const;
  // The trace line written before the new token is asked for.
  QString renewalLine() const;

private:
  QString m_token;
  QElapsedTimer m_age;
  bool m_used = false;
};
