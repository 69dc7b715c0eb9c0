#include "instances/nh_keys.h"

#include <cmath>
#include <limits>

namespace keys {

bool SplitItem(const QString& key, QString& prefix, int& number, QString& rest)
{
    const int dot = int(key.indexOf(QLatin1Char('.')));
    if (dot <= 0)
        return false;
    int d = dot;
    while (d > 0 && key.at(d - 1).isDigit())
        --d;
    if (d == dot || d == 0 || key.at(d) == QLatin1Char('0'))
        return false;
    bool ok = false;
    const int n = key.mid(d, dot - d).toInt(&ok);
    if (!ok || n < 1)
        return false;
    prefix = key.left(d);
    number = n;
    rest = key.mid(dot + 1);
    return true;
}

bool NaturalLess(const QString& a, const QString& b)
{
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            int ie = i, je = j;
            while (ie < a.size() && a.at(ie).isDigit())
                ++ie;
            while (je < b.size() && b.at(je).isDigit())
                ++je;
            // Compare as numbers without converting: strip leading zeros, then length, then text.
            QStringView x = QStringView(a).mid(i, ie - i), y = QStringView(b).mid(j, je - j);
            while (x.size() > 1 && x.front() == QLatin1Char('0'))
                x = x.mid(1);
            while (y.size() > 1 && y.front() == QLatin1Char('0'))
                y = y.mid(1);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (int c = x.compare(y); c != 0)
                return c < 0;
            i = ie;
            j = je;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

QString ItemOf(const QString& key)
{
    const int dot = int(key.lastIndexOf(QLatin1Char('.')));
    return dot < 0 ? QString() : key.left(dot);
}

bool AsNumber(const TKeyValue& v, double& out)
{
    if (const double* d = std::get_if<double>(&v)) {
        if (std::isnan(*d) || *d == std::numeric_limits<double>::infinity())
            return false;
        out = *d;
        return true;
    }
    return false;
}

bool AsBool(const TKeyValue& v, bool& out)
{
    if (const bool* b = std::get_if<bool>(&v)) {
        out = *b;
        return true;
    }
    return false;
}

} // namespace keys
