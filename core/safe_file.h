#pragma once
// Every file the program writes goes through here: written to a temporary file beside the
// target, flushed and synced, checked, and only then renamed over the old one. A failed write
// leaves the old file byte for byte and reports the system's own cause ("No space left on
// device"). Reads of files named by the user open regular files only, up to a stated size.

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

struct TSafeWriteResult {
    enum TStage {
        swOk,
        swCreate, // the temporary file could not be made
        swWrite,  // writing, flushing, syncing or renaming failed
        swCancelled, // the body gave up; nothing was replaced
    };
    TStage Stage = swOk;
    QString Cause;
    explicit operator bool() const { return Stage == swOk; }
};

// body writes the whole content into the device; it may throw, and then nothing is replaced.
TSafeWriteResult WriteFileAtomically(const QString& fileName, const std::function<void(QIODevice&)>& body);
// The same for a body that may give up (returns false): then nothing is replaced.
TSafeWriteResult WriteFileAtomicallyOrCancel(const QString& fileName, const std::function<bool(QIODevice&)>& body);
TSafeWriteResult WriteFileAtomically(const QString& fileName, const QByteArray& bytes);
// Writes all of bytes, retrying a short write; returns the cause of a failure, empty on success.
QString WriteFully(QIODevice& out, const QByteArray& bytes);

// The largest document the program reads: a project file, or the entry inflated from one.
inline constexpr qint64 MaxDocumentBytes = qint64(256) * 1024 * 1024;

struct TReadFileResult {
    bool Ok = false;
    QByteArray Bytes;
    QString Cause; // empty when Ok
};

// Reads a whole regular file of at most maxBytes. Anything else (a FIFO, a device, a folder)
// is refused before it is opened, so a read can never block on it.
TReadFileResult ReadRegularFile(const QString& fileName, qint64 maxBytes);
