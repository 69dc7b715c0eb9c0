#include "app/model/device_types.h"

#include "core/xml_intf.h"
#include "instances/nh_instance.h"
#include "instances/nh_instance_block.h"

namespace {

struct TEntry {
    TModelDeviceType Info;
    TModelDeviceConstructor Constructor;
};

std::vector<TEntry>& registry()
{
    static std::vector<TEntry> r;
    return r;
}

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

} // namespace

void RegisterModelDeviceType(const TModelDeviceType& info, TModelDeviceConstructor constructor)
{
    for (TEntry& e : registry()) {
        if (e.Info.DevType == info.DevType) {
            e = TEntry{info, std::move(constructor)};
            return;
        }
    }
    registry().push_back(TEntry{info, std::move(constructor)});
}

TDeviceTypeSource& DeviceTypeSource()
{
    static TDeviceTypeSource source;
    return source;
}

std::vector<TModelDeviceType> ModelDeviceTypes()
{
    std::vector<TModelDeviceType> list;
    if (DeviceTypeSource().List)
        list = DeviceTypeSource().List();
    for (const TEntry& e : registry()) {
        bool known = false;
        for (const TModelDeviceType& t : list)
            known = known || t.DevType == e.Info.DevType;
        if (!known)
            list.push_back(e.Info);
    }
    return list;
}

bool ModelDeviceTypeInfo(int devType, TModelDeviceType& info)
{
    for (const TModelDeviceType& t : ModelDeviceTypes()) {
        if (t.DevType == devType) {
            info = t;
            return true;
        }
    }
    return false;
}

Ref<TKanduObject> CreateModelDevice(int devType)
{
    const TDeviceTypeSource& source = DeviceTypeSource();
    if (source.List && source.Create) {
        for (const TModelDeviceType& t : source.List())
            if (t.DevType == devType)
                return source.Create(devType);
    }
    for (const TEntry& e : registry())
        if (e.Info.DevType == devType && e.Constructor)
            return e.Constructor();
    return {};
}

void RegisterTestDeviceType()
{
    auto make = [] { return Ref<TKanduObject>(New<TTestDevice>()); };
    RegisterModelDeviceType(
        TModelDeviceType{TestDeviceType, QStringLiteral("Test Device"), QStringLiteral("Test device"),
                         QStringLiteral("Test;Devices"), QStringLiteral("1.0.0")},
        make);
    RegisterXMLConstructor(QStringLiteral("TTestDevice"), [make](const Ref<IXMLNode>&) { return make(); });
}
