#pragma once
// The device layer's contracts: devices, their connections on each medium, the device server
// and the registry of device types. Implementations fill the factory slots at start-up.

#include "core/intf_messages.h"
#include "devices/system_mdnssd.h" // TStringPair

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct TOSCMethodFootprint;
struct IOSCServer;
struct IVexo_Media;
struct IVexo_Media_Intf;
struct IVexo_Server;

// ---------------------------------------------------------------------------------------------
// States, identity and type information

enum TDeviceStates : uint16_t {
    dsIsNotConnectable = 1,
    dsIsNotResponding = 2,
    dsIsNotUpdated = 4,
    dsIsSuperUpdated = 8,
    dsIsRefreshingFromNetwork = 16,
    dsIsUpdating = 32,
    dsIsRebooting = 64,
    dsIsConnected = 128,
    dsIsDisconnecting = 256,
    dsIsSynchronizing = 512,
    dsSyncLocal = 1024,
    dsSyncDevice = 2048,
    dsUpdateComesFromOldVexoDevice = 4096,
};
using TDeviceState = uint16_t;

enum TSynchronizationOption { soDevice, soLocal };

using TStringsData = std::vector<TStringPair>;
using TVexoDeviceType = uint8_t;

struct TDevInfo {
    TVexoDeviceType DevType = 0;
    QString Name;
    QString Description;
    QString DevGroup; // "kind;family;series"
    QString VAppCurrent;
    int32_t OSCMethodsCount = 0;
    const TOSCMethodFootprint* const* OSCMethods = nullptr;
};

struct TStateColor {
    uint8_t R = 0, G = 0, B = 0;
    friend bool operator==(const TStateColor&, const TStateColor&) = default;
};

// ---------------------------------------------------------------------------------------------
// Messages a device publishes (the first parameter is always the device)

inline constexpr QUuid MsgDeviceNameChanged = guid("{FFFFFFFF-0000-0001-0000-000000000000}");
inline constexpr QUuid MsgDeviceConnectionChanged = guid("{D19B6262-0000-0001-0000-000000000000}");
inline constexpr QUuid MsgDeviceMediaChanged = guid("{D19B6262-0000-0002-0000-000000000000}");
inline constexpr QUuid MsgDeviceStateChanged = guid("{D19B6262-0000-0003-0000-000000000000}");
inline constexpr QUuid MsgDeviceCustomNotice = guid("{D19B6262-0000-0005-0000-000000000000}");
inline constexpr QUuid MsgDevicePresetsChanged = guid("{D19B6262-0000-0006-0000-000000000000}");
inline constexpr QUuid MsgDevicePasswordSet = guid("{D19B6262-0000-0008-0000-000000000000}");
inline constexpr QUuid MsgDevicePasswordFlagsChanged = guid("{D19B6262-0000-0009-0000-000000000000}");
inline constexpr QUuid MsgDeviceOptionsChanged = guid("{D19B6262-0000-000A-0000-000000000000}");
inline constexpr QUuid MsgDeviceUpdateStarting = guid("{D19B6262-0000-000B-0000-000000000000}");
inline constexpr QUuid MsgDeviceUpdateFinished = guid("{D19B6262-0000-000C-0000-000000000000}");
inline constexpr QUuid MsgDeviceRefreshStarting = guid("{FFFFFFFE-0000-0004-0000-000000000000}");
inline constexpr QUuid MsgDeviceRefreshFinished = guid("{FFFFFFFE-0000-0003-0000-000000000000}");
inline constexpr QUuid MsgDeviceSynchronized = guid("{D19B6262-0001-000A-0000-000000000000}");

// ---------------------------------------------------------------------------------------------

struct IDevice {
    static constexpr QUuid IID = guid("{08CF6668-C8C8-4908-AD54-71EF96490DD2}");

    virtual Ref<IMsgServer> MsgServer() const = 0;
    virtual QString Name() const = 0;
    virtual void SetName(const QString& AName) = 0;
    virtual double TimeStamp() const = 0;
    virtual void SetTimeStamp(double AValue) = 0;
    virtual QString NameType() const = 0;
    virtual QString Group() const = 0;
    virtual void SetGroup(const QString& AGroup) = 0;
    virtual void SetTxAllowed(bool AAllowed) = 0;
    virtual bool TxAllowed() const = 0;
    virtual QString SerialNumber() const = 0;
    virtual void SetPassword(int32_t ACode, int32_t AFlags) = 0;
    virtual uint32_t PasswordFlags() const = 0;
    virtual void SetPasswordFlags(uint32_t AFlags) = 0;
    virtual void SetOptions(uint32_t AOptions) = 0;
    virtual uint32_t Options() const = 0;
    virtual uint8_t VHardware() const = 0;
    virtual uint16_t VProt() const = 0;
    virtual uint16_t VBoot() const = 0;
    virtual QString VApp() const = 0;
    virtual QString VAppCurrent() const = 0;
    virtual void Reserved() = 0; // has no effect in any device
    virtual TVexoDeviceType DevType() const = 0;
    virtual int32_t MemoryState() const = 0;
    virtual bool Connect() = 0;
    virtual void Disconnect() = 0;
    virtual bool CanReachDevice() = 0;
    virtual void Update() = 0;
    virtual void UpdateContinueFromOldVexoDevice() = 0;
    virtual void Restart() = 0;
    virtual void RecheckVersions() = 0;
    virtual bool IsUpToDate() const = 0;
    virtual bool IsUpdating() const = 0;
    virtual bool IsRebooting() const = 0;
    virtual bool IsConnectable() const = 0;
    virtual bool IsConnectedElsewhere() const = 0;
    virtual bool IsNotResponding() const = 0;
    virtual bool IsConnected() const = 0;
    virtual TDeviceState State() const = 0;
    virtual int StringsCount() const = 0;
    virtual TStringPair getStringsPair(int AIndex) const = 0;
    virtual QString getStringsValue(const QString& AField) const = 0;
    virtual void RefreshFromNetwork(const TStringsData& AData) = 0;
    virtual void Synchronize(TSynchronizationOption ASynchOption) = 0;
    virtual int HW_IntfCount() const = 0;
    virtual Ref<IVexo_Media_Intf> getHwIntf(int AIndex) const = 0;
    virtual Ref<IVexo_Media_Intf> getHwIntfByMedia(const QString& AMediaName) const = 0;
    virtual void AddHwIntf(const Ref<IVexo_Media_Intf>& AIntf) = 0;

protected:
    ~IDevice() = default;
};

// ---------------------------------------------------------------------------------------------
// Media and connections

struct TIPPair {
    QString IP = QStringLiteral("0.0.0.0");
    QString SubnetMask = QStringLiteral("0.0.0.0");
    QString DefaultGateway = QStringLiteral("0.0.0.0");
    bool IsEnabled = false;
    friend bool operator==(const TIPPair&, const TIPPair&) = default;
};

struct IVexo_Media {
    static constexpr QUuid IID = guid("{2F76F92F-D4C7-4240-92DD-A31807690BC9}");
    virtual QString Name() const = 0; // "Ethernet" or "USB"
    virtual void SendDiscover() = 0;
    virtual QUuid MediaIntf() const = 0;
    virtual QString HardwareAddressTypeName() const = 0;

protected:
    ~IVexo_Media() = default;
};

// Medium-specific data a connection keeps (owned by it).
struct TMediaUserData {
    virtual ~TMediaUserData() = default;
};

struct TEtherUserData : TMediaUserData {
    QString Instance; // DNS-SD instance name
    int32_t Intf = 0; // network interface index it was seen on
};

struct IVexo_Media_Intf {
    static constexpr QUuid IID = guid("{43F955D2-B388-41F1-BCBA-A9C1F788536C}");
    virtual Ref<IDevice> DeviceOwner() const = 0;
    virtual QString HardwareAddress() const = 0;
    virtual void SetHardwareAddress(const QString& AAddress) = 0;
    virtual bool ReceivedStrings() const = 0;
    virtual void SetReceivedStrings(bool AValue) = 0;
    virtual TMediaUserData* UserData() const = 0;
    virtual void SetUserData(std::unique_ptr<TMediaUserData> AData) = 0;
    virtual Ref<IVexo_Media> Media() const = 0;
    virtual bool CanReachDevice() = 0;
    virtual bool IsActive() = 0;
    virtual Ref<IOSCServer> OSCServer() const = 0;
    virtual void InitFromNetwork(const TStringsData& AStringsData) = 0;
    virtual void ActiveSearchForDevice(bool ASearch) = 0;

protected:
    ~IVexo_Media_Intf() = default;
};

struct IVexo_Media_Intf_Ethernet {
    static constexpr QUuid IID = guid("{2A24C639-7B66-471C-8EB0-42A74582819F}");
    virtual int IPPairCount() const = 0;
    virtual TIPPair getIPPair(int AIndex) const = 0;
    virtual void setIPPair(int AIndex, const TIPPair& APair) = 0;
    virtual quint16 DevicePort() const = 0;
    virtual quint16 LocalPort() const = 0;
    virtual void SetLocalPort(quint16 APort) = 0;
    virtual TIPPair IPPairUsed() = 0;

protected:
    ~IVexo_Media_Intf_Ethernet() = default;
};

struct IVexo_Media_Intf_USB {
    static constexpr QUuid IID = guid("{11650403-65A8-404D-8FDA-BCFFF492120A}");

protected:
    ~IVexo_Media_Intf_USB() = default;
};

struct IVexo_DeviceNotifier {
    static constexpr QUuid IID = guid("{A0D4A0A7-FC04-4C6F-90DB-7A7AB480DC4C}");
    // ARemoved is false for "added", true for "removed".
    virtual void DeviceNotification(IVexo_Server* AServer, const Ref<IDevice>& ADevice, bool ARemoved) = 0;

protected:
    ~IVexo_DeviceNotifier() = default;
};

struct IVexo_Server {
    static constexpr QUuid IID = guid("{C0D0506C-B31B-42F1-AE11-F6A0229AD4BF}");
    virtual Ref<IDevice> getDevices(int AIndex) const = 0;
    virtual Ref<IDevice> getDevicesSN(const QString& ASerialNumber) const = 0;
    virtual int DevicesCount() const = 0;
    virtual bool Active() const = 0;
    virtual void SetActive(bool AActive) = 0;
    virtual void AddDevice(const Ref<IDevice>& ADevice) = 0;
    virtual void RemoveDevice(const Ref<IDevice>& ADevice) = 0;
    virtual void SendDiscover() = 0;
    virtual void RegisterDeviceNotification(IVexo_DeviceNotifier* ANotification) = 0;
    virtual void UnregisterDeviceNotification(IVexo_DeviceNotifier* ANotification) = 0;

protected:
    ~IVexo_Server() = default;
};

// ---------------------------------------------------------------------------------------------
// Unit-level functions

// The device-type catalogue: the one list that discovery, zones, project loading, the program and
// the command line consult, so a type registered once is known everywhere. Registration order is
// kept; a second registration of a code replaces the first in place.
using TDevConstructor = std::function<Ref<IDevice>(const TDevInfo& AInfo)>;
// A type that places into zones without being a unit's device (the test types) yields any
// aggregate root.
using TDevObjectConstructor = std::function<Ref<TKanduObject>(const TDevInfo& AInfo)>;

// Stores the type under its code, replacing an earlier registration of that code. With a class
// name, project files that hold an element of that class create it through this entry.
void RegisterDeviceType(const TDevInfo& AInfo, TDevConstructor AConstructor, const QString& AClassName = {});
void RegisterDeviceObjectType(const TDevInfo& AInfo, TDevObjectConstructor AConstructor, const QString& AClassName = {});
void UnregisterDeviceType(TVexoDeviceType ACode); // tests
// Registered codes and, in the same order, their information.
void GetDeviceTypes(std::vector<TVexoDeviceType>& ACodes, std::vector<TDevInfo>& AInfos);
Ref<IDevice> CreateDevice(TVexoDeviceType ACode); // none for an unknown code or a type without a unit
// The aggregate root of a new object of any registered type; none for an unknown code.
Ref<TKanduObject> CreateDeviceObject(TVexoDeviceType ACode);
bool GetDeviceTypeInfo(TVexoDeviceType ACode, TDevInfo& AInfo);

// Whether the test device types are asked for (PLANDEK_TEST_DEVICE_TYPES=1). Tests, fuzzers and
// benchmarks register them directly; the program and the command line only on this switch.
bool TestDeviceTypesRequested();

// Status text (a resource string the translation may replace) and colour.
QString DeviceStateText(const Ref<IDevice>& ADevice);
TStateColor DeviceStateColor(const Ref<IDevice>& ADevice);

// The single device server; nullptr before the server unit has filled the slot.
extern std::function<Ref<IVexo_Server>()> GetVexoServer;
// Creates a device's connection for that medium and adds it with AddHwIntf.
extern std::function<Ref<IVexo_Media_Intf>(const Ref<IDevice>&)> CreateEthernetIntf;
extern std::function<Ref<IVexo_Media_Intf>(const Ref<IDevice>&)> CreateUSBIntf;
// Joins a unit found on the network to a device of a loaded project (hardware address in).
extern std::function<Ref<IDevice>(const QString& AHardwareAddress)> DeviceFromDiscovery;
// Creates both media (once, at start-up).
extern std::function<void()> CreateMedia;
