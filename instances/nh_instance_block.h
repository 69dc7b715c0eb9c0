#pragma once
// Blocks: the box of an instance on the graph canvas, with its position and its input and
// output pins between which connections are drawn.

#include "instances/nh_intf.h"

#include <vector>

class TPin : public TKanduObject, public IInstOwned, public IPin {
    KANDU_OBJECT("TPin")

    // IInstOwned
    IInstance* GetInstOwner() const override { return FInstance; }
    void SetInstOwner(IInstance* owner) override { FInstance = owner; }

    // IPin
    int GetNConnections() const override { return int(FConnections.size()); }
    IPin* getconnections(int index) const override;
    int GetNumber() const override { return FNumber; }
    void SetNumber(int value) override { FNumber = value; }
    int GetPinType() const override { return FPinType; }
    void SetPinType(int value) override;
    int GetDirection() const override { return FDirection; }
    QString GetPinName() const override { return FName; }
    QString GetPinNameLong() const override;
    void SetPinName(const QString& value) override;
    bool CanConnect(IPin* other) const override;
    bool AddConnection(IPin* other) override;
    void RemoveConnection(IPin* other) override;
    void ClearConnections() override;

protected:
    TPin(int direction, int number, IInstance* owner, QString name);
    void BeforeDestruction() override;

private:
    int FDirection;
    // Not counted: a connection is removed from both sides before either pin goes.
    std::vector<IPin*> FConnections;
    QString FName;
    int FPinType = 0;
    IInstance* FInstance = nullptr;
    int FNumber;
};

class TInstBlock : public TKanduObject, public IInstBlock {
    KANDU_OBJECT("TInstBlock")

    // IXMLPersist
    void SaveToXML(const Ref<IXMLNode>& node) override;
    void LoadFromXML(const Ref<IXMLNode>& node, const TVersion& fileVersion) override;

    // IInstBlock
    int GetNInputs() const override { return int(FInputs.size()); }
    void SetNInputs(int value) override { SetPins(FInputs, 0, value); }
    int GetNOutputs() const override { return int(FOutputs.size()); }
    void SetNOutputs(int value) override { SetPins(FOutputs, 1, value); }
    Ref<IPin> getInputs(int index) const override;
    Ref<IPin> getOutputs(int index) const override;
    Ref<IPin> getPins(int direction, int index) const override;
    void SetPosition(const TPointF& value) override;
    TPointF GetPosition() const override { return FPosition; }

protected:
    explicit TInstBlock(TKanduObject* controller);
    void AfterConstructionSafe() override;
    void ControllerConstructed() override;
    void ControllerDestroying() override;
    void BeforeDestruction() override;

    // Trims or appends at the end; existing pins keep their names and connections.
    virtual void SetPins(std::vector<Ref<IPin>>& list, int direction, int count);

private:
    void ResolveOwner();
    void ReleasePins();
    IInstance* FOwner = nullptr;
    std::vector<Ref<IPin>> FInputs;
    std::vector<Ref<IPin>> FOutputs;
    TPointF FPosition;
};

Ref<IInstBlock> CreateInstBlock(TKanduObject* owner);
