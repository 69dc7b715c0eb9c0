#pragma once
// The bug and feature report: the mail text and its delivery through libcurl's SMTP on a worker
// thread (STARTTLS whenever the server offers it, certificates checked). The mail is never logged.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct TReportMail {
    QString Title;
    QString Description;
    bool Feature = false; // "Feature Request"; otherwise "Bug report"
};

// "<prefix>_bug@<domain>" or "<prefix>_feature@<domain>".
QString ReportSender(bool AFeature);
QString ReportRecipient();
// A subject that cannot add header lines: CR and LF become blanks; RFC 2047 when not ASCII.
QByteArray MailSubjectHeader(const QString& ATitle);
// The whole message, CRLF line ends, the body quoted-printable UTF-8. (The end-of-data dots are
// escaped by the SMTP transfer itself.)
QByteArray BuildReportMessage(const TReportMail& AMail, const QDateTime& ANow);

struct TMailTiming {
    long ConnectTimeoutMs = 10000;
    long TotalTimeoutMs = 60000;
    int DnsTimeoutMs = 10000;
};

struct TMailResult {
    bool Ok = false;
    QString Cause; // why it failed (no mail content in it)
};

// Sends one report; the result arrives on the owner's thread. Destroying the sender cancels it
// and waits for the worker to stop (bounded by the transfer's progress checks).
class TReportSender : public QObject {
    Q_OBJECT
public:
    explicit TReportSender(QObject* parent = nullptr);
    ~TReportSender() override;
    TMailTiming Timing;
    std::function<void(const TMailResult&)> OnFinished;

    // ARelay is "host[:port]" (port 25 by default); empty: the recipient domain's mail exchanger
    // from the system resolver, port 25. False when a report is already being sent.
    bool Send(const TReportMail& AMail, const QString& ARelay);
    void Cancel();
    bool IsSending() const { return FBusy; }

    static QString SuccessText();
    static QString FailureText();

private:
    void deliver(const QString& host, quint16 port, const QByteArray& message, bool feature);
    void done(const TMailResult& r);

    std::shared_ptr<std::atomic<bool>> FCancel;
    std::thread FWorker;
    bool FBusy = false;
};
