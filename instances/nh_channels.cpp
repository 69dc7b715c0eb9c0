/*
 * Holds the channels of a processor instance. TChannel keeps a channel's name, its clipboard
 * format and the blocks that process it, and it saves and loads those blocks as XML. THasChannels
 * owns the input and output slot arrays plus one ctOthers channel, serves names through
 * Input<n>.Name and Output<n>.Name keys, and reacts to the owner's rename, connection and
 * synchronization messages. A rename flows from SetChName as MsgChannelNameChanged on the owner's
 * server to THasChannels' handler and then to ChannelNameChanged, which in TOSCHasChannels sends
 * the name to the device. Received OSC names come back through ReceiveName with transmission
 * muted.
 */
#include "instances/nh_channels.h"

#include "devices/vexo_oscdevice.h"
#include "osc/intf_osc_server.h"
#include "plandek_version.h"

#include <QCoreApplication>

namespace {

// Wraps the name in the Qt Windows MIME form, so "ChInput" gives
// application/x-qt-windows-mime;value="ChInput".
QString clipboardFormatName(const QString& name)
{
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(name);
}

// Received renames are applied with the delivering server's transmission off.
class TNoEcho {
public:
    // Saves the server's current AllowTx and turns transmission off, and the destructor restores
    // the saved value, so nothing goes out through that server while the guard lives. With a null
    // server it does nothing.
    explicit TNoEcho(IOSCServer* s) : FServer(s)
    {
        if (FServer) {
            FOld = FServer->AllowTx();
            FServer->SetAllowTx(false);
        }
    }
    ~TNoEcho()
    {
        if (FServer)
            FServer->SetAllowTx(FOld);
    }

private:
    IOSCServer* FServer;
    bool FOld = true;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// TChannel

TChannel::TChannel(IInstance* owner, IGain* gain, int index, TChannelType type, bool hasHWMute)
    : FGain(gain), FIndex(index), FType(type), FHasHWMute(hasHWMute), FInstOwner(owner)
{
    // Only input and output channels get a clipboard format here; a ctOthers channel keeps an
    // empty one until RenewClipboardFormat is called.
    if (type == ctInput)
        FClipboardFormat = clipboardFormatName(QStringLiteral("ChInput"));
    else if (type == ctOutput)
        FClipboardFormat = clipboardFormatName(QStringLiteral("ChOutput"));
    FChName = DefaultName();
}

void TChannel::BeforeDestruction()
{
    // Clear runs first, so every listed block's message server drops this channel's handlers
    // before the base teardown.
    Clear();
    TKanduObject::BeforeDestruction();
}

QString TChannel::DefaultName() const
{
    // Numbering is one-based, so index 0 shows as "Input 1"; other channel types have no default
    // name.
    if (FType == ctInput)
        return QCoreApplication::translate("Channels", "Input") + QLatin1Char(' ') + QString::number(FIndex + 1);
    if (FType == ctOutput)
        return QCoreApplication::translate("Channels", "Output") + QLatin1Char(' ') + QString::number(FIndex + 1);
    return QString();
}

TClipboardFormat TChannel::RenewClipboardFormat(const QString& name)
{
    FClipboardFormat = clipboardFormatName(name);
    return FClipboardFormat;
}

IInstance* TChannel::getChannelBlocks(int index) const
{
    // An index out of range gives null instead of failing.
    if (index < 0 || index >= int(FBlocks.size()))
        return nullptr;
    return FBlocks[size_t(index)];
}

void TChannel::SetChName(const QString& value)
{
    QString name = value;
    // An empty name resets inputs and outputs to their default, so they never carry an empty name;
    // for other types the empty name is kept.
    if (name.isEmpty() && (FType == ctInput || FType == ctOutput))
        name = DefaultName();
    // An unchanged name returns before the notification, so setting the same name again sends no
    // second message.
    if (name == FChName)
        return;
    FChName = name;
    // Without an owner the name still changes, but no message is sent.
    if (FInstOwner)
        FInstOwner->GetMsgServer()->NotifyMsg(this, MsgChannelNameChanged, {Ref<TKanduObject>(this)});
}

void TChannel::AddBlock(IInstance* block)
{
    // Null and already listed blocks are ignored, so each block appears once and registers one
    // handler.
    if (!block || std::find(FBlocks.begin(), FBlocks.end(), block) != FBlocks.end())
        return;
    FBlocks.push_back(block);
    // When the block announces its destruction, it is removed from the list, so FBlocks never
    // keeps a destroyed block. The handler is owned by this, which lets DeleteBlock remove it with
    // UnregisterMsgOwner.
    block->GetMsgServer()->RegisterMsgHandler(
        MsgInstanceDestroying, [this, block](IMsgServer&, const QUuid&, void*, const TMsgParams&) { DeleteBlock(block); }, this);
}

void TChannel::DeleteBlock(IInstance* block)
{
    auto it = std::find(FBlocks.begin(), FBlocks.end(), block);
    if (it == FBlocks.end())
        return;
    FBlocks.erase(it);
    // A block may be listed by one channel once; its server forgets this channel.
    block->GetMsgServer()->UnregisterMsgOwner(this);
}

void TChannel::Clear()
{
    // Deletes from the back; each DeleteBlock erases one entry, so the loop ends when the list is
    // empty.
    while (!FBlocks.empty())
        DeleteBlock(FBlocks.back());
}

void TChannel::SaveToXML(const Ref<IXMLNode>& node)
{
    // BlockCount is written so that LoadFromXML can refuse a channel whose block count differs.
    node->AddAttribute(QStringLiteral("BlockCount"))->SetAsInt(int(FBlocks.size()));
    Ref<IXMLNode> blocks = node->AddChild(QStringLiteral("Blocks"));
    for (size_t i = 0; i < FBlocks.size(); ++i) {
        // Elements are named Block0, Block1 and so on by position. A block that is not a
        // TKanduObject still gets its empty element, so positions line up on load.
        Ref<IXMLNode> e = blocks->AddChild(QStringLiteral("Block") + QString::number(i));
        auto* obj = dynamic_cast<TKanduObject*>(FBlocks[i]);
        if (!obj)
            continue;
        // A channeled block saves only this channel's part, chosen by index and type; any other
        // block saves its whole root object.
        if (Ref<IChanneledInstance> ch = obj->Query<IChanneledInstance>())
            ch->SaveChannelToXML(e, FIndex, FType);
        else
            SaveObjectToXML(e, obj->RootObject());
    }
}

void TChannel::LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version)
{
    if (!node)
        return;
    Ref<IXMLAttribute> count = node->Attribute(QStringLiteral("BlockCount"));
    // Channels are built by their device: only a matching structure is filled.
    if (!count || count->AsInt() != int(FBlocks.size()))
        return;
    Ref<IXMLNode> blocks = node->Child(QStringLiteral("Blocks"));
    if (!blocks)
        return;
    // Copied first: loading a block may change the list.
    const std::vector<IInstance*> list = FBlocks;
    for (size_t i = 0; i < list.size(); ++i) {
        Ref<IXMLNode> e = blocks->Child(QStringLiteral("Block") + QString::number(i));
        auto* obj = dynamic_cast<TKanduObject*>(list[i]);
        if (!e || !obj)
            continue;
        // Holds a reference to the block's root object while it loads.
        Ref<TKanduObject> keep(obj->RootObject());
        if (Ref<IChanneledInstance> ch = obj->Query<IChanneledInstance>())
            ch->LoadChannelFromXML(e, FIndex, version, FType);
        else
            LoadObjectFromXML(e, keep.get(), version);
    }
}

QByteArray CopyChannelToBytes(IChannel& channel)
{
    auto* obj = dynamic_cast<TKanduObject*>(&channel);
    // A channel that is not a TKanduObject copies as empty bytes.
    if (!obj)
        return {};
    Ref<IXMLNode> node = NewXMLNode();
    node->SetNodeName(QStringLiteral("Channel"));
    SaveObjectToXML(node, obj);
    return node->SaveToBytes();
}

void PasteChannelFromBytes(IChannel& channel, const QByteArray& bytes)
{
    auto* obj = dynamic_cast<TKanduObject*>(&channel);
    if (!obj)
        return;
    Ref<IXMLNode> node = NewXMLNode();
    // If the bytes are not readable XML, LoadFromBytes throws here and nothing reaches the
    // channel.
    node->LoadFromBytes(bytes);
    // Pasted data is always read as written by the running version, whatever version produced it.
    const TVersion running = {PLANDEK_VERSION_MAJOR, PLANDEK_VERSION_MINOR, PLANDEK_VERSION_PATCH, PLANDEK_VERSION_TWEAK};
    LoadObjectFromXML(node, obj, running);
}

// ---------------------------------------------------------------------------------------------
// THasChannels

THasChannels::THasChannels(TKanduObject* controller, IInstance* owner, int nInputs, int nOutputs)
    : TKanduObject(controller), FInstOwner(owner)
{
    // Counts are clamped to 0..256, so -3 gives no inputs and 1000 gives 256. Slots stay null
    // until CreateChannel fills them.
    FInputChannels.resize(size_t(std::clamp(nInputs, 0, 256)));
    FChannels.resize(size_t(std::clamp(nOutputs, 0, 256)));
}

void THasChannels::AfterConstructionSafe()
{
    // Without an owner no handlers are registered, so rename, connection and synchronization
    // messages are never seen.
    if (!FInstOwner)
        return;
    // Kept so that BeforeDestruction can unregister every handler that this object owns.
    FOwnerServer = FInstOwner->GetMsgServer();
    FOwnerServer->RegisterMsgHandler(
        MsgChannelNameChanged,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
            Ref<TKanduObject> o = MsgParam<Ref<TKanduObject>>(p, 0);
            // Only renames whose object is a channel are passed on to ChannelNameChanged.
            if (auto* ch = dynamic_cast<IChannel*>(o.get()))
                ChannelNameChanged(ch);
        },
        this);
    FOwnerServer->RegisterMsgHandler(
        MsgDeviceConnectionChanged,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
            Ref<IDevice> d = Query<IDevice>();
            // The unit's names are asked for; they arrive as renames (no waiting here).
            if (d && d->IsConnected() && !(d->State() & dsSyncLocal))
                NamesRequested();
        },
        this);
    FOwnerServer->RegisterMsgHandler(
        MsgDeviceSynchronized,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
            // After synchronization every existing channel goes through ChannelNameChanged as if
            // renamed, outputs first and then inputs; null slots are skipped.
            for (const Ref<IChannel>& c : FChannels)
                if (c)
                    ChannelNameChanged(c.get());
            for (const Ref<IChannel>& c : FInputChannels)
                if (c)
                    ChannelNameChanged(c.get());
        },
        this);
}

void THasChannels::BeforeDestruction()
{
    if (FOwnerServer)
        FOwnerServer->UnregisterMsgOwner(this);
    TKanduObject::BeforeDestruction();
}

Ref<IChannel> THasChannels::getOutputs(int index) const
{
    // Outputs live in FChannels and inputs in FInputChannels; an index out of range gives an empty
    // Ref.
    return index >= 0 && index < int(FChannels.size()) ? FChannels[size_t(index)] : Ref<IChannel>();
}

Ref<IChannel> THasChannels::getInputs(int index) const
{
    return index >= 0 && index < int(FInputChannels.size()) ? FInputChannels[size_t(index)] : Ref<IChannel>();
}

Ref<IChannel> THasChannels::CreateChannel(IGain* gain, int index, TChannelType type, bool hasHWMute)
{
    // The channel is built before the index is checked, so an index out of range returns empty and
    // the new channel is not kept.
    Ref<IChannel> c(Make<TChannel>(FInstOwner, gain, index, type, hasHWMute));
    switch (type) {
    case ctInput:
        if (index < 0 || index >= int(FInputChannels.size()))
            return {};
        FInputChannels[size_t(index)] = c;
        break;
    case ctOutput:
        if (index < 0 || index >= int(FChannels.size()))
            return {};
        FChannels[size_t(index)] = c;
        break;
    case ctOthers:
        // There is only one ctOthers slot: a later call replaces it, and its index is not checked.
        FOthers = c;
        break;
    default:
        return {};
    }
    return c;
}

void THasChannels::SaveToXML(const Ref<IXMLNode>& node)
{
    SaveChannelNames(*this, node);
}

void THasChannels::LoadFromXML(const Ref<IXMLNode>& node, const TVersion&)
{
    LoadChannelNames(*this, node);
}

void SaveChannelNames(IHasChannels& channels, const Ref<IXMLNode>& node)
{
    Ref<IXMLNode> e = node->AddChild(QStringLiteral("Channels"));
    e->AddAttribute(QStringLiteral("InputCount"))->SetAsInt(channels.GetNInputs());
    e->AddAttribute(QStringLiteral("OutputCount"))->SetAsInt(channels.GetNOutputs());
    Ref<IXMLNode> ins = e->AddChild(QStringLiteral("Inputs"));
    // Null slots are skipped, so InputName<i> attributes can have gaps while InputCount still
    // gives the full count.
    for (int i = 0; i < channels.GetNInputs(); ++i)
        if (Ref<IChannel> c = channels.getInputs(i))
            ins->AddAttribute(QStringLiteral("InputName") + QString::number(i))->SetAsStr(c->GetChName());
    Ref<IXMLNode> outs = e->AddChild(QStringLiteral("Outputs"));
    for (int i = 0; i < channels.GetNOutputs(); ++i)
        if (Ref<IChannel> c = channels.getOutputs(i))
            outs->AddAttribute(QStringLiteral("OutputName") + QString::number(i))->SetAsStr(c->GetChName());
}

void LoadChannelNames(IHasChannels& channels, const Ref<IXMLNode>& node)
{
    Ref<IXMLNode> e = node ? node->Child(QStringLiteral("Channels")) : Ref<IXMLNode>();
    if (!e)
        return;
    auto load = [&](const char* countName, const char* listName, const char* itemName, int current, bool inputs) {
        Ref<IXMLAttribute> count = e->Attribute(QLatin1String(countName));
        Ref<IXMLNode> list = e->Child(QLatin1String(listName));
        if (!count || !list)
            return;
        // Reads no more names than this object has channels: a file with 8 outputs loaded into 4
        // sets names 0 to 3 and ignores the rest. A missing attribute or a null slot leaves that
        // channel unchanged.
        const int n = std::min(count->AsInt(), current);
        for (int i = 0; i < n; ++i) {
            Ref<IXMLAttribute> a = list->Attribute(QLatin1String(itemName) + QString::number(i));
            Ref<IChannel> c = inputs ? channels.getInputs(i) : channels.getOutputs(i);
            // Goes through SetChName, so an empty stored name becomes the default and each real
            // change sends a notification.
            if (a && c)
                c->SetChName(a->AsStr());
        }
    };
    load("InputCount", "Inputs", "InputName", channels.GetNInputs(), true);
    load("OutputCount", "Outputs", "OutputName", channels.GetNOutputs(), false);
}

IChannel* THasChannels::ChannelOfKey(const QString& key) const
{
    QString prefix, rest;
    int n = 0;
    if (!keys::SplitItem(key, prefix, n, rest) || rest != QLatin1String("Name"))
        return nullptr;
    // Key numbers are one-based, so "Input3.Name" maps to input index 2; number 0 or one past the
    // count gives null through getInputs.
    if (prefix == QLatin1String("Input"))
        return getInputs(n - 1).get();
    if (prefix == QLatin1String("Output"))
        return getOutputs(n - 1).get();
    return nullptr;
}

QStringList THasChannels::KeyList() const
{
    QStringList list;
    // Keys are listed only for channels that exist, numbered from 1 to match ChannelOfKey.
    for (int i = 0; i < GetNInputs(); ++i)
        if (FInputChannels[size_t(i)])
            list << QStringLiteral("Input%1.Name").arg(i + 1);
    for (int i = 0; i < GetNOutputs(); ++i)
        if (FChannels[size_t(i)])
            list << QStringLiteral("Output%1.Name").arg(i + 1);
    return list;
}

std::optional<TKeyKind> THasChannels::KeyKind(const QString& key) const
{
    return ChannelOfKey(key) ? std::optional<TKeyKind>(kkText) : std::nullopt;
}

std::optional<TKeyValue> THasChannels::KeyRead(const QString& key) const
{
    IChannel* c = ChannelOfKey(key);
    return c ? std::optional<TKeyValue>(TKeyValue(c->GetChName())) : std::nullopt;
}

QString THasChannels::KeyCheck(const QString& key, const TKeyValue& value) const
{
    if (!ChannelOfKey(key))
        return QStringLiteral("unknown key");
    // The key is checked first, so an unknown key is reported even when the value is also of the
    // wrong type.
    return std::holds_alternative<QString>(value) ? QString() : QStringLiteral("text expected");
}

void THasChannels::KeyWrite(const TKeyPairs& pairs)
{
    // Pairs with an unknown key or a value that is not text are skipped silently; KeyCheck is
    // where they are reported.
    for (const auto& [key, value] : pairs)
        if (IChannel* c = ChannelOfKey(key))
            if (const QString* s = std::get_if<QString>(&value))
                c->SetChName(*s);
}

Ref<IHasChannels> CreateHasChannels(TKanduObject* controller, IInstance* owner, int nInputs, int nOutputs)
{
    return Ref<IHasChannels>(New<THasChannels>(controller, owner, nInputs, nOutputs));
}

// ---------------------------------------------------------------------------------------------
// TOSCHasChannels

TOSCHasChannels::TOSCHasChannels(TKanduObject* controller, IInstance* owner, int nInputs, int nOutputs)
    : THasChannels(controller, owner, nInputs, nOutputs)
{
}

void TOSCHasChannels::AfterConstructionSafe()
{
    THasChannels::AfterConstructionSafe();
    // While the root is still being created, registration waits for ControllerConstructed;
    // otherwise it happens now. FRegistered makes any second call a no-op.
    if (!(RootStatus() & ioCreating))
        RegisterReceivers();
}

void TOSCHasChannels::ControllerConstructed()
{
    RegisterReceivers();
}

void TOSCHasChannels::RegisterReceivers()
{
    if (FRegistered)
        return;
    Ref<IOSCMethodReceiverDefault> receiver = Query<IOSCMethodReceiverDefault>();
    // Without a default receiver nothing is registered and FRegistered stays false, so a later
    // call can try again.
    if (!receiver)
        return;
    FRegistered = true;
    receiver->AddOSCMethod(OSCChannels::SetInputName,
                           [this](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveName(s, ctInput, m); });
    receiver->AddOSCMethod(OSCChannels::SetOutputName,
                           [this](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveName(s, ctOutput, m); });
}

void TOSCHasChannels::ReceiveName(IOSCServer* server, TChannelType type, const Ref<IOSCMethod>& method)
{
    if (!method || method->OSCParameterCount() < 1)
        return;
    const TOSCMethodFootprint& f = type == ctInput ? OSCChannels::SetInputName : OSCChannels::SetOutputName;
    bool ok = false;
    // The channel number is the first name parameter of the received address and is one-based: "3"
    // targets index 2. Text that is not a number leaves ok false and the message is dropped.
    const int k = method->getNameParametersRx(f, 0).toInt(&ok);
    Ref<IChannel> c = type == ctInput ? getInputs(k - 1) : getOutputs(k - 1);
    if (!ok || k < 1 || !c)
        return;
    // Transmission is off on the server that delivered the message while the rename runs, so the
    // send that ChannelNameChanged triggers does not go out through that server.
    TNoEcho off(server);
    c->SetChName(method->OSCParameters(0)->AsString());
}

void TOSCHasChannels::ChannelNameChanged(IChannel* channel)
{
    // Renames of a ctOthers channel are never sent.
    if (!channel || (channel->GetChType() != ctInput && channel->GetChType() != ctOutput))
        return;
    Ref<IOSCDevice> device = Query<IOSCDevice>();
    if (!device)
        return;
    Ref<IOSCMethod> m = NewOSCMethod();
    // The address takes the one-based channel number, and the name goes in as the first argument.
    m->FromFootprint(channel->GetChType() == ctInput ? OSCChannels::SetInputName : OSCChannels::SetOutputName,
                     {QString::number(channel->GetChIndex() + 1)});
    m->OSCParameters(0)->SetAsString(channel->GetChName());
    device->SendMethods({m});
}

void TOSCHasChannels::NamesRequested()
{
    if (Ref<IOSCDevice> device = Query<IOSCDevice>()) {
        Ref<IOSCMethod> m = NewOSCMethod();
        m->FromFootprint(OSCChannels::GetNames);
        device->SendMethods({m});
    }
}

Ref<IHasChannels> CreateOSCHasChannels(TKanduObject* controller, IInstance* owner, int nInputs, int nOutputs)
{
    return Ref<IHasChannels>(New<TOSCHasChannels>(controller, owner, nInputs, nOutputs));
}
