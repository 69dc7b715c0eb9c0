#pragma once
// The update offer ("New Version Available"), its changes log, the check's owner in the program,
// and the about box.

#include "app/model/update_check.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;
class QNetworkAccessManager;
class QPushButton;
class QTimer;
class QTreeWidget;

class TFormChangesLog final : public QDialog {
    Q_OBJECT
public:
    explicit TFormChangesLog(QWidget* parent = nullptr);
    // Version, section, lines; every text shown as it is (never as markup).
    void Fill(const TUpdateDocument& ADocument);
    QTreeWidget* Tree() const { return FTree; }

private:
    QTreeWidget* FTree;
};

class TFormUpdate final : public QDialog {
    Q_OBJECT
public:
    explicit TFormUpdate(QWidget* parent = nullptr);
    void Fill(const QString& ACurrent, const TUpdateDocument& ADocument, const QUrl& ADownload);
    // Opens the download page in the system's browser (no shell); replaced in tests.
    std::function<void(const QUrl&)> OpenUrl;

    QLabel* CurrentLabel() const { return FCurrent; }
    QLabel* NewLabel() const { return FNew; }
    QPushButton* DownloadButton() const { return FDownload; }
    QPushButton* ChangesLogButton() const { return FChangesLogButton; }
    TFormChangesLog* ChangesLog() const { return FChangesLog; }

private:
    QLabel* FCurrent;
    QLabel* FNew;
    QPushButton* FDownload;
    QPushButton* FChangesLogButton;
    TFormChangesLog* FChangesLog;
    QUrl FDownloadUrl;
};

struct TUpdateServiceTiming {
    int HeldResultPollMs = 250; // how often a held result looks whether the progress run ended
};

// Runs checks and shows their results: the offer window when newer, "There is no new version
// available" only when asked, nothing on errors. A result that arrives while a progress run is
// going on waits until it ends.
class TUpdateService final : public QObject {
    Q_OBJECT
public:
    // server: "UpdateServer" of the options (empty: the deployed one).
    TUpdateService(QNetworkAccessManager* nam, QString server, QWidget* window, QObject* parent = nullptr);
    TUpdateServiceTiming Timing;
    std::function<bool()> InProgress;                 // the progress manager's state
    std::function<void(const QString&)> ShowMessage;  // plain-text message box unless replaced
    std::function<void(const QUrl&)> OpenUrl;         // QDesktopServices::openUrl unless replaced

    void Check(bool AShowNoUpdateMessage);
    TUpdateCheck& Checker() { return FCheck; }
    TFormUpdate* OfferWindow() const { return FOffer; }
    bool HoldsResult() const { return FHeld; }
    // Shows a check's result (held while a progress run goes on).
    void Present(const TUpdateResult& r, bool showNone);

private:

    TUpdateCheck FCheck;
    QString FServer;
    QPointer<QWidget> FWindow;
    QPointer<TFormUpdate> FOffer;
    QTimer* FHoldTimer;
    bool FShowNone = false;
    bool FHeld = false;
};

// "About": "Plandek Designer v. " and the version, and "Close".
class TFormAbout final : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* parent = nullptr);
    QLabel* TextLabel() const { return FText; }

private:
    QLabel* FText;
};
