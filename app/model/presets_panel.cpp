/*
 * Drives a presets panel for one owner instance, finding the preset store and the device on that
 * owner and copying their state into fields such as Items, Selected, Visible and the enabled
 * flags. OnChanged tells a view to read them again. Bind registers message handlers on the owner's
 * message server under a private key object, so rebinding or destruction removes them all
 * together. In edit mode a preset choice waits for a 1 ms single-shot timer. Changing the preset,
 * entering live mode or executing first asks about unsaved changes in the current preset. Copy and
 * Paste move the current preset's content through the clipboard as XML, and a paste that fails
 * while loading puts the earlier content back.
 */
#include "app/model/presets_panel.h"

#include "app/model/globals_intf.h"
#include "core/xml_persist.h"
#include "core/resstrings.h"

#include <QTimer>

namespace {

// Stands for the panel as owner of its message handlers.
class TPanelKey : public TKanduObject {
    KANDU_OBJECT("TPresetsPanelKey")
protected:
    TPanelKey() : TKanduObject(nullptr) {}
};

// Yields null for a null instance or one that is not a TKanduObject.
TKanduObject* objectOf(IInstance* instance) { return dynamic_cast<TKanduObject*>(instance); }

} // namespace

// Uses the main program's version when it is present and not empty, otherwise the preset version;
// Paste loads clipboard XML with it.
TVersion PanelProgramVersion()
{
    if (IPlandekMain* main = PlandekMain()) {
        TVersion v = main->Version();
        if (!v.empty())
            return v;
    }
    return TPreseteable::ProgramVersion();
}

TPresetsPanel::TPresetsPanel(IClipboard* clipboard)
    : FClipboard(clipboard), FKey(Make<TPanelKey>()), FChangePresetTimer(std::make_unique<QTimer>())
{
    FChangePresetTimer->setSingleShot(true);
    // The timer moves the choice to a later pass of the event loop, and restarting it gathers
    // quick repeated choices into one.
    FChangePresetTimer->setInterval(1);
    QObject::connect(FChangePresetTimer.get(), &QTimer::timeout, [this] { guarded("preset choice", [this] { ChoiceTimerFired(); }); });
}

TPresetsPanel::~TPresetsPanel()
{
    // Cleared first so that nothing set off during teardown reaches the view.
    OnChanged = nullptr;
    Unregister();
}

// Both are looked up on the owner at each call and are null when the owner does not support them.
Ref<IPreseteable> TPresetsPanel::Store() const { return Supports<IPreseteable>(objectOf(FOwner)); }
Ref<IDevice> TPresetsPanel::Device() const { return Supports<IDevice>(objectOf(FOwner)); }

void TPresetsPanel::Changed()
{
    if (OnChanged)
        OnChanged();
}

void TPresetsPanel::Unregister()
{
    if (FOwner)
        if (Ref<IMsgServer> s = FOwner->GetMsgServer())
            s->UnregisterMsgOwner(FKey.get());
}

void TPresetsPanel::Bind(IInstance* owner)
{
    if (owner == FOwner)
        return;
    Unregister();
    FOwner = owner;
    // A pending choice made for the old owner must not fire against the new one.
    FChangePresetTimer->stop();
    // Without an owner the panel is hidden and reset.
    if (!FOwner) {
        Selected = -1;
        Visible = false;
        SubPanel = spNone;
        Changed();
        return;
    }
    Selected = -1; // the old owner's choice means nothing here
    // Handlers are registered before the state is read, so later changes reach the panel.
    Register();
    Refill();
    LiveGroupCheck();
    StoreCheck();
    UpdatePasteEnabled();
    Changed();
}

void TPresetsPanel::Register()
{
    Ref<IMsgServer> s = FOwner ? FOwner->GetMsgServer() : nullptr;
    if (!s)
        return;
    // Wraps each handler so that Changed runs after it.
    auto on = [&](const QUuid& type, std::function<void(const TMsgParams&)> fn) {
        s->RegisterMsgHandler(
            type, [this, fn = std::move(fn)](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
                fn(p);
                Changed();
            },
            FKey.get());
    };
    // Only counts, without calling Changed; SaveCurrentPreset compares the count to see whether
    // the model stored the preset itself.
    s->RegisterMsgHandler(MsgPresetStored, [this](IMsgServer&, const QUuid&, void*, const TMsgParams&) { ++FStores; }, FKey.get());
    on(MsgDeviceConnectionChanged, [this](const TMsgParams&) {
        EnableCheck();
        LiveGroupCheck();
    });
    on(MsgDevicePresetsChanged, [this](const TMsgParams&) { EnableCheck(); });
    on(MsgDevicePasswordFlagsChanged, [this](const TMsgParams&) { StoreCheck(); });
    on(MsgPresetModeChanged, [this](const TMsgParams&) {
        Refill();
        UpdatePasteEnabled();
    });
    on(MsgPresetExecutingChanged, [this](const TMsgParams& p) {
        // Parameter 0 is the index, -1 when it is absent; an index outside Items is ignored. The
        // stop keeps a pending choice from overriding the executed preset.
        const int index = int(MsgParam<int64_t>(p, 0, -1));
        if (index >= 0 && index < Items.size()) {
            Selected = index;
            FChangePresetTimer->stop();
            UpdateLastExecuted();
        }
    });
    on(MsgPresetNameChanged, [this](const TMsgParams& p) {
        // Parameter 1 is the index and parameter 0 the preset object.
        const int index = int(MsgParam<int64_t>(p, 1, -1));
        Ref<IPreset> preset = Supports<IPreset>(MsgParam<Ref<TKanduObject>>(p, 0));
        if (index >= 0 && index < Items.size() && preset)
            Items[index] = preset->Name();
        UpdateLastExecuted();
    });
}

// ---------------------------------------------------------------------------------------------
// Filling from the model

void TPresetsPanel::Refill()
{
    // While filling, Choose and the timer ignore selection changes. TReset clears the flag on
    // every return, the early one included.
    FUpdatingPresetsMode = true;
    struct TReset {
        bool& F;
        ~TReset() { F = false; }
    } reset{FUpdatingPresetsMode};
    Ref<IPreseteable> store = Store();
    Visible = bool(store);
    if (!store)
        return;
    LivePressed = store->LiveMode();
    ExecuteEnabled = !store->LiveMode();
    const int n = store->PresetsCount();
    // Items is resized in place to n names.
    while (Items.size() > n)
        Items.removeLast();
    for (int i = 0; i < n; ++i) {
        const QString name = store->getPresets(i)->Name();
        if (i < Items.size())
            Items[i] = name;
        else
            Items.append(name);
    }
    if (Selected >= n)
        Selected = -1;
    // Edit mode always shows the edited preset. Live mode keeps a valid selection or else takes
    // the executing one: Selected -1 with preset 2 of 4 executing gives 2.
    if (!store->LiveMode())
        Selected = store->EditPreset();
    else if (Selected < 0 && store->PresetExecuting() >= 0 && store->PresetExecuting() < n)
        Selected = store->PresetExecuting();
    UpdateLastExecuted();
}

void TPresetsPanel::UpdateLastExecuted()
{
    Ref<IPreseteable> store = Store();
    LastExecutedText = QStringLiteral("Last Executed Preset: ");
    if (!store)
        return;
    const int index = store->PresetExecuting();
    if (index < 0 || index >= store->PresetsCount())
        return;
    // The number shown is one-based, so preset index 2 named "Hall" gives "Last Executed Preset:
    // Hall (3)".
    LastExecutedText += QStringLiteral("%1 (%2)").arg(store->getPresets(index)->Name()).arg(index + 1);
}

void TPresetsPanel::EnableCheck()
{
    // With no store, Enabled keeps its value.
    if (Ref<IPreseteable> store = Store())
        Enabled = store->Synchronized();
}

void TPresetsPanel::LiveGroupCheck()
{
    Ref<IDevice> d = Device();
    LiveGroupEnabled = d && d->IsConnected();
}

void TPresetsPanel::StoreCheck()
{
    Ref<IDevice> d = Device();
    // Enabled unless the device reports the store-locked flag; with no device it stays enabled.
    StoreEnabled = !(d && (d->PasswordFlags() & PasswordFlagStoreLocked));
}

IInstance* TPresetsPanel::CurrentPresetInstance() const
{
    Ref<IPreseteable> store = Store();
    if (!store)
        return nullptr;
    Ref<IPreset> current = store->PresetCurrent();
    // Null when there is no current preset or its instance is not an IInstance.
    return current ? dynamic_cast<IInstance*>(current->PresetInstance()) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Actions

void TPresetsPanel::SaveCurrentPreset(IInstance* instance)
{
    // Snapshot of the counter; any MsgPresetStored handled during SetModified raises FStores.
    const uint64_t stores = FStores;
    instance->SetModified(false);
    // Unmodified normally makes the model capture the preset; a model whose preset content is
    // an aggregate without the store does not, so the panel captures it itself.
    if (FStores == stores)
        if (Ref<IPreseteable> store = Store())
            if (Ref<IPreset> current = store->PresetCurrent())
                current->CaptureInstance();
}

bool TPresetsPanel::CheckUnsavedChanges()
{
    Ref<IPreseteable> store = Store();
    // True means the caller may go on. It is returned without asking when there is no store, the
    // store is locked, or nothing is modified.
    if (!store || store->IsStoreLocked())
        return true;
    IInstance* instance = CurrentPresetInstance();
    if (!instance || !instance->GetModified())
        return true;
    switch (Prompt().AskYesNo(rs("There are unsaved changes in the current preset. Do you want to save them?"))) {
    case TPromptAnswer::Yes:
        SaveCurrentPreset(instance);
        return true;
    // The answer No goes on without saving.
    case TPromptAnswer::No:
        return true;
    default:
        // Closed without an answer: stay on the edited preset.
        Selected = store->EditPreset();
        FChangePresetTimer->stop();
        Changed();
        // False makes the caller stop its action.
        return false;
    }
}

void TPresetsPanel::Choose(int index)
{
    // In live mode the selection is only stored, with no timer.
    if (FUpdatingPresetsMode)
        return;
    Selected = index;
    Ref<IPreseteable> store = Store();
    if (store && !store->LiveMode())
        FChangePresetTimer->start();
}

bool TPresetsPanel::ChoicePending() const { return FChangePresetTimer->isActive(); }

void TPresetsPanel::ChoiceTimerFired()
{
    FChangePresetTimer->stop();
    if (FUpdatingPresetsMode)
        return;
    Ref<IPreseteable> store = Store();
    if (!store || Selected < 0 || Selected >= store->PresetsCount())
        return;
    // Choosing the preset already being edited does nothing.
    if (Selected == store->EditPreset() && !store->LiveMode())
        return;
    // Selected can change while the question is open or while saving, so the choice made before it
    // is used.
    const int chosen = Selected;
    if (!CheckUnsavedChanges())
        return;
    store->SetEditPreset(chosen);
    Changed();
}

void TPresetsPanel::ToggleLive(bool pressed)
{
    Ref<IPreseteable> store = Store();
    if (!store)
        return;
    // Leaving live mode skips the question.
    if (store->LiveMode() || CheckUnsavedChanges()) {
        int preset = Selected;
        // Falls back to the edited preset when the selection is not valid.
        if (preset < 0 || preset >= store->PresetsCount())
            preset = store->EditPreset();
        store->SetLiveAndEditPreset(pressed, preset);
        // On entering live mode the preset is read from the device.
        if (store->LiveMode())
            store->PresetRetrieve();
    }
    // The toggle always shows the store's mode, also when the question kept it.
    LivePressed = store->LiveMode();
    ExecuteEnabled = !store->LiveMode();
    Changed();
}

void TPresetsPanel::Execute()
{
    Ref<IPreseteable> store = Store();
    // Executes only in edit mode and only with a valid selection.
    if (!store || store->LiveMode() || Selected < 0 || Selected >= store->PresetsCount())
        return;
    const int preset = Selected;
    if (!CheckUnsavedChanges())
        return;
    store->ExecutePreset(preset);
    UpdateLastExecuted();
    Changed();
}

void TPresetsPanel::StorePreset()
{
    Ref<IPreseteable> store = Store();
    if (!store)
        return;
    if (store->LiveMode())
        store->LiveStorePreset(Selected);
    if (IInstance* instance = CurrentPresetInstance())
        if (instance->GetModified())
            SaveCurrentPreset(instance);
    // The time tag is updated even when nothing was modified.
    store->UpdateTimeTag();
    Changed();
}

void TPresetsPanel::Push()
{
    if (Ref<IPreseteable> store = Store())
        store->LivePush();
}

void TPresetsPanel::Pop()
{
    if (Ref<IPreseteable> store = Store()) {
        store->LivePop();
        // After the pop, the preset is read again.
        store->PresetRetrieve();
    }
}

void TPresetsPanel::RefreshLive()
{
    if (Ref<IPreseteable> store = Store())
        if (store->LiveMode())
            store->PresetRetrieve();
}

void TPresetsPanel::OpenChangeName()
{
    SubPanel = spChangeName;
    Changed();
}

void TPresetsPanel::ChangeName(const QString& newName)
{
    Ref<IPreseteable> store = Store();
    // With an invalid selection no name changes, but the sub-panel still closes.
    if (store && Selected >= 0 && Selected < store->PresetsCount())
        store->getPresets(Selected)->SetName(newName);
    SubPanel = spNone;
    Changed();
}

void TPresetsPanel::OpenPreferences()
{
    SubPanel = spPreferences;
    if (Ref<IPreseteable> store = Store()) {
        const int onStart = store->OnStartPreset();
        // -2 means last live, 0 or more is a fixed preset shown one-based (0 gives "1"), and any
        // other negative means last executed. With no store the choice fields keep their earlier
        // values.
        if (onStart == -2) {
            OnStartChoice = osLastLive;
        } else if (onStart >= 0) {
            OnStartChoice = osFixed;
            FixedPresetText = QString::number(onStart + 1);
        } else {
            OnStartChoice = osLastExecuted;
        }
    }
    Changed();
}

bool TPresetsPanel::ChangePreferences(TOnStartChoice choice, const QString& fixedText)
{
    Ref<IPreseteable> store = Store();
    if (!store)
        return false;
    // The reverse of OpenPreferences: with 5 presets, "3" stores 2, while "0", "6" or non-numeric
    // text is refused and the sub-panel stays open.
    int value = -1;
    if (choice == osLastLive) {
        value = -2;
    } else if (choice == osFixed) {
        bool ok = false;
        const int n = fixedText.trimmed().toInt(&ok);
        if (!ok) {
            Prompt().ShowMessage(rs("Invalid preset. Please check the data."));
            return false;
        }
        if (n < 1 || n > store->PresetsCount()) {
            Prompt().ShowMessage(rs("Preset out of range. Check the preset selected"));
            return false;
        }
        value = n - 1;
    }
    store->SetOnStartPreset(value);
    SubPanel = spNone;
    Changed();
    return true;
}

void TPresetsPanel::CloseSubPanel()
{
    SubPanel = spNone;
    Changed();
}

// ---------------------------------------------------------------------------------------------
// Clipboard

TKanduObject* TPresetsPanel::CopyableContent(QString* format) const
{
    IInstance* instance = CurrentPresetInstance();
    TKanduObject* object = objectOf(instance);
    Ref<IXMLEdit> edit = Supports<IXMLEdit>(object);
    // Content is copyable only when it supports both XML editing and IKanduObject; format is
    // written only then.
    if (!edit || !Supports<IKanduObject>(object))
        return nullptr;
    if (format)
        *format = edit->getClipBoardFormat();
    return object;
}

void TPresetsPanel::Copy()
{
    QString format;
    TKanduObject* content = CopyableContent(&format);
    // An empty format stops the copy.
    if (!content || !FClipboard || format.isEmpty())
        return;
    Ref<IXMLNode> node = NewXMLNode();
    SaveObjectToXML(node, content);
    FClipboard->SetBytes(format, node->SaveToBytes());
    // The clipboard now holds this format, so pasting may have become possible.
    UpdatePasteEnabled();
    Changed();
}

void TPresetsPanel::UpdatePasteEnabled()
{
    QString format;
    const bool was = PasteEnabled;
    PasteEnabled = FClipboard && CopyableContent(&format) && !format.isEmpty() && FClipboard->HasFormat(format);
    // Changed runs only when the flag flips; Copy calls it again anyway.
    if (was != PasteEnabled)
        Changed();
}

void TPresetsPanel::Paste()
{
    QString format;
    TKanduObject* content = CopyableContent(&format);
    Ref<IPreseteable> store = Store();
    if (!content || !store || !FClipboard || !FClipboard->HasFormat(format))
        return;
    IInstance* instance = CurrentPresetInstance();
    // The root object is saved and loaded as a whole, not only the content object.
    TKanduObject* root = content->RootObject();
    // Read the clipboard whole before touching the preset: damaged data changes nothing.
    Ref<IXMLNode> node = NewXMLNode();
    try {
        node->LoadFromBytes(FClipboard->Data(format));
    } catch (const std::exception& e) {
        Prompt().ShowMessage(rs("The clipboard does not hold a valid preset: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    Ref<IXMLAttribute> cls = node->Attribute(QStringLiteral("Class"));
    // A missing Class attribute skips this check.
    if (cls && cls->AsStr() != root->className()) {
        Prompt().ShowMessage(rs("The clipboard does not hold a valid preset: %1").arg(cls->AsStr()));
        return;
    }
    Ref<IXMLNode> before = NewXMLNode();
    // Snapshot of the current content, used to put it back if loading fails.
    SaveObjectToXML(before, root);
    try {
        LoadObjectFromXML(node, root, PanelProgramVersion());
    } catch (const std::exception& e) {
        // A load that failed part way leaves the preset as it was.
        guarded("preset restore", [&] { LoadObjectFromXML(before, root, TPreseteable::ProgramVersion()); });
        Prompt().ShowMessage(rs("The clipboard does not hold a valid preset: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    // Only after a successful load is the preset sent on. Marking it modified and then saving
    // captures the pasted content into the current preset.
    store->PresetDownload();
    if (instance) {
        instance->SetModified(true);
        SaveCurrentPreset(instance);
    }
    Changed();
}
