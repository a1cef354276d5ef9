/*
 * Lowers the soft RLIMIT_FSIZE and ignores SIGXFSZ while the object lives; the destructor puts
 * back the saved soft limit and the previous signal handler.
 */
#include "FileSizeLimit.h"

#include <csignal>
#include <sys/resource.h>

FileSizeLimit::FileSizeLimit(qint64 bytes) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
    return;
  m_softBefore = qint64(limit.rlim_cur);
  m_signalBefore = reinterpret_cast<void *>(std::signal(SIGXFSZ, SIG_IGN));
  limit.rlim_cur = rlim_t(bytes);
  m_active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
    limit.rlim_cur = rlim_t(m_softBefore);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::signal(SIGXFSZ, reinterpret_cast<void (*)(int)>(m_signalBefore));
}
