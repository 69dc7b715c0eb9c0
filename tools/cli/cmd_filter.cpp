// plandek-cli filter: designs one section and prints its stored coefficients and its response on
// a frequency grid, for checking the designs against outside references.

#include "tools/cli/response_lines.h"

#include "dsp/equ_frecuencygen.h"
#include "dsp/equ_sos.h"

#include <cstdio>
#include <vector>

namespace {

int run(const QStringList& arguments)
{
    cli::Args args(arguments);
    // type, freq, gain and q are given no fallback; fs falls back to 48000 and points to
    // TFrequencyHandler::DefaultPoints.
    const double type = cli::numberOption(args, QStringLiteral("--type"));
    const double freq = cli::numberOption(args, QStringLiteral("--freq"));
    const double gain = cli::numberOption(args, QStringLiteral("--gain"));
    const double q = cli::numberOption(args, QStringLiteral("--q"));
    const double fs = cli::numberOption(args, QStringLiteral("--fs"), 48000.0);
    const double points = cli::numberOption(args, QStringLiteral("--points"), double(TFrequencyHandler::DefaultPoints));
    if (!args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument: %1").arg(args.rest.first())};
    // Comparing with the int conversion rejects fractions: --type 2.5 fails, and so does 256.
    if (type < 0 || type > 255 || type != double(int(type)))
        throw cli::UsageError{QStringLiteral("--type must be a whole number from 0 to 255")};
    if (points < 1 || points > 1e6 || points != double(int(points)))
        throw cli::UsageError{QStringLiteral("--points must be a whole number")};

    // The grid uses the same sample rate as the section, with the requested number of points.
    Ref<IFrequencyHandler> grid = NewFrequencyHandler(float(fs), int(points));
    Ref<ISOS> sos = NewSOS();
    sos->SetFSample(float(fs));
    // Type, frequency, gain and Q are set between BeginUpdate and EndUpdate; the sample rate is
    // set before them.
    sos->BeginUpdate();
    sos->SetTipoFiltro(TFilterType(int(type)));
    sos->SetFrec(float(freq));
    sos->SetGdB(float(gain));
    sos->SetQ(float(q));
    sos->EndUpdate();

    // The buffers are sized from the grid's own point count.
    const int n = grid->getResponsePointCount();
    std::vector<float> dB(size_t(n), 0.0f), phase(size_t(n), 0.0f);
    sos->AggregateResponse(*grid, false, phase, dB);

    const TSOSCoefficients c = sos->Coefficients();
    // All output is collected into one buffer and written once through outBytes: the coefficients
    // first, then one line per grid frequency.
    QByteArray out;
    cli::appendCoefficients(out, c);
    for (int k = 0; k < n; ++k)
        cli::appendResponseLine(out, grid->getResponseFrec(k), dB[size_t(k)], phase[size_t(k)]);
    cli::outBytes(out);
    return cli::Ok;
}

} // namespace

// Registers "filter"; the usage text marks --fs and --points as optional.
PLANDEK_CLI_COMMAND("filter", "filter --type N --freq F --gain G --q Q [--fs FS] [--points N]", run);
