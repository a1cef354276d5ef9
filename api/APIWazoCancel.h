#pragma once
// Inside the API client: how a request meets a cancel (the public part is in
// APIWazoHttp.h).

#include "APIWazoHttp.h"

#include <functional>

// A request that waits for the exchange, for as long as it waits: a cancel
// of its operation calls `abort`.
class TWaitRegistration {
public:
  explicit TWaitRegistration(std::function<void()> abort);
  ~TWaitRegistration();
  TWaitRegistration(const TWaitRegistration &) = delete;
  TWaitRegistration &operator=(const TWaitRegistration &) = delete;

private:
  qsizetype m_index;
};

bool waitInputFiltered();

// The one trace line of a cancelled operation, for the first request that
// meets the cancel; empty for the requests after it.
QString takeCancelTraceLine(const QString &method, const QString &url);
