/*
 * Implements the common device: name, group, state flags, versions, discovery strings and the list
 * of media interfaces. Changes are published on the message bus (FMsgServer), and renames and
 * media changes from elsewhere are taken from it. Network data flows RefreshFromNetwork →
 * ApplyDiscoveryData → RecheckVersions → CheckVersions → CheckReachability, and the state flags
 * then decide connectability. Connect and Disconnect wrap DoConnect and DoDisconnect with the
 * connected and disconnecting flags. Free helpers turn timestamps to and from hex text and compare
 * dotted version numbers.
 */
#include "devices/vexo_device.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include <cstring>

// Shared by every device: how long Restart waits while events run.
int TDevice::RestartWaitMs = 2000;

namespace {

// A number of a version text; anything that does not parse (or does not fit) gives 0.
unsigned versionNumber(const QString& s, unsigned max)
{
    bool ok = false;
    const unsigned v = s.trimmed().toUInt(&ok);
    // For example, "300" with max 255 gives 0, and " 7 " gives 7.
    return ok && v <= max ? v : 0;
}

// Waits while the event loop runs, so the user interface stays responsive.
void waitProcessingEvents(int ms)
{
    // Zero or a negative time returns at once, without starting a loop.
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Exactly 16 hex digits. Each pair is one byte, lowest first, so the first two digits become the
// low byte of the double's bit pattern.
bool TimeStampFromHex(const QString& AText, double& AValue)
{
    static const QRegularExpression hex16(QStringLiteral("^[0-9A-Fa-f]{16}$"));
    if (!hex16.match(AText).hasMatch())
        return false;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= uint64_t(AText.mid(2 * i, 2).toUInt(nullptr, 16)) << (8 * i);
    std::memcpy(&AValue, &bits, sizeof bits);
    return true;
}

// The inverse of TimeStampFromHex, in uppercase. A round trip gives back the same bits.
QString TimeStampToHex(double AValue)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &AValue, sizeof bits);
    QString s;
    for (int i = 0; i < 8; ++i)
        s += QStringLiteral("%1").arg(unsigned((bits >> (8 * i)) & 0xFF), 2, 16, QLatin1Char('0')).toUpper();
    return s;
}

// For example, VProt 9, VBoot 52 and VApp "1.2" give "9.52.1.2.0". An empty VApp gives
// "9.52.0.0.0". An app part longer than three numbers is kept whole.
QString TDevice::TDevVersions::AsText() const
{
    QString s = QStringLiteral("%1.%2").arg(VProt).arg(VBoot);
    const QStringList app = VApp.isEmpty() ? QStringList() : VApp.split(QLatin1Char('.'));
    for (const QString& n : app)
        s += QLatin1Char('.') + n;
    for (qsizetype i = app.size(); i < 3; ++i)
        s += QStringLiteral(".0");
    return s;
}

// Parts compare as numbers, so "1.10.0" against "1.9.0" is newer. A different count of parts
// counts as older, so "1.2" against "1.2.0" is voOlder. Parts that fail to parse on either side
// count as 0.
TDevice::TVersionOrder TDevice::CompareAppVersion(const QString& ADevice, const QString& AExpected)
{
    const QStringList dev = ADevice.split(QLatin1Char('.'));
    const QStringList exp = AExpected.split(QLatin1Char('.'));
    if (dev.size() != exp.size())
        return voOlder;
    for (qsizetype i = 0; i < dev.size(); ++i) {
        bool ok = false;
        const long long d = dev[i].toLongLong(&ok);
        const long long dv = ok ? d : 0;
        const long long ev = exp[i].toLongLong();
        if (dv != ev)
            return dv < ev ? voOlder : voNewer;
    }
    return voEqual;
}

TDevice::TDevice(TKanduObject* AOwner, const TDevInfo& AInfo, Ref<IMsgServer> AMsgServer)
    : TKanduObject(AOwner), FMsgServer(AMsgServer ? std::move(AMsgServer) : NewMsgServer()), FDevInfo(AInfo)
{
    FName = AInfo.Name;
    FMsgServer->RegisterMsgHandler(
        MsgDeviceNameChanged,
        [this](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
            // Another component renamed the device: take the name without echoing it back.
            const QString name = MsgParam<QString>(p, 1);
            if (name != FName) {
                FName = name;
                NameChanged();
            }
        },
        this);
    // A media change re-evaluates whether the device is connectable.
    FMsgServer->RegisterMsgHandler(
        MsgDeviceMediaChanged, [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) { CheckReachability(); }, this);
}

void TDevice::BeforeDestruction()
{
    // Keep a count so releases during teardown cannot start a second one; messages sent from
    // here on carry the device's address only, never a reference that could outlive it.
    _AddRef();
    FTearingDown = true;
    FMsgServer->UnregisterMsgOwner(this);
    // FTearingDown is already set, so the connection notice published here carries the bare
    // address.
    guarded("device teardown", [this] { Disconnect(); });
    FIntfList.clear();
    TKanduObject::BeforeDestruction();
}

Ref<TKanduObject> TDevice::Self()
{
    // Refers to the root object, not to this subobject.
    return Ref<TKanduObject>(RootObject());
}

// The device always comes first in the message: a reference normally, or a bare IDevice pointer
// once teardown has begun. The extras follow in their order.
void TDevice::Publish(const QUuid& AType, TMsgParams AExtra)
{
    TMsgParams p;
    p.reserve(AExtra.size() + 1);
    if (FTearingDown)
        p.push_back(static_cast<const void*>(static_cast<IDevice*>(this)));
    else
        p.push_back(Self());
    for (auto& e : AExtra)
        p.push_back(std::move(e));
    FMsgServer->NotifyMsg(this, AType, p);
}

void TDevice::SaveToXML(const Ref<IXMLNode>& ANode)
{
    ANode->AddAttribute(QStringLiteral("SerialNumber"))->SetAsStr(FSerialNumber);
}

void TDevice::LoadFromXML(const Ref<IXMLNode>& ANode, const TVersion&)
{
    // A serial already known, such as one from a discovery "hard_addr", wins over the stored one.
    // A missing attribute leaves it empty.
    if (!FSerialNumber.isEmpty())
        return;
    Ref<IXMLAttribute> a = ANode->Attribute(QStringLiteral("SerialNumber"));
    FSerialNumber = a ? a->AsStr() : QString();
}

void TDevice::SetName(const QString& AName)
{
    if (AName == FName)
        return;
    FName = AName;
    NameChanged();
    // Local renames are published. The handler registered in the constructor takes outside renames
    // without publishing, so the two never loop.
    Publish(MsgDeviceNameChanged, {AName});
}

void TDevice::SetGroup(const QString& AGroup)
{
    if (AGroup == FGroup)
        return;
    FGroup = AGroup;
    GroupChanged();
}

void TDevice::SetTimeStamp(double AValue)
{
    // Ignored while not connected, and no notice is sent for an unchanged value.
    if (AValue == FTimeStamp || !IsConnected())
        return;
    FTimeStamp = AValue;
    TimeStampChanged();
}

void TDevice::SetPassword(int32_t ACode, int32_t AFlags)
{
    // The code travels only on the in-process bus; nothing here keeps or shows it.
    Publish(MsgDevicePasswordSet, {int64_t(AFlags), int64_t(ACode)});
}

void TDevice::SetPasswordFlags(uint32_t AFlags)
{
    if (AFlags == FPasswordFlags)
        return;
    FPasswordFlags = AFlags;
    Publish(MsgDevicePasswordFlagsChanged, {int64_t(AFlags)});
}

void TDevice::SetOptions(uint32_t AOptions)
{
    // DoSetOptions publishes only when the value actually changes.
    DoSetOptions(AOptions);
}

void TDevice::DoSetOptions(uint32_t AValue)
{
    if (AValue == FOptions)
        return;
    FOptions = AValue;
    Publish(MsgDeviceOptionsChanged, {int64_t(AValue)});
}

void TDevice::TimeStampChanged()
{
    // The message carries the preset store, not the device. Nothing is sent when there is no
    // store.
    if (Ref<TKanduObject> store = PresetStore())
        FMsgServer->NotifyMsg(this, MsgDevicePresetsChanged, {store});
}

void TDevice::StateChanged()
{
    Publish(MsgDeviceStateChanged);
}

void TDevice::CustomNotice(int64_t AValue)
{
    Publish(MsgDeviceCustomNotice, {AValue});
}

void TDevice::ConnectionChanged()
{
    Publish(MsgDeviceConnectionChanged);
}

void TDevice::SetState(TDeviceState AState)
{
    if (AState == FDeviceState)
        return;
    FDeviceState = AState;
    StateChanged();
}

bool TDevice::CanReachDevice()
{
    return DoCanReachDevice();
}

// True when any interface is active and reports the unit reachable. An empty list gives false.
bool TDevice::DoCanReachDevice()
{
    for (const Ref<IVexo_Media_Intf>& i : FIntfList)
        if (i && i->IsActive() && i->CanReachDevice())
            return true;
    return false;
}

// Null and already-listed interfaces (same pointer) are ignored.
void TDevice::DoAddHwIntf(const Ref<IVexo_Media_Intf>& AIntf)
{
    if (!AIntf)
        return;
    for (const Ref<IVexo_Media_Intf>& i : FIntfList)
        if (i == AIntf)
            return;
    FIntfList.push_back(AIntf);
}

Ref<IVexo_Media_Intf> TDevice::getHwIntf(int AIndex) const
{
    if (AIndex < 0 || AIndex >= int(FIntfList.size()))
        return nullptr;
    return FIntfList[size_t(AIndex)];
}

// The first interface whose media name matches exactly, such as "Ethernet" for TUnitLink.
Ref<IVexo_Media_Intf> TDevice::getHwIntfByMedia(const QString& AMediaName) const
{
    for (const Ref<IVexo_Media_Intf>& i : FIntfList)
        if (Ref<IVexo_Media> m = i ? i->Media() : nullptr; m && m->Name() == AMediaName)
            return i;
    return nullptr;
}

void TDevice::CheckReachability()
{
    // Being not responding, not updated or super updated makes the device not connectable, even
    // when it can be reached.
    if ((FDeviceState & (dsIsNotResponding | dsIsNotUpdated | dsIsSuperUpdated)) || !CanReachDevice())
        Include(dsIsNotConnectable);
    else
        Exclude(dsIsNotConnectable);
}

void TDevice::CheckVersions()
{
    const TVersionOrder app = CompareAppVersion(FVersions.VApp, FDevInfo.VAppCurrent);
    TDeviceState s = FDeviceState;
    // For example, VProt 9 and VBoot 51 with an equal app version set neither flag. VBoot 50 sets
    // not updated, and VBoot 52 sets super updated. VProt 10 with VBoot 40 sets both.
    if (FVersions.VProt < 9 || FVersions.VBoot <= 50 || app == voOlder)
        s |= dsIsNotUpdated;
    else
        s &= ~dsIsNotUpdated;
    if (FVersions.VProt > 9 || FVersions.VBoot > 51 || app == voNewer)
        s |= dsIsSuperUpdated;
    else
        s &= ~dsIsSuperUpdated;
    // One SetState, so both flags produce a single state notice.
    SetState(s);
    CheckReachability();
}

void TDevice::RecheckVersions()
{
    // A device whose data just arrived is judged again only by its versions and reach.
    Exclude(dsIsNotResponding | dsIsRebooting);
    CheckVersions();
}

TStringPair TDevice::getStringsPair(int AIndex) const
{
    if (AIndex < 0 || AIndex >= int(FStrings.size()))
        return {};
    return FStrings[size_t(AIndex)];
}

QString TDevice::getStringsValue(const QString& AField) const
{
    for (const TStringPair& p : FStrings)
        if (p.Field == AField)
            return p.Value;
    return QString();
}

void TDevice::ApplyDiscoveryData(const TStringsData& AData)
{
    // The group is cleared and all strings replaced. Keys not handled below are kept only in
    // FStrings.
    SetGroup(QString());
    FStrings = AData;
    const double before = FTimeStamp;
    double stamp = FTimeStamp;
    // Each key on its own: a bad value is skipped without losing the keys after it.
    for (const TStringPair& p : AData) {
        guarded("discovery data", [&] {
            if (p.Field == QLatin1String("dev_ver")) {
                const QStringList n = p.Value.split(QLatin1Char('.'));
                const unsigned hw = n.size() > 0 ? versionNumber(n[0], 255) : 0;
                // For example, "255.9.52" gives hardware 0 (255 is read as 0), protocol 9 and boot
                // 52. "3.x" gives protocol 0 and boot 0.
                FVersions.VHardware = uint8_t(hw == 255 ? 0 : hw);
                FVersions.VProt = uint16_t(n.size() > 1 ? versionNumber(n[1], 0xFFFF) : 0);
                FVersions.VBoot = uint16_t(n.size() > 2 ? versionNumber(n[2], 0xFFFF) : 0);
            } else if (p.Field == QLatin1String("app_ver")) {
                FVersions.VApp = p.Value;
            } else if (p.Field == QLatin1String("hard_addr")) {
                FSerialNumber = p.Value;
            } else if (p.Field == QLatin1String("name")) {
                SetName(p.Value);
            } else if (p.Field == QLatin1String("mem_state")) {
                bool ok = false;
                const int v = p.Value.trimmed().toInt(&ok);
                // Text that does not parse gives memory state 2.
                FMemoryState = ok ? v : 2;
            } else if (p.Field == QLatin1String("timestamp")) {
                double v = 0;
                // A malformed stamp keeps the previous one.
                if (TimeStampFromHex(p.Value.trimmed(), v))
                    stamp = v;
            } else if (p.Field == QLatin1String("flagsPassword")) {
                bool ok = false;
                // Read as hex, so "1F" gives 31. Bad text keeps the old flags.
                const uint v = p.Value.trimmed().toUInt(&ok, 16);
                if (ok)
                    FFlagsPassword = v;
            }
        });
    }
    // Compared bit for bit: the stamp is an identity, not a quantity.
    // The unit's own stamp: only the preset change is published, nothing goes back to the unit.
    if (std::memcmp(&stamp, &before, sizeof stamp) != 0) {
        FTimeStamp = stamp;
        // The qualified call runs this class's version even where a subclass overrides it, and
        // skips SetTimeStamp's connected check.
        TDevice::TimeStampChanged();
    }
}

void TDevice::RefreshFromNetwork(const TStringsData& AData)
{
    Include(dsIsRefreshingFromNetwork);
    // The start and finish messages carry the address of the same data. The refreshing flag spans
    // every step, and each step runs under its own guarded call.
    Publish(MsgDeviceRefreshStarting, {static_cast<const void*>(&AData)});
    guarded("refresh from network", [&] { ApplyDiscoveryData(AData); });
    guarded("refresh from network", [&] { RecheckVersions(); });
    guarded("refresh from network", [&] { Publish(MsgDeviceRefreshFinished, {static_cast<const void*>(&AData)}); });
    Exclude(dsIsRefreshingFromNetwork);
}

bool TDevice::Connect()
{
    // Already connected gives true without calling DoConnect again.
    if (!IsConnected() && CanReachDevice() && DoConnect()) {
        Include(dsIsConnected);
        ConnectionChanged();
    }
    return IsConnected();
}

void TDevice::Disconnect()
{
    // The disconnecting flag stops a nested call from DoDisconnect from starting a second
    // disconnect.
    if (!IsConnected() || (FDeviceState & dsIsDisconnecting))
        return;
    Include(dsIsDisconnecting);
    // The destructor also runs during stack unwinding, so both flags are cleared even if
    // DoDisconnect throws.
    struct Finally {
        TDevice* d;
        ~Finally() { d->Exclude(dsIsConnected | dsIsDisconnecting); }
    } finally{this};
    DoDisconnect();
    Exclude(dsIsConnected);
    ConnectionChanged();
}

void TDevice::UpdateContinueFromOldVexoDevice()
{
    // The flag is set before Update, so Update can see where the update came from.
    Include(dsUpdateComesFromOldVexoDevice);
    Update();
}

void TDevice::Restart()
{
    Ref<TKanduObject> keep = Self(); // the wait may run code that drops the last reference
    Include(dsIsRebooting);
    SendRestart();
    Disconnect();
    waitProcessingEvents(RestartWaitMs);
    if (ObjectStatus() & ioDestroying)
        return;
    // Work run during the wait may clear the rebooting flag (RecheckVersions does), so it is set
    // again.
    Include(dsIsRebooting);
}
