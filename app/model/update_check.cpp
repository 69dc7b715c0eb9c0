/*
 * Fetches an update document over HTTPS, reads its offered version and change log, and compares
 * that version with the running one. Start issues a GET with peer verification, no redirects and
 * no cache; readMore collects the reply up to MaxDocumentBytes; replyFinished turns network
 * errors, HTTP status and the parsed document into a TUpdateResult, which finish hands to
 * OnFinished. One request runs at a time: Start and the destructor call Cancel, which detaches the
 * reply before aborting it, so a cancelled request reports nothing.
 */
#include "app/model/update_check.h"

#include "app/model/deployment.h"
#include "core/xml_intf.h"
#include "plandek_version.h"

#include <QFile>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>

namespace {

// Children named prefix + k, 0 <= k < count, taken in one pass; a huge "Count" costs nothing.
std::vector<Ref<IXMLNode>> numbered(const Ref<IXMLNode>& parent, QLatin1StringView prefix)
{
    // A child is taken when its name is the prefix (any case) followed by a number below the
    // parent's "Count"; a missing Count counts as 0 and takes none. Example: Count 2 and children
    // Version1, Version0, Version5 give Version0, Version1. Names with text after the digits fail
    // toInt and are skipped; the stable sort keeps equal numbers in document order.
    std::vector<std::pair<int, Ref<IXMLNode>>> found;
    if (!parent)
        return {};
    Ref<IXMLAttribute> countAttr = parent->Attribute(QStringLiteral("Count"));
    const int count = countAttr ? countAttr->AsInt() : 0;
    for (int i = 0; i < parent->ChildCount(); ++i) {
        Ref<IXMLNode> c = parent->Child(i);
        const QString name = c->NodeName();
        if (name.size() <= prefix.size() || !name.startsWith(prefix, Qt::CaseInsensitive) || !name.at(prefix.size()).isDigit())
            continue;
        bool ok = false;
        const int k = QStringView(name).mid(prefix.size()).toInt(&ok);
        if (ok && k < count)
            found.emplace_back(k, c);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Ref<IXMLNode>> out;
    for (auto& f : found)
        out.push_back(f.second);
    return out;
}

QString attr(const Ref<IXMLNode>& node, const char* name)
{
    Ref<IXMLAttribute> a = node ? node->Attribute(QString::fromLatin1(name)) : Ref<IXMLAttribute>();
    return a ? a->AsStr() : QString();
}

// At most eight parts of one to nine digits each, so every part fits in a quint32. Text like
// "1..2", "1.a" or an empty string is rejected.
bool splitVersion(const QString& text, std::vector<quint32>& parts)
{
    parts.clear();
    const QStringList list = text.trimmed().split(QLatin1Char('.'));
    if (list.size() > 8)
        return false;
    for (const QString& p : list) {
        if (p.isEmpty() || p.size() > 9 || std::any_of(p.begin(), p.end(), [](QChar c) { return c < u'0' || c > u'9'; }))
            return false;
        parts.push_back(p.toUInt());
    }
    return true;
}

QSslConfiguration sslConfiguration()
{
    // The system store, plus a test authority when one is named; nothing turns checking off.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // A PEM file named in this variable adds its certificates to the system authorities.
    const QString extra = qEnvironmentVariable("PLANDEK_EXTRA_CA_FILE");
    if (!extra.isEmpty()) {
        QList<QSslCertificate> cas = conf.caCertificates();
        cas += QSslCertificate::fromPath(extra, QSsl::Pem);
        conf.setCaCertificates(cas);
    }
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return conf;
}

// An empty server means deployment::UpdateServer; trailing slashes are chopped before the path is
// appended.
QUrl onServer(const QString& server, const char* path)
{
    QString base = server.trimmed();
    if (base.isEmpty())
        base = QString::fromLatin1(deployment::UpdateServer);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QLatin1String(path));
}

} // namespace

bool ReadUpdateDocument(const QByteArray& ABytes, TUpdateDocument& ADocument)
{
    ADocument = {};
    if (ABytes.isEmpty())
        return false;
    QByteArray bytes = ABytes;
    // A server's document is UTF-8 unless it starts with a byte-order mark.
    const bool bom = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xEF\xBB\xBF");
    if (!bom) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        (void)QString(utf8(bytes));
        if (!utf8.hasError())
            bytes.prepend("\xEF\xBB\xBF");
    }
    try {
        Ref<IXMLNode> root = NewXMLNode();
        root->LoadFromBytes(bytes);
        Ref<IXMLNode> data = root->Child(QStringLiteral("UpdateData"));
        if (!data)
            return false;
        TUpdateDocument doc;
        doc.NewVersion = attr(data, "NewVersion").trimmed();
        bool valid = false;
        // Comparing the version with itself only fills valid, which rejects a document whose
        // offered version does not split into numbers.
        CompareVersions(doc.NewVersion, doc.NewVersion, &valid);
        if (!valid)
            return false;
        Ref<IXMLNode> log = data->Child(QStringLiteral("ChangesLog"));
        Ref<IXMLNode> versions = log ? log->Child(QStringLiteral("Versions")) : Ref<IXMLNode>();
        for (const Ref<IXMLNode>& v : numbered(versions, QLatin1StringView("Version"))) {
            TUpdateDocument::Version version{attr(v, "Name"), {}};
            for (const Ref<IXMLNode>& s : numbered(v->Child(QStringLiteral("Sections")), QLatin1StringView("Section"))) {
                TUpdateDocument::Section section{attr(s, "Name"), {}};
                // Any of the three line endings splits; blank lines are dropped and the others
                // kept untrimmed.
                for (const QString& line : s->NodeValue().split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))))
                    if (!line.trimmed().isEmpty())
                        section.Lines << line;
                version.Sections.push_back(std::move(section));
            }
            doc.ChangesLog.push_back(std::move(version));
        }
        ADocument = std::move(doc);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// Missing parts count as zero, so "1.2" equals "1.2.0", and parts compare as numbers, so "1.10" is
// newer than "1.9". When either text is invalid, valid is false and the result is 0.
int CompareVersions(const QString& A, const QString& B, bool* valid)
{
    std::vector<quint32> a, b;
    const bool ok = splitVersion(A, a) && splitVersion(B, b);
    if (valid)
        *valid = ok;
    if (!ok)
        return 0;
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const quint32 x = i < a.size() ? a[i] : 0;
        const quint32 y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool IsNewerVersion(const QString& ACurrent, const QString& AOffered)
{
    bool valid = false;
    // An unreadable version never counts as newer, and an equal one is not an offer.
    return CompareVersions(AOffered, ACurrent, &valid) > 0 && valid;
}

QString ProgramVersion()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(PLANDEK_VERSION_MAJOR)
        .arg(PLANDEK_VERSION_MINOR)
        .arg(PLANDEK_VERSION_PATCH)
        .arg(PLANDEK_VERSION_TWEAK + 0);
}

QUrl UpdateDocumentUrl(const QString& AServer) { return onServer(AServer, deployment::UpdateDocumentPath); }
QUrl UpdateDownloadUrl(const QString& AServer) { return onServer(AServer, deployment::DownloadPath); }

// ---------------------------------------------------------------------------------------------

TUpdateCheck::TUpdateCheck(QNetworkAccessManager* nam, QObject* parent) : QObject(parent), FNam(nam) {}

TUpdateCheck::~TUpdateCheck() { Cancel(); }

// FReply is cleared and the reply disconnected before abort, so the finished signal abort emits
// reaches neither replyFinished nor OnFinished; the reply is deleted later from the event loop.
void TUpdateCheck::Cancel()
{
    if (!FReply)
        return;
    QNetworkReply* r = FReply;
    FReply = nullptr;
    r->disconnect(this);
    r->abort();
    r->deleteLater();
}

void TUpdateCheck::Start(const QUrl& AUrl, const QString& ACurrentVersion)
{
    Cancel();
    FBuffer.clear();
    FTooLarge = false;
    FCurrent = ACurrentVersion;
    // A non-https or hostless address is refused with a queued error, so OnFinished never runs
    // inside Start.
    if (AUrl.scheme() != QLatin1String("https") || AUrl.host().isEmpty()) {
        // Reported from the event loop, like every other result.
        TUpdateResult r;
        r.CurrentVersion = ACurrentVersion;
        r.Error = QStringLiteral("only https addresses are fetched: %1").arg(AUrl.toDisplayString());
        QMetaObject::invokeMethod(this, [this, r] { if (OnFinished) OnFinished(r); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(AUrl);
    request.setTransferTimeout(Timing.TransferTimeoutMs);
    request.setSslConfiguration(sslConfiguration());
    // A redirect could lead anywhere: the document is read only where it was asked for.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    FReply = FNam->get(request);
    // Caps what the reply buffers between readyRead calls, so the size limit is checked at most 64
    // KiB at a time.
    FReply->setReadBufferSize(64 * 1024);
    connect(FReply, &QNetworkReply::readyRead, this, &TUpdateCheck::readMore);
    connect(FReply, &QNetworkReply::finished, this, &TUpdateCheck::replyFinished);
}

void TUpdateCheck::readMore()
{
    if (!FReply || !FReply->isOpen())
        return;
    const QByteArray chunk = FReply->readAll();
    // The limit is checked before the chunk is appended: the buffer is dropped, the reply
    // cancelled and the error reported from here.
    if (FBuffer.size() + chunk.size() > Timing.MaxDocumentBytes) {
        FTooLarge = true;
        FBuffer.clear();
        Cancel();
        TUpdateResult r;
        r.CurrentVersion = FCurrent;
        r.Error = QStringLiteral("the update document is larger than %1 bytes").arg(Timing.MaxDocumentBytes);
        finish(r);
        return;
    }
    FBuffer += chunk;
}

void TUpdateCheck::replyFinished()
{
    if (!FReply)
        return;
    // Reads the last bytes; when they exceed the limit, readMore has already cancelled, cleared
    // FReply and reported.
    readMore();
    if (!FReply)
        return; // too large: already reported
    QNetworkReply* reply = FReply;
    FReply = nullptr;
    reply->deleteLater();
    TUpdateResult r;
    r.CurrentVersion = FCurrent;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Cancel disconnects before aborting, so a cancelled reply that still arrives here is the one
    // the transfer time-out aborted.
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        r.Error = QStringLiteral("no data for %1 ms").arg(Timing.TransferTimeoutMs); // the transfer time-out
    } else if (reply->error() != QNetworkReply::NoError) {
        r.Error = reply->errorString();
    } else if (status != 200) {
        r.Error = QStringLiteral("HTTP status %1").arg(status);
    } else if (!ReadUpdateDocument(FBuffer, r.Document)) {
        r.Error = QStringLiteral("not an update document");
    } else {
        r.Result = IsNewerVersion(FCurrent, r.Document.NewVersion) ? TUpdateResult::Offer : TUpdateResult::None;
    }
    FBuffer.clear();
    finish(r);
}

void TUpdateCheck::finish(TUpdateResult result)
{
    if (OnFinished)
        OnFinished(result);
}
