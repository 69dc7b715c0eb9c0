// Project files from the command line: build, inspect, load and re-save them, and list the
// device types that can be placed into zones.
#include "tools/cli/cli.h"

#include "app/model/device_types.h"
#include "app/model/project.h"
#include "app/model/zone.h"
#include "app/model/project_list.h"
#include "app/model/zone_intf.h"

#include <QMap>

#include <functional>

namespace {

// Decimal, "0x"-prefixed hexadecimal or a type name matched case-insensitively against
// ModelDeviceTypes(); -1 when nothing matches. For example "0x1A" parses "1A" in base 16 and gives
// 26, "12" gives 12. A negative number such as "-3" parses and comes back as -3, which cmdNew
// rejects just as it rejects -1.
int parseType(const QString& text)
{
    bool ok = false;
    int code = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok);
    if (ok)
        return code;
    for (const TModelDeviceType& t : ModelDeviceTypes())
        if (t.Name.compare(text, Qt::CaseInsensitive) == 0)
            return t.DevType;
    return -1;
}

// Reports on the error stream only when the last load skipped elements, naming the skipped classes
// after the count's warning text.
void warnSkipped(const TProjectList& list)
{
    if (list.LastSkipped() > 0)
        cli::err(QStringLiteral("warning: %1 (%2)\n")
                     .arg(TProjectList::SkippedWarning(list.LastSkipped()), list.LastSkippedClasses().join(QStringLiteral(", "))));
}

// Any positional argument left over is a usage error that names the first one; callers read their
// options first, so only what those leave behind counts.
void requireNoRest(const cli::Args& a)
{
    if (!a.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument \"%1\"").arg(a.rest.first())};
}

// Exactly one positional argument must remain; taking it out leaves rest empty.
QString singleFile(cli::Args& a)
{
    if (a.rest.size() != 1)
        throw cli::UsageError{QStringLiteral("one FILE is needed")};
    return a.rest.takeFirst();
}

// All options are read before requireNoRest and before --save is checked, so a stray argument and
// a missing --save are both usage errors and no project is built.
int cmdNew(const QStringList& args)
{
    cli::Args a(args);
    std::optional<QString> projectName = a.option(QStringLiteral("--project"));
    QStringList groups = a.options(QStringLiteral("--group"));
    QStringList devices = a.options(QStringLiteral("--device"));
    std::optional<QString> save = a.option(QStringLiteral("--save"));
    requireNoRest(a);
    if (!save)
        throw cli::UsageError{QStringLiteral("--save FILE is needed")};

    TProjectList list;
    Ref<IInstance> project;
    // Groups by path ("A/B" is B inside A).
    QMap<QString, Ref<IInstance>> byPath;
    // Without --group the list's default project is used; its first child is registered under its
    // own name so that "TYPE@NAME" can target it.
    if (groups.isEmpty()) {
        project = list.CreateProject();
        byPath.insert(project->getChilds(0)->GetName(), project->getChilds(0));
    } else {
        // With --group the project starts empty and each group is created on demand from its path.
        project = NewProject();
        list.AddProject(project);
        for (const QString& path : groups) {
            QStringList parts = path.split(QLatin1Char('/'));
            // An empty part comes from "A//B" or from a leading or trailing slash, and is
            // rejected.
            if (parts.contains(QString()))
                throw cli::UsageError{QStringLiteral("invalid group \"%1\"").arg(path)};
            QString prefix;
            Ref<IInstance> parent = project;
            for (const QString& part : parts) {
                // Prefixes grow one part at a time: "A/B/C" yields "A", "A/B", "A/B/C". Existing
                // prefixes are reused, so "--group A/B --group A/C" share one A.
                prefix = prefix.isEmpty() ? part : prefix + QLatin1Char('/') + part;
                Ref<IInstance> g = byPath.value(prefix);
                if (!g) {
                    // Top-level groups become zones created by the list inside the project; deeper
                    // ones are plain groups attached to their parent.
                    g = parent == project ? list.CreateZoneInProject(project) : NewGroup();
                    if (parent != project)
                        parent->AddChild(g);
                    g->SetName(part);
                    byPath.insert(prefix, g);
                }
                parent = g;
            }
        }
    }
    if (projectName)
        project->SetName(*projectName);

    for (const QString& deviceArg : devices) {
        // The split is at the last '@': "0x10@A/B" gives type "0x10" and group "A/B"; without '@'
        // the device goes to the list's current zone as earlier steps left it.
        int at = int(deviceArg.lastIndexOf(QLatin1Char('@')));
        QString typeText = at < 0 ? deviceArg : deviceArg.left(at);
        int code = parseType(typeText);
        // An unknown type returns a failure code, while an unknown group is a usage error; either
        // way the file is not written.
        if (code < 0)
            return cli::fail(QStringLiteral("unknown device type \"%1\"").arg(typeText));
        if (at >= 0) {
            Ref<IInstance> g = byPath.value(deviceArg.mid(at + 1));
            if (!g)
                throw cli::UsageError{QStringLiteral("unknown group \"%1\"").arg(deviceArg.mid(at + 1))};
            // Makes the named group the zone that AddDeviceToCurrentZone fills.
            list.SelectInstance(g);
        }
        if (!list.AddDeviceToCurrentZone(code))
            return cli::fail(QStringLiteral("device type %1 is not registered").arg(code));
    }
    // Reached only when every device was added, so a failing device never leaves a partial file.
    list.SaveProjectsToFile(*save);
    return cli::Ok;
}

int cmdTree(const QStringList& args)
{
    cli::Args a(args);
    QString file = singleFile(a);
    TProjectList list;
    list.LoadProjectsFromFile(file);
    warnSkipped(list);
    QString text;
    // Each inspector item is indented two spaces per level: depth 2 gives four spaces, and its
    // blocks get six.
    for (const TInspectorItem& item : list.InspectorItems()) {
        text += QString(item.Depth * 2, QLatin1Char(' ')) + item.Instance->GetNameHalf() + QLatin1Char('\n');
        // A device's blocks by instance name, one level deeper.
        if (Supports<IProject>(item.Instance) || Supports<IGroup>(item.Instance))
            continue;
        // The blocks a preset holds count as the device's own.
        std::function<void(IInstance*)> blocks = [&](IInstance* parent) {
            for (int i = 0; i < parent->GetChildsCount(); ++i)
                if (Ref<IInstance> block = parent->getChilds(i)) {
                    // A preset is not printed itself; its children are walked instead, so blocks
                    // in nested presets also appear at the device's block level.
                    if (dynamic_cast<IPresetInstance*>(block.get()))
                        blocks(block.get());
                    else
                        text += QString((item.Depth + 1) * 2, QLatin1Char(' ')) + block->GetName() + QLatin1Char('\n');
                }
        };
        blocks(item.Instance.get());
    }
    cli::out(text);
    return cli::Ok;
}

int cmdInfo(const QStringList& args)
{
    cli::Args a(args);
    QString file = singleFile(a);
    // Load errors reach main, which prints them and exits 1.
    TProjectFileContent content = ReadProjectFile(file);
    int zones = 0, devices = 0;
    // Counting rule: a group child counts as a zone and is walked; a non-group child of a group
    // counts as a device and is not walked, so its blocks are not counted; other children are
    // walked without counting. Project, zone Z, group G inside Z holding two devices gives 2 zones
    // and 2 devices; a device directly under a project counts as nothing.
    std::function<void(const Ref<IInstance>&)> walk = [&](const Ref<IInstance>& inst) {
        bool group = bool(Supports<IGroup>(inst));
        for (int i = 0; i < inst->GetChildsCount(); ++i) {
            Ref<IInstance> c = inst->getChilds(i);
            if (Supports<IGroup>(c)) {
                ++zones;
                walk(c);
            } else if (group) {
                ++devices;
            } else {
                walk(c);
            }
        }
    };
    for (const Ref<IInstance>& p : content.Projects)
        walk(p);
    cli::out(QStringLiteral("Version: %1\nProjects: %2\nZones: %3\nDevices: %4\nSkipped: %5\n")
                 .arg(content.VersionText)
                 .arg(content.Projects.size())
                 .arg(zones)
                 .arg(devices)
                 .arg(content.Skipped));
    // The class list is printed only when something was skipped.
    if (content.Skipped > 0)
        cli::out(QStringLiteral("Skipped classes: %1\n").arg(content.SkippedClasses.join(QStringLiteral(", "))));
    return cli::Ok;
}

int cmdLoad(const QStringList& args)
{
    cli::Args a(args);
    std::optional<QString> save = a.option(QStringLiteral("--save"));
    const bool force = a.flag(QStringLiteral("--force"));
    QString file = singleFile(a);
    TProjectList list;
    list.LoadProjectsFromFile(file);
    warnSkipped(list);
    // Saving would drop what the load skipped.
    if (save && list.LastSkipped() > 0 && !force)
        return cli::fail(QStringLiteral("not saved: %1 skipped element(s) would be lost (%2); --force saves without them")
                             .arg(list.LastSkipped())
                             .arg(list.LastSkippedClasses().join(QStringLiteral(", "))));
    // Without --save the command only loads and warns, which checks that the file reads.
    if (save)
        list.SaveProjectsToFile(*save);
    return cli::Ok;
}

int cmdListTypes(const QStringList& args)
{
    cli::Args a(args);
    requireNoRest(a);
    QString text;
    for (const TModelDeviceType& t : ModelDeviceTypes())
        text += QStringLiteral("%1\t%2\t%3\n").arg(t.DevType).arg(t.Name, t.DevGroup);
    cli::out(text);
    return cli::Ok;
}

} // namespace

// Each command is registered with its usage text; "new" accepts --group and --device repeatedly.
PLANDEK_CLI_COMMAND("new", "new [--project NAME] [--group NAME[/NAME]]... [--device TYPE[@GROUP]]... --save FILE", cmdNew);
PLANDEK_CLI_COMMAND("tree", "tree FILE", cmdTree);
PLANDEK_CLI_COMMAND("info", "info FILE", cmdInfo);
PLANDEK_CLI_COMMAND("load", "load FILE [--save OUT [--force]]", cmdLoad);
PLANDEK_CLI_COMMAND("list-types", "list-types", cmdListTypes);
