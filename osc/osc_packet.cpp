/*
 * Splits received packets into message views, reads a message's address, tags and arguments
 * through the bounded TOSCReader, and writes bundles. splitInto walks nested bundles depth-first
 * and pushes every non-bundle element as a view into the caller's packet, so the views live only
 * as long as those bytes. Each argument is read through a table built at compile time and indexed
 * by the tag byte, which says how many bytes the letter takes. The writers only append;
 * OSCAppendBundleMessage writes a zero size, then the message, then patches the size in.
 */
#include "osc/osc_packet.h"

#include "osc/osc_method.h"

#include <cstring>

namespace {
constexpr char BundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};

// A part without the bundle header is taken as one message and not checked here. A bundle is its
// header, an 8-byte time tag that is read but not used, then size-prefixed elements up to the end.
// A failure can leave earlier messages in out; OSCSplitPacketWhy removes them.
TOSCSplitResult splitInto(QByteArrayView bytes, std::vector<QByteArrayView>& out, int depth, int maxDepth)
{
    if (!OSCIsBundle(bytes)) {
        out.push_back(bytes);
        return osSplit;
    }
    // With maxDepth 16 the outer bundle is depth 0 and a bundle met at depth 16 is refused, while
    // a plain message at that depth is still taken, because the bundle test comes first.
    if (depth >= maxDepth)
        return osTooDeep;
    TOSCReader r(bytes);
    r.skip(8);
    quint64 timeTag;
    if (!r.readU64(timeTag))
        return osBadFraming;
    while (!r.atEnd()) {
        quint32 size;
        if (!r.readU32(size))
            return osBadFraming;
        // The element must lie wholly in what is left, so its view never reaches past the packet;
        // a size of 0 gives an empty view, which is pushed as an empty message.
        if (size > 0x7FFFFFFFu || size > r.remaining())
            return osBadFraming;
        QByteArrayView element(reinterpret_cast<const char*>(r.p), qsizetype(size));
        r.skip(size);
        if (TOSCSplitResult inner = splitInto(element, out, depth + 1, maxDepth); inner != osSplit)
            return inner;
    }
    return osSplit;
}
} // namespace

namespace {
// How each tag letter is read: the system's own letters by type, and the standard letters it
// does not use by their sizes, so the arguments after them are read from the right place.
enum ReadAction : uint8_t { raUnknown, raFixed4, raString, raBlob, raNoData, raSkip8, raSkip4, raSkipString, raSkip0 };
struct TagInfo {
    ReadAction action = raUnknown;
    TOSCParameterType type = opInvalid;
};
struct TagTable {
    TagInfo info[256];
    constexpr TagTable()
    {
        // Filled from the last type down, so a letter at more than one index of OSCTypeTags keeps
        // the lowest index.
        for (int i = OSCParameterTypeCount - 1; i >= 0; --i) { // the first entry of a letter wins
            const auto t = TOSCParameterType(i);
            ReadAction a = raNoData;
            if (t == opInteger || t == opFloat || t == opUInteger)
                a = raFixed4;
            else if (t == opString)
                a = raString;
            else if (t == opBlob)
                a = raBlob;
            info[uchar(OSCTypeTags[i])] = TagInfo{a, t};
        }
        // Written after the system's letters, so these take their sizes from here: h t d take 8
        // bytes, c r m take 4, S a padded string, N none.
        for (char c : {'h', 't', 'd'})
            info[uchar(c)] = TagInfo{raSkip8, opInvalid};
        for (char c : {'c', 'r', 'm'})
            info[uchar(c)] = TagInfo{raSkip4, opInvalid};
        info[uchar('S')] = TagInfo{raSkipString, opInvalid};
        info[uchar('N')] = TagInfo{raSkip0, opInvalid};
    }
};
constexpr TagTable Tags;
} // namespace

namespace {
// Strings and blobs give their content without count or padding; every other kind gives the bytes
// the cursor moved over, such as the 4 big-endian bytes of an 'i' or the 8 of a 'd'. An unknown
// letter or a read past the end fails with the cursor where it was.
inline bool readArgument(char tag, TOSCReader& r, TOSCArgView& arg)
{
    const TagInfo& info = Tags.info[uchar(tag)];
    arg.tag = tag;
    arg.type = info.type;
    const uchar* start = r.p;
    switch (info.action) {
    case raUnknown:
        return false;
    case raString:
        return r.readString(arg.data);
    case raBlob:
        return r.readBlob(arg.data);
    case raNoData:
    case raSkip0:
        arg.data = {};
        return true;
    case raFixed4:
    case raSkip4:
        if (!r.skip(4))
            return false;
        break;
    case raSkip8:
        if (!r.skip(8))
            return false;
        break;
    case raSkipString: {
        QByteArrayView s;
        if (!r.readString(s))
            return false;
        break;
    }
    }
    arg.data = QByteArrayView(reinterpret_cast<const char*>(start), r.p - start);
    return true;
}
} // namespace

bool OSCReadArgument(char tag, TOSCReader& r, TOSCArgView& arg)
{
    return readArgument(tag, r, arg);
}

bool OSCReadMessage(QByteArrayView bytes, TOSCMessageView& out)
{
    TOSCReader r(bytes);
    return OSCReadMessage(r, out);
}

bool OSCReadMessage(TOSCReader& cursor, TOSCMessageView& out)
{
    out.args.clear();
    // Reads on a copy and moves the caller's cursor only once the whole message has been read.
    TOSCReader r = cursor;
    QByteArrayView tags;
    if (!r.readString(out.address) || !r.readString(tags))
        return false;
    // The first character (the comma) is not examined.
    out.tags = tags.isEmpty() ? tags : tags.sliced(1);
    out.args.resize(size_t(out.tags.size()));
    for (qsizetype i = 0; i < out.tags.size(); ++i)
        if (!readArgument(out.tags[i], r, out.args[size_t(i)])) {
            out.args.clear();
            return false;
        }
    cursor = r;
    return true;
}

bool OSCIsBundle(QByteArrayView bytes)
{
    return bytes.size() > 8 && std::memcmp(bytes.data(), BundleTag, 8) == 0;
}

TOSCSplitResult OSCSplitPacketWhy(QByteArrayView packet, std::vector<QByteArrayView>& messages, int maxDepth)
{
    // Messages the caller already had are kept; only what this call appended is removed on
    // failure.
    size_t before = messages.size();
    const TOSCSplitResult r = splitInto(packet, messages, 0, maxDepth);
    if (r != osSplit)
        messages.resize(before);
    return r;
}

bool OSCSplitPacket(QByteArrayView packet, std::vector<QByteArrayView>& messages, int maxDepth)
{
    return OSCSplitPacketWhy(packet, messages, maxDepth) == osSplit;
}

void OSCBeginBundle(QByteArray& out, quint64 timeTag)
{
    out.append(BundleTag, 8);
    OSCWrite::u64(out, timeTag);
}

void OSCAppendBundleElement(QByteArray& bundle, QByteArrayView element)
{
    OSCWrite::u32(bundle, quint32(element.size()));
    bundle.append(element.data(), element.size());
}

void OSCAppendBundleMessage(QByteArray& bundle, const IOSCMethod& message)
{
    if (auto m = dynamic_cast<const TOSCMethod*>(&message)) {
        m->AppendBundleElement(bundle);
        return;
    }
    // A placeholder size, the message, then the real size written big-endian over it: a 20-byte
    // message at offset 16 gives 40 - 16 - 4 = 20, stored as 00 00 00 14. If the message throws,
    // the bundle is cut back first.
    const qsizetype at = bundle.size();
    OSCWrite::u32(bundle, 0);
    try {
        message.AppendOSCBytes(bundle);
    } catch (...) {
        bundle.truncate(at);
        throw;
    }
    const quint32 size = quint32(bundle.size() - at - 4);
    uchar* p = reinterpret_cast<uchar*>(bundle.data()) + at;
    p[0] = uchar(size >> 24);
    p[1] = uchar(size >> 16);
    p[2] = uchar(size >> 8);
    p[3] = uchar(size);
}

QByteArray OSCEncodeBundle(const std::vector<QByteArray>& elements, quint64 timeTag)
{
    // 16 is the header and the time tag; each element adds a 4-byte size, so elements of 12 and 20
    // bytes reserve 16 + 16 + 24 = 56.
    qsizetype size = 16;
    for (const QByteArray& e : elements)
        size += 4 + e.size();
    QByteArray out;
    out.reserve(size);
    OSCBeginBundle(out, timeTag);
    for (const QByteArray& e : elements)
        OSCAppendBundleElement(out, e);
    return out;
}
