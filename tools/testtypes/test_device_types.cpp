#include "tools/testtypes/test_device_types.h"

#include "core/xml_intf.h"
#include "devices/intf_vexo.h"
#include "instances/nh_instance.h"
#include "instances/nh_instance_block.h"
#include "models/processor/processor.h"

namespace {

// The light test device: an aggregate root with its instance and its canvas block.
class TTestDevice : public TKanduObject, public IXMLPersist {
    KANDU_OBJECT("TTestDevice")

    void SaveToXML(const Ref<IXMLNode>& node) override
    {
        node->AddAttribute(QStringLiteral("SerialNumber"))->SetAsStr(FSerialNumber);
    }
    void LoadFromXML(const Ref<IXMLNode>& node, const TVersion&) override
    {
        if (!FSerialNumber.isEmpty())
            return;
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("SerialNumber")))
            FSerialNumber = a->AsStr();
    }

protected:
    TTestDevice()
    {
        const TCreateRec& rec = DefaultCreateRec();
        FMsgServer = rec.CreateMsgServer();
        FInstance = rec.CreateInstance(this, FMsgServer).get();
        FBlock = rec.CreateBlock(this).get();
        FInstance->SetInstanceTypeName(QStringLiteral("Test Device"));
        FInstance->SetInstanceDescription(QStringLiteral("Test device"));
        FBlock->SetNInputs(2);
        FBlock->SetNOutputs(2);
    }

private:
    Ref<IMsgServer> FMsgServer;
    IInstance* FInstance = nullptr;
    IInstBlock* FBlock = nullptr;
    QString FSerialNumber;
};

TDevInfo typeInfo(int code, const char* name, const char* description, const char* group)
{
    TDevInfo info;
    info.DevType = TVexoDeviceType(code);
    info.Name = QString::fromLatin1(name);
    info.Description = QString::fromLatin1(description);
    info.DevGroup = QString::fromLatin1(group);
    info.VAppCurrent = QStringLiteral("1.0.0");
    return info;
}

} // namespace

// A test type registers here: one RegisterDeviceObjectType (or RegisterDeviceType for a unit's
// device) call with a code from 240 up and the class name its files use.
void RegisterTestDeviceTypes()
{
    RegisterDeviceObjectType(
        typeInfo(TestDeviceType, "Test Device", "Test device", "Test;Devices"),
        [](const TDevInfo&) { return Ref<TKanduObject>(New<TTestDevice>()); }, QStringLiteral("TTestDevice"));
    // The test processor (241, "TTestProcessor"): an OSC unit's device with blocks.
    RegisterTestProcessorType();
}

bool RegisterTestDeviceTypesOnRequest()
{
    if (!TestDeviceTypesRequested())
        return false;
    RegisterTestDeviceTypes();
    return true;
}
