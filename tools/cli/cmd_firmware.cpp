// plandek-cli firmware: checks update files as the program does before sending one.
#include "tools/cli/cli.h"

#include "legacy/crc.h"

#include <QDir>

namespace {

int runFirmware(const QStringList& argv)
{
    cli::Args args(argv);
    if (args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("missing sub-command")};
    const QString sub = args.rest.takeFirst();
    if (sub == QLatin1String("folder")) {
        cli::out(QDir::toNativeSeparators(FirmwareFolder()) + QLatin1Char('\n'));
        return cli::Ok;
    }
    if (sub != QLatin1String("check"))
        throw cli::UsageError{QStringLiteral("unknown sub-command \"%1\"").arg(sub)};
    int type = -1;
    if (auto t = args.option(QStringLiteral("--type"))) {
        bool ok = false;
        type = t->toInt(&ok);
        if (!ok || type < 0 || type > 0xFFFF)
            throw cli::UsageError{QStringLiteral("--type needs a number from 0 to 65535")};
    }
    if (args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("no update file named")};
    bool allValid = true;
    for (const QString& path : args.rest) {
        TUpdateFileCheck c = CheckUpdateFile(path, type);
        if (c.Valid) {
            cli::out(QStringLiteral("%1: valid (type %2, %3 data bytes in %4 records)\n")
                         .arg(path)
                         .arg(c.FileType)
                         .arg(c.TotalBytes)
                         .arg(c.Records));
        } else {
            allValid = false;
            cli::out(QStringLiteral("%1: invalid: %2\n").arg(path, c.Reason));
        }
    }
    return allValid ? cli::Ok : cli::Failed;
}

} // namespace

PLANDEK_CLI_COMMAND("firmware", "firmware check [--type N] PATH... | firmware folder", runFirmware);
