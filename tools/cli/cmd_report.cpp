// plandek-cli report: sends a bug or feature report; the description is read from stdin.
#include "tools/cli/cli.h"

#include "app/model/plandek_options.h"
#include "app/model/report_mail.h"

#include <QEventLoop>
#include <QFile>

namespace {

// Validates every argument before reading stdin, so a usage error never waits for input; the whole
// of stdin is read as UTF-8 and becomes the description.
int runReport(const QStringList& argv)
{
    cli::Args args(argv);
    const QString kind = args.option(QStringLiteral("--kind")).value_or(QStringLiteral("bug"));
    const std::optional<QString> title = args.option(QStringLiteral("--title"));
    std::optional<QString> relay = args.option(QStringLiteral("--relay"));
    if (!args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument \"%1\"").arg(args.rest.first())};
    if (kind != QLatin1String("bug") && kind != QLatin1String("feature"))
        throw cli::UsageError{QStringLiteral("--kind is bug or feature")};
    if (!title)
        throw cli::UsageError{QStringLiteral("--title is needed")};
    if (!relay) {
        TPlandekOptions options;
        // Without --relay the relay comes from the saved options.
        relay = options.MailRelay();
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return cli::fail(QStringLiteral("cannot read the description"));
    // The third field is true only for --kind feature.
    TReportMail mail{*title, QString::fromUtf8(in.readAll()), kind == QLatin1String("feature")};
    TReportSender sender;
    TMailResult result;
    QEventLoop loop;
    // The callback keeps the result and ends the local event loop, which is what lets runReport
    // return.
    sender.OnFinished = [&](const TMailResult& r) {
        result = r;
        loop.quit();
    };
    sender.Send(mail, *relay);
    loop.exec(); // bounded by the sender's time-outs
    if (result.Ok) {
        cli::out(TReportSender::SuccessText() + QLatin1Char('\n'));
        return cli::Ok;
    }
    // On failure the failure text goes to standard output and the cause is reported through
    // cli::fail.
    cli::out(TReportSender::FailureText() + QLatin1Char('\n'));
    return cli::fail(result.Cause);
}

} // namespace

PLANDEK_CLI_COMMAND("report", "report --kind bug|feature --title TITLE [--relay HOST:PORT] < DESCRIPTION", runReport);
