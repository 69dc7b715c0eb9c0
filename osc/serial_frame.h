#pragma once
// Byte framing of OSC packets on a serial link: "#" starts a frame, "\" ends it, and "#"
// escapes a "#" or "\" inside the content. Pure functions of bytes, no I/O.

#include <QByteArray>

#include <cstdint>

constexpr char SerialFrameStart = '#';
constexpr char SerialFrameEnd = '\\';
constexpr char SerialFrameEscape = '#';

// The frame around content.
QByteArray EncodeSerialFrame(const QByteArray& content);

// Decodes one frame from the start of data. Returns the bytes consumed (the whole frame with
// both delimiters) and sets content; 0 when data does not begin with a complete frame.
qsizetype DecodeSerialFrame(const char* data, qsizetype size, QByteArray& content);
qsizetype DecodeSerialFrame(const QByteArray& data, QByteArray& content);

// The receive buffer of a serial link. It keeps the bytes not yet consumed, finds where the
// first complete frame ends without rescanning what it has already scanned, drops bytes that
// cannot start a frame (line noise, boot text) and never holds more than its limit.
class TSerialFrameScanner {
public:
    static constexpr qsizetype DefaultLimit = 1 << 20;

    explicit TSerialFrameScanner(qsizetype limit = DefaultLimit);

    // Appends received bytes; enforces the limit by discarding a frame that outgrows it.
    void Append(const char* data, qsizetype size);
    void Append(const QByteArray& data) { Append(data.constData(), data.size()); }

    // Length of the complete frame at the front after dropping stray bytes; 0 when none yet.
    qsizetype FrameLength();

    // Removes the first n buffered bytes (what a reader consumed).
    void Consume(qsizetype n);
    void Clear();

    // The bytes not yet consumed.
    const char* Begin() const { return FData.constData() + FHead; }
    qsizetype Size() const { return FData.size() - FHead; }
    QByteArray Bytes() const { return QByteArray(Begin(), Size()); }
    qsizetype Limit() const { return FLimit; }
    // Bytes thrown away so far: stray bytes and frames over the limit.
    int64_t DroppedBytes() const { return FDropped; }

private:
    void Resync();
    void Drop(qsizetype n);

    QByteArray FData;
    qsizetype FHead = 0;      // consumed bytes still at the front of FData
    qsizetype FLimit;
    qsizetype FScanPos = 1;   // next byte to examine, relative to the front
    bool FEscape = false;     // the byte before FScanPos was an escape
    qsizetype FFrameEnd = 0;  // length of the complete front frame once found
    bool FDiscarding = false; // an oversized frame is being skipped up to its end
    int64_t FDropped = 0;
};
