#include "osc/serial_frame.h"

#include <algorithm>
#include <cstring>

QByteArray EncodeSerialFrame(const QByteArray& content)
{
    const char* in = content.constData();
    const qsizetype n = content.size();
    qsizetype specials = 0;
    for (qsizetype i = 0; i < n; ++i)
        specials += (in[i] == SerialFrameStart) | (in[i] == SerialFrameEnd);
    QByteArray out(n + specials + 2, Qt::Uninitialized);
    char* o = out.data();
    *o++ = SerialFrameStart;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = in[i];
        if (c == SerialFrameStart || c == SerialFrameEnd)
            *o++ = SerialFrameEscape;
        *o++ = c;
    }
    *o = SerialFrameEnd;
    return out;
}

qsizetype DecodeSerialFrame(const char* data, qsizetype size, QByteArray& content)
{
    content.clear();
    if (size < 2 || data[0] != SerialFrameStart)
        return 0;
    // Find the end first so a partial frame costs no allocation.
    qsizetype end = -1;
    qsizetype escapes = 0;
    for (qsizetype i = 1; i < size; ++i) {
        if (data[i] == SerialFrameEscape) {
            ++i; // the escaped byte is data whatever it is
            ++escapes;
        } else if (data[i] == SerialFrameEnd) {
            end = i;
            break;
        }
    }
    if (end < 0)
        return 0;
    content.resize(end - 1 - escapes);
    char* o = content.data();
    for (qsizetype i = 1; i < end; ++i) {
        if (data[i] == SerialFrameEscape)
            ++i;
        *o++ = data[i];
    }
    return end + 1;
}

qsizetype DecodeSerialFrame(const QByteArray& data, QByteArray& content)
{
    return DecodeSerialFrame(data.constData(), data.size(), content);
}

TSerialFrameScanner::TSerialFrameScanner(qsizetype limit) : FLimit(std::max<qsizetype>(limit, 2)) {}

void TSerialFrameScanner::Drop(qsizetype n)
{
    n = std::min(n, Size());
    if (n <= 0)
        return;
    FHead += n;
    FDropped += n;
    // Consumed bytes are dropped from the front only now and then, so many small frames in one
    // read cost linear time.
    if (FHead == FData.size()) {
        FData.clear();
        FHead = 0;
    } else if (FHead > 4096 && FHead * 2 > FData.size()) {
        FData.remove(0, FHead);
        FHead = 0;
    }
}

void TSerialFrameScanner::Resync()
{
    if (Size() == 0 || *Begin() == SerialFrameStart)
        return;
    const char* p = static_cast<const char*>(std::memchr(Begin(), SerialFrameStart, size_t(Size())));
    Drop(p ? qsizetype(p - Begin()) : Size());
    FScanPos = 1;
    FEscape = false;
}

void TSerialFrameScanner::Append(const char* data, qsizetype size)
{
    if (size <= 0)
        return;
    if (FDiscarding) {
        // Skip the rest of an oversized frame: up to its unescaped end, then resynchronise.
        qsizetype i = 0;
        for (; i < size; ++i) {
            if (FEscape) {
                FEscape = false;
            } else if (data[i] == SerialFrameEscape) {
                FEscape = true;
            } else if (data[i] == SerialFrameEnd) {
                ++i;
                FDiscarding = false;
                break;
            }
        }
        FDropped += i;
        data += i;
        size -= i;
        if (FDiscarding)
            return; // FEscape carries over to the next read
        FEscape = false;
        FScanPos = 1;
        if (size == 0)
            return;
    }
    FData.append(data, size);
    Resync();
}

qsizetype TSerialFrameScanner::FrameLength()
{
    if (FFrameEnd > 0)
        return FFrameEnd;
    for (;;) {
        Resync();
        const qsizetype n = Size();
        const char* d = Begin();
        qsizetype i = FScanPos;
        qsizetype end = 0;
        for (; i < n; ++i) {
            if (FEscape) {
                FEscape = false;
            } else if (d[i] == SerialFrameEscape) {
                FEscape = true;
            } else if (d[i] == SerialFrameEnd) {
                end = i + 1;
                break;
            }
        }
        if (end > FLimit) {
            // Whole but too long: the same fate as when it arrives in pieces.
            Drop(end);
            FScanPos = 1;
            FEscape = false;
            continue;
        }
        if (end > 0) {
            FFrameEnd = end;
            FScanPos = end;
            return FFrameEnd;
        }
        FScanPos = std::max<qsizetype>(i, 1);
        if (n >= FLimit) {
            // No end within the limit: drop this frame and skip what is left of it as it arrives.
            const bool escape = FEscape;
            Drop(n);
            FDiscarding = true;
            FEscape = escape;
            FScanPos = 1;
        }
        return 0;
    }
}

void TSerialFrameScanner::Consume(qsizetype n)
{
    n = std::min(n, Size());
    if (n <= 0)
        return;
    FDropped -= n; // consumed, not dropped
    Drop(n);
    FFrameEnd = 0;
    FScanPos = 1;
    FEscape = false;
    Resync();
}

void TSerialFrameScanner::Clear()
{
    FData.clear();
    FHead = 0;
    FFrameEnd = 0;
    FScanPos = 1;
    FEscape = false;
    FDiscarding = false;
}
