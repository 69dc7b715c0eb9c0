#pragma once
// Byte-level OSC codec: bounded reading of messages and bundles, and the writers for them.
// Pure functions of bytes; nothing here allocates from a size read off the wire before it has
// been checked against the input.

#include "osc/intf_osc.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <cstring>
#include <vector>

// Nested bundles deeper than this drop the whole packet.
constexpr int OSCMaxBundleDepth = 16;
// The time tag the system puts into every bundle it sends: "immediately".
constexpr quint64 OSCTimeTagImmediate = 1;

// A read cursor over received bytes: every read checks what remains and fails instead of
// reading past the end. A failed read leaves the cursor where it was.
struct TOSCReader {
    const uchar* p = nullptr;
    const uchar* end = nullptr;

    TOSCReader() = default;
    TOSCReader(const uchar* begin, const uchar* e) : p(begin), end(e) {}
    explicit TOSCReader(QByteArrayView v)
        : p(reinterpret_cast<const uchar*>(v.data())), end(reinterpret_cast<const uchar*>(v.data()) + v.size()) {}

    size_t remaining() const { return size_t(end - p); }
    bool atEnd() const { return p >= end; }

    bool skip(size_t n)
    {
        if (n > remaining())
            return false;
        p += n;
        return true;
    }
    bool readU32(quint32& v)
    {
        if (remaining() < 4)
            return false;
        v = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        p += 4;
        return true;
    }
    bool readU64(quint64& v)
    {
        quint32 hi, lo;
        const uchar* save = p;
        if (!readU32(hi) || !readU32(lo)) {
            p = save;
            return false;
        }
        v = (quint64(hi) << 32) | lo;
        return true;
    }
    // An OSC-string: characters up to the first zero, then padding to the next multiple of 4.
    // The zero and the padding must lie inside the input.
    bool readString(QByteArrayView& s)
    {
        // memchr on a null pointer is undefined even for length 0.
        if (remaining() == 0)
            return false;
        const void* z = std::memchr(p, 0, remaining());
        if (!z)
            return false;
        size_t len = size_t(static_cast<const uchar*>(z) - p);
        size_t padded = (len + 4) & ~size_t(3);
        if (padded > remaining())
            return false;
        s = QByteArrayView(reinterpret_cast<const char*>(p), qsizetype(len));
        p += padded;
        return true;
    }
    // A blob: a 4-byte big-endian count (negative counts are malformed), the bytes, then zero
    // bytes up to the next multiple of 4 (none when the count already is one).
    bool readBlob(QByteArrayView& b)
    {
        const uchar* save = p;
        quint32 n;
        if (!readU32(n))
            return false;
        if (n > 0x7FFFFFFFu || n > remaining()) {
            p = save;
            return false;
        }
        size_t padded = (size_t(n) + 3) & ~size_t(3);
        if (padded > remaining()) {
            p = save;
            return false;
        }
        b = QByteArrayView(reinterpret_cast<const char*>(p), qsizetype(n));
        p += padded;
        return true;
    }
};

// Append-only writers.
namespace OSCWrite {
inline void u32(QByteArray& out, quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}
inline void u64(QByteArray& out, quint64 v)
{
    u32(out, quint32(v >> 32));
    u32(out, quint32(v));
}
// The characters up to the first zero byte (what any receiver reads), then 1 to 4 zeros.
inline void string(QByteArray& out, QByteArrayView s)
{
    qsizetype z = s.indexOf('\0');
    if (z >= 0)
        s = s.first(z);
    out.append(s.data(), s.size());
    static const char zeros[4] = {0, 0, 0, 0};
    out.append(zeros, 4 - (s.size() & 3));
}
// With padBlobs, a blob whose length is a multiple of 4 is followed by 4 zero bytes anyway.
inline void blob(QByteArray& out, QByteArrayView b, bool padBlobs)
{
    u32(out, quint32(b.size()));
    out.append(b.data(), b.size());
    static const char zeros[4] = {0, 0, 0, 0};
    qsizetype rem = b.size() & 3;
    if (rem)
        out.append(zeros, 4 - rem);
    else if (padBlobs)
        out.append(zeros, 4);
}
// Wire size of an OSC-string of len characters.
constexpr qsizetype stringSize(qsizetype len) { return (len + 4) & ~qsizetype(3); }
constexpr qsizetype blobSize(qsizetype len, bool padBlobs)
{
    return 4 + ((len & 3) ? ((len + 3) & ~qsizetype(3)) : (padBlobs ? len + 4 : len));
}
} // namespace OSCWrite

// One argument of a received message, as views into the packet.
struct TOSCArgView {
    char tag = 0;              // the letter as received
    TOSCParameterType type{};  // opInvalid for the unsupported standard tags
    QByteArrayView data;       // i, f: the 4 big-endian bytes; s: characters; b: blob bytes;
                               // unsupported tags: the bytes skipped for them
    qint32 asInt() const
    {
        if (data.size() != 4)
            return 0;
        const auto* b = reinterpret_cast<const uchar*>(data.data());
        return qint32((quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]));
    }
    float asFloat() const
    {
        const quint32 bits = quint32(asInt());
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
};

struct TOSCMessageView {
    QByteArrayView address;
    QByteArrayView tags;       // every character after the first of the type-tag string
    std::vector<TOSCArgView> args;
};

// Reads one message from bytes (trailing bytes are ignored). False when it is malformed: a
// string without its zero inside the input, data past the end, an unknown tag. The standard
// tags h t d S c r m N are skipped by their sizes and give opInvalid arguments.
bool OSCReadMessage(QByteArrayView bytes, TOSCMessageView& out);
// The same from a cursor, which is advanced past the message when it is read.
bool OSCReadMessage(TOSCReader& bytes, TOSCMessageView& out);

// The tag letter's argument type and data size class. Returns false for letters that are
// neither in the system's table nor among the skipped standard ones.
bool OSCReadArgument(char tag, TOSCReader& r, TOSCArgView& arg);

// Whether bytes hold a bundle header (more than 8 bytes starting with "#bundle\0").
bool OSCIsBundle(QByteArrayView bytes);

// Flattens a packet into its messages, in order, bundles unpacked recursively. Returns false
// (and no messages) when the bundle framing is broken: a truncated time tag or element size,
// an element size past the end, or nesting deeper than maxDepth. The messages themselves are
// not checked here.
bool OSCSplitPacket(QByteArrayView packet, std::vector<QByteArrayView>& messages, int maxDepth = OSCMaxBundleDepth);
// The same, saying why a packet was refused.
enum TOSCSplitResult { osSplit, osBadFraming, osTooDeep };
TOSCSplitResult OSCSplitPacketWhy(QByteArrayView packet, std::vector<QByteArrayView>& messages, int maxDepth = OSCMaxBundleDepth);

// "#bundle", the time tag, then each element with its size.
QByteArray OSCEncodeBundle(const std::vector<QByteArray>& elements, quint64 timeTag = OSCTimeTagImmediate);
void OSCBeginBundle(QByteArray& out, quint64 timeTag = OSCTimeTagImmediate);
void OSCAppendBundleElement(QByteArray& bundle, QByteArrayView element);
// Writes the message straight into the bundle with its size in front.
void OSCAppendBundleMessage(QByteArray& bundle, const IOSCMethod& message);
