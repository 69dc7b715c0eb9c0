/*
 * Reduces an OSC message to a plain value, an address and tagged arguments with each float kept as
 * its bit image, that compares with == and prints through describe. Converters carry that value
 * into and out of our TOSCMethod, oscpack streams and received packets, and liblo messages, so a
 * test can encode through one library, decode through another and compare the results.
 * randomMessage draws messages from a std::mt19937, keeping floats finite, strings free of zero
 * bytes and blobs from empty to 33 bytes. Bundles read through oscpack are flattened depth-first
 * into a message list in wire order.
 */
#pragma once
// A neutral model of one OSC message, and converters to and from our codec, oscpack and liblo,
// so that each library's view of the same bytes can be compared value by value.

#include "osc/osc_method.h"
#include "osc/osc_packet.h"

#include <lo/lo.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace interop {

struct Arg {
    char tag = 0;
    int32_t i = 0;
    // Raw bits, so equality is bitwise: -0.0 and 0.0 differ.
    uint32_t fbits = 0;
    std::string bytes; // s and b
    bool operator==(const Arg&) const = default;
};

struct Msg {
    std::string address;
    std::vector<Arg> args;
    bool operator==(const Msg&) const = default;
};

// Gives a trace line such as /a ,if 7 3f800000: the address, the tag string, then each value,
// floats as hex bits and strings and blobs as hex bytes.
inline std::string describe(const Msg& m)
{
    std::ostringstream s;
    s << m.address << " ,";
    for (const Arg& a : m.args)
        s << a.tag;
    for (const Arg& a : m.args) {
        s << ' ';
        switch (a.tag) {
        case 'i': s << a.i; break;
        case 'f': s << std::hex << a.fbits << std::dec; break;
        case 's':
        case 'b': s << QByteArray::fromStdString(a.bytes).toHex().constData(); break;
        default: s << a.tag;
        }
    }
    return s.str();
}

inline Msg randomMessage(std::mt19937& rng)
{
    auto below = [&](int n) { return int(rng() % unsigned(n)); };
    static const char segChars[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    Msg m;
    // One to four segments of one to ten characters; sizeof - 1 leaves out the terminating zero of
    // segChars.
    for (int s = 0, n = 1 + below(4); s < n; ++s) {
        m.address += '/';
        for (int c = 0, len = 1 + below(10); c < len; ++c)
            m.address += segChars[below(sizeof segChars - 1)];
    }
    static const char tags[] = "ifsbTFI";
    // Zero to eight arguments, each drawn from the seven tags.
    for (int k = 0, n = below(9); k < n; ++k) {
        Arg a;
        a.tag = tags[below(7)];
        switch (a.tag) {
        case 'i':
            a.i = int32_t(rng());
            break;
        case 'f':
            // An exponent of all ones is infinity or NaN; redrawing keeps every float finite, so
            // no NaN bit pattern has to survive a round trip.
            do
                a.fbits = uint32_t(rng());
            while (((a.fbits >> 23) & 0xFF) == 0xFF); // finite values
            break;
        case 's':
            // Bytes 1 to 255 only: a zero would end the string early on the wire and in the
            // c_str-based converters.
            for (int c = 0, len = below(21); c < len; ++c)
                a.bytes += char(1 + below(255));
            break;
        case 'b':
            // Lengths 0 to 33 cover the empty blob and every remainder modulo 4 of the padding.
            for (int c = 0, len = below(34); c < len; ++c)
                a.bytes += char(below(256));
            break;
        }
        m.args.push_back(a);
    }
    return m;
}

inline float bitsToFloat(uint32_t b)
{
    float f;
    // memcpy copies the bit image without any numeric conversion.
    std::memcpy(&f, &b, 4);
    return f;
}
inline uint32_t floatToBits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// --- ours

inline Ref<TOSCMethod> toOurs(const Msg& m)
{
    auto o = Make<TOSCMethod>();
    o->SetOSCMethodAddressUnresolved(QByteArray::fromStdString(m.address));
    for (const Arg& a : m.args) {
        auto p = o->OSCCreateParameter();
        switch (a.tag) {
        case 'i': p->SetAsInt(a.i); break;
        case 'f': p->SetAsFloat(bitsToFloat(a.fbits)); break;
        case 's': p->SetAsAnsiString(QByteArray::fromStdString(a.bytes)); break;
        case 'b': p->SetAsBlob(QByteArray::fromStdString(a.bytes)); break;
        case 'T': p->SetAsBool(true); break;
        case 'F': p->SetAsBool(false); break;
        case 'I': p->AsInfinitum(); break;
        }
    }
    return o;
}

inline Msg fromOurs(const IOSCMethod& o)
{
    Msg m;
    m.address = o.OSCMethodAddressUnresolved().toStdString();
    for (int i = 0; i < o.OSCParameterCount(); ++i) {
        Ref<IOSCParameter> p = o.OSCParameters(i);
        Arg a;
        // OSCTypeTags maps the parameter's type back to its tag letter.
        a.tag = OSCTypeTags[p->ParamType()];
        switch (a.tag) {
        case 'i': a.i = p->AsInt(); break;
        case 'f': a.fbits = floatToBits(p->AsFloat()); break;
        case 's': a.bytes = p->AsAnsiString().toStdString(); break;
        case 'b': a.bytes = p->AsBlob().toStdString(); break;
        }
        m.args.push_back(a);
    }
    return m;
}

// --- oscpack

inline void toOscpack(const Msg& m, osc::OutboundPacketStream& p)
{
    p << osc::BeginMessage(m.address.c_str());
    for (const Arg& a : m.args) {
        switch (a.tag) {
        case 'i': p << osc::int32(a.i); break;
        case 'f': p << bitsToFloat(a.fbits); break;
        // c_str is enough because generated strings hold no zero byte.
        case 's': p << a.bytes.c_str(); break;
        case 'b': p << osc::Blob(a.bytes.data(), osc::osc_bundle_element_size_t(a.bytes.size())); break;
        case 'T': p << true; break;
        case 'F': p << false; break;
        case 'I': p << osc::Infinitum; break;
        }
    }
    p << osc::EndMessage;
}

inline Msg fromOscpack(const osc::ReceivedMessage& r)
{
    Msg m;
    m.address = r.AddressPattern();
    for (auto it = r.ArgumentsBegin(); it != r.ArgumentsEnd(); ++it) {
        Arg a;
        a.tag = it->TypeTag();
        switch (a.tag) {
        case 'i': a.i = it->AsInt32(); break;
        case 'f': a.fbits = floatToBits(it->AsFloat()); break;
        case 's': a.bytes = it->AsString(); break;
        case 'b': {
            const void* data;
            osc::osc_bundle_element_size_t size;
            it->AsBlob(data, size);
            a.bytes.assign(static_cast<const char*>(data), size_t(size));
            break;
        }
        }
        m.args.push_back(a);
    }
    return m;
}

inline void flattenOscpack(const osc::ReceivedBundle& b, std::vector<Msg>& out)
{
    // Nested bundles are flattened where they occur, so messages keep the order they have on the
    // wire.
    for (auto it = b.ElementsBegin(); it != b.ElementsEnd(); ++it) {
        if (it->IsBundle())
            flattenOscpack(osc::ReceivedBundle(*it), out);
        else
            out.push_back(fromOscpack(osc::ReceivedMessage(*it)));
    }
}

inline std::vector<Msg> parseOscpack(const QByteArray& bytes)
{
    std::vector<Msg> out;
    // oscpack reports malformed input by throwing, which the tests catch with ASSERT_NO_THROW.
    osc::ReceivedPacket p(bytes.constData(), osc::osc_bundle_element_size_t(bytes.size()));
    if (p.IsBundle())
        flattenOscpack(osc::ReceivedBundle(p), out);
    else
        out.push_back(fromOscpack(osc::ReceivedMessage(p)));
    return out;
}

// --- liblo

// liblo cannot build an empty blob (lo_blob_new gives none).
inline bool libloCanBuild(const Msg& m)
{
    for (const Arg& a : m.args)
        if (a.tag == 'b' && a.bytes.empty())
            return false;
    return true;
}

inline lo_message toLiblo(const Msg& m)
{
    // The returned message is the caller's to free; liblo keeps the address apart, so
    // serialiseLiblo and lo_bundle_add_message pass it separately.
    lo_message l = lo_message_new();
    for (const Arg& a : m.args) {
        switch (a.tag) {
        case 'i': lo_message_add_int32(l, a.i); break;
        case 'f': lo_message_add_float(l, bitsToFloat(a.fbits)); break;
        case 's': lo_message_add_string(l, a.bytes.c_str()); break;
        case 'b': {
            lo_blob b = lo_blob_new(int32_t(a.bytes.size()), a.bytes.data());
            lo_message_add_blob(l, b);
            lo_blob_free(b);
            break;
        }
        case 'T': lo_message_add_true(l); break;
        case 'F': lo_message_add_false(l); break;
        case 'I': lo_message_add_infinitum(l); break;
        }
    }
    return l;
}

inline QByteArray serialiseLiblo(const Msg& m)
{
    lo_message l = toLiblo(m);
    size_t size = 0;
    // With a null buffer liblo allocates one and writes its length to size; the bytes are copied
    // out before std::free.
    void* data = lo_message_serialise(l, m.address.c_str(), nullptr, &size);
    QByteArray out(static_cast<const char*>(data), qsizetype(size));
    std::free(data);
    lo_message_free(l);
    return out;
}

// False when liblo rejects the bytes.
inline bool deserialiseLiblo(QByteArray bytes, Msg& m)
{
    int result = 0;
    // bytes is a local copy, so its non-const data() can be handed to liblo.
    lo_message l = lo_message_deserialise(bytes.data(), size_t(bytes.size()), &result);
    if (!l)
        return false;
    // m is reset only after liblo accepts the bytes, so a failed parse leaves it as it was.
    m = Msg();
    m.address = lo_get_path(bytes.data(), bytes.size());
    const char* types = lo_message_get_types(l);
    lo_arg** argv = lo_message_get_argv(l);
    // types is zero-terminated, one letter per entry of argv.
    for (int i = 0; types[i]; ++i) {
        Arg a;
        a.tag = types[i];
        // liblo's arguments sit at 4-byte offsets inside its buffer, so its 8-byte union is read
        // byte-wise rather than through member access.
        const char* raw = reinterpret_cast<const char*>(argv[i]);
        switch (a.tag) {
        case 'i': std::memcpy(&a.i, raw, 4); break;
        case 'f': std::memcpy(&a.fbits, raw, 4); break;
        case 's': a.bytes = raw; break;
        case 'b': {
            int32_t size = 0;
            std::memcpy(&size, raw, 4);
            // A blob is its 4-byte length followed by that many bytes.
            a.bytes.assign(raw + 4, size_t(size));
            break;
        }
        }
        m.args.push_back(a);
    }
    lo_message_free(l);
    return true;
}

} // namespace interop
