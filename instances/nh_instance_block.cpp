/*
 * Pins and blocks: a TInstBlock keeps input and output lists of TPin, grows or trims them through
 * SetPins, and stamps each pin with the IInstance it finds on the aggregate root, either right
 * after construction or once the controller is constructed. Pins hold uncounted pointers to their
 * peers and to their owner, so ReleasePins clears every connection and owner before the lists
 * drop. The position is saved as X and Y attributes and loaded through toCoordinate.
 */
#include "instances/nh_instance_block.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {
// Positions from files may hold any double bit pattern.
float toCoordinate(double v)
{
    // NaN and infinities become 0; finite values beyond float range are clamped, so 1e40 loads as
    // FLT_MAX.
    if (!std::isfinite(v))
        return 0.0f;
    return float(std::clamp(v, double(-FLT_MAX), double(FLT_MAX)));
}
} // namespace

TPin::TPin(int direction, int number, IInstance* owner, QString name)
    : FDirection(direction), FName(std::move(name)), FInstance(owner), FNumber(number)
{
}

void TPin::BeforeDestruction()
{
    TKanduObject::BeforeDestruction();
    // Peers must not keep a pointer to this pin once it goes.
    ClearConnections();
}

IPin* TPin::getconnections(int index) const
{
    // Out-of-range indexes give null rather than throwing.
    if (index < 0 || index >= int(FConnections.size()))
        return nullptr;
    return FConnections[size_t(index)];
}

void TPin::SetPinType(int value)
{
    if (value == FPinType)
        return;
    FPinType = value;
    // CanConnect requires equal types, so links made under the old type are dropped.
    ClearConnections();
}

QString TPin::GetPinNameLong() const
{
    // Without an owner the result starts with the dot, e.g. ".Input 1".
    return (FInstance ? FInstance->GetNameLong() : QString()) + QLatin1Char('.') + FName;
}

void TPin::SetPinName(const QString& value)
{
    if (value == FName)
        return;
    FName = value;
    // Without an owner or message server the rename happens silently.
    if (FInstance)
        if (Ref<IMsgServer> s = FInstance->GetMsgServer())
            s->NotifyMsg(this, MsgPinNameChanged, {Ref<TKanduObject>(this)});
}

bool TPin::CanConnect(IPin* other) const
{
    // Only pins of opposite directions and the same type match.
    return other && other->GetDirection() != FDirection && other->GetPinType() == FPinType;
}

bool TPin::AddConnection(IPin* other)
{
    // Records the link on this side only; the peer needs its own AddConnection.
    if (!other || std::find(FConnections.begin(), FConnections.end(), other) != FConnections.end())
        return false;
    if (!CanConnect(other))
        return false;
    FConnections.push_back(other);
    return true;
}

void TPin::RemoveConnection(IPin* other)
{
    auto it = std::find(FConnections.begin(), FConnections.end(), other);
    if (it == FConnections.end())
        return;
    // Erasing before calling the peer ends the mutual recursion: the peer erases this pin, calls
    // back, finds nothing here and returns.
    FConnections.erase(it);
    other->RemoveConnection(this);
}

void TPin::ClearConnections()
{
    // Takes the back each time because RemoveConnection shrinks the vector.
    while (!FConnections.empty())
        RemoveConnection(FConnections.back());
}

// ---------------------------------------------------------------------------------------------

TInstBlock::TInstBlock(TKanduObject* controller) : TKanduObject(controller) {}

void TInstBlock::AfterConstructionSafe()
{
    // While the aggregate is still being created, resolution waits for ControllerConstructed.
    if (!Controller() || !(RootStatus() & ioCreating))
        ResolveOwner();
}

void TInstBlock::ControllerConstructed()
{
    ResolveOwner();
}

void TInstBlock::ResolveOwner()
{
    // Pins made earlier by SetPins got a null owner and are fixed here; pins not implementing
    // IInstOwned are skipped.
    FOwner = RootObject()->QueryRaw<IInstance>().first;
    for (auto* list : {&FInputs, &FOutputs})
        for (auto& pin : *list)
            if (auto* owned = dynamic_cast<IInstOwned*>(pin.get()))
                owned->SetInstOwner(FOwner);
}

void TInstBlock::ReleasePins()
{
    // Pins hold their owner uncounted: they leave before the instance does.
    for (auto* list : {&FInputs, &FOutputs}) {
        for (auto& pin : *list) {
            pin->ClearConnections();
            if (auto* owned = dynamic_cast<IInstOwned*>(pin.get()))
                owned->SetInstOwner(nullptr);
        }
        // Owners are cleared before the lists release the pins.
        list->clear();
    }
    FOwner = nullptr;
}

void TInstBlock::ControllerDestroying()
{
    ReleasePins();
}

void TInstBlock::BeforeDestruction()
{
    TKanduObject::BeforeDestruction();
    ReleasePins();
}

void TInstBlock::SetPins(std::vector<Ref<IPin>>& list, int direction, int count)
{
    // A negative count means no pins.
    count = std::max(count, 0);
    while (int(list.size()) > count) {
        Ref<IPin> pin = list.back();
        list.pop_back();
        // A trimmed pin leaves no peer pointing at it.
        pin->ClearConnections();
    }
    while (int(list.size()) < count) {
        // Numbers count from 0 and names from 1: the third input gets number 2 and the name "Input
        // 3". Any direction other than 0 is named as an output.
        int number = int(list.size());
        QString name = (direction == 0 ? QStringLiteral("Input ") : QStringLiteral("Output ")) + QString::number(number + 1);
        list.push_back(Ref<IPin>(New<TPin>(direction, number, FOwner, name)));
    }
}

Ref<IPin> TInstBlock::getInputs(int index) const
{
    return getPins(0, index);
}

Ref<IPin> TInstBlock::getOutputs(int index) const
{
    return getPins(1, index);
}

Ref<IPin> TInstBlock::getPins(int direction, int index) const
{
    const std::vector<Ref<IPin>>* list = direction == 0 ? &FInputs : direction == 1 ? &FOutputs : nullptr;
    // A bad direction throws, but a bad index only returns an empty reference.
    if (!list)
        throw EPinDirection(QStringLiteral("Pin direction not found"));
    if (index < 0 || index >= int(list->size()))
        return {};
    return (*list)[size_t(index)];
}

void TInstBlock::SetPosition(const TPointF& value)
{
    // An unchanged position sends no MsgBlockMoved.
    if (value == FPosition)
        return;
    FPosition = value;
    if (FOwner)
        if (Ref<IMsgServer> s = FOwner->GetMsgServer())
            s->NotifyMsg(this, MsgBlockMoved, {Ref<TKanduObject>(this)});
}

void TInstBlock::SaveToXML(const Ref<IXMLNode>& node)
{
    node->AddAttribute(QStringLiteral("X"))->SetAsFloat(FPosition.X);
    node->AddAttribute(QStringLiteral("Y"))->SetAsFloat(FPosition.Y);
}

void TInstBlock::LoadFromXML(const Ref<IXMLNode>& node, const TVersion&)
{
    TPointF p;
    // A missing attribute leaves that coordinate at 0.
    if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("X")))
        p.X = toCoordinate(a->AsFloat());
    if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("Y")))
        p.Y = toCoordinate(a->AsFloat());
    SetPosition(p);
}

Ref<IInstBlock> CreateInstBlock(TKanduObject* owner)
{
    return Ref<IInstBlock>(New<TInstBlock>(owner));
}
