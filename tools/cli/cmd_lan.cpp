// plandek-cli lan: the hash of a message text, and a check of a translation file.
#include "tools/cli/cli.h"

#include "app/model/localizer3.h"
#include "core/lookup3.h"

namespace {

// Both sub-commands take exactly one argument, and that count is checked before the sub-command
// name, so any name with the wrong count gets the "needs one argument" message.
int runLan(const QStringList& argv)
{
    cli::Args args(argv);
    if (args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("missing sub-command")};
    const QString sub = args.rest.takeFirst();
    if (args.rest.size() != 1)
        throw cli::UsageError{QStringLiteral("%1 needs one argument").arg(sub)};
    if (sub == QLatin1String("hash")) {
        cli::out(QString::number(TextHash(args.rest.first())) + QLatin1Char('\n'));
        return cli::Ok;
    }
    if (sub != QLatin1String("check"))
        throw cli::UsageError{QStringLiteral("unknown sub-command \"%1\"").arg(sub)};
    TTranslationManager manager;
    try {
        manager.LoadFromFile(args.rest.first());
    } catch (const ETranslationError& e) {
        return cli::fail(e.Message());
    }
    // The total is the resource strings plus each form's strings: 40 resource strings and forms of
    // 10 and 5 give 55.
    int strings = manager.ResourceStrings().Count();
    for (int i = 0; i < manager.FormsCount(); ++i)
        strings += manager.Forms(i)->Count();
    cli::out(QStringLiteral("languages %1: %2\nforms %3\nstrings %4\n")
                 .arg(manager.GetLanguagesCount())
                 .arg(manager.Languages().join(QLatin1Char(';')))
                 .arg(manager.FormsCount())
                 .arg(strings));
    return cli::Ok;
}

} // namespace

// Registers lan with its two forms.
PLANDEK_CLI_COMMAND("lan", "lan hash TEXT | lan check FILE", runLan);
