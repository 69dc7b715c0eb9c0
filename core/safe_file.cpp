#include "core/safe_file.h"

#include "core/resstrings.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

QString causeOf(const QFileDevice& f)
{
    const QString s = f.errorString();
    return s.isEmpty() ? rs("Unknown error") : s;
}

// Small writes sit in the device's buffer and the kernel may accept data it cannot store
// until it is synced, so the cause of a full disk shows only here. Qt's commit renames even
// when its own final flush fails, so nothing may be left for commit to find out.
QString flushAndSync(QSaveFile& f)
{
    if (f.error() != QFileDevice::NoError)
        return causeOf(f);
    // A flush the disk cuts short reports no cause; the next one, with the rest, does.
    bool flushed = false;
    for (int attempt = 0; attempt < 3 && !flushed; ++attempt)
        flushed = f.flush();
    if (!flushed)
        return causeOf(f);
#ifdef Q_OS_UNIX
    const int fd = f.handle();
    if (fd >= 0) {
        int rc;
        do {
            rc = ::fsync(fd);
        } while (rc != 0 && errno == EINTR);
        // Filesystems without sync support (EINVAL) still wrote the data.
        if (rc != 0 && errno != EINVAL && errno != EROFS)
            return QString::fromLocal8Bit(std::strerror(errno));
    }
#endif
    if (f.error() != QFileDevice::NoError)
        return causeOf(f);
    return {};
}

TSafeWriteResult writeAtomically(const QString& fileName, const std::function<void(QIODevice&)>& body,
                                 const QString* bodyError, const bool* cancelled = nullptr)
{
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return {TSafeWriteResult::swCreate, causeOf(f)};
    body(f); // an exception leaves with f, which removes the temporary file
    if (cancelled && *cancelled) {
        f.cancelWriting();
        return {TSafeWriteResult::swCancelled, QString()};
    }
    QString cause = bodyError && !bodyError->isEmpty() ? *bodyError : flushAndSync(f);
    if (!cause.isEmpty()) {
        f.cancelWriting();
        return {TSafeWriteResult::swWrite, cause};
    }
    if (!f.commit())
        return {TSafeWriteResult::swWrite, causeOf(f)};
    return {};
}

} // namespace

TSafeWriteResult WriteFileAtomically(const QString& fileName, const std::function<void(QIODevice&)>& body)
{
    return writeAtomically(fileName, body, nullptr);
}

TSafeWriteResult WriteFileAtomicallyOrCancel(const QString& fileName, const std::function<bool(QIODevice&)>& body)
{
    bool cancelled = false;
    TSafeWriteResult r = writeAtomically(fileName, [&](QIODevice& out) { cancelled = !body(out); }, nullptr, &cancelled);
    return r;
}

TSafeWriteResult WriteFileAtomically(const QString& fileName, const QByteArray& bytes)
{
    QString cause;
    return writeAtomically(fileName, [&](QIODevice& out) { cause = WriteFully(out, bytes); }, &cause);
}

QString WriteFully(QIODevice& out, const QByteArray& bytes)
{
    // A write the disk cuts short reports only the bytes it took; writing the rest is what
    // brings up the cause.
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const qint64 n = out.write(p, left);
        if (n <= 0) {
            const QString s = out.errorString();
            return s.isEmpty() ? rs("Unknown error") : s;
        }
        p += n;
        left -= n;
    }
    return {};
}

TReadFileResult ReadRegularFile(const QString& fileName, qint64 maxBytes)
{
    TReadFileResult r;
    const QFileInfo info(fileName);
    if (!info.exists()) {
        r.Cause = QStringLiteral("No such file or directory");
        return r;
    }
    if (!info.isFile()) {
        r.Cause = info.isDir() ? QStringLiteral("Is a folder, not a file") : QStringLiteral("Not a regular file");
        return r;
    }
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        r.Cause = f.errorString();
        return r;
    }
    if (f.size() > maxBytes) {
        r.Cause = QStringLiteral("The file is larger than %1 MB.").arg(maxBytes / (1024 * 1024));
        return r;
    }
    r.Bytes = f.read(maxBytes + 1);
    if (f.error() != QFileDevice::NoError) {
        r.Bytes.clear();
        r.Cause = f.errorString();
        return r;
    }
    if (r.Bytes.size() > maxBytes) {
        r.Bytes.clear();
        r.Cause = QStringLiteral("The file is larger than %1 MB.").arg(maxBytes / (1024 * 1024));
        return r;
    }
    r.Ok = true;
    return r;
}
