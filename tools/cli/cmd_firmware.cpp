// plandek-cli firmware: checks update files as the program does before sending one.
#include "tools/cli/cli.h"

#include "devices/vexo_oscdevice.h"
#include "legacy/crc.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The type tag the update checks a file of this name against ("updater.dest" 8,
// "updaterB.dest" 2, "updaterN.dest" and "updaterN_H.dest" N), -1 for any other name.
int impliedTag(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const std::vector<TUpdateFileSpec> fixed = UpdateFilesFor(0, 0, QString());
    for (size_t i = 0; i + 1 < fixed.size(); ++i)
        if (name == fixed[i].FileName)
            return fixed[i].Tag;
    static const QRegularExpression modelFile(QStringLiteral("^updater(\\d{1,3})(?:_(\\d{1,3}))?\\.dest$"));
    const QRegularExpressionMatch m = modelFile.match(name);
    if (!m.hasMatch())
        return -1;
    const int type = m.captured(1).toInt();
    const int hardware = m.hasCaptured(2) ? m.captured(2).toInt() : 0;
    if (type > 255 || hardware > 255)
        return -1;
    // Only the name the update itself would look for (no leading zeros, no "_0").
    const std::vector<TUpdateFileSpec> own = UpdateFilesFor(TVexoDeviceType(type), uint8_t(hardware), QString());
    return own.back().FileName == name ? own.back().Tag : -1;
}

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
        TUpdateFileCheck c = CheckUpdateFile(path, type >= 0 ? type : impliedTag(path));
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

// A file named as the update names its files is checked against that file's type, as the
// update would check it; --type checks every file against one type instead.
PLANDEK_CLI_COMMAND("firmware", "firmware check [--type N] PATH... | firmware folder", runFirmware);
