#pragma once
// The Tarvo's editor: a "DSP" view with one tab per channel (captions rename the channel), the
// block editors of the chosen channel, the master fader, the summed output responses and the
// level meters; a "Setup" view with the connection, presets and password-lock panels.

#include "app/app_services.h"
#include "app/blockedits.h"
#include "app/model/globals_intf.h"

#include <QColor>
#include <QPointer>
#include <QTimer>

#include <vector>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabBar;
class QTabWidget;
class QToolButton;
class QVBoxLayout;
class TChannelGraph;
class TProcessor;
struct IChannel;
struct ITarvoPreset;

// Level thresholds of the meters, in dB.
struct TTarvoMeterRules {
    static constexpr float InputSignal = -46.0f;
    static constexpr float OutputSignal = -40.0f;
    static constexpr float InputClip = -0.5f;
    // An output clips this far below its limiter's maximum level.
    static constexpr float OutputClipMargin = 2.5f;
    static constexpr quint32 SignalOn = 0xFF90F19E;
    static constexpr quint32 SignalOff = 0xFF264E2B;
    static constexpr quint32 ClipOn = 0xFFFB5353;
    static constexpr quint32 ClipOff = 0xFF371616;
    static bool SignalLit(bool input, float level) { return level > (input ? InputSignal : OutputSignal); }
    static bool ClipLit(bool input, float level, float limiterMax)
    {
        return level > (input ? InputClip : limiterMax - OutputClipMargin);
    }
};

// The password the lock takes: exactly four digits. Returns the message refusing the entry,
// empty when it is accepted (code then holds the number).
QString CheckTarvoPassword(const QString& password, const QString& retyped, int* code = nullptr);

class TFormTarvo : public TFormInstOwned, public ISizeConstraint {
    Q_OBJECT
public:
    // Renames and pastes are undo steps of the services' journal; copies go to their clipboard
    // (a clipboard of the form's own without one).
    explicit TFormTarvo(const TEditorServices* services = nullptr, QWidget* parent = nullptr);
    ~TFormTarvo() override;
    // Fills TarvoFormClass() with this form.
    static void Register(const TEditorServices* services = nullptr);

    // ISizeConstraint
    int MinWidth() const override { return 860; }
    int MinHeight() const override { return 1040; }
    int MaxWidth() const override { return 0; }
    int MaxHeight() const override { return 0; }

    // Views and channels: tab k is input k (k < inputs), then the outputs.
    enum TView { vDSP, vSetup };
    void SetView(TView view);
    TView View() const;
    QString HeaderText() const;
    QTabBar* ChannelTabs() const { return FTabs; }
    QTabWidget* BlockTabs() const { return FBlockTabs; }
    void SelectChannel(int tab);
    int SelectedChannel() const;
    // Starts editing a tab's caption; Enter renames the channel, Escape keeps it.
    QLineEdit* EditTabCaption(int tab);
    QLineEdit* TabEditor() const { return FTabEditor; }

    // The embedded editors of the chosen channel (nullptr where none is shown).
    QWidget* EQForm() const { return FEQ; }
    QWidget* XOverForm() const { return FXOver; }
    QWidget* LimiterForm() const { return FLimiter; }
    QWidget* MixerForm() const { return FMixer; }
    QWidget* LevelControl() const { return FLevelControl; }
    QWidget* MasterControl() const { return FMasterControl; }
    QWidget* DelayControl() const;
    QGroupBox* MasterGroup() const { return FMasterBox; }
    TChannelGraph* Response() const { return FResponse; }
    QToolButton* ResponseExpander() const { return FResponseButton; }

    QPushButton* CopyButton() const { return FCopy; }
    QPushButton* PasteButton() const { return FPaste; }
    void CopyChannel();
    void PasteChannel();

    // Meters: channel k in the order input 1, input 2, output 1..6.
    QColor SignalColor(int k) const;
    QColor ClipColor(int k) const;
    QToolButton* MuteButton(int k) const;
    void RefreshMeters();
    QTimer& MeterTimer() { return FMeterTimer; }

    // Setup: the panels' places and the password lock.
    QWidget* ConnectionArea() const { return FConnectionArea; }
    QWidget* PresetsArea() const { return FPresetsArea; }
    QCheckBox* LockBox(int row) const;
    int LockBoxCount() const { return int(FLockBoxes.size()); }
    QLineEdit* PasswordBox() const { return FPassword; }
    QLineEdit* RetypeBox() const { return FRetype; }
    QPushButton* LockButton() const { return FLockButton; }
    void ShowLockFlags(quint32 flags);

protected:
    void OwnerChanged(IInstance* previous) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildDSP(QWidget* page);
    void buildSetup(QWidget* page);
    QWidget* blockPage(const QString& name);
    void bind();
    void release(IInstance* owner);
    void showChannel();
    void refreshTabNames();
    void updatePaste();
    void lockClicked();
    void muteClicked();
    Ref<IChannel> channelOfTab(int tab) const;
    int inputs() const;
    TClipboardService* clipboard();
    void renameChannel(int tab, const QString& name);

    TProcessor* FProcessor = nullptr;
    ITarvoPreset* FTarvo = nullptr;

    QLabel* FHeader;
    QRadioButton* FDSPButton;
    QRadioButton* FSetupButton;
    QStackedWidget* FViews;

    QTabBar* FTabs;
    QLineEdit* FTabEditor = nullptr;
    int FEditedTab = -1;
    QTabWidget* FBlockTabs;
    QWidget* FEQPage;
    QWidget* FMixerDelayPage;
    QWidget* FMixerArea;
    QWidget* FOutDelayArea;
    QWidget* FXOverPage;
    QWidget* FLimiterPage;
    QWidget* FInDelayPage;
    QGroupBox* FLevelBox;
    QGroupBox* FMasterBox;
    QToolButton* FResponseButton;
    TChannelGraph* FResponse;
    QPushButton* FCopy;
    QPushButton* FPaste;
    const TEditorServices* FServices;
    TClipboardService* FOwnClipboard = nullptr;

    // Embedded editors: whole forms per slot, and the forms whose channel controls are shown.
    QPointer<QWidget> FEQ, FXOver, FLimiter, FMixer;
    QPointer<QWidget> FInGains, FOutGains, FInDelays, FOutDelays;
    QPointer<QWidget> FLevelControl, FMasterControl, FMixerControl, FInDelayControl, FOutDelayControl;

    std::vector<QFrame*> FSignal;
    std::vector<QFrame*> FClip;
    std::vector<QToolButton*> FMutes;
    QTimer FMeterTimer;

    QWidget* FConnectionArea;
    QWidget* FPresetsArea;
    class TFormConnectionInfo* FConnectionInfo = nullptr;
    class TFormConnectionEdit* FConnectionEdit = nullptr;
    class TFormDevicesHelper* FPresetsPanel = nullptr;
    std::vector<QCheckBox*> FLockBoxes;
    std::vector<quint32> FLockBits;
    QLineEdit* FPassword;
    QLineEdit* FRetype;
    QPushButton* FLockButton;
    quint32 FLockFlags = 0;
};
