#pragma once
// What the presets panel of a device editor shows and does, without widgets: the panel's widget
// shows this state and forwards the user's actions. Questions go through Prompt(); copy and
// paste through the clipboard given.

#include "app/model/clipboard_intf.h"
#include "devices/vexo_preseteable.h"
#include "instances/nh_intf.h"

#include <QStringList>

#include <functional>
#include <memory>

class QTimer;

// The store's lock on storing presets, in the device's password flags.
inline constexpr uint32_t PasswordFlagStoreLocked = 0x40;

class TPresetsPanel {
public:
    enum TSubPanel { spNone, spChangeName, spPreferences };
    enum TOnStartChoice { osLastExecuted, osLastLive, osFixed };

    explicit TPresetsPanel(IClipboard* clipboard = nullptr);
    ~TPresetsPanel();
    TPresetsPanel(const TPresetsPanel&) = delete;
    TPresetsPanel& operator=(const TPresetsPanel&) = delete;

    // Leaves the old owner's messages, follows the new owner's and fills the state. No owner
    // clears the selection.
    void Bind(IInstance* owner);
    IInstance* Owner() const { return FOwner; }
    void SetClipboard(IClipboard* clipboard) { FClipboard = clipboard; }

    // Called after every change of the state below.
    std::function<void()> OnChanged;

    // State. Visible: the owner has a preset store.
    bool Visible = false;
    bool Enabled = true;
    bool LiveGroupEnabled = false;
    bool StoreEnabled = true;
    bool LivePressed = false;
    bool ExecuteEnabled = false;
    bool PasteEnabled = false;
    QStringList Items;
    int Selected = -1;
    QString LastExecutedText;
    // True while the state is being refilled from the model (choices are ignored meanwhile).
    bool Updating() const { return FUpdatingPresetsMode; }

    TSubPanel SubPanel = spNone;
    // "Preferences" as shown when it was opened.
    TOnStartChoice OnStartChoice = osLastExecuted;
    QString FixedPresetText = QStringLiteral("1");

    // Actions of the user.
    void Choose(int index);
    // Runs the deferred choice now (the timer's work); tests and the widget's timer call it.
    void ChoiceTimerFired();
    bool ChoicePending() const;
    void ToggleLive(bool pressed);
    void Execute();
    void StorePreset();
    void Push();
    void Pop();
    void RefreshLive();
    void OpenChangeName();
    void ChangeName(const QString& newName);
    void OpenPreferences();
    // False when the value was refused (the message was shown, the panel stays open).
    bool ChangePreferences(TOnStartChoice choice, const QString& fixedText);
    void CloseSubPanel();
    void Copy();
    void Paste();
    // Whether the clipboard holds the current preset's format (the widget calls this when the
    // clipboard changes).
    void UpdatePasteEnabled();

    // The unsaved-changes check: whether the action that leaves the edited preset may go on.
    bool CheckUnsavedChanges();

    // The current preset's content object when it can be copied, and its format.
    TKanduObject* CopyableContent(QString* format = nullptr) const;

private:
    void Refill();
    void EnableCheck();
    void LiveGroupCheck();
    void StoreCheck();
    void UpdateLastExecuted();
    void Register();
    void Unregister();
    void Changed();
    IInstance* CurrentPresetInstance() const;
    // Sets the preset's instance unmodified, so that the current preset captures and stores it.
    void SaveCurrentPreset(IInstance* instance);
    Ref<IPreseteable> Store() const;
    Ref<IDevice> Device() const;

    IClipboard* FClipboard = nullptr;
    IInstance* FOwner = nullptr;
    Ref<TKanduObject> FKey;
    bool FUpdatingPresetsMode = false;
    uint64_t FStores = 0; // presets stored, as the store tells
    std::unique_ptr<QTimer> FChangePresetTimer;
};

// The version the program writes: the main window's, else the program's own.
TVersion PanelProgramVersion();
