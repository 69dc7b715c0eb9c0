// plandek-cli osc2ascii: the Ethernet and serial text forms of a unit type's OSC command, as an
// outside controller sends them.
#include "tools/cli/cli.h"

#include "app/model/osc_ascii.h"
#include "devices/intf_vexo.h"

namespace {

// Needs --type and --method, takes --arg any number of times, and prints both text forms of the
// chosen command after applying the given parameter values.
int runOsc2Ascii(const QStringList& argv)
{
    cli::Args args(argv);
    const std::optional<QString> type = args.option(QStringLiteral("--type"));
    const std::optional<QString> address = args.option(QStringLiteral("--method"));
    const QStringList values = args.options(QStringLiteral("--arg"));
    if (!type || !address)
        throw cli::UsageError{QStringLiteral("--type and --method are needed")};
    if (!args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument \"%1\"").arg(args.rest.first())};

    std::vector<TVexoDeviceType> codes;
    std::vector<TDevInfo> infos;
    GetDeviceTypes(codes, infos);
    const TDevInfo* info = nullptr;
    bool isCode = false;
    // A numeric --type may match a device code, and any --type may match a name
    // case-insensitively; the first entry in infos that matches either wins.
    const int code = type->toInt(&isCode);
    for (const TDevInfo& i : infos)
        if ((isCode && int(i.DevType) == code) || i.Name.compare(*type, Qt::CaseInsensitive) == 0) {
            info = &i;
            break;
        }
    if (!info)
        return cli::fail(QStringLiteral("unknown device type \"%1\"").arg(*type));

    const TOSCMethodFootprint* footprint = nullptr;
    // The loop stops at once if the table pointer is null and skips null entries; a command
    // matches by its exact address or its method name.
    for (int i = 0; i < info->OSCMethodsCount && info->OSCMethods; ++i) {
        const TOSCMethodFootprint* f = info->OSCMethods[i];
        if (f && (QLatin1String(f->Address) == *address || QString::fromUtf8(f->MethodName) == *address)) {
            footprint = f;
            break;
        }
    }
    if (!footprint)
        return cli::fail(QStringLiteral("%1 has no command \"%2\"").arg(info->Name, *address));

    // The method starts from the footprint's defaults, and the editor rows give one cell per
    // parameter, filled with its current value.
    Ref<IOSCMethod> method = NewOSCMethod();
    method->FromFootprint(*footprint);
    std::vector<TOSCEditorRow> rows = OSCEditorRows(*method);
    QStringList cells;
    for (const TOSCEditorRow& r : rows)
        cells << r.Value;
    for (const QString& v : values) {
        const qsizetype eq = v.indexOf(QLatin1Char('='));
        // eq <= 0 rejects both a missing '=' and an empty name; the value is everything after the
        // first '=', so "gain=a=b" sets gain to "a=b".
        if (eq <= 0)
            throw cli::UsageError{QStringLiteral("--arg takes NAME=VALUE")};
        const QString name = v.left(eq);
        auto it = std::find_if(rows.begin(), rows.end(), [&](const TOSCEditorRow& r) { return r.Name.compare(name, Qt::CaseInsensitive) == 0; });
        if (it == rows.end())
            return cli::fail(QStringLiteral("\"%1\" has no parameter \"%2\"").arg(*address, name));
        // A later --arg for the same parameter overrides an earlier one.
        cells[it - rows.begin()] = v.mid(eq + 1);
    }
    // The edited cells are written back into the method before its Ethernet and serial forms are
    // built.
    OSCEditorWriteBack(*method, cells);
    const TOSCAsciiForms forms = OSCAsciiForms(method.get(), OSCHexMarker());
    cli::out(QStringLiteral("ethernet: %1\nserial: %2\n").arg(QString::fromLatin1(forms.Ethernet), QString::fromLatin1(forms.Serial)));
    return cli::Ok;
}

} // namespace

PLANDEK_CLI_COMMAND("osc2ascii", "osc2ascii --type CODE|NAME --method ADDRESS [--arg NAME=VALUE]...", runOsc2Ascii);
