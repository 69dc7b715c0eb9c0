#pragma once
// Internal helpers shared by the XML tree, its text reader and its writer.

#include "core/xml_intf.h"

#include <QString>
#include <QStringView>

namespace xmltext::detail {

inline const QString CRLF = QStringLiteral("\r\n");

[[noreturn]] inline void nameInUse(const QString& name)
{
    throw EXMLError(QStringLiteral("Name already in use: ") + name);
}

// Blanks and control characters, as the line reader trims them.
inline bool isTrimChar(QChar c)
{
    return c.unicode() <= ' ';
}

inline QStringView leftTrimmed(QStringView s)
{
    qsizetype i = 0;
    while (i < s.size() && isTrimChar(s[i]))
        ++i;
    return s.mid(i);
}

inline QStringView rightTrimmed(QStringView s)
{
    qsizetype n = s.size();
    while (n > 0 && isTrimChar(s[n - 1]))
        --n;
    return s.left(n);
}

inline QStringView trimmed(QStringView s)
{
    return rightTrimmed(leftTrimmed(s));
}

} // namespace xmltext::detail
