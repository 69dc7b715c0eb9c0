#pragma once
// The OSC device's base: identity, states and their rules, discovery data, messages, XML form.

#include "core/xml_intf.h"
#include "devices/intf_vexo.h"

#include <QString>

#include <memory>
#include <vector>

class TDevice : public TKanduObject, public IXMLPersist, public IDevice {
    KANDU_OBJECT("TDevice")
public:
    struct TDevVersions {
        uint8_t VHardware = 0;
        uint16_t VProt = 0;
        uint16_t VBoot = 0;
        QString VApp;
        // "VProt.VBoot.app", the application padded with ".0" up to three numbers.
        QString AsText() const;
    };

    // Firmware comparison by the device's rules: different part counts count as older.
    enum TVersionOrder { voOlder = -1, voEqual = 0, voNewer = 1 };
    static TVersionOrder CompareAppVersion(const QString& ADevice, const QString& AExpected);

    // IXMLPersist
    void SaveToXML(const Ref<IXMLNode>& ANode) override;
    void LoadFromXML(const Ref<IXMLNode>& ANode, const TVersion& AVersion) override;

    // IDevice
    Ref<IMsgServer> MsgServer() const override { return FMsgServer; }
    QString Name() const override { return FName; }
    void SetName(const QString& AName) override;
    double TimeStamp() const override { return FTimeStamp; }
    void SetTimeStamp(double AValue) override;
    QString NameType() const override { return FDevInfo.Name; }
    QString Group() const override { return FGroup; }
    void SetGroup(const QString& AGroup) override;
    void SetTxAllowed(bool AAllowed) override { DoSetTxAllowed(AAllowed); }
    bool TxAllowed() const override { return DoGetTxAllowed(); }
    QString SerialNumber() const override { return FSerialNumber; }
    void SetPassword(int32_t ACode, int32_t AFlags) override;
    uint32_t PasswordFlags() const override { return FPasswordFlags; }
    void SetPasswordFlags(uint32_t AFlags) override;
    void SetOptions(uint32_t AOptions) override;
    uint32_t Options() const override { return FOptions; }
    uint8_t VHardware() const override { return FVersions.VHardware; }
    uint16_t VProt() const override { return FVersions.VProt; }
    uint16_t VBoot() const override { return FVersions.VBoot; }
    QString VApp() const override { return FVersions.VApp; }
    QString VAppCurrent() const override { return FDevInfo.VAppCurrent; }
    void Reserved() override {}
    TVexoDeviceType DevType() const override { return FDevInfo.DevType; }
    int32_t MemoryState() const override { return FMemoryState; }
    bool Connect() override;
    void Disconnect() override;
    bool CanReachDevice() override;
    void Update() override {}
    void UpdateContinueFromOldVexoDevice() override;
    void Restart() override;
    void RecheckVersions() override;
    bool IsUpToDate() const override { return !(FDeviceState & (dsIsNotUpdated | dsIsSuperUpdated)); }
    bool IsUpdating() const override { return FDeviceState & dsIsUpdating; }
    bool IsRebooting() const override { return FDeviceState & dsIsRebooting; }
    bool IsConnectable() const override { return !(FDeviceState & dsIsNotConnectable); }
    bool IsConnectedElsewhere() const override { return false; }
    bool IsNotResponding() const override { return FDeviceState & dsIsNotResponding; }
    bool IsConnected() const override { return FDeviceState & dsIsConnected; }
    TDeviceState State() const override { return FDeviceState; }
    int StringsCount() const override { return int(FStrings.size()); }
    TStringPair getStringsPair(int AIndex) const override;
    QString getStringsValue(const QString& AField) const override;
    void RefreshFromNetwork(const TStringsData& AData) override;
    void Synchronize(TSynchronizationOption ASynchOption) override {}
    int HW_IntfCount() const override { return int(FIntfList.size()); }
    Ref<IVexo_Media_Intf> getHwIntf(int AIndex) const override;
    Ref<IVexo_Media_Intf> getHwIntfByMedia(const QString& AMediaName) const override;
    void AddHwIntf(const Ref<IVexo_Media_Intf>& AIntf) override { DoAddHwIntf(AIntf); }

    const TDevInfo& DevInfo() const { return FDevInfo; }
    const TDevVersions& Versions() const { return FVersions; }
    const TDevVersions& PrevVersion() const { return FPrevVersion; }
    uint32_t FlagsPassword() const { return FFlagsPassword; }

    // How long Restart waits for the unit to go down (ms); tests shorten it.
    static int RestartWaitMs;

protected:
    // AOwner becomes the controller when given; a null message server gets a new one.
    TDevice(TKanduObject* AOwner, const TDevInfo& AInfo, Ref<IMsgServer> AMsgServer = nullptr);
    void BeforeDestruction() override;

    // The virtual slots descendants override.
    virtual void DoSetOptions(uint32_t AValue);
    virtual void DoSetTxAllowed(bool) {}
    virtual bool DoGetTxAllowed() const { return true; }
    virtual void NameChanged() {}
    virtual void GroupChanged() {}
    virtual void TimeStampChanged();
    virtual void StateChanged();
    virtual void SendRestart() {}
    virtual void CustomNotice(int64_t AValue);
    virtual bool DoConnect() { return false; }
    virtual void DoDisconnect() {}
    virtual void ConnectionChanged();
    virtual void ApplyDiscoveryData(const TStringsData& AData);
    virtual bool DoCanReachDevice();
    virtual void DoAddHwIntf(const Ref<IVexo_Media_Intf>& AIntf);
    virtual void CheckVersions();
    virtual void CheckReachability();
    // The device's preset store when it has one (published with DevicePresetsChanged).
    virtual Ref<TKanduObject> PresetStore() { return nullptr; }

    // The one state setter: the state-changed hook runs only on a real change.
    void SetState(TDeviceState AState);
    void Include(TDeviceState AStates) { SetState(FDeviceState | AStates); }
    void Exclude(TDeviceState AStates) { SetState(TDeviceState(FDeviceState & ~AStates)); }
    Ref<TKanduObject> Self();
    void Publish(const QUuid& AType, TMsgParams AExtra = {});

    QString FName;
    QString FSerialNumber;
    QString FGroup;
    double FTimeStamp = 0;
    uint32_t FFlagsPassword = 0;
    Ref<IMsgServer> FMsgServer;
    uint32_t FPasswordFlags = 0;
    uint32_t FOptions = 0;
    std::vector<Ref<IVexo_Media_Intf>> FIntfList;
    TDeviceState FDeviceState = dsIsNotConnectable;
    TDevVersions FPrevVersion;
    TDevVersions FVersions;
    int32_t FMemoryState = 0;
    TStringsData FStrings;
    TDevInfo FDevInfo;

private:
    bool FTearingDown = false;
};

// The time stamp of a preset store travels as the 16 hex digits of the double's 8 bytes,
// least significant byte first. Answers false for anything but 16 hex digits.
bool TimeStampFromHex(const QString& AText, double& AValue);
QString TimeStampToHex(double AValue);
