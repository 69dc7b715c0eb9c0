// plandek-cli filter: designs one section and prints its stored coefficients and its response on
// a frequency grid, for checking the designs against outside references.

#include "tools/cli/cli.h"

#include "dsp/equ_frecuencygen.h"
#include "dsp/equ_sos.h"

#include <cstdio>
#include <vector>

namespace {

double number(cli::Args& args, const QString& name, std::optional<double> def = std::nullopt)
{
    auto text = args.option(name);
    if (!text) {
        if (def)
            return *def;
        throw cli::UsageError{QStringLiteral("%1 is required").arg(name)};
    }
    bool ok = false;
    const double v = text->toDouble(&ok);
    if (!ok)
        throw cli::UsageError{QStringLiteral("%1: not a number: %2").arg(name, *text)};
    return v;
}

void appendf(QByteArray& out, const char* format, auto... values)
{
    char line[160];
    const int n = std::snprintf(line, sizeof line, format, values...);
    out.append(line, n);
}

int run(const QStringList& arguments)
{
    cli::Args args(arguments);
    const double type = number(args, QStringLiteral("--type"));
    const double freq = number(args, QStringLiteral("--freq"));
    const double gain = number(args, QStringLiteral("--gain"));
    const double q = number(args, QStringLiteral("--q"));
    const double fs = number(args, QStringLiteral("--fs"), 48000.0);
    const double points = number(args, QStringLiteral("--points"), double(TFrequencyHandler::DefaultPoints));
    if (!args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument: %1").arg(args.rest.first())};
    if (type < 0 || type > 255 || type != double(int(type)))
        throw cli::UsageError{QStringLiteral("--type must be a whole number from 0 to 255")};
    if (points < 1 || points > 1e6 || points != double(int(points)))
        throw cli::UsageError{QStringLiteral("--points must be a whole number")};

    Ref<IFrequencyHandler> grid = NewFrequencyHandler(float(fs), int(points));
    Ref<ISOS> sos = NewSOS();
    sos->SetFSample(float(fs));
    sos->BeginUpdate();
    sos->SetTipoFiltro(TFilterType(int(type)));
    sos->SetFrec(float(freq));
    sos->SetGdB(float(gain));
    sos->SetQ(float(q));
    sos->EndUpdate();

    const int n = grid->getResponsePointCount();
    std::vector<float> dB(size_t(n), 0.0f), phase(size_t(n), 0.0f);
    sos->AggregateResponse(*grid, false, phase, dB);

    const TSOSCoefficients c = sos->Coefficients();
    QByteArray out;
    appendf(out, "%.9g %.9g %.9g %.9g %.9g\n", double(c.b0), double(c.b1), double(c.b2), double(c.a1), double(c.a2));
    for (int k = 0; k < n; ++k)
        appendf(out, "%.9g %.9g %.9g\n", double(grid->getResponseFrec(k)), double(dB[size_t(k)]),
                double(phase[size_t(k)]));
    cli::outBytes(out);
    return cli::Ok;
}

} // namespace

PLANDEK_CLI_COMMAND("filter", "filter --type N --freq F --gain G --q Q [--fs FS] [--points N]", run);
