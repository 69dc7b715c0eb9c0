// Universes and the registry: notifications, the special indexes, black-out, activation.
#include "dmx_test_util.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

using TCall = TRecordingDelegate::TCall;

// A universe whose delegate records everything: D->Changes holds what the universe passed to its
// delegate, Heard what it reported to the listener.
struct TUniverse {
    std::shared_ptr<TDMXOutput> Registry = NewDMXOutput();
    Ref<TRecordingDelegate> D = Make<TRecordingDelegate>(Registry);
    IDMXInterface* I = D->Intf;
    std::vector<TCall> Heard;
    TUniverse()
    {
        I->SetOnDMXChanged([this](int i, uint8_t v) { Heard.push_back({i, v}); });
    }
};

TEST(DMXInterface, ChannelWritesReportOnceWithTheirIndex)
{
    struct TCase {
        const char* name;
        int index;
        uint8_t value;
        std::vector<TCall> reported;
        int ch0, ch511, master;
    };
    // Each case starts from an active universe with master 255 and every channel at 1, writes one
    // index, then checks the delegate calls, channels 0 and 511 and the master. Index 512,
    // DMXIndexArray and -4 change and report nothing.
    const std::vector<TCase> cases = {
        {"channel 0", 0, 9, {{0, 9}}, 9, 1, 255},
        {"channel 511", 511, 9, {{511, 9}}, 1, 9, 255},
        {"master", DMXIndexMaster, 128, {{-1, 128}}, 1, 1, 128},
        {"all channels: one report", DMXIndexAll, 7, {{-3, 7}}, 7, 7, 255},
        {"past the universe", 512, 9, {}, 1, 1, 255},
        {"whole-array index is not a channel", DMXIndexArray, 9, {}, 1, 1, 255},
        {"other negative", -4, 9, {}, 1, 1, 255},
    };
    for (const TCase& c : cases) {
        TUniverse u;
        u.I->SetActive(true);
        u.I->SetAllFull();
        u.I->SetDMX(QByteArray(512, '\1'));
        // The setup's own calls are cleared so only the write under test is compared.
        u.D->Changes.clear();
        u.I->SetDMXCh(c.index, c.value);
        EXPECT_EQ(u.D->Changes, c.reported) << c.name;
        EXPECT_EQ(u.I->DMXCh(0), c.ch0) << c.name;
        EXPECT_EQ(u.I->DMXCh(511), c.ch511) << c.name;
        EXPECT_EQ(u.I->DMXMaster(), c.master) << c.name;
        EXPECT_EQ(u.I->DMXCh(DMXIndexMaster), c.master) << c.name;
    }
}

TEST(DMXInterface, MasterReportsEvenWhenUnchanged)
{
    TUniverse u;
    u.I->SetActive(true);
    u.I->SetDMXMaster(255);
    u.I->SetDMXMaster(255);
    // The master starts at 255, so both sets leave it unchanged, yet each produces a call.
    EXPECT_EQ(u.D->Changes, (std::vector<TCall>{{-1, 255}, {-1, 255}}));
}

TEST(DMXInterface, WholeArrayTakesWhatItGetsAndReportsOnce)
{
    TUniverse u;
    u.I->SetActive(true);
    u.I->SetAllFull();
    u.D->Changes.clear();
    // A short array sets its channels and leaves the rest; a long one is cut at 512.
    u.I->SetDMX(QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(u.I->DMXCh(0), 1);
    EXPECT_EQ(u.I->DMXCh(2), 3);
    EXPECT_EQ(u.I->DMXCh(3), 255);
    u.I->SetDMX(QByteArray(600, '\x05'));
    EXPECT_EQ(u.I->DMX(), QByteArray(512, '\x05'));
    // Each whole-array write gives one call with index -2 and value 0, whatever its length.
    EXPECT_EQ(u.D->Changes, (std::vector<TCall>{{-2, 0}, {-2, 0}}));
}

TEST(DMXInterface, BlackOutHidesValuesWithoutLosingThem)
{
    TUniverse u;
    u.I->SetActive(true);
    u.I->SetDMXCh(4, 200);
    u.I->SetBlackOut(true);
    u.I->SetBlackOut(true); // no change: no second call
    // DMX() returns the output, all zero during black-out, while DMXCh still reads the stored 200.
    EXPECT_EQ(u.I->DMX(), QByteArray(512, '\0'));
    EXPECT_EQ(u.I->DMXCh(4), 200);
    u.I->SetBlackOut(false);
    EXPECT_EQ(uint8_t(u.I->DMX()[4]), 200);
    // Two calls, for on and for off; the repeated on made none.
    EXPECT_EQ(u.D->BlackOutCalls, 2);
}

TEST(DMXInterface, InactiveUniverseReportsNothing)
{
    TUniverse u;
    u.I->SetDMXCh(1, 3);
    u.I->SetAllZero();
    u.I->SetDMXMaster(10);
    // Before SetActive(true), writes reach neither delegate nor listener and do not change the
    // stored channel.
    EXPECT_TRUE(u.D->Changes.empty());
    EXPECT_TRUE(u.Heard.empty());
    EXPECT_EQ(u.I->DMXCh(1), 0);
}

TEST(DMXInterface, DelegateWritesGoToTheListenerNotBack)
{
    TUniverse u;
    u.I->SetActive(true);
    {
        TDelegateUpdatingScope updating(u.I);
        u.I->SetDMXCh(2, 77);
        u.I->SetBlackOut(true);
    }
    // Inside the scope writes count as coming from the delegate: the channel reaches only the
    // listener, and black-out is passed to neither side.
    EXPECT_TRUE(u.D->Changes.empty());
    EXPECT_EQ(u.D->BlackOutCalls, 0);
    EXPECT_EQ(u.Heard, (std::vector<TCall>{{2, 77}}));
    EXPECT_FALSE(u.I->DelegateUpdating());
    // The flag is cleared when the write in between fails.
    u.I->SetOnDMXChanged([](int, uint8_t) { throw Exception(QStringLiteral("listener failed")); });
    try {
        // The scope's destructor runs while the listener's exception unwinds, which is what leaves
        // the flag cleared.
        TDelegateUpdatingScope updating(u.I);
        u.I->SetDMXCh(2, 78);
    } catch (const Exception&) {
    }
    EXPECT_FALSE(u.I->DelegateUpdating());
}

// Activating one interface deactivates the other. Each delegate gets one ChangedActive per change
// of its own state, and the registry raises one event per change of active interface.
TEST(DMXOutput, OneActiveInterfaceAndEachDelegateHearsOnce)
{
    std::shared_ptr<TDMXOutput> reg = NewDMXOutput();
    int activeEvents = 0;
    reg->OnActiveInterfaceChange = [&] { ++activeEvents; };
    Ref<TRecordingDelegate> a = Make<TRecordingDelegate>(reg);
    Ref<TRecordingDelegate> b = Make<TRecordingDelegate>(reg);
    a->Intf->SetActive(true);
    EXPECT_EQ(reg->ActiveDMXInterface(), static_cast<IDMXInterface*>(a->Intf));
    a->ActiveCalls = 0;
    activeEvents = 0;

    b->Intf->SetActive(true);
    EXPECT_FALSE(a->Intf->Active());
    EXPECT_TRUE(b->Intf->Active());
    EXPECT_EQ(reg->ActiveDMXInterface(), static_cast<IDMXInterface*>(b->Intf));
    EXPECT_EQ(a->ActiveCalls, 1);
    EXPECT_EQ(b->ActiveCalls, 1);
    EXPECT_EQ(activeEvents, 1);

    // Through the registry: the same rule from the other side.
    reg->SetActiveDMXInterface(a->Intf);
    EXPECT_TRUE(a->Intf->Active());
    EXPECT_FALSE(b->Intf->Active());
    EXPECT_EQ(a->ActiveCalls, 2);
    EXPECT_EQ(b->ActiveCalls, 2);
    reg->SetActiveDMXInterface(a->Intf);
    // Setting the already active interface again makes no call.
    EXPECT_EQ(a->ActiveCalls, 2);

    a->Intf->SetActive(false);
    // Deactivating the active interface leaves none active, and a gets its third call.
    EXPECT_EQ(reg->ActiveDMXInterface(), nullptr);
    EXPECT_EQ(a->ActiveCalls, 3);
}

TEST(DMXOutput, RemovingTheActiveInterfaceLeavesNoneActive)
{
    std::shared_ptr<TDMXOutput> reg = NewDMXOutput();
    std::vector<std::pair<IDMXNamedInterface*, TDMXInterfaceEvent>> events;
    reg->OnInterfaceChange = [&](TDMXOutput*, IDMXNamedInterface* i, TDMXInterfaceEvent e) { events.push_back({i, e}); };
    Ref<TRecordingDelegate> a = Make<TRecordingDelegate>(reg);
    IDMXNamedInterface* named = a->Intf;
    a->Intf->SetActive(true);
    EXPECT_EQ(reg->DMXInterfaceCount(), 1);
    // Dropping the last Ref destroys the delegate and its interface, which leaves the registry
    // with no interface and none active.
    a = nullptr;
    EXPECT_EQ(reg->DMXInterfaceCount(), 0);
    EXPECT_EQ(reg->ActiveDMXInterface(), nullptr);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(named, deAdded));
    EXPECT_EQ(events[1], std::make_pair(named, deRemoved));
    // Nothing active: the registry's own accessors answer empty and ignore writes.
    EXPECT_TRUE(reg->DMX().isEmpty());
    EXPECT_EQ(reg->DMXMaster(), 0);
    EXPECT_EQ(reg->DMXCh(3), 0);
    reg->SetDMX(QByteArray(512, '\1'));
}

TEST(DMXOutput, LookupsAreExactAndTheRegistryLeavesWithTheLastInterface)
{
    std::weak_ptr<TDMXOutput> weak;
    {
        std::shared_ptr<TDMXOutput> reg = NewDMXOutput();
        weak = reg;
        Ref<TRecordingDelegate> a = Make<TRecordingDelegate>(reg);
        Ref<TRecordingDelegate> b = Make<TRecordingDelegate>(reg);
        a->NameText = QStringLiteral("Stage");
        b->NameText = QStringLiteral("stage");
        b->Serial = QStringLiteral("AA-BB");
        // Name and address lookups are case-sensitive: "stage" finds only b at index 1, while
        // "STAGE" and "aa-bb" find nothing.
        EXPECT_EQ(reg->IndexOf(QStringLiteral("stage")), 1);
        EXPECT_EQ(reg->IndexOf(QStringLiteral("STAGE")), -1);
        EXPECT_EQ(reg->IndexOfAddress(QStringLiteral("AA-BB")), 1);
        EXPECT_EQ(reg->IndexOfAddress(QStringLiteral("aa-bb")), -1);
        EXPECT_EQ(reg->DMXInterfaceByName(QStringLiteral("Stage")), static_cast<IDMXNamedInterface*>(a->Intf));
        EXPECT_EQ(reg->DMXInterfaceByAddress(QStringLiteral("none")), nullptr);
        EXPECT_EQ(reg->IndexOf(static_cast<IDMXNamedInterface*>(b->Intf)), 1);
        reg->AddDMXInterface(a->Intf); // duplicates are ignored
        EXPECT_EQ(reg->DMXInterfaceCount(), 2);
        // The name is the delegate's, in both directions.
        a->Intf->SetName(QStringLiteral("Front"));
        EXPECT_EQ(a->NameText, QStringLiteral("Front"));
        EXPECT_EQ(a->Intf->HardwareID(), QStringLiteral("00-11"));
        b->Intf->SetActive(true);
        // With b active, the registry's accessors answer from b, here its default master 255.
        EXPECT_EQ(reg->DMXMaster(), 255);
        // Clearing removes both interfaces and also deactivates the active one.
        reg->DMXInterfaceClear();
        EXPECT_EQ(reg->DMXInterfaceCount(), 0);
        EXPECT_EQ(reg->ActiveDMXInterface(), nullptr);
        EXPECT_FALSE(b->Intf->Active());
        reg = nullptr;
        // The interfaces keep shared ownership of the registry, so it lives until a and b are
        // destroyed at the end of the block.
        EXPECT_FALSE(weak.expired()); // the interfaces still hold it
    }
    EXPECT_TRUE(weak.expired());
}

TEST(DMXOutput, ProgramRegistryIsSharedWhileUsed)
{
    std::shared_ptr<TDMXOutput> a = DMXOutput();
    // Each call returns the same instance while one is held.
    EXPECT_EQ(DMXOutput(), a);
}

TEST(DMXInterface, NamedInterfaceWithoutDelegateAnswersEmpty)
{
    std::shared_ptr<TDMXOutput> reg = NewDMXOutput();
    // A named interface with null delegates still joins the registry; its name and hardware ID
    // read empty and SetName is dropped.
    Ref<TDMXNamedInterface> n(DMXFactories().NewNamedInterface(nullptr, nullptr, reg));
    n->SetName(QStringLiteral("x"));
    EXPECT_EQ(n->Name(), QString());
    EXPECT_EQ(n->HardwareID(), QString());
    EXPECT_EQ(reg->DMXInterfaceCount(), 1);
    // The interfaces are answered once each (no ambiguous bases).
    Ref<TRecordingDelegate> d = Make<TRecordingDelegate>(reg);
    EXPECT_TRUE(Supports<IDMXNamedInterface>(Ref<TKanduObject>(d->Intf)));
    EXPECT_TRUE(Supports<IDMXInterface>(Ref<TKanduObject>(d->Intf)));
}

} // namespace

int main(int argc, char** argv)
{
    // The tests process Qt events, so a QCoreApplication exists before they run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
