// plandek-cli xover: designs one crossover cut and prints the order used, its section chain and
// the chain's response on the 48 kHz grid: a crossover calculator and a window on the designs.

#include "tools/cli/response_lines.h"

#include "dsp/equ_frecuencygen.h"
#include "dsp/equ_sos.h"
#include "dsp/xover_design.h"

#include <cstdio>
#include <vector>

namespace {

// Both the crossover design and the response grid use this sample rate.
constexpr float XOverFSample = 48000;

// The range test comes first, so int(v) only sees values inside the bounds, all well within int
// range; 2.5 fails the equality and NaN fails every comparison.
bool whole(double v, double lo, double hi)
{
    return v >= lo && v <= hi && v == double(int(v));
}

int run(const QStringList& arguments)
{
    cli::Args args(arguments);
    const double type = cli::numberOption(args, QStringLiteral("--type"));
    const double order = cli::numberOption(args, QStringLiteral("--order"));
    const double freq = cli::numberOption(args, QStringLiteral("--freq"));
    const double points = cli::numberOption(args, QStringLiteral("--points"), double(TFrequencyHandler::DefaultPoints));
    if (!args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument: %1").arg(args.rest.first())};
    // The bounds are the enumerators XButtL and XBypass; the message gives them as 0 to 8.
    if (!whole(type, XButtL, XBypass))
        throw cli::UsageError{QStringLiteral("--type must be a whole number from 0 to 8")};
    if (!whole(order, 0, 1e6))
        throw cli::UsageError{QStringLiteral("--order must be a whole number from 0")};
    // Written as a negation so that NaN, which fails both comparisons, is rejected too.
    if (!(freq > 0 && freq <= 1e6))
        throw cli::UsageError{QStringLiteral("--freq must be a positive number")};
    if (!whole(points, TFrequencyHandler::MinPoints, TFrequencyHandler::MaxPoints))
        throw cli::UsageError{QStringLiteral("--points must be a whole number from %1 to %2")
                                  .arg(TFrequencyHandler::MinPoints)
                                  .arg(TFrequencyHandler::MaxPoints)};

    // Even numbers are low-pass families, odd ones high-pass: here the number alone names the slot.
    const bool lowPass = int(type) % 2 == 0;
    // Only the slot chosen by the type's parity is set; the other cut of the way keeps its
    // defaults.
    TVia way;
    TXOverCorte& cut = lowPass ? way.LowPass : way.HighPass;
    cut.SetTipo(int32_t(type));
    cut.FFc = float(freq);
    // An order above XOverMaxOrder is stored as XOverMaxOrder, and a note goes to stderr, so the
    // printed order can differ from the one asked for.
    cut.SetN(int32_t(std::min(order, double(XOverMaxOrder))));
    if (order > XOverMaxOrder)
        cli::err(QStringLiteral("order %1 stored as %2\n").arg(order).arg(XOverMaxOrder));
    const TXOverChain chain = BuildXOverChain(way, XOverFSample);

    Ref<IFrequencyHandler> grid = NewFrequencyHandler(XOverFSample, int(points));
    const int n = grid->getResponsePointCount();
    // Both arrays start at zero, and every section's job points at the same two arrays.
    std::vector<float> dB(size_t(n), 0.0f), phase(size_t(n), 0.0f);
    std::vector<TResponseJob> jobs;
    for (const Ref<ISOS>& s : chain.sections)
        jobs.push_back({s->Coefficients(), false, phase.data(), dB.data()});
    AggregateResponses(*grid, jobs);

    QByteArray out;
    // Output order: a header with the order the chain reports for the chosen side and the section
    // count, then one coefficient line per section, then one "FREQ DB PHASE" line per grid point.
    cli::appendf(out, "%d %d\n", int(lowPass ? chain.lowOrder : chain.highOrder), int(chain.sections.size()));
    for (const Ref<ISOS>& s : chain.sections)
        cli::appendCoefficients(out, s->Coefficients());
    for (int k = 0; k < n; ++k)
        cli::appendResponseLine(out, grid->getResponseFrec(k), dB[size_t(k)], phase[size_t(k)]);
    cli::outBytes(out);
    return cli::Ok;
}

} // namespace

PLANDEK_CLI_COMMAND("xover", "xover --type T --order N --freq F [--points N]", run);
