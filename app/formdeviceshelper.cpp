/*
 * Embeds a presets panel that mirrors a TPresetsPanel model. Buttons, the live toggle and list
 * selection call into FPanel through guarded(), and FPanel.OnChanged calls render(). render()
 * copies the model's flags, items, selection and open small panel onto the widgets. FRendering
 * marks the span in which render itself changes widgets, so the toggled and currentRowChanged
 * signals from that span are not sent back to the model. A clipboard comes either from
 * SetClipboard or from a lookup on owner change and on show, and its change signal refreshes the
 * paste state.
 */
#include "app/formdeviceshelper.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The object name is the label, which is how Button() and the act helper below find a button
// again.
QPushButton* button(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(text);
    return b;
}
} // namespace

TFormDevicesHelper::TFormDevicesHelper(QWidget* parent) : TFormInstOwned(parent)
{
    setWindowTitle(QStringLiteral("Presets Edit"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    auto* header = new QLabel(QStringLiteral("PRESETS"), this);
    header->setAlignment(Qt::AlignCenter);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    outer->addWidget(header);

    FBody = new QFrame(this);
    auto* body = new QVBoxLayout(FBody);
    body->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(FBody);

    FLiveGroup = new QFrame(FBody);
    auto* live = new QHBoxLayout(FLiveGroup);
    live->setContentsMargins(0, 0, 0, 0);
    FLive = new QToolButton(FLiveGroup);
    FLive->setText(QStringLiteral("LIVE MODE"));
    FLive->setCheckable(true);
    live->addWidget(FLive);
    for (const char* t : {"Refresh Live", "Push", "Pop"})
        live->addWidget(button(QString::fromLatin1(t), FLiveGroup));
    body->addWidget(FLiveGroup);

    FList = new QListWidget(FBody);
    body->addWidget(FList, 1);

    auto* actions = new QGridLayout;
    const char* names[] = {"Execute", "Store Preset", "Change Name", "Preferences", "Copy", "Paste"};
    // Two columns: row i / 2, column i % 2. For example "Preferences" (i = 3) lands in row 1,
    // column 1.
    for (int i = 0; i < 6; ++i)
        actions->addWidget(button(QString::fromLatin1(names[i]), FBody), i / 2, i % 2);
    body->addLayout(actions);

    FNamePanel = new QFrame(FBody);
    FNamePanel->setFrameShape(QFrame::StyledPanel);
    auto* name = new QHBoxLayout(FNamePanel);
    name->addWidget(new QLabel(QStringLiteral("New Name"), FNamePanel));
    FNewName = new QLineEdit(FNamePanel);
    name->addWidget(FNewName, 1);
    QPushButton* change = button(QStringLiteral("Change"), FNamePanel);
    name->addWidget(change);
    body->addWidget(FNamePanel);

    FPrefsPanel = new QFrame(FBody);
    FPrefsPanel->setFrameShape(QFrame::StyledPanel);
    auto* prefs = new QGridLayout(FPrefsPanel);
    prefs->addWidget(new QLabel(QStringLiteral("Preset to execute on start:"), FPrefsPanel), 0, 0, 1, 2);
    FLastExecutedChoice = new QRadioButton(QStringLiteral("Last executed"), FPrefsPanel);
    FLastLiveChoice = new QRadioButton(QStringLiteral("Last LIVE"), FPrefsPanel);
    FFixedChoice = new QRadioButton(QStringLiteral("Fixed Preset:"), FPrefsPanel);
    FFixed = new QLineEdit(QStringLiteral("1"), FPrefsPanel);
    // The group makes the three choices exclusive, so at most one is checked.
    auto* group = new QButtonGroup(FPrefsPanel);
    group->addButton(FLastExecutedChoice);
    group->addButton(FLastLiveChoice);
    group->addButton(FFixedChoice);
    prefs->addWidget(FLastExecutedChoice, 1, 0, 1, 2);
    prefs->addWidget(FLastLiveChoice, 2, 0, 1, 2);
    prefs->addWidget(FFixedChoice, 3, 0);
    prefs->addWidget(FFixed, 3, 1);
    QPushButton* prefsChange = button(QStringLiteral("Change"), FPrefsPanel);
    prefs->addWidget(prefsChange, 4, 1);
    body->addWidget(FPrefsPanel);

    FLastExecuted = new QLabel(QStringLiteral("Last Executed Preset: "), FBody);
    FLastExecuted->setTextFormat(Qt::PlainText); // preset names come from the unit
    body->addWidget(FLastExecuted);

    // Looks the button up by its label, so text must match a label given to button() above. Each
    // handler runs through guarded under the same label.
    auto act = [this](const char* text, std::function<void()> fn) {
        connect(Button(QString::fromLatin1(text)), &QPushButton::clicked, this, [fn = std::move(fn)] { guarded("presets panel", fn); });
    };
    act("Refresh Live", [this] { FPanel.RefreshLive(); });
    act("Push", [this] { FPanel.Push(); });
    act("Pop", [this] { FPanel.Pop(); });
    act("Execute", [this] { FPanel.Execute(); });
    act("Store Preset", [this] { FPanel.StorePreset(); });
    act("Change Name", [this] {
        // The name box is filled with the selected preset's name before the rename panel opens.
        FNewName->setText(FPanel.Items.value(FPanel.Selected));
        FPanel.OpenChangeName();
    });
    act("Preferences", [this] { FPanel.OpenPreferences(); });
    act("Copy", [this] { FPanel.Copy(); });
    act("Paste", [this] { FPanel.Paste(); });
    connect(change, &QPushButton::clicked, this, [this] { guarded("presets panel", [this] { FPanel.ChangeName(FNewName->text()); }); });
    connect(prefsChange, &QPushButton::clicked, this, [this] {
        guarded("presets panel", [this] {
            // When neither "Last LIVE" nor "Fixed Preset" is checked, including when nothing is
            // checked, the choice falls back to last executed.
            const auto choice = FLastLiveChoice->isChecked() ? TPresetsPanel::osLastLive
                                : FFixedChoice->isChecked()  ? TPresetsPanel::osFixed
                                                             : TPresetsPanel::osLastExecuted;
            FPanel.ChangePreferences(choice, FFixed->text());
        });
    });
    connect(FLive, &QToolButton::toggled, this, [this](bool on) {
        // When render sets the check state, this handler's own render() call returns at once
        // because FRendering is still set.
        if (!FRendering)
            guarded("presets panel", [this, on] { FPanel.ToggleLive(on); });
        render(); // the toggle shows the store's mode, whatever happened
    });
    connect(FList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!FRendering)
            guarded("presets panel", [this, row] { FPanel.Choose(row); });
    });

    // Every model change redraws the whole widget from the model's state.
    FPanel.OnChanged = [this] { render(); };
    render();
}

// Cleared so that no OnChanged call can reach render once destruction has begun.
TFormDevicesHelper::~TFormDevicesHelper() { FPanel.OnChanged = nullptr; }

QPushButton* TFormDevicesHelper::Button(const QString& text) const
{
    return findChild<QPushButton*>(text);
}

void TFormDevicesHelper::SetClipboard(TClipboardService* clipboard)
{
    // The old service's connections to this widget are dropped so its changes no longer update the
    // paste state.
    if (FClipboard)
        disconnect(FClipboard, nullptr, this, nullptr);
    FClipboard = clipboard;
    FPanel.SetClipboard(clipboard);
    if (FClipboard)
        connect(FClipboard, &TClipboardService::changed, this, [this] { FPanel.UpdatePasteEnabled(); });
    // Recomputed at once because a newly set clipboard sends no change signal for what it already
    // holds.
    FPanel.UpdatePasteEnabled();
    render();
}

void TFormDevicesHelper::attachClipboard()
{
    // A clipboard that was set explicitly is kept. FClipboard is a QPointer, so a destroyed
    // service reads as null and the lookup runs again.
    if (!FClipboard)
        if (TClipboardService* s = TClipboardService::Of(this))
            SetClipboard(s);
}

void TFormDevicesHelper::OwnerChanged(IInstance*)
{
    attachClipboard();
    FPanel.Bind(FOwner);
    render();
}

void TFormDevicesHelper::render()
{
    if (FRendering)
        return;
    FRendering = true;
    // Shown only for an owner with a preset store.
    if (FOwner && !FPanel.Visible && !isHidden()) {
        hide();
        FHiddenByPanel = true;
    } else if (FHiddenByPanel && (FPanel.Visible || !FOwner)) {
        show();
        FHiddenByPanel = false;
    }
    FBody->setEnabled(FPanel.Enabled);
    FLiveGroup->setEnabled(FPanel.LiveGroupEnabled);
    FLive->setChecked(FPanel.LivePressed);
    Button(QStringLiteral("Execute"))->setEnabled(FPanel.ExecuteEnabled);
    Button(QStringLiteral("Store Preset"))->setEnabled(FPanel.StoreEnabled);
    Button(QStringLiteral("Paste"))->setEnabled(FPanel.PasteEnabled);
    // The list is synced in place rather than cleared. Extra rows at the end are taken and
    // deleted, changed texts are replaced, and missing rows are appended. For example, 5 rows and
    // 3 items leave rows 0..2 and delete rows 3 and 4.
    while (FList->count() > FPanel.Items.size())
        delete FList->takeItem(FList->count() - 1);
    for (int i = 0; i < FPanel.Items.size(); ++i) {
        if (i < FList->count()) {
            if (FList->item(i)->text() != FPanel.Items[i])
                FList->item(i)->setText(FPanel.Items[i]);
        } else {
            FList->addItem(FPanel.Items[i]);
        }
    }
    // setCurrentRow emits currentRowChanged, which the FRendering check keeps from reaching
    // FPanel.Choose.
    if (FList->currentRow() != FPanel.Selected)
        FList->setCurrentRow(FPanel.Selected);
    FLastExecuted->setText(FPanel.LastExecutedText);
    FNamePanel->setVisible(FPanel.SubPanel == TPresetsPanel::spChangeName);
    FPrefsPanel->setVisible(FPanel.SubPanel == TPresetsPanel::spPreferences);
    // The choices are set when the small panel opens; a refused value keeps what was typed.
    const bool opening = FPanel.SubPanel == TPresetsPanel::spPreferences && FShownSubPanel != TPresetsPanel::spPreferences;
    // Updated on every render, so opening is seen only on the change into the preferences panel;
    // later renders leave the user's choice alone.
    FShownSubPanel = FPanel.SubPanel;
    if (opening) {
        FLastExecutedChoice->setChecked(FPanel.OnStartChoice == TPresetsPanel::osLastExecuted);
        FLastLiveChoice->setChecked(FPanel.OnStartChoice == TPresetsPanel::osLastLive);
        FFixedChoice->setChecked(FPanel.OnStartChoice == TPresetsPanel::osFixed);
        // The fixed preset text is only replaced when the model's choice is a fixed preset.
        if (FPanel.OnStartChoice == TPresetsPanel::osFixed)
            FFixed->setText(FPanel.FixedPresetText);
    }
    FRendering = false;
}

void TFormDevicesHelper::showEvent(QShowEvent* e)
{
    TFormInstOwned::showEvent(e);
    // Runs after the base class, once the widget is shown, so the service lookup starts from the
    // widget's current place.
    attachClipboard();
}
