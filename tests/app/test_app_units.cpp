// The window against two simulated units on the other side of a virtual link. Runs inside
// scripts/units_fixture.py (see test_app_units.py). Until the unit's own device model exists, a
// stand-in registered under its type code (an OSC device with a project instance) lets the
// window's parts meet real discovery and a real connection.
#include "app/formmain.h"
#include "app/formnetwork.h"
#include "app/formzone.h"
#include "tools/testtypes/test_device_types.h"
#include "app/model/project_list.h"
#include "app/model/zone.h"
#include "app/projectinspector.h"
#include "app_test_support.h"
#include "core/wait_helper.h"
#include "devices/vexo_oscdevice.h"
#include "devices/vexo_server.h"

#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int UnitType = 4;
const QString LeftSerial = QStringLiteral("00-1A-2B-3C-4D-01");
const QString RightSerial = QStringLiteral("00-1A-2B-3C-4D-02");

class TUnitStandIn : public TOSCDevice {
    KANDU_OBJECT("TUnitStandIn")
public:
    void SetSerial(const QString& s) { FSerialNumber = s; }

protected:
    explicit TUnitStandIn(const TDevInfo& info) : TOSCDevice(nullptr, info, nullptr, nullptr, nullptr)
    {
        FInstance = DefaultCreateRec().CreateInstance(this, FMsgServer).get();
        FInstance->SetInstanceTypeName(info.Name);
    }

private:
    IInstance* FInstance = nullptr;
};

TDevInfo standInInfo()
{
    TDevInfo info;
    info.DevType = TVexoDeviceType(UnitType);
    info.Name = QStringLiteral("Tarvo");
    info.DevGroup = QStringLiteral("Processors");
    info.VAppCurrent = QStringLiteral("1.0.10");
    return info;
}

void registerStandIn()
{
    RegisterDeviceType(standInInfo(), [](const TDevInfo& i) { return Ref<IDevice>(Make<TUnitStandIn>(i)); });
    RegisterXMLConstructor(QStringLiteral("TUnitStandIn"), [](const Ref<IXMLNode>&) {
        return Ref<TKanduObject>(New<TUnitStandIn>(standInInfo()));
    });
}

bool waitFor(const std::function<bool()>& pred, int ms = 20000) { return WaitUntil(pred, ms) == wrDone; }

TEST(AppUnits, ListedFilteredJoinedConnectedAndLeftOnExit)
{
    ASSERT_FALSE(qEnvironmentVariable("PLANDEK_UNIT_LOGS").isEmpty()) << "runs inside scripts/units_fixture.py";
    registerStandIn();
    TFormZone::Register();
    TScriptedPrompt prompt;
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
        Ref<TUnitStandIn> d = Make<TUnitStandIn>(standInInfo());
        d->SetSerial(RightSerial);
        inner->AddChild(Supports<IInstance>(Ref<IDevice>(d)));
        build.SaveProjectsToFile(file);
    }

    TProjectList list;
    auto main = std::make_unique<TFormMain>(&list);
    main->show();
    ASSERT_TRUE(main->OpenFile(file));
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
    Ref<IDevice> linked = Supports<IDevice>(fromLibrary);
    EXPECT_EQ(linked->SerialNumber(), LeftSerial);
    EXPECT_EQ(server->getDevicesSN(LeftSerial).get(), linked.get()) << "listed in the unit's place";
    EXPECT_EQ(server->DevicesCount(), 2);
    EXPECT_EQ(net->Tree()->topLevelItemCount(), 2);
    EXPECT_TRUE(waitFor([&] { return libItem->toolTip(0) == QLatin1String("Connected"); }, 15000)) << libItem->toolTip(0).toStdString();
    EXPECT_TRUE(TProjectInspector::LinkCandidates(fromLibrary.get()).empty());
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
    SetPrompt(nullptr);
}

} // namespace
