/*
 * Declares the OSC method footprints of a lighting unit's "/dmx/" protocol and two delegates that
 * connect a DMX interface to that unit through an OSC server. The base delegate receives the
 * interface's change callbacks. It registers handlers for the unit's messages through AddHandler,
 * and because those handlers run with DelegateUpdating set, the interface does not call the
 * delegate back for the changes they make. The storage delegate adds show and scene play and edit
 * commands plus the cue transfers. The transfers share FTransferring, FRequestsSent and reply
 * handlers registered on FOSCMethodReceiver. The inline helpers at the end convert show and scene
 * indexes to and from their wire numbers.
 */
#pragma once
// DMX over OSC: a universe's changes go to a lighting unit as "/dmx/" messages through the
// unit's OSC server, and the unit's own changes come back into the universe. The storage
// variant adds the unit's show/scene memory and the cue files that back it up.

#include "dmx/dmx_cuefile.h"
#include "dmx/dmxoutput.h"
#include "core/wait_helper.h"
#include "osc/intf_osc_server.h"

#include <QStringList>

#include <variant>

namespace DMXOSC {
// clang-format off
inline constexpr TOSCMethodFootprint Ch{"/dmx/ch/*", "f", "DMX Channel Value", "Set the value of a single DMX channel", "Value", "Value (0-255)", "", "Channel", "Channel (1-512)"};
inline constexpr TOSCMethodFootprint SetCh{"/dmx/set/ch/*", "f", "DMX Channel Value", "Set the value of a single DMX channel", "Value", "Value (0-255)", "", "Channel", "Channel (1-512)"};
inline constexpr TOSCMethodFootprint SetChArray{"/dmx/set/ch/array/*", "64i"};
inline constexpr TOSCMethodFootprint SetChBlob{"/dmx/set/ch", "b"};
inline constexpr TOSCMethodFootprint SetClear{"/dmx/set/clear", "f", "Clear", "Set all channels to zero", "Exec", "Set all zero (If 1. If 0, it is ignored)"};
inline constexpr TOSCMethodFootprint SetSet{"/dmx/set/set", "f", "Full", "Set all channels to full", "Exec", "Set all full (If 1. If 0, it is ignored)"};
inline constexpr TOSCMethodFootprint BlackOut{"/dmx/set/black_out", "f", "Black Out", "Set blackout state", "BlackOut", "Blackout active (0-1)"};
inline constexpr TOSCMethodFootprint Programming{"/Programming", ""};
inline constexpr TOSCMethodFootprint PlayShow{"/dmx/play/show", "i", "Play Show", "Play a show", "ShowNum", "Show to execute"};
inline constexpr TOSCMethodFootprint PlayShowStpGo{"/dmx/play/show_stpgo", "i", "Play Show S&G", "Play a show in stop & go mode.", "ShowNum", "Show to execute"};
inline constexpr TOSCMethodFootprint PlayScene{"/dmx/play/scene", "i", "Play Scene", "Play a scene", "SceneNum", "Scene to execute"};
inline constexpr TOSCMethodFootprint PlayStop{"/dmx/play/show/stop", "f", "Stop", "Stop show", "Exec", "Stop show (If 1. If 0, it is ignored)"};
inline constexpr TOSCMethodFootprint PlayNext{"/dmx/play/show/next", "f", "Play Next Scene", "Next scene in S&G Mode", "Exec", "Execute command (If 1. If 0, it is ignored)"};
inline constexpr TOSCMethodFootprint PlayPrev{"/dmx/play/show/prev", "f", "Play Prev Scene", "Previous scene in S&G Mode", "Exec", "Execute command (If 1. If 0, it is ignored)"};
inline constexpr TOSCMethodFootprint PlaySpeed{"/dmx/play/show/speed", "f", "Play Speed", "Set overal show speed.", "Speed", "Overal speed in 1/x (1 is normal, 2 is double slow, 0.5 is double fast...)"};
inline constexpr TOSCMethodFootprint PlayShowScene{"/dmx/play/show/scene", "i"};
inline constexpr TOSCMethodFootprint ClearMem{"/dmx/edit/clearMem", "f"};
inline constexpr TOSCMethodFootprint ShowsInfo{"/dmx/edit/showsInfo", "b"};
// The reply carries the scene number, then Used, Prev, Next, Show, Duration and Fade_duration,
// then the channel data blob, in the order the cue code reads and sends them.
inline constexpr TOSCMethodFootprint SceneInfo{"/dmx/edit/sceneInfo", "iiiiiiib"};
inline constexpr TOSCMethodFootprint ShowsInfoGet{"/dmx/edit/showsInfo/get", ""};
inline constexpr TOSCMethodFootprint SceneInfoGet{"/dmx/edit/sceneInfo/get", "i"};
inline constexpr TOSCMethodFootprint ShowsInfoSet{"/dmx/edit/showsInfo/set", "b"};
// Same argument layout as SceneInfo; the unit's SceneInfo reply to it is what the restore takes as
// the acknowledgement.
inline constexpr TOSCMethodFootprint SceneInfoSet{"/dmx/edit/sceneInfo/set", "iiiiiiib"};
inline constexpr TOSCMethodFootprint GoLive{"/dmx/edit/goLive", "f", "Live Mode", "Changes made to the scene while editing are reflected or not in DMX (live mode editing)", "Exec", "Toggles Live Mode (if 1. If 0 it is ignored)"};
inline constexpr TOSCMethodFootprint EditShow{"/dmx/edit/show", "i", "Edit Show", "Changes the editing show", "ShowNum", "Editing Show"};
inline constexpr TOSCMethodFootprint EditScene{"/dmx/edit/scene", "i", "Edit Scene", "Changes the editing scene", "SceneNum", "Editing Scene"};
inline constexpr TOSCMethodFootprint EditRec{"/dmx/edit/rec", "", "Rec", "Applies the changes while editing a scene / show"};
inline constexpr TOSCMethodFootprint EditAddScene{"/dmx/edit/addScene", "f", "Edit Add Scene", "Adds a new scene to the editing show", "Exec", "Adds a scene (if 1. If 0 it is ignored)"};
inline constexpr TOSCMethodFootprint EditDelScene{"/dmx/edit/delScene", "f", "Edit Del Scene", "Deletes current scene from the editing show", "Exec", "Deletes current scene (if 1. If 0 it is ignored)"};
inline constexpr TOSCMethodFootprint EditDelShow{"/dmx/edit/delShow", "f", "Edit Del Show", "Deletes current show", "Exec", "Deletes current show (if 1. If 0 it is ignored)"};
inline constexpr TOSCMethodFootprint EditNext{"/dmx/edit/next", "f", "Edit Next Scene", "Set current editing scene to the next in the current show.", "Exec", "Executes command (if 1. If 0 it is ignored)"};
inline constexpr TOSCMethodFootprint EditPrev{"/dmx/edit/prev", "f", "Edit Prev Scene", "Set current editing scene to the previous in the current show.", "Exec", "Executes command (if 1. If 0 it is ignored)"};
inline constexpr TOSCMethodFootprint SetFade{"/dmx/set/fade", "f", "Edit Fade", "Set fade time of the current editing scene.", "Fade", "Fade time in ms"};
inline constexpr TOSCMethodFootprint SetStand{"/dmx/set/stand", "f", "Edit Stand", "Set stand time of the current editing scene.", "Stand", "Stand time in ms"};
inline constexpr TOSCMethodFootprint OscAdd{"/osc/add", "i"};
inline constexpr TOSCMethodFootprint OscDel{"/osc/del", "i"};
// clang-format on
} // namespace DMXOSC

using TDMXOSCArg = std::variant<int32_t, float, QByteArray>;

class TDMXOSCDelegate : public TKanduObject, public virtual IDMXInterfaceDelegate, public IDMXNamedInterfaceDelegate {
    KANDU_OBJECT("TDMXOSCDelegate")
public:
    // The interface's Notify calls this only while the interface is active and not
    // DelegateUpdating. Index may also be DMXIndexAll (all channels set to Value), DMXIndexMaster,
    // or DMXIndexArray with Value 0 after a whole-array write.
    void ChangedDMX(int Index, uint8_t Value) override;
    // Called by the interface's SetActive after the registry has already been updated, unless the
    // change came in with DelegateUpdating set.
    void ChangedActive() override;
    void ChangedBlackOut() override;

    // Name and hardware id: the controller's when it answers them, else our own.
    QString GetName() const override;
    void SetName(const QString& AName) override;
    QString GetHardwareID() const override;
    void SetHardwareID(const QString& AID) { FHardwareID = AID; }

    IDMXInterface* DMXInterface() const { return FDMXInterface; }
    bool HasMultiArrays() const { return FHasMultiArrays; }

protected:
    TDMXOSCDelegate(TKanduObject* AController, Ref<IOSCServer> AOSCServer, std::shared_ptr<TDMXOutput> ARegistry = {});
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;

    virtual void ChannelReceived(IOSCServer* AServer, const Ref<IOSCMethod>& AMethod);
    virtual void BlackOutReceived(IOSCServer* AServer, const Ref<IOSCMethod>& AMethod);
    virtual void RegisterHandlers();
    // TDMXStorageInterface finds its storage delegate by casting the delegate it was given, so
    // show and scene calls reach it only if that delegate also implements
    // IDMXStorageInterfaceDelegate.
    virtual TDMXInterface* CreateInterface();

    // One message in a bundle of its own (time tag 1), without local feedback.
    bool Send(const TOSCMethodFootprint& AFootprint, const std::vector<TDMXOSCArg>& AArgs = {}, const QStringList& ANames = {});
    // Registers a handler that runs with the interface's DelegateUpdating set.
    void AddHandler(const TOSCMethodFootprint& AFootprint, std::function<void(const Ref<IOSCMethod>&)> AHandler);

    IDMXInterface* FDMXInterface = nullptr;
    Ref<IOSCServer> FOSCServer;
    // The cue transfers register their reply handlers here. When it is null they register nothing,
    // so no answer is ever seen and a step ends only by cancel, removal or the ask limit.
    IOSCMethodReceiverDefault* FOSCMethodReceiver = nullptr;
    bool FHasMultiArrays = false;
    std::shared_ptr<TDMXOutput> FRegistry;
    bool FOwnReceiver = false;
    IDMXNamedInterfaceDelegate* FNamed = nullptr;
    QString FName;
    QString FHardwareID;
    // AskUntilAnswered reads this between asks; once it holds false, the running transfer stops
    // with a failure instead of asking again.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

class TDMXStorageDelegateOSC : public TDMXOSCDelegate, public IDMXStorageInterfaceDelegate {
    KANDU_OBJECT("TDMXStorageDelegateOSC")
public:
    void GetShowsScenesCount(int& AShows, int& AScenes) const override;
    void PlayShow(int AShow, bool AStopAndGo) override;
    void PlayScene(int AScene) override;
    void PlayMakeAction(TPlayAction AAction) override;
    void ClearMemory() override;
    TCueResult SaveCuesToStream(QIODevice& AStream) override;
    TCueResult LoadCuesFromStream(QIODevice& AStream) override;
    void SetEditMode(bool AEditing) override;
    void SetLiveMode(bool ALive) override;
    void EditShow(int AShow) override;
    void EditScene(int AScene) override;
    void EditMakeAction(TEditAction AAction) override;
    void EditSetParameter(TEditParameter AParameter, float AValue) override;
    QString CueError() const override { return FCueError; }

    IDMXStorageInterface* StorageInterface() const { return FStorageInterface; }
    // Requests per transfer step before the transfer fails; 0: ask until answered or cancelled.
    void SetMaxAsksPerStep(int ACount) { FMaxAsksPerStep = ACount; }
    int MaxAsksPerStep() const { return FMaxAsksPerStep; }
    // Requests sent by the last transfer (re-asks included).
    int RequestsSent() const { return FRequestsSent; }

    // Each of these only forwards to the OSC base, so a storage unit reports channel, active and
    // blackout changes exactly as a plain unit does.
    void ChangedDMX(int Index, uint8_t Value) override { TDMXOSCDelegate::ChangedDMX(Index, Value); }
    void ChangedActive() override { TDMXOSCDelegate::ChangedActive(); }
    void ChangedBlackOut() override { TDMXOSCDelegate::ChangedBlackOut(); }

protected:
    TDMXStorageDelegateOSC(TKanduObject* AController, Ref<IOSCServer> AOSCServer, int ANScenes, int ANShows,
                           std::shared_ptr<TDMXOutput> ARegistry = {});
    void RegisterHandlers() override;
    TDMXInterface* CreateInterface() override;

    virtual void FadeReceived(const Ref<IOSCMethod>& AMethod);
    virtual void StandReceived(const Ref<IOSCMethod>& AMethod);
    virtual void EditSceneReceived(const Ref<IOSCMethod>& AMethod);
    virtual void EditShowReceived(const Ref<IOSCMethod>& AMethod);
    virtual void GoLiveReceived(const Ref<IOSCMethod>& AMethod);
    virtual void ShowSceneReceived(const Ref<IOSCMethod>& AMethod);
    virtual void SpeedReceived(const Ref<IOSCMethod>& AMethod);
    // The index a unit names, when it is "none" or within count; false for anything else.
    static bool IndexFromUnit(const Ref<IOSCMethod>& AMethod, int ACount, int& AIndex);

private:
    // Sends with ASend and waits until the reply handler sets AAnswered, sending again after each
    // wait that times out.
    TCueResult AskUntilAnswered(const QString& AStep, const std::function<bool()>& ASend, const bool& AAnswered,
                                const TCancelToken& ACancel);
    // Stores the message in FCueError and returns crFailed, so `return Fail(...)` both records and
    // reports the error.
    TCueResult Fail(const QString& AMessage);

    IDMXStorageInterface* FStorageInterface = nullptr;
    // Together with FNShows this sets the cue file layout (CueFileSize), the length of the shows
    // table kept from a reply, and the number of scene requests per transfer.
    int FNScenes;
    int FNShows;
    int FMaxAsksPerStep = 0;
    // Reset to 0 at the start of each Save or Load, including a refused one, and raised once per
    // send in AskUntilAnswered.
    int FRequestsSent = 0;
    // A transfer sits in waits for replies, and any Save or Load started while this is set is
    // refused with an error rather than interleaving requests.
    bool FTransferring = false;
    QString FCueError;
};

// Wire numbers of shows and scenes count from 1; -1 (none) stays -1 both ways, and no number
// below 1 names a show or scene.
inline int32_t DMXWireNumber(int AIndex) { return AIndex < 0 ? -1 : AIndex + 1; }
// For example, index 0 goes out as 1 and 1 comes back as 0. Wire numbers 0 and -5 both give -1,
// and index -3 is sent as -1.
inline int DMXIndexFromWire(int32_t ANumber) { return ANumber < 1 ? -1 : ANumber - 1; }
