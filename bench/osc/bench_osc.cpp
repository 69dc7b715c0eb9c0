// Encode/decode of typical unit messages by our codec, liblo and oscpack, and dispatch of received
// messages to receivers, in memory. Allocations per operation are counted through malloc.

#include "osc/osc_method.h"
#include "osc/osc_packet.h"

#include <benchmark/benchmark.h>
#include <lo/lo.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Allocation counting

extern "C" void* __libc_malloc(size_t);
// These overrides count every malloc, calloc and realloc made anywhere in the process, the
// benchmark library and Qt included, and pass each call on to glibc's own allocator; free is not
// counted.
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
// Relaxed ordering is enough: only the running total is read, never used to order other memory.
static std::atomic<long> gAllocs{0};
extern "C" void* malloc(size_t n)
{
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m)
{
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n)
{
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

// Snapshots the counter when built and, when destroyed, stores the difference as "allocs/op";
// kAvgIterations divides it by the iteration count. Each benchmark builds it just before its
// timing loop, so setup allocations are left out, but everything up to the function's return is
// counted.
struct AllocCounter {
    benchmark::State& state;
    long start = gAllocs.load();
    explicit AllocCounter(benchmark::State& s) : state(s) {}
    ~AllocCounter()
    {
        state.counters["allocs/op"] =
            benchmark::Counter(double(gAllocs.load() - start), benchmark::Counter::kAvgIterations);
    }
};

// ---------------------------------------------------------------------------------------------
// The messages

namespace {

// The type tags match the values set below: Gain is true, a float and two falses, like the liblo
// and oscpack versions; the strings ours() passes to FromFootprint are what path() puts in place
// of each '*'.
const TOSCMethodFootprint GainFp{"/out*/gain", "TfFF", "Output Gain", "", "LiveMode;Value;Muted;Inverted", "",
                                 "oh;m,m,m", "Channel"};
const TOSCMethodFootprint EqFp{"/in*/eq/*", "Tifff", "EQ Band", "", "LiveMode;Type;Freq;Gain;Q", "", "oh", "Channel;Band"};
const TOSCMethodFootprint BlobFp{"/fw/data", "ib", "Firmware block", "", "Offset;Data"};

// The enumerators double as benchmark arguments; Kinds is their count, used by DenseRange(0, Kinds
// - 1).
enum Kind { Gain, Eq, Blob1k, Kinds };

// A fixed pattern (byte i is i * 7, truncated to char), so all three codecs carry the same 1024
// bytes.
std::string blobData()
{
    std::string b(1024, '\0');
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = char(i * 7);
    return b;
}

// Our codec's version of kind k for channel n. Parameter 0 keeps what the footprint gives it (the
// leading T tag), so only the later ones are set; for the blob kind, parameter 0 is the integer
// offset.
Ref<TOSCMethod> ours(Kind k, int n = 3)
{
    auto m = Make<TOSCMethod>();
    switch (k) {
    case Gain:
        m->FromFootprint(GainFp, {QString::number(n)});
        m->OSCParameters(1)->SetAsFloat(-6.5f);
        break;
    case Eq:
        m->FromFootprint(EqFp, {QString::number(n), "4"});
        m->OSCParameters(1)->SetAsInt(2);
        m->OSCParameters(2)->SetAsFloat(1000.0f);
        m->OSCParameters(3)->SetAsFloat(-3.0f);
        m->OSCParameters(4)->SetAsFloat(0.707f);
        break;
    default:
        m->FromFootprint(BlobFp);
        m->OSCParameters(0)->SetAsInt(4096);
        m->OSCParameters(1)->SetAsBlob(QByteArray::fromStdString(blobData()));
        break;
    }
    return m;
}

// The concrete address for the libraries that take it apart from the arguments, e.g. kind Eq with
// n = 3 gives "/in3/eq/4".
std::string path(Kind k, int n = 3)
{
    switch (k) {
    case Gain: return "/out" + std::to_string(n) + "/gain";
    case Eq: return "/in" + std::to_string(n) + "/eq/4";
    default: return "/fw/data";
    }
}

// Arguments only: liblo receives the address at serialise time, from path().
lo_message liblo(Kind k)
{
    lo_message m = lo_message_new();
    switch (k) {
    case Gain:
        lo_message_add_true(m);
        lo_message_add_float(m, -6.5f);
        lo_message_add_false(m);
        lo_message_add_false(m);
        break;
    case Eq:
        lo_message_add_true(m);
        lo_message_add_int32(m, 2);
        lo_message_add_float(m, 1000.0f);
        lo_message_add_float(m, -3.0f);
        lo_message_add_float(m, 0.707f);
        break;
    default: {
        // Static, so the 1 KB blob is built once however many times this is called.
        static const std::string data = blobData();
        lo_message_add_int32(m, 4096);
        lo_blob b = lo_blob_new(int32_t(data.size()), data.data());
        lo_message_add_blob(m, b);
        lo_blob_free(b);
        break;
    }
    }
    return m;
}

// Writes one complete message into the caller's stream; the bundle benchmark calls it several
// times between BeginBundle and EndBundle.
void oscpackWrite(osc::OutboundPacketStream& p, Kind k, const char* address)
{
    static const std::string data = blobData();
    p << osc::BeginMessage(address);
    switch (k) {
    case Gain: p << true << -6.5f << false << false; break;
    case Eq: p << true << osc::int32(2) << 1000.0f << -3.0f << 0.707f; break;
    default: p << osc::int32(4096) << osc::Blob(data.data(), osc::osc_bundle_element_size_t(data.size())); break;
    }
    p << osc::EndMessage;
}

// What a reader does with a decoded message: look at every value.
struct Sink {
    // Integers, plus one for each true tag.
    int64_t i = 0;
    float f = 0;
    // Address lengths plus the sizes of blob arguments.
    size_t bytes = 0;
};

// Shown as each run's label: address kind, then its type tags.
const char* kindName(Kind k) { return k == Gain ? "gain ,TfFF" : k == Eq ? "eq ,Tifff" : "blob 1KB ,ib"; }

// ---------------------------------------------------------------------------------------------
// Encode

void BM_Encode_Ours(benchmark::State& state)
{
    Kind k = Kind(state.range(0));
    auto m = ours(k);
    QByteArray out;
    // Reserved once; resize(0) empties the array before each pass, so the appends can reuse that
    // storage rather than start from nothing.
    out.reserve(2048);
    AllocCounter ac(state);
    for (auto _ : state) {
        out.resize(0);
        m->AppendOSCBytes(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(kindName(k));
    // out still holds the last encoding, and every pass encodes the same message, so its size is
    // the bytes per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * out.size());
}

// AsOSCBytes returns a new array each pass; compared with BM_Encode_Ours, the difference is the
// cost of that buffer.
void BM_Encode_OursNewBuffer(benchmark::State& state)
{
    Kind k = Kind(state.range(0));
    auto m = ours(k);
    AllocCounter ac(state);
    for (auto _ : state) {
        QByteArray out = m->AsOSCBytes();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(kindName(k));
}

void BM_Encode_Liblo(benchmark::State& state)
{
    Kind k = Kind(state.range(0));
    lo_message m = liblo(k);
    const std::string p = path(k);
    // liblo serialises into this caller-owned buffer; 4096 bytes covers the 1 KB blob message.
    std::vector<char> buf(4096);
    AllocCounter ac(state);
    for (auto _ : state) {
        size_t size = 0;
        benchmark::DoNotOptimize(lo_message_serialise(m, p.c_str(), buf.data(), &size));
    }
    lo_message_free(m);
    state.SetLabel(kindName(k));
}

void BM_Encode_Oscpack(benchmark::State& state)
{
    Kind k = Kind(state.range(0));
    const std::string p = path(k);
    // Static buffer; a new stream over it is built each pass, so the stream's own set-up is part
    // of the timing.
    static char buf[4096];
    AllocCounter ac(state);
    for (auto _ : state) {
        osc::OutboundPacketStream s(buf, sizeof buf);
        oscpackWrite(s, k, p.c_str());
        benchmark::DoNotOptimize(s.Data());
    }
    state.SetLabel(kindName(k));
}

// ---------------------------------------------------------------------------------------------
// Decode

void readView(const TOSCMessageView& v, Sink& sink)
{
    // Address length is added so reading the address is part of the work for every codec.
    sink.bytes += size_t(v.address.size());
    for (const TOSCArgView& a : v.args) {
        switch (a.tag) {
        case 'i': sink.i += a.asInt(); break;
        case 'f': sink.f += a.asFloat(); break;
        case 'T': sink.i += 1; break;
        // Every other tag, the blob 'b' among them, adds the size of its data.
        default: sink.bytes += size_t(a.data.size()); break;
        }
    }
}

// The same reading as readView, over the parameters of a decoded method instead of a view.
void readMethod(const IOSCMethod& m, Sink& sink)
{
    sink.bytes += size_t(m.OSCMethodAddressUnresolved().size());
    for (int i = 0, n = m.OSCParameterCount(); i < n; ++i) {
        Ref<IOSCParameter> p = m.OSCParameters(i);
        switch (p->ParamType()) {
        case opInteger: sink.i += p->AsInt(); break;
        case opFloat: sink.f += p->AsFloat(); break;
        case opTrue: sink.i += 1; break;
        default: sink.bytes += size_t(p->AsBlob().size()); break;
        }
    }
}

void BM_Decode_Ours(benchmark::State& state)
{
    Kind k = Kind(state.range(0));
    // The wire image comes from our encoder and is decoded into a view reused across passes.
    const QByteArray bytes = ours(k)->AsOSCBytes();
    TOSCMessageView v;
    Sink sink;
    AllocCounter ac(state);
    for (auto _ : state) {
        if (!OSCReadMessage(bytes, v))
            state.SkipWithError("decode failed");
        readView(v, sink);
    }
    benchmark::DoNotOptimize(sink);
    state.SetLabel(kindName(k));
    // Same per-iteration size as the encode benchmark, since the image is fixed.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void BM_Decode_OursIntoMethod(benchmark::State& state)
{
    Kind k = Kind(state.range(0));
    const QByteArray bytes = ours(k)->AsOSCBytes();
    // A method of the same kind is built once and refilled from the bytes each pass.
    auto m = ours(k);
    Sink sink;
    AllocCounter ac(state);
    for (auto _ : state) {
        if (!m->FromOSCBytes(bytes, true))
            state.SkipWithError("decode failed");
        readMethod(*m, sink);
    }
    benchmark::DoNotOptimize(sink);
    state.SetLabel(kindName(k));
}

void BM_Decode_OursNewMethod(benchmark::State& state)
{
    Kind k = Kind(state.range(0));
    const QByteArray bytes = ours(k)->AsOSCBytes();
    Sink sink;
    AllocCounter ac(state);
    for (auto _ : state) {
        // A new method each pass, so its allocation and its parameters' appear in allocs/op.
        Ref<IOSCMethod> m = NewOSCMethod();
        if (!m->FromOSCBytes(bytes, false))
            state.SkipWithError("decode failed");
        readMethod(*m, sink);
    }
    benchmark::DoNotOptimize(sink);
    state.SetLabel(kindName(k));
}

void readLiblo(lo_message m, Sink& sink)
{
    // The type string ends with a NUL, and argv holds one argument per tag in the same order; tags
    // other than i, f, T and b are skipped.
    const char* types = lo_message_get_types(m);
    lo_arg** argv = lo_message_get_argv(m);
    for (int i = 0; types[i]; ++i) {
        switch (types[i]) {
        case 'i': sink.i += argv[i]->i; break;
        case 'f': sink.f += argv[i]->f; break;
        case 'T': sink.i += 1; break;
        case 'b': sink.bytes += size_t(argv[i]->blob.size); break;
        }
    }
}

void BM_Decode_Liblo(benchmark::State& state)
{
    Kind k = Kind(state.range(0));
    // Not const because the liblo calls below take a non-const pointer; the bytes are our
    // encoder's, so all three decoders read the same image.
    QByteArray bytes = ours(k)->AsOSCBytes();
    Sink sink;
    AllocCounter ac(state);
    for (auto _ : state) {
        int result = 0;
        lo_message m = lo_message_deserialise(bytes.data(), size_t(bytes.size()), &result);
        if (!m) {
            // A rejected image ends the run at once rather than timing a failing path.
            state.SkipWithError("liblo rejected the message");
            break;
        }
        // The message object has no address, so it is read from the raw bytes with lo_get_path.
        sink.bytes += strlen(lo_get_path(bytes.data(), bytes.size()));
        readLiblo(m, sink);
        lo_message_free(m);
    }
    benchmark::DoNotOptimize(sink);
    state.SetLabel(kindName(k));
}

void readOscpack(const osc::ReceivedMessage& m, Sink& sink)
{
    // The oscpack reader: address, then arguments by their type tag.
    sink.bytes += strlen(m.AddressPattern());
    for (auto it = m.ArgumentsBegin(); it != m.ArgumentsEnd(); ++it) {
        switch (it->TypeTag()) {
        case 'i': sink.i += it->AsInt32(); break;
        case 'f': sink.f += it->AsFloat(); break;
        case 'T': sink.i += 1; break;
        case 'b': {
            const void* d;
            osc::osc_bundle_element_size_t n;
            it->AsBlob(d, n);
            sink.bytes += size_t(n);
            break;
        }
        }
    }
}

void BM_Decode_Oscpack(benchmark::State& state)
{
    Kind k = Kind(state.range(0));
    const QByteArray bytes = ours(k)->AsOSCBytes();
    Sink sink;
    AllocCounter ac(state);
    for (auto _ : state) {
        // Both wrappers are built over the same bytes each pass; the message reader is made
        // straight from the packet.
        osc::ReceivedPacket p(bytes.constData(), osc::osc_bundle_element_size_t(bytes.size()));
        osc::ReceivedMessage m(p);
        readOscpack(m, sink);
    }
    benchmark::DoNotOptimize(sink);
    state.SetLabel(kindName(k));
}

// ---------------------------------------------------------------------------------------------
// A bundle of 20 messages (gains and EQ bands), as a preset transfer sends them

constexpr int BundleSize = 20;

// Twenty methods alternating Gain (even i) and Eq (odd i), two per channel: i = 0 and 1 use
// channel 1, i = 18 and 19 channel 10.
std::vector<Ref<TOSCMethod>> bundleMethods()
{
    std::vector<Ref<TOSCMethod>> v;
    for (int i = 0; i < BundleSize; ++i)
        v.push_back(ours(i % 2 ? Eq : Gain, 1 + i / 2));
    return v;
}

void BM_EncodeBundle_Ours(benchmark::State& state)
{
    auto methods = bundleMethods();
    QByteArray out;
    out.reserve(2048);
    AllocCounter ac(state);
    for (auto _ : state) {
        out.resize(0);
        // The bundle header is written first, then each message is appended after it in order.
        OSCBeginBundle(out);
        for (const auto& m : methods)
            OSCAppendBundleMessage(out, *m);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * BundleSize);
}

void BM_EncodeBundle_Liblo(benchmark::State& state)
{
    std::vector<lo_message> msgs;
    std::vector<std::string> paths;
    // The messages are built before the loop; lo_bundle_free_recursive after the loop frees the
    // bundle together with them.
    lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
    for (int i = 0; i < BundleSize; ++i) {
        Kind k = i % 2 ? Eq : Gain;
        paths.push_back(path(k, 1 + i / 2));
        msgs.push_back(liblo(k));
    }
    // Paths are added only once the vector is complete, so no later push_back moves the strings
    // whose c_str() pointers are handed over.
    for (int i = 0; i < BundleSize; ++i)
        lo_bundle_add_message(b, paths[size_t(i)].c_str(), msgs[size_t(i)]);
    std::vector<char> buf(8192);
    AllocCounter ac(state);
    for (auto _ : state) {
        size_t size = 0;
        benchmark::DoNotOptimize(lo_bundle_serialise(b, buf.data(), &size));
    }
    lo_bundle_free_recursive(b);
    state.SetItemsProcessed(int64_t(state.iterations()) * BundleSize);
}

void BM_EncodeBundle_Oscpack(benchmark::State& state)
{
    std::vector<std::string> paths;
    for (int i = 0; i < BundleSize; ++i)
        paths.push_back(path(i % 2 ? Eq : Gain, 1 + i / 2));
    // 8192 bytes holds twenty gain and EQ messages with the bundle header.
    static char buf[8192];
    AllocCounter ac(state);
    for (auto _ : state) {
        osc::OutboundPacketStream s(buf, sizeof buf);
        s << osc::BeginBundleImmediate;
        for (int i = 0; i < BundleSize; ++i)
            oscpackWrite(s, i % 2 ? Eq : Gain, paths[size_t(i)].c_str());
        s << osc::EndBundle;
        benchmark::DoNotOptimize(s.Data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * BundleSize);
}

// Each message is encoded on its own, then wrapped by OSCEncodeBundle; all three bundle decoders
// read this one image.
QByteArray bundleBytes()
{
    std::vector<QByteArray> elements;
    for (const auto& m : bundleMethods())
        elements.push_back(m->AsOSCBytes());
    return OSCEncodeBundle(elements);
}

// The vector of views is cleared and refilled each pass; a message OSCReadMessage rejects is
// skipped.
void BM_DecodeBundle_Ours(benchmark::State& state)
{
    const QByteArray bytes = bundleBytes();
    std::vector<QByteArrayView> messages;
    TOSCMessageView v;
    Sink sink;
    AllocCounter ac(state);
    for (auto _ : state) {
        messages.clear();
        OSCSplitPacket(bytes, messages);
        for (QByteArrayView m : messages)
            if (OSCReadMessage(m, v))
                readView(v, sink);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(int64_t(state.iterations()) * BundleSize);
}

void BM_DecodeBundle_Liblo(benchmark::State& state)
{
    // liblo has no public bundle reader; its server walks the elements the same way.
    QByteArray bytes = bundleBytes();
    Sink sink;
    AllocCounter ac(state);
    for (auto _ : state) {
        // The first 16 bytes are the "#bundle" string with its terminator (8) and the time tag
        // (8).
        char* p = bytes.data() + 16;
        char* end = bytes.data() + bytes.size();
        // Each element is a 4-byte big-endian size followed by that many bytes; the loop stops
        // when fewer than 4 bytes remain.
        while (p + 4 <= end) {
            uint32_t n;
            std::memcpy(&n, p, 4);
            // Swapped unconditionally, which turns the big-endian size into the host's order on a
            // little-endian machine: bytes 00 00 00 24 read as 0x24000000 and become 36.
            n = __builtin_bswap32(n);
            p += 4;
            int result = 0;
            lo_message m = lo_message_deserialise(p, n, &result);
            if (m) {
                sink.bytes += strlen(lo_get_path(p, n));
                readLiblo(m, sink);
                lo_message_free(m);
            }
            p += n;
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(int64_t(state.iterations()) * BundleSize);
}

void BM_DecodeBundle_Oscpack(benchmark::State& state)
{
    const QByteArray bytes = bundleBytes();
    Sink sink;
    AllocCounter ac(state);
    for (auto _ : state) {
        osc::ReceivedPacket p(bytes.constData(), osc::osc_bundle_element_size_t(bytes.size()));
        // Every element is read as a message; the bundle holds no nested bundles.
        osc::ReceivedBundle b(p);
        for (auto it = b.ElementsBegin(); it != b.ElementsEnd(); ++it)
            readOscpack(osc::ReceivedMessage(*it), sink);
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(int64_t(state.iterations()) * BundleSize);
}

// ---------------------------------------------------------------------------------------------
// Dispatch: 8 receivers of 150 registered descriptors, a stream of real unit addresses

struct DispatchSetup {
    // Eight receivers, each registered with all 150 patterns.
    std::vector<Ref<IOSCMethodReceiverDefault>> receivers;
    std::vector<Ref<IOSCMethod>> stream;
    std::vector<QByteArray> streamBytes;
    // Each entry is "address\ntypes" in one string, split at the newline when registered.
    std::vector<std::string> patterns;
    // Counts handler calls; the handlers capture this, so the setup must stay in place, neither
    // copied nor moved, while its receivers dispatch.
    long delivered = 0;

    DispatchSetup()
    {
        // 150 descriptors of a processor: per-channel blocks, per-band EQ, unit commands.
        static const char* blocks[] = {"gain", "mute", "polarity", "delay", "limiter/threshold", "limiter/release",
                                       "comp/ratio", "comp/attack", "xover/hp", "xover/lp", "name", "phase"};
        // Parallel to blocks: index b gives block b's type tags.
        static const char* blockTypes[] = {"TfFF", "TT", "TT", "Tf", "Tf", "Tf", "Tf", "Tf", "Tiff", "Tiff", "Ts", "Tf"};
        // Twelve blocks on each side and six EQ patterns on each side make 36 patterns.
        for (const char* side : {"in", "out"})
            for (size_t b = 0; b < std::size(blocks); ++b)
                patterns.push_back(std::string("/") + side + "*/" + blocks[b] + "\n" + blockTypes[b]);
        for (const char* side : {"in", "out"})
            for (const char* p : {"eq/*", "eq/*/bypass", "eq/*/type", "eq/*/freq", "eq/*/gain", "eq/*/q"})
                patterns.push_back(std::string("/") + side + "*/" + p + "\nTifff");
        // The remaining 114, "/osc/cmd0" to "/osc/cmd113", bring the count to exactly 150.
        for (int i = 0; patterns.size() < 150; ++i)
            patterns.push_back("/osc/cmd" + std::to_string(i) + "\ni");
        for (int r = 0; r < 8; ++r) {
            auto rec = NewOSCMethodReceiver();
            for (const std::string& p : patterns) {
                const size_t nl = p.find('\n');
                const std::string address = p.substr(0, nl), types = p.substr(nl + 1);
                rec->AddOSCMethod(TOSCMethodFootprint{address.c_str(), types.c_str()},
                                  [this](IOSCServer*, const Ref<IOSCMethod>&) { ++delivered; });
            }
            receivers.push_back(rec);
        }
        // What units send back: gains, EQ bands, meters nobody registered, pings.
        auto add = [&](const QByteArray& bytes) {
            // Each datagram is kept as bytes for the decode-and-dispatch run and as its first
            // decoded method for the dispatch run; at(0) throws if decoding gives nothing.
            streamBytes.push_back(bytes);
            std::vector<Ref<IOSCMethod>> m;
            OSCDecodePacket(bytes, m);
            stream.push_back(m.at(0));
        };
        // Three messages per channel plus the ping make a stream of 25; the meters match none of
        // the patterns.
        for (int ch = 1; ch <= 8; ++ch) {
            add(ours(Gain, ch)->AsOSCBytes());
            add(ours(Eq, ch)->AsOSCBytes());
            auto meter = Make<TOSCMethod>();
            meter->SetOSCMethodAddressUnresolved("/meter/out" + QByteArray::number(ch));
            meter->OSCCreateParameter()->SetAsFloat(-20.0f);
            add(meter->AsOSCBytes());
        }
        auto ping = Make<TOSCMethod>();
        ping->SetOSCMethodAddressUnresolved("/osc/ping");
        add(ping->AsOSCBytes());
    }
};

void BM_Dispatch(benchmark::State& state)
{
    DispatchSetup s;
    // Cycles the stream index, i % 25, so every message is dispatched in turn.
    size_t i = 0;
    // Warm the receivers' match caches as a running connection has them.
    for (const auto& m : s.stream)
        for (const auto& r : s.receivers)
            r->DispatchOSCMethod(nullptr, m);
    AllocCounter ac(state);
    for (auto _ : state) {
        // Each iteration is one message offered to all eight receivers.
        const Ref<IOSCMethod>& m = s.stream[i++ % s.stream.size()];
        for (const auto& r : s.receivers)
            r->DispatchOSCMethod(nullptr, m);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["receivers"] = double(s.receivers.size());
    state.counters["methods"] = double(s.patterns.size());
}

// The whole receive path of one datagram: decode into a new method, then dispatch.
void BM_DecodeAndDispatch(benchmark::State& state)
{
    // No warm-up here: each pass decodes its datagram into a new vector of methods before
    // dispatching.
    DispatchSetup s;
    size_t i = 0;
    AllocCounter ac(state);
    for (auto _ : state) {
        const QByteArray& bytes = s.streamBytes[i++ % s.streamBytes.size()];
        std::vector<Ref<IOSCMethod>> ms;
        OSCDecodePacket(bytes, ms);
        for (const auto& m : ms)
            for (const auto& r : s.receivers)
                r->DispatchOSCMethod(nullptr, m);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Without the cache: every message checked against every registered method.
void BM_MatchUncached(benchmark::State& state)
{
    // The setup gives the patterns and stream; its receivers are not used here.
    DispatchSetup s;
    std::vector<Ref<TOSCMethod>> registered;
    for (const std::string& p : s.patterns) {
        const size_t nl = p.find('\n');
        const std::string address = p.substr(0, nl), types = p.substr(nl + 1);
        auto m = Make<TOSCMethod>();
        // A plain method per pattern, compared directly with IsCompatible: each iteration makes
        // 150 checks for one message.
        m->FromFootprint({address.c_str(), types.c_str()});
        registered.push_back(m);
    }
    size_t i = 0;
    long matches = 0;
    for (auto _ : state) {
        const Ref<IOSCMethod>& m = s.stream[i++ % s.stream.size()];
        for (const auto& r : registered)
            matches += r->IsCompatible(*m);
    }
    benchmark::DoNotOptimize(matches);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel("one receiver, 150 methods");
}

} // namespace

// The per-kind benchmarks run once for each Kind, 0 to 2; the bundle and dispatch ones take no
// argument.
BENCHMARK(BM_Encode_Ours)->DenseRange(0, Kinds - 1);
BENCHMARK(BM_Encode_OursNewBuffer)->DenseRange(0, Kinds - 1);
BENCHMARK(BM_Encode_Liblo)->DenseRange(0, Kinds - 1);
BENCHMARK(BM_Encode_Oscpack)->DenseRange(0, Kinds - 1);
BENCHMARK(BM_Decode_Ours)->DenseRange(0, Kinds - 1);
BENCHMARK(BM_Decode_OursIntoMethod)->DenseRange(0, Kinds - 1);
BENCHMARK(BM_Decode_OursNewMethod)->DenseRange(0, Kinds - 1);
BENCHMARK(BM_Decode_Liblo)->DenseRange(0, Kinds - 1);
BENCHMARK(BM_Decode_Oscpack)->DenseRange(0, Kinds - 1);
BENCHMARK(BM_EncodeBundle_Ours);
BENCHMARK(BM_EncodeBundle_Liblo);
BENCHMARK(BM_EncodeBundle_Oscpack);
BENCHMARK(BM_DecodeBundle_Ours);
BENCHMARK(BM_DecodeBundle_Liblo);
BENCHMARK(BM_DecodeBundle_Oscpack);
BENCHMARK(BM_Dispatch);
BENCHMARK(BM_DecodeAndDispatch);
BENCHMARK(BM_MatchUncached);

// Supplies main, which parses the benchmark options and runs every registered benchmark.
BENCHMARK_MAIN();
