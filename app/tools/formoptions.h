#pragma once
// The options dialog ("Options") over the program's settings, and the event filter that gives
// every new window its translation once.

#include "app/model/plandek_options.h"

#include <QDialog>
#include <QPointer>
#include <QSet>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class TFormOptions final : public QDialog, public IPlandekOptionsListener {
    Q_OBJECT
public:
    explicit TFormOptions(TPlandekOptions& options, QWidget* parent = nullptr);
    ~TFormOptions() override;

    // Shows a message to the user (a plain-text message box unless replaced).
    std::function<void(const QString&)> ShowMessage;
    // Asked to run the update check without the "no new version" message.
    std::function<void()> OnStartUpdateCheck;

    // Fills the controls from the options.
    void Refresh();
    // "Ok": false (and the message, the dialog open) when the point number is refused.
    bool Apply();
    void OptionsChanged() override { Refresh(); }

    QComboBox* LanguageBox() const { return FLanguage; }
    QCheckBox* SearchUpdatesBox() const { return FSearchUpdates; }
    QCheckBox* HardwareAccelBox() const { return FHardwareAccel; }
    QCheckBox* BonjourBox() const { return FBonjour; }
    QCheckBox* MCastBox() const { return FMCast; }
    QLineEdit* PointsEdit() const { return FPoints; }
    QPushButton* OkButton() const { return FOk; }

private:
    TPlandekOptions& FOptions;
    QComboBox* FLanguage;
    QCheckBox* FSearchUpdates;
    QCheckBox* FHardwareAccel;
    QCheckBox* FBonjour;
    QCheckBox* FMCast;
    QLineEdit* FPoints;
    QPushButton* FOk;
    QPushButton* FCancel;
};

// Translates each window once, when it is first polished or shown, through the options.
class TTranslationEventFilter final : public QObject {
    Q_OBJECT
public:
    explicit TTranslationEventFilter(IPlandekOptions& options, QObject* parent = nullptr);
    // Installs itself on the application and translates every window that already exists.
    void Install();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IPlandekOptions& FOptions;
    QSet<QObject*> FDone;
};
