/*
 * Tests the legacy checksum routines and update-file validation against independent results:
 * zlib's crc32 for plain CRC-32, a per-page CRC-32 rebuilt from zlib registers, and fixed expected
 * values for the CRC-8 variants. makeUpdate builds update images as a little-endian total size,
 * then records of a big-endian address, a length byte and data padded to 16 bytes. A trailer
 * follows with a 16-bit type and a zlib CRC-32 taken over the whole image while the CRC field is
 * zero. The UpdateFile tests pass these images, whole or damaged, to CheckUpdateData and
 * CheckUpdateFile and match the reason text. The last test covers the firmware folder setting and
 * its environment override.
 */
#include "legacy/crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <random>
#include <vector>

namespace {

const uint8_t* u8(const QByteArray& b)
{
    return reinterpret_cast<const uint8_t*>(b.constData());
}

uint32_t zlibCrc(const QByteArray& b)
{
    return uint32_t(crc32(0L, u8(b), uInt(b.size())));
}

struct Rec {
    uint32_t addr;
    QByteArray data;
};

// Builds an update file the way the maker's tools lay it out; the trailer CRC comes from zlib,
// not from the code under test.
QByteArray makeUpdate(uint16_t type, const std::vector<Rec>& recs, int64_t totalOverride = -1)
{
    QByteArray body;
    uint32_t total = 0;
    for (const Rec& r : recs) {
        // The address is written big-endian and followed by one length byte, so a record can
        // describe at most 255 data bytes.
        body.append(char(r.addr >> 24)).append(char(r.addr >> 16)).append(char(r.addr >> 8)).append(char(r.addr));
        body.append(char(r.data.size()));
        QByteArray padded = r.data;
        // Pads the data to the next multiple of 16: 20 bytes get 12 zeros and reach 32, while 16
        // bytes and an empty record get none.
        padded.append(QByteArray((16 - padded.size() % 16) % 16, '\0'));
        body.append(padded);
        total += uint32_t(r.data.size());
    }
    // totalOverride lets a test write a size field that disagrees with the records. The default of
    // -1 keeps the real sum.
    if (totalOverride >= 0)
        total = uint32_t(totalOverride);
    QByteArray f;
    // The size field leads the file in little-endian order, unlike the big-endian record
    // addresses.
    f.append(char(total)).append(char(total >> 8)).append(char(total >> 16)).append(char(total >> 24));
    f.append(body);
    // The trailer holds the type as two little-endian bytes and two zero bytes, then four CRC
    // bytes. The CRC bytes stay zero while the CRC is computed and are then filled in
    // little-endian.
    f.append(char(type)).append(char(type >> 8)).append('\0').append('\0');
    f.append(QByteArray(4, '\0'));
    uint32_t c = zlibCrc(f);
    for (int i = 0; i < 4; ++i)
        f[f.size() - 4 + i] = char(c >> (8 * i));
    return f;
}

QByteArray seq(int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char(i));
    return b;
}

TEST(Crc, Crc32MatchesZlibOnVariedBuffers)
{
    // The fixed seed gives the same buffers on every run. The lengths cover empty, odd sizes,
    // exactly 256, and one byte past 65536.
    std::mt19937 rng(7);
    for (int len : {0, 1, 3, 9, 255, 256, 1000, 65537}) {
        QByteArray b(len, '\0');
        for (auto& c : b)
            c = char(rng());
        EXPECT_EQ(FileCRC32Stream(u8(b), size_t(b.size())), zlibCrc(b)) << "length " << len;
    }
    QByteArray check("123456789");
    // 0xCBF43926 is the well-known CRC-32 check value for the text 123456789.
    EXPECT_EQ(FileCRC32Stream(u8(check), 9), 0xCBF43926u);
}

TEST(Crc, Crc8Values)
{
    QByteArray check("123456789");
    EXPECT_EQ(genCRC8(u8(check), 9), 0x04);
    const uint8_t zero = 0;
    // One byte 0x00: the complement of the table entry 0xFF (0xF3).
    EXPECT_EQ(genCRC8(&zero, 1), uint8_t(~0xF3));
    // getCRC8array takes the array length and then the count of bytes to sum. A count within the
    // array matches genCRC8 over that prefix.
    EXPECT_EQ(getCRC8array(u8(check), 9, 9), 0x04);
    EXPECT_EQ(getCRC8array(u8(check), 9, 4), genCRC8(u8(check), 4));
    // A length beyond the array is refused rather than read past it.
    EXPECT_EQ(getCRC8array(u8(check), 4, 9), 0);
}

TEST(Crc, PageCountRoundsHalfToEven)
{
    struct {
        uint64_t size;
        uint64_t pages;
    } cases[] = {{0, 0}, {1, 1}, {255, 1}, {256, 2}, {512, 2}, {768, 4}, {1000, 4}, {1024, 4}, {1280, 6}};
    // Per the table, sizes below 256 take one page and 256 already takes two. 768 and 1280 go up
    // to 4 and 6, while 512 and 1024 stay at 2 and 4.
    for (auto c : cases)
        EXPECT_EQ(crc::pageCount(c.size, 256), c.pages) << c.size;
    EXPECT_EQ(crc::pageCount(100, 0), 0u);
}

// Per-page CRC-32 recomputed here from zlib's raw registers.
uint32_t refPerPage32(const QByteArray& b, uint32_t ps)
{
    uint64_t pages = crc::pageCount(uint64_t(b.size()), ps);
    QByteArray regs;
    for (uint64_t k = 0; k < pages; ++k) {
        // A page lying wholly past the data, which the rounded page count can add (768 bytes give
        // a fourth page at 768), contributes the untouched initial register.
        uint32_t reg = 0xFFFFFFFFu;
        if (qsizetype(k * ps) < b.size()) {
            QByteArray page = b.mid(qsizetype(k * ps), ps);
            reg = zlibCrc(page) ^ 0xFFFFFFFFu; // zlib's result is the complemented register
        }
        // Each page register is appended big-endian, and the final CRC-32 runs over these
        // registers, so n pages make a 4n-byte buffer.
        regs.append(char(reg >> 24)).append(char(reg >> 16)).append(char(reg >> 8)).append(char(reg));
    }
    // With no pages the two constants cancel, and the reference gives 0.
    return pages ? zlibCrc(regs) : 0xFFFFFFFFu ^ 0xFFFFFFFFu;
}

TEST(Crc, PerPageVariants)
{
    for (int n : {0, 1, 9, 256, 512, 768, 1000, 1024}) {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b.append(char(i % 256));
        EXPECT_EQ(FileCRC32PBPStream(u8(b), size_t(n), 256), refPerPage32(b, 256)) << n;
    }
    QByteArray check("123456789");
    EXPECT_EQ(FileCRC32PBPStream(u8(check), 9, 4), 0x3ABD110Cu);
    QByteArray b512, b768, b1024;
    for (int i = 0; i < 512; ++i)
        b512.append(char(i % 256));
    for (int i = 0; i < 768; ++i)
        b768.append(char(i % 256));
    for (int i = 0; i < 1024; ++i)
        b1024.append(char(i % 256));
    EXPECT_EQ(FileCRC32PBPStream(u8(b512), 512, 256), 0xC78E12E4u);
    EXPECT_EQ(FileCRC32PBPStream(u8(b768), 768, 256), 0xCA112065u);
    // CRC-8 per page needs whole pages: 768 bytes round to 4 pages of 256, the last one missing.
    EXPECT_EQ(FileCRC8PBPStream(u8(b768), 768, 256), 0);
    EXPECT_EQ(FileCRC8PBPStream(u8(b512), 512, 256), 0x99);
    EXPECT_EQ(FileCRC8PBPStream(u8(b1024), 1024, 256), 0xC5);
    // Page size 0 would divide by zero.
    EXPECT_EQ(FileCRC32PBPStream(u8(b512), 512, 0), 0u);
    EXPECT_EQ(FileCRC8PBPStream(u8(b512), 512, 0), 0);
}

TEST(Crc, BoundsVariantChecksItsRange)
{
    QByteArray b(1024, '\0');
    for (int i = 0; i < b.size(); ++i)
        b[i] = char(i);
    // The bounds are inclusive byte indices: 0 to 511 covers the same 512 bytes as the plain
    // per-page call over the first half.
    EXPECT_EQ(FileCRC8PBPStreamBounds(u8(b), 1024, 256, 0, 511), FileCRC8PBPStream(u8(b), 512, 256));
    EXPECT_EQ(FileCRC8PBPStreamBounds(u8(b), 1024, 256, 512, 1023), FileCRC8PBPStream(u8(b) + 512, 512, 256));
    // A start after the end, an end equal to the buffer length, and a negative start all give 0.
    EXPECT_EQ(FileCRC8PBPStreamBounds(u8(b), 1024, 256, 600, 100), 0);
    EXPECT_EQ(FileCRC8PBPStreamBounds(u8(b), 1024, 256, 0, 1024), 0);
    EXPECT_EQ(FileCRC8PBPStreamBounds(u8(b), 1024, 256, -1, 10), 0);
}

TEST(Crc, CheckStreamPositionsAndCallerBuffer)
{
    // One record of 20 bytes makes 4 size bytes, 4 address bytes, 1 length byte, 32 padded data
    // bytes, 4 type bytes and 4 CRC bytes, which is 49.
    QByteArray f = makeUpdate(8, {{0x1000, seq(20)}});
    ASSERT_EQ(f.size(), 49);
    EXPECT_EQ(f.toHex().right(8), QByteArray("ff756792"));
    QByteArray before = f;
    // The position argument marks where the stored CRC starts, here the last four bytes. The check
    // passes even though that CRC was computed with the field zeroed, and the caller's bytes stay
    // as they were.
    EXPECT_TRUE(checkCRCStream(u8(f), size_t(f.size()), f.size() - 4, false, 0));
    EXPECT_EQ(f, before); // never leaves the stored CRC zeroed
    // Refused positions are: before the start, with only 3 bytes left, at the very end, and far
    // beyond any buffer.
    for (int64_t pos : {int64_t(-1), int64_t(f.size() - 3), int64_t(f.size()), int64_t(1) << 40})
        EXPECT_FALSE(checkCRCStream(u8(f), size_t(f.size()), pos, false, 0)) << pos;
    // Three bytes cannot hold a four-byte CRC, even at position 0.
    EXPECT_FALSE(checkCRCStream(u8(f), 3, 0, false, 0));
}

TEST(Crc, FileVariantsAnswerZeroForUnreadableFiles)
{
    QTemporaryDir dir;
    QByteArray missing = QDir(dir.path()).filePath("nope.dest").toUtf8();
    // Each file variant answers 0 or false when the file cannot be opened, and FileCRC32 does the
    // same for a null path.
    EXPECT_EQ(FileCRC32(missing.constData()), 0u);
    EXPECT_EQ(FileCRC32PBP(missing.constData(), 256), 0u);
    EXPECT_EQ(FileCRC8PBP(missing.constData(), 256), 0);
    EXPECT_FALSE(checkCRC(missing.constData(), 0, false, 0));
    EXPECT_EQ(FileCRC32(nullptr), 0u);

    QByteArray f = makeUpdate(2, {{0x2000, seq(3)}});
    QString path = QDir(dir.path()).filePath("u.dest");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(f);
    out.close();
    QByteArray p = path.toUtf8();
    // Over a whole file, FileCRC32 equals plain zlib CRC-32 of all its bytes, stored CRC included.
    EXPECT_EQ(FileCRC32(p.constData()), zlibCrc(f));
    EXPECT_TRUE(checkCRC(p.constData(), f.size() - 4, false, 0));
}

TEST(UpdateFile, GoodFilesAreAccepted)
{
    struct {
        const char* what;
        uint16_t type;
        std::vector<Rec> recs;
        int records;
    } cases[] = {
        {"one record of 20", 8, {{0x1000, seq(20)}}, 1},
        {"records of 16, 0 and 255 bytes", 9, {{0x1000, seq(16)}, {0x1010, {}}, {0x2000, seq(255)}}, 3},
        {"no records", 2, {}, 0},
    };
    for (auto& c : cases) {
        QByteArray f = makeUpdate(c.type, c.recs);
        // The expected Records count includes a zero-length record. The second case covers an
        // exact 16-byte record, an empty record with no padding, and 255 bytes, the most a length
        // byte allows.
        TUpdateFileCheck r = CheckUpdateData(f, c.type);
        EXPECT_TRUE(r.Valid) << c.what << ": " << r.Reason.toStdString();
        EXPECT_EQ(r.Records, c.records) << c.what;
        EXPECT_EQ(r.FileType, c.type) << c.what;
    }
}

TEST(UpdateFile, BadFilesAreRejectedWithTheirReason)
{
    QByteArray good = makeUpdate(8, {{0x1000, seq(20)}, {0x2000, seq(40)}});
    QByteArray badCrc = good;
    badCrc[badCrc.size() - 1] = char(badCrc[badCrc.size() - 1] ^ 0x01);
    QByteArray badData = good;
    // Byte 10 is the second data byte of the first record, after the 4-byte size, the 4-byte
    // address and the length byte.
    badData[10] = char(badData[10] ^ 0x40);
    QByteArray truncated = good.left(good.size() - 5);

    struct {
        const char* what;
        QByteArray data;
        int type;
        const char* reason;
    } cases[] = {
        {"zero length", QByteArray(), 8, "empty file"},
        {"shorter than a trailer", QByteArray(11, '\0'), 8, "too short"},
        {"changed CRC", badCrc, 8, "CRC mismatch"},
        {"changed data", badData, 8, "CRC mismatch"},
        {"truncated", truncated, 8, "CRC mismatch"},
        {"size field larger than the records", makeUpdate(8, {{0x1000, seq(20)}}, 21), 8, "records hold only 20"},
        {"size field far beyond the file", makeUpdate(8, {{0x1000, seq(20)}}, 0x7FFFFFFF), 8, "records hold only"},
        {"size field smaller than the records", makeUpdate(8, {{0x1000, seq(20)}, {0x2000, seq(40)}}, 20), 8,
         "more records follow"},
        {"size field between records", makeUpdate(8, {{0x1000, seq(20)}, {0x2000, seq(40)}}, 30), 8,
         "records hold 60"},
        {"wrong type", good, 2, "file type is 8, expected 2"},
    };
    // Reasons are matched as substrings, so their numbers are checked too. In the table, a size
    // field of 21 meets 20 record bytes, a field of 20 meets a second record, and a field of 30
    // falls between records of 20 and 40.
    for (auto& c : cases) {
        TUpdateFileCheck r = CheckUpdateData(c.data, c.type);
        EXPECT_FALSE(r.Valid) << c.what;
        EXPECT_TRUE(r.Reason.contains(QLatin1String(c.reason))) << c.what << ": " << r.Reason.toStdString();
    }
    // The truncated file is caught by its trailer; once its CRC is repaired, the record walk
    // still finds that the records run into the trailer.
    QByteArray cut = makeUpdate(8, {{0x1000, seq(20)}, {0x2000, seq(40)}});
    // Removes 16 bytes from offset 40, spanning the end of the first record and the head of the
    // second, so the records no longer end exactly at the trailer.
    cut.remove(40, 16);
    uint32_t c = 0;
    // The CRC field is zeroed before the CRC is recomputed, as makeUpdate does, so only the record
    // layout is wrong.
    cut.replace(cut.size() - 4, 4, QByteArray(4, '\0'));
    c = zlibCrc(cut);
    for (int i = 0; i < 4; ++i)
        cut[cut.size() - 4 + i] = char(c >> (8 * i));
    TUpdateFileCheck r = CheckUpdateData(cut, 8);
    EXPECT_FALSE(r.Valid);
    EXPECT_TRUE(r.Reason.contains(QLatin1String("runs past the trailer"))) << r.Reason.toStdString();
}

TEST(UpdateFile, RestoringTheTrailerMakesItPassAgain)
{
    QByteArray f = makeUpdate(8, {{0x1000, seq(20)}});
    // Each of the four CRC bytes is changed in turn, and any change fails. Putting the original
    // byte back makes the same buffer pass again.
    for (int i = 1; i <= 4; ++i) {
        QByteArray g = f;
        g[g.size() - i] = char(~g[g.size() - i]);
        EXPECT_FALSE(CheckUpdateData(g, 8).Valid);
        g[g.size() - i] = f[f.size() - i];
        EXPECT_TRUE(CheckUpdateData(g, 8).Valid);
    }
}

TEST(UpdateFile, FilesOnDiskAndTheFolder)
{
    QTemporaryDir dir;
    // A missing path gives exactly the reason text file not found.
    EXPECT_EQ(CheckUpdateFile(QDir(dir.path()).filePath("missing.dest"), 8).Reason, QStringLiteral("file not found"));
    EXPECT_FALSE(CheckUpdateFile(dir.path(), 8).Valid); // a folder is not a file
    QString path = QDir(dir.path()).filePath("updater.dest");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(makeUpdate(8, {{0, seq(32)}}));
    out.close();
    EXPECT_TRUE(CheckUpdateFile(path, 8).Valid);
    EXPECT_FALSE(CheckUpdateFile(path, 2).Valid);

    // The environment variable chooses the folder until SetFirmwareFolder gives an explicit path.
    // Setting an empty path and clearing the variable returns to the default folder, which ends in
    // /Firmware.
    qputenv("PLANDEK_FIRMWARE_DIR", dir.path().toUtf8());
    EXPECT_EQ(FirmwareFolder(), dir.path());
    SetFirmwareFolder(QStringLiteral("/elsewhere"));
    EXPECT_EQ(FirmwareFolder(), QStringLiteral("/elsewhere"));
    SetFirmwareFolder(QString());
    qunsetenv("PLANDEK_FIRMWARE_DIR");
    EXPECT_TRUE(FirmwareFolder().endsWith(QLatin1String("/Firmware")));
}

} // namespace
