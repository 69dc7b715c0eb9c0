#pragma once
// A Tarvo on the harness's byte sink for the device panels' tests (their logic and their
// widgets): preset capture connected and the questions answered by a script.

#include "tests/units/unit_harness.h"

#include "app/model/globals_intf.h"
#include "app/model/model_setup.h"
#include "core/xml_intf.h"
#include "core/xml_persist.h"
#include "instances/nh_instance.h"
#include "instances/nh_undo.h"
#include "models/tarvo/tarvo.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// Answers questions from Answers in turn (Closed once they run out) and keeps every question
// and message shown.
class TScriptedPrompt final : public IPrompt {
public:
    QList<TPromptAnswer> Answers;
    QStringList Questions, Messages;
    TPromptAnswer next(const QString& text)
    {
        Questions << text;
        return Answers.isEmpty() ? TPromptAnswer::Closed : Answers.takeFirst();
    }
    TPromptAnswer AskYesNoCancel(const QString& text) override { return next(text); }
    TPromptAnswer AskYesNo(const QString& text) override { return next(text); }
    TPromptAnswer AskOkCancel(const QString& text) override { return next(text); }
    void ShowMessage(const QString& text) override { Messages << text; }
};

// The Tarvo, not yet on any connection (each test adds the one it needs).
struct TTarvoPanelHarness : TUnitHarness {
    Ref<TKanduObject> Root = CreateTarvo();
    TTarvo* T = dynamic_cast<TTarvo*>(Root.get());
    IPreseteable* Store = T->Store();
    TScriptedPrompt P;

    TTarvoPanelHarness()
    {
        ConnectPresetCapture();
        SetPrompt(&P);
    }
    ~TTarvoPanelHarness()
    {
        SetPrompt(nullptr);
        PresetCaptureSlot() = nullptr;
    }
    IInstance* Owner() const { return T->Instance(); }
    QString Set(const TKeyPairs& pairs) { return WriteDeviceKeys(Root.get(), pairs, nullptr, QStringLiteral("set")); }
    // The whole device as the project file stores it.
    QString Xml()
    {
        Ref<IXMLNode> n = NewXMLNode();
        SaveObjectToXML(n, Root.get());
        QStringList lines;
        n->SaveToLines(lines);
        return lines.join(QLatin1Char('\n'));
    }
};

// The tests' main once the application object is made: the Tarvo's type registered, then gtest.
inline int RunTarvoPanelTests(int& argc, char** argv)
{
    RegisterTarvoType();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
