/*
 * Exercises the device catalogue from three directions: listing, placing into zones and loading
 * from files. The Catalogue fixture registers the test types and then a probe under code 77, so
 * every test starts with both in a known order. The probe's constructor only counts its calls in
 * `asked` and returns an empty Ref, so each test can tell whether a path reached the constructor
 * without a device being made. Standalone tests check how the environment switch for the test
 * types is read, and that a preset-capable device captures its instance once capture is connected.
 */
#include "app/model/device_types.h"
#include "app/model/model_setup.h"
#include "devices/vexo_preseteable.h"
#include "instances/nh_instance.h"
#include "app/model/project_list.h"
#include "core/versioning.h"
#include "core/xml_intf.h"
#include "devices/intf_vexo.h"
#include "tools/testtypes/test_device_types.h"

#include <gtest/gtest.h>

namespace {

// Only the name differs between calls, so a second registration can be told apart from the first
// by reading the name back.
TDevInfo probeInfo(const char* name)
{
    TDevInfo info;
    info.DevType = 77;
    info.Name = QString::fromLatin1(name);
    info.DevGroup = QStringLiteral("Processors;Probe");
    return info;
}

struct Catalogue : ::testing::Test {
    // Incremented by the probe constructor; because that constructor yields an empty Ref, a higher
    // count with no device placed shows the catalogue was asked.
    int asked = 0;
    void SetUp() override
    {
        // The test types are registered before the probe so they take an earlier place in the
        // catalogue, which the ordering test relies on.
        RegisterTestDeviceTypes();
        RegisterDeviceType(probeInfo("Probe 77"), [this](const TDevInfo&) {
            ++asked;
            return Ref<IDevice>();
        }, QStringLiteral("TProbe77"));
    }
    // Only code 77 is removed, so the next SetUp can register the probe again from scratch.
    void TearDown() override { UnregisterDeviceType(77); }
};

TEST_F(Catalogue, ZonesListTheTypesInRegistrationOrder)
{
    std::vector<TModelDeviceType> types = ModelDeviceTypes();
    int probe = -1, test = -1;
    for (size_t i = 0; i < types.size(); ++i) {
        if (types[i].DevType == 77)
            probe = int(i);
        if (types[i].DevType == TestDeviceType)
            test = int(i);
    }
    ASSERT_GE(probe, 0);
    ASSERT_GE(test, 0);
    // The test types were registered first in SetUp, so their index must be lower than the
    // probe's.
    EXPECT_LT(test, probe);
    EXPECT_EQ(types[size_t(probe)].DevGroup, QStringLiteral("Processors;Probe"));

    // A second registration replaces the first in place.
    RegisterDeviceType(probeInfo("Probe 77 b"), nullptr);
    // A re-registration without a constructor must keep the probe's old index, carry the new name
    // and leave exactly one entry for code 77.
    types = ModelDeviceTypes();
    ASSERT_GT(types.size(), size_t(probe));
    EXPECT_EQ(types[size_t(probe)].Name, QStringLiteral("Probe 77 b"));
    EXPECT_EQ(std::count_if(types.begin(), types.end(), [](const TModelDeviceType& t) { return t.DevType == 77; }), 1);

}

TEST_F(Catalogue, ZonesDiscoveryAndFilesCreateThroughTheSameEntry)
{
    // A zone asks the catalogue; a constructor that yields nothing places nothing.
    TProjectList list;
    list.CreateProject();
    // Placing code 77 calls the probe constructor once; its empty result makes the call report
    // failure.
    EXPECT_FALSE(list.AddDeviceToCurrentZone(77));
    EXPECT_EQ(asked, 1);
    // The test type has its own constructor, so placing it succeeds without raising the probe
    // count.
    EXPECT_TRUE(list.AddDeviceToCurrentZone(TestDeviceType));
    EXPECT_EQ(asked, 1);

    // Discovery asks for a unit's device: the test type is none, though it places into zones.
    EXPECT_TRUE(CreateDeviceObject(TestDeviceType));
    EXPECT_FALSE(CreateDevice(TestDeviceType));
    EXPECT_FALSE(CreateDevice(78));

    // A file's element of the registered class reaches the same constructor.
    Ref<IXMLNode> node = NewXMLNode();
    node->AddAttribute(QStringLiteral("Class"))->SetAsStr(QStringLiteral("TProbe77"));
    // The element carries only the class name given at registration, and loading it is expected to
    // reach the probe constructor a second time.
    CreateObjectFromXML(node, TVersion{});
    EXPECT_EQ(asked, 2);
}

TEST(CatalogueSwitch, OnlyTheValueOneRegistersTheTestTypes)
{
    const struct {
        const char* value;
        bool requested;
    } cases[] = {{"1", true}, {"0", false}, {"", false}, {"yes", false}, {nullptr, false}};
    for (const auto& c : cases) {
        if (c.value)
            qputenv("PLANDEK_TEST_DEVICE_TYPES", c.value);
        else
            qunsetenv("PLANDEK_TEST_DEVICE_TYPES");
        EXPECT_EQ(TestDeviceTypesRequested(), c.requested) << (c.value ? c.value : "(unset)");
    }
    // The variable is cleared again so a later test does not see the last case's value.
    qunsetenv("PLANDEK_TEST_DEVICE_TYPES");
}

// A device aggregate with a preset store and the instance its presets capture.
class TStoreDevice : public TKanduObject {
    KANDU_OBJECT("TStoreDevice")
public:
    // One message server is shared by the preset store and the preset instance, so stored-preset
    // messages from either reach the same handlers.
    Ref<IMsgServer> Messages = NewMsgServer();
    IPreseteable* Store = nullptr;
    IInstance* Instance = nullptr;

protected:
    // The store is built first, then the instance; the loop then binds that instance to presets 0
    // through 2 inclusive, three presets in all.
    TStoreDevice()
    {
        Store = CreatePreseteable(this, Messages, 2).get();
        Ref<IPresetInstance> inst = DefaultCreateRec().CreatePresetInstance(this, Messages, NewMsgServer());
        Instance = Supports<IInstance>(inst).get();
        for (int i = 0; i <= 2; ++i)
            Store->getPresets(i)->SetPresetInstance(dynamic_cast<IKanduFullUpdate*>(Instance));
    }
};

TEST(ModelSetup, AnInstanceThatBecomesUnmodifiedIsCapturedIntoTheCurrentPreset)
{
    Ref<TStoreDevice> device = Make<TStoreDevice>();
    // This second object only serves as the owner key under which the handler is registered and
    // later unregistered.
    Ref<TKanduObject> owner = Make<TStoreDevice>(); // any object owns the handler
    int stored = 0;
    device->Messages->RegisterMsgHandler(MsgPresetStored, [&](IMsgServer&, const QUuid&, void*, const TMsgParams&) { ++stored; },
                                         owner.get());
    // With no capture slot, an instance going from modified to unmodified must not store a preset.
    PresetCaptureSlot() = nullptr;
    device->Instance->SetModified(true);
    device->Instance->SetModified(false);
    EXPECT_EQ(stored, 0);

    // Once capture is connected, the same modified-then-clean sequence stores exactly one preset,
    // whose snapshot must contain the instance's new name.
    ConnectPresetCapture();
    device->Instance->SetName(QStringLiteral("Desk EQ"));
    device->Instance->SetModified(true);
    device->Instance->SetModified(false);
    EXPECT_EQ(stored, 1);
    Ref<IXMLNode> snapshot = device->Store->PresetCurrent()->PresetInfo();
    ASSERT_TRUE(snapshot);
    QStringList lines;
    snapshot->SaveToLines(lines);
    EXPECT_TRUE(lines.join(QString()).contains(QStringLiteral("Desk EQ")));
    // Both the slot and the handler are reset so later tests start without capture or a stale
    // handler.
    PresetCaptureSlot() = nullptr;
    device->Messages->UnregisterMsgOwner(owner.get());
}

} // namespace
