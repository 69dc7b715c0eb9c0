// plandek-cli unit pull/set/watch: the unit's type's own device model on the unit's link, so
// what goes on the wire is what the program sends, and what the unit reports lands in the
// model's blocks.
#include "tools/cli/unit_model.h"

#include "app/model/project_list.h"
#include "core/wait_helper.h"
#include "devices/device_timing.h"
#include "devices/vexo_oscpreseteable.h"
#include "devices/vexo_preseteable.h"
#include "instances/nh_channels.h"
#include "instances/nh_undo.h"
#include "models/processor/processor.h"
#include "osc/osc_server.h"

#include <QElapsedTimer>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace {

// Sees every message the unit sends (before the device's own receivers) and keeps addresses.
class TAddressRecorder : public IOSCMethodReceiver {
public:
    std::set<QString> Seen;
    uint64_t Count = 0;
    // Channel-name answers: the addresses since the last request, how many in all, and when
    // the last one came (ms on Clock).
    std::set<QString> ChannelNames;
    uint64_t NameAnswers = 0;
    qint64 LastNameAt = -1;
    QElapsedTimer Clock;
    TAddressRecorder() { Clock.start(); }
    std::function<void(const Ref<IOSCMethod>&)> OnMessage;
    void OSCMethodCallBack(IOSCServer*, const Ref<IOSCMethod>&, int) override {}
    Ref<IOSCMethod> OSCMethod(int) const override { return nullptr; }
    int OSCMethodCount() const override { return 0; }
    TOSCCallBack OnCallBack() const override { return nullptr; }
    void SetOnCallBack(TOSCCallBack) override {}
    void AddOSCMethod(const Ref<IOSCMethod>&, TOSCCallBack) override {}
    void AddOSCMethod(const TOSCMethodFootprint&, TOSCCallBack) override {}
    void DeleteOSCMethod(const Ref<IOSCMethod>&) override {}
    void DeleteOSCMethod(const TOSCMethodFootprint&) override {}
    int DispatchOSCMethod(IOSCServer*, const Ref<IOSCMethod>& m) override
    {
        const QString address = QString::fromLatin1(m->OSCMethodAddress());
        Seen.insert(address);
        ++Count;
        if (address.endsWith(QLatin1String("/setName")) && !address.startsWith(QLatin1String("/presets"))) {
            ChannelNames.insert(address);
            ++NameAnswers;
            LastNameAt = Clock.elapsed();
        }
        if (OnMessage)
            OnMessage(m);
        WakeWaiters();
        return 0;
    }
};

struct TModel {
    Ref<TKanduObject> Root;
    TProcessor* P = nullptr;
    TOSCDevice* Dev = nullptr;
    IPreseteable* Store = nullptr;
    TOSCPreseteable* OSCStore = nullptr;
    Ref<IOSCServer> Server;
    TAddressRecorder Recorder;
    const volatile std::sig_atomic_t* Interrupted = nullptr;
    // When the channel names were last asked for (ms on the recorder's clock), -1 never.
    qint64 NamesAskedAt = -1;

    ~TModel()
    {
        if (Server)
            Server->RemoveReceiver(&Recorder);
    }
    int WaitMs() const { return std::max(200, DeviceTiming().RenegotiateWaitMs); }
};

// Every address of a full answer: the whole preset less the resets, which are never answered.
QStringList expectedAnswer(const TProcessor& p)
{
    QStringList out;
    for (const QByteArray& a : p.AnswerAddresses())
        out << QString::fromLatin1(a);
    return out;
}

// The unit answers "/presets/get" for the preset it edits. A selection it never acknowledged
// may have left it on another preset, so it goes again (reliably) until it is acknowledged.
bool selectionAcknowledged(TModel& m)
{
    if (m.Store->LiveMode() || (m.OSCStore && m.OSCStore->ModeAcknowledged()))
        return true;
    for (int attempt = 0; attempt < 3 && !*m.Interrupted; ++attempt) {
        if (!m.Dev->IsConnected() || !m.OSCStore)
            return false;
        // Through the store, so that its retrieve knows the unit now edits this preset.
        m.OSCStore->SendSelection();
        WaitUntil([&] { return !m.OSCStore->ModePending() || *m.Interrupted; }, DeviceTiming().ReliableGiveUpMs(),
                  &m.Dev->CancelToken());
        if (m.OSCStore->ModeAcknowledged())
            return true;
    }
    return false;
}

// Reads the store's current preset (edit or live) until every value of a full answer arrived,
// asking again up to three times; otherwise why not (the first missing address). The store
// tells whether its retrieve got a complete answer for the preset the unit confirmed editing.
bool retrieveComplete(TModel& m, QString& why)
{
    const TDeviceTiming t = DeviceTiming();
    // A change of preset is acknowledged before any answer counts: the unit sends its answers
    // in order, so whatever came before the acknowledgement answered an earlier question
    // (maybe about another preset).
    WaitUntil([&] { return !m.Store->PresetBusy() || *m.Interrupted; }, t.ModeChangeAckMaxMs + 5000,
              &m.Dev->CancelToken());
    if (!*m.Interrupted && !selectionAcknowledged(m)) {
        why = QStringLiteral("the unit did not acknowledge selecting it");
        return false;
    }
    for (int attempt = 0; attempt < 4 && !*m.Interrupted; ++attempt) {
        m.Recorder.Seen.clear();
        m.Store->PresetRetrieve();
        // The retrieve runs as steps on timers and returns at once: the answer is in once its
        // last step has run (at the complete answer, else after listening until the unit is
        // quiet).
        WaitUntil([&] { return !m.Store->PresetBusy() || *m.Interrupted; },
                  t.ModeChangeAckMaxMs + std::max(t.RetrieveMinMs, t.RetrieveMaxMs) + 5000, &m.Dev->CancelToken());
        if (m.OSCStore && m.OSCStore->RetrieveAnswered() && !*m.Interrupted)
            return true;
    }
    if (*m.Interrupted) {
        why = QStringLiteral("interrupted");
        return false;
    }
    for (const QString& a : expectedAnswer(*m.P))
        if (!m.Recorder.Seen.count(a)) {
            why = QStringLiteral("no value for %1").arg(a);
            return false;
        }
    why = QStringLiteral("no complete answer after selecting it");
    return false;
}

// Selects a preset (or the live state) and asks for it at once, right behind the selection.
void selectPreset(TModel& m, bool live, int preset)
{
    if (m.OSCStore)
        m.OSCStore->SelectAndAskAhead(live, preset);
    else
        m.Store->SetLiveAndEditPreset(live, preset);
}

QString presetText(const TModel& m)
{
    return m.Store->LiveMode() ? QStringLiteral("the live state")
                               : QStringLiteral("preset %1").arg(m.Store->EditPreset() + 1);
}

std::map<QString, QString> readKeys(TKanduObject* root)
{
    std::map<QString, QString> out;
    const auto tables = DeviceKeyTables(root);
    for (const QString& k : DeviceKeyList(root)) {
        int t;
        QString key;
        if (ResolveDeviceKey(tables, k, t, key))
            out[k] = cli::keys::Format(*tables[size_t(t)].Table->KeyRead(key));
    }
    return out;
}

// One key's value as text (keys may be aliases that the key list does not show).
QString readKey(TKanduObject* root, const QString& fullKey)
{
    const auto tables = DeviceKeyTables(root);
    int t;
    QString key;
    if (!ResolveDeviceKey(tables, fullKey, t, key))
        return QString();
    return cli::keys::Format(*tables[size_t(t)].Table->KeyRead(key));
}

bool sameValue(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    bool okA = false, okB = false;
    const double x = a.toDouble(&okA), y = b.toDouble(&okB);
    return okA && okB && std::fabs(x - y) <= 1e-4 * std::max(1.0, std::fabs(x));
}

int makeModel(TModel& m, TVexoDeviceType type, const Ref<TUnitLink>& link, const TStringsData& info)
{
    m.Root = CreateDeviceObject(type);
    m.P = m.Root ? dynamic_cast<TProcessor*>(m.Root.get()) : nullptr;
    if (!m.P)
        return cli::fail(QStringLiteral("no device model for type %1").arg(int(type)));
    m.Dev = m.P->Device();
    m.Store = m.P->Store();
    m.OSCStore = dynamic_cast<TOSCPreseteable*>(m.Store);
    if (!m.Store || !m.OSCStore)
        return cli::fail(QStringLiteral("the model of type %1 keeps no presets").arg(int(type)));
    m.Dev->AddHwIntf(Ref<IVexo_Media_Intf>(link));
    link->InitFromNetwork(info);
    m.Dev->RefreshFromNetwork(info);
    if (!m.Dev->Name().isEmpty())
        m.P->Instance()->SetName(m.Dev->Name());
    m.Server = link->OSCServer();
    // Ahead of the device's receivers: the recorder sees every message first.
    m.Server->AddReceiver(&m.Recorder);
    return cli::Ok;
}

bool connectModel(TModel& m)
{
    if (!m.Dev->Connect())
        return false;
    // The lock flags are asked for while connecting. A word whose paired bits disagree is
    // written back normalised a moment after it came: wait for that, at most a short while.
    WaitUntil([&] { return m.Dev->PasswordReports() > 0; }, m.WaitMs());
    const TProcessorStorePair pair = m.P->Table().StorePair;
    WaitUntil([&] { return pair.Normalised(m.Dev->PasswordFlags()) == m.Dev->PasswordFlags(); },
              std::max(20, DeviceTiming().RenegotiateWaitMs / 10));
    return true;
}

bool loadNames(TModel& m)
{
    TOSCPreseteable* st = m.OSCStore;
    auto all = [&] {
        for (int i = 0; i < m.Store->PresetsCount(); ++i)
            if (!st->NamesSeen()[size_t(i)])
                return false;
        return true;
    };
    // The store asked on connecting; ask again only when that answer does not come.
    for (int i = 0; i < 5 && !all() && !*m.Interrupted; ++i) {
        if (i > 0)
            st->RequestPresetNames();
        WaitUntil(all, m.WaitMs());
    }
    return all();
}

// Asks the unit for its channel names; the answers collect in the recorder.
void askChannelNames(TModel& m)
{
    m.Recorder.ChannelNames.clear();
    m.Dev->SendMethods({BuildOSCMethod(OSCChannels::GetNames, {})});
    m.NamesAskedAt = m.Recorder.Clock.elapsed();
}

// Lets answers to earlier requests arrive first: the names come as separate messages with
// nothing to tell which request they answer, and a late one would pass for the current name.
// Done once no name came for one wait since the last request and the last name (5 waits at
// most); at once when nothing was asked.
void untilNamesQuiet(TModel& m)
{
    if (m.NamesAskedAt < 0)
        return;
    const int quiet = m.WaitMs();
    const qint64 start = m.Recorder.Clock.elapsed();
    while (!*m.Interrupted) {
        const qint64 now = m.Recorder.Clock.elapsed();
        const qint64 left = std::max(m.NamesAskedAt, m.Recorder.LastNameAt) + quiet - now;
        if (left <= 0 || now - start > 5 * quiet)
            return;
        const uint64_t before = m.Recorder.NameAnswers;
        WaitUntil([&] { return m.Recorder.NameAnswers != before || *m.Interrupted; }, int(left));
    }
}

// Reads the channel names; false when the unit does not report all of them. Without AFresh,
// the answers to a request made earlier (see askChannelNames) count.
bool loadChannelNames(TModel& m, bool AFresh)
{
    IHasChannels* ch = m.P->Channels();
    const int n = ch->GetNInputs() + ch->GetNOutputs();
    auto complete = [&] { return int(m.Recorder.ChannelNames.size()) >= n || *m.Interrupted; };
    for (int attempt = 0; attempt < 3 && !*m.Interrupted; ++attempt) {
        if (AFresh || attempt > 0 || m.NamesAskedAt < 0) {
            untilNamesQuiet(m);
            askChannelNames(m);
        }
        // Each request has one wait for its answer, however long ago it went.
        const qint64 left = m.NamesAskedAt + m.WaitMs() - m.Recorder.Clock.elapsed();
        if (WaitUntil(complete, int(std::max<qint64>(1, left))) == wrDone && !*m.Interrupted)
            return true;
    }
    return false;
}

int pull(TModel& m, cli::Args& args)
{
    const std::optional<QString> save = args.option(QStringLiteral("--save"));
    if (!save)
        throw cli::UsageError{QStringLiteral("pull needs --save FILE")};
    if (!args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument \"%1\"").arg(args.rest.front())};
    if (!connectModel(m))
        return cli::fail(QStringLiteral("the unit does not answer"));
    // The channel names come in while the presets are read: the model's channels asked for
    // them on connecting.
    m.NamesAskedAt = m.Recorder.Clock.elapsed();
    if (!loadNames(m))
        return cli::fail(QStringLiteral("the unit did not report every preset name"));
    const int n = m.Store->PresetsCount();
    for (int i = n - 1; i >= 0 && !*m.Interrupted; --i) {
        cli::err(QStringLiteral("reading preset %1 of %2\n").arg(n - i).arg(n));
        // The retrieve before moved on to this preset already when its answer was complete.
        if (m.Store->LiveMode() || m.Store->EditPreset() != i)
            selectPreset(m, false, i);
        m.OSCStore->SelectNextOnAnswer(i > 0 ? false : true, i > 0 ? i - 1 : i);
        QString why;
        if (!retrieveComplete(m, why))
            return cli::fail(QStringLiteral("%1: %2").arg(presetText(m), why));
    }
    cli::err(QStringLiteral("reading the live state\n"));
    if (!m.Store->LiveMode())
        selectPreset(m, true, m.Store->EditPreset());
    QString why;
    if (!retrieveComplete(m, why))
        return cli::fail(QStringLiteral("%1: %2").arg(presetText(m), why));
    if (!loadChannelNames(m, false))
        cli::err(QStringLiteral("warning: the unit does not report its channel names: defaults kept\n"));
    if (*m.Interrupted)
        return cli::fail(QStringLiteral("interrupted"));
    guarded("disconnecting", [&] { m.Dev->Disconnect(); });

    TProjectList list;
    Ref<IInstance> project = list.CreateProject();
    list.SelectInstance(project->getChilds(0));
    project->getChilds(0)->AddChild(m.Root->Query<IInstance>());
    list.SaveProjectsToFile(*save);
    cli::out(QStringLiteral("pulled %1 \"%2\" (%3): %4 presets\n")
                 .arg(m.P->Instance()->GetInstanceTypeName(), m.P->Instance()->GetName(), m.Dev->SerialNumber())
                 .arg(n));
    return cli::Ok;
}

// The pairs of KEY=VALUE arguments, checked against the model; none sent on any error.
bool parsePairs(TModel& m, const QStringList& texts, TKeyPairs& pairs)
{
    const auto tables = DeviceKeyTables(m.Root.get());
    for (const QString& pair : texts) {
        const int eq = int(pair.indexOf(QLatin1Char('=')));
        if (eq <= 0) {
            cli::fail(QStringLiteral("\"%1\": KEY=VALUE expected").arg(pair));
            return false;
        }
        const QString key = pair.left(eq);
        int t;
        QString inner;
        if (!ResolveDeviceKey(tables, key, t, inner)) {
            cli::fail(QStringLiteral("\"%1\": unknown key").arg(pair));
            return false;
        }
        std::optional<TKeyValue> v = cli::keys::Parse(*tables[size_t(t)].Table->KeyKind(inner), pair.mid(eq + 1));
        if (!v) {
            cli::fail(QStringLiteral("\"%1\": invalid value").arg(pair));
            return false;
        }
        pairs.emplace_back(key, *v);
    }
    return true;
}

// The lock text of the block a key belongs to, when that block is locked.
QString lockedBy(TModel& m, const QString& key)
{
    const auto tables = DeviceKeyTables(m.Root.get());
    int t;
    QString inner;
    if (!ResolveDeviceKey(tables, key, t, inner) || !tables[size_t(t)].Instance || !tables[size_t(t)].Instance->GetIsLocked())
        return QString();
    const TProcessorLock* l = m.P->LockOf(tables[size_t(t)].Path);
    return l ? l->Text : tables[size_t(t)].Path;
}

int set(TModel& m, cli::Args& args)
{
    if (args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("set needs KEY=VALUE...")};
    TKeyPairs pairs;
    if (!parsePairs(m, args.rest, pairs))
        return cli::Failed;
    if (!connectModel(m))
        return cli::fail(QStringLiteral("the unit does not answer"));
    selectPreset(m, true, m.Store->EditPreset());
    QString why;
    if (!retrieveComplete(m, why))
        return cli::fail(QStringLiteral("%1: %2").arg(presetText(m), why));
    for (const auto& [key, value] : pairs)
        if (const QString lock = lockedBy(m, key); !lock.isEmpty())
            return cli::fail(QStringLiteral("%1: the unit locks \"%2\"").arg(key, lock));
    if (const QString why = CheckDeviceKeys(m.Root.get(), pairs); !why.isEmpty())
        return cli::fail(why);

    std::map<QString, QString> wanted;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (const QString error = WriteDeviceKeys(m.Root.get(), pairs, nullptr, QStringLiteral("set")); !error.isEmpty())
            return cli::fail(error);
        if (attempt == 0)
            for (const auto& [key, value] : pairs)
                wanted[key] = readKey(m.Root.get(), key);
        WaitUntil([] { return PendingPacedSends() == 0; }, 5000);
        if (!retrieveComplete(m, why))
            return cli::fail(QStringLiteral("%1: %2").arg(presetText(m), why));
        bool all = true;
        for (const auto& [key, value] : wanted)
            all = all && sameValue(readKey(m.Root.get(), key), value);
        if (all) {
            QString text;
            for (const auto& [key, value] : pairs)
                text += key + QLatin1Char('=') + readKey(m.Root.get(), key) + QLatin1Char('\n');
            cli::out(text);
            return cli::Ok;
        }
        cli::err(QStringLiteral("some changes did not reach the unit: sending them again\n"));
    }
    for (const auto& [key, value] : wanted)
        if (!sameValue(readKey(m.Root.get(), key), value))
            return cli::fail(QStringLiteral("%1: the unit keeps %2").arg(key, readKey(m.Root.get(), key)));
    return cli::Failed;
}

// Sends every channel name the model holds: a rename only goes out when the model's name
// changes, and the model may already hold the file's name for a channel whose name the unit
// never reported.
void sendChannelNames(TModel& m)
{
    IHasChannels* ch = m.P->Channels();
    for (int type = 0; type < 2; ++type) {
        const int count = type == 0 ? ch->GetNInputs() : ch->GetNOutputs();
        for (int i = 0; i < count; ++i) {
            Ref<IChannel> c = type == 0 ? ch->getInputs(i) : ch->getOutputs(i);
            if (!c)
                continue;
            Ref<IOSCMethod> msg = NewOSCMethod();
            msg->FromFootprint(type == 0 ? OSCChannels::SetInputName : OSCChannels::SetOutputName,
                               {QString::number(i + 1)});
            msg->OSCParameters(0)->SetAsString(c->GetChName());
            m.Dev->SendMethods({msg});
        }
    }
}

// Keys of the blocks only (the channel names are compared on their own).
std::map<QString, QString> blockKeys(TKanduObject* root)
{
    std::map<QString, QString> out = readKeys(root);
    std::erase_if(out, [](const auto& kv) { return kv.first.startsWith(QLatin1String("Channels.")); });
    return out;
}

std::map<QString, QString> channelNames(TKanduObject* root)
{
    std::map<QString, QString> out = readKeys(root);
    std::erase_if(out, [](const auto& kv) {
        return !kv.first.startsWith(QLatin1String("Channels.")) || !kv.first.endsWith(QLatin1String(".Name"));
    });
    return out;
}

// The first key whose value differs, with both values; empty when equal.
QString firstDifference(const std::map<QString, QString>& want, const std::map<QString, QString>& got)
{
    for (const auto& [key, value] : want) {
        auto it = got.find(key);
        if (it == got.end() || !sameValue(it->second, value))
            return QStringLiteral("%1 (file %2, unit %3)").arg(key, value, it == got.end() ? QStringLiteral("-") : it->second);
    }
    return QString();
}

// Writes the current preset again and stores it, as one numbered bundle: the unit runs it
// once and whole, or the connection is given up. Sent plainly, the preset and the store
// command are each lost with every tenth datagram on a poor link, often enough for one of
// many presets to miss three plain writes in a row. True once the unit acknowledged it.
bool rewriteReliably(TModel& m)
{
    TOSCMethods all = m.P->WholePreset();
    if (all.empty())
        return false;
    all.push_back(BuildOSCMethod(OSCPresets::EditStore, {}));
    auto status = std::make_shared<std::optional<TReliableStatus>>();
    m.Dev->SendReliableMethods(all, [status](const TOSCMethods&, TReliableStatus s) { *status = s; });
    WaitUntil([&] { return status->has_value() || *m.Interrupted; }, DeviceTiming().ReliableGiveUpMs(),
              &m.Dev->CancelToken());
    return *status == rsAcknowledged;
}

int push(TModel& m, TVexoDeviceType type, const Ref<TUnitLink>& link, const TStringsData& info, cli::Args& args)
{
    const std::optional<QString> deviceName = args.option(QStringLiteral("--device"));
    if (args.rest.size() != 1)
        throw cli::UsageError{QStringLiteral("push needs one FILE")};
    const QString file = args.rest.takeFirst();
    TProjectList list;
    list.LoadProjectsFromFile(file);
    TKanduObject* root = nullptr;
    QStringList others;
    for (const TInspectorItem& item : list.InspectorItems()) {
        Ref<IDevice> d = Supports<IDevice>(item.Instance);
        if (!d)
            continue;
        TKanduObject* r = item.Instance.object()->RootObject();
        const bool named = !deviceName || item.Instance->GetNameHalf() == *deviceName || item.Instance->GetName() == *deviceName;
        if (!named)
            continue;
        if (d->DevType() != type) {
            others << item.Instance->GetNameHalf();
            continue;
        }
        if (!root)
            root = r;
    }
    if (!root)
        return cli::fail(others.isEmpty() ? QStringLiteral("no device of type %1 in \"%2\"").arg(int(type)).arg(file)
                                          : QStringLiteral("\"%1\" is not of the unit's type %2").arg(others.first()).arg(int(type)));
    m.Root = Ref<TKanduObject>(root);
    m.P = dynamic_cast<TProcessor*>(root);
    if (!m.P || !dynamic_cast<TOSCPreseteable*>(m.P->Store()))
        return cli::fail(QStringLiteral("no device model for type %1").arg(int(type)));
    m.Dev = m.P->Device();
    m.Store = m.P->Store();
    m.OSCStore = dynamic_cast<TOSCPreseteable*>(m.Store);
    const int n = m.Store->PresetsCount();

    // What each preset must read back as, and the snapshots to send again.
    std::vector<std::map<QString, QString>> want(static_cast<size_t>(n));
    std::vector<Ref<IXMLNode>> saved(static_cast<size_t>(n));
    for (int p = 0; p < n; ++p) {
        m.Store->SetLiveAndEditPreset(false, p);
        m.Store->PresetCurrent()->ApplyToInstance();
        want[size_t(p)] = blockKeys(root);
        saved[size_t(p)] = m.Store->getPresets(p)->PresetInfo();
    }
    const std::map<QString, QString> names = channelNames(root);
    QStringList presetNames;
    for (int p = 0; p < n; ++p)
        presetNames << m.Store->getPresets(p)->Name();

    m.Dev->AddHwIntf(Ref<IVexo_Media_Intf>(link));
    link->InitFromNetwork(info);
    m.Server = link->OSCServer();
    m.Server->AddReceiver(&m.Recorder);
    if (!connectModel(m))
        return cli::fail(QStringLiteral("the unit does not answer"));
    if (m.Store->IsStoreLocked())
        return cli::fail(QStringLiteral("The presets of the device are locked; they were not written."));
    // Connecting asks the unit for its names; once they are in, the file's take their place
    // again (and go to the unit as renames).
    loadNames(m);
    loadChannelNames(m, true);
    for (int p = 0; p < n; ++p)
        m.Store->getPresets(p)->SetName(presetNames[p]);
    cli::err(QStringLiteral("writing %1 presets\n").arg(n));
    m.Dev->Synchronize(soLocal);
    if (m.Store->IsStoreLocked())
        return cli::Failed; // the device said why
    // The writing runs as steps; checking before they are done would select presets under them.
    {
        const TDeviceTiming t = DeviceTiming();
        WaitUntil([&] { return !m.Store->PresetBusy() || *m.Interrupted; },
                  n * (t.ModeChangeAckMaxMs + t.ModeChangeSleepMs + 1000) + 5000, &m.Dev->CancelToken());
    }
    // A selection the unit never acknowledged ends the connection: what followed it went to
    // whichever preset the unit was editing.
    if (!m.Dev->IsConnected())
        return cli::fail(QStringLiteral("the unit did not acknowledge selecting a preset while they were written"));
    // Channel names go as the user set them.
    for (const auto& [key, value] : names)
        WriteDeviceKeys(root, {{key, value}}, nullptr, QStringLiteral("push"));
    sendChannelNames(m);

    for (int p = 0; p < n && !*m.Interrupted; ++p) {
        for (int attempt = 0;; ++attempt) {
            cli::err(QStringLiteral("checking preset %1 of %2\n").arg(p + 1).arg(n));
            // Selecting the preset makes the unit load what it stored; after a rewrite the edit
            // buffer holds the values whether or not the store command arrived, so go through
            // another preset first.
            if (attempt > 0) {
                // Acknowledged first: a selection queued behind it could not be asked ahead.
                m.Store->SetLiveAndEditPreset(false, (p + 1) % n);
                WaitUntil([&] { return !m.Store->PresetBusy() || *m.Interrupted; },
                          DeviceTiming().ModeChangeAckMaxMs + 5000, &m.Dev->CancelToken());
            }
            selectPreset(m, false, p);
            QString why;
            if (!retrieveComplete(m, why))
                return cli::fail(QStringLiteral("preset %1: %2").arg(p + 1).arg(why));
            const QString diff = firstDifference(want[size_t(p)], blockKeys(root));
            if (diff.isEmpty())
                break;
            if (attempt >= 2)
                return cli::fail(QStringLiteral("preset %1 differs: %2").arg(p + 1).arg(diff));
            cli::err(QStringLiteral("preset %1 differs (%2): writing it again\n").arg(p + 1).arg(diff));
            m.Store->getPresets(p)->SetPresetInfo(saved[size_t(p)]);
            m.Store->PresetCurrent()->ApplyToInstance();
            if (!rewriteReliably(m))
                return cli::fail(QStringLiteral("preset %1: the unit did not acknowledge it being written again").arg(p + 1));
        }
    }
    // The names read back; a rename that was lost goes again.
    for (int attempt = 0;; ++attempt) {
        WaitUntil([] { return PendingPacedSends() == 0; }, 5000);
        if (!loadChannelNames(m, true)) {
            cli::err(QStringLiteral("warning: the unit does not report its channel names: not checked\n"));
            break;
        }
        const QString diff = firstDifference(names, channelNames(root));
        if (diff.isEmpty())
            break;
        if (attempt >= 2)
            return cli::fail(QStringLiteral("channel names differ: %1").arg(diff));
        for (const auto& [key, value] : names)
            WriteDeviceKeys(root, {{key, value}}, nullptr, QStringLiteral("push"));
        sendChannelNames(m);
    }
    cli::out(QStringLiteral("pushed %1 presets into %2\n").arg(n).arg(m.P->Instance()->GetName()));
    return cli::Ok;
}

int watch(TModel& m, cli::Args& args)
{
    double seconds = 0;
    if (auto s = args.option(QStringLiteral("--seconds"))) {
        bool ok = false;
        seconds = s->toDouble(&ok);
        if (!ok || seconds <= 0)
            throw cli::UsageError{QStringLiteral("--seconds needs a positive number")};
    }
    const bool meters = args.flag(QStringLiteral("--meters"));
    if (!args.rest.isEmpty())
        throw cli::UsageError{QStringLiteral("unexpected argument \"%1\"").arg(args.rest.front())};
    if (!connectModel(m))
        return cli::fail(QStringLiteral("the unit does not answer"));
    selectPreset(m, true, m.Store->EditPreset());
    QString why;
    if (!retrieveComplete(m, why))
        cli::err(QStringLiteral("warning: %1: %2\n").arg(presetText(m), why));
    std::map<QString, QString> last = readKeys(m.Root.get());
    bool dirty = false;
    const QByteArray levels = m.P->Table().Meters.Answer ? QByteArray(m.P->Table().Meters.Answer) : QByteArray();
    m.Recorder.OnMessage = [&](const Ref<IOSCMethod>& msg) {
        const QByteArray a(msg->OSCMethodAddress());
        if (!levels.isEmpty() && a == levels) {
            if (!meters)
                return;
            const int n = msg->OSCParameterCount();
            QString line = QStringLiteral("levels");
            for (int i = 0; i + 1 < n; ++i)
                line += QLatin1Char(' ') + QString::number(double(msg->OSCParameters(i)->AsFloat()), 'f', 1);
            if (n > 0)
                line += QStringLiteral(" 0x%1").arg(msg->OSCParameters(n - 1)->AsUInt(), 0, 16);
            cli::out(line + QLatin1Char('\n'));
            return;
        }
        dirty = true;
    };
    cli::err(QStringLiteral("watching %1\n").arg(m.P->Instance()->GetName()));
    QElapsedTimer clock;
    clock.start();
    while (!*m.Interrupted && (seconds <= 0 || clock.elapsed() < qint64(seconds * 1000))) {
        const int left = seconds <= 0 ? 500 : int(std::max<qint64>(1, qint64(seconds * 1000) - clock.elapsed()));
        WaitUntil([&] { return dirty || *m.Interrupted; }, std::min(left, 500));
        if (!dirty)
            continue;
        dirty = false;
        // Let the rest of a burst arrive and be applied.
        PauseProcessingEvents(5);
        const auto now = readKeys(m.Root.get());
        QString text;
        for (const auto& [key, value] : now)
            if (auto it = last.find(key); it == last.end() || it->second != value)
                text += key + QLatin1Char('=') + value + QLatin1Char('\n');
        cli::out(text);
        last = now;
    }
    m.Recorder.OnMessage = nullptr;
    guarded("disconnecting", [&] { m.Dev->Disconnect(); });
    return cli::Ok;
}

} // namespace

namespace cli::unitmodel {

bool IsModelCommand(const QString& command)
{
    return command == QLatin1String("pull") || command == QLatin1String("push") || command == QLatin1String("set")
        || command == QLatin1String("watch");
}

int Run(const QString& command, TVexoDeviceType type, const Ref<TUnitLink>& link, const TStringsData& info,
        const QString& where, Args& args, const volatile std::sig_atomic_t& interrupted)
{
    TModel m;
    m.Interrupted = &interrupted;
    if (command == QLatin1String("push")) {
        const int rc = push(m, type, link, info, args);
        if (m.Dev && m.Dev->IsConnected())
            guarded("disconnecting", [&] { m.Dev->Disconnect(); });
        return rc;
    }
    if (const int rc = makeModel(m, type, link, info); rc != Ok)
        return rc;
    Q_UNUSED(where);
    int rc = Failed;
    try {
        if (command == QLatin1String("pull"))
            rc = pull(m, args);
        else if (command == QLatin1String("set"))
            rc = set(m, args);
        else
            rc = watch(m, args);
    } catch (...) {
        // The model goes with the exception: leave the unit first, as on the normal way out.
        if (m.Dev->IsConnected())
            guarded("disconnecting", [&] { m.Dev->Disconnect(); });
        throw;
    }
    if (m.Dev->IsConnected())
        guarded("disconnecting", [&] { m.Dev->Disconnect(); });
    return rc;
}

} // namespace cli::unitmodel
