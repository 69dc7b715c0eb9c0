/*
 * Two view-models bound to a device instance. Each owns a private key object, used as the
 * message-owner handle: Bind unregisters everything under that key from the old owner's message
 * server and registers handlers on the new one. The editor copies the Ethernet interface into text
 * fields (Refill), writes checked edits back (Apply), and copies or pastes the whole device as XML
 * under a clipboard format for its type. The info panel computes status text, colour, IP and sync
 * flag in Refresh. Both signal each change through Changed, which calls OnChanged.
 */
#include "app/model/connection_panels.h"

#include "app/model/globals_intf.h"
#include "app/model/presets_panel.h"
#include "core/xml_persist.h"
#include "devices/ipinfo.h"
#include "devices/vexo_preseteable.h"
#include "core/resstrings.h"

namespace {

// Instances of this type serve only as a unique owner key for message handlers.
class TConnectionPanelKey : public TKanduObject {
    KANDU_OBJECT("TConnectionPanelKey")
protected:
    TConnectionPanelKey() : TKanduObject(nullptr) {}
};

TKanduObject* objectOf(IInstance* instance) { return dynamic_cast<TKanduObject*>(instance); }

void leave(IInstance* owner, const Ref<TKanduObject>& key)
{
    if (owner)
        if (Ref<IMsgServer> s = owner->GetMsgServer())
            s->UnregisterMsgOwner(key.get());
}

// Every handler is registered under key, so leave removes them all in one call. An owner without a
// message server gets no handlers.
void follow(IInstance* owner, const Ref<TKanduObject>& key, const std::vector<QUuid>& types, std::function<void()> fn)
{
    Ref<IMsgServer> s = owner ? owner->GetMsgServer() : nullptr;
    if (!s)
        return;
    for (const QUuid& type : types)
        s->RegisterMsgHandler(type, [fn](IMsgServer&, const QUuid&, void*, const TMsgParams&) { fn(); }, key.get());
}

QString badPaste(const QString& why)
{
    return rs("The clipboard does not hold a valid device: %1").arg(why);
}

} // namespace

QString DeviceClipboardFormat(TVexoDeviceType type)
{
    // The low 7 bits give the number: type 0x83 gives 3, so "PlandekDevice3". Numbers outside
    // 1..DeviceClipboardFormats give an empty format, which turns copy and paste off.
    const int number = type & 0x7F;
    if (number < 1 || number > DeviceClipboardFormats)
        return {};
    return QStringLiteral("PlandekDevice%1").arg(number);
}

Ref<IVexo_Media_Intf_Ethernet> EthernetOf(IInstance* owner)
{
    // Null unless the owner is a device with an Ethernet interface.
    Ref<IDevice> device = Supports<IDevice>(objectOf(owner));
    if (!device)
        return nullptr;
    Ref<IVexo_Media_Intf> intf = device->getHwIntfByMedia(QStringLiteral("Ethernet"));
    return Supports<IVexo_Media_Intf_Ethernet>(intf);
}

// ---------------------------------------------------------------------------------------------
// Connection editor

TConnectionEditPanel::TConnectionEditPanel(IClipboard* clipboard)
    : FClipboard(clipboard), FKey(Make<TConnectionPanelKey>())
{
}

TConnectionEditPanel::~TConnectionEditPanel()
{
    // Cleared first, so teardown never calls back into a view that may already be gone.
    OnChanged = nullptr;
    leave(FOwner, FKey);
}

void TConnectionEditPanel::Changed()
{
    if (OnChanged)
        OnChanged();
}

Ref<IDevice> TConnectionEditPanel::Device() const { return Supports<IDevice>(objectOf(FOwner)); }

void TConnectionEditPanel::Bind(IInstance* owner)
{
    // Rebinding the same owner changes nothing, so no handlers are registered twice.
    if (owner == FOwner)
        return;
    leave(FOwner, FKey);
    FOwner = owner;
    follow(FOwner, FKey, {MsgDeviceConnectionChanged}, [this] {
        Refill();
        Changed();
    });
    Refill();
    UpdateClipboardState();
    Changed();
}

void TConnectionEditPanel::Refill()
{
    Ref<IVexo_Media_Intf_Ethernet> eth = EthernetOf(FOwner);
    // Without Ethernet, the fields keep their previous values.
    if (!eth)
        return;
    // While the fields are being filled, any call to Apply or SetEnableAutoIP returns at once, so
    // the half-filled fields are never written back.
    FUpdatingNetworkInfo = true;
    const TIPPair auto_ = eth->getIPPair(0), manual = eth->getIPPair(1);
    LocalPort = QString::number(eth->LocalPort());
    ForeignPort = QString::number(eth->DevicePort());
    IPAuto = auto_.IP;
    SNMaskAuto = auto_.SubnetMask;
    EnableAutoIP = auto_.IsEnabled;
    IPManual = manual.IP;
    SNMaskManual = manual.SubnetMask;
    if (Ref<IVexo_Media_Intf> intf = Supports<IVexo_Media_Intf>(eth))
        MAC = intf->HardwareAddress();
    FUpdatingNetworkInfo = false;
}

bool TConnectionEditPanel::Apply()
{
    if (FUpdatingNetworkInfo)
        return false;
    Ref<IVexo_Media_Intf_Ethernet> eth = EthernetOf(FOwner);
    if (!eth)
        return false;
    // Both the manual address and the mask are checked before anything is written.
    if (!TIPInfo::IPToNum(IPManual) || !TIPInfo::IsValidSubnetMask(SNMaskManual)) {
        Prompt().ShowMessage(rs("Invalid IP or subnet mask."));
        return false;
    }
    // The port is checked with the addresses, before anything changes.
    bool ok = false;
    // Surrounding spaces are allowed; "70000", negative numbers and non-numeric text fail.
    const uint port = LocalPort.trimmed().toUInt(&ok);
    if (!ok || port > 65535) {
        Prompt().ShowMessage(rs("Invalid local port: %1").arg(LocalPort));
        return false;
    }
    // The port is written first, then the auto flag on pair 0 and the manual address and mask on
    // pair 1. The other fields of each pair are read back and kept.
    eth->SetLocalPort(quint16(port));
    TIPPair p0 = eth->getIPPair(0);
    p0.IsEnabled = EnableAutoIP;
    eth->setIPPair(0, p0);
    TIPPair p1 = eth->getIPPair(1);
    p1.IP = IPManual.trimmed();
    p1.SubnetMask = SNMaskManual.trimmed();
    eth->setIPPair(1, p1);
    Prompt().ShowMessage(rs("IP / Subnet mask changed! Please, restart your device in order to take effect the changes."));
    return true;
}

void TConnectionEditPanel::SetEnableAutoIP(bool enabled)
{
    if (FUpdatingNetworkInfo)
        return;
    // The flag is applied at once; if Apply refuses, the field still shows the new value.
    EnableAutoIP = enabled;
    Apply();
    Changed();
}

// Throws away unapplied edits of port, manual IP and mask by reloading them from the interface;
// the auto fields are left untouched.
void TConnectionEditPanel::LeaveField()
{
    Ref<IVexo_Media_Intf_Ethernet> eth = EthernetOf(FOwner);
    if (!eth)
        return;
    FUpdatingNetworkInfo = true;
    LocalPort = QString::number(eth->LocalPort());
    IPManual = eth->getIPPair(1).IP;
    SNMaskManual = eth->getIPPair(1).SubnetMask;
    FUpdatingNetworkInfo = false;
    Changed();
}

void TConnectionEditPanel::UpdateClipboardState()
{
    Ref<IDevice> device = Device();
    const QString format = device ? DeviceClipboardFormat(device->DevType()) : QString();
    // Copy needs a format for the type and an IKanduObject; paste also needs the clipboard to hold
    // that format. Changed runs only when one of the flags flips.
    const bool copy = !format.isEmpty() && Supports<IKanduObject>(objectOf(FOwner));
    const bool paste = copy && FClipboard && FClipboard->HasFormat(format);
    if (copy != CopyEnabled || paste != PasteEnabled) {
        CopyEnabled = copy;
        PasteEnabled = paste;
        Changed();
    }
}

void TConnectionEditPanel::CopyDevice()
{
    Ref<IDevice> device = Device();
    TKanduObject* object = objectOf(FOwner);
    if (!device || !object || !FClipboard)
        return;
    const QString format = DeviceClipboardFormat(device->DevType());
    if (format.isEmpty())
        return;
    Ref<IXMLNode> node = NewXMLNode();
    // The whole root object is saved, not only the owner.
    SaveObjectToXML(node, object->RootObject());
    FClipboard->SetBytes(format, node->SaveToBytes());
    UpdateClipboardState();
}

bool TConnectionEditPanel::PasteDevice()
{
    Ref<IDevice> device = Device();
    TKanduObject* object = objectOf(FOwner);
    if (!device || !object || !FClipboard)
        return false;
    const QString format = DeviceClipboardFormat(device->DevType());
    if (format.isEmpty() || !FClipboard->HasFormat(format))
        return false;
    if (Prompt().AskOkCancel(rs("This will replace all the device settings with the project device's ones. Are you sure?")) !=
        TPromptAnswer::Yes)
        return false;
    TKanduObject* root = object->RootObject();
    // The clipboard is read and checked whole before the device is touched: damaged data
    // leaves it connected and as it was.
    Ref<IXMLNode> node = NewXMLNode();
    try {
        node->LoadFromBytes(FClipboard->Data(format));
    } catch (const std::exception& e) {
        Prompt().ShowMessage(badPaste(QString::fromUtf8(e.what())));
        return false;
    }
    Ref<IXMLAttribute> cls = node->Attribute(QStringLiteral("Class"));
    // The Class attribute must match the root's class name, so data from another class under the
    // same format is refused.
    if (!cls || cls->AsStr() != root->className()) {
        Prompt().ShowMessage(badPaste(cls ? cls->AsStr() : QStringLiteral("no device")));
        return false;
    }
    // A snapshot of the current settings, used to restore the device if loading fails.
    Ref<IXMLNode> before = NewXMLNode();
    SaveObjectToXML(before, root);
    const bool wasConnected = device->IsConnected();
    // The device stays disconnected while its settings are replaced.
    device->Disconnect();
    try {
        LoadObjectFromXML(node, root, PanelProgramVersion());
    } catch (const std::exception& e) {
        // A load that failed part way puts the device back as it was.
        guarded("device restore", [&] { LoadObjectFromXML(before, root, TPreseteable::ProgramVersion()); });
        if (wasConnected)
            device->Connect();
        Prompt().ShowMessage(badPaste(QString::fromUtf8(e.what())));
        return false;
    }
    // After a good load, Connect is not called here; Synchronize(soLocal) is called with the
    // pasted settings.
    device->Synchronize(soLocal);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Connection status

TConnectionInfoPanel::TConnectionInfoPanel() : FKey(Make<TConnectionPanelKey>()) {}

TConnectionInfoPanel::~TConnectionInfoPanel()
{
    OnChanged = nullptr;
    leave(FOwner, FKey);
}

void TConnectionInfoPanel::Changed()
{
    if (OnChanged)
        OnChanged();
}

void TConnectionInfoPanel::Bind(IInstance* owner)
{
    if (owner == FOwner)
        return;
    leave(FOwner, FKey);
    FOwner = owner;
    follow(FOwner, FKey, {MsgDeviceConnectionChanged, MsgDevicePresetsChanged}, [this] { Refresh(); });
    Refresh();
}

void TConnectionInfoPanel::Refresh()
{
    Ref<IDevice> device = Supports<IDevice>(objectOf(FOwner));
    StatusText = device ? DeviceStateText(device) : QString();
    StatusColor = device ? DeviceStateColor(device) : TStateColor();
    // Stays "NOT CONNECTED" unless the device is connected and has Ethernet.
    IPText = QStringLiteral("NOT CONNECTED");
    if (device && device->IsConnected())
        if (Ref<IVexo_Media_Intf_Ethernet> eth = EthernetOf(FOwner))
            IPText = eth->IPPairUsed().IP;
    Ref<IPreseteable> store = Supports<IPreseteable>(objectOf(FOwner));
    // Only a preset store that reports itself unsynchronized sets the flag; non-preset owners
    // never do.
    LostSynchro = store && !store->Synchronized();
    Changed();
}

void TConnectionInfoPanel::ToggleReSynch(bool open)
{
    ReSynchOpen = open;
    Changed();
}

void TConnectionInfoPanel::Synchronize(TSynchronizationOption option)
{
    if (Ref<IDevice> device = Supports<IDevice>(objectOf(FOwner)))
        device->Synchronize(option);
    // The resynch choice closes after any request, even when there is no device.
    ReSynchOpen = false;
    Changed();
}

void TConnectionInfoPanel::SynchronizeFromDevice() { Synchronize(soDevice); }
void TConnectionInfoPanel::SynchronizeToDevice() { Synchronize(soLocal); }
