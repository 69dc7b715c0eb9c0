#include "osc/osc_packet.h"

#include <cstring>

namespace {
constexpr char BundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};

bool splitInto(QByteArrayView bytes, std::vector<QByteArrayView>& out, int depth, int maxDepth)
{
    if (!OSCIsBundle(bytes)) {
        out.push_back(bytes);
        return true;
    }
    if (depth >= maxDepth)
        return false;
    TOSCReader r(bytes);
    r.skip(8);
    quint64 timeTag;
    if (!r.readU64(timeTag))
        return false;
    while (!r.atEnd()) {
        quint32 size;
        if (!r.readU32(size))
            return false;
        if (size > 0x7FFFFFFFu || size > r.remaining())
            return false;
        QByteArrayView element(reinterpret_cast<const char*>(r.p), qsizetype(size));
        r.skip(size);
        if (!splitInto(element, out, depth + 1, maxDepth))
            return false;
    }
    return true;
}
} // namespace

qint32 TOSCArgView::asInt() const
{
    if (data.size() != 4)
        return 0;
    const auto* b = reinterpret_cast<const uchar*>(data.data());
    return qint32((quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]));
}

float TOSCArgView::asFloat() const
{
    quint32 bits = quint32(asInt());
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

bool OSCReadArgument(char tag, TOSCReader& r, TOSCArgView& arg)
{
    arg.tag = tag;
    const uchar* start = r.p;
    auto span = [&] { return QByteArrayView(reinterpret_cast<const char*>(start), r.p - start); };
    TOSCParameterType type;
    if (OSCTypeFromTag(tag, type)) {
        arg.type = type;
        switch (type) {
        case opInteger:
        case opFloat:
            if (!r.skip(4))
                return false;
            arg.data = span();
            return true;
        case opString:
            return r.readString(arg.data);
        case opBlob:
            return r.readBlob(arg.data);
        default: // z T F I p: no data
            arg.data = {};
            return true;
        }
    }
    // Standard tags the system does not use: skipped by their sizes so the arguments after
    // them are read from the right place.
    arg.type = opInvalid;
    switch (tag) {
    case 'h':
    case 't':
    case 'd':
        if (!r.skip(8))
            return false;
        break;
    case 'c':
    case 'r':
    case 'm':
        if (!r.skip(4))
            return false;
        break;
    case 'S': {
        QByteArrayView s;
        if (!r.readString(s))
            return false;
        break;
    }
    case 'N':
        break;
    default:
        return false;
    }
    arg.data = span();
    return true;
}

bool OSCReadMessage(QByteArrayView bytes, TOSCMessageView& out)
{
    TOSCReader r(bytes);
    return OSCReadMessage(r, out);
}

bool OSCReadMessage(TOSCReader& cursor, TOSCMessageView& out)
{
    out.args.clear();
    TOSCReader r = cursor;
    QByteArrayView tags;
    if (!r.readString(out.address) || !r.readString(tags))
        return false;
    // The first character (the comma) is not examined.
    out.tags = tags.isEmpty() ? tags : tags.sliced(1);
    out.args.resize(size_t(out.tags.size()));
    for (qsizetype i = 0; i < out.tags.size(); ++i)
        if (!OSCReadArgument(out.tags[i], r, out.args[size_t(i)])) {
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

bool OSCSplitPacket(QByteArrayView packet, std::vector<QByteArrayView>& messages, int maxDepth)
{
    size_t before = messages.size();
    if (!splitInto(packet, messages, 0, maxDepth)) {
        messages.resize(before);
        return false;
    }
    return true;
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

QByteArray OSCEncodeBundle(const std::vector<QByteArray>& elements, quint64 timeTag)
{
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
