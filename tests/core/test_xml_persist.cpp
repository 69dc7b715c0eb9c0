/*
 * Checks that saving an object writes a "Class" attribute first and then each persisting object's
 * own data, in member order. It also checks that loading runs every DoBeginLoad hook, then every
 * LoadFromXML, then every DoEndLoad hook, and that the hooks stay balanced when a load throws. It
 * checks that a registered constructor builds an object by class name and loads it from the node,
 * and it tests version splitting, comparison and version text formatting. The test objects append
 * their calls to g_log, so each test clears it and then compares the exact call sequence.
 */
#include "core/versioning.h"
#include "core/xml_persist.h"

#include "plandek_version.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Shared by every test object; each test clears it just before the phase whose order it checks.
std::vector<std::string> g_log;

void log(const std::string& s)
{
    g_log.push_back(s);
}

// A persisting object that writes one attribute named after itself and logs its calls.
class TPersisting : public TKanduObject, public IXMLPersist {
    KANDU_OBJECT("TPersisting")
    void SaveToXML(const Ref<IXMLNode>& ANode) override { ANode->AddAttribute(FTag)->SetAsStr(FTag); }
    // Logs "tag=value", or "tag missing" when the attribute is absent, then the version's element
    // count rather than its values, then whether ioLoading is set on the root. Loading with
    // {2,0,0,1} therefore logs "M1=M1 v4 loading". The exception is thrown only after the entry is
    // logged, so the failing object still shows in the log.
    void LoadFromXML(const Ref<IXMLNode>& ANode, const TVersion& AVersion) override
    {
        auto a = ANode->Attribute(FTag);
        log(FTag.toStdString() + (a ? "=" + a->AsStr().toStdString() : std::string(" missing")) + " v" +
            QString::number(AVersion.size()).toStdString() + ((RootStatus() & ioLoading) ? " loading" : ""));
        if (FThrow)
            throw std::runtime_error("load failed");
    }
    void DoBeginLoad() override
    {
        // The base hook runs before the entry is logged.
        TKanduObject::DoBeginLoad();
        log("begin " + FTag.toStdString());
    }
    void DoEndLoad() override
    {
        TKanduObject::DoEndLoad();
        log("end " + FTag.toStdString());
    }

protected:
    // Protected, so instances are built only through New or Make; controller is the owning object,
    // and throws makes LoadFromXML fail after logging.
    TPersisting(TKanduObject* controller, QString tag, bool throws = false)
        : TKanduObject(controller), FTag(std::move(tag)), FThrow(throws)
    {
    }

    QString FTag;
    bool FThrow;
};

// A member with no persistence of its own.
class TPlain : public TKanduObject {
    KANDU_OBJECT("TPlain")
protected:
    explicit TPlain(TKanduObject* controller) : TKanduObject(controller) {}
};

class TRootPersisting : public TPersisting {
    KANDU_OBJECT("TRootPersisting")
protected:
    // Members are created as TPlain, M1, M2, and this order fixes the attribute order on save and
    // the log order on load; memberThrows affects M1 only.
    explicit TRootPersisting(bool memberThrows = false) : TPersisting(nullptr, "Root")
    {
        New<TPlain>(this);
        New<TPersisting>(this, "M1", memberThrows);
        New<TPersisting>(this, "M2");
    }
};

// A root that does not persist itself; only its members do.
class TRootPlain : public TKanduObject {
    KANDU_OBJECT("TRootPlain")
protected:
    TRootPlain()
    {
        New<TPlain>(this);
        New<TPersisting>(this, "M1");
        New<TPersisting>(this, "M2");
    }
};

// Returns the attribute names in stored order, so the tests can compare order as well as content.
QStringList attributeNames(const Ref<IXMLNode>& n)
{
    QStringList names;
    for (int i = 0; i < n->AttributeCount(); ++i)
        names << n->Attribute(i)->Name();
    return names;
}

TEST(XmlPersist, SaveWritesOneClassThenEachPersistingObject)
{
    struct Case {
        const char* name;
        Ref<TKanduObject> object;
        QStringList attributes;
    };
    // TPlain contributes no attribute, so in both cases "Class" is followed only by the persisting
    // objects in creation order.
    const Case cases[] = {
        {"root and two members", Ref<TKanduObject>(Make<TRootPersisting>()), {"Class", "Root", "M1", "M2"}},
        // A member without persistence must not be handed a sibling's interface.
        {"members only", Ref<TKanduObject>(Make<TRootPlain>()), {"Class", "M1", "M2"}},
    };
    for (const auto& c : cases) {
        Ref<IXMLNode> node = NewXMLNode();
        ASSERT_NO_THROW(SaveObjectToXML(node, c.object)) << c.name;
        EXPECT_EQ(attributeNames(node), c.attributes) << c.name;
        EXPECT_EQ(node->Attribute("Class")->AsStr(), c.object->className()) << c.name;
    }
    // Saving through a member writes the aggregate under the root's class.
    Ref<TRootPersisting> root = Make<TRootPersisting>();
    Ref<IXMLNode> node = NewXMLNode();
    // Member 1 is passed instead of the root, yet the whole aggregate is saved under the root's
    // class name.
    SaveObjectToXML(node, root->GetMember(1).get());
    EXPECT_EQ(attributeNames(node), (QStringList{"Class", "Root", "M1", "M2"}));
    EXPECT_EQ(node->Attribute("Class")->AsStr(), "TRootPersisting");
}

TEST(XmlPersist, LoadRunsInOneBracketInOrder)
{
    Ref<TRootPersisting> root = Make<TRootPersisting>();
    Ref<IXMLNode> node = NewXMLNode();
    SaveObjectToXML(node, root);
    g_log.clear();
    // The four-element version appears as "v4" in every entry. ioLoading is already set during
    // every LoadFromXML, and it is cleared once all end hooks have run.
    LoadObjectFromXML(node, root, {2, 0, 0, 1});
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin Root", "begin M1", "begin M2", "Root=Root v4 loading",
                                               "M1=M1 v4 loading", "M2=M2 v4 loading", "end Root", "end M1",
                                               "end M2"}));
    EXPECT_FALSE(root->RootStatus() & ioLoading);

    Ref<TRootPlain> plain = Make<TRootPlain>();
    g_log.clear();
    // The node saved from TRootPersisting is loaded into TRootPlain: its "Root" attribute is
    // ignored because this root does not persist itself, and the empty version logs as "v0".
    LoadObjectFromXML(node, plain, {});
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin M1", "begin M2", "M1=M1 v0 loading", "M2=M2 v0 loading",
                                               "end M1", "end M2"}));
}

TEST(XmlPersist, LoadBracketClosesWhenAMemberThrows)
{
    Ref<TRootPersisting> root = Make<TRootPersisting>(true);
    Ref<IXMLNode> node = NewXMLNode();
    g_log.clear();
    // The node is empty, so every attribute is missing. M1 throws, so M2 is never loaded, yet all
    // three end hooks run before the exception reaches the caller.
    EXPECT_THROW(LoadObjectFromXML(node, root, {2}), std::runtime_error);
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin Root", "begin M1", "begin M2", "Root missing v1 loading",
                                               "M1 missing v1 loading", "end Root", "end M1", "end M2"}));
    EXPECT_FALSE(root->RootStatus() & ioLoading);
    // The bracket is balanced: a later load opens and closes it again.
    g_log.clear();
    // The same sequence repeats, which shows the failed load left no begin hook pending.
    EXPECT_THROW(LoadObjectFromXML(node, root, {2}), std::runtime_error);
    EXPECT_EQ(g_log.front(), "begin Root");
    EXPECT_EQ(g_log.back(), "end M2");
}

TEST(XmlPersist, CreateObjectFromXML)
{
    int calls = 0;
    QString seenNode;
    // Registering a second constructor under the same name replaces this one, and ADD_FAILURE
    // reports it if it still runs.
    RegisterXMLConstructor("TRootPersisting", [&](const Ref<IXMLNode>&) -> Ref<TKanduObject> {
        ADD_FAILURE() << "replaced constructor called";
        return {};
    });
    RegisterXMLConstructor("TRootPersisting", [&](const Ref<IXMLNode>& n) -> Ref<TKanduObject> {
        ++calls;
        seenNode = n->NodeName();
        return Ref<TKanduObject>(Make<TRootPersisting>());
    });
    EXPECT_TRUE(IsXMLConstructorRegistered("TRootPersisting"));

    Ref<IXMLNode> node = NewXMLNode();
    node->SetNodeName("Device");
    SaveObjectToXML(node, Make<TRootPersisting>());
    g_log.clear();
    // The constructor gets the node itself, as the "Device" name seen there shows, and the created
    // object is then loaded with this four-element version.
    Ref<TKanduObject> obj = CreateObjectFromXML(node, {1, 9, 9, 9});
    ASSERT_TRUE(obj);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenNode, "Device");
    EXPECT_EQ(obj->className(), "TRootPersisting");
    EXPECT_TRUE(Supports<IXMLPersist>(obj));
    // The new object was loaded from the node.
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin Root", "begin M1", "begin M2", "Root=Root v4 loading",
                                               "M1=M1 v4 loading", "M2=M2 v4 loading", "end Root", "end M1",
                                               "end M2"}));

    // No object for a missing, unknown or differently-cased class.
    struct Case {
        const char* name;
        const char* cls; // nullptr: no "Class" attribute
    };
    // Class lookup is case-sensitive, and a node without "Class" creates nothing; none of these
    // cases calls the constructor, so calls stays 1.
    const Case none[] = {{"no Class", nullptr}, {"unknown", "TNeverRegistered"}, {"other case", "trootpersisting"}};
    for (const auto& c : none) {
        Ref<IXMLNode> n = NewXMLNode();
        if (c.cls)
            n->AddAttribute("Class")->SetAsStr(c.cls);
        EXPECT_FALSE(CreateObjectFromXML(n, {})) << c.name;
    }
    EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------------------------
// Versions

TEST(Versioning, SplitAndCompare)
{
    const struct {
        const char* text;
        TVersion split;
        bool lowerThan2001;
    } cases[] = {
        {"1.9.9.9", {1, 9, 9, 9}, true},
        {"2.0.0.1", {2, 0, 0, 1}, false},
        {"2.0.1", {2, 0, 1}, false},
        {"2", {2}, false},
        {"2.0.0.0", {2, 0, 0, 0}, true},
        {"1", {1}, true},
        {"2.a.0.1", {2, 0, 0, 1}, false},
        {"10.0", {10, 0}, false},
        {"", {}, false},
        {"2..1", {2, 0, 1}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitVersion(c.text), c.split) << c.text;
        EXPECT_EQ(VersionIsLowerThan(SplitVersion(c.text), "2.0.0.1"), c.lowerThan2001) << c.text;
    }
    EXPECT_EQ(SplitVersion("1-2-3", QLatin1Char('-')), (TVersion{1, 2, 3}));
    EXPECT_TRUE(VersionIsLower({2, 0, 0, 19}, {2, 0, 0, 20}));
    EXPECT_FALSE(VersionIsLower({2, 0, 0, 20}, {2, 0, 0, 19}));
    EXPECT_FALSE(VersionIsLower({}, {1}));
    // An empty reference version never has anything lower than it.
    EXPECT_FALSE(VersionIsLowerThan({2, 0, 0, 1}, ""));
}

TEST(Versioning, FileVersionText)
{
    const int v[4] = {PLANDEK_VERSION_MAJOR + 0, PLANDEK_VERSION_MINOR + 0, PLANDEK_VERSION_PATCH + 0,
                      PLANDEK_VERSION_TWEAK + 0};
    const QString full = QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
    EXPECT_EQ(FileVersionText(), full);
    EXPECT_EQ(SplitVersion(FileVersionText()), (TVersion{v[0], v[1], v[2], v[3]}));
    // Each %d takes the next field from major to tweak, "%%" becomes "%", and "%s" is left as
    // written. A fifth %d has no field left and becomes empty, which leaves only the trailing dot.
    EXPECT_EQ(FileVersionText("", "%d.%d"), QStringLiteral("%1.%2").arg(v[0]).arg(v[1]));
    EXPECT_EQ(FileVersionText("", "v%d (%d%%) %s"), QStringLiteral("v%1 (%2%) %s").arg(v[0]).arg(v[1]));
    EXPECT_EQ(FileVersionText("", "%d.%d.%d.%d.%d"), full + ".");
    // A file without version information and a missing file both give an empty string.
    EXPECT_EQ(FileVersionText("/bin/sh"), QString());
    EXPECT_EQ(FileVersionText("/no/such/file"), QString());
}

} // namespace
