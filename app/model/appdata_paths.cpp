/*
 * Finds the per-user and shared data folders, taken from an environment override or else from Qt's
 * generic data location. It appends company and product levels, after checking that each is a
 * single folder name, and creates them. The C entry points copy the resulting paths into caller
 * buffers. Every non-empty folder returned ends with '/'.
 */
#include "app/model/appdata_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstring>

namespace {

QString withDelimiter(const QString& folder)
{
    // An empty path stays empty, so callers can tell that no folder exists. For example, "/d"
    // becomes "/d/".
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

QString baseFolder(const char* variable)
{
    const QString fromEnv = qEnvironmentVariable(variable);
    if (!fromEnv.isEmpty())
        return withDelimiter(fromEnv);
    // writableLocation can be empty; subFolder then returns empty, and the C functions report
    // length 0.
    return withDelimiter(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString subFolder(const QString& base, const QString& company, const QString& product, bool* created)
{
    if (base.isEmpty()) {
        if (created)
            *created = false;
        return QString();
    }
    QString path = base;
    // Empty names add no level: base "/d/" with "A" and "" gives "/d/A/", and with "A" and "B"
    // gives "/d/A/B/".
    for (const QString& part : {company, product}) {
        if (part.isEmpty())
            continue;
        // Each name is one folder: nothing that would lead outside the base folder.
        if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QLatin1Char('/')) ||
            part.contains(QChar(0))) {
            if (created)
                *created = false;
            return QString();
        }
        path += part + QLatin1Char('/');
    }
    // Every missing level is made, so a fresh machine (no company folder yet) works too.
    const bool ok = QDir().mkpath(path);
    if (created)
        *created = ok && QFileInfo(path).isDir();
    return path;
}

size_t copyOut(const QString& path, char* buf, size_t bufSize)
{
    const QByteArray bytes = path.toUtf8();
    const size_t len = size_t(bytes.size());
    // Room is needed for the NUL: a 10-byte path needs bufSize of at least 11, and bufSize 10
    // writes "" and returns 10.
    if (buf && bufSize > len) {
        std::memcpy(buf, bytes.constData(), len);
        buf[len] = '\0';
    } else if (buf && bufSize > 0) {
        buf[0] = '\0';
    }
    return len;
}

QString fromC(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

namespace appdata {

QString GenericAppDataPath()
{
    return baseFolder("PLANDEK_APPDATA");
}

QString GenericSharedAppDataPath()
{
    return baseFolder("PLANDEK_SHARED_APPDATA");
}

QString AppDataPath(const QString& company, const QString& product, bool* created)
{
    return subFolder(GenericAppDataPath(), company, product, created);
}

QString SharedAppDataPath(const QString& company, const QString& product, bool* created)
{
    return subFolder(GenericSharedAppDataPath(), company, product, created);
}

bool AddDirToPath(const QString& folder)
{
    // ':' is rejected because it is the separator; a name holding it would add two elements.
    if (folder.isEmpty() || folder.contains(QLatin1Char(':')))
        return false;
    QByteArray path = qgetenv("PATH");
    const QByteArray add = QFile::encodeName(folder);
    // Elements are compared as exact bytes, so "/a/" and "/a" count as different folders.
    for (const QByteArray& element : path.split(':'))
        if (element == add)
            return true;
    // Trailing separators are removed first, so "/bin:" plus "/x" becomes "/bin:/x" rather than
    // holding an empty element.
    while (path.endsWith(':'))
        path.chop(1);
    if (!path.isEmpty())
        path += ':';
    path += add;
    return qputenv("PATH", path);
}

} // namespace appdata

extern "C" {

size_t GetGenericAppDataPath(char* buf, size_t bufSize)
{
    return copyOut(appdata::GenericAppDataPath(), buf, bufSize);
}

size_t GetGenericSharedAppDataPath(char* buf, size_t bufSize)
{
    return copyOut(appdata::GenericSharedAppDataPath(), buf, bufSize);
}

size_t GetAppDataPath(const char* company, const char* product, char* buf, size_t bufSize)
{
    return copyOut(appdata::AppDataPath(fromC(company), fromC(product)), buf, bufSize);
}

size_t GetSharedAppDataPath(const char* company, const char* product, char* buf, size_t bufSize)
{
    return copyOut(appdata::SharedAppDataPath(fromC(company), fromC(product)), buf, bufSize);
}

int AddDirToPath(const char* folder)
{
    return appdata::AddDirToPath(fromC(folder)) ? 1 : 0;
}

} // extern "C"
