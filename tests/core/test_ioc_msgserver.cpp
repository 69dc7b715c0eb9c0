/*
 * Tests the message server, which keeps handlers per message GUID and per owner object. NotifyMsg
 * runs a pass over the handlers for one GUID, newest first, and skips the sender's own handler.
 * The fixture shares one server, three owners and a log that each handler appends its name to, so
 * call order can be checked. TearDown unregisters every owner, leaving the server empty. Other
 * tests cover removal and re-publishing inside a pass, full-update brackets, exceptions,
 * parameters, the report for handlers left at destruction, and group reservation.
 */
#include "core/ioc_msgserver.h"
#include "core/wait_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An object with no behaviour of its own, used only as the owner key for handlers. Its constructor
// is protected, so the tests obtain instances through Make.
class TOwner : public TKanduObject {
    KANDU_OBJECT("TOwner")
protected:
    TOwner() = default;
};

// Two message types. Most tests register handlers only for kA, so a pass over kB finds none.
const QUuid kA = guid("{D19B6262-0000-0001-0000-000000000000}");
const QUuid kB = guid("{D19B6262-0000-0002-0000-000000000000}");

struct Fixture : ::testing::Test {
    Ref<TMsgServer> server = Make<TMsgServer>();
    Ref<TOwner> o1 = Make<TOwner>(), o2 = Make<TOwner>(), o3 = Make<TOwner>();
    std::vector<std::string> log;

    // Returns a handler that appends its own name to the log. The name is captured by value, so
    // the handler stays valid after this call returns.
    TMsgHandler logger(std::string name)
    {
        return [this, name](IMsgServer&, const QUuid&, void*, const TMsgParams&) { log.push_back(name); };
    }
    // Removes every owner's handlers so the server holds none when it is released.
    // UnregisterDuringPass also calls this between its cases to start each one from an empty
    // server.
    void TearDown() override
    {
        for (auto* o : {o1.get(), o2.get(), o3.get()})
            server->UnregisterMsgOwner(o);
    }
};

TEST_F(Fixture, ReverseOrderAndSenderExcluded)
{
    server->RegisterMsgHandler(kA, logger("1"), o1.get());
    server->RegisterMsgHandler(kA, logger("2"), o2.get());
    server->RegisterMsgHandler(kA, logger("3"), o3.get());
    // o2 is the sender, so its handler is skipped. The others run newest first: "3", then "1".
    server->NotifyMsg(o2.get(), kA);
    EXPECT_EQ((std::vector<std::string>{"3", "1"}), log);
    log.clear();
    server->NotifyMsg(nullptr, kB); // no handlers: nothing
    EXPECT_TRUE(log.empty());
}

// A WaitUntil call made inside a handler returns wrCancelled at once instead of blocking. A
// condition that already holds still returns wrDone.
TEST_F(Fixture, AWaitInsideAHandlerIsRefusedAtOnce)
{
    std::vector<TWaitResult> results;
    server->RegisterMsgHandler(kA, [&](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
        results.push_back(WaitUntil([] { return false; }, -1));
        results.push_back(WaitUntil([] { return true; }, -1)); // a condition that holds is no wait
    }, o1.get());
    server->NotifyMsg(nullptr, kA);
    EXPECT_EQ(results, (std::vector<TWaitResult>{wrCancelled, wrDone}));
    // The no-wait scope belongs to the pass and has ended once NotifyMsg returns.
    EXPECT_FALSE(InNoWaitScope());
}

// Messages sent between BeginFullUpdate and EndFullUpdate are dropped, not queued. EndFullUpdate
// delivers nothing, and the next ordinary notify reaches the handler once.
TEST_F(Fixture, FullUpdateDropsMessages)
{
    server->RegisterMsgHandler(kA, logger("1"), o1.get());
    server->BeginFullUpdate();
    server->NotifyMsg(nullptr, kA);
    server->EndFullUpdate();
    EXPECT_TRUE(log.empty());
    server->NotifyMsg(nullptr, kA);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(Fixture, UnregisterDuringPass)
{
    struct Case {
        const char* what;
        int unregisterWhich; // 1: self (o3's handler), 2: a later one (o1)
        std::vector<std::string> firstPass, secondPass;
    };
    const Case cases[] = {
        {"self", 3, {"3", "2", "1"}, {"2", "1"}},
        {"later owner", 1, {"3", "2"}, {"3", "2"}},
    };
    // In "self", handler 3 removes its own owner, yet 2 and 1 still run in that pass, and only the
    // next pass lacks 3. In "later owner", removing o1 in mid-pass keeps 1 from running even in
    // the current pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        server->RegisterMsgHandler(kA, logger("1"), o1.get());
        server->RegisterMsgHandler(kA, logger("2"), o2.get());
        TOwner* victim = c.unregisterWhich == 3 ? o3.get() : o1.get();
        server->RegisterMsgHandler(kA, [this, victim](IMsgServer& s, const QUuid&, void*, const TMsgParams&) {
            log.push_back("3");
            s.UnregisterMsgOwner(victim);
        }, o3.get());
        server->NotifyMsg(nullptr, kA);
        EXPECT_EQ(c.firstPass, log);
        log.clear();
        server->NotifyMsg(nullptr, kA);
        EXPECT_EQ(c.secondPass, log);
        // Clears all owners before the next case registers again. A TypeCount of 0 shows that
        // removing the last handler of kA also removes kA's entry.
        TearDown();
        EXPECT_EQ(server->TypeCount(), 0);
    }
}

TEST_F(Fixture, NestedSamePassNoReentryAndDeferredRemoval)
{
    // Handler 3 republishes kA; handler 2 unregisters itself inside the nested pass. The outer
    // pass must neither call 2 twice nor touch freed records.
    server->RegisterMsgHandler(kA, logger("1"), o1.get());
    server->RegisterMsgHandler(kA, [this](IMsgServer& s, const QUuid&, void*, const TMsgParams&) {
        log.push_back("2");
        s.UnregisterMsgOwner(o2.get());
    }, o2.get());
    // Counts entries into handler 3. It stays at 1 because the nested pass does not call 3 again
    // while 3 is still running.
    int depth = 0;
    server->RegisterMsgHandler(kA, [this, &depth](IMsgServer& s, const QUuid& t, void*, const TMsgParams&) {
        log.push_back("3");
        ++depth;
        s.NotifyMsg(nullptr, t);
    }, o3.get());
    server->NotifyMsg(nullptr, kA);
    EXPECT_EQ(depth, 1);
    // Trace: 3 runs and republishes. The nested pass runs 2, which removes itself, and then 1.
    // Back in the outer pass, 2 is already gone, so only 1 runs again.
    EXPECT_EQ((std::vector<std::string>{"3", "2", "1", "1"}), log);
    log.clear();
    server->NotifyMsg(nullptr, kB);
    server->NotifyMsg(nullptr, kA);
    // o2 stays removed. Handler 3 still republishes, so 1 runs once in the nested pass and once in
    // the outer pass.
    EXPECT_EQ((std::vector<std::string>{"3", "1", "1"}), log);
}

// Handler 2 is newer than 1, so it runs first. Its exception leaves NotifyMsg before 1 is reached.
// Once o2 is removed, a new pass runs normally, which shows the thrown pass left no state behind.
TEST_F(Fixture, ThrowingHandlerEndsPassCleanly)
{
    server->RegisterMsgHandler(kA, logger("1"), o1.get());
    server->RegisterMsgHandler(kA, [](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
        throw Exception(QStringLiteral("bad"));
    }, o2.get());
    EXPECT_THROW(server->NotifyMsg(nullptr, kA), Exception);
    EXPECT_TRUE(log.empty());
    server->UnregisterMsgOwner(o2.get());
    server->NotifyMsg(nullptr, kA);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(Fixture, ParamsCustomDataAndEntryOrder)
{
    int custom = 42;
    int64_t seen = 0;
    QString text;
    // The pointer given at registration comes back as the data argument, and parameters are read
    // by position. Here 42 + 8 = 50, and index 5 does not exist, so the default is returned.
    server->RegisterMsgHandler(kB, [&](IMsgServer&, const QUuid&, void* data, const TMsgParams& p) {
        seen = *static_cast<int*>(data) + MsgParam<int64_t>(p, 0);
        text = MsgParam<QString>(p, 1);
        EXPECT_EQ(MsgParam<double>(p, 5, -1.0), -1.0); // missing gives the default
    }, o1.get(), &custom);
    server->NotifyMsg(nullptr, kB, {int64_t(8), QStringLiteral("x")});
    EXPECT_EQ(seen, 50);
    EXPECT_EQ(text, QStringLiteral("x"));
    server->UnregisterMsgOwner(o1.get());
    // Removing the only handler of kB also removes the kB entry.
    EXPECT_EQ(server->TypeCount(), 0);
}

TEST_F(Fixture, RegisterManyChecksLengths)
{
    // Two types but one handler: the call throws, and the count check shows nothing was
    // registered.
    EXPECT_THROW(server->RegisterMsgHandlers({kA, kB}, {logger("1")}, {nullptr, nullptr}, o1.get()), Exception);
    EXPECT_EQ(server->TypeCount(), 0);
    // With matching lengths, each type is paired with the handler at the same position, so kB
    // reaches "b" only.
    server->RegisterMsgHandlers({kA, kB}, {logger("a"), logger("b")}, {nullptr, nullptr}, o1.get());
    server->NotifyMsg(nullptr, kB);
    EXPECT_EQ((std::vector<std::string>{"b"}), log);
}

TEST(MsgServer, LeftoverHandlersReportedNotThrown)
{
    QString report;
    // LeftoverReport returns a shared hook by reference. The test saves the hook, replaces it to
    // capture the text, and restores the saved one afterwards.
    auto saved = TMsgServer::LeftoverReport();
    TMsgServer::LeftoverReport() = [&](const QString& t) { report = t; };
    {
        // owner is declared before s, so s is destroyed first while the owner still exists. The
        // report can therefore name the owner's class, and it is produced as text rather than
        // thrown.
        Ref<TOwner> owner = Make<TOwner>();
        Ref<IMsgServer> s = NewMsgServer();
        s->RegisterMsgHandler(kA, [](IMsgServer&, const QUuid&, void*, const TMsgParams&) {}, owner.get());
    }
    TMsgServer::LeftoverReport() = saved;
    EXPECT_TRUE(report.startsWith(QStringLiteral("Not all handlers have been removed. Number of remaining handlers=1.")));
    EXPECT_TRUE(report.contains(QStringLiteral("Class Name of the first handler: TOwner")));
    EXPECT_TRUE(report.contains(QStringLiteral("GUID: {D19B6262-0000-0001-0000-000000000000}")));
}

// A group number can be reserved only once and unreserved only while reserved. Both errors throw
// EMsgGroup with a message that names the number, and FAIL() marks a call that did not throw.
TEST(MsgGroupManager, Errors)
{
    auto m = MsgGroupManager();
    m->RegisterGroup(5);
    try {
        m->RegisterGroup(5);
        FAIL();
    } catch (const EMsgGroup& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The messages group 5 is already reserved."));
    }
    m->UnregisterGroup(5);
    try {
        m->UnregisterGroup(5);
        FAIL();
    } catch (const EMsgGroup& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The messages group 5 is not reserved!"));
    }
}

} // namespace
