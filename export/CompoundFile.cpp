/*
 * Lays out a version 3 compound document in one pass. write() sizes every region, builds the FAT,
 * mini FAT and DIFAT tables in memory and gives each stream its start sector. It then arranges the
 * directory as a red-black tree ordered by name and sends header, tables, directory, mini stream
 * and big streams to the device in sector order. addStream only collects names and data, in the
 * order they are added. Every write goes through TSectorOut, which turns a short write into a
 * LarkspanError carrying the device's error text.
 */
#include "CompoundFile.h"

#include "LarkspanError.h"

#include <QIODevice>
#include <QtEndian>

#include <algorithm>

namespace {

// Markers that stand in a FAT or DIFAT entry instead of a sector number; NoStream marks a missing
// sibling or child in a directory entry.
constexpr quint32 FreeSect = 0xFFFFFFFF;
constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 FatSect = 0xFFFFFFFD;
constexpr quint32 DifSect = 0xFFFFFFFC;
constexpr quint32 NoStream = 0xFFFFFFFF;
constexpr int SectorSize = 512;
constexpr int MiniSectorSize = 64;
constexpr int EntriesPerSector = SectorSize / 4; // FAT, mini FAT and DIFAT entries
constexpr int DirEntrySize = 128;
constexpr int HeaderDifatEntries = 109;

// Rounds up: 100 bytes in 64-byte units take (100 + 63) / 64 = 2 units, and 0 bytes take none.
quint32 sectorsFor(qint64 bytes, int unit) {
  return quint32((bytes + unit - 1) / unit);
}

void put16(QByteArray &b, int at, quint16 v) {
  qToLittleEndian(v, b.data() + at);
}
void put32(QByteArray &b, int at, quint32 v) {
  qToLittleEndian(v, b.data() + at);
}

class TSectorOut {
public:
  explicit TSectorOut(QIODevice &out) : m_out(out) {}
  void write(const char *data, qint64 size) {
    if (m_out.write(data, size) != size)
      throw LarkspanError(m_out.errorString());
  }
  void write(const QByteArray &b) { write(b.constData(), b.size()); }
  // Pads to the next whole sector.
  void pad(qint64 written) {
    // Zero when already on a boundary: after 1000 bytes it writes 24 more, after 1024 none.
    const qint64 rest = (SectorSize - written % SectorSize) % SectorSize;
    if (rest)
      write(QByteArray(int(rest), '\0'));
  }

private:
  QIODevice &m_out;
};

// Writes sector numbers as a table: `entries` in sectors of 128, the rest free.
void writeTable(TSectorOut &out, const QVector<quint32> &entries, quint32 sectors) {
  // Unused slots stay 0xFF bytes, which read as FreeSect; callers size `sectors` from the entry
  // count so that every entry fits.
  QByteArray bytes(int(sectors) * SectorSize, '\xFF');
  for (int i = 0; i < entries.size(); ++i)
    put32(bytes, i * 4, entries[i]);
  out.write(bytes);
}

// Links `count` consecutive sectors: first 5, count 3 appends 6, 7, EndOfChain. The entries land
// at the right indexes only because the table's length equals `first` at each call, which the
// allocation order in write() keeps.
void appendChain(QVector<quint32> &table, quint32 first, quint32 count) {
  for (quint32 i = 0; i < count; ++i)
    table.append(i + 1 < count ? first + i + 1 : EndOfChain);
}

// Directory order: shorter names first, then the upper-case texts.
bool nameLess(const QString &a, const QString &b) {
  // Comparing upper-case texts makes the order ignore letter case; "Book" comes before "Workbook"
  // on length alone.
  if (a.size() != b.size())
    return a.size() < b.size();
  return a.toUpper() < b.toUpper();
}

struct TreeNode {
  quint32 left = NoStream, right = NoStream;
  bool red = false;
};

// A balanced tree over the sorted ids; every level but the last is full, so
// colouring the last level red (and the rest black) keeps it a valid
// red-black tree.
quint32 buildTree(const QVector<quint32> &sorted, int lo, int hi, int depth, int fullDepth, QVector<TreeNode> &nodes) {
  // Takes the upper middle of each range: with four ids the third is the root, the second and
  // fourth its children, and the first sits alone on depth 2.
  if (lo > hi)
    return NoStream;
  const int mid = (lo + hi + 1) / 2;
  const quint32 id = sorted[mid];
  // Only the last, partly filled level is red, and its nodes have no children, so no red node has
  // a red child.
  nodes[id].red = depth >= fullDepth;
  nodes[id].left = buildTree(sorted, lo, mid - 1, depth + 1, fullDepth, nodes);
  nodes[id].right = buildTree(sorted, mid + 1, hi, depth + 1, fullDepth, nodes);
  return id;
}

QByteArray dirEntry(const QString &name, quint8 type, const TreeNode &node, quint32 child, quint32 start,
                    quint32 size) {
  QByteArray e(DirEntrySize, '\0');
  // Names are cut to 31 UTF-16 units so the terminating zero still fits the 64-byte field; the
  // length at offset 64 counts that zero, so "Workbook" gives 18.
  const int chars = int(qMin<qsizetype>(name.size(), 31));
  for (int i = 0; i < chars; ++i)
    put16(e, i * 2, name[i].unicode());
  put16(e, 64, quint16((chars + 1) * 2));
  e[66] = char(type);
  // Colour byte: 0 red, 1 black; the sibling ids at 68 and 72 and the child id at 76 link the
  // tree.
  e[67] = node.red ? 0 : 1;
  put32(e, 68, node.left);
  put32(e, 72, node.right);
  put32(e, 76, child);
  put32(e, 116, start);
  put32(e, 120, size);
  return e;
}

// Fills the rest of the last directory sector: no name, type 0, no siblings and no child.
QByteArray emptyDirEntry() {
  QByteArray e(DirEntrySize, '\0');
  put32(e, 68, NoStream);
  put32(e, 72, NoStream);
  put32(e, 76, NoStream);
  return e;
}

} // namespace

void TCompoundFileWriter::addStream(const QString &name, const QByteArray &data) {
  m_streams.append({name, data});
}

void TCompoundFileWriter::write(QIODevice &device) const {
  const int count = m_streams.size();
  // Every size must fit the 32-bit size field of a directory entry and the int arithmetic below.
  for (const Stream &s : m_streams)
    if (s.data.size() > 0x7FFFFFFF)
      throw LarkspanError(QStringLiteral("stream too large for a compound document"));

  // Sizes of every region, in sectors.
  quint32 miniSectors = 0;
  quint32 bigSectors = 0;
  for (const Stream &s : m_streams) {
    // An empty stream counts as mini but takes no sectors.
    if (s.data.size() < TCompoundFileWriter::MiniStreamCutoff)
      miniSectors += sectorsFor(s.data.size(), MiniSectorSize);
    else
      bigSectors += sectorsFor(s.data.size(), SectorSize);
  }
  // One 128-byte entry per stream plus the root: three streams fill one sector, four need two.
  const quint32 dirSectors = sectorsFor(qint64(count + 1) * DirEntrySize, SectorSize);
  const quint32 miniFatSectors = sectorsFor(qint64(miniSectors) * 4, SectorSize);
  const quint32 miniStreamSectors = sectorsFor(qint64(miniSectors) * MiniSectorSize, SectorSize);
  const quint32 payload = dirSectors + miniFatSectors + miniStreamSectors + bigSectors;
  quint32 fatSectors = 0, difatSectors = 0;
  // The FAT must also cover its own sectors and the DIFAT's, so its size depends on itself; the
  // loop repeats until neither count changes. A payload of 10 sectors stops at one FAT sector and
  // no DIFAT. Past the 109 FAT sectors the header lists, each DIFAT sector holds 127 more.
  for (;;) {
    const quint32 total = payload + fatSectors + difatSectors;
    const quint32 fat = sectorsFor(qint64(total) * 4, SectorSize);
    const quint32 difat =
        fat > quint32(HeaderDifatEntries) ? sectorsFor(qint64(fat - HeaderDifatEntries) * 4, SectorSize - 4) : 0;
    if (fat == fatSectors && difat == difatSectors)
      break;
    fatSectors = fat;
    difatSectors = difat;
  }

  // Region layout: FAT, DIFAT, directory, mini FAT, mini stream, big streams.
  const quint32 firstDifat = fatSectors;
  const quint32 firstDir = firstDifat + difatSectors;
  const quint32 firstMiniFat = firstDir + dirSectors;
  const quint32 firstMiniStream = firstMiniFat + miniFatSectors;
  quint32 nextBig = firstMiniStream + miniStreamSectors;

  // The FAT's and DIFAT's own sectors come first, then the fixed chains in layout order, so each
  // appendChain finds the table as long as its first sector number.
  QVector<quint32> fat;
  fat.reserve(int(fatSectors) * EntriesPerSector);
  for (quint32 i = 0; i < fatSectors; ++i)
    fat.append(FatSect);
  for (quint32 i = 0; i < difatSectors; ++i)
    fat.append(DifSect);
  appendChain(fat, firstDir, dirSectors);
  appendChain(fat, firstMiniFat, miniFatSectors);
  appendChain(fat, firstMiniStream, miniStreamSectors);

  QVector<quint32> miniFat;
  // Empty streams keep EndOfChain as their start. Streams are allocated in m_streams order; the
  // writing loops at the end visit them in that same order, which these start sectors rely on.
  QVector<quint32> starts(count, EndOfChain);
  quint32 nextMini = 0;
  for (int i = 0; i < count; ++i) {
    const qsizetype size = m_streams[i].data.size();
    if (size == 0)
      continue;
    if (size < TCompoundFileWriter::MiniStreamCutoff) {
      const quint32 n = sectorsFor(size, MiniSectorSize);
      starts[i] = nextMini;
      appendChain(miniFat, nextMini, n);
      nextMini += n;
    } else {
      const quint32 n = sectorsFor(size, SectorSize);
      starts[i] = nextBig;
      appendChain(fat, nextBig, n);
      nextBig += n;
    }
  }

  // Directory: root entry 0, streams 1..count.
  QVector<quint32> sorted;
  for (int i = 0; i < count; ++i)
    sorted.append(quint32(i + 1));
  std::sort(sorted.begin(), sorted.end(),
            [this](quint32 a, quint32 b) { return nameLess(m_streams[int(a) - 1].name, m_streams[int(b) - 1].name); });
  QVector<TreeNode> nodes(count + 1);
  int fullDepth = 0;
  // Largest d with 2^d - 1 <= count: 1 for one or two streams, 2 for three to six.
  while ((2 << fullDepth) - 1 <= count)
    ++fullDepth;
  const quint32 treeRoot = buildTree(sorted, 0, count - 1, 0, fullDepth, nodes);

  QByteArray directory;
  // Type 5 is the root storage, 2 a stream. The root's start and size describe the mini stream,
  // miniSectors * 64 bytes, or EndOfChain when no stream is small.
  directory += dirEntry(QStringLiteral("Root Entry"), 5, TreeNode(), treeRoot,
                        miniSectors ? firstMiniStream : EndOfChain, miniSectors * MiniSectorSize);
  for (int i = 0; i < count; ++i)
    directory += dirEntry(m_streams[i].name, 2, nodes[i + 1], NoStream, starts[i], quint32(m_streams[i].data.size()));
  while (directory.size() < int(dirSectors) * SectorSize)
    directory += emptyDirEntry();

  // Header.
  QByteArray header(SectorSize, '\0');
  const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  std::copy(signature, signature + 8, header.data());
  // Minor version 0x3E, major version 3, byte order 0xFFFE, then shifts 9 and 6 for 512-byte
  // sectors and 64-byte mini sectors.
  put16(header, 24, 0x003E);
  put16(header, 26, 0x0003);
  put16(header, 28, 0xFFFE);
  put16(header, 30, 9);
  put16(header, 32, 6);
  put32(header, 44, fatSectors);
  put32(header, 48, firstDir);
  put32(header, 56, TCompoundFileWriter::MiniStreamCutoff);
  put32(header, 60, miniFatSectors ? firstMiniFat : EndOfChain);
  put32(header, 64, miniFatSectors);
  put32(header, 68, difatSectors ? firstDifat : EndOfChain);
  put32(header, 72, difatSectors);
  // The header lists the first 109 FAT sectors, which are sectors 0 upward.
  for (int i = 0; i < HeaderDifatEntries; ++i)
    put32(header, 76 + i * 4, quint32(i) < fatSectors ? quint32(i) : FreeSect);

  TSectorOut out(device);
  out.write(header);
  writeTable(out, fat, fatSectors);
  if (difatSectors) {
    // Each DIFAT sector lists 127 FAT sectors and links to the next.
    QVector<quint32> difat;
    // DIFAT sector d lists FAT sectors from 109 + 127 * d; with 200 FAT sectors one DIFAT sector
    // holds 109 to 199, then free entries.
    for (quint32 d = 0; d < difatSectors; ++d) {
      for (int k = 0; k < EntriesPerSector - 1; ++k) {
        const quint32 fatIndex = HeaderDifatEntries + d * (EntriesPerSector - 1) + quint32(k);
        difat.append(fatIndex < fatSectors ? fatIndex : FreeSect);
      }
      difat.append(d + 1 < difatSectors ? firstDifat + d + 1 : EndOfChain);
    }
    writeTable(out, difat, difatSectors);
  }
  out.write(directory);
  if (miniFatSectors)
    writeTable(out, miniFat, miniFatSectors);
  qint64 miniWritten = 0;
  // Each small stream is padded to 64 bytes, so 100 bytes take 128, matching the mini FAT chains
  // above; the whole mini stream is then padded to a full sector.
  for (const Stream &s : m_streams) {
    if (s.data.isEmpty() || s.data.size() >= TCompoundFileWriter::MiniStreamCutoff)
      continue;
    out.write(s.data);
    const qint64 rest = (MiniSectorSize - s.data.size() % MiniSectorSize) % MiniSectorSize;
    if (rest)
      out.write(QByteArray(int(rest), '\0'));
    miniWritten += s.data.size() + rest;
  }
  out.pad(miniWritten);
  // Big streams follow in the same order, each padded to whole sectors: 5000 bytes take ten
  // sectors with 120 bytes of padding.
  for (const Stream &s : m_streams) {
    if (s.data.size() < TCompoundFileWriter::MiniStreamCutoff)
      continue;
    out.write(s.data);
    out.pad(s.data.size());
  }
}
