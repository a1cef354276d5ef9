#pragma once
// Holds the trace log's size limit at `bytes` until the object goes, then
// puts the program's own limit back, however the test ends. For tests that
// link the diagnostics library.

#include "traces.h"

class TraceSizeLimit {
public:
  explicit TraceSizeLimit(qint64 bytes) { setTraceSizeLimit(bytes); }
  ~TraceSizeLimit() { setTraceSizeLimit(DefaultTraceSizeLimit); }
  TraceSizeLimit(const TraceSizeLimit &) = delete;
  TraceSizeLimit &operator=(const TraceSizeLimit &) = delete;
};
