/*
 * Implements the local side of DMX output. TDMXNamedInterface joins a TDMXOutput registry after
 * construction, leaves it before destruction, and asks its delegate for name and hardware id.
 * TDMXInterface holds the channel values, master and blackout, and reports changes to its delegate
 * unless DelegateUpdating marks them as coming from that delegate, in which case only OnDMXChanged
 * hears them. TDMXStorageInterface checks show and scene commands against its counts and state
 * before passing them to a storage delegate, and wraps cue transfers in file handling. TDMXOutput
 * keeps the interface list and the single active interface and forwards DMX reads and writes to
 * it. DMXOutput() shares one registry, and DMXFactories builds the three interface kinds.
 */
#include "dmx/dmxoutput.h"

#include "core/resstrings.h"
#include "core/safe_file.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <mutex>

// ---------------------------------------------------------------------------------------------
// TDMXNamedInterface

TDMXNamedInterface::TDMXNamedInterface(TKanduObject* AController, IDMXNamedInterfaceDelegate* ADelegate,
                                       std::shared_ptr<TDMXOutput> ARegistry)
    : TKanduObject(AController), FDMXNamedInterfacedDelegate(ADelegate),
      FRegistry(ARegistry ? std::move(ARegistry) : DMXOutput())
{
}

// Registration happens here rather than in the constructor. A second add of the same interface is
// ignored by AddDMXInterface.
void TDMXNamedInterface::AfterConstructionSafe()
{
    TKanduObject::AfterConstructionSafe();
    FRegistry->AddDMXInterface(this);
}

void TDMXNamedInterface::BeforeDestruction()
{
    FRegistry->RemoveDMXInterface(this);
    TKanduObject::BeforeDestruction();
}

QString TDMXNamedInterface::Name() const
{
    // Without a delegate, the name and hardware id are empty strings, and SetName does nothing.
    return FDMXNamedInterfacedDelegate ? FDMXNamedInterfacedDelegate->GetName() : QString();
}

void TDMXNamedInterface::SetName(const QString& AName)
{
    if (FDMXNamedInterfacedDelegate)
        FDMXNamedInterfacedDelegate->SetName(AName);
}

QString TDMXNamedInterface::HardwareID() const
{
    return FDMXNamedInterfacedDelegate ? FDMXNamedInterfacedDelegate->GetHardwareID() : QString();
}

// ---------------------------------------------------------------------------------------------
// TDMXInterface

TDMXInterface::TDMXInterface(TKanduObject* AController, IDMXInterfaceDelegate* ADelegate, std::shared_ptr<TDMXOutput> ARegistry)
    : TDMXNamedInterface(AController, dynamic_cast<IDMXNamedInterfaceDelegate*>(ADelegate), std::move(ARegistry)),
      FDelegate(ADelegate)
{
}

void TDMXInterface::BeforeDestruction()
{
    // Leaving the registry also drops the active slot; the delegate is told nothing any more.
    FDelegate = nullptr;
    TDMXNamedInterface::BeforeDestruction();
}

// An inactive interface reports nothing. With DelegateUpdating set, the change came from the
// delegate, so only the OnDMXChanged listener is told and nothing goes back to the delegate.
void TDMXInterface::Notify(int Index, uint8_t Value)
{
    if (!FActive)
        return;
    if (!FDelegateUpdating) {
        if (FDelegate)
            FDelegate->ChangedDMX(Index, Value);
    } else if (FOnDMXChanged) {
        FOnDMXChanged(Index, Value);
    }
}

// An index outside the channel range, other than the master index, reads as 0 rather than failing.
uint8_t TDMXInterface::DMXCh(int Index) const
{
    if (Index == DMXIndexMaster)
        return FDMXMaster;
    if (Index < 0 || Index >= DMXChannelCount)
        return 0;
    return FDMXCh[size_t(Index)];
}

void TDMXInterface::SetDMXCh(int Index, uint8_t Value)
{
    if (Index == DMXIndexMaster) {
        SetDMXMaster(Value);
        return;
    }
    // DMXIndexAll sets every channel and is reported once, with that index and value, not per
    // channel.
    if (Index == DMXIndexAll)
        FDMXCh.fill(Value);
    else if (Index < 0 || Index >= DMXChannelCount)
        return; // past the universe: nothing to store, nothing to tell
    else
        FDMXCh[size_t(Index)] = Value;
    Notify(Index, Value);
}

QByteArray TDMXInterface::DMX() const
{
    // Blackout only masks the output; the stored values stay, so turning blackout off brings them
    // back.
    if (FBlackOut)
        return QByteArray(DMXChannelCount, '\0');
    return QByteArray(reinterpret_cast<const char*>(FDMXCh.data()), DMXChannelCount);
}

// For example, a 100-byte array sets channels 0 to 99. An empty array changes nothing but is still
// reported as DMXIndexArray with value 0.
void TDMXInterface::SetDMX(QByteArrayView AValue)
{
    // A shorter array sets the channels it has; the rest keep their values.
    const size_t n = size_t(std::min<qsizetype>(AValue.size(), DMXChannelCount));
    if (n)
        std::memcpy(FDMXCh.data(), AValue.data(), n);
    Notify(DMXIndexArray, 0);
}

// The change is reported even when the value did not change.
void TDMXInterface::SetDMXMaster(uint8_t Value)
{
    if (FDMXMaster != Value)
        FDMXMaster = Value;
    Notify(DMXIndexMaster, Value);
}

// SetActive and the registry call each other. If A is active and B.SetActive(true) runs, the
// registry stores B and calls A.SetActive(false), which sees B already stored and does not call
// back. The registry then calls B.SetActive(true), which stops at the equality check.
void TDMXInterface::SetActive(bool Value)
{
    if (FActive == Value)
        return;
    FActive = Value;
    if (Value)
        FRegistry->SetActiveDMXInterface(this);
    else if (FRegistry->ActiveDMXInterface() == static_cast<IDMXInterface*>(this))
        FRegistry->SetActiveDMXInterface(nullptr);
    // The delegate is told even when the change came from the registry on behalf of another
    // interface.
    if (!FDelegateUpdating && FDelegate)
        FDelegate->ChangedActive();
}

void TDMXInterface::SetBlackOut(bool Value)
{
    if (FBlackOut == Value)
        return;
    FBlackOut = Value;
    BlackOutChanged();
}

// Split from SetBlackOut so that blackout can be reported without going through the equality check
// there.
void TDMXInterface::BlackOutChanged()
{
    if (!FDelegateUpdating && FDelegate)
        FDelegate->ChangedBlackOut();
}

// Reported once as DMXIndexAll with 0; SetAllFull does the same with 255.
void TDMXInterface::SetAllZero()
{
    FDMXCh.fill(0);
    Notify(DMXIndexAll, 0);
}

void TDMXInterface::SetAllFull()
{
    FDMXCh.fill(255);
    Notify(DMXIndexAll, 255);
}

// ---------------------------------------------------------------------------------------------
// TDMXStorageInterface

TDMXStorageInterface::TDMXStorageInterface(TKanduObject* AController, IDMXInterfaceDelegate* ADelegate,
                                           std::shared_ptr<TDMXOutput> ARegistry)
    : TDMXInterface(AController, ADelegate, std::move(ARegistry))
{
}

// Both this and ControllerConstructed fetch the delegate, so whichever runs last sees the finished
// delegate.
void TDMXStorageInterface::AfterConstructionSafe()
{
    TDMXInterface::AfterConstructionSafe();
    // Also here: an interface made after its aggregate was built hears no ControllerConstructed.
    FetchStorageDelegate();
}

void TDMXStorageInterface::ControllerConstructed()
{
    TDMXInterface::ControllerConstructed();
    FetchStorageDelegate();
}

// The show and scene counts are read from the delegate at each fetch. If the delegate has no
// storage side, FStorageDelegate stays null and the counts are not touched.
void TDMXStorageInterface::FetchStorageDelegate()
{
    FStorageDelegate = dynamic_cast<IDMXStorageInterfaceDelegate*>(FDelegate);
    if (FStorageDelegate)
        FStorageDelegate->GetShowsScenesCount(FShowsCount, FScenesCount);
}

void TDMXStorageInterface::EditParamsChanged()
{
    if (FOnEditParamsChange)
        FOnEditParamsChange();
}

// The new show is recorded even when nothing is sent. Any show already playing is stopped first,
// and the same show again is ignored.
void TDMXStorageInterface::ShowPlay(int AShow, bool AStopAndGo)
{
    if (AShow < 0 || AShow >= FShowsCount || AShow == FShowPlaying)
        return;
    ShowStop();
    FSceneCurrent = -1;
    FShowEditing = -1;
    FShowPlaying = AShow;
    FShowPlayingStopGo = AStopAndGo;
    if (Sending())
        FStorageDelegate->PlayShow(AShow, AStopAndGo);
}

void TDMXStorageInterface::ShowStop()
{
    if (FShowPlaying < 0)
        return;
    FShowPlaying = -1;
    if (Sending())
        FStorageDelegate->PlayMakeAction(paStop);
}

// Next and previous only make sense in stop-and-go mode, so in any other mode they are dropped.
void TDMXStorageInterface::ShowNext()
{
    if (Sending() && FShowPlaying >= 0 && FShowPlayingStopGo)
        FStorageDelegate->PlayMakeAction(paNext);
}

void TDMXStorageInterface::ShowPrev()
{
    if (Sending() && FShowPlaying >= 0 && FShowPlayingStopGo)
        FStorageDelegate->PlayMakeAction(paPrev);
}

void TDMXStorageInterface::ScenePlay(int AScene)
{
    if (AScene < 0 || AScene >= FScenesCount)
        return;
    FSceneCurrent = -1;
    FShowEditing = -1;
    if (Sending())
        FStorageDelegate->PlayScene(AScene);
}

// A show number coming from the unit (DelegateUpdating) is taken as is, with no range or state
// checks, and only the listener is told. A local request must be in range, with no show playing,
// and must change the value.
void TDMXStorageInterface::EditShow(int AShow)
{
    if (!FEditMode)
        return;
    if (FDelegateUpdating) {
        FShowEditing = AShow;
        EditParamsChanged();
        return;
    }
    if (AShow < 0 || AShow >= FShowsCount || FShowPlaying >= 0 || AShow == FShowEditing)
        return;
    FShowEditing = AShow;
    FSceneCurrent = -1;
    if (Sending())
        FStorageDelegate->EditShow(AShow);
}

// Editing a scene clears the edited show, and EditShow clears the current scene, so at most one of
// the two is set by local requests.
void TDMXStorageInterface::EditScene(int AScene)
{
    if (!FEditMode)
        return;
    if (FDelegateUpdating) {
        FSceneCurrent = AScene;
        EditParamsChanged();
        return;
    }
    if (AScene < 0 || AScene >= FScenesCount || FShowPlaying >= 0 || AScene == FSceneCurrent)
        return;
    FSceneCurrent = AScene;
    FShowEditing = -1;
    if (Sending())
        FStorageDelegate->EditScene(AScene);
}

// Recording needs something to record: either a current scene or an edited show.
void TDMXStorageInterface::EditRec()
{
    if (Sending() && FEditMode && (FSceneCurrent >= 0 || FShowEditing >= 0))
        FStorageDelegate->EditMakeAction(eaRec);
}

void TDMXStorageInterface::EditAddScene()
{
    if (Sending() && FEditMode && FShowEditing >= 0)
        FStorageDelegate->EditMakeAction(eaAddScene);
}

void TDMXStorageInterface::EditDelScene()
{
    if (Sending() && FEditMode && FSceneCurrent >= 0)
        FStorageDelegate->EditMakeAction(eaDelScene);
}

void TDMXStorageInterface::EditNextScene()
{
    if (Sending() && FEditMode && FShowEditing >= 0)
        FStorageDelegate->EditMakeAction(eaNext);
}

void TDMXStorageInterface::EditPrevScene()
{
    if (Sending() && FEditMode && FShowEditing >= 0)
        FStorageDelegate->EditMakeAction(eaPrev);
}

void TDMXStorageInterface::EditDelShow()
{
    if (Sending() && FEditMode && FShowEditing >= 0)
        FStorageDelegate->EditMakeAction(eaDelShow);
}

void TDMXStorageInterface::SetEditMode(bool Value)
{
    if (FEditMode == Value)
        return;
    FEditMode = Value;
    if (Sending())
        FStorageDelegate->SetEditMode(Value);
}

// Unlike the Sending() guards, a local change here goes to any storage delegate, and a change from
// the unit only tells the listener.
void TDMXStorageInterface::SetLiveMode(bool Value)
{
    if (FLiveMode == Value)
        return;
    FLiveMode = Value;
    if (FDelegateUpdating)
        EditParamsChanged();
    else if (FStorageDelegate)
        FStorageDelegate->SetLiveMode(Value);
}

// There is no equality check here, so every call is forwarded even when the value is unchanged.
// SetSceneEditingStand works the same way.
void TDMXStorageInterface::SetSceneEditingFade(float Value)
{
    FSceneFade = Value;
    if (FDelegateUpdating)
        EditParamsChanged();
    else if (FStorageDelegate)
        FStorageDelegate->EditSetParameter(epSceneFade, Value);
}

void TDMXStorageInterface::SetSceneEditingStand(float Value)
{
    FSceneStand = Value;
    if (FDelegateUpdating)
        EditParamsChanged();
    else if (FStorageDelegate)
        FStorageDelegate->EditSetParameter(epSceneStand, Value);
}

void TDMXStorageInterface::SetShowSpeed(float Value)
{
    if (FShowSpeed == Value)
        return;
    FShowSpeed = Value;
    if (FDelegateUpdating)
        EditParamsChanged();
    else if (FStorageDelegate)
        FStorageDelegate->EditSetParameter(epShowSpeed, Value);
}

// Only the unit may set the current scene this way; a call without DelegateUpdating is ignored.
void TDMXStorageInterface::SetSceneCurrent(int Value)
{
    if (!FDelegateUpdating)
        return;
    FSceneCurrent = Value;
    EditParamsChanged();
}

void TDMXStorageInterface::ClearMemory()
{
    if (Sending())
        FStorageDelegate->ClearMemory();
}

TCueResult TDMXStorageInterface::Fail(const QString& AMessage)
{
    FCueError = AMessage;
    return crFailed;
}

// The delegate's error text is copied so that CueError reads the same whether it is asked here or
// on the delegate.
TCueResult TDMXStorageInterface::SaveCuesToStream(QIODevice& AStream)
{
    FCueError.clear();
    if (!FStorageDelegate)
        return Fail(rs("This DMX interface has no show memory."));
    const TCueResult r = FStorageDelegate->SaveCuesToStream(AStream);
    FCueError = FStorageDelegate->CueError();
    return r;
}

TCueResult TDMXStorageInterface::LoadCuesFromStream(QIODevice& AStream)
{
    FCueError.clear();
    if (!FStorageDelegate)
        return Fail(rs("This DMX interface has no show memory."));
    const TCueResult r = FStorageDelegate->LoadCuesFromStream(AStream);
    FCueError = FStorageDelegate->CueError();
    return r;
}

// Example: if the delegate fails, r is crFailed, the callback returns false, and the write ends as
// cancelled. The delegate's message is then kept and crFailed is returned.
TCueResult TDMXStorageInterface::SaveCuesToFile(const QString& AFileName)
{
    // Written beside the old file and put in its place only once the whole memory was read: a
    // cancelled or failed transfer leaves the old file as it was.
    TCueResult r = crDone;
    const TSafeWriteResult w = WriteFileAtomicallyOrCancel(AFileName, [&](QIODevice& out) {
        r = SaveCuesToStream(out);
        return r == crDone;
    });
    if (w.Stage == TSafeWriteResult::swCreate)
        return Fail(rs("Cannot create %1: %2").arg(AFileName, w.Cause));
    if (w.Stage == TSafeWriteResult::swCancelled) {
        if (r == crCancelled)
            FCueError = rs("Saving cancelled; %1 was not changed.").arg(AFileName);
        return r;
    }
    if (!w)
        return Fail(rs("Cannot write %1: %2").arg(AFileName, w.Cause));
    return crDone;
}

TCueResult TDMXStorageInterface::LoadCuesFromFile(const QString& AFileName)
{
    // Reading a FIFO or a device would wait for a writer that may never come.
    if (QFileInfo info(AFileName); info.exists() && !info.isFile())
        return Fail(rs("Cannot open %1: Not a regular file").arg(AFileName));
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(rs("Cannot open %1: %2").arg(AFileName, file.errorString()));
    // The file is handed over whole; LoadCuesFromStream reads at most one byte past the expected
    // size.
    return LoadCuesFromStream(file);
}

// ---------------------------------------------------------------------------------------------
// TDMXOutput

void TDMXOutput::AddDMXInterface(IDMXNamedInterface* AInterface)
{
    // Null and duplicate entries are ignored, so listeners hear only real additions.
    if (!AInterface || IndexOf(AInterface) >= 0)
        return;
    FDMXInterfacesList.push_back(AInterface);
    if (OnInterfaceChange)
        OnInterfaceChange(this, AInterface, deAdded);
}

void TDMXOutput::RemoveDMXInterface(IDMXNamedInterface* AInterface)
{
    const int i = IndexOf(AInterface);
    if (i < 0)
        return;
    if (FActiveDMXInterface && static_cast<IDMXNamedInterface*>(FActiveDMXInterface) == AInterface) {
        // The leaving interface is going away: it is not told, the list simply has none active.
        FActiveDMXInterface = nullptr;
        if (OnActiveInterfaceChange)
            OnActiveInterfaceChange();
    }
    // The entry is erased before listeners hear deRemoved, so the removed interface is already
    // absent from the list.
    FDMXInterfacesList.erase(FDMXInterfacesList.begin() + i);
    if (OnInterfaceChange)
        OnInterfaceChange(this, AInterface, deRemoved);
}

// The active interface is told SetActive(false) before the list empties. Listeners get no
// deRemoved for the dropped entries.
void TDMXOutput::DMXInterfaceClear()
{
    SetActiveDMXInterface(nullptr);
    FDMXInterfacesList.clear();
}

int TDMXOutput::IndexOf(const IDMXNamedInterface* AInterface) const
{
    for (size_t i = 0; i < FDMXInterfacesList.size(); ++i)
        if (FDMXInterfacesList[i] == AInterface)
            return int(i);
    return -1;
}

// The first match wins, so with duplicate names or hardware ids the later interfaces are never
// found by these lookups.
int TDMXOutput::IndexOf(const QString& AIntfName) const
{
    for (size_t i = 0; i < FDMXInterfacesList.size(); ++i)
        if (FDMXInterfacesList[i]->Name() == AIntfName)
            return int(i);
    return -1;
}

int TDMXOutput::IndexOfAddress(const QString& AHardwareID) const
{
    for (size_t i = 0; i < FDMXInterfacesList.size(); ++i)
        if (FDMXInterfacesList[i]->HardwareID() == AHardwareID)
            return int(i);
    return -1;
}

// Any index outside the list gives null, so an unknown name or address, which produces -1, also
// gives null.
IDMXNamedInterface* TDMXOutput::DMXInterface(int AIndex) const
{
    return AIndex >= 0 && AIndex < DMXInterfaceCount() ? FDMXInterfacesList[size_t(AIndex)] : nullptr;
}

IDMXNamedInterface* TDMXOutput::DMXInterfaceByName(const QString& AName) const
{
    return DMXInterface(IndexOf(AName));
}

IDMXNamedInterface* TDMXOutput::DMXInterfaceByAddress(const QString& AHardwareID) const
{
    return DMXInterface(IndexOfAddress(AHardwareID));
}

void TDMXOutput::SetActiveDMXInterface(IDMXInterface* AInterface)
{
    // Setting the interface that is already active does nothing and fires no callback.
    if (AInterface == FActiveDMXInterface)
        return;
    IDMXInterface* old = FActiveDMXInterface;
    // Stored first: the interfaces' own Active writers call back here and must see the new state.
    FActiveDMXInterface = AInterface;
    if (old)
        old->SetActive(false);
    if (AInterface)
        AInterface->SetActive(true);
    if (OnActiveInterfaceChange)
        OnActiveInterfaceChange();
}

// With no active interface, reads give an empty array or 0, and SetDMX is dropped.
QByteArray TDMXOutput::DMX() const
{
    return FActiveDMXInterface ? FActiveDMXInterface->DMX() : QByteArray();
}

void TDMXOutput::SetDMX(QByteArrayView AValue)
{
    if (FActiveDMXInterface)
        FActiveDMXInterface->SetDMX(AValue);
}

uint8_t TDMXOutput::DMXMaster() const
{
    return FActiveDMXInterface ? FActiveDMXInterface->DMXMaster() : 0;
}

uint8_t TDMXOutput::DMXCh(int AIndex) const
{
    return FActiveDMXInterface ? FActiveDMXInterface->DMXCh(AIndex) : 0;
}

std::shared_ptr<TDMXOutput> DMXOutput()
{
    // Weak here, strong in every interface: the registry stays while anyone holds it and goes
    // with the last interface; a later caller starts a new one.
    static std::mutex lock;
    static std::weak_ptr<TDMXOutput> current;
    std::lock_guard<std::mutex> g(lock);
    // The lock makes two first callers on different threads get the same registry instead of each
    // making one.
    std::shared_ptr<TDMXOutput> r = current.lock();
    if (!r) {
        r = std::make_shared<TDMXOutput>();
        current = r;
    }
    return r;
}

// Gives a registry separate from the one DMXOutput() shares, for interfaces passed an explicit
// ARegistry.
std::shared_ptr<TDMXOutput> NewDMXOutput()
{
    return std::make_shared<TDMXOutput>();
}

// Built on first use; the three makers create, in order, named, plain and storage interfaces, each
// given the controller, delegate and registry.
TDMXFactories& DMXFactories()
{
    static TDMXFactories f{
        [](TKanduObject* c, IDMXNamedInterfaceDelegate* d, std::shared_ptr<TDMXOutput> r) {
            return New<TDMXNamedInterface>(c, d, std::move(r));
        },
        [](TKanduObject* c, IDMXInterfaceDelegate* d, std::shared_ptr<TDMXOutput> r) {
            return New<TDMXInterface>(c, d, std::move(r));
        },
        [](TKanduObject* c, IDMXInterfaceDelegate* d, std::shared_ptr<TDMXOutput> r) {
            return New<TDMXStorageInterface>(c, d, std::move(r));
        },
    };
    return f;
}
