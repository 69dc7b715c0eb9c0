// plandek-cli unit: talks to one unit at a known address with the program's own device layer:
// connection handshake, identity, presets, firmware update and restart.
#include "tools/cli/cli.h"
#include "tools/cli/unit_model.h"

#include "core/progress_manager.h"
#include "core/wait_helper.h"
#include "devices/device_timing.h"
#include "devices/system_mdnssd.h"
#include "devices/unit_link.h"
#include "devices/vexo_oscdevice.h"
#include "devices/vexo_oscpreseteable.h"
#include "instances/nh_undo.h"
#include "legacy/crc.h"
#include "osc/osc_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// The device of a unit known only by its address: its type comes from the unit's own answer.
class TCliUnit : public TOSCDevice {
    KANDU_OBJECT("TCliUnit")
public:
    // Called by learnIdentity once the unit has answered: sets the type and the version the unit
    // is expected to run.
    void SetIdentity(TVexoDeviceType AType, const QString& AExpectedVersion)
    {
        FDevInfo.DevType = AType;
        FDevInfo.VAppCurrent = AExpectedVersion;
    }
    // Without a model to tell the version a unit should run, every update file goes.
    void SetUpdateUnconditionally(bool AAlways) { FUpdateAlways = AAlways; }
    // When FUpdateAlways is set the unit is never up to date, so an update sends every file;
    // otherwise the inherited check decides.
    bool IsUpToDate() const override { return !FUpdateAlways && TOSCDevice::IsUpToDate(); }

protected:
    // The device is built with its collaborators left null; runUnit attaches the link afterwards
    // through AddHwIntf.
    TCliUnit(const TDevInfo& AInfo) : TOSCDevice(nullptr, AInfo, nullptr, nullptr, nullptr) {}

private:
    bool FUpdateAlways = false;
};

// The signal handler only sets this flag, the kind of write a handler may do; retry loops test it
// to stop early, and runUnit's timer turns it into a cancel.
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void onSignal(int)
{
    gInterrupted = 1;
}

// Holds what every subcommand shares: the unit's address, the server, link and device talking to
// it, the preset store in both its interface and concrete form, and the identity pairs the unit
// reported.
struct TSession {
    QString IP;
    quint16 Port = 0;
    Ref<IOSCServer> Server;
    Ref<TUnitLink> Link;
    Ref<TCliUnit> Device;
    Ref<IPreseteable> Store;
    TOSCPreseteable* OSCStore = nullptr;
    TStringsData Info;
    // Counts identity answers from discovery or "/osc/info"; only whether it is above zero
    // matters.
    uint64_t InfoAnswers = 0;
    // 14 unless --presets gives 1 to 256; bounds preset numbers and the names awaited.
    int NPresets = 14;

    QString Where() const { return QStringLiteral("%1:%2").arg(IP).arg(Port); }
    // Half the renegotiation wait, at least 50 ms: 300 gives 150, 80 gives 50.
    int ShortWaitMs() const { return std::max(50, DeviceTiming().RenegotiateWaitMs / 2); }
};

// Splits "a=1;b=x=y;;c;=z" into (a,1) and (b,x=y): empty items are skipped, items without '=' or
// starting with '=' are dropped, and a value keeps any later '='.
TStringsData parseInfo(const QString& text)
{
    TStringsData pairs;
    for (const QString& item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int eq = item.indexOf(QLatin1Char('='));
        if (eq > 0)
            pairs.push_back({item.left(eq), item.mid(eq + 1)});
    }
    return pairs;
}

// First pair with that field; an empty string when none, which cannot be told apart from an empty
// value.
QString value(const TStringsData& pairs, const char* field)
{
    for (const TStringPair& p : pairs)
        if (p.Field == QLatin1String(field))
            return p.Value;
    return QString();
}

// Asks again until answered: plain requests may be lost on the way.
bool askUntil(const std::function<void()>& ask, const std::function<bool()>& answered, int tries, int waitMs)
{
    // Up to tries rounds of one request and one wait of waitMs, stopping early on a signal; at
    // most tries*waitMs in all.
    for (int i = 0; i < tries && !gInterrupted; ++i) {
        ask();
        if (WaitUntil(answered, waitMs) == wrDone)
            return true;
    }
    // A last check, so an answer that arrives after the final wait, or with zero tries, still
    // counts.
    return answered();
}

// Looks for the unit among the "_osc._udp" services for up to ms; its TXT pairs when found.
bool discoverIdentity(TSession& s, int ms)
{
    // The discovery object is created here and destroyed before returning; the address of tag
    // identifies the callback so it can be removed.
    TDNSServices* list = TDNSServices::CreateClass(0);
    if (!list)
        return false;
    bool found = false;
    const int tag = 0;
    list->AddNotifyServiceChange(&tag, [&](TServiceAction a, const TDNSServicePtr& svc) {
        // Only an added or changed service at exactly the unit's IP and port counts, and only the
        // first; WakeWaiters ends the wait below early.
        if (found || a == saRemoved || !svc || svc->IP() != s.IP || svc->Port() != s.Port)
            return;
        s.Info = svc->StringsList();
        found = true;
        WakeWaiters();
    });
    list->FindService(QStringLiteral("_osc._udp"), QStringLiteral("local"));
    WaitUntil([&] { return found; }, ms);
    // Removed before the locals it captures by reference go out of scope.
    list->RemoveNotifyServiceChange(&tag);
    TDNSServices::DestroyClass();
    return found;
}

// Learns who the unit is from discovery when asked to and it answers; otherwise by asking
// "/osc/info", as the USB medium does. Without an expected version the unit is taken to run
// what it should, unless forUpdate: then its type's model names the version, and a type
// without a model updates with every file.
bool learnIdentity(TSession& s, const QString& expectedVersion, int discoverMs, bool forUpdate)
{
    // A discovery answer counts as an identity answer, so the "/osc/info" request below is
    // skipped.
    if (discoverMs > 0 && discoverIdentity(s, discoverMs)) {
        ++s.InfoAnswers;
    }
    // Installed even after discovery, so a later "/osc/info" reply replaces the pairs.
    s.Device->AddUnitMethod(OSCGeneral::Info, [&s](IOSCServer*, const Ref<IOSCMethod>& m) {
        if (m->OSCParameterCount() < 1)
            return;
        s.Info = parseInfo(m->OSCParameters(0)->AsString());
        ++s.InfoAnswers;
        WakeWaiters();
    });
    // Otherwise asks "/osc/info" up to four times, ShortWaitMs apart.
    const bool ok = s.InfoAnswers > 0
        || askUntil([&] { s.Server->OSCSendMethod(BuildOSCMethod(OSCGeneral::InfoGet, {})); },
                    [&] { return s.InfoAnswers > 0; }, 4, s.ShortWaitMs());
    if (!ok)
        return false;
    bool typeOk = false;
    const int type = value(s.Info, "devtype").toInt(&typeOk);
    const QString app = value(s.Info, "app_ver");
    // A missing, non-numeric or out-of-range devtype (outside 0..255) becomes type 0.
    const TVexoDeviceType devType = TVexoDeviceType(typeOk && type >= 0 && type <= 255 ? type : 0);
    // Example: the unit reports app_ver 2.1 and no --version is given; for info or presets the
    // expected version is 2.1, so the unit counts as current, while for update the type's model
    // version replaces it.
    QString expected = expectedVersion.isEmpty() ? app : expectedVersion;
    if (forUpdate && expectedVersion.isEmpty()) {
        TDevInfo model;
        if (GetDeviceTypeInfo(devType, model) && !model.VAppCurrent.isEmpty()) {
            expected = model.VAppCurrent;
        } else {
            std::fprintf(stderr, "no device model for type %d: sending every update file\n", int(devType));
            s.Device->SetUpdateUnconditionally(true);
        }
    }
    s.Device->SetIdentity(devType, expected);
    // Link and device are filled from the same pairs.
    s.Link->InitFromNetwork(s.Info);
    s.Device->RefreshFromNetwork(s.Info);
    return true;
}

QString hex(uint32_t v)
{
    // Example: 64 gives "0x40".
    return QStringLiteral("0x%1").arg(v, 0, 16);
}

int noAnswer(const TSession& s)
{
    return cli::fail(QStringLiteral("the unit at %1 does not answer").arg(s.Where()));
}

// An existing connection is reused instead of connecting again.
bool connect(TSession& s)
{
    if (s.Device->IsConnected())
        return true;
    return s.Device->Connect();
}

// Waits for the names of every preset, the executing preset and the on-start preset.
bool loadPresetState(TSession& s)
{
    // Names count whenever they were seen, including during connection; the executing and on-start
    // presets count only if answered after the counters are read here. One joint wait comes first,
    // then each missing part is requested on its own, up to five times.
    TOSCPreseteable* st = s.OSCStore;
    const int tries = 5;
    const int wait = std::max(200, DeviceTiming().RenegotiateWaitMs);
    auto allNames = [&] {
        for (int i = 0; i < s.NPresets; ++i)
            if (!st->NamesSeen()[size_t(i)])
                return false;
        return true;
    };
    const uint64_t exec0 = st->AnswerCounts().Executing, on0 = st->AnswerCounts().OnStart;
    // The connection already asked once; ask again only for what did not come.
    WaitUntil([&] { return allNames() && st->AnswerCounts().Executing > exec0 && st->AnswerCounts().OnStart > on0; },
              wait);
    if (!allNames() && !askUntil([&] { st->RequestPresetNames(); }, allNames, tries, wait))
        return false;
    if (st->AnswerCounts().Executing == exec0
        && !askUntil([&] { st->RequestExecutingPreset(); }, [&] { return st->AnswerCounts().Executing > exec0; }, tries, wait))
        return false;
    if (st->AnswerCounts().OnStart == on0
        && !askUntil([&] { st->RequestOnStartPreset(); }, [&] { return st->AnswerCounts().OnStart > on0; }, tries, wait))
        return false;
    return true;
}

// Requires an answer newer than the counter read here, so a stale value is never returned as
// current.
bool readExecuting(TSession& s, int& executing)
{
    TOSCPreseteable* st = s.OSCStore;
    const uint64_t before = st->AnswerCounts().Executing;
    if (!askUntil([&] { st->RequestExecutingPreset(); }, [&] { return st->AnswerCounts().Executing > before; }, 5,
                  std::max(200, DeviceTiming().RenegotiateWaitMs)))
        return false;
    executing = st->PresetExecuting();
    return true;
}

// -1 and -2 have their own wording; other values are shown one-based, so 0 gives "1".
QString onStartText(int v)
{
    if (v == -1)
        return QStringLiteral("last executed");
    if (v == -2)
        return QStringLiteral("last live state");
    return QString::number(v + 1);
}

// All arguments are checked before connecting, so usage errors need no unit. Preset numbers are
// one-based here and become index number-1 below.
int presetsCommand(TSession& s, cli::Args& args)
{
    if (args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("presets needs list, exec or rename")};
    const QString sub = args.rest.takeFirst();
    const bool json = args.flag(QStringLiteral("--json"));
    int number = 0;
    QString newName;
    if (sub == QLatin1String("exec") || sub == QLatin1String("rename")) {
        if (args.rest.isEmpty())
            throw cli::UsageError{QStringLiteral("presets %1 needs a preset number").arg(sub)};
        bool ok = false;
        number = args.rest.takeFirst().toInt(&ok);
        if (!ok || number < 1 || number > s.NPresets)
            throw cli::UsageError{QStringLiteral("the preset number must be from 1 to %1").arg(s.NPresets)};
        if (sub == QLatin1String("rename")) {
            if (args.rest.isEmpty())
                throw cli::UsageError{QStringLiteral("presets rename needs a name")};
            newName = args.rest.takeFirst();
        }
    } else if (sub != QLatin1String("list")) {
        throw cli::UsageError{QStringLiteral("unknown presets command \"%1\"").arg(sub)};
    }
    if (!args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument \"%1\"").arg(args.rest.front())};

    if (!connect(s))
        return noAnswer(s);
    // With 14 presets and names 1 to 8 seen, the first missing is 9, which is named+1, so the
    // count hint suggests --presets 8. With 6 alone missing, 6 is not 14, so the lost names are
    // listed. When all names came but the executing or on-start answer did not, named equals
    // NPresets and the generic message is used.
    if (!loadPresetState(s)) {
        QStringList missing;
        int named = 0;
        for (int i = 0; i < s.NPresets; ++i) {
            if (s.OSCStore->NamesSeen()[size_t(i)])
                ++named;
            else
                missing << QString::number(i + 1);
        }
        if (named > 0 && named < s.NPresets) {
            // A unit with fewer presets names the first ones only; names missing in between
            // were lost on the way, however often they were asked for.
            const bool firstOnly = missing.first().toInt() == named + 1;
            if (firstOnly)
                return cli::fail(QStringLiteral("the unit at %1 named only presets 1 to %2 of %3 after repeated requests; "
                                                "the other names were lost on the way, or the unit has %2 presets "
                                                "(then say --presets %2)")
                                     .arg(s.Where())
                                     .arg(named)
                                     .arg(s.NPresets));
            return cli::fail(QStringLiteral("the names of presets %1 from the unit at %2 were still missing after "
                                            "repeated requests (lost on the way)")
                                 .arg(missing.join(QStringLiteral(", ")), s.Where()));
        }
        return cli::fail(QStringLiteral("the unit at %1 did not report its presets").arg(s.Where()));
    }

    if (sub == QLatin1String("list")) {
        // The store's executing index is zero-based; JSON adds one, while negative on-start values
        // (-1, -2) stay as they are.
        const int executing = s.Store->PresetExecuting();
        if (json) {
            QJsonArray list;
            for (int i = 0; i < s.NPresets; ++i)
                list.append(QJsonObject{{QStringLiteral("number"), i + 1},
                                        {QStringLiteral("name"), s.Store->getPresets(i)->Name()}});
            const int on = s.Store->OnStartPreset();
            QJsonObject o{{QStringLiteral("presets"), list},
                          {QStringLiteral("executing"), executing + 1},
                          {QStringLiteral("onStart"), on >= 0 ? on + 1 : on}};
            cli::out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented)));
        } else {
            // The executing preset is marked with '*'; numbers are right-aligned in two places.
            for (int i = 0; i < s.NPresets; ++i)
                cli::out(QStringLiteral("%1%2: %3\n")
                             .arg(i == executing ? QStringLiteral("*") : QStringLiteral(" "))
                             .arg(i + 1, 2)
                             .arg(cli::printable(s.Store->getPresets(i)->Name())));
            cli::out(QStringLiteral("executing: %1\non start: %2\n").arg(executing + 1).arg(onStartText(s.Store->OnStartPreset())));
        }
        return cli::Ok;
    }

    if (sub == QLatin1String("exec")) {
        // Up to three rounds: execute, wait while the store is busy (cancellable), then require a
        // fresh executing answer naming this preset.
        for (int attempt = 0; attempt < 3 && !gInterrupted; ++attempt) {
            s.Store->ExecutePreset(number - 1);
            // The command line's top level may wait for the store's steps.
            WaitUntil([&] { return !s.Store->PresetBusy(); }, DeviceTiming().ModeChangeAckMaxMs + 5000, &s.Device->CancelToken());
            int executing = -1;
            if (readExecuting(s, executing) && executing == number - 1) {
                cli::out(QStringLiteral("executing preset %1 (%2)\n").arg(number).arg(cli::printable(s.Store->getPresets(number - 1)->Name())));
                return cli::Ok;
            }
        }
        return cli::fail(QStringLiteral("the unit did not confirm executing preset %1").arg(number));
    }

    // rename: the unit's own list must show the new name
    TOSCPreseteable* st = s.OSCStore;
    // Up to four rounds; every seen flag is cleared so that this preset's name must come from a
    // new names answer, and success needs that name to equal newName.
    for (int attempt = 0; attempt < 4 && !gInterrupted; ++attempt) {
        s.Store->getPresets(number - 1)->SetName(newName);
        st->NamesSeen().assign(st->NamesSeen().size(), false);
        const bool seen = askUntil([&] { st->RequestPresetNames(); }, [&] { return bool(st->NamesSeen()[size_t(number - 1)]); },
                                   3, std::max(200, DeviceTiming().RenegotiateWaitMs));
        if (seen && s.Store->getPresets(number - 1)->Name() == newName) {
            const QString shown = cli::printable(newName);
            cli::out(QStringLiteral("preset %1 is now %2\n")
                         .arg(number)
                         .arg(shown == newName ? QLatin1Char('"') + newName + QLatin1Char('"') : shown));
            return cli::Ok;
        }
    }
    return cli::fail(QStringLiteral("the unit did not confirm the name of preset %1").arg(number));
}

int connectCommand(TSession& s, cli::Args& args)
{
    double stay = 0;
    // --stay takes 0 to 86400 seconds, fractions allowed.
    if (auto v = args.option(QStringLiteral("--stay"))) {
        bool ok = false;
        stay = v->toDouble(&ok);
        if (!ok || stay < 0 || stay > 86400)
            throw cli::UsageError{QStringLiteral("--stay needs seconds")};
    }
    if (!connect(s))
        return noAnswer(s);
    const int wait = std::max(200, DeviceTiming().RenegotiateWaitMs);
    // The answers to the handshake's requests may be lost: ask again until both came.
    TOSCDevice* d = s.Device.get();
    auto gotFlags = [d] { return d->PasswordReports() > 0; };
    auto gotOptions = [d] { return d->OptionsReports() > 0; };
    // One joint wait for both handshake answers, then a separate re-request, up to four times, for
    // whichever is still missing.
    WaitUntil([&] { return gotFlags() && gotOptions(); }, wait);
    if (!gotFlags())
        askUntil([&] { d->SendMethods({BuildOSCMethod(OSCGeneral::PassGet, {})}); }, gotFlags, 4, wait);
    if (!gotOptions())
        askUntil([&] { d->SendMethods({BuildOSCMethod(OSCGeneral::GetOptions, {})}); }, gotOptions, 4, wait);
    if (!gotFlags() || !gotOptions())
        return cli::fail(QStringLiteral("the unit at %1 did not report its lock flags and options").arg(s.Where()));
    const uint32_t flags = d->PasswordFlags();
    cli::out(QStringLiteral("connected to %1 (%2, %3)\n").arg(s.Where(), cli::printable(d->Name()), cli::printable(d->SerialNumber())));
    // Bit 64 of the flags alone decides whether presets are shown as locked.
    cli::out(QStringLiteral("lock flags: %1 (presets %2)\n").arg(hex(flags), (flags & 64) ? QStringLiteral("locked") : QStringLiteral("unlocked")));
    cli::out(QStringLiteral("options: %1\n").arg(hex(d->Options())));
    // With --stay, a 1.5-second stay waits up to 1500 ms, polling every 250 ms, and ends early on
    // a signal or a lost connection.
    if (stay > 0) {
        // A request the unit must acknowledge, now and then, so that a unit that goes silent is
        // given up by the reliable layer instead of being taken for connected.
        QTimer keepAlive;
        QObject::connect(&keepAlive, &QTimer::timeout, [d] {
            // Skips a round while a reliable send is still in progress, so at most one keep-alive
            // waits at a time.
            if (d->IsConnected() && !d->IsSendingReliableData())
                d->SendReliableMethods({BuildOSCMethod(OSCGeneral::GetOptions, {})});
        });
        keepAlive.start(DeviceTiming().KeepAliveMs);
        TWaitOptions o;
        o.TimeoutMs = int(stay * 1000);
        o.PollMs = 250;
        WaitUntil([d] { return gInterrupted != 0 || !d->IsConnected(); }, o);
        keepAlive.stop();
        // A signal ends the stay successfully as long as the unit still answers.
        if (!d->IsConnected() || d->IsNotResponding())
            return cli::fail(QStringLiteral("the connection to %1 was lost: the unit stopped answering").arg(s.Where()));
    }
    return cli::Ok;
}

int infoCommand(TSession& s)
{
    TOSCDevice* d = s.Device.get();
    // Reads what learnIdentity and earlier exchanges stored on the device; nothing is requested
    // here.
    cli::out(QStringLiteral("name: %1\nserial: %2\ntype: %3\nversions: %4\nfirmware: %5\nmemory state: %6\nstate: %7\n")
                 .arg(cli::printable(d->Name()), cli::printable(d->SerialNumber()))
                 .arg(int(d->DevType()))
                 .arg(d->Versions().AsText(), cli::printable(d->VApp()))
                 .arg(d->MemoryState())
                 .arg(DeviceStateText(Ref<IDevice>(d))));
    // Every other reported pair follows except "name" and "hard_addr".
    for (const TStringPair& p : s.Info)
        if (p.Field != QLatin1String("name") && p.Field != QLatin1String("hard_addr"))
            cli::out(QStringLiteral("%1: %2\n").arg(cli::printable(p.Field), cli::printable(p.Value)));
    return cli::Ok;
}

int updateCommand(TSession& s, cli::Args& args, const QString& folder)
{
    if (folder.isEmpty())
        throw cli::UsageError{QStringLiteral("update needs --firmware DIR")};
    SetFirmwareFolder(folder);
    auto bar = std::make_shared<TConsoleProgressBar>(stderr);
    // The console bar shows progress on the error stream only for the length of the update.
    ProgressManager().SetPresenter(bar);
    const TUpdateResult r = s.Device->UpdateFirmware();
    ProgressManager().SetPresenter(nullptr);
    switch (r) {
    case urUpdated:
        cli::out(QStringLiteral("updated %1\n").arg(s.Where()));
        return cli::Ok;
    case urNotNeeded:
        cli::out(QStringLiteral("%1 does not need to be updated\n").arg(s.Where()));
        return cli::Ok;
    default:
        // Any other result fails with the device's last error, or a generic text when that is
        // empty.
        return cli::fail(s.Device->LastError().isEmpty() ? QStringLiteral("the update failed") : s.Device->LastError());
    }
}

int rebootCommand(TSession& s)
{
    if (!connect(s))
        return noAnswer(s);
    s.Device->Restart();
    // The wait can be cut short by the cancel token, which a signal trips through runUnit's timer.
    if (!s.Device->WaitForReboot(&s.Device->CancelToken()))
        return cli::fail(QStringLiteral("the unit at %1 did not come back after its restart").arg(s.Where()));
    cli::out(QStringLiteral("the unit at %1 restarted and answers again\n").arg(s.Where()));
    return cli::Ok;
}

// Sends COUNT reliable bundles of one message with a PAYLOAD-byte blob, one after another, and
// reports the rate the acknowledgements allow.
int reliableCommand(TSession& s, cli::Args& args)
{
    // A value that does not parse becomes 0; for --count that is rejected below.
    int count = 200, payload = 16;
    if (auto v = args.option(QStringLiteral("--count")))
        count = v->toInt();
    if (auto v = args.option(QStringLiteral("--payload")))
        payload = v->toInt();
    // A bundle travels in one datagram: the payload stays well inside the UDP limit.
    if (count < 1 || count > 1000000 || payload < 0 || payload > 60000)
        throw cli::UsageError{QStringLiteral("--count 1..1000000, --payload 0..60000")};
    if (!connect(s))
        return noAnswer(s);
    int acked = 0, failed = 0;
    QElapsedTimer t;
    t.start();
    const QByteArray blob(payload, '\x5A');
    // Stops at the first failed bundle or on a signal.
    for (int i = 0; i < count && !failed && !gInterrupted; ++i) {
        // Each bundle carries the offset i*16, so bundle 3 writes at 48.
        s.Device->SendReliableMethods({BuildOSCMethod(OSCGeneral::Write, {int32_t(i * 16), blob})},
                                      [&](const TOSCMethods&, TReliableStatus st) {
                                          if (st == rsAcknowledged)
                                              ++acked;
                                          else
                                              ++failed;
                                      });
        // One in flight at a time: wait for it before queueing the next.
        WaitUntil([&] { return !s.Device->IsSendingReliableData(); }, -1, &s.Device->CancelToken());
    }
    // At least 1 ms, so the rates never divide by zero. Example: 200 acknowledged in 2.5 s with
    // 16-byte payloads gives 80 bundles/s and 1280 bytes/s.
    const double secs = std::max<qint64>(1, t.elapsed()) / 1000.0;
    cli::out(QStringLiteral("%1 of %2 bundles acknowledged in %3 s: %4 bundles/s, %5 payload bytes/s\n")
                 .arg(acked)
                 .arg(count)
                 .arg(secs, 0, 'f', 3)
                 .arg(acked / secs, 0, 'f', 1)
                 .arg(acked * double(payload) / secs, 0, 'f', 0));
    // Succeeds only when every bundle was acknowledged, so an interrupted run fails.
    return acked == count ? cli::Ok : cli::Failed;
}

int runUnit(const QStringList& argv)
{
    cli::Args args(argv);
    const auto unit = args.option(QStringLiteral("--unit"));
    if (!unit)
        throw cli::UsageError{QStringLiteral("--unit IP:PORT is required")};
    TSession s;
    {
        const int colon = unit->lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int port = colon > 0 ? unit->mid(colon + 1).toInt(&ok) : 0;
        QHostAddress addr;
        if (!ok || port < 1 || port > 65535 || !addr.setAddress(unit->left(colon)) || addr.protocol() != QAbstractSocket::IPv4Protocol)
            throw cli::UsageError{QStringLiteral("--unit needs IPv4:PORT")};
        s.IP = addr.toString();
        s.Port = quint16(port);
    }
    quint16 localPort = 0;
    if (auto lp = args.option(QStringLiteral("--local-port"))) {
        bool ok = false;
        const int p = lp->toInt(&ok);
        if (!ok || p < 0 || p > 65535)
            throw cli::UsageError{QStringLiteral("--local-port needs a port number")};
        localPort = quint16(p);
    }
    if (auto ts = args.option(QStringLiteral("--time-scale"))) {
        bool ok = false;
        const double f = ts->toDouble(&ok);
        if (!ok || f <= 0 || f > 10)
            throw cli::UsageError{QStringLiteral("--time-scale needs a factor above 0")};
        // Replaces the global timings with scaled defaults, which lengthens or shortens every wait
        // used below.
        DeviceTiming() = TDeviceTiming().Scaled(f);
    }
    if (auto d = args.option(QStringLiteral("--dispatch-ms"))) {
        bool ok = false;
        const int ms = d->toInt(&ok);
        if (!ok || ms < 0 || ms > 1000)
            throw cli::UsageError{QStringLiteral("--dispatch-ms needs 0..1000")};
        OSCServerTimings().DispatchMs = ms;
    }
    if (auto n = args.option(QStringLiteral("--presets"))) {
        bool ok = false;
        s.NPresets = n->toInt(&ok);
        if (!ok || s.NPresets < 1 || s.NPresets > 256)
            throw cli::UsageError{QStringLiteral("--presets needs a count from 1 to 256")};
    }
    int discoverMs = 0;
    if (auto d = args.option(QStringLiteral("--discover-ms"))) {
        bool ok = false;
        discoverMs = d->toInt(&ok);
        if (!ok || discoverMs < 0 || discoverMs > 60000)
            throw cli::UsageError{QStringLiteral("--discover-ms needs 0..60000")};
    }
    const QString firmware = args.option(QStringLiteral("--firmware")).value_or(QString());
    const QString expected = args.option(QStringLiteral("--version")).value_or(QString());
    if (args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("missing command")};
    const QString command = args.rest.takeFirst();
    static const QStringList known{QStringLiteral("connect"), QStringLiteral("info"), QStringLiteral("presets"),
                                   QStringLiteral("update"), QStringLiteral("reboot"), QStringLiteral("reliable")};
    const bool model = cli::unitmodel::IsModelCommand(command);
    if (!known.contains(command) && !model)
        throw cli::UsageError{QStringLiteral("unknown command \"%1\"").arg(command)};
    // Only presets, connect, reliable and the model's commands take further arguments; --firmware
    // and --version were already read as options.
    if (command != QLatin1String("presets") && command != QLatin1String("connect") && command != QLatin1String("reliable")
        && !model && !args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument \"%1\"").arg(args.rest.front())};

    // Handlers are set only once the command line is valid.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    DeviceShowMessage = [](const QString& t) { std::fprintf(stderr, "%s\n", t.toUtf8().constData()); };

    // Local port 0 is passed through when --local-port is not given.
    s.Server = NewUnitUDPServer(s.IP, s.Port, localPort);
    if (!s.Server)
        return cli::fail(QStringLiteral("cannot listen on local port %1").arg(localPort));
    s.Link = Make<TUnitLink>(s.Server);
    TDevInfo info;
    info.Name = QStringLiteral("Unit");
    // The device starts named "Unit" with no type; learnIdentity fills in the type and version.
    s.Device = Make<TCliUnit>(info);
    s.Device->AddHwIntf(Ref<IVexo_Media_Intf>(s.Link));
    // A signal cancels the running exchange as the progress window's Cancel would.
    QTimer sigPoll;
    // Every 100 ms a pending signal cancels the device's token, ending waits that honour it.
    QObject::connect(&sigPoll, &QTimer::timeout, [&] {
        if (gInterrupted)
            s.Device->CancelToken().Cancel();
    });
    sigPoll.start(100);

    // Identity is learned before any command; only update asks for the version from the type's
    // model.
    if (!learnIdentity(s, expected, discoverMs, command == QLatin1String("update")))
        return noAnswer(s);
    if (model) {
        // The generic device stands aside: the type's own model talks to the unit.
        const TVexoDeviceType type = s.Device->DevInfo().DevType;
        // The generic device's receiver is taken off the server, so only the model handles the
        // unit's messages.
        if (s.Device->MethodsReceiver())
            s.Server->RemoveReceiver(s.Device->MethodsReceiver());
        return cli::unitmodel::Run(command, type, s.Link, s.Info, s.Where(), args, gInterrupted);
    }
    // The store is created only for the built-in commands; OSCStore gives access to its answer
    // counters and seen flags.
    s.Store = CreateOSCPreseteable(s.Device.get(), s.Device->MsgServer(), s.NPresets);
    s.OSCStore = dynamic_cast<TOSCPreseteable*>(s.Store.get());

    int rc = cli::Failed;
    if (command == QLatin1String("connect"))
        rc = connectCommand(s, args);
    else if (command == QLatin1String("info"))
        rc = infoCommand(s);
    else if (command == QLatin1String("presets"))
        rc = presetsCommand(s, args);
    else if (command == QLatin1String("reliable"))
        rc = reliableCommand(s, args);
    else if (command == QLatin1String("update"))
        rc = updateCommand(s, args, firmware);
    else
        rc = rebootCommand(s);
    // Read before disconnecting, since the check below needs the state the command left.
    const bool wasConnected = s.Device->IsConnected();
    guarded("disconnecting", [&] { s.Device->Disconnect(); });
    // A unit that took the command but not its disconnection is gone: the session did not end
    // as it should have.
    if (rc == cli::Ok && wasConnected && s.Device->IsNotResponding() && command != QLatin1String("update") &&
        command != QLatin1String("reboot"))
        rc = cli::fail(QStringLiteral("the unit at %1 did not acknowledge the disconnection").arg(s.Where()));
    return rc;
}

} // namespace

// The last usage lines list the commands handled by the unit's own model.
PLANDEK_CLI_COMMAND("unit",
                    "unit --unit IP:PORT [--local-port P] [--presets N] [--time-scale F] [--discover-ms MS] COMMAND\n"
                    "  connect [--stay S] | info | presets list [--json] | presets exec N |\n"
                    "  presets rename N NAME | update --firmware DIR [--version V] | reboot |\n"
                    "  reliable [--count N] [--payload BYTES] |\n"
                    "  pull --save FILE | push FILE [--device NAME] | set KEY=VALUE... |\n"
                    "  watch [--seconds S] [--meters]",
                    runUnit);
