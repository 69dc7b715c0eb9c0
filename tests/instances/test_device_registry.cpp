/*
 * Checks that after UseDeviceRegistry the model's type list and zone placement come from the
 * device layer's registry. The probe code 77 is listed ahead of the test type with its name and
 * group, and placing it calls its constructor once; that constructor returns nothing, so nothing
 * is placed.
 */
#include "app/model/device_registry.h"
#include "app/model/device_types.h"
#include "app/model/project_list.h"
#include "devices/intf_vexo.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceRegistry, ZonesListAndCreateTheDeviceLayersTypes)
{
    RegisterTestDeviceType();
    int asked = 0;
    TDevInfo info;
    info.DevType = 77;
    info.Name = QStringLiteral("Probe 77");
    info.DevGroup = QStringLiteral("Processors;Probe");
    RegisterDeviceType(info, [&](const TDevInfo&) {
        ++asked;
        return Ref<IDevice>();
    });
    UseDeviceRegistry();

    std::vector<TModelDeviceType> types = ModelDeviceTypes();
    ASSERT_GE(types.size(), 2u);
    int probe = -1, test = -1;
    for (size_t i = 0; i < types.size(); ++i) {
        if (types[i].DevType == 77)
            probe = int(i);
        if (types[i].DevType == TestDeviceType)
            test = int(i);
    }
    ASSERT_GE(probe, 0);
    ASSERT_GE(test, 0);
    // Under the registry source, the registry's own entries come before the test type, the reverse
    // of the catalogue order.
    EXPECT_LT(probe, test); // the registry's types come first
    EXPECT_EQ(types[size_t(probe)].Name, QStringLiteral("Probe 77"));
    EXPECT_EQ(types[size_t(probe)].DevGroup, QStringLiteral("Processors;Probe"));

    // The registry is asked for its own codes; a constructor that yields nothing places nothing.
    TProjectList list;
    list.CreateProject();
    EXPECT_FALSE(list.AddDeviceToCurrentZone(77));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(list.AddDeviceToCurrentZone(TestDeviceType));
    EXPECT_EQ(asked, 1);

    UnregisterDeviceType(77);
    // The type source is reset to a default value so later tests no longer read types from the
    // registry.
    DeviceTypeSource() = TDeviceTypeSource{};
}

} // namespace
