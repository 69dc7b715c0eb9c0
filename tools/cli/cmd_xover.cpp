// plandek-cli xover: designs one crossover cut and prints the order used, its section chain and
// the chain's response on the 48 kHz grid: a crossover calculator and a window on the designs.

#include "tools/cli/cli.h"

#include "dsp/equ_frecuencygen.h"
#include "dsp/equ_sos.h"
#include "dsp/xover_design.h"

#include <cstdio>
#include <vector>

namespace {

constexpr float XOverFSample = 48000;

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

bool whole(double v, double lo, double hi)
{
    return v >= lo && v <= hi && v == double(int(v));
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
    const double order = number(args, QStringLiteral("--order"));
    const double freq = number(args, QStringLiteral("--freq"));
    const double points = number(args, QStringLiteral("--points"), double(TFrequencyHandler::DefaultPoints));
    if (!args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument: %1").arg(args.rest.first())};
    if (!whole(type, XButtL, XBypass))
        throw cli::UsageError{QStringLiteral("--type must be a whole number from 0 to 8")};
    if (!whole(order, 0, 1e6))
        throw cli::UsageError{QStringLiteral("--order must be a whole number from 0")};
    if (!(freq > 0 && freq <= 1e6))
        throw cli::UsageError{QStringLiteral("--freq must be a positive number")};
    if (!whole(points, TFrequencyHandler::MinPoints, TFrequencyHandler::MaxPoints))
        throw cli::UsageError{QStringLiteral("--points must be a whole number from %1 to %2")
                                  .arg(TFrequencyHandler::MinPoints)
                                  .arg(TFrequencyHandler::MaxPoints)};

    // Even numbers are low-pass families, odd ones high-pass: here the number alone names the slot.
    const bool lowPass = int(type) % 2 == 0;
    TVia way;
    TXOverCorte& cut = lowPass ? way.LowPass : way.HighPass;
    cut.SetTipo(int32_t(type));
    cut.FFc = float(freq);
    cut.SetN(int32_t(std::min(order, double(XOverMaxOrder))));
    if (order > XOverMaxOrder)
        cli::err(QStringLiteral("order %1 stored as %2\n").arg(order).arg(XOverMaxOrder));
    const TXOverChain chain = BuildXOverChain(way, XOverFSample);

    Ref<IFrequencyHandler> grid = NewFrequencyHandler(XOverFSample, int(points));
    const int n = grid->getResponsePointCount();
    std::vector<float> dB(size_t(n), 0.0f), phase(size_t(n), 0.0f);
    std::vector<TResponseJob> jobs;
    for (const Ref<ISOS>& s : chain.sections)
        jobs.push_back({s->Coefficients(), false, phase.data(), dB.data()});
    AggregateResponses(*grid, jobs);

    QByteArray out;
    appendf(out, "%d %d\n", int(lowPass ? chain.lowOrder : chain.highOrder), int(chain.sections.size()));
    for (const Ref<ISOS>& s : chain.sections) {
        const TSOSCoefficients c = s->Coefficients();
        appendf(out, "%.9g %.9g %.9g %.9g %.9g\n", double(c.b0), double(c.b1), double(c.b2), double(c.a1),
                double(c.a2));
    }
    for (int k = 0; k < n; ++k)
        appendf(out, "%.9g %.9g %.9g\n", double(grid->getResponseFrec(k)), double(dB[size_t(k)]),
                double(phase[size_t(k)]));
    cli::outBytes(out);
    return cli::Ok;
}

} // namespace

PLANDEK_CLI_COMMAND("xover", "xover --type T --order N --freq F [--points N]", run);
