/*
 * Declares the model side of DMX universes in three layers: a named end point, a universe of
 * channel values with master, active and black-out state, and a universe that also drives a unit's
 * show and scene memory. Beside them, TDMXOutput is a registry that lists interfaces and holds an
 * active one. Each interface keeps its registry alive through a shared_ptr, while the registry
 * keeps only raw pointers back. Transports and device models build universes through the function
 * objects in TDMXFactories, passing controller, delegate and registry in the constructors' own
 * order.
 */
#pragma once
// DMX universes as model objects, and the registry that lists every universe of the program and
// keeps at most one of them active.

#include "dmx/intf_dmx.h"

#include <array>
#include <memory>
#include <vector>

// Forward declaration, needed because TDMXNamedInterface stores a shared_ptr to the registry
// before the registry class is defined further down.
class TDMXOutput;

// Passed as the third argument of TDMXOutput::OnInterfaceChange, telling whether the interface
// named in the call joined or left the registry.
enum TDMXInterfaceEvent { deAdded, deRemoved };

// A named DMX end point; name and hardware id come from its delegate (the owning device).
class TDMXNamedInterface : public TKanduObject, public virtual IDMXNamedInterface {
    KANDU_OBJECT("TDMXNamedInterface")
public:
    QString Name() const override;
    void SetName(const QString& AName) override;
    QString HardwareID() const override;
    // Hands out the pointer owned by FRegistry without sharing ownership, so it stays valid only
    // while this interface still holds that shared_ptr.
    TDMXOutput* Registry() const { return FRegistry.get(); }

protected:
    // AController is the delegate's aggregate; the registry is the program's when none is given.
    TDMXNamedInterface(TKanduObject* AController, IDMXNamedInterfaceDelegate* ADelegate,
                       std::shared_ptr<TDMXOutput> ARegistry = {});
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;

    // Raw and not owned; the class comment names the owning device as delegate, so that device
    // must stay alive for as long as this object answers for its name.
    IDMXNamedInterfaceDelegate* FDMXNamedInterfacedDelegate = nullptr;
    // Held so the registry outlives every interface listed in it.
    std::shared_ptr<TDMXOutput> FRegistry;
};

// A universe of DMXChannelCount channel values plus a master level and active and black-out flags,
// with a change callback and a transport delegate.
class TDMXInterface : public TDMXNamedInterface, public virtual IDMXInterface {
    KANDU_OBJECT("TDMXInterface")
public:
    uint8_t DMXCh(int Index) const override;
    void SetDMXCh(int Index, uint8_t Value) override;
    QByteArray DMX() const override;
    void SetDMX(QByteArrayView AValue) override;
    uint8_t DMXMaster() const override { return FDMXMaster; }
    void SetDMXMaster(uint8_t Value) override;
    bool Active() const override { return FActive; }
    void SetActive(bool Value) override;
    bool BlackOut() const override { return FBlackOut; }
    void SetBlackOut(bool Value) override;
    // Set while the delegate itself is writing values in, normally through TDelegateUpdatingScope;
    // TDMXStorageInterface::Sending returns false while it is set.
    bool DelegateUpdating() const override { return FDelegateUpdating; }
    void SetDelegateUpdating(bool Value) override { FDelegateUpdating = Value; }
    // Returns a copy of the std::function, so a caller keeping it is not affected by a later
    // SetOnDMXChanged.
    TDMXChangedEvent OnDMXChanged() const override { return FOnDMXChanged; }
    void SetOnDMXChanged(TDMXChangedEvent AEvent) override { FOnDMXChanged = std::move(AEvent); }
    IDMXInterfaceDelegate* DMXInterfaceDelegate() const override { return FDelegate; }
    // Only swaps the raw pointer; nothing is owned or released.
    void SetDMXInterfaceDelegate(IDMXInterfaceDelegate* ADelegate) override { FDelegate = ADelegate; }
    void SetAllZero() override;
    void SetAllFull() override;

    // A plain stored number, 0 by default; SetUniverseNumber stores any int without a range check.
    int UniverseNumber() const { return FUniverseNumber; }
    void SetUniverseNumber(int Value) { FUniverseNumber = Value; }

protected:
    TDMXInterface(TKanduObject* AController, IDMXInterfaceDelegate* ADelegate, std::shared_ptr<TDMXOutput> ARegistry = {});
    void BeforeDestruction() override;

    virtual void BlackOutChanged();
    virtual void DoNothing() {}
    void Notify(int Index, uint8_t Value);

    // Value-initialised by the braces, so all 512 channels start at 0.
    std::array<uint8_t, DMXChannelCount> FDMXCh{};
    bool FActive = false;
    IDMXInterfaceDelegate* FDelegate = nullptr; // the aggregate's controller: outlives us
    int FUniverseNumber = 0;
    TDMXChangedEvent FOnDMXChanged;
    // Starts at 255, the top of the uint8_t range, so a new universe begins with the master at
    // full.
    uint8_t FDMXMaster = 255;
    bool FDelegateUpdating = false;
    bool FBlackOut = false;
};

// Adds the unit's show and scene memory to a universe: playback, editing, edit parameters and cue
// transfers to streams and files.
class TDMXStorageInterface : public TDMXInterface, public virtual IDMXStorageInterface {
    KANDU_OBJECT("TDMXStorageInterface")
public:
    float ShowSpeed() const override { return FShowSpeed; }
    void SetShowSpeed(float Value) override;
    int SceneCurrent() const override { return FSceneCurrent; }
    void SetSceneCurrent(int Value) override;
    float SceneEditingStand() const override { return FSceneStand; }
    void SetSceneEditingStand(float Value) override;
    float SceneEditingFade() const override { return FSceneFade; }
    void SetSceneEditingFade(float Value) override;
    bool LiveMode() const override { return FLiveMode; }
    void SetLiveMode(bool Value) override;
    bool EditMode() const override { return FEditMode; }
    void SetEditMode(bool Value) override;
    TNotifyEvent OnEditParamsChange() const override { return FOnEditParamsChange; }
    void SetOnEditParamsChange(TNotifyEvent AEvent) override { FOnEditParamsChange = std::move(AEvent); }
    // The counts and the playing and editing indexes below have no public setters; they are cached
    // fields, with the indexes starting at -1 and the counts at 0.
    int ShowCount() const override { return FShowsCount; }
    int ScenesCount() const override { return FScenesCount; }
    int ShowPlaying() const override { return FShowPlaying; }
    bool ShowPlayingStopAndGo() const override { return FShowPlayingStopGo; }
    int ShowEditing() const override { return FShowEditing; }

    void ShowPlay(int AShow, bool AStopAndGo) override;
    void ShowStop() override;
    void ShowNext() override;
    void ShowPrev() override;
    void ScenePlay(int AScene) override;
    void EditShow(int AShow) override;
    void EditScene(int AScene) override;
    void EditRec() override;
    void EditAddScene() override;
    void EditDelScene() override;
    void EditNextScene() override;
    void EditPrevScene() override;
    void EditDelShow() override;
    void ClearMemory() override;
    TCueResult SaveCuesToStream(QIODevice& AStream) override;
    TCueResult LoadCuesFromStream(QIODevice& AStream) override;
    TCueResult SaveCuesToFile(const QString& AFileName) override;
    TCueResult LoadCuesFromFile(const QString& AFileName) override;
    QString CueError() const override { return FCueError; }

protected:
    TDMXStorageInterface(TKanduObject* AController, IDMXInterfaceDelegate* ADelegate,
                         std::shared_ptr<TDMXOutput> ARegistry = {});
    void ControllerConstructed() override;
    void AfterConstructionSafe() override;

private:
    void FetchStorageDelegate();
    // Commands go out only when a storage delegate is known and the delegate is not the one
    // writing into this object at the moment, so a value arriving from the delegate is not sent
    // back to it.
    bool Sending() const { return FStorageDelegate && !FDelegateUpdating; }
    void EditParamsChanged();
    TCueResult Fail(const QString& AMessage);

    TNotifyEvent FOnEditParamsChange;
    // Null until one is found, and Sending stays false for as long as it is null.
    IDMXStorageInterfaceDelegate* FStorageDelegate = nullptr;
    int FShowEditing = -1;
    int FSceneCurrent = -1;
    float FSceneStand = 0;
    float FSceneFade = 0;
    bool FShowPlayingStopGo = false;
    int FShowPlaying = -1;
    bool FLiveMode = false;
    // Starts at 1, while the scene stand and fade times start at 0.
    float FShowSpeed = 1;
    int FShowsCount = 0;
    int FScenesCount = 0;
    bool FEditMode = false;
    QString FCueError;
};

// The registry: every DMX interface of the program, and the one active interface.
class TDMXOutput {
public:
    using TInterfaceChangeEvent = std::function<void(TDMXOutput* Sender, IDMXNamedInterface* AInterface, TDMXInterfaceEvent AEvent)>;

    void AddDMXInterface(IDMXNamedInterface* AInterface);
    void RemoveDMXInterface(IDMXNamedInterface* AInterface);
    void DMXInterfaceClear();
    int IndexOf(const IDMXNamedInterface* AInterface) const;
    int IndexOf(const QString& AIntfName) const;
    int IndexOfAddress(const QString& AHardwareID) const;

    // The vector's size_t count is narrowed to int to match the int indexes of the lookup methods.
    int DMXInterfaceCount() const { return int(FDMXInterfacesList.size()); }
    IDMXNamedInterface* DMXInterface(int AIndex) const;
    IDMXNamedInterface* DMXInterfaceByName(const QString& AName) const;
    IDMXNamedInterface* DMXInterfaceByAddress(const QString& AHardwareID) const;

    // May be null: it starts as nullptr.
    IDMXInterface* ActiveDMXInterface() const { return FActiveDMXInterface; }
    void SetActiveDMXInterface(IDMXInterface* AInterface);

    QByteArray DMX() const;
    void SetDMX(QByteArrayView AValue);
    uint8_t DMXMaster() const;
    uint8_t DMXCh(int AIndex) const;

    // Public callback members, empty by default; callers assign them directly.
    TNotifyEvent OnActiveInterfaceChange;
    TInterfaceChangeEvent OnInterfaceChange;

private:
    // The interfaces keep this registry alive through FRegistry, while the registry keeps only
    // these raw pointers, so no shared_ptr cycle forms between them.
    std::vector<IDMXNamedInterface*> FDMXInterfacesList; // not counted
    IDMXInterface* FActiveDMXInterface = nullptr;         // not counted
};

// The program's registry, made on first use; it lives until the last interface has left it.
std::shared_ptr<TDMXOutput> DMXOutput();
// A separate registry (tests, tools).
std::shared_ptr<TDMXOutput> NewDMXOutput();

// The factories the transports and device models create universes through.
struct TDMXFactories {
    // Each member is empty until it is assigned, and calling an empty std::function throws
    // std::bad_function_call.
    std::function<TDMXNamedInterface*(TKanduObject*, IDMXNamedInterfaceDelegate*, std::shared_ptr<TDMXOutput>)> NewNamedInterface;
    std::function<TDMXInterface*(TKanduObject*, IDMXInterfaceDelegate*, std::shared_ptr<TDMXOutput>)> NewInterface;
    std::function<TDMXStorageInterface*(TKanduObject*, IDMXInterfaceDelegate*, std::shared_ptr<TDMXOutput>)> NewStorageInterface;
};
TDMXFactories& DMXFactories();
