// The window against two simulated Tarvo units on the other side of a virtual link, with the
// program's own Tarvo model. Runs inside scripts/units_fixture.py (see test_app_units.py).
#include "app/formmain.h"
#include "app/formnetwork.h"
#include "app/formzone.h"
#include "tools/testtypes/test_device_types.h"
#include "app/model/project_list.h"
#include "app/model/zone.h"
#include "app/projectinspector.h"
#include "app_test_support.h"
#include "core/progress_manager.h"
#include "core/wait_helper.h"
#include "devices/vexo_oscdevice.h"
#include "devices/vexo_server.h"
#include "instances/nh_undo.h"
#include "models/model_types.h"
#include "models/tarvo/tarvo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int UnitType = TarvoType;
const QString LeftSerial = QStringLiteral("00-1A-2B-3C-4D-01");
const QString RightSerial = QStringLiteral("00-1A-2B-3C-4D-02");

// Received messages of a simulated unit with the given address, from its log.
int unitReceived(int unit, const QString& address)
{
    QFile f(qEnvironmentVariable("PLANDEK_UNIT_LOGS") + QStringLiteral("/unit%1.jsonl").arg(unit));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("dir")).toString() == QLatin1String("rx") && o.value(QStringLiteral("addr")).toString() == address)
            ++n;
    }
    return n;
}

// Scripted answers that also note how many preset writes the left unit had seen when asked.
class TWatchingPrompt final : public IPrompt {
public:
    std::deque<TPromptAnswer> Answers;
    QStringList Asked;
    std::vector<int> StoresWhenAsked;
    TPromptAnswer AskYesNoCancel(const QString& text) override { return next(text); }
    TPromptAnswer AskYesNo(const QString& text) override { return next(text); }
    void ShowMessage(const QString& text) override { Asked << text; }

private:
    TPromptAnswer next(const QString& text)
    {
        Asked << text;
        StoresWhenAsked.push_back(unitReceived(1, QStringLiteral("/presets/edit/store")));
        if (Answers.empty())
            return TPromptAnswer::Cancel;
        TPromptAnswer a = Answers.front();
        Answers.pop_front();
        return a;
    }
};

bool waitFor(const std::function<bool()>& pred, int ms = 20000) { return WaitUntil(pred, ms) == wrDone; }

TEST(AppUnits, ListedFilteredJoinedConnectedAndLeftOnExit)
{
    ASSERT_FALSE(qEnvironmentVariable("PLANDEK_UNIT_LOGS").isEmpty()) << "runs inside scripts/units_fixture.py";
    RegisterDeviceModels();
    TFormZone::Register();
    TWatchingPrompt prompt;
    SetPrompt(&prompt);
    QTemporaryDir dir;

    // A file with the right unit's serial in a group inside a group.
    QString file = dir.filePath(QStringLiteral("nested.pkf"));
    {
        TProjectList build;
        Ref<IInstance> project = build.CreateProject();
        Ref<IInstance> outer = build.GetCurrentZone();
        Ref<IInstance> inner = build.CreateZoneInProject(project);
        inner->SetParent(outer);
        Ref<IDevice> d = CreateTarvo()->Query<IDevice>();
        ASSERT_TRUE(d);
        d->RefreshFromNetwork({TStringPair{QStringLiteral("hard_addr"), RightSerial}});
        inner->AddChild(Supports<IInstance>(d));
        build.SaveProjectsToFile(file);
    }

    TProjectList list;
    Ref<TUndoJournal> journal = Make<TUndoJournal>();
    list.SetJournal(journal.get());
    auto main = std::make_unique<TFormMain>(&list);
    main->show();
    ASSERT_TRUE(main->OpenFile(file));
    ASSERT_TRUE(waitFor([&] { return !main->Loading(); }));
    QStringList opened = main->Inspector()->Dump();
    ASSERT_EQ(opened.size(), 4) << opened.join(QLatin1Char('|')).toStdString();

    StartDeviceLayer(0);
    main->OnStopNetwork = [] { StopDeviceLayer(); };
    Ref<IVexo_Server> server = GetVexoServer();
    ASSERT_TRUE(server);
    TFormNetwork* net = main->Network();
    net->Attach(server.get());

    // Both units listed; the filter narrows the list.
    ASSERT_TRUE(waitFor([&] { return net->Tree()->topLevelItemCount() == 2; }))
        << "listed: " << net->VisibleNames().join(QLatin1Char(',')).toStdString();
    net->Filter()->setText(QStringLiteral("RIGHT"));
    EXPECT_EQ(net->VisibleNames().size(), 1);
    net->Filter()->clear();
    EXPECT_EQ(net->VisibleNames().size(), 2);

    // The right unit joined the project's device: no duplicate, and it is connected.
    EXPECT_EQ(server->DevicesCount(), 2);
    Ref<IDevice> right = server->getDevicesSN(RightSerial);
    ASSERT_TRUE(right);
    Ref<IInstance> rightInst = Supports<IInstance>(right);
    ASSERT_TRUE(rightInst && rightInst->GetParent()) << "the listed unit is the project's device";
    // Same tree; the device now carries the unit's announced name.
    QStringList joined = main->Inspector()->Dump();
    ASSERT_EQ(joined.size(), opened.size());
    EXPECT_EQ(joined.mid(0, 3), opened.mid(0, 3));
    EXPECT_EQ(joined.value(3), QStringLiteral("      Tarvo-Right #1"));
    QTreeWidgetItem* rightItem = main->Inspector()->ItemOf(rightInst.get());
    ASSERT_TRUE(rightItem);
    EXPECT_TRUE(waitFor([&] { return rightItem->toolTip(0) == QLatin1String("Connected"); }, 15000))
        << rightItem->toolTip(0).toStdString();

    // "+" on the left unit: it joins the current group and connects (green dot).
    Ref<IDevice> left = server->getDevicesSN(LeftSerial);
    ASSERT_TRUE(left);
    ASSERT_TRUE(net->AddDevice(left.get()));
    Ref<IInstance> leftInst = Supports<IInstance>(left);
    ASSERT_TRUE(leftInst->GetParent());
    QTreeWidgetItem* leftItem = main->Inspector()->ItemOf(leftInst.get());
    ASSERT_TRUE(leftItem);
    EXPECT_TRUE(waitFor([&] { return leftItem->toolTip(0) == QLatin1String("Connected"); }, 15000))
        << leftItem->toolTip(0).toStdString() << " state " << left->State();
    // A second "+" on a unit of a project does nothing.
    EXPECT_FALSE(net->AddDevice(left.get()));

    // The left unit leaves the project again; a device from the library then takes it.
    main->Inspector()->setCurrentItem(leftItem);
    prompt.Answers = {TPromptAnswer::Yes}; // linked: the delete asks first
    main->Inspector()->DeleteSelected();
    ASSERT_FALSE(leftInst->GetParent());
    EXPECT_TRUE(waitFor([&] { return !left->IsConnected(); }, 5000));
    main->Inspector()->SelectInstance(main->Inspector()->InstanceOf(main->Inspector()->topLevelItem(0)->child(0)));
    Ref<IInstance> fromLibrary = RefOf(main->Library()->AddType(UnitType).get());
    ASSERT_TRUE(fromLibrary);
    QTreeWidgetItem* libItem = main->Inspector()->ItemOf(fromLibrary.get());
    ASSERT_TRUE(libItem);
    main->Inspector()->setCurrentItem(nullptr);
    // Selecting would try to connect; the dot of an unlinked device says so.
    Supports<IDevice>(fromLibrary)->Disconnect();
    EXPECT_EQ(libItem->toolTip(0), QStringLiteral("Unlinked"));
    std::vector<Ref<IDevice>> candidates = TProjectInspector::LinkCandidates(fromLibrary.get());
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].get(), left.get());
    main->Inspector()->setCurrentItem(libItem);
    EXPECT_TRUE(main->Inspector()->MenuEntries().contains(QStringLiteral("Link to Unit")));
    prompt.Answers = {TPromptAnswer::No}; // Local: the project's presets go to the unit
    int asked = prompt.Asked.size();
    ASSERT_TRUE(main->Inspector()->LinkToUnit(fromLibrary.get(), left.get()));
    ASSERT_EQ(prompt.Asked.size(), asked + 1);
    EXPECT_TRUE(prompt.Asked.back().startsWith(QStringLiteral("Link \"")));
    // Asked before any preset was written; then every preset of the project is stored in the unit.
    EXPECT_EQ(prompt.StoresWhenAsked.back(), 0);
    EXPECT_TRUE(waitFor([&] { return unitReceived(1, QStringLiteral("/presets/edit/store")) >= TarvoPresets; }, 20000))
        << unitReceived(1, QStringLiteral("/presets/edit/store")) << " presets stored";
    // The transfer ends (Exit waits for no transfer).
    EXPECT_TRUE(waitFor([] { return !ProgressInProgress(); }, 30000));
    Ref<IDevice> linked = Supports<IDevice>(fromLibrary);
    EXPECT_EQ(linked->SerialNumber(), LeftSerial);
    EXPECT_EQ(server->getDevicesSN(LeftSerial).get(), linked.get()) << "listed in the unit's place";
    EXPECT_EQ(server->DevicesCount(), 2);
    EXPECT_EQ(net->Tree()->topLevelItemCount(), 2);
    EXPECT_TRUE(waitFor([&] { return libItem->toolTip(0) == QLatin1String("Connected"); }, 15000)) << libItem->toolTip(0).toStdString();
    EXPECT_TRUE(TProjectInspector::LinkCandidates(fromLibrary.get()).empty());

    // Undo: the device is unlinked again (rebuilt from what it was) and the unit is free; redo
    // links it again.
    const QStringList linkedTree = main->Inspector()->Dump();
    ASSERT_TRUE(journal->UndoText().startsWith(QStringLiteral("Link \"Tarvo #")));
    ASSERT_TRUE(journal->Undo());
    IInstance* unlinked = main->Inspector()->InstanceOf(main->Inspector()->topLevelItem(0)->child(0)->child(1));
    ASSERT_TRUE(unlinked);
    EXPECT_NE(unlinked, fromLibrary.get());
    EXPECT_TRUE(Supports<IDevice>(RefOf(unlinked))->SerialNumber().isEmpty());
    EXPECT_EQ(main->Inspector()->ItemOf(unlinked)->toolTip(0), QStringLiteral("Unlinked"));
    EXPECT_EQ(TProjectInspector::LinkCandidates(unlinked).size(), 1u) << "the unit is free again";
    EXPECT_EQ(net->Tree()->topLevelItemCount(), 2);
    ASSERT_TRUE(journal->Redo());
    EXPECT_EQ(main->Inspector()->Dump(), linkedTree);
    Ref<IDevice> relinked = Supports<IDevice>(RefOf(unlinked));
    EXPECT_EQ(relinked->SerialNumber(), LeftSerial);
    EXPECT_TRUE(waitFor([&] { return main->Inspector()->ItemOf(unlinked)->toolTip(0) == QLatin1String("Connected"); }, 15000));
    EXPECT_TRUE(waitFor([] { return !ProgressInProgress(); }, 30000));
    relinked = nullptr;
    linked = nullptr;
    fromLibrary = nullptr;

    // Exit: not saved, the devices disconnect before the window goes.
    prompt.Answers = {TPromptAnswer::No};
    left = nullptr;
    right = nullptr;
    leftInst = nullptr;
    rightInst = nullptr;
    server = nullptr;
    EXPECT_TRUE(main->close());
    main.reset();
    journal->Clear();
    list.SetJournal(nullptr);
    SetPrompt(nullptr);
}

} // namespace
