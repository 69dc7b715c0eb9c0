#pragma once
// The presets panel that device editors embed: live mode with its group, the preset list,
// execute, store, rename, the on-start preference, and copy and paste of the current preset.
// The rules live in TPresetsPanel; this widget shows its state and forwards the user's actions.

#include "app/app_services.h"
#include "app/model/presets_panel.h"

#include <QPointer>

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QToolButton;

class TFormDevicesHelper : public TFormInstOwned {
    Q_OBJECT
public:
    explicit TFormDevicesHelper(QWidget* parent = nullptr);
    ~TFormDevicesHelper() override;

    // The clipboard to use; without one, the window's service is looked up when bound.
    void SetClipboard(TClipboardService* clipboard);
    TPresetsPanel& Panel() { return FPanel; }

    // Controls, for tests and screenshots.
    QToolButton* LiveButton() const { return FLive; }
    QPushButton* Button(const QString& text) const;
    QListWidget* List() const { return FList; }
    QLabel* LastExecuted() const { return FLastExecuted; }
    QFrame* LiveGroup() const { return FLiveGroup; }
    QFrame* NamePanel() const { return FNamePanel; }
    QFrame* PreferencesPanel() const { return FPrefsPanel; }
    QLineEdit* NewName() const { return FNewName; }
    QLineEdit* FixedPreset() const { return FFixed; }
    QRadioButton* LastExecutedChoice() const { return FLastExecutedChoice; }
    QRadioButton* LastLiveChoice() const { return FLastLiveChoice; }
    QRadioButton* FixedChoice() const { return FFixedChoice; }

protected:
    void OwnerChanged(IInstance* previous) override;
    // An embedded panel finds the window's clipboard once it is in the window.
    void showEvent(QShowEvent* e) override;

private:
    void render();
    void attachClipboard();

    TPresetsPanel FPanel;
    QPointer<TClipboardService> FClipboard;
    QToolButton* FLive;
    QFrame* FLiveGroup;
    QListWidget* FList;
    QLabel* FLastExecuted;
    QFrame* FNamePanel;
    QLineEdit* FNewName;
    QFrame* FPrefsPanel;
    QRadioButton* FLastExecutedChoice;
    QRadioButton* FLastLiveChoice;
    QRadioButton* FFixedChoice;
    QLineEdit* FFixed;
    QFrame* FBody;
    bool FRendering = false;
    bool FHiddenByPanel = false;
    TPresetsPanel::TSubPanel FShownSubPanel = TPresetsPanel::spNone;
};
