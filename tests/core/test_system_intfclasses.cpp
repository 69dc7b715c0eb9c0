#include "core/system_intfclasses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_log;

struct IAlpha {
    virtual int alpha() const = 0;

protected:
    ~IAlpha() = default;
};
struct IBeta {
    virtual int beta() const = 0;

protected:
    ~IBeta() = default;
};

class TMember : public TKanduObject, public IBeta {
    KANDU_OBJECT("TMember")
    int beta() const override { return FValue; }

protected:
    TMember(TKanduObject* controller, std::string name, int value)
        : TKanduObject(controller), FName(std::move(name)), FValue(value)
    {
    }
    ~TMember() override { g_log.push_back("free " + FName); }
    void ControllerConstructed() override { g_log.push_back("constructed " + FName); }
    void ControllerDestroying() override
    {
        g_log.push_back("destroying " + FName);
        // A release during teardown must not start a second destruction.
        Ref<IBeta> self = Query<IBeta>();
    }
    void DoBeginLoad() override
    {
        TKanduObject::DoBeginLoad();
        g_log.push_back("begin " + FName);
    }
    void DoEndLoad() override
    {
        TKanduObject::DoEndLoad();
        g_log.push_back("end " + FName);
    }

private:
    std::string FName;
    int FValue;
};

class TRoot : public TKanduObject, public IAlpha {
    KANDU_OBJECT("TRoot")
    int alpha() const override { return 7; }
    TMember* a = nullptr;
    TMember* b = nullptr;

protected:
    TRoot()
    {
        // A reference taken and dropped inside a constructor must not free the object.
        { Ref<IAlpha> tmp = Query<IAlpha>(); }
        a = New<TMember>(this, "a", 1);
        b = New<TMember>(a, "b", 2); // a member of a member registers in the root
    }
    ~TRoot() override { g_log.push_back("free root"); }
    void DoBeginLoad() override
    {
        TKanduObject::DoBeginLoad();
        g_log.push_back("begin root");
    }
    void DoEndLoad() override
    {
        TKanduObject::DoEndLoad();
        g_log.push_back("end root");
    }
};

TEST(KanduObject, AggregateQueriesAndIdentity)
{
    g_log.clear();
    {
        Ref<TRoot> root = Make<TRoot>();
        EXPECT_EQ(root->MemberCount(), 2);
        EXPECT_EQ((std::vector<std::string>{"constructed a", "constructed b"}), g_log);

        Ref<TKanduObject> member = root->GetMember(1);
        // A member's identity is the root's.
        EXPECT_EQ(member->Query<TKanduObject>().get(), static_cast<TKanduObject*>(root.get()));
        EXPECT_EQ(member->Query<IKanduObject>().object(), static_cast<TKanduObject*>(root.get()));
        EXPECT_TRUE(SameIdentity(member, root));
        // An interface only the root has is found through the member; a member's one through
        // the root (member search at the root).
        Ref<IAlpha> alpha = member->Query<IAlpha>();
        ASSERT_TRUE(alpha);
        EXPECT_EQ(alpha->alpha(), 7);
        Ref<IBeta> beta = Supports<IBeta>(root);
        ASSERT_TRUE(beta);
        EXPECT_EQ(beta->beta(), 1); // the first registered member answers
        // QueryOwnInterface never delegates.
        EXPECT_FALSE(root->QueryOwnInterface<IBeta>());
        // Counting goes to the root.
        int before = root->RefCount();
        Ref<IBeta> extra = beta;
        EXPECT_EQ(root->RefCount(), before + 1);
        // Registering twice keeps one entry.
        root->AddMember(root->a);
        EXPECT_EQ(root->MemberCount(), 2);
        g_log.clear();
    }
    // Every ControllerDestroying (reverse order) before any member is freed, then frees in reverse.
    EXPECT_EQ((std::vector<std::string>{"destroying b", "destroying a", "free root", "free b", "free a"}), g_log);
}

TEST(KanduObject, CountZeroAfterConstruction)
{
    g_log.clear();
    TRoot* raw = New<TRoot>();
    EXPECT_EQ(raw->RefCount(), 0);
    EXPECT_TRUE(g_log.size() == 2); // still alive: nothing freed
    {
        Ref<IAlpha> first(raw);
    }
    EXPECT_EQ(g_log.back(), "free a");
}

TEST(KanduObject, LoadBracketCountsAndReachesMembersOnce)
{
    Ref<TRoot> root = Make<TRoot>();
    g_log.clear();
    root->BeginLoad();
    root->BeginLoad();
    EXPECT_TRUE(root->RootStatus() & ioLoading);
    EXPECT_TRUE(root->GetMember(0).object()->RootStatus() & ioLoading);
    root->EndLoad();
    EXPECT_TRUE(root->RootStatus() & ioLoading);
    root->EndLoad();
    EXPECT_FALSE(root->RootStatus() & ioLoading);
    EXPECT_EQ((std::vector<std::string>{"begin root", "begin a", "begin b", "end root", "end a", "end b"}), g_log);
    // An unmatched EndLoad changes nothing.
    g_log.clear();
    root->EndLoad();
    EXPECT_TRUE(g_log.empty());
    // On a member the list is empty: only its own hooks run.
    root->a->BeginLoad();
    root->a->EndLoad();
    EXPECT_EQ((std::vector<std::string>{"begin a", "end a"}), g_log);
}

TEST(KanduObject, GuidText)
{
    constexpr QUuid id = guid("{3B79E813-7739-4F85-A6E7-70BE19D44A12}");
    EXPECT_EQ(id, QUuid::fromString(QStringLiteral("{3B79E813-7739-4F85-A6E7-70BE19D44A12}")));
}

TEST(KanduObject, GuardedSwallowsExceptions)
{
    bool ran = false;
    guarded("test", [&] {
        ran = true;
        throw Exception(QStringLiteral("boom"));
    });
    EXPECT_TRUE(ran);
}

} // namespace
