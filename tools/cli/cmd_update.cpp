// plandek-cli update-check: asks the update server whether a newer version exists.
#include "tools/cli/cli.h"

#include "app/model/plandek_options.h"
#include "app/model/update_check.h"

#include <QEventLoop>
#include <QNetworkAccessManager>

namespace {

// --current falls back to ProgramVersion(), so with no options the running program's own version
// is checked against the server's document.
int runUpdateCheck(const QStringList& argv)
{
    cli::Args args(argv);
    const std::optional<QString> url = args.option(QStringLiteral("--url"));
    const QString current = args.option(QStringLiteral("--current")).value_or(ProgramVersion());
    if (!args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument \"%1\"").arg(args.rest.first())};
    bool valid = false;
    // The version is compared with itself only to fill the validity flag; the comparison's result
    // is discarded, and any string CompareVersions rejects ends the command as a usage error.
    CompareVersions(current, current, &valid);
    if (!valid)
        throw cli::UsageError{QStringLiteral("invalid version \"%1\"").arg(current)};
    QUrl target;
    if (url)
        target = QUrl(*url);
    else {
        TPlandekOptions options;
        // Without --url, the target is derived from the update server stored in the program's
        // options.
        target = UpdateDocumentUrl(options.UpdateServer());
    }
    QNetworkAccessManager nam;
    TUpdateCheck check(&nam);
    TUpdateResult result;
    QEventLoop loop;
    // The callback captures locals by reference; it stores the result and stops the loop below, so
    // the loop must run in this same frame.
    check.OnFinished = [&](const TUpdateResult& r) {
        result = r;
        loop.quit();
    };
    check.Start(target, current);
    loop.exec(); // the check ends itself: every transfer has a time-out
    // Offer prints "offer VERSION" and None prints "none", both with exit Ok; Failed falls out of
    // the switch to fail(), which reports result.Error on stderr.
    switch (result.Result) {
    case TUpdateResult::Offer:
        cli::out(QStringLiteral("offer %1\n").arg(result.Document.NewVersion));
        return cli::Ok;
    case TUpdateResult::None:
        cli::out(QStringLiteral("none\n"));
        return cli::Ok;
    case TUpdateResult::Failed:
        break;
    }
    return cli::fail(result.Error);
}

} // namespace

PLANDEK_CLI_COMMAND("update-check", "update-check [--url URL] [--current A.B.C.D]", runUpdateCheck);
