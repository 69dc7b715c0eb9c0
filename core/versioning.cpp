/*
 * Answers version questions. FileVersionText formats the compiled-in version numbers, but only for
 * the running program, named either by an empty file name or by a path that resolves to the same
 * file. SplitVersion turns separated version text into integers, and VersionIsLower compares two
 * such lists piece by piece.
 */
#include "core/versioning.h"

#include "plandek_version.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace {

bool isRunningProgram(const QString& fileName)
{
    // An empty name means the running program itself; with no application object, no program path
    // is known.
    if (fileName.isEmpty())
        return true;
    if (!QCoreApplication::instance())
        return false;
    const QFileInfo given(fileName);
    const QFileInfo self(QCoreApplication::applicationFilePath());
    // Canonical paths are compared, so a symbolic link or a relative path to the executable also
    // matches.
    return given.exists() && given.canonicalFilePath() == self.canonicalFilePath();
}

// The caller's format with its "%d"s filled in order; no printf, so any format text is safe.
QString formatVersion(const QString& format, const int (&numbers)[4])
{
    QString out;
    int next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar d = format[i + 1];
            if (d == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
            if (d == QLatin1Char('d') || d == QLatin1Char('u')) {
                // Only four numbers exist, so a fifth "%d" or "%u" onward gives empty text. With
                // numbers 5, 1, 0, 7, the format "%d.%d-%d" gives "5.1-0".
                out += next < 4 ? QString::number(numbers[next]) : QString();
                ++next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

QString FileVersionText(const QString& AFileName, const QString& AFormat)
{
    if (!isRunningProgram(AFileName))
        return QString();
    // "+ 0" keeps each entry a valid zero when a version macro is defined empty.
    const int numbers[4] = {PLANDEK_VERSION_MAJOR + 0, PLANDEK_VERSION_MINOR + 0, PLANDEK_VERSION_PATCH + 0,
                            PLANDEK_VERSION_TWEAK + 0};
    return formatVersion(AFormat, numbers);
}

TVersion SplitVersion(const QString& AText, QChar ASeparator)
{
    TVersion v;
    // Empty text gives an empty version, not a single 0.
    if (AText.isEmpty())
        return v;
    const auto pieces = QStringView(AText).split(ASeparator);
    v.reserve(size_t(pieces.size()));
    for (const auto& p : pieces) {
        bool ok = false;
        // A piece that is not a number counts as 0, so "2. x .7" and "2..7" both give 2, 0, 7.
        const int n = p.trimmed().toInt(&ok);
        v.push_back(ok ? n : 0);
    }
    return v;
}

bool VersionIsLower(const TVersion& AVersion, const TVersion& AThan)
{
    // Only the common prefix is compared: "1.2" and "1.2.5" are not lower than each other, and
    // equal versions are not lower.
    const size_t n = std::min(AVersion.size(), AThan.size());
    for (size_t i = 0; i < n; ++i)
        if (AVersion[i] != AThan[i])
            return AVersion[i] < AThan[i];
    return false;
}

bool VersionIsLowerThan(const TVersion& AVersion, const QString& AThan)
{
    return VersionIsLower(AVersion, SplitVersion(AThan));
}
