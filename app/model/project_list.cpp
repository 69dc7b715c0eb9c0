/*
 * Keeps the ordered list of top-level project instances, the selected instance and the name of the
 * current file, and announces each change through Qt signals. AddProject numbers a project by its
 * position when it joins the list. DestroyProject clears the selection when the selection lies
 * inside the removed project. Loading reads the whole file before it replaces the open projects.
 * OpenFile, Save and SaveChangesCheck build the file workflow on load and save, and clear the
 * current file after a failed or cancelled load so that a later Save asks for a name.
 * InspectorItems and DeviceFromDiscovery walk the same tree of projects, groups and devices.
 */
#include "app/model/project_list.h"

#include "app/model/device_types.h"
#include "app/model/project.h"
#include "app/model/zone.h"
#include "core/resstrings.h"
#include "instances/nh_instance.h"

#include <algorithm>

TProjectList::TProjectList(QObject* parent) : QObject(parent)
{
    RegisterProjectClasses();
}

TProjectList::~TProjectList()
{
    FSelected = nullptr;
    FProjectsList.clear();
}

Ref<IInstance> TProjectList::getProject(int index) const
{
    // An index outside the list gives an empty reference, not an exception; with 3 projects, index
    // 3 or -1 both give none.
    if (index < 0 || index >= int(FProjectsList.size()))
        return {};
    return FProjectsList[size_t(index)];
}

void TProjectList::AddProject(const Ref<IInstance>& project)
{
    if (!project)
        return;
    FProjectsList.push_back(project);
    // The number is the position at the time of adding, so the first project gets 0 and the third
    // gets 2.
    project->SetInstanceNumber(int(FProjectsList.size()) - 1);
    Q_EMIT projectAdded(project.get());
}

Ref<IInstance> TProjectList::CreateProject()
{
    Ref<IInstance> project = NewProject();
    AddProject(project);
    CreateZoneInProject(project);
    // Cleared after the group is added, so a new untouched project does not count in AnyModified
    // and SaveChangesCheck asks nothing for it.
    project->SetModified(false);
    return project;
}

Ref<IInstance> TProjectList::CreateZoneInProject(const Ref<IInstance>& project)
{
    if (!project)
        return {};
    Ref<IInstance> zone = NewGroup();
    // The group joins the project through SetParent; zoneCreated then lets views show it.
    zone->SetParent(project);
    zone->SetName(QStringLiteral("New Group"));
    zone->SetCanDelete(true);
    Q_EMIT zoneCreated(project.get(), zone.get());
    return zone;
}

void TProjectList::DestroyProject(const Ref<IInstance>& project)
{
    auto it = std::find(FProjectsList.begin(), FProjectsList.end(), project);
    if (it == FProjectsList.end())
        return;
    // Holds a reference so the project outlives the erase until projectRemoved has been emitted
    // with its raw pointer.
    Ref<IInstance> keep = *it;
    FProjectsList.erase(it);
    if (FSelected) {
        // Walks up from the selection; the selection is cleared when it is the removed project or
        // lies anywhere below it, and a selection in another project stays.
        for (Ref<IInstance> p = FSelected; p; p = p->GetParent()) {
            if (p == keep) {
                FSelected = nullptr;
                break;
            }
        }
    }
    Q_EMIT projectRemoved(keep.get());
}

void TProjectList::DestroyAllProjects()
{
    FSelected = nullptr;
    // Removing from the back erases at the end each time, and each removal emits projectRemoved;
    // the selection is already cleared, so DestroyProject skips its ancestor walk.
    while (!FProjectsList.empty())
        DestroyProject(FProjectsList.back());
}

void TProjectList::SelectInstance(const Ref<IInstance>& instance)
{
    FSelected = instance;
    Q_EMIT selectionChanged(instance.get());
}

Ref<IInstance> TProjectList::GetCurrentZone()
{
    // The nearest group among the selection and its ancestors, the selection itself included.
    for (Ref<IInstance> i = FSelected; i; i = i->GetParent())
        if (Supports<IGroup>(i))
            return i;
    // With no project, one is created; it already holds a group, so the loop below returns that
    // group.
    Ref<IInstance> project = FProjectsList.empty() ? CreateProject() : FProjectsList.front();
    // A loaded file may put anything into a project: take its first group.
    for (int k = 0; k < project->GetChildsCount(); ++k)
        if (Ref<IInstance> c = project->getChilds(k); Supports<IGroup>(c))
            return c;
    // A project holding no group gets a new one.
    return CreateZoneInProject(project);
}

Ref<IInstance> TProjectList::AddDeviceToCurrentZone(int devType)
{
    // Unlike GetCurrentZone, this never creates a project: with an empty list no device is made.
    if (FProjectsList.empty())
        return {};
    Ref<IInstance> device = Supports<IInstance>(CreateModelDevice(devType));
    if (!device)
        return {};
    Ref<IInstance> zone = GetCurrentZone();
    zone->AddChild(device);
    // Selecting the new device makes its group the current zone for the next device added.
    SelectInstance(device);
    return device;
}

bool TProjectList::AnyModified() const
{
    return std::any_of(FProjectsList.begin(), FProjectsList.end(), [](const Ref<IInstance>& p) { return p->GetModified(); });
}

int TProjectList::LoadProjectsFromFile(const QString& fileName)
{
    TProjectFileContent content = ReadProjectFile(fileName);
    // The file is read before the open projects are destroyed, so a throwing read leaves the list
    // as it was.
    DestroyAllProjects();
    for (const Ref<IInstance>& p : content.Projects) {
        AddProject(p);
        // Reset through the whole tree, so a freshly loaded file does not count as modified.
        SetModifiedDeep(p.get(), false);
    }
    FLastSkipped = content.Skipped;
    FLastSkippedClasses = content.SkippedClasses;
    FLastCancelled = content.Cancelled;
    if (!FProjectsList.empty())
        Q_EMIT recentProjectUsed(FProjectsList.front()->GetName(), fileName);
    if (content.Skipped > 0)
        Q_EMIT elementsSkipped(content.Skipped, content.SkippedClasses);
    return content.Skipped;
}

void TProjectList::SaveProjectsToFile(const QString& fileName)
{
    // A failing write propagates its exception to the caller, and recentProjectUsed is then not
    // emitted.
    WriteProjectFile(fileName, FProjectsList);
    if (!FProjectsList.empty())
        Q_EMIT recentProjectUsed(FProjectsList.front()->GetName(), fileName);
}

void TProjectList::SetCurrentFile(const QString& fileName)
{
    // Setting the same name again emits nothing.
    if (fileName == FCurrentFile)
        return;
    FCurrentFile = fileName;
    Q_EMIT currentFileChanged(fileName);
}

bool TProjectList::OpenFile(const QString& fileName)
{
    if (!IsOpenableProjectFile(fileName))
        return false;
    // Set before loading and cleared again on cancel or exception, which is rethrown to the
    // caller.
    SetCurrentFile(fileName);
    try {
        LoadProjectsFromFile(fileName);
        // A cancelled load leaves the list empty; clearing the file keeps a later Save from
        // writing that empty list over it.
        if (FLastCancelled)
            SetCurrentFile(QString());
    } catch (...) {
        // A file that could not be read must not be overwritten by the next Save.
        SetCurrentFile(QString());
        throw;
    }
    return true;
}

bool TProjectList::Save()
{
    QString file = FCurrentFile;
    // Without a current file the name is asked; no chooser or an empty answer returns false with
    // nothing written.
    if (file.isEmpty()) {
        IFileChooser* chooser = FileChooser();
        if (!chooser)
            return false;
        file = chooser->SaveFileName(rs("Save Project"), QStringLiteral("Plandek Project (*.pkf)"));
        if (file.isEmpty())
            return false;
        file = WithProjectSuffix(file);
    }
    try {
        SaveProjectsToFile(file);
    } catch (const std::exception& e) {
        // Only std::exception is caught here; the current file stays unchanged.
        Prompt().ShowMessage(QString::fromUtf8(e.what()));
        return false;
    }
    // The current file changes only after a successful write.
    SetCurrentFile(file);
    return true;
}

TPromptAnswer TProjectList::SaveChangesCheck()
{
    if (FProjectsList.empty() || !AnyModified())
        return TPromptAnswer::No;
    TPromptAnswer answer = Prompt().AskYesNoCancel(SaveQuestion());
    // Closing the dialog counts as Cancel.
    if (answer == TPromptAnswer::Closed)
        return TPromptAnswer::Cancel;
    // A Yes whose save failed becomes Cancel, so the caller does not discard unsaved projects.
    if (answer == TPromptAnswer::Yes && !Save())
        return TPromptAnswer::Cancel;
    return answer;
}

std::vector<TInspectorItem> TProjectList::InspectorItems() const
{
    std::vector<TInspectorItem> items;
    // Held in std::function so the lambda can call itself.
    std::function<void(const Ref<IInstance>&, int)> walk = [&](const Ref<IInstance>& inst, int depth) {
        // Pre-order: each item comes before its children, with depth 0 for a project, 1 for its
        // children and 2 for the children of a group.
        items.push_back(TInspectorItem{depth, inst});
        // Children get items under a project or a group; a device's blocks get none.
        if (!Supports<IProject>(inst) && !Supports<IGroup>(inst))
            return;
        for (int i = 0; i < inst->GetChildsCount(); ++i)
            if (Ref<IInstance> c = inst->getChilds(i))
                walk(c, depth + 1);
    };
    for (const Ref<IInstance>& p : FProjectsList)
        walk(p, 0);
    return items;
}

Ref<IDevice> TProjectList::DeviceFromDiscovery(const QString& hardwareAddress) const
{
    if (hardwareAddress.isEmpty())
        return {};
    std::function<Ref<IDevice>(const Ref<IInstance>&)> walk = [&](const Ref<IInstance>& node) -> Ref<IDevice> {
        for (int i = 0; i < node->GetChildsCount(); ++i) {
            Ref<IInstance> c = node->getChilds(i);
            if (!c)
                continue;
            // A device's own children are never searched; the walk continues with its siblings.
            if (Ref<IDevice> d = Supports<IDevice>(c)) {
                // Case is ignored, so "aa:bb" matches a serial number "AA:BB".
                if (d->SerialNumber().compare(hardwareAddress, Qt::CaseInsensitive) == 0)
                    return d;
                continue;
            }
            // Groups nest: look into every level.
            if (Supports<IGroup>(c))
                if (Ref<IDevice> d = walk(c))
                    return d;
        }
        return {};
    };
    // The first match in project order wins.
    for (const Ref<IInstance>& p : FProjectsList)
        if (Ref<IDevice> d = walk(p))
            return d;
    return {};
}

QString TProjectList::SaveQuestion()
{
    return rs("Project is modified. Do you want to save it?");
}

QString TProjectList::SkippedWarning(int count)
{
    return rs("%1 element(s) of unknown type could not be loaded and will be lost when the file is saved.")
        .arg(count);
}
