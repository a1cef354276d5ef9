/*
 * Replaces a file in one step. The bytes go to a new private file created beside the target, which
 * is synced and closed; only then does a rename put it in place. A failure therefore leaves the
 * target as it was and removes the temporary file. Every failure throws a LarkspanError naming
 * what was written, the file and the system's reason. openPrivateForAppend separately opens a file
 * for appending and refuses it unless it is a regular file owned by the effective user, forcing
 * its mode to 0600.
 */
#include "SafeFile.h"

#include "LarkspanError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
[[noreturn]] void fail(const QString &what, const QString &target, int err) {
  throw LarkspanError(
      QStringLiteral("Cannot write %1 %2: %3").arg(what, target, QString::fromLocal8Bit(std::strerror(err))));
}
} // namespace

TempBeside createTempBeside(const QString &target, const QString &what) {
  const QString absolute = QFileInfo(target).absoluteFilePath();
  // The temporary file lives in the target's directory, so the final rename stays on one file
  // system; mkostemp replaces the six X's in pattern with a unique suffix.
  QByteArray pattern = QFile::encodeName(absolute) + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC); // mode 0600
  if (fd < 0)
    fail(what, absolute, errno);
  return {QFile::decodeName(pattern), fd};
}

// Returns 0 once every byte is written, otherwise the errno value. An interrupted write is
// retried, and a write of 0 bytes is reported as ENOSPC so that the loop cannot spin forever.
int writeFully(int fd, const QByteArray &bytes) {
  const char *p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      return ENOSPC;
    p += n;
    left -= n;
  }
  return 0;
}

void writeAllOrThrow(int fd, const QByteArray &bytes, const QString &target, const QString &what) {
  if (const int err = writeFully(fd, bytes))
    fail(what, target, err);
}

void commitTemp(const QString &temp, const QString &target, unsigned mode, const QString &what) {
  const QString absolute = QFileInfo(target).absoluteFilePath();
  const QByteArray tmp = QFile::encodeName(temp);
  const QByteArray dst = QFile::encodeName(absolute);
  // The mode is set on the temporary file before the rename, so the target appears with its final
  // mode. errno is saved first because unlink may overwrite it.
  if (::chmod(tmp.constData(), mode_t(mode)) != 0 || ::rename(tmp.constData(), dst.constData()) != 0) {
    const int err = errno;
    ::unlink(tmp.constData());
    fail(what, absolute, err);
  }
}

void writeFileAtomically(const QString &target, const QByteArray &bytes, unsigned mode, const QString &what) {
  const QString absolute = QFileInfo(target).absoluteFilePath();
  const TempBeside temp = createTempBeside(absolute, what);
  const QByteArray tmp = QFile::encodeName(temp.path);
  try {
    writeAllOrThrow(temp.fd, bytes, absolute, what);
    // The content is synced to disk before the rename makes the name point to it.
    if (::fsync(temp.fd) != 0)
      fail(what, absolute, errno);
  } catch (...) {
    ::close(temp.fd);
    ::unlink(tmp.constData());
    throw;
  }
  // close can report a delayed write error, so its result is checked before committing.
  if (::close(temp.fd) != 0) {
    const int err = errno;
    ::unlink(tmp.constData());
    fail(what, absolute, err);
  }
  commitTemp(temp.path, absolute, mode, what);
}

int openPrivateForAppend(const QString &path, QString *why) {
  const QByteArray name = QFile::encodeName(path);
  // O_NOFOLLOW makes a symbolic link fail with ELOOP; the 0600 mode applies only when the file is
  // created.
  const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int err = errno;
    if (why)
      *why = err == ELOOP ? QStringLiteral("cannot open %1: a symbolic link; refused").arg(path)
                          : QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err)));
    return -1;
  }
  // The checks use fstat on the opened descriptor, so they concern the very file that was opened,
  // not whatever the path names later.
  struct stat st {};
  QString refusal;
  if (::fstat(fd, &st) != 0)
    refusal = QString::fromLocal8Bit(std::strerror(errno));
  else if (!S_ISREG(st.st_mode))
    refusal = QStringLiteral("not a regular file; refused");
  else if (st.st_uid != ::geteuid())
    refusal = QStringLiteral("belongs to another user; refused");
  else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
    refusal = QString::fromLocal8Bit(std::strerror(errno));
  // On refusal the descriptor is closed and -1 is returned, with why filled in when it is given.
  if (!refusal.isEmpty()) {
    ::close(fd);
    if (why)
      *why = QStringLiteral("cannot open %1: %2").arg(path, refusal);
    return -1;
  }
  // Non-blocking was only for the open (a planted FIFO must not hang it).
  ::fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}
