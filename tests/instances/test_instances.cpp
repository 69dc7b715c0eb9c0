/*
 * Tests the instance tree: per-parent numbering, deletion rules, derived names, the modified flag,
 * parent moves, full-update bracketing, messages, preset capture and the XML form. Nodes come from
 * MakeNode, and message traffic is recorded by a TMsgLog that watches an instance's message server
 * for chosen message kinds. The XML tests save a tree under a "Root" node with saved, rebuild or
 * reload it with loaded or LoadObjectFromXML, and then compare names, numbers and counters. Many
 * tests run a table of cases, each on a fresh tree, so the cases do not affect one another.
 */
#include "test_support.h"

#include "core/xml_intf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Reads each child's zero-based instance number in child order, so gaps left by deletions stay
// visible.
std::vector<int> numbers(const Ref<IInstance>& parent)
{
    std::vector<int> n;
    for (int i = 0; i < parent->GetChildsCount(); ++i)
        n.push_back(parent->getChilds(i)->GetInstanceNumber());
    return n;
}

// A, B and C get 0, 1 and 2; after B is deleted, D gets 3 rather than reusing 1, which gives {0,
// 2, 3}. Its half name shows the number plus one, "D #4", and the counter stands at 4.
TEST(Instance, NumbersAreNeverReusedAndRenumberCompacts)
{
    Ref<IInstance> p = MakeNode(QStringLiteral("P"));
    Ref<IInstance> a = MakeNode(QStringLiteral("A")), b = MakeNode(QStringLiteral("B")), c = MakeNode(QStringLiteral("C")),
                   d = MakeNode(QStringLiteral("D"));
    p->AddChild(a);
    p->AddChild(b);
    p->AddChild(c);
    EXPECT_TRUE(p->DeleteChild(b));
    p->AddChild(d);
    EXPECT_EQ(numbers(p), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(d->GetNameHalf(), QStringLiteral("D #4"));
    EXPECT_EQ(p->GetInstanceCount(), 4);
    // Adding a listed child again changes nothing.
    p->AddChild(a);
    // A's second add is ignored, so the count stays at three.
    EXPECT_EQ(p->GetChildsCount(), 3);

    // Renumbering closes the gaps to {0, 1, 2} and lowers the counter to 3.
    p->RenumberChilds();
    EXPECT_EQ(numbers(p), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(p->GetInstanceCount(), 3);
}

// A child marked not deletable refuses DeleteChild, and so do a node that is not a child and a
// null pointer.
TEST(Instance, DeleteAndClearRespectCanDelete)
{
    Ref<IInstance> p = MakeNode(QStringLiteral("P"));
    Ref<IInstance> a = MakeNode(QStringLiteral("A")), b = MakeNode(QStringLiteral("B")), c = MakeNode(QStringLiteral("C"));
    for (auto& x : {a, b, c})
        p->AddChild(x);
    b->SetCanDelete(false);
    EXPECT_FALSE(p->DeleteChild(b));
    Ref<IInstance> stranger = MakeNode(QStringLiteral("X"));
    EXPECT_FALSE(p->DeleteChild(stranger));
    EXPECT_FALSE(p->DeleteChild(nullptr));

    // Clear removes only deletable children and clears their parent links; the protected child
    // stays in the list with its parent.
    p->Clear();
    ASSERT_EQ(p->GetChildsCount(), 1);
    EXPECT_EQ(p->getChilds(0).get(), b.get());
    EXPECT_EQ(a->GetParent().get(), nullptr);
    EXPECT_EQ(c->GetParent().get(), nullptr);
    EXPECT_EQ(b->GetParent().get(), p.get());
}

// An empty name falls back to the type name, except for "Unknown type", which leaves it empty. The
// half name is that name plus " #" and the number plus one. For the largest int, the expected text
// is "#2147483648", so the plus one must not wrap around.
TEST(Instance, DerivedNames)
{
    struct Case {
        const char* name;
        const char* typeName; // nullptr keeps "Unknown type"
        int number;
        const char* expectName;
        const char* expectHalf;
    };
    const Case cases[] = {
        {"", nullptr, 0, "", " #1"},
        {"", "Tarvo", 2, "Tarvo", "Tarvo #3"},
        {"Stage left", "Tarvo", 0, "Stage left", "Stage left #1"},
        {"", "Unknown type", 4, "", " #5"},
        {"X", nullptr, 2147483647, "X", "X #2147483648"},
    };
    for (const Case& c : cases) {
        Ref<IInstance> i = Supports<IInstance>(Ref<TKanduObject>(New<TTestNode>()));
        i->SetInstanceTypeName(c.typeName ? QString::fromLatin1(c.typeName) : QStringLiteral("Unknown type"));
        i->SetName(QString::fromLatin1(c.name));
        i->SetInstanceNumber(c.number);
        EXPECT_EQ(i->GetName(), QString::fromLatin1(c.expectName)) << c.name << "/" << (c.typeName ? c.typeName : "-");
        EXPECT_EQ(i->GetNameHalf(), QString::fromLatin1(c.expectHalf)) << c.name;
    }

    // The long name joins each ancestor's half name with dots; MakeNode with no argument gives the
    // name "Node".
    Ref<IInstance> p = MakeNode(QStringLiteral("Project")), g = MakeNode(QStringLiteral("Hall")), d = MakeNode();
    p->AddChild(g);
    g->AddChild(d);
    EXPECT_EQ(d->GetNameLong(), QStringLiteral("Project #1.Hall #1.Node #1"));
}

TEST(Instance, RenameNotifiesOnceAndOnlyOnChange)
{
    Ref<IInstance> i = MakeNode(QStringLiteral("A"));
    Ref<TMsgLog> log = Make<TMsgLog>();
    log->Watch(i->GetMsgServer(), {MsgInstanceName, MsgModifiedChanged});
    // Setting the current name again sends no message and leaves the instance unmodified.
    i->SetName(QStringLiteral("A"));
    EXPECT_EQ(log->Count(MsgInstanceName), 0);
    EXPECT_FALSE(i->GetModified());

    // A real change sends one name message, with the new name as its second parameter, and marks
    // the instance modified.
    i->SetName(QStringLiteral("B"));
    EXPECT_EQ(log->Count(MsgInstanceName), 1);
    EXPECT_TRUE(i->GetModified());
    EXPECT_EQ(MsgParam<QString>(log->Entries().front().Params, 1), QStringLiteral("B"));

    // Posting the name message from elsewhere renames the instance.
    Ref<TMsgLog> other = Make<TMsgLog>();
    // The instance also listens on its own server, so a name message from another sender renames
    // it.
    i->GetMsgServer()->NotifyMsg(other.get(), MsgInstanceName, {Ref<TKanduObject>(), QStringLiteral("C")});
    EXPECT_EQ(i->GetName(), QStringLiteral("C"));
}

TEST(Instance, ModifiedTravelsUpWhenSetAndDownWhenCleared)
{
    struct Case {
        const char* what;
        std::function<void(IInstance*, IInstance*, IInstance*)> act;
        bool grand, parent, child;
    };
    // Setting the flag marks the instance and its ancestors but not its children. Clearing it
    // clears the instance and everything below, so a cleared grandparent clears all three, while a
    // cleared child leaves its ancestors marked. A rename marks the child, the parent and the
    // grandparent.
    const Case cases[] = {
        {"child set", [](IInstance*, IInstance*, IInstance* c) { c->SetModified(true); }, true, true, true},
        {"parent set", [](IInstance*, IInstance* p, IInstance*) { p->SetModified(true); }, true, true, false},
        {"child set, grand cleared",
         [](IInstance* g, IInstance*, IInstance* c) {
             c->SetModified(true);
             g->SetModified(false);
         },
         false, false, false},
        {"child set, child cleared",
         [](IInstance*, IInstance*, IInstance* c) {
             c->SetModified(true);
             c->SetModified(false);
         },
         true, true, false},
        {"rename child", [](IInstance*, IInstance*, IInstance* c) { c->SetName(QStringLiteral("new")); }, true, true, true},
    };
    for (const Case& k : cases) {
        Ref<IInstance> g = MakeNode(QStringLiteral("G")), p = MakeNode(QStringLiteral("P")), c = MakeNode(QStringLiteral("C"));
        g->AddChild(p);
        p->AddChild(c);
        // Every level is cleared before each action, so only the action decides the flags.
        SetModifiedDeep(g.get(), false);
        k.act(g.get(), p.get(), c.get());
        EXPECT_EQ(g->GetModified(), k.grand) << k.what;
        EXPECT_EQ(p->GetModified(), k.parent) << k.what;
        EXPECT_EQ(c->GetModified(), k.child) << k.what;
    }
}

TEST(Instance, DeepClearReachesStaleFlagsBelowACleanNode)
{
    Ref<IInstance> g = MakeNode(QStringLiteral("G")), p = MakeNode(QStringLiteral("P")), c = MakeNode(QStringLiteral("C"));
    g->AddChild(p);
    p->AddChild(c);
    // This sequence of sets and clears at different levels produces flags set below a parent that
    // may already read false; SetModifiedDeep must then clear every level, not just the ones that
    // read true.
    c->SetModified(true);
    // A load sets its own flag directly; model that with a parent already reading false.
    g->SetModified(false);
    c->SetModified(true);
    p->SetModified(false);
    g->SetModified(false);
    ASSERT_FALSE(g->GetModified());
    c->SetModified(true);
    SetModifiedDeep(g.get(), false);
    EXPECT_FALSE(g->GetModified());
    EXPECT_FALSE(p->GetModified());
    EXPECT_FALSE(c->GetModified());
}

// Parent changes: moves, refusals that must change nothing, and cycles.
TEST(Instance, ParentChanges)
{
    enum class Move { ToOther, ToNil, ToSelf, ToChild, ToGrandchild, UndeletableToOther, AddAncestorAsChild };
    struct Case {
        const char* what;
        Move move;
        bool moved; // true: the node ends under the target; false: nothing changed
    };
    // Moves under the node itself, its child or its grandchild would form cycles. These moves, and
    // a move of a child that its old parent may not delete, must all leave the tree and the
    // message logs untouched.
    const Case cases[] = {
        {"move to another parent", Move::ToOther, true},
        {"detach", Move::ToNil, true},
        {"itself as parent", Move::ToSelf, false},
        {"its child as parent", Move::ToChild, false},
        {"its grandchild as parent", Move::ToGrandchild, false},
        {"old parent refuses", Move::UndeletableToOther, false},
        {"ancestor added as child", Move::AddAncestorAsChild, false},
    };
    for (const Case& k : cases) {
        Ref<IInstance> root = MakeNode(QStringLiteral("R")), other = MakeNode(QStringLiteral("O"));
        Ref<IInstance> node = MakeNode(QStringLiteral("N")), child = MakeNode(QStringLiteral("C")),
                       grand = MakeNode(QStringLiteral("G"));
        root->AddChild(node);
        node->AddChild(child);
        child->AddChild(grand);
        Ref<TMsgLog> log = Make<TMsgLog>();
        log->Watch(node->GetMsgServer(), {MsgParentChanging});
        log->Watch(root->GetMsgServer(), {MsgChildDeleted});

        Ref<IInstance> target;
        switch (k.move) {
        case Move::ToOther: target = other; node->SetParent(other); break;
        // A detach leaves target empty, so the new-parent parameter checked below must be null.
        case Move::ToNil: node->SetParent(nullptr); break;
        case Move::ToSelf: target = node; node->SetParent(node); break;
        case Move::ToChild: target = child; node->SetParent(child); break;
        case Move::ToGrandchild: target = grand; node->SetParent(grand); break;
        case Move::UndeletableToOther:
            target = other;
            node->SetCanDelete(false);
            node->SetParent(other);
            break;
        // Adding the node under its own grandchild is the same cycle as above, reached through
        // AddChild instead of SetParent.
        case Move::AddAncestorAsChild: target = grand; grand->AddChild(node); break;
        }

        if (k.moved) {
            EXPECT_EQ(node->GetParent().get(), target.get()) << k.what;
            EXPECT_EQ(root->GetChildsCount(), 0) << k.what;
            EXPECT_EQ(other->GetChildsCount(), target == other ? 1 : 0) << k.what;
            // A completed move sends one parent-changing message carrying the old parent, the node
            // and the new parent in that order, and the old parent sends one child-deleted
            // message.
            ASSERT_EQ(log->Count(MsgParentChanging), 1) << k.what;
            const TMsgParams& p = log->Entries().front().Params;
            EXPECT_EQ(ParamInstance(p, 0), root.get()) << k.what;
            EXPECT_EQ(ParamInstance(p, 1), node.get()) << k.what;
            EXPECT_EQ(ParamInstance(p, 2), target.get()) << k.what;
            EXPECT_EQ(log->Count(MsgChildDeleted), 1) << k.what;
        } else {
            // In a refused case every link and count must match the starting tree.
            EXPECT_EQ(node->GetParent().get(), root.get()) << k.what;
            ASSERT_EQ(root->GetChildsCount(), 1) << k.what;
            EXPECT_EQ(root->getChilds(0).get(), node.get()) << k.what;
            EXPECT_EQ(other->GetChildsCount(), 0) << k.what;
            EXPECT_EQ(child->GetChildsCount(), 1) << k.what;
            EXPECT_EQ(grand->GetChildsCount(), 0) << k.what;
            EXPECT_EQ(log->Count(MsgParentChanging), 0) << k.what;
            EXPECT_EQ(log->Count(MsgChildDeleted), 0) << k.what;
            // The tree is still finite.
            EXPECT_EQ(grand->GetNameLong(), QStringLiteral("R #1.N #1.C #1.G #1")) << k.what;
        }
    }
}

TEST(Instance, MoveKeepsChildAliveAndNumbersItInTheNewParent)
{
    Ref<IInstance> a = MakeNode(QStringLiteral("A")), b = MakeNode(QStringLiteral("B"));
    Ref<IInstance> x = MakeNode(QStringLiteral("X")), y = MakeNode(QStringLiteral("Y"));
    a->AddChild(x);
    b->AddChild(y);
    IInstance* raw = x.get();
    // After this, the old parent's list holds the only reference, so the move must keep the child
    // alive while it leaves A.
    x = nullptr; // only the parent holds it now
    a->getChilds(0)->SetParent(b);
    ASSERT_EQ(b->GetChildsCount(), 2);
    EXPECT_EQ(b->getChilds(1).get(), raw);
    // B already holds Y as number 0, so the moved child is numbered 1 in its new parent.
    EXPECT_EQ(raw->GetInstanceNumber(), 1);
    EXPECT_EQ(raw->GetParent().get(), b.get());
}

TEST(Instance, FullUpdateDropsNotificationsAndSendsOneAtTheOutermostEnd)
{
    Ref<IInstance> p = MakeNode(QStringLiteral("P")), c = MakeNode(QStringLiteral("C"));
    p->AddChild(c);
    Ref<TMsgLog> log = Make<TMsgLog>();
    log->Watch(p->GetMsgServer(), {MsgFullUpdated, MsgInstanceName});
    log->Watch(c->GetMsgServer(), {MsgFullUpdated, MsgInstanceName});

    // Brackets nest, and a bracket on the parent also mutes the servers of its children.
    p->BeginFullUpdate();
    p->BeginFullUpdate();
    EXPECT_TRUE(Supports<IKanduFullUpdate>(p)->IsFullUpdating());
    EXPECT_TRUE(c->GetMsgServer()->IsFullUpdating());
    p->SetName(QStringLiteral("P2"));
    c->SetName(QStringLiteral("C2"));
    // A child joining inside the bracket is bracketed too, and released with the others.
    Ref<IInstance> late = MakeNode(QStringLiteral("L"));
    log->Watch(late->GetMsgServer(), {MsgFullUpdated});
    // A child added inside the bracket is muted as well and is released with the others.
    p->AddChild(late);
    EXPECT_TRUE(late->GetMsgServer()->IsFullUpdating());
    // Closing only the inner bracket sends nothing.
    p->EndFullUpdate();
    EXPECT_EQ(log->Count(MsgFullUpdated), 0);
    p->EndFullUpdate();
    // Messages sent inside the bracket are dropped, not queued; only one full-updated message per
    // instance goes out at the outermost end.
    EXPECT_EQ(log->Count(MsgInstanceName), 0);
    EXPECT_EQ(log->Count(MsgFullUpdated), 3); // parent, child and the late child, once each
    EXPECT_FALSE(c->GetMsgServer()->IsFullUpdating());
    EXPECT_FALSE(late->GetMsgServer()->IsFullUpdating());
    // An unbalanced end does nothing.
    p->EndFullUpdate();
    EXPECT_EQ(log->Count(MsgFullUpdated), 3);

    // A child that leaves inside the bracket does not stay muted.
    p->BeginFullUpdate();
    // A child deleted inside the bracket must have its server unmuted, because the parent's end no
    // longer reaches it.
    p->DeleteChild(c);
    p->EndFullUpdate();
    EXPECT_FALSE(c->GetMsgServer()->IsFullUpdating());
}

TEST(Instance, LockNotifiesOnChangeOnly)
{
    Ref<IInstance> i = MakeNode(QStringLiteral("A"));
    Ref<TMsgLog> log = Make<TMsgLog>();
    log->Watch(i->GetMsgServer(), {MsgLockChanged});
    // Only the two real changes, false to true and back, send a lock message; locking does not
    // mark the instance modified.
    i->SetIsLocked(false);
    i->SetIsLocked(true);
    i->SetIsLocked(true);
    i->SetIsLocked(false);
    EXPECT_EQ(log->Count(MsgLockChanged), 2);
    EXPECT_FALSE(i->GetModified());
}

TEST(Instance, ChildAddedAndDeletedMessagesNameBothSides)
{
    Ref<IInstance> p = MakeNode(QStringLiteral("P")), c = MakeNode(QStringLiteral("C"));
    Ref<TMsgLog> log = Make<TMsgLog>();
    log->Watch(p->GetMsgServer(), {MsgChildAdded, MsgChildDeleted});
    p->AddChild(c);
    p->DeleteChild(c);
    ASSERT_EQ(log->Entries().size(), 2u);
    for (const auto& e : log->Entries()) {
        // Both messages carry the parent first and the child second, and the added message comes
        // before the deleted one.
        EXPECT_EQ(ParamInstance(e.Params, 0), p.get());
        EXPECT_EQ(ParamInstance(e.Params, 1), c.get());
    }
    EXPECT_EQ(log->Entries()[0].Type, MsgChildAdded);
    EXPECT_EQ(log->Entries()[1].Type, MsgChildDeleted);
}

TEST(Instance, DestroyingAParentDetachesItsChildrenAndAnnouncesItself)
{
    Ref<IInstance> p = MakeNode(QStringLiteral("P")), c = MakeNode(QStringLiteral("C"));
    c->SetCanDelete(false); // detaching at destruction ignores CanDelete
    p->AddChild(c);
    Ref<TMsgLog> log = Make<TMsgLog>();
    // The server is held here so the watched server outlives the instance whose destruction it
    // announces.
    Ref<IMsgServer> server = p->GetMsgServer();
    log->Watch(server, {MsgInstanceDestroying});
    p = nullptr;
    EXPECT_EQ(log->Count(MsgInstanceDestroying), 1);
    EXPECT_EQ(c->GetParent().get(), nullptr);
    // Once detached, the child's long name is its own half name alone.
    EXPECT_EQ(c->GetNameLong(), QStringLiteral("C #1"));
}

TEST(InstancePreset, CapturesWhenCleanedButNotWhenThePresetWasJustStored)
{
    int captures = 0;
    // The capture slot counts captures; it is reset to zero after construction so only the steps
    // below are counted.
    PresetCaptureSlot() = [&](TKanduObject*, IInstance*) { ++captures; };
    Ref<IMsgServer> owner = NewMsgServer();
    Ref<IInstance> i = Supports<IInstance>(Ref<TKanduObject>(New<TTestNode>(QStringLiteral("Eq"), true, owner)));
    ASSERT_TRUE(Supports<IPresetInstance>(i));
    EXPECT_EQ(Supports<IPresetInstance>(i)->GetOwnerMsgServer().get(), owner.get());
    captures = 0;

    // Going from modified to unmodified captures once.
    i->SetModified(true);
    i->SetModified(false);
    EXPECT_EQ(captures, 1);

    i->SetModified(true);
    Ref<TMsgLog> sender = Make<TMsgLog>();
    // A stored message on the owner's server clears the flag without another capture, so a preset
    // that was just stored is not captured again.
    owner->NotifyMsg(sender.get(), MsgPresetStoredForInstance, {});
    EXPECT_FALSE(i->GetModified());
    EXPECT_EQ(captures, 1);
    PresetCaptureSlot() = nullptr;
    i = nullptr;
    // Unregistered from the owner's server on destruction: the message reaches nobody.
    owner->NotifyMsg(sender.get(), MsgPresetStoredForInstance, {});
}

// ---------------------------------------------------------------------------------------------
// XML form

Ref<IXMLNode> saved(const Ref<IInstance>& i)
{
    // The root object of the instance is saved under a node named "Root", the form that loaded
    // reads back.
    Ref<IXMLNode> n = NewXMLNode();
    n->SetNodeName(QStringLiteral("Root"));
    SaveObjectToXML(n, i.object()->RootObject());
    return n;
}

// The default version is the one the current-format tests use; the result is empty when the
// created object is not an instance.
Ref<IInstance> loaded(const Ref<IXMLNode>& n, const TVersion& v = {2, 1, 0, 1})
{
    Ref<IInstance> i = Supports<IInstance>(CreateObjectFromXML(n, v));
    return i;
}

TEST(InstanceXml, OnlyStoredChildrenAreWrittenAndNumberedConsecutively)
{
    RegisterTestNode();
    Ref<IInstance> p = MakeNode(QStringLiteral("P"));
    Ref<IInstance> a = MakeNode(QStringLiteral("A")), b = MakeNode(QStringLiteral("B")), c = MakeNode(QStringLiteral("C"));
    for (auto& x : {a, b, c})
        p->AddChild(x);
    // An unstored child is skipped when saving. The saved elements are still numbered Child0 and
    // Child1 with no gap, but C keeps its half name "C #3", and the counter is saved as 3.
    b->SetIsStored(false);
    Ref<IXMLNode> n = saved(p);
    Ref<IXMLNode> childs = n->Child(QStringLiteral("Childs"));
    ASSERT_TRUE(childs);
    EXPECT_EQ(childs->Attribute(QStringLiteral("Count"))->AsInt(), 2);
    ASSERT_EQ(childs->ChildCount(), 2);
    EXPECT_EQ(childs->Child(0)->NodeName(), QStringLiteral("Child0"));
    EXPECT_EQ(childs->Child(1)->NodeName(), QStringLiteral("Child1"));
    EXPECT_EQ(childs->Child(1)->Attribute(QStringLiteral("NameHalf"))->AsStr(), QStringLiteral("C #3"));
    EXPECT_EQ(n->Attribute(QStringLiteral("Class"))->AsStr(), QStringLiteral("TTestNode"));
    EXPECT_EQ(n->Attribute(QStringLiteral("InstCounter"))->AsInt(), 3);

    // Loading restores the two stored children with their numbers and the counter 3, and the
    // loaded tree reads as unmodified.
    Ref<IInstance> back = loaded(n);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->GetChildsCount(), 2);
    EXPECT_EQ(back->getChilds(0)->GetNameHalf(), QStringLiteral("A #1"));
    EXPECT_EQ(back->getChilds(1)->GetNameHalf(), QStringLiteral("C #3"));
    EXPECT_EQ(back->GetInstanceCount(), 3);
    EXPECT_FALSE(back->GetModified());
    // A new child after loading gets a fresh number.
    Ref<IInstance> d = MakeNode(QStringLiteral("D"));
    back->AddChild(d);
    // The loaded counter 3 is used for the next child, so D gets 3 and cannot collide with C's 2.
    EXPECT_EQ(d->GetInstanceNumber(), 3);
}

TEST(InstanceXml, CounterNeverFallsBelowTheLoadedNumbers)
{
    RegisterTestNode();
    // "InstCounter" missing, too low, or fine: the next number stays above the loaded ones.
    struct Case {
        const char* counter; // nullptr: attribute removed
        int expect;
    };
    // B is saved with number 5, so a missing counter or one of 1, 0 or -4 must load as 6, one
    // above the highest loaded number, while 9 is kept as it is.
    const Case cases[] = {{nullptr, 6}, {"1", 6}, {"0", 6}, {"-4", 6}, {"9", 9}};
    for (const Case& k : cases) {
        Ref<IInstance> p = MakeNode(QStringLiteral("P"));
        Ref<IInstance> a = MakeNode(QStringLiteral("A")), b = MakeNode(QStringLiteral("B"));
        p->AddChild(a);
        p->AddChild(b);
        b->SetInstanceNumber(5);
        Ref<IXMLNode> n = saved(p);
        n->DeleteAttribute(QStringLiteral("InstCounter"));
        if (k.counter)
            n->AddAttribute(QStringLiteral("InstCounter"))->SetAsStr(QString::fromLatin1(k.counter));
        Ref<IInstance> back = loaded(n);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetInstanceCount(), k.expect) << (k.counter ? k.counter : "missing");
        Ref<IInstance> c = MakeNode(QStringLiteral("A"));
        back->AddChild(c);
        // Whatever the stored counter, a child added after loading must not repeat the half name
        // or number of a loaded one.
        EXPECT_NE(c->GetNameHalf(), back->getChilds(0)->GetNameHalf());
        EXPECT_NE(c->GetInstanceNumber(), back->getChilds(1)->GetInstanceNumber());
    }
}

TEST(InstanceXml, ExistingChildrenAreMatchedByNameHalfAndKeepTheirIdentity)
{
    RegisterTestNode();
    Ref<IInstance> p = MakeNode(QStringLiteral("Dev"));
    Ref<IInstance> fixed = MakeNode(QStringLiteral("Gain"));
    p->AddChild(fixed);
    Ref<IXMLNode> n = saved(p);
    // The stored child carries another name: loading into the same parent renames the
    // existing child instead of adding one.
    n->Child(QStringLiteral("Childs"))->Child(0)->Attribute(QStringLiteral("Name"))->SetAsStr(QStringLiteral("Gain 2"));
    LoadObjectFromXML(n, p.object()->RootObject(), {2, 1, 0, 1});
    ASSERT_EQ(p->GetChildsCount(), 1);
    EXPECT_EQ(p->getChilds(0).get(), fixed.get());
    EXPECT_EQ(fixed->GetName(), QStringLiteral("Gain 2"));
}

TEST(InstanceXml, OldFilesMatchByNumberAndStoreNumbersFromOne)
{
    RegisterTestNode();
    Ref<IInstance> p = MakeNode(QStringLiteral("Dev"));
    Ref<IInstance> x = MakeNode(QStringLiteral("Dev")); // named after its parent, as old fixed children were
    p->AddChild(x);
    // Number 3 is shown as "Dev #4".
    x->SetInstanceNumber(3); // reads "Dev #4"
    Ref<IXMLNode> n = saved(p);
    Ref<IXMLNode> e = n->Child(QStringLiteral("Childs"))->Child(0);
    e->DeleteAttribute(QStringLiteral("NameHalf"));
    // Files of the older version have no half name, so the child is matched by its stored number.
    // That number counts from one, so the stored 3 loads as internal number 2.
    e->Attribute(QStringLiteral("InstanceNumber"))->SetAsInt(3);
    LoadObjectFromXML(n, p.object()->RootObject(), {2, 0, 0, 0});
    ASSERT_EQ(p->GetChildsCount(), 1);
    EXPECT_EQ(p->getChilds(0).get(), x.get());
    EXPECT_EQ(x->GetInstanceNumber(), 2);
}

TEST(InstanceXml, MalformedChildListsRaiseInsteadOfCrashing)
{
    RegisterTestNode();
    struct Case {
        const char* what;
        std::function<void(const Ref<IXMLNode>&)> damage;
        bool raises;
    };
    // A count above the elements, a negative count or an element not named by its index must
    // raise. A count below the elements loads only that many, and an unknown class is skipped, so
    // each of these ends with one child.
    const Case cases[] = {
        {"count above the children", [](const Ref<IXMLNode>& c) { c->Attribute(QStringLiteral("Count"))->SetAsInt(5); }, true},
        {"negative count", [](const Ref<IXMLNode>& c) { c->Attribute(QStringLiteral("Count"))->SetAsInt(-1); }, true},
        {"child renamed", [](const Ref<IXMLNode>& c) { c->Child(1)->SetNodeName(QStringLiteral("Other")); }, true},
        {"count below the children", [](const Ref<IXMLNode>& c) { c->Attribute(QStringLiteral("Count"))->SetAsInt(1); }, false},
        {"unknown class", [](const Ref<IXMLNode>& c) { c->Child(0)->Attribute(QStringLiteral("Class"))->SetAsStr(QStringLiteral("TNoSuch")); }, false},
    };
    for (const Case& k : cases) {
        Ref<IInstance> p = MakeNode(QStringLiteral("P"));
        p->AddChild(MakeNode(QStringLiteral("A")));
        p->AddChild(MakeNode(QStringLiteral("B")));
        Ref<IXMLNode> n = saved(p);
        k.damage(n->Child(QStringLiteral("Childs")));
        // The counter is scoped to one case, so it only sees skips from this load.
        TLoadSkipCounter skipped;
        if (k.raises) {
            EXPECT_THROW(loaded(n), Exception) << k.what;
        } else {
            Ref<IInstance> back;
            EXPECT_NO_THROW(back = loaded(n)) << k.what;
            ASSERT_TRUE(back) << k.what;
            EXPECT_EQ(back->GetChildsCount(), 1) << k.what;
        }
        if (std::string(k.what) == "unknown class") {
            EXPECT_EQ(skipped.Count(), 1);
            EXPECT_EQ(skipped.Classes(), QStringList{QStringLiteral("TNoSuch")});
        }
    }
}

TEST(InstanceXml, CopyAndPasteThroughBytes)
{
    RegisterTestNode();
    Ref<IInstance> a = MakeNode(QStringLiteral("Source"));
    QByteArray bytes = CopyInstanceToBytes(a.object());
    Ref<IInstance> b = MakeNode(QStringLiteral("Target"));
    // Pasting bytes copied from another instance gives the target that instance's name.
    PasteInstanceFromBytes(b.object(), bytes);
    EXPECT_EQ(b->GetName(), QStringLiteral("Source"));
    // Bad bytes leave the target as it was.
    EXPECT_THROW(PasteInstanceFromBytes(b.object(), bytes.left(bytes.size() / 2)), Exception);
    EXPECT_EQ(b->GetName(), QStringLiteral("Source"));
}

} // namespace
