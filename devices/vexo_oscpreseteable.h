#pragma once
// The preset store of units that keep their presets themselves: store messages become
// "/presets" commands to the unit, and the unit's answers become store operations.

#include "devices/vexo_preseteable.h"
#include "osc/intf_osc.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace OSCPresets {
inline constexpr TOSCMethodFootprint GetStatus{
    "/presets/getStatus", "", "Presets: Get Editing State",
    "Get the live/edit mode, and if in edit mode, the current editing preset. The data retrieved is the same as the "
    "data sent by \"Set Editing State\""};
inline constexpr TOSCMethodFootprint SetStatus{"/presets/setStatus", "i", "Presets: Set Editing State",
                                               "Changes the current editing preset.", "Edit Preset",
                                               "The preset to edit"};
inline constexpr TOSCMethodFootprint Get{
    "/presets/get", "iT", "Presets: Get Ex",
    "Gets the current preset info. If Live is True, then retrieves the current executing state. Otherwhise, returns "
    "the current editing preset. If Part=-1, returns all the preset. Otherwhise, only the selected part.",
    "Part;Live", "Selects to retrieve only a part, or all the preset;Retrieve the live preset or the editing preset"};
inline constexpr TOSCMethodFootprint EditStore{"/presets/edit/store", "", "Presets: Store Edit Preset",
                                               "Saves the changes to the current editing preset (only if Live Mode=False)"};
inline constexpr TOSCMethodFootprint GetNames{
    "/presets/edit/getNames", "", "Presets: Get Names",
    "Get all the presets names. The data retrieved is the same as the data sent by \"SetName\"."};
inline constexpr TOSCMethodFootprint SetName{"/presets/edit/setName", "is", "Presets: SetName", "Set a preset name",
                                             "Preset;Name", "Preset; New preset's name."};
inline constexpr TOSCMethodFootprint Exec{"/presets/edit/exec", "i", "Presets: Execute",
                                          "Executes the preset and goes to live mode.", "Preset", "Preset to execute"};
inline constexpr TOSCMethodFootprint ExecGet{"/presets/edit/exec/get", "", "Presets: Get Executing Preset",
                                             "Retrieves the executing preset."};
inline constexpr TOSCMethodFootprint LiveStore{"/presets/live/store", "i", "Presets: Live Copy to Preset",
                                               "Copies the live preset to the selected preset", "DestPreset",
                                               "Preset to which the live preset will be copied."};
inline constexpr TOSCMethodFootprint LivePush{
    "/presets/live/push", "", "Presets: Live Push",
    "Stores the Live preset, in order to be able to restore it after several changes have been made."};
inline constexpr TOSCMethodFootprint LivePop{
    "/presets/live/pop", "", "Presets: Live Pop",
    "Restores the previously stored live preset (with LivePush), discarding any change applied to it inbetween"};
inline constexpr TOSCMethodFootprint OnStartSet{"/presets/onstart/set", "i", "",
                                                "Sets the preset to execute when the device starts.", "Preset",
                                                "Preset to execute (-1 for the last preset executed)"};
inline constexpr TOSCMethodFootprint OnStartGet{"/presets/onstart/get", "", "",
                                                "Retrieves the preset to execute when the device starts."};
} // namespace OSCPresets

// The on-start value on the wire: presets 1-based, -1 (last executed) and -2 (last live) as they
// are; a received 0 means -1.
int OnStartToWire(int AValue);
int OnStartFromWire(int AValue);

class TOSCPreseteable : public TPreseteable {
    KANDU_OBJECT("TOSCPreseteable")
public:
    void RequestOnStartPreset() override;
    void RequestPresetNames() override;
    void RequestExecutingPreset() override;

    // How many answers of each kind arrived (callers that ask and wait compare these).
    struct TAnswerCounts {
        uint64_t Names = 0;
        uint64_t Executing = 0;
        uint64_t OnStart = 0;
        uint64_t Status = 0;
    };
    const TAnswerCounts& AnswerCounts() const { return FAnswers; }
    // Which preset names (0..N) the unit has reported since the last reset.
    std::vector<bool>& NamesSeen() { return FNamesSeen; }
    // Whether the unit acknowledged the latest change of mode or edited preset. Until it has, it
    // may still edit another preset and answer for that one.
    bool ModeAcknowledged() const { return FModeAcknowledged; }
    // Whether the latest selection still waits for the unit's acknowledgement or its give-up.
    bool ModePending() const { return FModePending; }
    // Selects the store's current preset (or the live state) on the unit again, reliably;
    // ModeAcknowledged and ModePending follow this send from now on.
    void SendSelection();

    // The addresses of a complete answer to "/presets/get", asked for at each retrieve (the
    // device model knows them). Without it, a retrieve always listens until the unit is quiet.
    using TAnswerAddresses = std::function<std::vector<QByteArray>()>;
    void SetAnswerAddresses(TAnswerAddresses AFn) { FAnswerAddresses = std::move(AFn); }
    bool RetrieveAnswered() const override { return FRetrieveAnswered; }
    // Its answer counts once the unit acknowledged the selection: the unit handles both in
    // order, so whatever came before the acknowledgement answered an earlier question. Nothing
    // when no selection is on its way.
    void AskAhead() override;
    void SelectAndAskAhead(bool ALiveMode, int APreset) override;
    // When the running retrieve got its complete answer, it moves on to this selection at once:
    // the unit is told of it and asked for it before the answer is captured, and the content is
    // reloaded right after, in the same step (nothing is delivered in between). Used once.
    void SelectNextOnAnswer(bool ALiveMode, int APreset);

protected:
    TOSCPreseteable(TKanduObject* AController, Ref<IMsgServer> AMsgServer, int ANPresets);
    ~TOSCPreseteable() override;
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;
    void ListenForAnswers(int AMinMs) override;
    void BeforeRetrieveCapture() override;
    void AfterRetrieveCapture() override;
    void ListenUntilQuiet(const std::shared_ptr<void>& AListening);
    bool ModeSettled() const override { return FModeAcknowledged; }
    // Whether that listening heard a complete answer for the confirmed preset (then noted).
    bool Answered(const void* AListening);
    // A complete answer counts only for the preset the unit confirmed it edits: before that,
    // it may be a late answer about another one.
    bool SelectionConfirmed() const { return FModeAcknowledged || (FModeChanges == 0 && FLiveMode); }

private:
    void SendSelectionHeld(bool AHeld, int APreset);
    void BeginSelection();
    // A listening on the device's server (none without one); gated: it counts the answer only
    // once the current selection is acknowledged.
    std::shared_ptr<void> NewListening(int AMinMs, bool AGated, bool AExpect = true);
    // Fills a listening with the addresses of a full answer, as the content holds it now.
    void ExpectAnswer(const std::shared_ptr<void>& AListening);
    bool Send(const TOSCMethodFootprint& AFootprint, std::vector<std::variant<int32_t, float, bool, QString, QByteArray>> AArgs);

    // Owner of the handlers: the store publishes as itself, and a sender never receives its own.
    Ref<TKanduObject> FMsgReceiverObject;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    TAnswerCounts FAnswers;
    std::vector<bool> FNamesSeen;
    bool FRegistered = false;
    uint64_t FModeChanges = 0;
    bool FModeAcknowledged = false;
    bool FModePending = false;
    // The latest selection waits behind other numbered bundles: a plain question sent now
    // would reach the unit before it.
    bool FSelectionQueued = false;
    TAnswerAddresses FAnswerAddresses;
    bool FRetrieveAnswered = false;
    // The listening for an answer asked ahead, until a retrieve takes it over.
    std::shared_ptr<void> FAhead;
    // The change being made was told to the unit already.
    bool FSelectionSent = false;
    std::optional<std::pair<bool, int>> FNext;
    // Told to the unit before the capture, made after it.
    std::optional<std::pair<bool, int>> FMovingTo;
    std::shared_ptr<void> FMovingListening;
};
