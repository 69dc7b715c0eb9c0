// The undo journal over a test processor: one scenario of user actions, unit messages, locks
// and a destroyed device, each followed by the device's keys; and the journal's bounds.
#include "devices/unit_link.h"
#include "instances/nh_undo.h"
#include "models/processor/processor.h"
#include "osc/intf_osc_server.h"
#include "osc/osc_method.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// Renders a key's value as text so expectations can be plain strings: doubles use up to 6
// significant digits, so the drag's -0.2 * 50 (possibly -10.000000000000002 in floating point)
// prints as "-10".
QString text(const TKeyValue& v)
{
    if (const double* d = std::get_if<double>(&v))
        return QString::number(*d, 'g', 6);
    if (const bool* b = std::get_if<bool>(&v))
        return *b ? QStringLiteral("true") : QStringLiteral("false");
    // Any value that is neither a double nor a bool is read as a QString.
    return std::get<QString>(v);
}

QString get(TKanduObject* device, const QString& key)
{
    const auto tables = DeviceKeyTables(device);
    int t;
    QString k;
    // On success t is the index of the matching table and k is the key inside that table; the
    // table's path, a dot and k make up the full key again.
    if (!ResolveDeviceKey(tables, key, t, k))
        return QStringLiteral("<none>");
    return text(*tables[size_t(t)].Table->KeyRead(k));
}

} // namespace

TEST(UndoJournal, Scenario)
{
    Ref<TUndoJournal> j = Make<TUndoJournal>();
    // Counts every OnChanged call over the whole scenario; it is checked once at the end.
    int notices = 0;
    j->OnChanged = [&] { ++notices; };
    Ref<TKanduObject> a = CreateTestProcessor();
    Ref<TKanduObject> b = CreateTestProcessor();
    TProcessor* pa = dynamic_cast<TProcessor*>(a.get());
    Ref<IOSCServer> server = CreateOSCServer();
    // A send callback that returns true takes each outgoing byte buffer and drops it, so the
    // processor can send without a real unit.
    server->SetOSCOnSendBytes([](IOSCServer*, const QByteArray&) { return true; });
    // The link is added only to device a, so the messages fed in through the unit lambda reach a
    // and never b.
    Ref<TUnitLink> link = Make<TUnitLink>(server);
    pa->Device()->AddHwIntf(Ref<IVexo_Media_Intf>(link));

    const QString g3 = QStringLiteral("Outputs.Gain3.Value");
    const QString m3 = QStringLiteral("Outputs.Gain3.Mute");
    const QString d1 = QStringLiteral("Delays Out.Delay1.Samples");
    const QString n1 = QStringLiteral("Channels.Input1.Name");
    // Writes one key through the journal under the label "Set <key>"; an empty returned string
    // means success, and an ASSERT inside a lambda only leaves the lambda.
    auto set = [&](TKanduObject* dev, const QString& key, TKeyValue v) {
        ASSERT_EQ(WriteDeviceKeys(dev, {{key, v}}, j.get(), QStringLiteral("Set ") + key), QString());
    };
    // Builds an OSC message from an address, type tags and arguments and feeds its bytes to the
    // server as if the unit had sent them.
    auto unit = [&](const char* address, const char* types, std::vector<TOSCArg> args) {
        server->OSCReceiveBytes(BuildOSCMethod(TOSCMethodFootprint{address, types}, args)->AsOSCBytes());
    };

    // One scenario step: a label for SCOPED_TRACE, an action, and the state expected right after
    // it.
    struct Step {
        const char* what;
        std::function<void()> act;
        // Expected: g3, m3, d1, n1 of device a; CanUndo, CanRedo.
        const char *g3, *m3, *d1, *n1;
        bool canUndo, canRedo;
    };
    // Steps run in order and share the journal and both devices, so each row's expectations depend
    // on every earlier step.
    const Step steps[] = {
        {"start", [] {}, "0", "false", "1", "Input 1", false, false},
        {"a 50-step drag is one step", [&] {
             // Everything written between BeginGesture and EndGesture becomes one step: 50 writes
             // of -0.2 * i end at -10, and one undo brings the gain back to 0.
             j->BeginGesture(QStringLiteral("Drag"));
             for (int i = 1; i <= 50; ++i)
                 set(a.get(), g3, -0.2 * i);
             j->EndGesture();
         }, "-10", "false", "1", "Input 1", true, false},
        {"undo the drag", [&] { EXPECT_TRUE(j->Undo()); }, "0", "false", "1", "Input 1", false, true},
        {"redo the drag", [&] { EXPECT_TRUE(j->Redo()); }, "-10", "false", "1", "Input 1", true, false},
        {"mute and a delay in ms, each a step", [&] {
             set(a.get(), m3, true);
             set(a.get(), QStringLiteral("Delays Out.Delay1.Ms"), 2.0);
         }, "-10", "true", "96", "Input 1", true, false},
        {"the unit changes the delay", [&] { unit("/out1/delay", "f", {3.0f}); }, "-10", "true", "144", "Input 1", true, false},
        {"undo keeps the unit's delay", [&] { EXPECT_TRUE(j->Undo()); }, "-10", "true", "144", "Input 1", true, true},
        {"undo the mute", [&] { EXPECT_TRUE(j->Undo()); }, "-10", "false", "144", "Input 1", true, true},
        {"a new edit clears redo", [&] { set(a.get(), n1, QStringLiteral("Kick")); }, "-10", "false", "144", "Kick", true, false},
        {"locked block refuses", [&] {
             // Locking the Outputs block holding g3 and m3 for the length of this step; it is
             // unlocked again before the step's checks.
             pa->BlockByName(QStringLiteral("Outputs"))->Query<IInstance>()->SetIsLocked(true);
             // A write to a locked block returns an error text and adds no step, so the redo list
             // kept from earlier is not cleared.
             EXPECT_NE(WriteDeviceKeys(a.get(), {{g3, -1.0}}, j.get(), QString()), QString()) << "no step";
             EXPECT_TRUE(j->Undo()); // the rename is not on a locked block
             // The drag's step stays where it is when its block is locked: Undo returns false
             // while CanUndo stays true.
             EXPECT_FALSE(j->Undo()) << "the drag's block is locked";
             pa->BlockByName(QStringLiteral("Outputs"))->Query<IInstance>()->SetIsLocked(false);
         }, "-10", "false", "144", "Input 1", true, true},
        {"an edit of another device, then it goes", [&] {
             set(b.get(), g3, -20.0);
             // b's keys are separate from a's, so this write leaves every expected value of a
             // unchanged.
             EXPECT_EQ(get(b.get(), g3), QStringLiteral("-20"));
             // Dropping the last reference destroys b while the journal still holds a step for it;
             // after this, redo is empty and the next undo lands on a's drag.
             b = nullptr;
         }, "-10", "false", "144", "Input 1", true, false},
        {"undo reaches the drag again", [&] { EXPECT_TRUE(j->Undo()); }, "0", "false", "144", "Input 1", false, true},
        {"clear", [&] { j->Clear(); }, "0", "false", "144", "Input 1", false, false},
    };
    // Each step runs its action, then checks four keys of a and both journal flags; SCOPED_TRACE
    // labels any failure with the step's text.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(get(a.get(), g3), QLatin1String(s.g3));
        EXPECT_EQ(get(a.get(), m3), QLatin1String(s.m3));
        // The delay in samples follows the ms writes at 48 samples per ms: 2.0 ms gives 96, and
        // the unit's 3.0 gives 144, which the next undo keeps.
        EXPECT_EQ(get(a.get(), d1), QLatin1String(s.d1));
        EXPECT_EQ(get(a.get(), n1), QLatin1String(s.n1));
        EXPECT_EQ(j->CanUndo(), s.canUndo);
        EXPECT_EQ(j->CanRedo(), s.canRedo);
    }
    // At least one OnChanged notice is expected for most of the scenario's changes, so more than
    // 10 in all.
    EXPECT_GT(notices, 10);
}

TEST(UndoJournal, StaysBounded)
{
    Ref<TUndoJournal> j = Make<TUndoJournal>();
    Ref<TKanduObject> a = CreateTestProcessor();
    // 200000 separate steps, all labelled "x": the value cycles through 97 values from -0.1 to
    // -24.1, so each write differs from the one before it and the default 0 is never written.
    for (int i = 0; i < 200000; ++i)
        WriteDeviceKeys(a.get(), {{QStringLiteral("Outputs.Gain1.Value"), double(-(i % 97)) / 4 - 0.1}}, j.get(), QStringLiteral("x"));
    // However many edits arrive, the journal keeps at most MaxSteps steps and MaxValues stored
    // values, and the newest step's label stays on top.
    EXPECT_LE(j->StepCount(), TUndoJournal::MaxSteps);
    EXPECT_LE(j->ValueCount(), TUndoJournal::MaxValues);
    EXPECT_EQ(j->UndoText(), QStringLiteral("x"));

    // One gesture touching every key of the device is one step with each key once.
    j->Clear();
    // Three rounds over six mutes write true, false, then true; inside one gesture each key is
    // stored once, so 18 writes give 1 step and 6 values.
    j->BeginGesture(QStringLiteral("All"));
    for (int round = 0; round < 3; ++round)
        for (int k = 1; k <= 6; ++k)
            WriteDeviceKeys(a.get(), {{QStringLiteral("Outputs.Gain%1.Mute").arg(k), round % 2 == 0}}, j.get(), QString());
    j->EndGesture();
    EXPECT_EQ(j->StepCount(), 1u);
    EXPECT_EQ(j->ValueCount(), 6u);
    EXPECT_EQ(j->UndoText(), QStringLiteral("All"));
}

// At its bound the journal drops its oldest step for each new one (and reuses what it held):
// every step still kept undoes exactly its own keys, in order, and redoes them again.
TEST(UndoJournal, AtItsBoundEachStepUndoesItsOwnValues)
{
    Ref<TUndoJournal> j = Make<TUndoJournal>();
    Ref<TKanduObject> a = CreateTestProcessor();
    struct TEdit {
        QString label;
        std::vector<std::pair<QString, QString>> before; // key, text before the edit
        std::vector<std::pair<QString, QString>> after;
    };
    std::vector<TEdit> edits;
    bool mute[6] = {};
    // 321 more edits than the bound holds, so the 321 oldest steps must be dropped, one for each
    // new edit.
    const int total = int(TUndoJournal::MaxSteps) + 321;
    for (int i = 0; i < total; ++i) {
        // Edits cycle over the six outputs: edit i touches Gain(i % 6 + 1).
        const int k = i % 6;
        const QString value = QStringLiteral("Outputs.Gain%1.Value").arg(k + 1);
        // The value is never 0 and repeats only every 97 edits, e.g. i = 5 writes -0.25 * 5 - 1 =
        // -2.25 to Gain6.
        TKeyPairs pairs{{value, -0.25 * (i % 97) - 1}};
        // Every seventh edit also flips the mute: a step of two values.
        if (i % 7 == 0) {
            // mute[k] keeps the last mute written for each output, so each flip is a real change:
            // i = 0 sets Gain1's mute to true, and i = 42 (also k = 0) sets it back to false.
            mute[k] = !mute[k];
            pairs.emplace_back(QStringLiteral("Outputs.Gain%1.Mute").arg(k + 1), mute[k]);
        }
        TEdit e{QStringLiteral("Edit %1").arg(i), {}, {}};
        // Texts are captured right before the write, so each edit records exactly what its undo
        // must restore.
        for (const auto& [key, v] : pairs)
            e.before.emplace_back(key, get(a.get(), key));
        ASSERT_EQ(WriteDeviceKeys(a.get(), pairs, j.get(), e.label), QString());
        for (const auto& [key, v] : pairs)
            e.after.emplace_back(key, get(a.get(), key));
        edits.push_back(std::move(e));
    }
    // Exactly MaxSteps are kept: at the bound each new step replaces the oldest one.
    ASSERT_EQ(j->StepCount(), TUndoJournal::MaxSteps);
    size_t values = 0;
    // Only the kept edits count toward ValueCount, with one value for each edit and two for each
    // mute flip.
    for (size_t i = edits.size() - TUndoJournal::MaxSteps; i < edits.size(); ++i)
        values += edits[i].before.size();
    EXPECT_EQ(j->ValueCount(), values);
    // Undo walks from the newest edit back to the oldest kept one, checking the label before each
    // undo and the restored texts after it.
    for (size_t n = 0; n < TUndoJournal::MaxSteps; ++n) {
        const TEdit& e = edits[edits.size() - 1 - n];
        SCOPED_TRACE(e.label.toStdString());
        ASSERT_EQ(j->UndoText(), e.label);
        ASSERT_TRUE(j->Undo());
        for (const auto& [key, text] : e.before)
            ASSERT_EQ(get(a.get(), key), text) << key.toStdString();
    }
    // After MaxSteps undos nothing is left, so none of the 321 dropped edits can be undone.
    EXPECT_FALSE(j->CanUndo());
    for (size_t n = 0; n < 50; ++n) {
        // Redo replays the oldest kept edit first and moves forward; only the first 50 are redone.
        const TEdit& e = edits[edits.size() - TUndoJournal::MaxSteps + n];
        ASSERT_EQ(j->RedoText(), e.label);
        ASSERT_TRUE(j->Redo());
        for (const auto& [key, text] : e.after)
            ASSERT_EQ(get(a.get(), key), text) << key.toStdString();
    }
    // A new edit after undoing starts afresh from there.
    ASSERT_EQ(WriteDeviceKeys(a.get(), {{QStringLiteral("Outputs.Gain1.Value"), -40.0}}, j.get(), QStringLiteral("new")), QString());
    EXPECT_EQ(j->StepCount(), 51u);
    EXPECT_FALSE(j->CanRedo());
}

int main(int argc, char** argv)
{
    // The application object lives for the whole test run, before gtest is set up.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {
// A tree edit standing in for the program's: a counter it moves, a weight, and a switch that
// makes it refuse.
struct TCountAction final : IUndoAction {
    // A reference, so the counter must outlive the action that moves it.
    int& Counter;
    // Weight reported to the journal; ValueCount adds up the weights of the steps it holds.
    size_t W;
    // Optional switch; when null the action never refuses.
    bool* Refuse;
    TCountAction(int& c, size_t w, bool* refuse = nullptr) : Counter(c), W(w), Refuse(refuse) {}
    bool Undo() override { return step(-1); }
    bool Redo() override { return step(+1); }
    size_t Weight() const override { return W; }
    // Moves the counter by d and returns true, or returns false without touching it while *Refuse
    // is set.
    bool step(int d)
    {
        if (Refuse && *Refuse)
            return false;
        Counter += d;
        return true;
    }
};
} // namespace

TEST(UndoJournal, TreeEditSteps)
{
    Ref<TUndoJournal> j = Make<TUndoJournal>();
    int counter = 0;
    bool refuse = false;
    // Each edit does its own change by raising the counter, then records an action whose undo
    // takes it back down by one.
    auto edit = [&](const char* label, size_t weight, bool* r = nullptr) {
        ++counter;
        j->RecordAction(QString::fromLatin1(label), std::make_unique<TCountAction>(counter, weight, r));
    };
    edit("a", 10);
    edit("b", 20, &refuse);
    // The weights add up: 10 + 20 = 30.
    EXPECT_EQ(j->ValueCount(), 30u);
    EXPECT_EQ(j->UndoText(), QStringLiteral("b"));

    // A step that cannot be undone stays where it is.
    refuse = true;
    // A refused undo returns false, leaves the counter at 2 and keeps "b" on top.
    EXPECT_FALSE(j->Undo());
    EXPECT_EQ(counter, 2);
    EXPECT_EQ(j->UndoText(), QStringLiteral("b"));
    refuse = false;
    ASSERT_TRUE(j->Undo());
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(j->RedoText(), QStringLiteral("b"));

    // A new step drops redo (and its weight).
    edit("c", 5);
    EXPECT_FALSE(j->CanRedo());
    EXPECT_EQ(j->ValueCount(), 15u);

    // A gesture with several edits is one step; undo runs them last first: with the first
    // refusing, the second is put back and the step stays.
    bool firstRefuses = false;
    j->BeginGesture(QStringLiteral("both"));
    edit("x", 1, &firstRefuses);
    edit("y", 1);
    j->EndGesture();
    // Three steps: "a", "c" and the whole gesture; the counter reached 4 through four edits.
    EXPECT_EQ(j->StepCount(), 3u);
    EXPECT_EQ(counter, 4);
    firstRefuses = true;
    // Undo runs y first (4 to 3), then x refuses, so y is redone (back to 4) and Undo returns
    // false.
    EXPECT_FALSE(j->Undo());
    EXPECT_EQ(counter, 4);
    firstRefuses = false;
    ASSERT_TRUE(j->Undo());
    // With both undone, the counter goes from 4 to 2.
    EXPECT_EQ(counter, 2);

    // Edits made while undoing are not recorded.
    j->Clear();
    struct TRecordsWhileApplying final : IUndoAction {
        TUndoJournal& J;
        explicit TRecordsWhileApplying(TUndoJournal& j) : J(j) {}
        bool Undo() override
        {
            // Records a new step from inside its own Undo; the journal ignores it while it is
            // applying a step.
            J.RecordAction(QStringLiteral("inner"), std::make_unique<TRecordsWhileApplying>(J));
            return true;
        }
        bool Redo() override { return Undo(); }
        size_t Weight() const override { return 1; }
    };
    j->RecordAction(QStringLiteral("outer"), std::make_unique<TRecordsWhileApplying>(*j));
    // Only "outer" exists afterward, now on the redo side, so StepCount stays 1.
    ASSERT_TRUE(j->Undo());
    EXPECT_EQ(j->StepCount(), 1u);
    EXPECT_EQ(j->RedoText(), QStringLiteral("outer"));

    // Heavy steps are bounded by their weight, light ones by their number.
    j->Clear();
    // 50 heavy steps, each a tenth of MaxValues: only 10 fit under the value bound, so the older
    // ones are dropped.
    for (int i = 0; i < 50; ++i)
        edit("heavy", TUndoJournal::MaxValues / 10);
    EXPECT_LE(j->ValueCount(), TUndoJournal::MaxValues);
    EXPECT_EQ(j->StepCount(), 10u);
    // MaxSteps + 5 light steps of weight 1 hit the count bound first, so StepCount stops at
    // MaxSteps.
    for (size_t i = 0; i < TUndoJournal::MaxSteps + 5; ++i)
        edit("light", 1);
    EXPECT_EQ(j->StepCount(), TUndoJournal::MaxSteps);
    EXPECT_LE(j->ValueCount(), TUndoJournal::MaxValues);
    j->Clear();
    // Clear drops every step and its weight.
    EXPECT_EQ(j->ValueCount(), 0u);
}
