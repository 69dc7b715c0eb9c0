#pragma once
// The check for a newer program version: the update document, the version comparison and an
// asynchronous https fetch on the calling thread's event loop (never blocking it).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

struct TUpdateDocument {
    struct Section {
        QString Name;
        QStringList Lines;
    };
    struct Version {
        QString Name;
        std::vector<Section> Sections;
    };
    QString NewVersion;
    std::vector<Version> ChangesLog;
};

// Reads a document of any content; false when it is not an update document with a valid
// "NewVersion". Never throws.
bool ReadUpdateDocument(const QByteArray& ABytes, TUpdateDocument& ADocument);

// Number by number from the left, missing parts 0: <0, 0 or >0. Text that is not dotted
// decimal numbers gives false in *valid.
int CompareVersions(const QString& A, const QString& B, bool* valid = nullptr);
bool IsNewerVersion(const QString& ACurrent, const QString& AOffered);
// The program's own version, "%d.%d.%d.%d".
QString ProgramVersion();

// The document and installer addresses on a server ("https://host[:port]"; empty: the deployed one).
QUrl UpdateDocumentUrl(const QString& AServer);
QUrl UpdateDownloadUrl(const QString& AServer);

struct TUpdateTiming {
    int TransferTimeoutMs = 1000;
    qint64 MaxDocumentBytes = 1 << 20;
};

struct TUpdateResult {
    enum Kind { Offer, None, Failed } Result = Failed;
    QString CurrentVersion;
    TUpdateDocument Document; // with Offer
    QString Error;            // with Failed
};

class TUpdateCheck : public QObject {
    Q_OBJECT
public:
    // nam is used, not owned; it lives on this object's thread.
    explicit TUpdateCheck(QNetworkAccessManager* nam, QObject* parent = nullptr);
    ~TUpdateCheck() override;
    TUpdateTiming Timing;
    // Called once per started check, from the event loop (never from Start).
    std::function<void(const TUpdateResult&)> OnFinished;

    // Starts a check; a running one is cancelled first (without a result). Only https is fetched.
    void Start(const QUrl& AUrl, const QString& ACurrentVersion);
    void Cancel();
    bool IsRunning() const { return FReply != nullptr; }

private:
    void finish(TUpdateResult result);
    void readMore();
    void replyFinished();

    QNetworkAccessManager* FNam;
    QNetworkReply* FReply = nullptr;
    QByteArray FBuffer;
    QString FCurrent;
    bool FTooLarge = false;
};
