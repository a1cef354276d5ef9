/*
 * Buffers output in memory and writes it to the file in pieces of at least 1 MiB. Callers append
 * to the buffer, call flushIfFull between records, and must end with finish.
 */
#include "ExportIo.h"

#include "LarkspanError.h"

namespace {
constexpr qsizetype FlushSize = 1 << 20;
}

TExportOutput::TExportOutput(const QString &path) : m_file(path) {
  if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw LarkspanError(m_file.errorString());
  // A quarter extra, so the record that crosses the flush size seldom reallocates.
  m_buffer.reserve(FlushSize + FlushSize / 4);
}

TExportOutput::~TExportOutput() = default;

void TExportOutput::flushIfFull() {
  if (m_buffer.size() >= FlushSize)
    writeBuffer();
}

void TExportOutput::writeBuffer() {
  if (!m_buffer.isEmpty() && m_file.write(m_buffer) != m_buffer.size())
    throw LarkspanError(m_file.errorString());
  m_buffer.resize(0); // keeps the capacity
}

void TExportOutput::finish() {
  writeBuffer();
  if (!m_file.flush())
    throw LarkspanError(m_file.errorString());
  m_file.close();
  if (m_file.error() != QFileDevice::NoError)
    throw LarkspanError(m_file.errorString());
}
