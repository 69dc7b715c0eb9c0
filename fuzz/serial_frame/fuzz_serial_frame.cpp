// Serial frame decoding and the receive buffer: any byte stream, cut into reads of any size,
// gives the same frames as decoding it whole, stays within the buffer limit and never reads
// past its input.
#include "osc/serial_frame.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

static void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Frames of the whole stream: drop bytes up to a "#", decode, repeat.
static std::vector<QByteArray> reference(const QByteArray& stream)
{
    std::vector<QByteArray> frames;
    qsizetype pos = 0;
    for (;;) {
        while (pos < stream.size() && stream[pos] != SerialFrameStart)
            ++pos;
        QByteArray content;
        qsizetype n = DecodeSerialFrame(stream.constData() + pos, stream.size() - pos, content);
        if (n == 0)
            break;
        check(n >= 2 && n <= stream.size() - pos && content.size() <= n - 2);
        frames.push_back(content);
        pos += n;
    }
    return frames;
}

static std::vector<QByteArray> scanned(const QByteArray& stream, qsizetype chunk, qsizetype limit)
{
    TSerialFrameScanner s(limit);
    std::vector<QByteArray> frames;
    for (qsizetype i = 0; i < stream.size(); i += chunk) {
        s.Append(stream.constData() + i, std::min(chunk, stream.size() - i));
        while (qsizetype n = s.FrameLength()) {
            check(n <= s.Size() && n <= limit);
            QByteArray content;
            check(DecodeSerialFrame(s.Begin(), s.Size(), content) == n);
            frames.push_back(content);
            s.Consume(n);
        }
        check(s.Size() < limit + chunk);
    }
    return frames;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype chunk = 1 + data[0] % 17;
    const qsizetype smallLimit = 2 + data[1] % 64;
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    // Encoding round-trips whatever the content.
    QByteArray content;
    const QByteArray frame = EncodeSerialFrame(stream);
    check(DecodeSerialFrame(frame, content) == frame.size() && content == stream);

    // Reads of any size give the frames of the whole stream.
    const std::vector<QByteArray> want = reference(stream);
    check(scanned(stream, chunk, TSerialFrameScanner::DefaultLimit) == want);
    check(scanned(stream, stream.size() + 1, TSerialFrameScanner::DefaultLimit) == want);

    // A small limit only ever drops frames, never corrupts the ones it keeps.
    for (const QByteArray& f : scanned(stream, chunk, smallLimit)) {
        bool found = false;
        for (const QByteArray& w : want)
            found = found || w == f;
        check(found);
    }
    return 0;
}
