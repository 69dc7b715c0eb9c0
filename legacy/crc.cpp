/*
 * Computes the CRC-32 and CRC-8 checksums used with firmware update files, and checks the layout
 * of such files. Both lookup tables are built at compile time, and each update loop consumes one
 * byte per table lookup. The per-page variants split the data into the number of pages given by
 * crc::pageCount, take a CRC of each page, and feed each page result into an outer CRC. The file
 * wrappers read the whole file through QFile and return 0 or false when it cannot be read, which a
 * caller cannot tell apart from a real result of 0. CheckUpdateData checks the trailer CRC first,
 * then walks the records against the size field. FirmwareFolder resolves where update files live.
 */
#include "legacy/crc.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <vector>

namespace {

// Entry i is the register after i has been shifted through eight reflected steps with 0xEDB88320,
// so crc32Update can process a whole byte with one lookup, one xor and one shift.
constexpr std::array<uint32_t, 256> makeCrc32Table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        t[i] = c;
    }
    return t;
}

// Builds an MSB-first table with polynomial 0x07. Because the register is only 8 bits wide,
// crc8Update indexes the table with reg ^ byte and needs no shift.
constexpr std::array<uint8_t, 256> makeCrc8Table()
{
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
        t[i] = uint8_t(c);
    }
    return t;
}

constexpr auto kCrc32Table = makeCrc32Table();
constexpr auto kCrc8Table = makeCrc8Table();

// Keeps a raw register across calls. Callers seed it with 0xFF and complement the final value.
uint8_t crc8Update(uint8_t reg, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        reg = kCrc8Table[uint8_t(reg ^ data[i])];
    return reg;
}

// Returns false for a null name, an open failure or a read error, so each wrapper can map every
// failure to its 0 or false result.
bool readWholeFile(const char* fileName, QByteArray& out)
{
    if (!fileName)
        return false;
    QFile f(QString::fromUtf8(fileName));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    out = f.readAll();
    return f.error() == QFileDevice::NoError;
}

const uint8_t* bytes(const QByteArray& b)
{
    return reinterpret_cast<const uint8_t*>(b.constData());
}

// Per-page CRC-8 that reports a short page instead of answering a value.
bool crc8PerPage(const uint8_t* data, size_t size, uint32_t pageSize, uint8_t& result)
{
    // The page count and the offset arithmetic below assume a non-zero page size and readable
    // data.
    if (pageSize == 0 || (size > 0 && !data))
        return false;
    uint64_t pages = crc::pageCount(size, pageSize);
    uint8_t outer = 0xFF;
    for (uint64_t k = 0; k < pages; ++k) {
        uint64_t start = k * pageSize;
        // Only sizes that are an even number of whole pages get through. With pageSize 1024, size
        // 4096 gives 4 whole pages. Size 3072 gives 4 pages because 3 is odd, and the fourth page
        // starts at 3072, so the check fails. Size 2500 gives 3 pages, and the third page is
        // short. Size 0 gives no pages and a result of 0xFF ^ 0xFF = 0.
        if (start + pageSize > size)
            return false;
        // Each page's CRC-8 is finished, meaning seeded with 0xFF and complemented, before it
        // enters the outer register as a single byte.
        uint8_t pageCrc = uint8_t(crc8Update(0xFF, data + start, pageSize) ^ 0xFF);
        outer = kCrc8Table[uint8_t(outer ^ pageCrc)];
    }
    result = uint8_t(outer ^ 0xFF);
    return true;
}

} // namespace

namespace crc {

// With pageSize 1024: size 2048 gives q=2, r=0, even, so 2 pages. Size 3072 gives q=3, odd, so 4
// pages. Size 2500 gives q=2, r=452, so 3 pages. A page size of 0 gives 0 pages, so callers must
// reject it themselves.
uint64_t pageCount(uint64_t size, uint32_t pageSize)
{
    if (pageSize == 0)
        return 0;
    // size/ps + 0.5 rounded half to even, in integers: exactly .5 happens when r == 0, and
    // then q + 0.5 rounds up only for odd q.
    uint64_t q = size / pageSize, r = size % pageSize;
    return (r != 0 || (q & 1)) ? q + 1 : q;
}

// This is the reflected form: the low byte of the register selects the table entry and the
// register shifts right.
uint32_t crc32Update(uint32_t reg, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        reg = kCrc32Table[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

} // namespace crc

extern "C" {

uint32_t FileCRC32Stream(const uint8_t* data, size_t size)
{
    // A null pointer is accepted only with size 0, where the loop reads nothing and the result is
    // the CRC of empty data.
    if (size > 0 && !data)
        return 0;
    return crc::crc32Update(0xFFFFFFFFu, data, size) ^ 0xFFFFFFFFu;
}

uint32_t FileCRC32(const char* fileName)
{
    QByteArray b;
    if (!readWholeFile(fileName, b))
        return 0;
    return FileCRC32Stream(bytes(b), size_t(b.size()));
}

// Each page's raw register, not complemented, is fed big-endian into the outer CRC. The last page
// may be short. A page that starts at or past the end, such as the fourth page for size 3072 and
// pageSize 1024, contributes the untouched seed 0xFFFFFFFF.
uint32_t FileCRC32PBPStream(const uint8_t* data, size_t size, uint32_t pageSize)
{
    if (pageSize == 0 || (size > 0 && !data))
        return 0;
    uint64_t pages = crc::pageCount(size, pageSize);
    uint32_t outer = 0xFFFFFFFFu;
    for (uint64_t k = 0; k < pages; ++k) {
        uint64_t start = k * pageSize;
        uint32_t reg = 0xFFFFFFFFu;
        if (start < size) {
            uint64_t len = std::min<uint64_t>(pageSize, size - start);
            reg = crc::crc32Update(reg, data + start, size_t(len));
        }
        const uint8_t be[4] = {uint8_t(reg >> 24), uint8_t(reg >> 16), uint8_t(reg >> 8), uint8_t(reg)};
        outer = crc::crc32Update(outer, be, 4);
    }
    return outer ^ 0xFFFFFFFFu;
}

uint32_t FileCRC32PBP(const char* fileName, uint32_t pageSize)
{
    QByteArray b;
    if (!readWholeFile(fileName, b))
        return 0;
    return FileCRC32PBPStream(bytes(b), size_t(b.size()), pageSize);
}

uint8_t FileCRC8PBPStream(const uint8_t* data, size_t size, uint32_t pageSize)
{
    uint8_t r = 0;
    return crc8PerPage(data, size, pageSize, r) ? r : 0;
}

uint8_t FileCRC8PBP(const char* fileName, uint32_t pageSize)
{
    QByteArray b;
    if (!readWholeFile(fileName, b))
        return 0;
    return FileCRC8PBPStream(bytes(b), size_t(b.size()), pageSize);
}

uint8_t FileCRC8PBPStreamBounds(const uint8_t* data, size_t size, uint32_t pageSize, int64_t first, int64_t last)
{
    // first and last are inclusive indices into data. For example, first 2 and last 5 check 4
    // bytes starting at data + 2. Negative, reversed or out-of-range bounds give 0.
    if (first < 0 || last < first || uint64_t(last) >= size)
        return 0;
    return FileCRC8PBPStream(data + first, size_t(last - first + 1), pageSize);
}

uint8_t genCRC8(const uint8_t* data, size_t size)
{
    if (size > 0 && !data)
        return 0;
    // Uses the same seed and final complement as each page in crc8PerPage.
    return uint8_t(crc8Update(0xFF, data, size) ^ 0xFF);
}

uint8_t getCRC8array(const uint8_t* array, size_t arrayLen, size_t len)
{
    if (len > arrayLen)
        return 0;
    return genCRC8(array, len);
}

bool checkCRCStream(const uint8_t* data, size_t size, int64_t position, bool perPage, uint32_t pageSize)
{
    // The size check must come before size - 4, so the subtraction cannot wrap.
    if (!data || size < 4 || position < 0 || uint64_t(position) > size - 4)
        return false;
    if (perPage && pageSize == 0)
        return false;
    // Work on a copy so the caller's buffer is never left with the zeroed field.
    std::vector<uint8_t> copy(data, data + size);
    uint8_t* p = copy.data() + position;
    // The stored CRC is read little-endian.
    uint32_t stored = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    p[0] = p[1] = p[2] = p[3] = 0;
    // Recomputes over the copy with the field zeroed, which reproduces the CRC that was computed
    // before it was stored.
    uint32_t computed = perPage ? FileCRC32PBPStream(copy.data(), size, pageSize) : FileCRC32Stream(copy.data(), size);
    return stored == computed;
}

bool checkCRC(const char* fileName, int64_t position, bool perPage, uint32_t pageSize)
{
    QByteArray b;
    if (!readWholeFile(fileName, b))
        return false;
    return checkCRCStream(bytes(b), size_t(b.size()), position, perPage, pageSize);
}

} // extern "C"

namespace {
QString hex8(uint32_t v)
{
    // Formats the value as 8 uppercase hex digits, padded with leading zeros.
    return QString::number(v, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

TUpdateFileCheck CheckUpdateData(const QByteArray& data, int requiredType)
{
    TUpdateFileCheck r;
    const size_t size = size_t(data.size());
    const uint8_t* d = bytes(data);
    if (size == 0) {
        r.Reason = QStringLiteral("empty file");
        return r;
    }
    // Size field, at least one trailer; anything shorter cannot be an update file.
    if (size < 12) {
        r.Reason = QStringLiteral("too short (%1 bytes; an update file has at least 12)").arg(size);
        return r;
    }
    // The layout the code reads is a little-endian size field in the first 4 bytes, a type word at
    // size - 8, and a CRC-32 in the last 4 bytes. The CRC is taken over the whole file with those
    // 4 bytes zeroed.
    r.TotalBytes = le32(d);
    r.FileType = uint16_t(d[size - 8] | d[size - 7] << 8);
    const uint32_t stored = le32(d + size - 4);
    std::vector<uint8_t> copy(d, d + size);
    copy[size - 4] = copy[size - 3] = copy[size - 2] = copy[size - 1] = 0;
    const uint32_t computed = FileCRC32Stream(copy.data(), size);
    if (stored != computed) {
        r.Reason = QStringLiteral("CRC mismatch (stored %1, computed %2)").arg(hex8(stored), hex8(computed));
        return r;
    }
    // Walk the records up to the size field: they must lie between the size field and the
    // trailer, so nothing of the trailer or past the file is ever sent as firmware.
    const size_t end = size - 8;
    // Each record has a 5-byte header whose last byte n is its data length, followed by n bytes
    // padded up to a multiple of 16. For example, n = 20 pads to 32, so the record spans 37 bytes.
    // n = 0 spans only the 5 header bytes.
    size_t pos = 4;
    uint64_t sum = 0;
    // The walk stops once the sum reaches the size field. A last record that overshoots the size
    // field is caught by the equality test after the loop.
    while (sum < r.TotalBytes) {
        if (pos + 5 > end) {
            r.Reason = QStringLiteral("size field says %1 data bytes but the records hold only %2").arg(r.TotalBytes).arg(sum);
            return r;
        }
        const unsigned n = d[pos + 4];
        const size_t padded = (size_t(n) + 15) / 16 * 16;
        if (pos + 5 + padded > end) {
            r.Reason = QStringLiteral("record %1 at offset %2 runs past the trailer").arg(r.Records + 1).arg(pos);
            return r;
        }
        sum += n;
        pos += 5 + padded;
        ++r.Records;
    }
    if (sum != r.TotalBytes) {
        r.Reason = QStringLiteral("size field says %1 data bytes but the records hold %2").arg(r.TotalBytes).arg(sum);
        return r;
    }
    // Everything between the last counted record and the trailer must be zero. Any non-zero byte
    // there means data beyond the size field.
    for (size_t i = pos; i < end; ++i)
        if (d[i] != 0) {
            r.Reason = QStringLiteral("size field says %1 data bytes but more records follow (offset %2)")
                           .arg(r.TotalBytes)
                           .arg(pos);
            return r;
        }
    // A negative requiredType skips the type check.
    if (requiredType >= 0 && r.FileType != requiredType) {
        r.Reason = QStringLiteral("file type is %1, expected %2").arg(r.FileType).arg(requiredType);
        return r;
    }
    r.Valid = true;
    return r;
}

TUpdateFileCheck CheckUpdateFile(const QString& path, int requiredType)
{
    TUpdateFileCheck r;
    QFileInfo fi(path);
    if (!fi.exists()) {
        r.Reason = QStringLiteral("file not found");
        return r;
    }
    QFile f(path);
    if (!fi.isFile() || !f.open(QIODevice::ReadOnly)) {
        r.Reason = QStringLiteral("cannot be read");
        return r;
    }
    // Update files are small; refuse anything that could not be one before reading it whole.
    if (f.size() > 64 * 1024 * 1024) {
        r.Reason = QStringLiteral("too large for an update file (%1 bytes)").arg(f.size());
        return r;
    }
    QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        r.Reason = QStringLiteral("cannot be read");
        return r;
    }
    return CheckUpdateData(data, requiredType);
}

namespace {
QString& firmwareOverride()
{
    // A function-local static, so it starts empty and the override stays off until
    // SetFirmwareFolder sets it.
    static QString s;
    return s;
}
} // namespace

void SetFirmwareFolder(const QString& folder)
{
    firmwareOverride() = folder;
}

QString FirmwareFolder()
{
    if (!firmwareOverride().isEmpty())
        return firmwareOverride();
    QByteArray env = qgetenv("PLANDEK_FIRMWARE_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    // Without a QCoreApplication instance the executable's folder is not asked for, and the
    // current directory is used instead.
    QString base = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir(base).filePath(QStringLiteral("Firmware"));
}
