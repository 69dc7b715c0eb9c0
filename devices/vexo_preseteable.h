#pragma once
// The preset store of a processor unit: N stored presets and the live one, the live/edit mode,
// and each preset's content as a compressed XML snapshot of the device model's content object.
// The store talks to nobody directly: every operation is a message on the device's server.

#include "core/intf_messages.h"
#include "core/xml_intf.h"
#include "devices/intf_vexo.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

inline constexpr QUuid MsgPresetModeChanged = guid("{D19B6262-0001-0000-0000-000000000000}");
inline constexpr QUuid MsgPresetStored = guid("{D19B6262-0001-0001-0000-000000000000}");
inline constexpr QUuid MsgPresetExecute = guid("{D19B6262-0001-0002-0000-000000000000}");
inline constexpr QUuid MsgPresetExecutingChanged = guid("{D19B6262-0001-0003-0000-000000000000}");
inline constexpr QUuid MsgPresetLiveStored = guid("{D19B6262-0001-0004-0000-000000000000}");
inline constexpr QUuid MsgPresetLivePush = guid("{D19B6262-0001-0005-0000-000000000000}");
inline constexpr QUuid MsgPresetLivePop = guid("{D19B6262-0001-0006-0000-000000000000}");
inline constexpr QUuid MsgPresetNameChanged = guid("{D19B6262-0001-0007-0000-000000000000}");
inline constexpr QUuid MsgPresetRetrieveRequest = guid("{D19B6262-0001-0008-0000-000000000000}");
inline constexpr QUuid MsgPresetDownloadRequest = guid("{D19B6262-0001-0009-0000-000000000000}");
inline constexpr QUuid MsgPresetOnStartChanged = guid("{D19B6262-0001-000B-0000-000000000000}");

PLANDEK_DECLARE_EXCEPTION(EPresetRange, Exception);

struct IPreset {
    static constexpr QUuid IID = guid("{855E3D56-961C-4370-9CA0-52DB38C667FF}");
    virtual void SetName(const QString& AName) = 0;
    virtual QString Name() const = 0;
    virtual int PresetIndex() const = 0;
    virtual IKanduFullUpdate* PresetInstance() const = 0;
    virtual void SetPresetInstance(IKanduFullUpdate* AInstance) = 0;
    // A new, independent node each time; none while the preset has no content.
    virtual Ref<IXMLNode> PresetInfo() const = 0;
    virtual void SetPresetInfo(const Ref<IXMLNode>& ANode) = 0;
    virtual void CaptureInstance() = 0;
    virtual void ApplyToInstance(const TVersion& AVersion = {}) = 0;
    virtual void UpgradeFormat(const TVersion& AVersion) = 0;

protected:
    ~IPreset() = default;
};

class QTimer;

struct IPreseteable {
    static constexpr QUuid IID = guid("{153F735D-E394-464E-A184-DB7209171B00}");
    virtual void SetLiveMode(bool ALive) = 0;
    virtual bool LiveMode() const = 0;
    virtual void SetEditPreset(int APreset) = 0;
    virtual int EditPreset() const = 0;
    virtual Ref<IMsgServer> MsgServer() const = 0;
    virtual int PresetsCount() const = 0;
    // 0..N-1 a stored preset, N the live one; anything else raises EPresetRange.
    virtual Ref<IPreset> getPresets(int AIndex) const = 0;
    virtual Ref<IPreset> PresetLive() const = 0;
    virtual Ref<IPreset> PresetEdit() const = 0;
    virtual int PresetExecuting() const = 0;
    virtual Ref<IPreset> PresetCurrent() const = 0;
    virtual bool IsStoreLocked() const = 0;
    virtual double TimeTagVirtual() const = 0;
    virtual void SetTimeTagVirtual(double AValue) = 0;
    virtual bool Synchronized() = 0;
    virtual int OnStartPreset() const = 0;
    virtual void SetOnStartPreset(int AValue) = 0;
    // An edited index outside 0..N-1 raises EPresetRange and changes nothing.
    virtual void SetLiveAndEditPreset(bool ALiveMode, int APreset) = 0;
    virtual void UpdateTimeTag() = 0;
    virtual void ExecutePreset(int ADestPreset) = 0;
    virtual void LiveStorePreset(int APreset) = 0;
    virtual void LivePush() = 0;
    virtual void LivePop() = 0;
    virtual bool PresetRetrieving() const = 0;
    // Execute, retrieve and the whole-store transfers run as steps on main-thread timers and
    // return at once; true until their last step has run. Cancel drops the steps not yet run.
    virtual bool PresetBusy() const = 0;
    virtual void CancelPresetSteps() = 0;
    virtual void PresetRetrieve() = 0;
    virtual void PresetRetrieveAllFromDevice() = 0;
    virtual void PresetDownload() = 0;
    virtual void PresetDownloadAllToDevice() = 0;

protected:
    ~IPreseteable() = default;
};

class TPreseteable;

class TPreset : public TKanduObject, public IPreset {
    KANDU_OBJECT("TPreset")
public:
    void SetName(const QString& AName) override;
    QString Name() const override { return FName; }
    int PresetIndex() const override { return FPresetIndex; }
    IKanduFullUpdate* PresetInstance() const override { return FPresetInstance; }
    void SetPresetInstance(IKanduFullUpdate* AInstance) override;
    Ref<IXMLNode> PresetInfo() const override;
    void SetPresetInfo(const Ref<IXMLNode>& ANode) override;
    void CaptureInstance() override;
    void ApplyToInstance(const TVersion& AVersion = {}) override;
    void UpgradeFormat(const TVersion& AVersion) override;

    bool HasContent() const { return !FZippedStream.isEmpty(); }
    const QByteArray& ZippedStream() const { return FZippedStream; }
    void SetOnChangeName(std::function<void(TPreset*)> AEvent) { FOnChangeName = std::move(AEvent); }
    // Stores the name without telling anyone (loading before the store listens).
    void SetNameSilently(const QString& AName) { FName = AName; }
    // Bound to AInstance with the content of AFrom (already captured from it).
    void ShareContent(IKanduFullUpdate* AInstance, const TPreset& AFrom)
    {
        FPresetInstance = AInstance;
        FZippedStream = AFrom.FZippedStream;
    }

protected:
    TPreset(TPreseteable* AStore, int AIndex, const QString& AName);

private:
    TKanduObject* InstanceObject() const;

    TPreseteable* FPreseteable;
    int FPresetIndex;
    QString FName;
    std::function<void(TPreset*)> FOnChangeName;
    IKanduFullUpdate* FPresetInstance = nullptr;
    QByteArray FZippedStream;
};

class TPreseteable : public TKanduObject, public IXMLPersist, public IPreseteable {
    KANDU_OBJECT("TPreseteable")
public:
    // IXMLPersist
    void SaveToXML(const Ref<IXMLNode>& ANode) override;
    void LoadFromXML(const Ref<IXMLNode>& ANode, const TVersion& AVersion) override;

    // IPreseteable
    void SetLiveMode(bool ALive) override { SetLiveAndEditPreset(ALive, FEditingPreset); }
    bool LiveMode() const override { return FLiveMode; }
    void SetEditPreset(int APreset) override { SetLiveAndEditPreset(FLiveMode, APreset); }
    int EditPreset() const override { return FEditingPreset; }
    Ref<IMsgServer> MsgServer() const override { return FMsgServer; }
    int PresetsCount() const override { return FNPresets; }
    Ref<IPreset> getPresets(int AIndex) const override;
    Ref<IPreset> PresetLive() const override { return FPresetLive; }
    Ref<IPreset> PresetEdit() const override { return getPresets(FEditingPreset); }
    int PresetExecuting() const override { return FPresetExecuting; }
    Ref<IPreset> PresetCurrent() const override { return FLiveMode ? FPresetLive : PresetEdit(); }
    bool IsStoreLocked() const override { return FIsStoreLocked; }
    double TimeTagVirtual() const override { return FTimeTagVirtual; }
    void SetTimeTagVirtual(double AValue) override;
    bool Synchronized() override;
    int OnStartPreset() const override { return FOnStartPreset; }
    void SetOnStartPreset(int AValue) override;
    void SetLiveAndEditPreset(bool ALiveMode, int APreset) override;
    void UpdateTimeTag() override;
    void ExecutePreset(int ADestPreset) override;
    void LiveStorePreset(int APreset) override;
    void LivePush() override;
    void LivePop() override;
    bool PresetRetrieving() const override { return FPresetRetrieving; }
    bool PresetBusy() const override { return FInStep || !FSteps.empty(); }
    void CancelPresetSteps() override;
    void PresetRetrieve() override;
    void PresetRetrieveAllFromDevice() override;
    void PresetDownload() override;
    void PresetDownloadAllToDevice() override;

    // Binds every preset and the live one to the content object with one capture that they all
    // share (the same bytes, until each preset changes): what binding them one by one gives.
    void BindPresetInstance(IKanduFullUpdate* AInstance);
    // Called by the presets after a capture; nothing while locked.
    void StorePreset();
    // Set from the unit's report only.
    void SetPresetExecuting(int AIndex);

    // Asks the unit for the current preset right behind a change of mode or preset that is
    // still on its way, so the answer comes a round trip sooner; the next PresetRetrieve
    // listens for it. The base has no unit to ask.
    virtual void AskAhead() {}
    // SetLiveAndEditPreset, then AskAhead; a store with a unit tells the unit first, so that its
    // answer travels while the content is reloaded.
    virtual void SelectAndAskAhead(bool ALiveMode, int APreset)
    {
        SetLiveAndEditPreset(ALiveMode, APreset);
        AskAhead();
    }

    virtual void RequestOnStartPreset() {}
    virtual void RequestPresetNames() {}
    virtual void RequestExecutingPreset() {}

    // The program's own version, used to apply and upgrade snapshots.
    static const TVersion& ProgramVersion();

protected:
    TPreseteable(TKanduObject* AController, Ref<IMsgServer> AMsgServer, int ANPresets);
    ~TPreseteable() override;
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;
    // Adds the steps that listen for the answer to a retrieve: they end once the whole answer is
    // in, else when the unit has been quiet for a while (bounded); see DeviceTiming. The base
    // only pauses.
    virtual void ListenForAnswers(int AMinMs);
    // Whether the unit confirmed the latest change of mode or edited preset (the pause after a
    // change ends then). The base never hears from a unit: it always pauses.
    virtual bool ModeSettled() const { return false; }
    // Whether the latest retrieve received a complete answer (no further listening needed).
    virtual bool RetrieveAnswered() const { return false; }
    // Around the capture that ends a retrieve (a store with a unit may move on from there).
    virtual void BeforeRetrieveCapture() {}
    virtual void AfterRetrieveCapture() {}
    using TStep = std::function<void()>;
    using TUntil = std::function<bool()>;
    // Runs AStep (none: a pause) ADelayMs after the previous step, or as soon as AUntil holds
    // (checked when the step comes up and on WakeSteps); a step added while a step runs goes
    // right after that step, in order, otherwise after every waiting step.
    void Then(int ADelayMs, TStep AStep, TUntil AUntil = nullptr);
    // Re-checks the end condition of the step waiting now (something it waits for happened).
    void WakeSteps();
    // While held, the next step waits (a device model holds it until the unit acknowledged a
    // mode change), at most AMaxMs.
    void HoldSteps(int AMaxMs);
    void ReleaseSteps();
    Ref<IDevice> Device();
    void Publish(const QUuid& AType, const TMsgParams& AParams = {});

    int FNPresets;
    int FEditingPreset = 0;
    bool FLiveMode = false;
    Ref<IMsgServer> FMsgServer;
    std::vector<Ref<TPreset>> FPresets;
    Ref<TPreset> FPresetLive;
    int FPresetExecuting = 0;
    bool FPresetRetrieving = false;
    double FTimeTagVirtual = 0;
    bool FIsStoreLocked = false;
    int FOnStartPreset = -1;
    // Count of messages from the unit seen by the store's device (quiet-gap detection).
    uint64_t FUnitTraffic = 0;
    friend class TPreset;

private:
    struct TStepEntry {
        int DelayMs = 0;
        TStep Step;
        TUntil Until;
    };
    void RunSteps();
    void ScheduleSteps(int AMs);
    std::deque<TStepEntry> FSteps;
    std::vector<TStepEntry> FNested;
    bool FInStep = false;
    QTimer* FStepTimer = nullptr;
    int FHolds = 0;
    qint64 FHoldUntil = 0; // monotonic ms
};

// The factories of the device layer: a plain store or one that talks OSC to the unit.
Ref<IPreseteable> CreatePreseteable(TKanduObject* AController, Ref<IMsgServer> AMsgServer, int ANPresets);
Ref<IPreseteable> CreateOSCPreseteable(TKanduObject* AController, Ref<IMsgServer> AMsgServer, int ANPresets);

// Compressed snapshot bytes (zlib, with the plain size in front); empty input gives empty output.
QByteArray CompressSnapshot(const QByteArray& APlain);
// False when the bytes are not a snapshot this program wrote (never allocates beyond the bound).
bool UncompressSnapshot(const QByteArray& AZipped, QByteArray& APlain);
