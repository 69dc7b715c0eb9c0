#pragma once
// CRC routines of firmware update files and the update-file check.
//
// The C functions are exported by name from the executables so that companion tools can reach
// them; buffers are (pointer, length) pairs and nothing here throws.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define PLANDEK_EXPORT __declspec(dllexport)
#else
#define PLANDEK_EXPORT __attribute__((visibility("default"), used))
#endif

extern "C" {
// CRC-32 (reflected 0xEDB88320) of a file's bytes; 0 when the file cannot be read.
PLANDEK_EXPORT uint32_t FileCRC32(const char* fileName);
PLANDEK_EXPORT uint32_t FileCRC32Stream(const uint8_t* data, size_t size);
// Per-page CRC-32: one register per page, then a CRC-32 over the registers (big-endian).
PLANDEK_EXPORT uint32_t FileCRC32PBP(const char* fileName, uint32_t pageSize);
PLANDEK_EXPORT uint32_t FileCRC32PBPStream(const uint8_t* data, size_t size, uint32_t pageSize);
// Per-page CRC-8: every page must be whole; 0 when the data ends inside a page.
PLANDEK_EXPORT uint8_t FileCRC8PBP(const char* fileName, uint32_t pageSize);
PLANDEK_EXPORT uint8_t FileCRC8PBPStream(const uint8_t* data, size_t size, uint32_t pageSize);
// Bytes first..last inclusive; 0 on any failure.
PLANDEK_EXPORT uint8_t FileCRC8PBPStreamBounds(const uint8_t* data, size_t size, uint32_t pageSize, int64_t first,
                                               int64_t last);
PLANDEK_EXPORT uint8_t genCRC8(const uint8_t* data, size_t size);
// CRC-8 of the first len bytes of an array of arrayLen bytes; 0 when len exceeds the array.
PLANDEK_EXPORT uint8_t getCRC8array(const uint8_t* array, size_t arrayLen, size_t len);
// Whether the little-endian CRC-32 stored at position matches the CRC of the data computed with
// those 4 bytes zeroed. False for a position outside the data.
PLANDEK_EXPORT bool checkCRC(const char* fileName, int64_t position, bool perPage, uint32_t pageSize);
PLANDEK_EXPORT bool checkCRCStream(const uint8_t* data, size_t size, int64_t position, bool perPage,
                                   uint32_t pageSize);
}

namespace crc {

// Number of pages of the per-page variants: Round(size / pageSize + 0.5) rounding half to even.
uint64_t pageCount(uint64_t size, uint32_t pageSize);

// Continues a raw (not complemented) CRC-32 register over more bytes.
uint32_t crc32Update(uint32_t reg, const uint8_t* data, size_t size);

} // namespace crc

// File types of the update files.
enum : uint16_t { utUpdater = 8, utUpdaterB = 2 };

struct TUpdateFileCheck {
    bool Valid = false;
    QString Reason; // empty when valid
    uint32_t TotalBytes = 0; // the size field
    uint16_t FileType = 0;
    int Records = 0;
};

// Checks the bytes of an update file: trailer CRC, record layout against the size field and,
// when requiredType >= 0, the type word.
TUpdateFileCheck CheckUpdateData(const QByteArray& data, int requiredType = -1);
// The same for a file; a missing or unreadable file is reported as such.
TUpdateFileCheck CheckUpdateFile(const QString& path, int requiredType = -1);

// The folder that holds the update files: the one set with SetFirmwareFolder, else the
// environment variable PLANDEK_FIRMWARE_DIR, else "Firmware" beside the executable.
QString FirmwareFolder();
void SetFirmwareFolder(const QString& folder);
