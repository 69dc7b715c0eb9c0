// The OSC text forms for outside controllers, the command editor's table and the command list.
#include "app/model/osc_ascii.h"

#include "osc/intf_osc.h"

#include <gtest/gtest.h>

namespace {

// A processing block's command: a hidden leading live-or-edit flag, then the visible values.
const TOSCMethodFootprint GainFootprint{"/out*/gain", "TfFF", "Output Gain", "Output channel gain",
                                        "LiveMode;Value;Muted;Inverted", "Live or Edit;Gain in dB;Mute;Polarity",
                                        "oh;m;m;m", "Channel", "Output Channel"};
const TOSCMethodFootprint NameFootprint{"/name", "s", "Set Name", "The unit's name", "Text", "New name"};
const TOSCMethodFootprint* const Footprints[] = {&NameFootprint, &GainFootprint};

Ref<IOSCMethod> make(const TOSCMethodFootprint& fp, const QStringList& names = {})
{
    Ref<IOSCMethod> m = NewOSCMethod();
    m->FromFootprint(fp, names);
    return m;
}

} // namespace

TEST(OSCTools, SerialFraming)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "#\\"},
        {"//out2/gain;f;3.50;", "#//out2/gain;f;3.50;\\"},
        {"a#b", "#a##b\\"},
        {"a\\b", "#a#\\b\\"},
        {"##", "#####\\"},
        {"x0x41y", "#x0x41y\\"},            // a hex unit copied as it is
        {"x0x23y", "#x0x230x23y\\"},        // the unit's byte is "#"
        {"x0x5cy", "#x0x230x5cy\\"},        // "\" in either case of digits
        {"x0x5Cy", "#x0x230x5Cy\\"},
        {"x0x", "#x0x\\"},                  // marker at the end
        {"x0x4", "#x0x4\\"},                // one digit only
        {"0x4#", "#0x4##\\"},               // one digit, then a control character
        {"0xg1", "#0xg1\\"},                // not a hex digit
        {"0x0x23", "#0x0x230x23\\"},        // not a unit, then a unit
    };
    for (const auto& c : cases)
        EXPECT_EQ(OSCSerialFrame(QByteArray(c.in), "0x"), QByteArray(c.out)) << c.in;
    // Another marker, and none.
    EXPECT_EQ(OSCSerialFrame("$23#", "$"), QByteArray("#$23$23##\\"));
    EXPECT_EQ(OSCSerialFrame("0x23", ""), QByteArray("#0x23\\"));
}

TEST(OSCTools, EditorTableSkipsHiddenArguments)
{
    Ref<IOSCMethod> m = make(GainFootprint, {"1"});
    m->OSCParameters(0)->SetAsBool(true); // the hidden flag
    std::vector<TOSCEditorRow> rows = OSCEditorRows(*m);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Name, QStringLiteral("Channel"));
    EXPECT_EQ(rows[0].Description, QStringLiteral("Output Channel"));
    EXPECT_EQ(rows[0].Type, QStringLiteral("Range (number, [first-last], [first-last, another])"));
    EXPECT_EQ(rows[1].Name, QStringLiteral("Value"));
    EXPECT_EQ(rows[2].Name, QStringLiteral("Muted"));

    // The first visible argument's row changes that argument, not the hidden flag before it.
    OSCEditorWriteBack(*m, {QStringLiteral("3"), QStringLiteral("-6.5"), rows[2].Value, rows[3].Value});
    EXPECT_EQ(m->OSCNameParametersValueTx(0), QStringLiteral("3"));
    EXPECT_FLOAT_EQ(m->OSCParameters(1)->AsFloat(), -6.5f);
    EXPECT_TRUE(m->OSCParameters(0)->AsBool());
    const TOSCAsciiForms forms = OSCAsciiForms(m.get(), "0x");
    EXPECT_EQ(forms.Ethernet, QByteArray("//out3/gain;fFF;-6.50;"));
    EXPECT_EQ(forms.Serial, QByteArray("#//out3/gain;fFF;-6.50;\\"));

    // A value the type refuses leaves the old one; fewer rows change fewer values.
    OSCEditorWriteBack(*m, {QStringLiteral("3"), QStringLiteral("loud")});
    EXPECT_FLOAT_EQ(m->OSCParameters(1)->AsFloat(), -6.5f);

    EXPECT_EQ(OSCEditorFootprintIndex(m.get(), Footprints, 2), 1);
    EXPECT_EQ(OSCEditorFootprintIndex(make(NameFootprint).get(), Footprints, 2), 0);
    EXPECT_EQ(OSCEditorFootprintIndex(nullptr, Footprints, 2), -1);
    EXPECT_TRUE(OSCAsciiForms(nullptr, "0x").Ethernet.isEmpty());

    // A "#" typed into a text value is escaped in the serial form.
    Ref<IOSCMethod> n = make(NameFootprint);
    OSCEditorWriteBack(*n, {QStringLiteral("\"Hall #2\"")}); // the cell shows a text quoted
    EXPECT_EQ(OSCAsciiForms(n.get(), "0x").Serial, QByteArray("#//name;s;\"Hall ##2\";\\"));
}

TEST(OSCTools, MethodsList)
{
    TOSCMethodsListModel list;
    auto three = [] {
        return std::vector<Ref<IOSCMethod>>{make(GainFootprint, {"1"}), make(GainFootprint, {"2"}), make(GainFootprint, {"3"})};
    };
    list.SetMethods(three());
    EXPECT_FALSE(list.IsModified());
    EXPECT_EQ(list.Count(), 3);

    // Delete: the last of three selects the new last; the first selects the new first.
    struct DeleteCase {
        int selected;
        int expect;
        const char* firstLine;
    } deletes[] = {{2, 1, "Output Gain: Channel=1"}, {0, 0, "Output Gain: Channel=2"}, {1, 1, "Output Gain: Channel=1"}};
    for (const auto& d : deletes) {
        list.SetMethods(three());
        list.Select(d.selected);
        list.Delete();
        EXPECT_EQ(list.Count(), 2);
        EXPECT_EQ(list.Selected(), d.expect) << d.selected;
        EXPECT_TRUE(list.IsModified());
        EXPECT_TRUE(list.Lines().first().startsWith(QLatin1String(d.firstLine))) << d.selected;
    }

    // Every change marks the list modified, Replace included; Save clears the mark.
    struct Step {
        const char* name;
        std::function<void(TOSCMethodsListModel&)> act;
    } steps[] = {
        {"move up", [](TOSCMethodsListModel& l) { l.Select(1); l.MoveUp(); }},
        {"move down", [](TOSCMethodsListModel& l) { l.Select(1); l.MoveDown(); }},
        {"replace", [](TOSCMethodsListModel& l) { l.Select(0); l.Replace(*make(GainFootprint, {"9"})); }},
        {"add from editor", [](TOSCMethodsListModel& l) { l.AddFromEditor(*make(GainFootprint, {"9"})); }},
        {"delete", [](TOSCMethodsListModel& l) { l.Select(0); l.Delete(); }},
    };
    for (const auto& s : steps) {
        list.SetMethods(three());
        s.act(list);
        EXPECT_TRUE(list.IsModified()) << s.name;
        list.Save();
        EXPECT_FALSE(list.IsModified()) << s.name;
    }
    list.SetMethods(three());
    list.Select(0);
    list.Replace(*make(GainFootprint, {"9"}));
    EXPECT_TRUE(list.Lines().at(0).startsWith(QLatin1String("Output Gain: Channel=9")));
    list.Select(0);
    list.MoveUp(); // the first cannot move up
    EXPECT_EQ(list.Selected(), 0);

    // Paste drops the hidden flag; a refusal leaves the list and its mark alone.
    list.SetMethods({});
    Ref<IOSCMethod> copied = make(GainFootprint, {"4"});
    ASSERT_TRUE(list.Paste(OSCMethodToClipboard(*copied).xml));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Method(0)->OSCParameterCount(), 3);
    EXPECT_EQ(list.Method(0)->OSCParameters(0)->Name(), QStringLiteral("Value"));
    EXPECT_FALSE(list.Paste("not a method"));
    list.Save();
    list.OnCanAddMethod = [](bool& canAdd, const Ref<IOSCMethod>&) { canAdd = false; };
    EXPECT_FALSE(list.AddMethod(make(NameFootprint)));
    EXPECT_FALSE(list.IsModified());
    EXPECT_EQ(list.Count(), 1);
    EXPECT_FALSE(list.AddFromEditor(*NewOSCMethod())); // an empty address is not added

    // Copies are new objects with the same content.
    const auto copies = list.MethodsCopy();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0].get(), list.Method(0).get());
    EXPECT_EQ(copies[0]->ToString(), list.Method(0)->ToString());
}
