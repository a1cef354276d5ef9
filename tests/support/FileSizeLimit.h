#pragma once
// Holds the process's file-size limit at `bytes` (SIGXFSZ ignored, so a
// write past it fails with EFBIG instead of ending the process) until the
// object goes: a full disk, for root too, undone however the test ends.

#include <QtGlobal>

class FileSizeLimit {
public:
  explicit FileSizeLimit(qint64 bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;
  bool isActive() const { return m_active; }

private:
  bool m_active = false;
  qint64 m_softBefore = 0;
  void *m_signalBefore = nullptr;
};
