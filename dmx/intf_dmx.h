/*
 * Defines the abstract interfaces between a DMX universe model, the transport delegate that
 * carries its values, and the memory of a lighting unit. Each interface carries a constant IID,
 * and each has a protected non-virtual destructor, so no object can be deleted through one of
 * these pointers. The model-facing interfaces (named, channel, storage) each pair with a delegate
 * interface that receives change notices and play and edit commands. An Art-Net delegate adds
 * subnet, universe and destination address. TDelegateUpdatingScope marks a stretch of code during
 * which the delegate writes into the model.
 */
#pragma once
// DMX universes: the interfaces between a universe of channel values, the transport that moves
// them to a lighting unit, and the unit's show/scene memory.

#include "core/system_intfclasses.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>

// A forward declaration is enough, because QIODevice is only taken by reference here.
class QIODevice;

// A DMX512 universe has 512 channels; this also sizes TDMXInterface's channel array.
constexpr int DMXChannelCount = 512;

// Special channel indexes of a change notification.
constexpr int DMXIndexMaster = -1;
constexpr int DMXIndexArray = -2; // the whole channel array was replaced
constexpr int DMXIndexAll = -3;   // every channel was set to the same value

// Passed to IDMXStorageInterfaceDelegate::PlayMakeAction.
enum TPlayAction { paStop, paNext, paPrev };
// Passed to IDMXStorageInterfaceDelegate::EditMakeAction.
enum TEditAction { eaRec, eaAddScene, eaDelScene, eaNext, eaPrev, eaDelShow };
// Chooses which float EditSetParameter sets.
enum TEditParameter { epSceneFade, epSceneStand, epShowSpeed };

using TDMXChangedEvent = std::function<void(int Index, uint8_t Value)>;
using TNotifyEvent = std::function<void()>;

// How a cue transfer ended.
enum TCueResult { crDone, crCancelled, crFailed };

struct IDMXNamedInterface {
    static constexpr QUuid IID = guid("{DF5671A9-08AB-49AB-97DD-A43595EBE804}");
    virtual QString Name() const = 0;
    virtual void SetName(const QString& AName) = 0;
    virtual QString HardwareID() const = 0;

protected:
    // Protected and non-virtual: code holding only this pointer cannot delete the object, so
    // ownership stays with the concrete class. The same holds for every interface in this file.
    ~IDMXNamedInterface() = default;
};

// Mirrors IDMXNamedInterface from the device's side; like it, it offers no way to set the hardware
// ID.
struct IDMXNamedInterfaceDelegate {
    static constexpr QUuid IID = guid("{D75EA31C-D020-47F2-B1E8-8D204FBF2CEB}");
    virtual QString GetName() const = 0;
    virtual void SetName(const QString& AName) = 0;
    virtual QString GetHardwareID() const = 0;

protected:
    ~IDMXNamedInterfaceDelegate() = default;
};

// Interfaces that extend another derive from it virtually, so an object answers each of them once.
struct IDMXInterface : virtual IDMXNamedInterface {
    static constexpr QUuid IID = guid("{418F6613-DE45-46DD-A9A1-1879F65E7BD7}");
    // Index -1 answers the master; other indexes outside 0..511 answer 0.
    virtual uint8_t DMXCh(int Index) const = 0;
    virtual void SetDMXCh(int Index, uint8_t Value) = 0;
    // The 512 channels; all zero while black-out is on.
    virtual QByteArray DMX() const = 0;
    virtual void SetDMX(QByteArrayView AValue) = 0;
    virtual uint8_t DMXMaster() const = 0;
    virtual void SetDMXMaster(uint8_t Value) = 0;
    virtual bool Active() const = 0;
    virtual void SetActive(bool Value) = 0;
    virtual bool BlackOut() const = 0;
    virtual void SetBlackOut(bool Value) = 0;
    // Set around writes that come from the delegate; see TDelegateUpdatingScope below.
    virtual bool DelegateUpdating() const = 0;
    virtual void SetDelegateUpdating(bool Value) = 0;
    virtual TDMXChangedEvent OnDMXChanged() const = 0;
    virtual void SetOnDMXChanged(TDMXChangedEvent AEvent) = 0;
    // The elaborated struct keyword declares IDMXInterfaceDelegate at this point, since its
    // definition only follows below.
    virtual struct IDMXInterfaceDelegate* DMXInterfaceDelegate() const = 0;
    virtual void SetDMXInterfaceDelegate(struct IDMXInterfaceDelegate* ADelegate) = 0;
    virtual void SetAllZero() = 0;
    virtual void SetAllFull() = 0;

protected:
    ~IDMXInterface() = default;
};

// Notices to the transport. ChangedDMX takes the same (Index, Value) pair shape as
// TDMXChangedEvent.
struct IDMXInterfaceDelegate {
    static constexpr QUuid IID = guid("{F52BF8B3-5110-4AD4-8D1D-C5DC2B834498}");
    virtual void ChangedDMX(int Index, uint8_t Value) = 0;
    virtual void ChangedActive() = 0;
    virtual void ChangedBlackOut() = 0;

protected:
    ~IDMXInterfaceDelegate() = default;
};

// Adds the unit's memory to a universe; the counts and the playing and editing indexes are
// read-only here.
struct IDMXStorageInterface : virtual IDMXInterface {
    static constexpr QUuid IID = guid("{E782CFB1-E97D-4C6F-A59F-B9676D67C944}");
    virtual float ShowSpeed() const = 0;
    virtual void SetShowSpeed(float Value) = 0;
    virtual int SceneCurrent() const = 0;
    virtual void SetSceneCurrent(int Value) = 0;
    virtual float SceneEditingStand() const = 0;
    virtual void SetSceneEditingStand(float Value) = 0;
    virtual float SceneEditingFade() const = 0;
    virtual void SetSceneEditingFade(float Value) = 0;
    virtual bool LiveMode() const = 0;
    virtual void SetLiveMode(bool Value) = 0;
    virtual bool EditMode() const = 0;
    virtual void SetEditMode(bool Value) = 0;
    virtual TNotifyEvent OnEditParamsChange() const = 0;
    virtual void SetOnEditParamsChange(TNotifyEvent AEvent) = 0;
    virtual int ShowCount() const = 0;
    virtual int ScenesCount() const = 0;
    virtual int ShowPlaying() const = 0;
    virtual bool ShowPlayingStopAndGo() const = 0;
    virtual int ShowEditing() const = 0;

    virtual void ShowPlay(int AShow, bool AStopAndGo) = 0;
    virtual void ShowStop() = 0;
    virtual void ShowNext() = 0;
    virtual void ShowPrev() = 0;
    virtual void ScenePlay(int AScene) = 0;
    virtual void EditShow(int AShow) = 0;
    virtual void EditScene(int AScene) = 0;
    virtual void EditRec() = 0;
    virtual void EditAddScene() = 0;
    virtual void EditDelScene() = 0;
    virtual void EditNextScene() = 0;
    virtual void EditPrevScene() = 0;
    virtual void EditDelShow() = 0;
    virtual void ClearMemory() = 0;
    virtual TCueResult SaveCuesToStream(QIODevice& AStream) = 0;
    virtual TCueResult LoadCuesFromStream(QIODevice& AStream) = 0;
    // Saving replaces the file only when the whole memory was read; loading checks the file's
    // size before anything is sent.
    virtual TCueResult SaveCuesToFile(const QString& AFileName) = 0;
    virtual TCueResult LoadCuesFromFile(const QString& AFileName) = 0;
    // Why the last transfer did not end with crDone.
    virtual QString CueError() const = 0;

protected:
    ~IDMXStorageInterface() = default;
};

struct IDMXStorageInterfaceDelegate : virtual IDMXInterfaceDelegate {
    static constexpr QUuid IID = guid("{07CDAD2A-376A-41D2-9CA7-40AEC90C42DE}");
    // Reports both counts in one call through its two out references.
    virtual void GetShowsScenesCount(int& AShows, int& AScenes) const = 0;
    virtual void PlayShow(int AShow, bool AStopAndGo) = 0;
    virtual void PlayScene(int AScene) = 0;
    virtual void PlayMakeAction(TPlayAction AAction) = 0;
    virtual void ClearMemory() = 0;
    virtual TCueResult SaveCuesToStream(QIODevice& AStream) = 0;
    virtual TCueResult LoadCuesFromStream(QIODevice& AStream) = 0;
    virtual void SetEditMode(bool AEditing) = 0;
    virtual void SetLiveMode(bool ALive) = 0;
    virtual void EditShow(int AShow) = 0;
    virtual void EditScene(int AScene) = 0;
    virtual void EditMakeAction(TEditAction AAction) = 0;
    virtual void EditSetParameter(TEditParameter AParameter, float AValue) = 0;
    virtual QString CueError() const = 0;

protected:
    ~IDMXStorageInterfaceDelegate() = default;
};

// Art-Net addressing: subnet and universe numbers and a destination IP held as a string.
struct IDMXArtNetInterfaceDelegate : virtual IDMXInterfaceDelegate {
    static constexpr QUuid IID = guid("{B3A9E338-04DA-445F-A10D-70149132EB9A}");
    virtual int getSubnet() const = 0;
    virtual int getUniverse() const = 0;
    virtual void setSubnet(int ASubnet) = 0;
    virtual void setUniverse(int AUniverse) = 0;
    virtual QString getDestIP() const = 0;
    virtual void setDestIP(const QString& AIP) = 0;

protected:
    ~IDMXArtNetInterfaceDelegate() = default;
};

// Sets an interface's DelegateUpdating for a scope and restores it afterwards, also when the
// write in between throws.
class TDelegateUpdatingScope {
public:
    // With a null interface both the constructor and the destructor do nothing. Saving the
    // previous value makes nesting work: an outer scope saves false and sets true, an inner scope
    // saves true and restores true, and the outer one then restores false.
    explicit TDelegateUpdatingScope(IDMXInterface* AInterface) : FIntf(AInterface)
    {
        if (FIntf) {
            FWas = FIntf->DelegateUpdating();
            FIntf->SetDelegateUpdating(true);
        }
    }
    ~TDelegateUpdatingScope()
    {
        if (FIntf)
            FIntf->SetDelegateUpdating(FWas);
    }
    // Copying is deleted so that exactly one object restores the flag; no move constructor is
    // declared either, so a scope cannot be moved.
    TDelegateUpdatingScope(const TDelegateUpdatingScope&) = delete;
    TDelegateUpdatingScope& operator=(const TDelegateUpdatingScope&) = delete;

private:
    // Not owned; the interface must outlive the scope, because the destructor writes to it.
    IDMXInterface* FIntf;
    bool FWas = false;
};
