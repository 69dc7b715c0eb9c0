// A processor's unit-facing parts besides its blocks: the preset store and the whole-preset
// push, receive gates, lock flags, meters and hardware mutes, and the connection notice.

#include "models/processor/processor.h"

#include "devices/vexo_oscpreseteable.h"
#include "devices/vexo_preseteable.h"
#include "dsp/gains_osc.h"
#include "dsp/mixer.h"
#include "instances/nh_instance_block.h"

#include <QTimer>

#include <cmath>
#include <optional>

void TProcessorContext::AddReceiver(const TOSCMethodFootprint& footprint, TOSCCallBack callback)
{
    TProcessor* p = Processor;
    const char* address = footprint.Address;
    Receiver->AddOSCMethod(footprint, [p, address, callback](IOSCServer* s, const Ref<IOSCMethod>& m) {
        if (p->Accepts(address))
            callback(s, m);
    });
}

bool TProcessor::LiveMode() const
{
    if (FStore)
        return FStore->LiveMode();
    // A store may also be given to a model that has none of its own, as a member added later.
    // Members only come while the aggregate lives (they go with it), so the search is made
    // again only when their number changed.
    auto* self = const_cast<TProcessor*>(this);
    if (Controller() || self->Members().size() != FStoreSearchedAt) {
        FFoundStore = self->Query<IPreseteable>().get();
        FStoreSearchedAt = Controller() ? SIZE_MAX : self->Members().size();
    }
    return FFoundStore ? FFoundStore->LiveMode() : true;
}

bool TProcessor::Accepts(const char* address) const
{
    for (const TProcessorReceive& r : FTable.Receive)
        if (r.Gate == rgLiveOnly && r.Address == QLatin1String(address))
            return LiveMode();
    return true;
}

std::vector<Ref<IOSCMethod>> TProcessor::WholePreset() const
{
    std::vector<Ref<IOSCMethod>> out;
    for (const QString& name : FTable.Push) {
        for (size_t b = 0; b < FBlocks.size(); ++b) {
            if (FTable.Blocks[b].Name != name || !FTable.Blocks[b].Whole)
                continue;
            for (Ref<IOSCMethod>& m : FTable.Blocks[b].Whole(FBlocks[b].get()))
                if (m)
                    out.push_back(std::move(m));
        }
    }
    const bool live = LiveMode();
    for (const Ref<IOSCMethod>& m : out)
        if (m->OSCParameterCount() > 0)
            m->OSCParameters(0)->SetAsBool(live);
    return out;
}

std::vector<QByteArray> TProcessor::AnswerAddresses() const
{
    std::vector<QByteArray> out;
    for (const Ref<IOSCMethod>& m : WholePreset()) {
        QByteArray a = m->OSCMethodAddress();
        if (!a.endsWith("/eq/init"))
            out.push_back(std::move(a));
    }
    return out;
}

bool TProcessor::SendWholePreset()
{
    if (!FDevice)
        return false;
    Ref<IOSCServer> server = FDevice->OSCServer();
    std::vector<Ref<IOSCMethod>> all = WholePreset();
    if (!server || all.empty())
        return false;
    // Queued behind any paced change still waiting, then sent without pauses.
    return server->OSCSendPaced(all, 0);
}

void TProcessor::ConnectStore()
{
    auto* instance = dynamic_cast<IKanduFullUpdate*>(FContent->Instance());
    if (auto* store = dynamic_cast<TPreseteable*>(FStore))
        store->BindPresetInstance(instance);
    else
        for (int i = 0; i <= FStore->PresetsCount(); ++i)
            FStore->getPresets(i)->SetPresetInstance(instance);
    FStore->MsgServer()->RegisterMsgHandler(
        MsgPresetDownloadRequest,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) { SendWholePreset(); }, this);
    // A retrieve ends as soon as the unit's answer holds every value.
    if (auto* osc = dynamic_cast<TOSCPreseteable*>(FStore)) {
        std::weak_ptr<bool> alive = FAlive;
        osc->SetAnswerAddresses([this, alive] {
            auto a = alive.lock();
            return a && *a ? AnswerAddresses() : std::vector<QByteArray>();
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Locks

const TProcessorLock* TProcessor::LockOf(const QString& blockName) const
{
    for (const TProcessorLock& l : FTable.Locks)
        for (const QString& pattern : l.Blocks) {
            const bool match = pattern.endsWith(QLatin1Char('*')) ? blockName.startsWith(pattern.chopped(1))
                                                                   : blockName == pattern;
            if (match)
                return &l;
        }
    return nullptr;
}

void TProcessor::ConnectLocks()
{
    if (FTable.Locks.empty())
        return;
    // The device sends itself first; the flag word is the first number after it.
    auto handler = [this](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
        for (const TMsgParam& v : p)
            if (const int64_t* flags = std::get_if<int64_t>(&v)) {
                ApplyLockFlags(uint32_t(*flags));
                return;
            }
    };
    FMsgServer->RegisterMsgHandler(MsgDevicePasswordFlagsChanged, handler, this);
    FMsgServer->RegisterMsgHandler(MsgDevicePasswordSet, handler, this);
}

void TProcessor::ApplyLockFlags(uint32_t flags)
{
    // A pass that is running is not re-entered: the newer word waits for it.
    if (FInLocks) {
        FPendingFlags = flags;
        FLocksPending = true;
        return;
    }
    FInLocks = true;
    std::optional<uint32_t> writeBack;
    for (;;) {
        const uint32_t normalised = FTable.StorePair.Normalised(flags);
        if (normalised != flags) {
            // Nothing is locked until the normalised word comes back.
            writeBack = normalised;
        } else {
            writeBack.reset();
            FLockFlags = flags;
            for (size_t b = 0; b < FBlocks.size(); ++b)
                if (const TProcessorLock* l = LockOf(FTable.Blocks[b].Name))
                    FBlocks[b]->Query<IInstance>()->SetIsLocked((flags & l->Bit) != 0);
        }
        if (!FLocksPending)
            break;
        FLocksPending = false;
        flags = FPendingFlags;
    }
    FInLocks = false;
    // Written back after the running pass and outside the notice being handled (a handler is
    // not re-entered, so a write from inside would never come back to us), and only if the
    // device still reports the word that asked for it.
    if (writeBack) {
        std::weak_ptr<bool> alive = FAlive;
        const uint32_t asked = flags;
        const uint32_t value = *writeBack;
        QTimer::singleShot(0, [this, alive, asked, value] {
            if (alive.lock() && FDevice && FDevice->PasswordFlags() == asked)
                FDevice->SetPasswordFlags(value);
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Meters, hardware mutes, connection

void TProcessor::ConnectMeters()
{
    std::weak_ptr<bool> alive = FAlive;
    FMsgServer->RegisterMsgHandler(
        MsgDeviceConnectionChanged, [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) { OnConnectionChanged(); },
        this);
    if (!FTable.Meters)
        return;
    const TOSCMethodFootprint answer{FTable.Meters.Answer, FTable.Meters.AnswerTypes};
    FDevice->MethodsReceiver()->AddOSCMethod(answer, [this, alive](IOSCServer* s, const Ref<IOSCMethod>& m) {
        if (alive.lock())
            ApplyLevels(s, m);
    });
    FLevelsTimer = std::make_unique<QTimer>();
    FLevelsTimer->setInterval(std::max(1, FTable.Meters.PeriodMs));
    QObject::connect(FLevelsTimer.get(), &QTimer::timeout, [this, alive] {
        if (alive.lock())
            PollMeters();
    });
    FLevelsTimer->start();
}

void TProcessor::OnConnectionChanged()
{
    if (!FDevice || (FDevice->State() & dsIsSynchronizing))
        return;
    // No pause here: a message handler never waits; the paced queue keeps what follows apart.
    const TOSCMethodFootprint& f = FDevice->IsConnected() ? OSCGeneral::Add : OSCGeneral::Del;
    FDevice->SendMethods({BuildOSCMethod(f, {int32_t(0)})});
}

bool TProcessor::PollMeters()
{
    if (!FTable.Meters || !FDevice || !FDevice->IsConnected())
        return false;
    const TOSCMethodFootprint request{FTable.Meters.Request, ""};
    if (!FDevice->SendMethods({BuildOSCMethod(request, {})}))
        return false;
    ++FMeterRequests;
    return true;
}

void TProcessor::ApplyLevels(IOSCServer*, const Ref<IOSCMethod>& method)
{
    const int n = FTable.Inputs + FTable.Outputs;
    if (!method || method->OSCParameterCount() != n + 1)
        return;
    const uint32_t mask = method->OSCParameters(n)->AsUInt();
    for (int k = 0; k < n; ++k) {
        const bool input = k < FTable.Inputs;
        Ref<IChannel> ch = input ? FChannels->getInputs(k) : FChannels->getOutputs(k - FTable.Inputs);
        if (!ch)
            continue;
        // A level that is not a number leaves the meter as it was; the mute still applies.
        const float level = method->OSCParameters(k)->AsFloat();
        if (std::isfinite(level))
            ch->SetChSignalLevel(level);
        ch->SetChHWMute(k < 32 && (mask >> k) & 1u);
    }
}

bool TProcessor::SendHardwareMutes(uint32_t mask)
{
    if (!FTable.Meters || !FDevice)
        return false;
    const int n = FTable.Inputs + FTable.Outputs;
    std::vector<TOSCArg> args(size_t(n), TOSCArg(0.0f));
    args.push_back(int32_t(mask));
    return FDevice->SendMethods({BuildOSCMethod({FTable.Meters.Answer, FTable.Meters.AnswerTypes}, args)});
}

// ---------------------------------------------------------------------------------------------
// Channel names and the pins of one block follow each other.

void TProcessor::ConnectRenames()
{
    if (FTable.PinsNamedAfterChannels.isEmpty())
        return;
    TKanduObject* block = BlockByName(FTable.PinsNamedAfterChannels);
    Ref<IInstBlock> pins = block ? block->Query<IInstBlock>() : nullptr;
    auto* base = dynamic_cast<TBlockBase*>(block);
    if (!pins || !base)
        return;
    IInstBlock* pinsOf = pins.get();
    FMsgServer->RegisterMsgHandler(
        MsgChannelNameChanged,
        [this, pinsOf](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
            Ref<TKanduObject> o = MsgParam<Ref<TKanduObject>>(p, 0);
            Ref<IChannel> ch = o ? o->Query<IChannel>() : nullptr;
            if (!ch || FRenaming || (ch->GetChType() != ctInput && ch->GetChType() != ctOutput))
                return;
            if (Ref<IPin> pin = pinsOf->getPins(ch->GetChType() == ctInput ? 0 : 1, ch->GetChIndex())) {
                FRenaming = true;
                pin->SetPinName(ch->GetChName());
                FRenaming = false;
            }
        },
        this);
    base->MsgServer()->RegisterMsgHandler(
        MsgPinNameChanged,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
            Ref<TKanduObject> o = MsgParam<Ref<TKanduObject>>(p, 0);
            Ref<IPin> pin = o ? o->Query<IPin>() : nullptr;
            if (!pin || FRenaming)
                return;
            Ref<IChannel> ch = pin->GetDirection() == 0 ? FChannels->getInputs(pin->GetNumber())
                                                         : FChannels->getOutputs(pin->GetNumber());
            if (ch && ch->GetChName() != pin->GetPinName()) {
                FRenaming = true;
                ch->SetChName(pin->GetPinName());
                FRenaming = false;
            }
        },
        this);
}
