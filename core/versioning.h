#pragma once
// File-format versions: arrays of integers compared element by element.

#include <QString>

#include <vector>

using TVersion = std::vector<int>;

// The version of an executable as text, its four numbers (major, minor, release, build) put in
// place of the format's "%d"s in order ("%%" is a percent sign). An empty name (or the running
// program's own path) gives the running program's version; any other file gives "".
QString FileVersionText(const QString& AFileName = QString(),
                        const QString& AFormat = QStringLiteral("%d.%d.%d.%d"));

// Splits a version text at the separator; a piece that is not a number gives 0; "" gives [].
TVersion SplitVersion(const QString& AText, QChar ASeparator = QLatin1Char('.'));

// Compares over the length of the shorter array: the first element that differs decides;
// arrays equal over that length are not lower.
bool VersionIsLower(const TVersion& AVersion, const TVersion& AThan);
bool VersionIsLowerThan(const TVersion& AVersion, const QString& AThan);
