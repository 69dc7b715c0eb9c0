/*
 * Reads and writes numbers in the editors' boxes. Parsing takes an optional sign (including the
 * Unicode minus), digits with "." or "," as the decimal mark, an optional "k" or "m" scale and an
 * optional unit label matching the box's unit. Formatting writes fixed decimals and the unit,
 * dropping a sign on zero.
 */
#include "app/model/typed_number.h"

#include <QRegularExpression>

#include <cmath>

namespace {
// Unit labels of two letters or more compare without case ("khz"); a one-letter label is taken
// as written, since "m" and "M" mean different things.
bool sameUnit(const QString& typed, const QString& unit)
{
    // An empty unit never matches, so for a box with no unit "5 m" is read as 0.005.
    if (unit.isEmpty())
        return false;
    return unit.size() >= 2 ? typed.compare(unit, Qt::CaseInsensitive) == 0 : typed == unit;
}
} // namespace

std::optional<double> ParseTypedNumber(const QString& text, const QString& unit)
{
    static const QRegularExpression number(QStringLiteral("^([+\\-\\x{2212}]?)(\\d+(?:[.,]\\d*)?|[.,]\\d+)\\s*(.*)$"));
    const QString t = text.trimmed();
    const QRegularExpressionMatch m = number.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    QString digits = m.captured(2);
    digits.replace(QLatin1Char(','), QLatin1Char('.'));
    if (digits.startsWith(QLatin1Char('.')))
        digits.prepend(QLatin1Char('0'));
    if (digits.endsWith(QLatin1Char('.')))
        digits.chop(1);
    bool ok = false;
    double v = digits.toDouble(&ok); // C locale
    if (!ok)
        return std::nullopt;
    if (!m.captured(1).isEmpty() && m.captured(1) != QLatin1String("+"))
        v = -v;

    const QString rest = m.captured(3).trimmed();
    double scale = 1;
    // The box's unit is tried before the scale letters: in a box whose unit is "m", "3.50 m" is
    // 3.5, not 0.0035.
    if (rest.isEmpty() || sameUnit(rest, unit)) {
        // a plain number, or the box's own unit
    } else if (rest.startsWith(QLatin1Char('k')) || rest.startsWith(QLatin1Char('m'))) {
        const QString after = rest.mid(1).trimmed();
        // Example: with unit "Hz", "1.5 kHz" leaves "Hz" after the "k" and reads as 1500; any
        // other text after the letter fails.
        if (!after.isEmpty() && !sameUnit(after, unit))
            return std::nullopt;
        scale = rest.startsWith(QLatin1Char('k')) ? 1000.0 : 0.001;
    } else {
        return std::nullopt;
    }
    v *= scale;
    if (!std::isfinite(v))
        return std::nullopt;
    return v == 0 ? 0.0 : v; // no "-0"
}

QString FormatTypedNumber(double value, int decimals, const QString& unit)
{
    QString s = QString::number(value, 'f', decimals);
    // Example: -0.001 with two decimals gives "-0.00", which becomes "0.00".
    if (s.startsWith(QLatin1Char('-')) && s.mid(1).toDouble() == 0)
        s.remove(0, 1);
    return unit.isEmpty() ? s : s + QLatin1Char(' ') + unit;
}
