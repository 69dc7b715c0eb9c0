#pragma once
// What the connection editor and the connection status panel of a device editor show and do,
// without widgets. Messages go through Prompt(); copy and paste through the clipboard given.

#include "app/model/clipboard_intf.h"
#include "devices/intf_vexo.h"
#include "instances/nh_intf.h"

#include <functional>

// The clipboard format of a whole device: "PlandekDevice" and the type code masked with 0x7F,
// for the numbers 1 to 51 that are registered; empty for any other code (such a device can be
// neither copied nor pasted).
QString DeviceClipboardFormat(TVexoDeviceType type);
inline constexpr int DeviceClipboardFormats = 51;

// The "Ethernet" connection of the owner's device, when it has one.
Ref<IVexo_Media_Intf_Ethernet> EthernetOf(IInstance* owner);

class TConnectionEditPanel {
public:
    explicit TConnectionEditPanel(IClipboard* clipboard = nullptr);
    ~TConnectionEditPanel();
    TConnectionEditPanel(const TConnectionEditPanel&) = delete;
    TConnectionEditPanel& operator=(const TConnectionEditPanel&) = delete;

    void Bind(IInstance* owner);
    IInstance* Owner() const { return FOwner; }
    void SetClipboard(IClipboard* clipboard) { FClipboard = clipboard; }
    std::function<void()> OnChanged;

    // The fields as shown; the widget writes the user's text into the editable ones.
    QString IPAuto, SNMaskAuto, IPManual, SNMaskManual, LocalPort, ForeignPort, MAC;
    bool EnableAutoIP = true;
    bool CopyEnabled = false;
    bool PasteEnabled = false;
    bool Updating() const { return FUpdatingNetworkInfo; }

    // Enter in an editable field or a change of "Enable Auto IP": checks every field first and
    // changes nothing when one is refused (false, after one message).
    bool Apply();
    void SetEnableAutoIP(bool enabled);
    // Leaving an editable field: text not confirmed with Enter is dropped.
    void LeaveField();
    void Refill();

    void CopyDevice();
    // False when nothing was replaced (cancelled, or the clipboard could not be read).
    bool PasteDevice();
    void UpdateClipboardState();

private:
    void Changed();
    Ref<IDevice> Device() const;
    IClipboard* FClipboard = nullptr;
    IInstance* FOwner = nullptr;
    Ref<TKanduObject> FKey;
    bool FUpdatingNetworkInfo = false;
};

class TConnectionInfoPanel {
public:
    TConnectionInfoPanel();
    ~TConnectionInfoPanel();
    TConnectionInfoPanel(const TConnectionInfoPanel&) = delete;
    TConnectionInfoPanel& operator=(const TConnectionInfoPanel&) = delete;

    void Bind(IInstance* owner);
    IInstance* Owner() const { return FOwner; }
    std::function<void()> OnChanged;

    QString StatusText;
    TStateColor StatusColor;
    QString IPText = QStringLiteral("NOT CONNECTED");
    bool LostSynchro = false;
    bool ReSynchOpen = false;

    void Refresh();
    void ToggleReSynch(bool open);
    // "Device" (read every preset from the unit) and "Local" (write every preset to it).
    void SynchronizeFromDevice();
    void SynchronizeToDevice();

private:
    void Changed();
    void Synchronize(TSynchronizationOption option);
    IInstance* FOwner = nullptr;
    Ref<TKanduObject> FKey;
};
