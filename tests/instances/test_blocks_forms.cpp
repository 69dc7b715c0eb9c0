/*
 * Tests the pins, blocks and form holders that an aggregate gets from the default creator record.
 * TBlockNode builds a message server, instance, form holder and block on itself, with four inputs
 * and two outputs, and each test makes one or two of them. The tests connect pins across two
 * nodes, resize pin lists, move a block and round-trip its position through XML, then release the
 * aggregate and check what its pins and forms are left with. TOwnedForm is the form class the
 * holder builds, so a test can see which instance the holder made its owner. A last test checks
 * GraphLineColor against fixed colours.
 */
#include "test_support.h"

#include "app/model/globals_intf.h"
#include "instances/nh_instance_block.h"
#include "instances/nh_instance_form.h"

#include <QObject>

#include <gtest/gtest.h>

namespace {

// A device-like aggregate: instance, block and form holder made through the creator record.
class TBlockNode : public TKanduObject, public IXMLPersist {
    KANDU_OBJECT("TBlockNode")
    void SaveToXML(const Ref<IXMLNode>&) override {}
    void LoadFromXML(const Ref<IXMLNode>&, const TVersion&) override {}

public:
    IInstance* Instance() const { return FInstance; }
    IInstBlock* Block() const { return FBlock; }
    IInstForm* Form() const { return FForm; }

protected:
    // The message server is made first because the instance is created with it; only the server is
    // kept as a Ref, the other three as raw pointers taken from the returned Refs.
    explicit TBlockNode(TFormClass formClass)
    {
        const TCreateRec& rec = DefaultCreateRec();
        FServer = rec.CreateMsgServer();
        FInstance = rec.CreateInstance(this, FServer).get();
        FForm = rec.CreateForm(this, formClass).get();
        FBlock = rec.CreateBlock(this).get();
        // The type name shows up in the long pin names, as "Gain #1.Input 3" in the pin-count
        // test.
        FInstance->SetInstanceTypeName(QStringLiteral("Gain"));
        // The pin tests index inputs 0 to 3 and outputs 0 and 1.
        FBlock->SetNInputs(4);
        FBlock->SetNOutputs(2);
    }

private:
    Ref<IMsgServer> FServer;
    IInstance* FInstance = nullptr;
    IInstBlock* FBlock = nullptr;
    IInstForm* FForm = nullptr;
};

// A form that records its owner, as editor forms do.
class TOwnedForm : public QObject, public IInstOwned {
public:
    // Returns whatever SetInstOwner last stored, null until it is called; the forms test reads it
    // to see that the holder set the aggregate's instance.
    IInstance* GetInstOwner() const override { return FOwner; }
    void SetInstOwner(IInstance* owner) override { FOwner = owner; }

private:
    IInstance* FOwner = nullptr;
};

// The factory returns a fresh TOwnedForm each call; a form class with an empty factory, as in the
// last forms test, makes the holder build nothing.
TFormClass ownedFormClass()
{
    return TFormClass{QStringLiteral("TOwnedForm"), [] { return static_cast<QObject*>(new TOwnedForm); }};
}

// Each call builds a separate aggregate, so two calls give two blocks whose pins can be joined.
Ref<TBlockNode> makeBlockNode()
{
    return Make<TBlockNode>(ownedFormClass());
}

TEST(Pins, ConnectOnlyOppositeDirectionsOfEqualType)
{
    Ref<TBlockNode> a = makeBlockNode(), b = makeBlockNode();
    Ref<IPin> out = a->Block()->getOutputs(0), in = b->Block()->getInputs(0), in2 = b->Block()->getInputs(1);
    struct Case {
        const char* what;
        IPin* from;
        IPin* to;
        int typeOfTo;
        bool ok;
    };
    const Case cases[] = {
        {"output to input", out.get(), in.get(), 0, true},
        {"input to input", in2.get(), in.get(), 0, false},
        {"different types", out.get(), in2.get(), 7, false},
        {"nothing", out.get(), nullptr, 0, false},
    };
    // Each case first gives the target pin its type, then tries the link from the source;
    // "different types" sets in2 to 7 while out keeps the type that matched in's 0.
    for (const Case& k : cases) {
        // The null case skips the type change, leaving only AddConnection(nullptr) to refuse.
        if (k.to)
            k.to->SetPinType(k.typeOfTo);
        EXPECT_EQ(k.from->AddConnection(k.to), k.ok) << k.what;
    }
    // One side only, and never twice.
    EXPECT_EQ(out->GetNConnections(), 1);
    EXPECT_EQ(in->GetNConnections(), 0);
    EXPECT_FALSE(out->AddConnection(in.get()));
    // Joined from the input side as well, so both pins hold the link before it is removed.
    in->AddConnection(out.get());
    // Removal is mutual.
    in->RemoveConnection(out.get());
    EXPECT_EQ(out->GetNConnections(), 0);
    EXPECT_EQ(in->GetNConnections(), 0);
}

TEST(Pins, TypeChangeClearsConnectionsOnBothSides)
{
    Ref<TBlockNode> a = makeBlockNode(), b = makeBlockNode();
    Ref<IPin> out = a->Block()->getOutputs(0), in = b->Block()->getInputs(0);
    ASSERT_TRUE(out->AddConnection(in.get()));
    ASSERT_TRUE(in->AddConnection(out.get()));
    // Changing out's type away from the one it shared with in drops the link held on both pins.
    out->SetPinType(3);
    EXPECT_EQ(out->GetNConnections(), 0);
    EXPECT_EQ(in->GetNConnections(), 0);
}

TEST(Blocks, PinCountsTrimAndAppendAtTheEnd)
{
    Ref<TBlockNode> a = makeBlockNode(), b = makeBlockNode();
    IInstBlock* blk = b->Block();
    Ref<IPin> far = a->Block()->getOutputs(0);
    Ref<IPin> in0 = blk->getInputs(0), in3 = blk->getInputs(3);
    in0->SetPinName(QStringLiteral("Left"));
    // in0 and in3 are each joined both ways to the same far output, so far holds two links before
    // the trim.
    for (auto& p : {in0, in3}) {
        ASSERT_TRUE(p->AddConnection(far.get()));
        ASSERT_TRUE(far->AddConnection(p.get()));
    }
    // Trimming to two inputs removes pins from the end: in3 goes with its link, while in0 keeps
    // its name and link.
    blk->SetNInputs(2);
    EXPECT_EQ(blk->GetNInputs(), 2);
    EXPECT_EQ(in3->GetNConnections(), 0);
    EXPECT_EQ(far->GetNConnections(), 1); // the removed pin left the far side too
    // Growing back to three appends a pin at index 2 with a 1-based default name: index 2 gives
    // "Input 3", output index 1 gives "Output 2".
    blk->SetNInputs(3);
    Ref<IPin> added = blk->getInputs(2);
    EXPECT_EQ(added->GetNumber(), 2);
    EXPECT_EQ(added->GetPinName(), QStringLiteral("Input 3"));
    EXPECT_EQ(blk->getInputs(0).get(), in0.get());
    EXPECT_EQ(in0->GetPinName(), QStringLiteral("Left"));
    EXPECT_EQ(in0->GetNConnections(), 1);
    EXPECT_EQ(blk->getOutputs(1)->GetPinName(), QStringLiteral("Output 2"));
    EXPECT_EQ(added->GetPinNameLong(), QStringLiteral("Gain #1.Input 3"));
    // Out-of-range indexes give an empty pin rather than throwing, while an unknown direction in
    // getPins throws EPinDirection.
    EXPECT_FALSE(blk->getInputs(3));
    EXPECT_FALSE(blk->getInputs(-1));
    EXPECT_THROW(blk->getPins(2, 0), EPinDirection);
    try {
        blk->getPins(-1, 0);
    } catch (const EPinDirection& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Pin direction not found"));
    }
}

TEST(Blocks, PositionNotifiesOnChangeAndRoundTripsThroughXml)
{
    Ref<TBlockNode> a = makeBlockNode();
    Ref<TMsgLog> log = Make<TMsgLog>();
    log->Watch(a->Instance()->GetMsgServer(), {MsgBlockMoved, MsgPinNameChanged});
    // The second call sets the same position, and only a change notifies, so one MsgBlockMoved is
    // logged.
    a->Block()->SetPosition({10.5f, -3.25f});
    a->Block()->SetPosition({10.5f, -3.25f});
    EXPECT_EQ(log->Count(MsgBlockMoved), 1);
    a->Block()->getInputs(0)->SetPinName(QStringLiteral("In"));
    EXPECT_EQ(log->Count(MsgPinNameChanged), 1);

    Ref<IXMLNode> n = NewXMLNode();
    Supports<IInstBlock>(a)->SaveToXML(n);
    // X is written as a fixed-width string of 16 hex digits.
    EXPECT_EQ(n->Attribute(QStringLiteral("X"))->AsStr(), QStringLiteral("0000000000002540"));
    Ref<TBlockNode> b = makeBlockNode();
    b->Block()->LoadFromXML(n, {2, 1, 0, 1});
    EXPECT_EQ(b->Block()->GetPosition(), (TPointF{10.5f, -3.25f}));

    // Missing or unusable values read as 0.
    Ref<IXMLNode> bad = NewXMLNode();
    bad->AddAttribute(QStringLiteral("X"))->SetAsStr(QStringLiteral("000000000000F07F")); // +inf
    b->Block()->LoadFromXML(bad, {2, 1, 0, 1});
    EXPECT_EQ(b->Block()->GetPosition(), (TPointF{0.0f, 0.0f}));
}

TEST(Blocks, PinsLoseTheirOwnerAndConnectionsWhenTheAggregateGoes)
{
    Ref<TBlockNode> a = makeBlockNode(), b = makeBlockNode();
    Ref<IPin> kept = a->Block()->getOutputs(0);
    Ref<IPin> far = b->Block()->getInputs(0);
    ASSERT_TRUE(kept->AddConnection(far.get()));
    ASSERT_TRUE(far->AddConnection(kept.get()));
    // Releases the test's reference to a while its output pin is still held: the far pin loses its
    // link, the kept pin has no owner, and its long name loses the instance prefix.
    a = nullptr;
    EXPECT_EQ(far->GetNConnections(), 0);
    EXPECT_EQ(Supports<IInstOwned>(kept)->GetInstOwner(), nullptr);
    EXPECT_EQ(kept->GetPinNameLong(), QStringLiteral(".Output 1"));
}

TEST(Forms, HolderCreatesTracksAndForgetsForms)
{
    Ref<TBlockNode> a = makeBlockNode();
    IInstForm* holder = a->Form();
    EXPECT_EQ(holder->FormCount(), 0);
    // The first GetForm builds a form and later calls return the same one; the holder makes the
    // aggregate's instance its owner.
    QObject* f1 = holder->GetForm();
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(holder->GetForm(), f1);
    EXPECT_EQ(dynamic_cast<TOwnedForm*>(f1)->GetInstOwner(), a->Instance());
    // Only a form of the holder's class is accepted for reuse; null and a plain QObject are
    // refused.
    EXPECT_TRUE(holder->CanReuseForm(f1));
    EXPECT_FALSE(holder->CanReuseForm(nullptr));
    QObject plain;
    EXPECT_FALSE(holder->CanReuseForm(&plain));

    // A shared form belongs to the caller and is not tracked.
    QObject* shared = holder->CreateNewForm(true);
    EXPECT_EQ(holder->FormCount(), 1);
    EXPECT_TRUE(holder->CanReuseForm(shared));
    delete shared;

    // Freed by the user interface: it leaves the list, and the next GetForm builds another.
    delete f1;
    EXPECT_EQ(holder->FormCount(), 0);
    QObject* f2 = holder->GetForm();
    EXPECT_EQ(holder->FormCount(), 1);

    // The aggregate going frees its forms.
    bool freed = false;
    QObject::connect(f2, &QObject::destroyed, [&] { freed = true; });
    // Counted before the release: freeing the aggregate destroys f2 and removes one listener.
    int listeners = TFreeComponent::Instance().ListenerCount();
    a = nullptr;
    EXPECT_TRUE(freed);
    EXPECT_EQ(TFreeComponent::Instance().ListenerCount(), listeners - 1);
}

TEST(Forms, HolderWithoutAFormClassBuildsNothing)
{
    // A form class with no factory: GetForm returns null and nothing is tracked.
    Ref<TBlockNode> a = Make<TBlockNode>(TFormClass{QStringLiteral("None"), {}});
    EXPECT_EQ(a->Form()->GetForm(), nullptr);
    EXPECT_EQ(a->Form()->FormCount(), 0);
}

TEST(GraphPainter, LineColours)
{
    struct Case {
        int index, importance;
        quint32 preferred, expect;
    };
    // Each row is index, importance, preferred colour and expected ARGB. A non-zero preferred
    // colour keeps its RGB and only the alpha changes with importance: 0xFF123456 at importance 20
    // gives 0x1E123456. 0x00ABCDEF still counts as preferred even with a zero alpha. With no
    // preferred colour the index picks the colour: index 0 at importance 0 gives a fully opaque
    // one.
    const Case cases[] = {
        {2, 4, 0, 0x9B40E0D0},          {9, 20, 0xFF123456, 0x1E123456}, {0, 0, 0, 0xFFDEB887},
        {7, -3, 0, 0xFFADD8E6},         {-1, 9, 0x00ABCDEF, 0x1EABCDEF}, {8, 1, 0xFF000000, 0xE6000000},
    };
    for (const Case& k : cases)
        EXPECT_EQ(GraphLineColor(k.index, k.importance, k.preferred), k.expect) << k.index << "/" << k.importance;
}

} // namespace
