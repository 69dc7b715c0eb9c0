/*
 * Builds a plain-text report mail and sends it over SMTP. BuildReportMessage assembles the headers
 * and a quoted-printable body. Send either parses a given relay or asks Qt's DNS lookup for the
 * recipient domain's mail exchanger; deliver then runs a libcurl transfer on a worker thread. The
 * result comes back to the Qt application object's thread through a queued call to done, which
 * clears the busy flag and calls OnFinished. One send runs at a time, and a per-send shared cancel
 * flag is read by the DNS handler and by libcurl's progress callback.
 */
#include "app/model/report_mail.h"

#include "app/model/deployment.h"
#include "core/resstrings.h"
#include "core/run_time_library.h"

#include <QCoreApplication>
#include <QDnsLookup>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>

namespace {

QByteArray quotedPrintable(const QByteArray& utf8)
{
    // Lines end in CRLF; long lines get soft breaks; "=" and non-ASCII are encoded.
    QByteArray out;
    // CRLF and lone CR both become LF before splitting, so "a\r\nb\rc" gives the lines a, b and c.
    const QList<QByteArray> lines = QByteArray(utf8).replace("\r\n", "\n").replace('\r', '\n').split('\n');
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const QByteArray& line = lines[l];
        int col = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const unsigned char c = uchar(line[i]);
            const bool last = i + 1 == line.size();
            QByteArray piece;
            // Space and tab stay literal except as the last byte of a line, where they become =20
            // or =09; a UTF-8 "é", bytes C3 A9, becomes "=C3=A9".
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
                piece = QByteArray(1, char(c));
            else
                piece = "=" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
            // Breaks before a piece would pass column 75, so a line with its "=" is at most 76
            // characters; an "=XX" piece is never split.
            if (col + piece.size() > 75) {
                out += "=\r\n";
                col = 0;
            }
            out += piece;
            col += int(piece.size());
        }
        // CRLF goes only between lines; the end of the data is handled below.
        if (l + 1 < lines.size())
            out += "\r\n";
    }
    // The data ends with a line end (an ended last line keeps just its own).
    if (!out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}

QByteArray displayAddress(const QString& name, const QString& address)
{
    // Name and address are inserted unchanged inside the quotes and angle brackets.
    return "\"" + name.toUtf8() + "\" <" + address.toUtf8() + ">";
}

struct Upload {
    QByteArray data;
    qsizetype pos = 0;
};

size_t readCallback(char* buffer, size_t size, size_t items, void* user)
{
    auto* u = static_cast<Upload*>(user);
    const size_t room = size * items;
    // libcurl calls this repeatedly; once everything is sent it returns 0, which ends the upload.
    // A 10000-byte message with 16384 bytes of room goes out in one call, and the next call
    // returns 0.
    const size_t n = std::min(room, size_t(u->data.size() - u->pos));
    memcpy(buffer, u->data.constData() + u->pos, n);
    u->pos += qsizetype(n);
    return n;
}

int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero return makes libcurl abort the transfer once the cancel flag is set.
    return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// libcurl with its TLS, LDAP and Kerberos libraries costs every start of the program several
// milliseconds of loading and relocating, so it is loaded when the first sender is made.
struct TCurlApi {
    decltype(&curl_global_init) GlobalInit = nullptr;
    decltype(&curl_easy_init) EasyInit = nullptr;
    decltype(&curl_easy_setopt) EasySetopt = nullptr;
    decltype(&curl_easy_perform) EasyPerform = nullptr;
    decltype(&curl_easy_strerror) EasyStrerror = nullptr;
    decltype(&curl_easy_cleanup) EasyCleanup = nullptr;
    decltype(&curl_slist_append) SlistAppend = nullptr;
    decltype(&curl_slist_free_all) SlistFreeAll = nullptr;
    QString Error; // why it is not there (empty when loaded)
};

const TCurlApi& curlApi()
{
    // A static local is initialised once even with several threads, so the first caller pays the
    // loading cost.
    static const TCurlApi api = [] {
        TCurlApi f;
        TRunTimeLibrary lib(QStringLiteral(PLANDEK_CURL_SONAME));
        // If any symbol is missing, an empty table with the error is returned, never a partly
        // filled one.
        if (!lib.Resolve("curl_global_init", f.GlobalInit) || !lib.Resolve("curl_easy_init", f.EasyInit) ||
            !lib.Resolve("curl_easy_setopt", f.EasySetopt) || !lib.Resolve("curl_easy_perform", f.EasyPerform) ||
            !lib.Resolve("curl_easy_strerror", f.EasyStrerror) || !lib.Resolve("curl_easy_cleanup", f.EasyCleanup) ||
            !lib.Resolve("curl_slist_append", f.SlistAppend) || !lib.Resolve("curl_slist_free_all", f.SlistFreeAll)) {
            TCurlApi a;
            a.Error = lib.Error();
            return a;
        }
        TCurlApi a;
        // A failed global start also yields an empty table with its error text.
        if (f.GlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            a.Error = QStringLiteral("cannot start libcurl");
            return a;
        }
        return f;
    }();
    return api;
}

// The system store plus a test authority when one is named; checking is never turned off.
QByteArray caBundle()
{
    QByteArray pem;
    // The first readable of the two bundle paths is used; the loop stops there.
    for (const char* path : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly)) {
            pem = f.readAll();
            break;
        }
    }
    // An extra authority file is appended after a newline; an unreadable one is ignored.
    const QString extra = qEnvironmentVariable("PLANDEK_EXTRA_CA_FILE");
    if (!extra.isEmpty()) {
        QFile f(extra);
        if (f.open(QIODevice::ReadOnly))
            pem += "\n" + f.readAll();
    }
    // May be empty; deliver then leaves libcurl's own authority setting in place.
    return pem;
}

bool parseRelay(const QString& text, QString& host, quint16& port)
{
    QString t = text.trimmed();
    port = 25;
    // A bracketed host may contain colons: "[::1]:2525" gives host ::1 and port 2525.
    if (t.startsWith(QLatin1Char('['))) { // [v6]:port
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = t.mid(1, close - 1);
        t = t.mid(close + 1);
    } else {
        // The last colon splits host and port: "relay.local:587" gives port 587, and "relay.local"
        // keeps port 25.
        const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
        host = colon < 0 ? t : t.left(colon);
        t = colon < 0 ? QString() : t.mid(colon);
    }
    if (t.startsWith(QLatin1Char(':'))) {
        bool ok = false;
        const uint p = t.mid(1).toUInt(&ok);
        // A port that is not a number, is 0 or is above 65535 rejects the relay, as does other
        // text after the host.
        if (!ok || p == 0 || p > 65535)
            return false;
        port = quint16(p);
    } else if (!t.isEmpty())
        return false;
    // An empty host, or one with "@" or "/", is rejected.
    return !host.isEmpty() && !host.contains(QLatin1Char('@')) && !host.contains(QLatin1Char('/'));
}

} // namespace

QString ReportSender(bool AFeature)
{
    // Gives prefix_feature@domain or prefix_bug@domain from the deployment constants.
    return QStringLiteral("%1_%2@%3")
        .arg(QLatin1String(deployment::SenderPrefix), AFeature ? QLatin1String("feature") : QLatin1String("bug"),
             QLatin1String(deployment::SenderDomain));
}

QString ReportRecipient() { return QString::fromLatin1(deployment::SupportMailbox); }

QByteArray MailSubjectHeader(const QString& ATitle)
{
    QString t = ATitle;
    // CRLF is replaced first, so it becomes one space rather than two.
    t.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Other control characters have no place in a header either.
    for (QChar& c : t)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    bool ascii = std::all_of(t.begin(), t.end(), [](QChar c) { return c.unicode() < 0x80; });
    // ASCII titles up to 900 characters go out as they are.
    if (ascii && t.size() <= 900)
        return "Subject: " + t.toLatin1();
    // Encoded words of at most 45 bytes of UTF-8 each (split between characters), folded.
    QByteArray out = "Subject:";
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        // The first word follows "Subject:" after a space; each later one starts a folded line
        // with CRLF and a space. 45 bytes give 60 Base64 characters, or 72 with the "=?UTF-8?B?"
        // and "?=" markers.
        out += (out.endsWith(':') ? " " : "\r\n ") + QByteArray("=?UTF-8?B?") + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < t.size(); ++i) {
        // A surrogate pair is taken whole, so a chunk never splits one character's UTF-8 bytes.
        qsizetype len = (t.at(i).isHighSurrogate() && i + 1 < t.size()) ? 2 : 1;
        const QByteArray ch = t.mid(i, len).toUtf8();
        if (chunk.size() + ch.size() > 45)
            flush();
        chunk += ch;
        i += len - 1;
    }
    flush();
    // An empty title still gives "Subject: ".
    if (out == "Subject:")
        out += " ";
    return out;
}

QByteArray BuildReportMessage(const TReportMail& AMail, const QDateTime& ANow)
{
    QByteArray m;
    // The C locale keeps day and month names in English whatever the user's locale; the time is
    // converted to UTC, hence +0000.
    m += "Date: " + QLocale::c().toString(ANow.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " +0000\r\n";
    m += "From: " + displayAddress(QStringLiteral("Plandek App"), ReportSender(AMail.Feature)) + "\r\n";
    m += "To: " + displayAddress(QStringLiteral("Developement Team"), ReportRecipient()) + "\r\n";
    m += MailSubjectHeader(AMail.Title) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: quoted-printable\r\n";
    // The empty line ends the headers.
    m += "\r\n";
    m += quotedPrintable(AMail.Description.toUtf8());
    return m;
}

// ---------------------------------------------------------------------------------------------

QString TReportSender::SuccessText()
{
    return rs("The mail has been sent correctly. Thank you for helping us to improve our products");
}

QString TReportSender::FailureText()
{
    return rs("Error sending the mail. This may be caused by firewall and/or antivirus filtering ports 25, 587, 53 (UDP) and 53 (TCP).");
}

// libcurl's global start is not safe beside other threads' use of it: it runs here, on the
// owner's thread, before any worker exists.
TReportSender::TReportSender(QObject* parent) : QObject(parent) { curlApi(); }

TReportSender::~TReportSender()
{
    // Cancels and waits for the worker; its queued result then finds the QPointer empty and is
    // dropped.
    Cancel();
    if (FWorker.joinable())
        FWorker.join();
}

void TReportSender::Cancel()
{
    // FCancel is null before the first Send.
    if (FCancel)
        FCancel->store(true);
}

bool TReportSender::Send(const TReportMail& AMail, const QString& ARelay)
{
    // While a send is running, nothing new starts and false is returned.
    if (FBusy)
        return false;
    // FBusy is cleared only in done, so a joinable worker has finished; joining it before FWorker
    // is reassigned avoids std::terminate.
    if (FWorker.joinable())
        FWorker.join(); // finished: its result was delivered
    FBusy = true;
    // A new flag for each send, so cancelling one send does not touch the next; the worker holds
    // its own copy.
    FCancel = std::make_shared<std::atomic<bool>>(false);
    const QByteArray message = BuildReportMessage(AMail, QDateTime::currentDateTimeUtc());
    if (!ARelay.trimmed().isEmpty()) {
        QString host;
        quint16 port = 25;
        if (!parseRelay(ARelay, host, port)) {
            // An invalid relay is still reported through done on a later turn, so every Send that
            // returns true ends in OnFinished.
            QTimer::singleShot(0, this, [this] { done({false, QStringLiteral("invalid mail relay")}); });
            return true;
        }
        deliver(host, port, message, AMail.Feature);
        return true;
    }
    // The recipient domain's mail exchanger, from the system resolver.
    auto* dns = new QDnsLookup(QDnsLookup::MX, ReportRecipient().section(QLatin1Char('@'), 1), this);
    // Parented to the lookup, so the timer goes away with it.
    auto* timer = new QTimer(dns);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, dns, [this, dns] {
        dns->abort(); // finished follows with an error
    });
    connect(dns, &QDnsLookup::finished, this, [this, dns, message, feature = AMail.Feature] {
        dns->deleteLater();
        // A cancel during the lookup ends the send here, before any connection.
        if (FCancel->load()) {
            done({false, QStringLiteral("cancelled")});
            return;
        }
        QList<QDnsMailExchangeRecord> mx = dns->mailExchangeRecords();
        if (dns->error() != QDnsLookup::NoError || mx.isEmpty()) {
            done({false, QStringLiteral("no mail exchanger for %1: %2").arg(dns->name(), dns->errorString())});
            return;
        }
        // Only the exchanger with the lowest preference value is tried.
        std::sort(mx.begin(), mx.end(), [](const auto& a, const auto& b) { return a.preference() < b.preference(); });
        deliver(mx.first().exchange(), 25, message, feature);
    });
    timer->start(Timing.DnsTimeoutMs);
    dns->lookup();
    return true;
}

void TReportSender::deliver(const QString& host, quint16 port, const QByteArray& message, bool feature)
{
    const QByteArray url = "smtp://" + (host.contains(QLatin1Char(':')) ? "[" + host.toUtf8() + "]" : host.toUtf8()) +
                           ":" + QByteArray::number(port);
    const QByteArray from = "<" + ReportSender(feature).toUtf8() + ">";
    const QByteArray to = "<" + ReportRecipient().toUtf8() + ">";
    // Values are copied for the thread, which reaches this object only through the QPointer in the
    // queued call.
    const TMailTiming timing = Timing;
    auto cancel = FCancel;
    QPointer<TReportSender> self(this);
    FWorker = std::thread([=] {
        TMailResult r;
        const TCurlApi& api = curlApi();
        // EasyInit is null when loading failed, so curl stays null.
        CURL* curl = api.EasyInit ? api.EasyInit() : nullptr;
        if (!api.Error.isEmpty()) {
            r.Cause = QStringLiteral("cannot load the mail transfer: ") + api.Error;
        } else if (!curl) {
            r.Cause = QStringLiteral("cannot start the mail transfer");
        } else {
            Upload upload{message, 0};
            const QByteArray ca = caBundle();
            // CURL_BLOB_COPY makes libcurl keep its own copy of the bundle.
            curl_blob blob{const_cast<char*>(ca.constData()), size_t(ca.size()), CURL_BLOB_COPY};
            curl_slist* rcpt = api.SlistAppend(nullptr, to.constData());
            char errbuf[CURL_ERROR_SIZE] = {0};
            const auto set = api.EasySetopt;
            set(curl, CURLOPT_URL, url.constData());
            set(curl, CURLOPT_PROTOCOLS_STR, "smtp");
            set(curl, CURLOPT_USE_SSL, long(CURLUSESSL_TRY)); // STARTTLS whenever offered
            set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
            if (!ca.isEmpty())
                set(curl, CURLOPT_CAINFO_BLOB, &blob);
            set(curl, CURLOPT_MAIL_FROM, from.constData());
            set(curl, CURLOPT_MAIL_RCPT, rcpt);
            set(curl, CURLOPT_READFUNCTION, readCallback);
            set(curl, CURLOPT_READDATA, &upload);
            set(curl, CURLOPT_UPLOAD, 1L);
            set(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
            set(curl, CURLOPT_CONNECTTIMEOUT_MS, timing.ConnectTimeoutMs);
            set(curl, CURLOPT_TIMEOUT_MS, timing.TotalTimeoutMs);
            set(curl, CURLOPT_NOSIGNAL, 1L);
            set(curl, CURLOPT_NOPROGRESS, 0L);
            set(curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
            set(curl, CURLOPT_XFERINFODATA, cancel.get());
            set(curl, CURLOPT_ERRORBUFFER, errbuf);
            set(curl, CURLOPT_VERBOSE, 0L); // the mail is never logged
            const CURLcode rc = api.EasyPerform(curl);
            r.Ok = rc == CURLE_OK;
            if (!r.Ok)
                r.Cause = QString::fromUtf8(*errbuf ? errbuf : api.EasyStrerror(rc));
            api.SlistFreeAll(rcpt);
            api.EasyCleanup(curl);
        }
        // Queued to the application object, so done runs on that object's thread; the lambda
        // checks self, since the sender may have been destroyed.
        QMetaObject::invokeMethod(
            qApp ? static_cast<QObject*>(qApp) : nullptr,
            [self, r] {
                if (self)
                    self->done(r);
            },
            Qt::QueuedConnection);
    });
}

void TReportSender::done(const TMailResult& r)
{
    // The busy flag is cleared before the callback, so OnFinished may start another Send.
    FBusy = false;
    if (OnFinished)
        OnFinished(r);
}
