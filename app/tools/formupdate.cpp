/*
 * Provides the dialog that offers a newer version, its changes-log window, and the about box.
 * TUpdateService ties them to an update check. Check starts a TUpdateCheck whose result goes to
 * Present. Present drops failures, holds a result while a progress run is active by polling with a
 * single-shot timer, reports "no new version" only when asked, and otherwise fills and shows one
 * reused offer window. That window deletes itself on close, and the guarded FOffer then reads
 * null, so the next result builds a new one.
 */
#include "app/tools/formupdate.h"

#include "core/progress_manager.h"
#include "core/resstrings.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

TFormChangesLog::TFormChangesLog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormChangesLog"));
    setWindowTitle(QStringLiteral("Changes Log"));
    FTree = new QTreeWidget(this);
    FTree->setObjectName(QStringLiteral("tvChanges"));
    FTree->setHeaderHidden(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FTree);
    resize(480, 360);
}

// Builds a three-level tree of version, section and lines. It is cleared first so a refill never
// duplicates, and fully expanded so every line is visible.
void TFormChangesLog::Fill(const TUpdateDocument& ADocument)
{
    FTree->clear();
    for (const auto& v : ADocument.ChangesLog) {
        auto* vi = new QTreeWidgetItem(FTree, QStringList{v.Name});
        for (const auto& s : v.Sections) {
            auto* si = new QTreeWidgetItem(vi, QStringList{s.Name});
            for (const QString& line : s.Lines)
                new QTreeWidgetItem(si, QStringList{line});
        }
    }
    FTree->expandAll();
}

TFormUpdate::TFormUpdate(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormUpdate"));
    setWindowTitle(QStringLiteral("New Version Available"));
    FCurrent = new QLabel(this);
    FCurrent->setObjectName(QStringLiteral("lblCurrent"));
    FNew = new QLabel(this);
    FNew->setObjectName(QStringLiteral("lblNew"));
    for (QLabel* l : {FCurrent, FNew})
        l->setTextFormat(Qt::PlainText); // the version text comes from the network
    FDownload = new QPushButton(QStringLiteral("Download"), this);
    FDownload->setObjectName(QStringLiteral("btnDownload"));
    FChangesLogButton = new QPushButton(QStringLiteral("Changes Log"), this);
    FChangesLogButton->setObjectName(QStringLiteral("btnChangesLog"));
    FChangesLog = new TFormChangesLog(this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(FDownload);
    buttons->addWidget(FChangesLogButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FCurrent);
    layout->addWidget(FNew);
    layout->addLayout(buttons);
    OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // Only an https address is opened; the dialog closes either way.
    connect(FDownload, &QPushButton::clicked, this, [this] {
        // The fixed https address of the deployment; nothing from the document.
        if (OpenUrl && FDownloadUrl.scheme() == QLatin1String("https"))
            OpenUrl(FDownloadUrl);
        close();
    });
    // open() shows the changes log window-modal without blocking the offer dialog.
    connect(FChangesLogButton, &QPushButton::clicked, FChangesLog, &QDialog::open);
}

void TFormUpdate::Fill(const QString& ACurrent, const TUpdateDocument& ADocument, const QUrl& ADownload)
{
    FCurrent->setText(rs("Current Version") + QStringLiteral(": ") + ACurrent);
    FNew->setText(rs("New Version") + QStringLiteral(": ") + ADocument.NewVersion);
    FChangesLog->Fill(ADocument);
    // Stored only for the Download button, never shown.
    FDownloadUrl = ADownload;
}

// ---------------------------------------------------------------------------------------------

TUpdateService::TUpdateService(QNetworkAccessManager* nam, QString server, QWidget* window, QObject* parent)
    : QObject(parent), FCheck(nam), FServer(std::move(server)), FWindow(window), FHoldTimer(new QTimer(this))
{
    // Default hooks; each can be replaced before Check runs.
    InProgress = [] { return ProgressInProgress(); };
    ShowMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Plandek"), text, QMessageBox::Ok, FWindow);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // Single-shot, so each hold re-arms it for one more poll.
    FHoldTimer->setSingleShot(true);
}

// Starting a check drops any held result: the timer is stopped and its retry connection removed,
// so a stale result can never appear after the new one.
void TUpdateService::Check(bool AShowNoUpdateMessage)
{
    FShowNone = AShowNoUpdateMessage;
    FHeld = false;
    FHoldTimer->stop();
    FHoldTimer->disconnect();
    // FShowNone is read when the result arrives, so the flag of the latest Check call applies.
    FCheck.OnFinished = [this](const TUpdateResult& r) { Present(r, FShowNone); };
    FCheck.Start(UpdateDocumentUrl(FServer), ProgramVersion());
}

void TUpdateService::Present(const TUpdateResult& r, bool showNone)
{
    if (r.Result == TUpdateResult::Failed)
        return; // errors are silent
    // While InProgress reports true the result is held. The timer calls Present again with the
    // same result, every 250 ms by default, until the run ends.
    if (InProgress && InProgress()) {
        FHeld = true;
        // Disconnecting first keeps exactly one retry lambda attached.
        FHoldTimer->disconnect();
        connect(FHoldTimer, &QTimer::timeout, this, [this, r, showNone] { Present(r, showNone); });
        FHoldTimer->start(Timing.HeldResultPollMs);
        return;
    }
    FHeld = false;
    if (r.Result == TUpdateResult::None) {
        if (showNone && ShowMessage)
            ShowMessage(rs("There is no new version available"));
        return;
    }
    // Reuses an open offer window, so a second result refills it instead of stacking windows.
    if (!FOffer) {
        FOffer = new TFormUpdate(FWindow);
        FOffer->setAttribute(Qt::WA_DeleteOnClose);
    }
    // Passed on every time, so a replaced OpenUrl reaches the window.
    FOffer->OpenUrl = OpenUrl;
    FOffer->Fill(r.CurrentVersion, r.Document, UpdateDownloadUrl(FServer));
    FOffer->setModal(true);
    FOffer->show();
}

// ---------------------------------------------------------------------------------------------

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("About"));
    FText = new QLabel(QStringLiteral("Plandek Designer") + QStringLiteral(" v. ") + ProgramVersion(), this);
    FText->setObjectName(QStringLiteral("lblVersion"));
    FText->setTextFormat(Qt::PlainText);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FText);
    layout->addWidget(close, 0, Qt::AlignRight);
}
