/*
 * Builds the projects of a file across many event-loop turns, driven by a single-shot timer with
 * zero interval. The first step parses the file and queues one entry per project; later steps pop
 * entries in order and build them. Building a container queues its children at the back, so the
 * tree grows level by level. The progress ticket moves to ParsedAt after the parse and then rises
 * with the number of elements built. An interruption through the ticket, any exception, or an
 * empty queue all end in finish, which drops the working state and emits finished.
 */
#include "app/model/project_load_steps.h"

#include "app/model/project.h"
#include "core/progress_manager.h"
#include "core/safe_file.h"
#include "core/versioning.h"
#include "instances/nh_instance.h"

#include <QElapsedTimer>
#include <QHash>

#include <optional>

namespace {

// The ticket counts in thousandths: the parse takes the first twentieth.
constexpr int TicketSteps = 1000;
// Building fills the range from here up to TicketSteps.
constexpr int ParsedAt = 50;

// Classes whose children are built one by one; any other element is built whole.
bool isContainerClass(const QString& cls)
{
    static const QStringList containers = {QStringLiteral("TProject"), QStringLiteral("TZoneForm"), QStringLiteral("TGroup"),
                                           QStringLiteral("TZone"), QStringLiteral("TNewPager")};
    return containers.contains(cls);
}

QString classOf(const Ref<IXMLNode>& e)
{
    Ref<IXMLAttribute> a = e->Attribute(QStringLiteral("Class"));
    // An element without a Class attribute gives an empty name, which is no container class.
    return a ? a->AsStr() : QString();
}

// The "Childs" element of a container and its count, checked as the one-call load checks it.
int childCount(const Ref<IXMLNode>& element, Ref<IXMLNode>* childsOut = nullptr)
{
    Ref<IXMLNode> childs = element->Child(QStringLiteral("Childs"));
    if (childsOut)
        *childsOut = childs;
    // A container with no Childs element has zero children.
    if (!childs)
        return 0;
    const int count = CountAttribute(childs, QStringLiteral("Count"));
    // A Count below zero, or above the elements present, aborts the load; Count 3 with 2 elements
    // gives "Missing child element 2 of 3".
    if (count < 0)
        throw EInstanceLoad(QStringLiteral("Invalid child count %1").arg(count));
    if (count > childs->ChildCount())
        throw EInstanceLoad(QStringLiteral("Missing child element %1 of %2").arg(childs->ChildCount()).arg(count));
    return count;
}

// Elements to build below a container, counted through nested containers.
qint64 elementsBelow(const Ref<IXMLNode>& element, int depth = 0)
{
    // The depth cap of 64 bounds the recursion; deeper levels count as zero, which only lowers the
    // progress estimate.
    if (depth > 64 || !isContainerClass(classOf(element)))
        return 0;
    Ref<IXMLNode> childs;
    const int count = childCount(element, &childs);
    qint64 n = count;
    for (int k = 0; k < count && k < childs->ChildCount(); ++k)
        n += elementsBelow(childs->Child(k), depth + 1);
    return n;
}

} // namespace

TSteppedProjectLoad::TSteppedProjectLoad(QString fileName, TProjectLoadTiming timing, QObject* parent)
    : QObject(parent), FFileName(std::move(fileName)), FTiming(timing)
{
    // Zero interval with single shot puts each step on a later turn, so paint and input events run
    // in between.
    FTimer.setSingleShot(true);
    FTimer.setInterval(0);
    connect(&FTimer, &QTimer::timeout, this, [this] { step(); });
}

TSteppedProjectLoad::~TSteppedProjectLoad() = default;

void TSteppedProjectLoad::Start()
{
    // A second Start while running is ignored.
    if (FRunning)
        return;
    RegisterProjectClasses();
    FRunning = true;
    // The ticket's cancel callback only sets a flag; the next step sees it, so an element is never
    // interrupted halfway through its build.
    FTicket = std::make_unique<TTicketHolder>(
        ProgressManager().getTicket(TicketSteps, [this] { FInterrupted = true; }, QStringLiteral("Loading projects file")));
    FTimer.start();
}

void TSteppedProjectLoad::step()
{
    if (!FRunning)
        return;
    if (FInterrupted) {
        // Cancelling discards what was built and finishes with an empty error, so Failed() stays
        // false.
        FContent.Projects.clear();
        FContent.Cancelled = true;
        finish(QString());
        return;
    }
    // Nothing may leave a timer's handler: every failure ends the load with its text.
    try {
        TLoadSkipCounter skipped;
        QElapsedTimer slice;
        slice.start();
        // The parse, then what is left of its slice for building; later turns build at least
        // one element each.
        bool atLeastOne = FParsed;
        // The parsing turn builds only while its slice lasts; later turns set atLeastOne so that
        // even a slow element makes progress.
        if (!FParsed)
            parse();
        while (!FPending.empty() && (atLeastOne || slice.elapsed() < FTiming.SliceMs)) {
            atLeastOne = false;
            TPending p = std::move(FPending.front());
            FPending.pop_front();
            build(p);
        }
        // Skips of this turn join the totals; class names are kept once each.
        FContent.Skipped += skipped.Count();
        for (const QString& c : skipped.Classes())
            if (!FContent.SkippedClasses.contains(c))
                FContent.SkippedClasses << c;
    } catch (const EProjectFile& e) {
        finish(QString::fromUtf8(e.what()));
        return;
    } catch (const Exception& e) {
        // Other exception types are wrapped in EProjectFile, so Error() has the same form for
        // every failure.
        finish(QString::fromUtf8(EProjectFile(e.Message()).what()));
        return;
    } catch (const std::exception& e) {
        finish(QString::fromUtf8(EProjectFile(QString::fromUtf8(e.what())).what()));
        return;
    } catch (...) {
        finish(QString::fromUtf8(EProjectFile(QStringLiteral("Unknown error")).what()));
        return;
    }
    // An empty queue ends the load; otherwise the timer schedules the next turn.
    if (FPending.empty()) {
        finish(QString());
        return;
    }
    FTimer.start();
}

void TSteppedProjectLoad::parse()
{
    FParsed = true;
    // Reading is capped at MaxDocumentBytes; a failure names the file and the cause.
    TReadFileResult r = ReadRegularFile(FFileName, MaxDocumentBytes);
    if (!r.Ok)
        throw EProjectFile(QStringLiteral("Cannot open \"%1\": %2").arg(FFileName, r.Cause));
    // A zipped file yields its inner document; otherwise the bytes are the XML itself.
    QByteArray xml = LooksLikeZip(r.Bytes) ? ProjectDocumentFromZip(r.Bytes, MaxDocumentBytes) : r.Bytes;
    r.Bytes.clear();
    FRoot = NewXMLNode();
    FRoot->LoadFromBytes(xml);
    Ref<IXMLNode> projects = FRoot->Child(QStringLiteral("Projects"));
    Ref<IXMLNode> info = FRoot->Child(QStringLiteral("File_Info"));
    if (!projects)
        throw EProjectFile(QStringLiteral("The element \"%1\" is missing.").arg(QStringLiteral("Projects")));
    if (!info)
        throw EProjectFile(QStringLiteral("The element \"%1\" is missing.").arg(QStringLiteral("File_Info")));
    Ref<IXMLAttribute> version = info->Attribute(QStringLiteral("Version"));
    // A missing Version gives empty text to SplitVersion.
    FContent.VersionText = version ? version->AsStr() : QString();
    FContent.Version = SplitVersion(FContent.VersionText);
    const int n = CountAttribute(projects, QStringLiteral("ProjectsCount"));
    if (n < 0)
        throw EProjectFile(QStringLiteral("Invalid project count %1.").arg(n));
    // More projects named than present is an error; extra elements beyond the count are ignored.
    if (n > projects->ChildCount())
        throw EProjectFile(QStringLiteral("The file names %1 projects but holds %2.").arg(n).arg(projects->ChildCount()));
    qint64 total = 0;
    for (int i = 0; i < n; ++i) {
        Ref<IXMLNode> e = projects->Child(i);
        if (!e)
            throw EProjectFile(QStringLiteral("Project %1 is missing.").arg(i));
        // An empty Parent marks a top-level project of the file.
        FPending.push_back(TPending{Ref<IInstance>(), e});
        // Each project plus everything below it; a project with one group of 3 devices adds 1 + 1
        // + 3 = 5.
        total += 1 + elementsBelow(e);
    }
    // At least 1, so the division in build never divides by zero.
    FTotal = std::max<qint64>(1, total);
    ProgressManager().setTicket(FTicket->Id(), ParsedAt);
}

void TSteppedProjectLoad::queueChildren(const Ref<IInstance>& parent, const Ref<IXMLNode>& element)
{
    Ref<IXMLNode> childs;
    const int count = childCount(element, &childs);
    // Written in order, so element k is normally at position k; otherwise all siblings are
    // indexed by name once (the first of a name counts).
    std::optional<QHash<QString, int>> byName;
    for (int k = 0; k < count; ++k) {
        const QString name = QStringLiteral("Child") + QString::number(k);
        Ref<IXMLNode> e = childs->Child(k);
        // Names compare without case, so "child2" is accepted as element 2.
        if (!e || e->NodeName().compare(name, Qt::CaseInsensitive) != 0) {
            if (!byName) {
                byName.emplace();
                for (int i = childs->ChildCount() - 1; i >= 0; --i)
                    byName->insert(childs->Child(i)->NodeName().toCaseFolded(), i);
            }
            // Case-folded keys match the case-insensitive comparison above.
            auto found = byName->constFind(name.toCaseFolded());
            e = found == byName->constEnd() ? Ref<IXMLNode>() : childs->Child(*found);
        }
        if (!e)
            throw EInstanceLoad(QStringLiteral("Missing child element Child%1").arg(k));
        // Children go to the back of the queue, after everything already pending.
        FPending.push_back(TPending{parent, e});
    }
}

void TSteppedProjectLoad::build(const TPending& p)
{
    const Ref<IXMLNode>& e = p.Element;
    const QString cls = classOf(e);
    Ref<IXMLNode> childs = e->Child(QStringLiteral("Childs"));
    const bool container = isContainerClass(cls) && childs;
    // A container is built without its children, which follow one by one.
    Ref<TKanduObject> created;
    if (container) {
        Ref<IXMLAttribute> count = childs->Attribute(QStringLiteral("Count"));
        const QString saved = count ? count->AsStr() : QString();
        // Count is set to 0 so the object is built empty, then restored on both success and
        // failure, so queueChildren reads the real count.
        if (count)
            count->SetAsInt(0);
        try {
            created = CreateObjectFromXML(e, FContent.Version);
        } catch (...) {
            if (count)
                count->SetAsStr(saved);
            throw;
        }
        if (count)
            count->SetAsStr(saved);
    } else {
        created = CreateObjectFromXML(e, FContent.Version);
    }
    ++FBuilt;
    // With FTotal 200 and FBuilt 100, the position is 50 + 950 * 100 / 200 = 525; the min keeps it
    // at most 1000 when more elements are built than counted.
    const int position = ParsedAt + int((TicketSteps - ParsedAt) * std::min<qint64>(FBuilt, FTotal) / FTotal);
    // The ticket is updated only when the position changes.
    if (position != FPosition) {
        FPosition = position;
        ProgressManager().setTicket(FTicket->Id(), position);
    }
    Ref<IInstance> inst = Supports<IInstance>(created);
    if (!inst) {
        // An unknown class gives no instance: it is counted as skipped and its children are not
        // queued.
        TLoadSkipCounter::Skipped(cls);
        return;
    }
    if (!p.Parent) {
        FContent.Projects.push_back(inst);
    } else {
        bool has = false;
        const int number = LoadedInstanceNumber(e, FContent.Version, &has);
        // Appended after the parent's present children, with the saved instance number, or -1 when
        // there is none.
        TInstance::InsertChildAt(p.Parent.get(), p.Parent->GetChildsCount(), inst, has ? number : -1);
        Ref<IInstance> now = inst->GetParent();
        // If the insert did not leave the instance under this parent, it counts as skipped and its
        // children are not queued.
        if (!now || !SameIdentity(now.object(), p.Parent.object())) {
            TLoadSkipCounter::Skipped(created->className());
            return;
        }
    }
    // Only containers that had a Childs element queue children.
    if (container)
        queueChildren(inst, e);
}

void TSteppedProjectLoad::finish(const QString& error)
{
    FRunning = false;
    // Stops any pending timeout, so no step runs after finish.
    FTimer.stop();
    FPending.clear();
    // Releases the parsed document.
    FRoot = nullptr;
    FError = error;
    // Any error leaves no projects.
    if (!error.isEmpty())
        FContent.Projects.clear();
    FTicket.reset();
    Q_EMIT finished();
}
