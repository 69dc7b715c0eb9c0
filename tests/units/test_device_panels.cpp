// The presets, connection and status panels' logic on a Tarvo whose unit is a byte sink:
// what they show, what each action does to the store and the unit, the questions and their
// three answers, and copy and paste of presets and whole devices through an in-memory clipboard.
#include "device_keys.h"
#include "tarvo_panel_harness.h"

#include "app/model/connection_panels.h"
#include "app/model/presets_panel.h"
#include "core/wait_helper.h"
#include "devices/vexo_oscpreseteable.h"
#include "dsp/gains.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// An Ethernet connection (or another medium's) over the harness's server, with its own pairs
// and ports.
class TFakeConnection : public TKanduObject, public IVexo_Media_Intf, public IVexo_Media, public IVexo_Media_Intf_Ethernet {
    KANDU_OBJECT("TFakeConnection")
public:
    // IVexo_Media_Intf
    Ref<IDevice> DeviceOwner() const override { return nullptr; }
    // A fixed MAC-style address; the connection editor test expects it in the panel's MAC field.
    QString HardwareAddress() const override { return FMac; }
    void SetHardwareAddress(const QString& a) override { FMac = a; }
    bool ReceivedStrings() const override { return true; }
    void SetReceivedStrings(bool) override {}
    TMediaUserData* UserData() const override { return nullptr; }
    void SetUserData(std::unique_ptr<TMediaUserData>) override {}
    // Media returns this same object, so the medium and its interface are one object.
    Ref<IVexo_Media> Media() const override { return Ref<IVexo_Media>(const_cast<TFakeConnection*>(this)); }
    bool CanReachDevice() override { return true; }
    bool IsActive() override { return true; }
    // The harness's server, so whatever goes over this connection lands in the byte sink the tests
    // read.
    Ref<IOSCServer> OSCServer() const override { return FServer; }
    void InitFromNetwork(const TStringsData&) override {}
    void ActiveSearchForDevice(bool) override {}
    // IVexo_Media
    QString Name() const override { return FMedium; }
    void SendDiscover() override {}
    QUuid MediaIntf() const override { return IVexo_Media_Intf_Ethernet::IID; }
    QString HardwareAddressTypeName() const override { return QStringLiteral("MAC Address"); }
    // IVexo_Media_Intf_Ethernet
    int IPPairCount() const override { return 2; }
    // Indices outside 0..1 give a default pair instead of reading past the two-element array.
    TIPPair getIPPair(int i) const override { return i >= 0 && i < 2 ? Pairs[i] : TIPPair(); }
    void setIPPair(int i, const TIPPair& p) override
    {
        // Counts every write, including ones with a rejected index, so the editor test can tell
        // whether Apply wrote two pairs or none.
        ++PairWrites;
        if (i >= 0 && i < 2)
            Pairs[i] = p;
    }
    quint16 DevicePort() const override { return 9000; }
    quint16 LocalPort() const override { return Port; }
    void SetLocalPort(quint16 p) override { Port = p; }
    TIPPair IPPairUsed() override { return Pairs[Pairs[0].IsEnabled ? 0 : 1]; }

    // Public, so tests can set and inspect the pairs, port and write count directly without going
    // through the interface.
    TIPPair Pairs[2];
    quint16 Port = 10023;
    int PairWrites = 0;

protected:
    // Made through Make<TFakeConnection>(server, medium), as the harness does.
    TFakeConnection(Ref<IOSCServer> server, QString medium)
        : TKanduObject(nullptr), FServer(std::move(server)), FMedium(std::move(medium))
    {
    }

private:
    Ref<IOSCServer> FServer;
    QString FMedium;
    QString FMac = QStringLiteral("00-1A-2B-3C-4D-5E");
};

// A Tarvo on the byte sink; with a medium name, over a fake connection of that medium instead
// of the harness's plain link.
struct TPanelHarness : TTarvoPanelHarness {
    // Null unless the harness was given a medium name.
    Ref<TFakeConnection> Conn;
    // An in-memory clipboard shared by every panel built with &Clip, so copy and paste stay inside
    // the test.
    TMemoryClipboard Clip;

    explicit TPanelHarness(const QString& medium = QString())
    {
        // Without a medium, the device uses the harness's Link; with one, it uses a fake
        // connection of that medium.
        if (medium.isEmpty()) {
            T->Device()->AddHwIntf(Ref<IVexo_Media_Intf>(Link));
        } else {
            Conn = Make<TFakeConnection>(Server, medium);
            Conn->Pairs[0] = {QStringLiteral("192.168.1.20"), QStringLiteral("255.255.255.0"), QStringLiteral("0.0.0.0"), true};
            Conn->Pairs[1] = {QStringLiteral("10.0.0.7"), QStringLiteral("255.0.0.0"), QStringLiteral("0.0.0.0"), false};
            T->Device()->AddHwIntf(Ref<IVexo_Media_Intf>(Conn));
        }
    }
    double Gain2() const
    {
        const std::optional<TKeyValue> v = DeviceKeyValue(Root.get(), QStringLiteral("Outputs.Gain2.Value"));
        // -999 stands for a key the device lacks or cannot read, far from any gain the tests set.
        return v ? std::get<double>(*v) : -999;
    }
    // Output 2's gain as preset k holds it.
    double StoredGain2(int k)
    {
        // Loads the preset's stored XML into a fresh Tarvo and reads the gain there, so the live
        // device is left untouched; output 2 is index 1 of OutputGains.
        Ref<IXMLNode> info = Store->getPresets(k)->PresetInfo();
        if (!info)
            return 0; // a preset never captured holds the defaults
        Ref<TKanduObject> probe = CreateTarvo();
        auto* t = dynamic_cast<TTarvo*>(probe.get());
        LoadObjectFromXML(info, t->Content(), TPreseteable::ProgramVersion());
        return t->OutputGains()->GetGainDB(1);
    }
    void Settle()
    {
        // Waits up to 5000 ms for the store to finish its preset work, then runs pending events so
        // the panels see the resulting messages.
        WaitUntil([&] { return !Store->PresetBusy(); }, 5000);
        QCoreApplication::processEvents();
    }
    std::vector<int> IntsSentTo(const char* address) const
    {
        // The first integer parameter of each message sent to the address, in send order. These
        // are one-based preset numbers, so index 4 shows up as 5.
        std::vector<int> out;
        for (const Ref<IOSCMethod>& m : SentTo(address))
            out.push_back(m->OSCParameters(0)->AsInt());
        return out;
    }
};

// The exact question the presets panel asks before leaving a modified preset; it is compared
// verbatim.
const char* const kUnsaved = "There are unsaved changes in the current preset. Do you want to save them?";

// ---------------------------------------------------------------------------------------------
// Presets panel

TEST(PresetsPanel, FillsFromTheStoreAndFollowsItsMessages)
{
    TPanelHarness h;
    TPresetsPanel panel(&h.Clip);
    int changes = 0;
    panel.OnChanged = [&] { ++changes; };
    panel.Bind(h.Owner());
    EXPECT_TRUE(panel.Visible);
    // The Tarvo's store holds 14 presets, named Preset 1 to Preset 14 by default.
    ASSERT_EQ(panel.Items.size(), 14);
    EXPECT_EQ(panel.Items[0], "Preset 1");
    EXPECT_EQ(panel.Items[13], "Preset 14");
    EXPECT_EQ(panel.Selected, 0);
    EXPECT_FALSE(panel.LivePressed);
    EXPECT_TRUE(panel.ExecuteEnabled);
    EXPECT_FALSE(panel.LiveGroupEnabled) << "not connected";
    EXPECT_TRUE(panel.StoreEnabled);

    // The unit reports a rename and the executing preset.
    h.Server->OSCReceiveBytes(AnswerBytes(OSCPresets::SetName, {int32_t(3), QStringLiteral("Hall")}));
    h.Server->OSCReceiveBytes(AnswerBytes(OSCPresets::Exec, {int32_t(3)}));
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.Items[2], "Hall");
    EXPECT_EQ(panel.Selected, 2);
    EXPECT_EQ(panel.LastExecutedText, "Last Executed Preset: Hall (3)");

    // Edit mode selects the edited preset on a refill.
    h.Store->SetLiveAndEditPreset(false, 5);
    EXPECT_EQ(panel.Selected, 5);

    // The store lock of the password flags; the live group follows the connection.
    h.T->Device()->SetPasswordFlags(PasswordFlagStoreLocked);
    EXPECT_FALSE(panel.StoreEnabled);
    h.T->Device()->SetPasswordFlags(0);
    EXPECT_TRUE(panel.StoreEnabled);
    h.AnswerEverything();
    ASSERT_TRUE(h.T->Device()->Connect());
    EXPECT_TRUE(panel.LiveGroupEnabled);
    h.T->Device()->Disconnect();
    EXPECT_FALSE(panel.LiveGroupEnabled);
    // OnChanged must have fired at least once across these updates; its exact count is not fixed.
    EXPECT_GT(changes, 0);

    // Unbound: no selection, and the old owner's messages no longer arrive.
    panel.Bind(nullptr);
    EXPECT_EQ(panel.Selected, -1);
    // A rename after unbinding must not reach the panel, so Items keeps the default name.
    h.Store->getPresets(0)->SetName(QStringLiteral("Late"));
    EXPECT_EQ(panel.Items[0], "Preset 1");
}

TEST(PresetsPanel, PreferencesValidateTheFixedPreset)
{
    TPanelHarness h;
    TPresetsPanel panel;
    panel.Bind(h.Owner());
    struct TCase {
        TPresetsPanel::TOnStartChoice Choice;
        const char* Text;
        int Stored; // expected OnStartPreset afterwards; 99 = unchanged (refused)
        const char* Message;
    } const cases[] = {
        {TPresetsPanel::osFixed, "14", 13, nullptr},
        {TPresetsPanel::osFixed, "1", 0, nullptr},
        {TPresetsPanel::osFixed, "15", 99, "Preset out of range. Check the preset selected"},
        {TPresetsPanel::osFixed, "0", 99, "Preset out of range. Check the preset selected"},
        {TPresetsPanel::osFixed, "-3", 99, "Preset out of range. Check the preset selected"},
        {TPresetsPanel::osFixed, "abc", 99, "Invalid preset. Please check the data."},
        {TPresetsPanel::osFixed, "", 99, "Invalid preset. Please check the data."},
        {TPresetsPanel::osFixed, "2.5", 99, "Invalid preset. Please check the data."},
        {TPresetsPanel::osLastLive, "abc", -2, nullptr},
        {TPresetsPanel::osLastExecuted, "", -1, nullptr},
    };
    // Each case starts from a stored 7, so a refused input shows up as an unchanged value. A
    // stored value is zero-based: text "14" stores 13 and "1" stores 0. The last-live and
    // last-executed choices store -2 and -1 whatever the text.
    for (const TCase& c : cases) {
        h.Store->SetOnStartPreset(7);
        panel.OpenPreferences();
        h.P.Messages.clear();
        const bool ok = panel.ChangePreferences(c.Choice, QString::fromLatin1(c.Text));
        EXPECT_EQ(ok, c.Stored != 99) << c.Text;
        EXPECT_EQ(h.Store->OnStartPreset(), c.Stored == 99 ? 7 : c.Stored) << c.Text;
        EXPECT_EQ(h.P.Messages, c.Message ? QStringList{QString::fromLatin1(c.Message)} : QStringList()) << c.Text;
        // A refused input keeps the preferences sub-panel open for correction; an accepted one
        // closes it.
        EXPECT_EQ(panel.SubPanel, ok ? TPresetsPanel::spNone : TPresetsPanel::spPreferences) << c.Text;
    }

    // Reopening shows the stored value.
    struct {
        int OnStart;
        TPresetsPanel::TOnStartChoice Choice;
        const char* Text;
    } const shown[] = {{-2, TPresetsPanel::osLastLive, nullptr}, {4, TPresetsPanel::osFixed, "5"},
                       {-1, TPresetsPanel::osLastExecuted, nullptr}, {13, TPresetsPanel::osFixed, "14"}};
    // Reading back reverses the mapping: 4 shows as "5", 13 as "14", and -2 and -1 select their
    // choices without fixed text.
    for (const auto& s : shown) {
        h.Store->SetOnStartPreset(s.OnStart);
        panel.OpenPreferences();
        EXPECT_EQ(panel.OnStartChoice, s.Choice) << s.OnStart;
        if (s.Text)
            EXPECT_EQ(panel.FixedPresetText, s.Text) << s.OnStart;
    }
}

TEST(PresetsPanel, LeavingAModifiedPresetAsksOnceAndActsOnEachAnswer)
{
    struct TCase {
        TPromptAnswer Answer;
        bool Switches;
        bool OldPresetHoldsTheChange;
    } const cases[] = {
        {TPromptAnswer::Yes, true, true},
        {TPromptAnswer::No, true, false},
        {TPromptAnswer::Closed, false, false},
        {TPromptAnswer::Cancel, false, false},
    };
    // A fresh harness for each answer, so the state left by one case cannot leak into the next.
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Answer));
        TPanelHarness h;
        TPresetsPanel panel;
        panel.Bind(h.Owner());
        h.Store->SetLiveAndEditPreset(false, 2);
        h.Settle();
        // Edit preset index 2 is modified by a gain write before another preset is chosen, which
        // is what makes the panel ask.
        ASSERT_EQ(h.Set({{QStringLiteral("Outputs.Gain2.Value"), -7.5}}), QString());
        ASSERT_TRUE(h.Store->PresetCurrent() && dynamic_cast<IInstance*>(h.Store->PresetCurrent()->PresetInstance())->GetModified());
        h.P.Answers = {c.Answer};
        h.Sent.clear();

        panel.Choose(6);
        // The choice completes asynchronously, so the test waits until ChoicePending clears before
        // checking where the store ended up.
        ASSERT_TRUE(WaitUntil([&] { return !panel.ChoicePending(); }, 2000) == wrDone);
        h.Settle();
        EXPECT_EQ(h.P.Questions, QStringList{kUnsaved});
        EXPECT_EQ(h.Store->EditPreset(), c.Switches ? 6 : 2);
        EXPECT_EQ(panel.Selected, c.Switches ? 6 : 2);
        // Yes saves -7.5 into preset index 2; No, Closed and Cancel leave that preset's stored
        // gain as it was.
        EXPECT_EQ(std::abs(h.StoredGain2(2) + 7.5) < 1e-5, c.OldPresetHoldsTheChange);
        // Yes stores preset 3 on the unit before preset 7 is loaded into the edit buffer.
        std::vector<QString> order;
        for (const Ref<IOSCMethod>& m : h.AllSent())
            if (Addr(m) == "/presets/edit/store" || Addr(m) == "/presets/setStatus")
                order.push_back(Addr(m));
        std::vector<QString> want;
        if (c.OldPresetHoldsTheChange)
            want.push_back(QStringLiteral("/presets/edit/store"));
        if (c.Switches)
            want.push_back(QStringLiteral("/presets/setStatus"));
        EXPECT_EQ(order, want);
        if (!c.Switches) {
            // Kept: the edit and its unsaved state.
            EXPECT_NEAR(h.Gain2(), -7.5, 1e-5);
            EXPECT_TRUE(dynamic_cast<IInstance*>(h.Store->PresetCurrent()->PresetInstance())->GetModified());
        }
    }
}

TEST(PresetsPanel, LiveModeToggleShowsTheStoresModeWhenKept)
{
    TPanelHarness h;
    TPresetsPanel panel;
    panel.Bind(h.Owner());
    // The gain write leaves the edited preset modified, so switching to live mode asks first.
    ASSERT_EQ(h.Set({{QStringLiteral("Outputs.Gain2.Value"), -3.0}}), QString());

    // Closing the question keeps edit mode, and the toggle shows it.
    h.P.Answers = {TPromptAnswer::Closed};
    panel.ToggleLive(true);
    EXPECT_FALSE(h.Store->LiveMode());
    EXPECT_FALSE(panel.LivePressed);
    EXPECT_TRUE(panel.ExecuteEnabled);

    // No: live, and the live state is read from the unit.
    h.P.Answers = {TPromptAnswer::No};
    h.Sent.clear();
    panel.ToggleLive(true);
    EXPECT_TRUE(h.Store->LiveMode());
    EXPECT_TRUE(panel.LivePressed);
    EXPECT_FALSE(panel.ExecuteEnabled);
    h.Settle();
    ASSERT_FALSE(h.SentTo("/presets/get").empty());
    // After entering live mode, parameter 1 of the first /presets/get must be true.
    EXPECT_TRUE(h.SentTo("/presets/get").front()->OSCParameters(1)->AsBool());

    // Leaving live mode never asks.
    h.P.Questions.clear();
    panel.ToggleLive(false);
    EXPECT_FALSE(h.Store->LiveMode());
    EXPECT_TRUE(h.P.Questions.isEmpty());
}

TEST(PresetsPanel, ActionsReachTheUnit)
{
    TPanelHarness h;
    TPresetsPanel panel;
    panel.Bind(h.Owner());

    // Execute (edit mode): the chosen preset, then live.
    panel.Choose(4);
    ASSERT_TRUE(WaitUntil([&] { return !panel.ChoicePending(); }, 2000) == wrDone);
    h.Settle();
    h.Sent.clear();
    panel.Execute();
    // The chosen index 4 goes out as 5.
    EXPECT_EQ(h.IntsSentTo("/presets/edit/exec"), std::vector<int>{5});
    h.Settle();
    EXPECT_TRUE(h.Store->LiveMode());
    // After execution the store is live, so Execute is disabled.
    EXPECT_FALSE(panel.ExecuteEnabled);

    // In live mode a choice loads nothing; Store copies the live state into the chosen preset.
    h.Sent.clear();
    panel.Choose(8);
    EXPECT_FALSE(panel.ChoicePending());
    // Events are processed for a short while so that a deferred load would have time to appear
    // before the checks that none happened.
    PauseProcessingEvents(20);
    EXPECT_EQ(h.Store->EditPreset(), 4);
    EXPECT_TRUE(h.SentTo("/presets/setStatus").empty());
    ASSERT_EQ(h.Set({{QStringLiteral("Outputs.Gain2.Value"), -4.25}}), QString());
    panel.StorePreset();
    // Storing in live mode targets the chosen index 8, sent as 9, and captures the -4.25 gain into
    // that preset.
    EXPECT_EQ(h.IntsSentTo("/presets/live/store"), std::vector<int>{9});
    EXPECT_NEAR(h.StoredGain2(8), -4.25, 1e-5);

    // Push, Pop (then the live state is read again), Refresh Live.
    h.Settle();
    h.Sent.clear();
    panel.Push();
    panel.Pop();
    h.Settle();
    panel.RefreshLive();
    h.Settle();
    EXPECT_EQ(h.SentTo("/presets/live/push").size(), 1u);
    EXPECT_EQ(h.SentTo("/presets/live/pop").size(), 1u);
    // Two gets: one from Pop re-reading the live state and one from RefreshLive, so Push adds
    // none.
    EXPECT_EQ(h.SentTo("/presets/get").size(), 2u);

    // Change Name renames the selected preset on the unit too.
    panel.OpenChangeName();
    EXPECT_EQ(panel.SubPanel, TPresetsPanel::spChangeName);
    // The name goes to the selected preset, index 8 after the live-mode choice above, both locally
    // and as the second parameter of the setName message.
    panel.ChangeName(QStringLiteral("Foyer"));
    EXPECT_EQ(panel.SubPanel, TPresetsPanel::spNone);
    EXPECT_EQ(h.Store->getPresets(8)->Name(), "Foyer");
    EXPECT_EQ(panel.Items[8], "Foyer");
    ASSERT_EQ(h.SentTo("/presets/edit/setName").size(), 1u);
    EXPECT_EQ(h.SentTo("/presets/edit/setName")[0]->OSCParameters(1)->AsString(), "Foyer");
}

// A device with a plain store of three presets whose content copies and pastes itself; its
// load takes "Value" before it finds "Other" missing, as a real load can fail part way.
class TPasteContent : public TKanduObject, public IXMLEdit {
    KANDU_OBJECT("TPasteContent")
public:
    // Both values are saved. Loading sets Value first and then throws if Other is absent, leaving
    // Value changed; this is the partial load the paste test feeds it.
    int Value = 0, Other = 0;
    IPresetInstance* Instance = nullptr;
    void SaveToXML(const Ref<IXMLNode>& n) override
    {
        n->AddAttribute(QStringLiteral("Value"))->SetAsInt(Value);
        n->AddAttribute(QStringLiteral("Other"))->SetAsInt(Other);
    }
    void LoadFromXML(const Ref<IXMLNode>& n, const TVersion&) override
    {
        if (Ref<IXMLAttribute> v = n->Attribute(QStringLiteral("Value")))
            Value = v->AsInt();
        Ref<IXMLAttribute> o = n->Attribute(QStringLiteral("Other"));
        if (!o)
            throw EXMLError(QStringLiteral("Other missing"));
        Other = o->AsInt();
    }
    // The format under which Copy puts this content on the clipboard and Paste looks for it.
    TClipboardFormat getClipBoardFormat() const override { return QStringLiteral("CF_TestPreset"); }
    TClipboardFormat RenewClipboardFormat(const QString& name) override { return name; }

protected:
    explicit TPasteContent(const Ref<IMsgServer>& owner)
    {
        // Registers this content as a preset instance on the owner's message server and keeps a
        // raw pointer so the device can hand it to its presets.
        Instance = CreatePresetInstance(this, owner, NewMsgServer()).get();
    }
};

class TPasteDevice : public TKanduObject {
    KANDU_OBJECT("TPasteDevice")
public:
    Ref<IMsgServer> Server = NewMsgServer();
    IInstance* Instance = nullptr;
    IPreseteable* Store = nullptr;
    Ref<TPasteContent> Content;

protected:
    TPasteDevice()
    {
        Instance = CreateInstance(this, Server).get();
        // Slots 0 to 3 all share the one content instance, so capturing any of them saves the
        // current content.
        Store = CreatePreseteable(this, Server, 3).get();
        Content = Make<TPasteContent>(Server);
        Instance->AddChild(Content->Query<IInstance>());
        for (int i = 0; i <= 3; ++i)
            Store->getPresets(i)->SetPresetInstance(dynamic_cast<IKanduFullUpdate*>(Content->Instance));
    }
};

// A plain object that holds the download count and serves as the owner key for registering and
// unregistering the handler.
class TCounter : public TKanduObject {
    KANDU_OBJECT("TCounter")
public:
    int Count = 0;

protected:
    TCounter() : TKanduObject(nullptr) {}
};

TEST(PresetsPanel, PasteReplacesThePresetOnlyFromReadableData)
{
    // With no harness, this test connects capture and installs the prompt itself, and undoes both
    // at the end.
    ConnectPresetCapture();
    TScriptedPrompt prompt;
    SetPrompt(&prompt);
    Ref<TPasteDevice> d = Make<TPasteDevice>();
    Ref<TCounter> downloads = Make<TCounter>();
    // Counts download requests, which the test treats as the preset being sent to the unit. The
    // handler is registered under the counter so it can be removed before the counter goes.
    d->Server->RegisterMsgHandler(
        MsgPresetDownloadRequest, [&](IMsgServer&, const QUuid&, void*, const TMsgParams&) { ++downloads->Count; },
        downloads.get());
    TMemoryClipboard clip;
    TPresetsPanel panel(&clip);
    panel.Bind(d->Instance);
    // The clipboard holds nothing yet, so Paste is disabled.
    EXPECT_FALSE(panel.PasteEnabled);

    d->Content->Value = 7;
    d->Content->Other = 1;
    panel.Copy();
    ASSERT_TRUE(clip.HasFormat(QStringLiteral("CF_TestPreset")));
    const QByteArray good = clip.Data(QStringLiteral("CF_TestPreset"));
    EXPECT_TRUE(panel.PasteEnabled);

    // Unreadable, partly loadable, or another object's data: the preset stays as it was.
    Ref<IXMLNode> partial = NewXMLNode();
    partial->AddAttribute(QStringLiteral("Class"))->SetAsStr(QStringLiteral("TPasteContent"));
    partial->AddAttribute(QStringLiteral("Value"))->SetAsInt(99);
    // Complete attributes under another Class, so the data must be rejected as another object's.
    Ref<IXMLNode> other = NewXMLNode();
    other->AddAttribute(QStringLiteral("Class"))->SetAsStr(QStringLiteral("TGains"));
    other->AddAttribute(QStringLiteral("Value"))->SetAsInt(98);
    other->AddAttribute(QStringLiteral("Other"))->SetAsInt(98);
    // The content is changed to 3 after copying, so any paste that took even partial effect would
    // show as a value other than 3.
    d->Content->Value = 3;
    // The second input is the good copy with its last 9 bytes cut off.
    for (const QByteArray& bytes : {QByteArray("garbage"), good.left(good.size() - 9), partial->SaveToBytes(), other->SaveToBytes()}) {
        clip.SetBytes(QStringLiteral("CF_TestPreset"), bytes);
        prompt.Messages.clear();
        panel.Paste();
        EXPECT_EQ(d->Content->Value, 3);
        EXPECT_EQ(d->Content->Other, 1);
        // Each refusal shows exactly one message and sends nothing to the unit.
        EXPECT_EQ(prompt.Messages.size(), 1);
        EXPECT_EQ(downloads->Count, 0);
    }

    // Good data: loaded, sent to the unit, and captured into the edited preset.
    clip.SetBytes(QStringLiteral("CF_TestPreset"), good);
    panel.Paste();
    EXPECT_EQ(d->Content->Value, 7);
    EXPECT_EQ(downloads->Count, 1);
    Ref<IXMLNode> stored = d->Store->getPresets(0)->PresetInfo();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Attribute(QStringLiteral("Value"))->AsInt(), 7);
    // Capturing after the paste leaves the content marked unmodified.
    EXPECT_FALSE(d->Content->Instance->GetModified());

    // Unbind and drop the handler before the locals go, and clear the global prompt and capture
    // slot so later tests see neither.
    panel.Bind(nullptr);
    d->Server->UnregisterMsgOwner(downloads.get());
    SetPrompt(nullptr);
    PresetCaptureSlot() = nullptr;
}

TEST(PresetsPanel, TarvoPresetCopiesAndPastesThroughTheUnit)
{
    TPanelHarness h;
    TPresetsPanel panel(&h.Clip);
    panel.Bind(h.Owner());
    ASSERT_EQ(h.Set({{QStringLiteral("Outputs.Gain2.Value"), -5.0}}), QString());
    panel.Copy();
    ASSERT_TRUE(h.Clip.HasFormat(QStringLiteral("Preset_Tarvo")));
    EXPECT_TRUE(panel.PasteEnabled);
    const QByteArray copy = h.Clip.Data(QStringLiteral("Preset_Tarvo"));

    ASSERT_EQ(h.Set({{QStringLiteral("Outputs.Gain2.Value"), -1.0}}), QString());
    // Half the copy cannot be read, so the paste is refused with one message, the -1 gain stays
    // and no gain message is sent.
    h.Clip.SetBytes(QStringLiteral("Preset_Tarvo"), copy.left(copy.size() / 2));
    h.Sent.clear();
    panel.Paste();
    EXPECT_NEAR(h.Gain2(), -1.0, 1e-5);
    EXPECT_EQ(h.P.Messages.size(), 1);
    EXPECT_TRUE(h.SentTo("/out2/gain").empty());

    h.Clip.SetBytes(QStringLiteral("Preset_Tarvo"), copy);
    panel.Paste();
    EXPECT_NEAR(h.Gain2(), -5.0, 1e-5);
    EXPECT_NEAR(h.StoredGain2(0), -5.0, 1e-5) << "captured into the edited preset";
    ASSERT_FALSE(h.SentTo("/out2/gain").empty()) << "the whole preset went to the unit";
    // The last /out2/gain message carries the pasted -5 in parameter 1.
    EXPECT_NEAR(h.SentTo("/out2/gain").back()->OSCParameters(1)->AsFloat(), -5.0, 1e-4);
}

// ---------------------------------------------------------------------------------------------
// Connection editor

TEST(ConnectionEditPanel, FillsAppliesAndRefusesBadFieldsWholly)
{
    // With the Ethernet fake, the fields come from its pairs, ports and MAC: pair 0 fills the
    // automatic fields and pair 1 the manual ones.
    TPanelHarness h(QStringLiteral("Ethernet"));
    TConnectionEditPanel panel;
    panel.Bind(h.Owner());
    EXPECT_EQ(panel.IPAuto, "192.168.1.20");
    EXPECT_EQ(panel.SNMaskAuto, "255.255.255.0");
    EXPECT_TRUE(panel.EnableAutoIP);
    EXPECT_EQ(panel.IPManual, "10.0.0.7");
    EXPECT_EQ(panel.SNMaskManual, "255.0.0.0");
    EXPECT_EQ(panel.LocalPort, "10023");
    EXPECT_EQ(panel.ForeignPort, "9000");
    EXPECT_EQ(panel.MAC, "00-1A-2B-3C-4D-5E");

    const QString changed = QStringLiteral("IP / Subnet mask changed! Please, restart your device in order to take effect the changes.");
    struct TCase {
        const char *Ip, *Mask, *Port;
        bool Applied;
        const char* Message; // nullptr: the change notice
    } const cases[] = {
        {"192.168.5.9", "255.255.0.0", "10500", true, nullptr},
        {"192.168.1.300", "255.255.255.0", "10500", false, "Invalid IP or subnet mask."},
        {"192.168.1", "255.255.255.0", "10500", false, "Invalid IP or subnet mask."},
        {"192.168.5.9", "255.0.255.0", "10500", false, "Invalid IP or subnet mask."},
        {"192.168.5.9", "255.255.0.0", "abc", false, "Invalid local port: abc"},
        {"192.168.5.9", "255.255.0.0", "70000", false, "Invalid local port: 70000"},
        {"192.168.5.9", "255.255.0.0", "-1", false, "Invalid local port: -1"},
        {"192.168.5.9", "255.255.0.0", "", false, "Invalid local port: "},
        {"172.16.0.1", "255.240.0.0", "0", true, nullptr},
    };
    // Each case takes a snapshot of the connection, so a refused Apply can be shown to leave the
    // pairs, port and write count exactly as they were.
    for (const TCase& c : cases) {
        const TIPPair before0 = h.Conn->Pairs[0], before1 = h.Conn->Pairs[1];
        const quint16 port = h.Conn->Port;
        const int writes = h.Conn->PairWrites;
        panel.IPManual = QString::fromLatin1(c.Ip);
        panel.SNMaskManual = QString::fromLatin1(c.Mask);
        panel.LocalPort = QString::fromLatin1(c.Port);
        // Manual mode: an accepted Apply disables pair 0 and writes the manual fields into pair 1.
        panel.EnableAutoIP = false;
        h.P.Messages.clear();
        EXPECT_EQ(panel.Apply(), c.Applied) << c.Ip << " " << c.Mask << " " << c.Port;
        EXPECT_EQ(h.P.Messages, QStringList{c.Message ? QString::fromLatin1(c.Message) : changed}) << c.Ip;
        if (c.Applied) {
            EXPECT_EQ(h.Conn->Pairs[1].IP, c.Ip);
            EXPECT_EQ(h.Conn->Pairs[1].SubnetMask, c.Mask);
            EXPECT_FALSE(h.Conn->Pairs[0].IsEnabled);
            EXPECT_EQ(h.Conn->Port, QString::fromLatin1(c.Port).toUShort());
            // Apply writes both pairs, so PairWrites rises by 2.
            EXPECT_EQ(h.Conn->PairWrites, writes + 2);
            // Pair 0 is re-enabled so the next case starts from the same state.
            h.Conn->Pairs[0].IsEnabled = true;
        } else {
            EXPECT_EQ(h.Conn->Pairs[0], before0) << c.Ip;
            EXPECT_EQ(h.Conn->Pairs[1], before1) << c.Ip;
            EXPECT_EQ(h.Conn->Port, port) << c.Ip;
            EXPECT_EQ(h.Conn->PairWrites, writes) << c.Ip;
        }
    }

    // Leaving a field drops what was not confirmed.
    panel.IPManual = QStringLiteral("1.2.3.4");
    panel.LocalPort = QStringLiteral("1");
    panel.LeaveField();
    EXPECT_EQ(panel.IPManual, h.Conn->Pairs[1].IP);
    EXPECT_EQ(panel.LocalPort, QString::number(h.Conn->Port));

    // The check box applies at once.
    h.P.Messages.clear();
    // Pair 0 was re-enabled after the last case, so unchecking writes it as disabled and shows the
    // restart notice.
    panel.SetEnableAutoIP(false);
    EXPECT_FALSE(h.Conn->Pairs[0].IsEnabled);
    EXPECT_EQ(h.P.Messages, QStringList{changed});
}

TEST(ConnectionEditPanel, DeviceClipboardFormatsByTypeCode)
{
    struct {
        int Type;
        const char* Format;
    } const cases[] = {{4, "PlandekDevice4"}, {0x85, "PlandekDevice5"}, {1, "PlandekDevice1"}, {51, "PlandekDevice51"},
                       {0xB3, "PlandekDevice51"}, {0, ""}, {52, ""}, {0x80, ""}, {0x7F, ""}, {241, ""}};
    // The table expects 0x85 to share the format of 5 and 0xB3 that of 51, and expects 0, 52,
    // 0x80, 0x7F and 241 to give an empty format.
    for (const auto& c : cases)
        EXPECT_EQ(DeviceClipboardFormat(TVexoDeviceType(c.Type)), QString::fromLatin1(c.Format)) << c.Type;

    // A device whose code names no format can be neither copied nor pasted.
    Ref<TKanduObject> test = CreateTestProcessor();
    TMemoryClipboard clip;
    TConnectionEditPanel panel(&clip);
    // The test processor's device has no clipboard format, so Copy is disabled.
    panel.Bind(Supports<IInstance>(test).get());
    EXPECT_FALSE(panel.CopyEnabled);
    panel.CopyDevice();
    EXPECT_FALSE(clip.HasFormat(QStringLiteral("PlandekDevice113")));

    TPanelHarness h;
    TConnectionEditPanel tarvo(&h.Clip);
    tarvo.Bind(h.Owner());
    EXPECT_TRUE(tarvo.CopyEnabled);
    // The Tarvo can be copied, but the shared clipboard is still empty, so Paste is off.
    EXPECT_FALSE(tarvo.PasteEnabled);
}

TEST(ConnectionEditPanel, PasteDeviceReplacesOnlyFromAReadableClipboard)
{
    TPanelHarness h;
    h.AnswerEverything();
    TConnectionEditPanel panel(&h.Clip);
    panel.Bind(h.Owner());
    const QString format = QStringLiteral("PlandekDevice4");

    // A source device with a different gain, copied.
    TPanelHarness src;
    ASSERT_EQ(src.Set({{QStringLiteral("Outputs.Gain2.Value"), -11.0}}), QString());
    src.Store->PresetCurrent()->CaptureInstance();
    TConnectionEditPanel srcPanel(&h.Clip);
    srcPanel.Bind(src.Owner());
    srcPanel.CopyDevice();
    SetPrompt(&h.P); // the source harness installed its own
    ASSERT_TRUE(h.Clip.HasFormat(format));
    const QByteArray good = h.Clip.Data(format);
    // The copy came through another panel, so this panel is told to re-read the clipboard.
    panel.UpdateClipboardState();
    EXPECT_TRUE(panel.PasteEnabled);

    // Damaged data in the device's format: nothing changes and the device stays connected.
    QByteArray truncated = good.left(good.size() / 2);
    Ref<IXMLNode> other = NewXMLNode();
    other->AddAttribute(QStringLiteral("Class"))->SetAsStr(QStringLiteral("TGains"));
    // Four damaged inputs: not XML, half of a good copy, nothing, and a node of another Class.
    const QByteArray broken[] = {QByteArray("not xml at all"), truncated, QByteArray(), other->SaveToBytes()};
    for (const QByteArray& bytes : broken) {
        // The device is connected before each try, so the test can show that a refused paste
        // neither disconnects nor deletes it on the unit.
        ASSERT_TRUE(h.T->Device()->Connect());
        const QString xml = h.Xml();
        h.Clip.SetBytes(format, bytes);
        // The confirmation is answered Yes, so any refusal must come from reading the data rather
        // than from the prompt.
        h.P.Answers = {TPromptAnswer::Yes};
        h.P.Messages.clear();
        h.Sent.clear();
        EXPECT_FALSE(panel.PasteDevice());
        EXPECT_TRUE(h.T->Device()->IsConnected());
        EXPECT_EQ(h.Xml(), xml);
        EXPECT_EQ(h.P.Messages.size(), 1);
        EXPECT_TRUE(h.P.Messages.value(0).startsWith("The clipboard does not hold a valid device"));
        EXPECT_TRUE(h.SentTo("/osc/disconnect").empty() && h.SentTo("/osc/del").empty());
    }

    // Cancel changes nothing.
    h.Clip.SetBytes(format, good);
    const QString xml = h.Xml();
    h.P.Answers = {TPromptAnswer::Cancel};
    EXPECT_FALSE(panel.PasteDevice());
    EXPECT_EQ(h.Xml(), xml);
    EXPECT_EQ(h.P.Questions.last(), "This will replace all the device settings with the project device's ones. Are you sure?");

    // OK: the copy's settings, then every preset written to the unit.
    h.P.Answers = {TPromptAnswer::Yes};
    h.Sent.clear();
    // Yes replaces the settings: preset index 0 then holds the source's -11, and the device stays
    // connected.
    EXPECT_TRUE(panel.PasteDevice());
    EXPECT_NEAR(h.StoredGain2(0), -11.0, 1e-5);
    EXPECT_TRUE(h.T->Device()->IsConnected());
    h.Settle();
    EXPECT_FALSE(h.SentTo("/out2/gain").empty());
    EXPECT_NEAR(h.Gain2(), -11.0, 1e-5) << "the edited preset shows the pasted settings";
}

// ---------------------------------------------------------------------------------------------
// Connection status

TEST(ConnectionInfoPanel, StatusIpAndSynchro)
{
    struct {
        const char* Medium;
        bool Connect;
        const char* Ip;
    } const cases[] = {{"Ethernet", true, "192.168.1.20"}, {"Ethernet", false, "NOT CONNECTED"}, {"USB", true, "NOT CONNECTED"}};
    for (const auto& c : cases) {
        TPanelHarness h(QString::fromLatin1(c.Medium));
        h.AnswerEverything();
        TConnectionInfoPanel panel;
        panel.Bind(h.Owner());
        if (c.Connect)
            ASSERT_TRUE(h.T->Device()->Connect());
        EXPECT_EQ(panel.IPText, c.Ip) << c.Medium << c.Connect;
        // The status text and colour must equal the shared helpers' values for whatever state the
        // device reached.
        EXPECT_EQ(panel.StatusText, DeviceStateText(Ref<IDevice>(h.T->Device())));
        EXPECT_EQ(panel.StatusColor, DeviceStateColor(Ref<IDevice>(h.T->Device())));
    }

    // A device with a serial whose presets differ from the program's shows the strip; Local
    // writes every preset, then the strip and the small panel go.
    TPanelHarness h(QStringLiteral("Ethernet"));
    h.AnswerEverything();
    // Gives the device a hardware address from the network; the check below expects it to end up
    // with a serial number.
    h.T->Device()->RefreshFromNetwork({{QStringLiteral("hard_addr"), QStringLiteral("00-1A-2B-3C-4D-5E")}});
    ASSERT_TRUE(h.T->Device()->Connect());
    h.Settle();
    // The time stamp is set after settling and before binding, so the panel sees the lost
    // synchronisation when it binds.
    h.T->Device()->SetTimeStamp(12345);
    TConnectionInfoPanel panel;
    panel.Bind(h.Owner());
    ASSERT_FALSE(h.T->Device()->SerialNumber().isEmpty());
    EXPECT_TRUE(panel.LostSynchro);
    panel.ToggleReSynch(true);
    EXPECT_TRUE(panel.ReSynchOpen);
    // The strip closes at once, but LostSynchro clears only after the writes settle and Refresh
    // re-reads the state.
    panel.SynchronizeToDevice();
    EXPECT_FALSE(panel.ReSynchOpen);
    h.Settle();
    panel.Refresh();
    EXPECT_FALSE(panel.LostSynchro);
}

} // namespace

int main(int argc, char** argv)
{
    // The application object is made first, because the tests process events and wait on it.
    QCoreApplication app(argc, argv);
    return RunTarvoPanelTests(argc, argv);
}
