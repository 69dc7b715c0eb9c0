#pragma once
// What the filter-design commands share: a numeric option and the line forms of their output
// (coefficients "b0 b1 b2 a1 a2", response "FREQ DB PHASE"), so scripts read them alike.

#include "tools/cli/cli.h"

#include "dsp/equ_sos.h"

#include <QByteArray>

#include <cstdio>

namespace cli {

inline double numberOption(Args& args, const QString& name, std::optional<double> def = std::nullopt)
{
    auto text = args.option(name);
    if (!text) {
        if (def)
            return *def;
        throw UsageError{QStringLiteral("%1 is required").arg(name)};
    }
    bool ok = false;
    const double v = text->toDouble(&ok);
    if (!ok)
        throw UsageError{QStringLiteral("%1: not a number: %2").arg(name, *text)};
    return v;
}

inline void appendf(QByteArray& out, const char* format, auto... values)
{
    char line[160];
    const int n = std::snprintf(line, sizeof line, format, values...);
    out.append(line, n);
}

inline void appendCoefficients(QByteArray& out, const TSOSCoefficients& c)
{
    appendf(out, "%.9g %.9g %.9g %.9g %.9g\n", double(c.b0), double(c.b1), double(c.b2), double(c.a1), double(c.a2));
}

inline void appendResponseLine(QByteArray& out, float freq, float dB, float phase)
{
    appendf(out, "%.9g %.9g %.9g\n", double(freq), double(dB), double(phase));
}

} // namespace cli
