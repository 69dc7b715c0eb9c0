// Parameter keys from the command line: read a device's keys, set them (with the messages a
// connected unit would get), and print a channel's summed response.
#include "tools/cli/cli.h"
#include "tools/cli/response_lines.h"
#include "tools/cli/osc_subcommands.h"
#include "tools/cli/unit_model.h"

#include "app/model/project_list.h"
#include "app/model/zone_intf.h"
#include "core/wait_helper.h"
#include "devices/unit_link.h"
#include "devices/vexo_oscdevice.h"
#include "devices/vexo_preseteable.h"
#include "dsp/channel_response.h"
#include "instances/nh_undo.h"
#include "osc/intf_osc_server.h"
#include "osc/osc_parameter.h"
#include "osc/osc_server.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// One selectable device from the loaded tree: Path joins every ancestor's name half with '/', Line
// is the device's own name half as its tree line shows it, and Instance is the node that
// findDevice turns into the device object.
struct TFoundDevice {
    QString Path;
    QString Line;
    Ref<IInstance> Instance;
};

// Walks from the instance up through each parent, prepending each name half and a '/', so a device
// "Amp" under a group "Left" in a project "Show" gives "Show/Left/Amp".
QString pathOf(const Ref<IInstance>& inst)
{
    QString path = inst->GetNameHalf();
    for (Ref<IInstance> p = inst->GetParent(); p; p = p->GetParent())
        path = p->GetNameHalf() + QLatin1Char('/') + path;
    return path;
}

// Takes every inspector item that is neither a project nor a group, in the list's own order, which
// is also the order in which the not-found and ambiguous messages list paths.
std::vector<TFoundDevice> devicesOf(const TProjectList& list)
{
    std::vector<TFoundDevice> out;
    for (const TInspectorItem& item : list.InspectorItems())
        if (!Supports<IProject>(item.Instance) && !Supports<IGroup>(item.Instance))
            out.push_back({pathOf(item.Instance), item.Instance->GetNameHalf(), item.Instance});
    return out;
}

// The device a NAME names: its tree line when that is unique, else its whole path.
TKanduObject* findDevice(const TProjectList& list, const QString& name)
{
    // A whole path is tried first, and the bare tree line only when no path matches, so a path
    // always wins over a name that several devices share.
    const std::vector<TFoundDevice> all = devicesOf(list);
    std::vector<const TFoundDevice*> hits;
    for (const TFoundDevice& d : all)
        if (d.Path == name)
            hits.push_back(&d);
    if (hits.empty())
        for (const TFoundDevice& d : all)
            if (d.Line == name)
                hits.push_back(&d);
    // Exactly one hit is the only success; the result is the root object of the item's object, not
    // the item itself.
    if (hits.size() == 1)
        return hits.front()->Instance.object()->RootObject();
    // With no hits every device path is listed, with several hits only the matching ones, so the
    // user can copy a path that names a single device.
    QString text = hits.empty() ? QStringLiteral("no device \"%1\"; devices:\n").arg(name)
                                : QStringLiteral("device \"%1\" is ambiguous; use its path:\n").arg(name);
    for (const TFoundDevice& d : all)
        if (hits.empty() || std::find(hits.begin(), hits.end(), &d) != hits.end())
            text += QStringLiteral("  ") + d.Path + QLatin1Char('\n');
    cli::err(text);
    throw cli::UsageError{QString()}; // replaced below by an exit code of 1
}

// Prints a number in the shortest text that reads back to the same value; negative infinity
// becomes the "-inf" that parseValue accepts.
QString shortest(double v)
{
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[64];
    const float f = float(v);
    // Parameters are single precision: their shortest form is that of the float.
    auto [p, ec] = double(f) == v ? std::to_chars(buf, buf + sizeof buf, f) : std::to_chars(buf, buf + sizeof buf, v);
    // A to_chars failure yields an empty string rather than a partial buffer.
    return QString::fromLatin1(buf, ec == std::errc() ? p - buf : 0);
}

// Renders a key value as get prints it and set reads it: numbers in shortest form, booleans as
// true/false, and text raw unless it holds a control character, a quote, a backslash or DEL, when
// OSC quoting is used so parseValue can unquote it.
QString format(const TKeyValue& v)
{
    if (const double* d = std::get_if<double>(&v))
        return shortest(*d);
    if (const bool* b = std::get_if<bool>(&v))
        return *b ? QStringLiteral("true") : QStringLiteral("false");
    const QString& s = std::get<QString>(v);
    for (QChar c : s)
        if (c.unicode() < 32 || c == QLatin1Char('"') || c == QLatin1Char('\\') || c.unicode() == 127)
            return OSCQuoteBytes(s.toLatin1());
    return s;
}

// A value for a key of that kind; none when the text is not one.
std::optional<TKeyValue> parseValue(TKeyKind kind, const QString& text)
{
    // Booleans accept only the lower-case words; text that begins with a quote and unquotes
    // cleanly is taken as the unquoted Latin-1 bytes, and any other text, including a quote that
    // fails to unquote, is kept as typed.
    switch (kind) {
    case kkBool:
        if (text == QLatin1String("true"))
            return TKeyValue(true);
        if (text == QLatin1String("false"))
            return TKeyValue(false);
        return std::nullopt;
    case kkText: {
        QByteArray bytes;
        if (text.startsWith(QLatin1Char('"')) && OSCUnquoteBytes(text, bytes))
            return TKeyValue(QString::fromLatin1(bytes));
        return TKeyValue(text);
    }
    case kkFloat:
    // Integer keys are parsed as doubles like float keys; the whole text must be the number, so
    // "12x", an empty text, "nan" and "inf" are refused by the length and finite checks, and only
    // the literal "-inf" gives an infinity.
    case kkInt: {
        if (text == QLatin1String("-inf"))
            return TKeyValue(-std::numeric_limits<double>::infinity());
        const QByteArray b = text.toLatin1();
        double d = 0;
        auto [p, ec] = std::from_chars(b.constData(), b.constData() + b.size(), d);
        if (b.isEmpty() || ec != std::errc() || p != b.constData() + b.size() || !std::isfinite(d))
            return std::nullopt;
        return TKeyValue(d);
    }
    }
    return std::nullopt;
}

// Loads FILE; exits through the shared handler on load errors.
struct TLoaded {
    // List owns the projects read from the file; Device points into that list, so it stays usable
    // only while this TLoaded lives.
    TProjectList List;
    TKanduObject* Device = nullptr;
};

bool loadDevice(TLoaded& l, const QString& file, const QString& name)
{
    // Elements of unknown classes are skipped while loading; the warning gives their count and
    // classes, and cmdSet later refuses to save such a file.
    l.List.LoadProjectsFromFile(file);
    if (l.List.LastSkipped() > 0)
        cli::err(QStringLiteral("warning: %1 (%2)\n")
                     .arg(TProjectList::SkippedWarning(l.List.LastSkipped()), l.List.LastSkippedClasses().join(QStringLiteral(", "))));
    // findDevice has already printed the reason before throwing, so the caller only needs a
    // failure code.
    try {
        l.Device = findDevice(l.List, name);
    } catch (const cli::UsageError&) {
        return false;
    }
    return true;
}

// A device with a preset store shows one preset in its blocks: "--preset N" (1-based, default 1).
// False (with the reason said) when the number is not one of the store's.
bool selectPreset(TKanduObject* device, std::optional<QString> text)
{
    // Devices without a preset store skip the preset step, but naming --preset for one of them is
    // a usage error.
    Ref<IPreseteable> store = Supports<IPreseteable>(device);
    if (!store) {
        if (text)
            throw cli::UsageError{QStringLiteral("--preset: the device keeps no presets")};
        return true;
    }
    int n = 1;
    if (text) {
        bool ok = false;
        // The number is 1-based on the command line and 0-based in the store: with four presets
        // "--preset 4" selects index 3, while 0 or 5 is refused with "1..4".
        n = text->toInt(&ok);
        if (!ok || n < 1 || n > store->PresetsCount())
            throw cli::UsageError{QStringLiteral("--preset needs 1..%1").arg(store->PresetsCount())};
    }
    store->SetLiveAndEditPreset(false, n - 1);
    // Already the current one: its snapshot is still what the blocks must show.
    store->PresetCurrent()->ApplyToInstance();
    return true;
}

// Returns the option's text, or throws a usage error naming the option when it was not given.
QString requiredOption(cli::Args& a, const QString& name)
{
    std::optional<QString> v = a.option(name);
    if (!v)
        throw cli::UsageError{QStringLiteral("%1 is needed").arg(name)};
    return *v;
}

// Loads the file, picks the device and preset, then prints KEY=VALUE lines for the keys named
// after FILE, or for every key the device lists when none are named.
int cmdGet(const QStringList& args)
{
    cli::Args a(args);
    const QString name = requiredOption(a, QStringLiteral("--device"));
    const std::optional<QString> preset = a.option(QStringLiteral("--preset"));
    if (a.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("one FILE is needed")};
    const QString file = a.rest.takeFirst();
    TLoaded l;
    if (!loadDevice(l, file, name))
        return cli::Failed;
    selectPreset(l.Device, preset);
    const std::vector<TDeviceKeyTable> tables = DeviceKeyTables(l.Device);
    const QStringList keys = a.rest.isEmpty() ? DeviceKeyList(l.Device) : a.rest;
    QString text;
    for (const QString& k : keys) {
        int t;
        QString key;
        // ResolveDeviceKey maps the key as typed to the index of the table that holds it and the
        // key inside that table; an unknown key stops the command with nothing printed, since the
        // text is only written out at the end.
        if (!ResolveDeviceKey(tables, k, t, key))
            return cli::fail(QStringLiteral("unknown key \"%1\"").arg(k));
        text += k + QLatin1Char('=') + format(*tables[size_t(t)].Table->KeyRead(key)) + QLatin1Char('\n');
    }
    cli::out(text);
    return cli::Ok;
}

// Validates every KEY=VALUE pair, writes them through an undo journal, reports values kept
// differently from those given, optionally prints the OSC messages produced, and saves the file
// only when something changed and --dry-run was not given.
int cmdSet(const QStringList& args)
{
    cli::Args a(args);
    const QString name = requiredOption(a, QStringLiteral("--device"));
    const bool printOsc = a.flag(QStringLiteral("--print-osc"));
    const bool dryRun = a.flag(QStringLiteral("--dry-run"));
    const std::optional<QString> preset = a.option(QStringLiteral("--preset"));
    if (a.rest.size() < 2)
        throw cli::UsageError{QStringLiteral("FILE and at least one KEY=VALUE are needed")};
    const QString file = a.rest.takeFirst();
    TLoaded l;
    if (!loadDevice(l, file, name))
        return cli::Failed;
    selectPreset(l.Device, preset);
    const std::vector<TDeviceKeyTable> tables = DeviceKeyTables(l.Device);

    // Every pair is checked before anything changes.
    TKeyPairs pairs;
    for (const QString& pair : a.rest) {
        const int eq = int(pair.indexOf(QLatin1Char('=')));
        // The '=' must exist and not come first, so "=5" and "gain" are refused; everything after
        // the first '=' is the value, so a text value may itself contain '='.
        if (eq <= 0)
            return cli::fail(QStringLiteral("\"%1\": KEY=VALUE expected").arg(pair));
        const QString key = pair.left(eq);
        int t;
        QString inner;
        if (!ResolveDeviceKey(tables, key, t, inner))
            return cli::fail(QStringLiteral("\"%1\": unknown key").arg(pair));
        // The value is parsed by the resolved key's kind, so the same text can be valid for one
        // key and invalid for another.
        std::optional<TKeyValue> v = parseValue(*tables[size_t(t)].Table->KeyKind(inner), pair.mid(eq + 1));
        if (!v)
            return cli::fail(QStringLiteral("\"%1\": invalid value").arg(pair));
        pairs.emplace_back(key, *v);
    }
    // CheckDeviceKeys judges the whole parsed set before any write; a non-empty reason stops the
    // command with the device untouched.
    if (const QString why = CheckDeviceKeys(l.Device, pairs); !why.isEmpty())
        return cli::fail(why);
    // Saving a file that lost elements on load would write it without them, so then only a dry run
    // may go on.
    if (l.List.LastSkipped() > 0 && !dryRun)
        return cli::fail(QStringLiteral("not saved: the file holds elements this program cannot load"));

    // The messages a connected unit would get, caught by a sink that sends nowhere.
    QStringList sent;
    Ref<IOSCServer> sink;
    // The sink is attached only when the device answers to IOSCDevice; for any other device
    // --print-osc prints an empty text.
    if (printOsc) {
        if (Ref<IOSCDevice> dev = l.Device->Query<IOSCDevice>()) {
            sink = CreateOSCServer();
            // Each outgoing packet is turned into text lines appended to sent, and returning true
            // reports the send as done; the lambda holds sent by reference, which lives until the
            // command returns.
            sink->SetOSCOnSendBytes([&sent](IOSCServer*, const QByteArray& bytes) {
                cli::osc::formatPacket(bytes, sent);
                return true;
            });
            // The TUnitLink wraps the sink as the device's hardware interface, so the writes below
            // produce the messages a connected unit would receive.
            if (Ref<IDevice> d = l.Device->Query<IDevice>())
                d->AddHwIntf(Ref<IVexo_Media_Intf>(Make<TUnitLink>(sink)));
        }
    }
    const QStringList before = DeviceKeyList(l.Device);
    QStringList beforeValues;
    for (const QString& k : before) {
        int t;
        QString key;
        ResolveDeviceKey(tables, k, t, key);
        beforeValues << format(*tables[size_t(t)].Table->KeyRead(key));
    }
    // The journal records the changes WriteDeviceKeys makes; CanUndo is read below to tell whether
    // anything changed at all.
    Ref<TUndoJournal> journal = Make<TUndoJournal>();
    TKeyPairs stored;
    const QString error = WriteDeviceKeys(l.Device, pairs, journal.get(), QStringLiteral("set"), &stored);
    if (!error.isEmpty())
        return cli::fail(error);
    // stored holds the keys whose kept value differs from the one asked for; each is matched back
    // to its given pair by key so both values appear on stderr.
    for (const auto& [key, value] : stored) {
        const auto given = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; });
        cli::err(QStringLiteral("%1: %2 stored as %3\n").arg(key, format(given->second), format(value)));
    }
    if (printOsc) {
        // Messages may be paced out after the writes return; waiting up to 5000 ms for pending
        // sends to drain lets sent hold them all before printing.
        WaitUntil([] { return PendingPacedSends() == 0; }, 5000);
        QString text;
        for (const QString& line : sent)
            text += line + QLatin1Char('\n');
        cli::out(text);
    }
    if (dryRun || !journal->CanUndo())
        return cli::Ok; // nothing changed: the file stays as it is
    // The blocks of a device with presets live in the preset's snapshot: capture the edit.
    if (Ref<IPreseteable> store = Supports<IPreseteable>(l.Device))
        store->PresetCurrent()->CaptureInstance();
    l.List.SaveProjectsToFile(file);
    return cli::Ok;
}

// Prints the summed frequency response of one input or output channel as lines of frequency, level
// in dB and phase.
int cmdResponse(const QStringList& args)
{
    cli::Args a(args);
    const QString name = requiredOption(a, QStringLiteral("--device"));
    std::optional<QString> out = a.option(QStringLiteral("--output"));
    std::optional<QString> in = a.option(QStringLiteral("--input"));
    std::optional<QString> pointsText = a.option(QStringLiteral("--points"));
    std::optional<QString> fsText = a.option(QStringLiteral("--fs"));
    if (a.rest.size() != 1)
        throw cli::UsageError{QStringLiteral("one FILE is needed")};
    // Exactly one of --output and --input is allowed; both or neither is a usage error, and the
    // chosen one's number is the 1-based channel.
    if (bool(out) == bool(in))
        throw cli::UsageError{QStringLiteral("one of --output N or --input N is needed")};
    bool ok = false;
    const int channel = (out ? *out : *in).toInt(&ok);
    if (!ok || channel < 1)
        throw cli::UsageError{QStringLiteral("the channel number must be 1 or more")};
    int points = TFrequencyHandler::DefaultPoints;
    if (pointsText) {
        points = pointsText->toInt(&ok);
        if (!ok || points < TFrequencyHandler::MinPoints || points > TFrequencyHandler::MaxPoints)
            throw cli::UsageError{QStringLiteral("--points must be a whole number from 20 to 1000")};
    }
    // The 48000 default is used only when the channel has no grid of its own; when it has one, a
    // given --fs is only compared with the channel's rate.
    double fs = 48000;
    if (fsText) {
        fs = fsText->toDouble(&ok);
        if (!ok || !std::isfinite(fs) || fs <= 40)
            throw cli::UsageError{QStringLiteral("--fs must be a rate above 40 Hz")};
    }
    // Blocks take their grids while the file loads: those are made in this run too.
    SetFrequencyPointCountSource([points] { return points; });
    TLoaded l;
    if (!loadDevice(l, a.rest.first(), name))
        return cli::Failed;
    Ref<IHasChannels> holder = l.Device->Query<IHasChannels>();
    // channel - 1 turns the 1-based number into an index; a device without channels leaves ch null
    // and gets the same "has no" message as a missing channel.
    Ref<IChannel> ch = !holder ? Ref<IChannel>() : out ? holder->getOutputs(channel - 1) : holder->getInputs(channel - 1);
    if (!ch)
        return cli::fail(QStringLiteral("the device has no %1 %2").arg(out ? QStringLiteral("output") : QStringLiteral("input")).arg(channel));
    TChannelResponse r = ChannelResponse(*ch);
    // A channel with its own grid keeps that grid and its rate; otherwise the response is computed
    // again on a new grid of fs and points.
    if (r.Grid) {
        if (fsText && double(r.Grid->getSampleFrequency()) != fs)
            return cli::fail(QStringLiteral("--fs %1 differs from the channel's rate %2").arg(*fsText).arg(double(r.Grid->getSampleFrequency())));
    } else {
        r = ChannelResponse(*ch, NewFrequencyHandler(float(fs), points));
    }
    QByteArray text;
    // Freq, DB and Phase are parallel vectors read at the same index k.
    for (size_t k = 0; k < r.Freq.size(); ++k)
        cli::appendResponseLine(text, r.Freq[k], r.DB[k], r.Phase[k]);
    cli::outBytes(text);
    return cli::Ok;
}

} // namespace

// Registers the three key commands with the usage line each one prints.
PLANDEK_CLI_COMMAND("get", "get FILE --device NAME [--preset N] [KEY...]", cmdGet);
PLANDEK_CLI_COMMAND("set", "set FILE --device NAME [--preset N] KEY=VALUE... [--print-osc] [--dry-run]", cmdSet);
PLANDEK_CLI_COMMAND("response", "response FILE --device NAME (--output N | --input N) [--points N] [--fs FS]", cmdResponse);

namespace cli::keys {
// Give other command files the same formatting and parsing, so every command writes and reads key
// values alike.
QString Format(const TKeyValue& v)
{
    return format(v);
}
std::optional<TKeyValue> Parse(TKeyKind kind, const QString& text)
{
    return parseValue(kind, text);
}
} // namespace cli::keys
