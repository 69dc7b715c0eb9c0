// plandek-cli options: the settings file as the program reads it, and one setting changed at a
// time. The file is the one the program uses (PLANDEK_SHARED_APPDATA moves it).
#include "tools/cli/cli.h"

#include "app/model/plandek_options.h"

namespace {

// Dispatches on the first leftover argument: "file" prints the settings path, "show" prints every
// entry read from the file as SECTION/KEY=VALUE, and "set" changes one setting and saves it. A
// missing or unknown sub-command, or extra arguments to "file" or "show", is a usage error.
int runOptions(const QStringList& argv)
{
    cli::Args args(argv);
    if (args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("missing sub-command")};
    const QString sub = args.rest.takeFirst();
    if (sub == QLatin1String("file")) {
        if (!args.rest.isEmpty())
            throw cli::UsageError{QStringLiteral("unexpected argument \"%1\"").arg(args.rest.first())};
        cli::out(TPlandekOptions::DefaultFileName() + QLatin1Char('\n'));
        return cli::Ok;
    }
    if (sub == QLatin1String("show")) {
        if (!args.rest.isEmpty())
            throw cli::UsageError{QStringLiteral("unexpected argument \"%1\"").arg(args.rest.first())};
        TPlandekOptions options;
        // Building TPlandekOptions reads the file, and a non-empty LastError means that read
        // failed, so nothing is listed from a partial read.
        if (!options.LastError().isEmpty())
            return cli::fail(options.LastError());
        QString text;
        for (const TIniFile::Entry& e : options.FileEntries())
            text += e.Section + QLatin1Char('/') + e.Key + QLatin1Char('=') + e.Value + QLatin1Char('\n');
        cli::out(text);
        return cli::Ok;
    }
    if (sub != QLatin1String("set"))
        throw cli::UsageError{QStringLiteral("unknown sub-command \"%1\"").arg(sub)};
    if (args.rest.size() != 2)
        throw cli::UsageError{QStringLiteral("set needs SECTION/KEY and VALUE")};
    const QString name = args.rest.at(0);
    const QString value = args.rest.at(1);
    // Only the first slash splits the name: "General/Theme" gives section "General" and key
    // "Theme", "a/b/c" gives section "a" and key "b/c", and a name without a slash gives an empty
    // section with the whole name as key.
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    const QString section = slash < 0 ? QString() : name.left(slash);
    const QString key = slash < 0 ? name : name.mid(slash + 1);
    TPlandekOptions options;
    // The key is checked before the read error, so an unknown key is reported even when the file
    // could not be read.
    if (!options.IsSettingKey(section, key))
        return cli::fail(QStringLiteral("unknown key \"%1\"").arg(name));
    // A file that could not be read is not replaced by one holding only defaults.
    if (!options.LastError().isEmpty())
        return cli::fail(options.LastError());
    QString error;
    if (!options.SetSetting(section, key, value, &error))
        return cli::fail(error);
    if (!options.Save())
        return cli::fail(options.LastError());
    // The saved entry is found again by case-insensitive section and key, so the printed line
    // shows the names as the file stores them and the value as it was written.
    for (const TIniFile::Entry& e : options.FileEntries())
        if (e.Section.compare(section, Qt::CaseInsensitive) == 0 && e.Key.compare(key, Qt::CaseInsensitive) == 0) {
            cli::out(e.Section + QLatin1Char('/') + e.Key + QLatin1Char('=') + e.Value + QLatin1Char('\n'));
            return cli::Ok;
        }
    // A cleared override leaves the file.
    cli::out(section + QLatin1Char('/') + key + QStringLiteral("=\n"));
    return cli::Ok;
}

} // namespace

PLANDEK_CLI_COMMAND("options", "options show | options set SECTION/KEY VALUE | options file", runOptions);
