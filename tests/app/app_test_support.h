/*
 * Provides the test doubles for the window tests. TAppTestUnit is a device that owns a project
 * instance, a one-field editor form and presets; AppTestUnitInfo and RegisterAppTestUnit make it
 * creatable by type and from XML. The prompt and the file chooser answer from queues that a test
 * fills before acting, and they record what was asked so the test can check it afterwards. An
 * empty queue answers Cancel or an empty file name. PrintTo makes gtest print QString values in
 * quotes.
 */
#pragma once
// A device that is both a unit (IDevice) and a project instance with an editor form, for the
// window tests; scripted questions and file choices; the Qt application for the test binary.

#include "app/app_services.h"
#include "app/model/globals_intf.h"
#include "devices/vexo_device.h"
#include "devices/vexo_preseteable.h"
#include "instances/nh_instance.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include <deque>
#include <ostream>

// Readable failures for texts and listings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// AppTestUnitInfo puts this number into the device info that RegisterDeviceType receives.
inline constexpr int AppTestDeviceType = 243; // 240 and 241 are the shared test types

// The editor form of the test unit: one text field.
class TFormTestUnit : public TFormInstOwned {
public:
    TFormTestUnit()
    {
        auto* l = new QVBoxLayout(this);
        Edit = new QLineEdit(this);
        // The object name lets a test look the field up with findChild.
        Edit->setObjectName(QStringLiteral("TestUnitEdit"));
        l->addWidget(Edit);
    }
    QLineEdit* Edit;
};

inline TFormClass& TestUnitFormClass()
{
    // This function-local static is built on the first call and shared by every unit; its factory
    // makes a new form each time it is called.
    static TFormClass c{QStringLiteral("TFormTestUnit"), [] { return static_cast<QObject*>(new TFormTestUnit); }};
    return c;
}

class TAppTestUnit : public TDevice {
    KANDU_OBJECT("TAppTestUnit")
public:
    void SetSerial(const QString& s) { FSerialNumber = s; }
    // This flips only the state flag; it does not go through DoConnect, so Connects and
    // Disconnects stay unchanged.
    void SetConnected(bool on)
    {
        if (on)
            Include(dsIsConnected);
        else
            Exclude(dsIsConnected);
    }
    // Add is included before remove is excluded, so a state given in both ends up removed.
    void SetStates(TDeviceState add, TDeviceState remove)
    {
        Include(add);
        Exclude(remove);
    }
    IInstance* Instance() const { return FInstance; }
    IPreseteable* Presets() const { return FPresets; }
    // These count the DoConnect and DoDisconnect calls, so a test can tell how often the device
    // layer connected the unit.
    int Connects = 0;
    int Disconnects = 0;

protected:
    // Order matters here: the instance is created with this unit's message server before the form
    // attaches to it. The states are cleared last, so the unit starts with no state flags set.
    explicit TAppTestUnit(const TDevInfo& info) : TDevice(nullptr, info)
    {
        const TCreateRec& rec = DefaultCreateRec();
        // The raw pointer is kept for Instance().
        FInstance = rec.CreateInstance(this, FMsgServer).get();
        FInstance->SetInstanceTypeName(QStringLiteral("Test Unit"));
        FInstance->SetInstanceDescription(QStringLiteral("Test unit"));
        rec.CreateForm(this, TestUnitFormClass());
        FPresets = New<TPreseteable>(this, FMsgServer, 2);
        FName = QStringLiteral("Test Unit");
        FDeviceState = 0;
    }
    // This always succeeds and only counts the call; no link is opened.
    bool DoConnect() override
    {
        ++Connects;
        return true;
    }
    void DoDisconnect() override { ++Disconnects; }
    bool DoCanReachDevice() override { return true; }

private:
    IInstance* FInstance = nullptr;
    TPreseteable* FPresets = nullptr;
};

// Registration and the XML constructor both use this info, so units made either way get the same
// type and name.
inline TDevInfo AppTestUnitInfo()
{
    TDevInfo info;
    info.DevType = TVexoDeviceType(AppTestDeviceType);
    info.Name = QStringLiteral("Test Unit");
    info.DevGroup = QStringLiteral("Processors;Test");
    info.VAppCurrent = QStringLiteral("1.0.0");
    return info;
}

void RegisterAppTestUnit();

// Questions answered from a script; every question asked is recorded.
class TScriptedPrompt final : public IPrompt {
public:
    std::deque<TPromptAnswer> Answers;
    QStringList Asked;
    QStringList Messages;
    TPromptAnswer AskYesNoCancel(const QString& text) override { return next(text); }
    TPromptAnswer AskYesNo(const QString& text) override { return next(text); }
    void ShowMessage(const QString& text) override { Messages << text; }

private:
    // The text is recorded before the queue is checked, so Asked also counts questions left
    // unanswered. For example, with two answers queued and three questions asked, the third
    // question gets Cancel.
    TPromptAnswer next(const QString& text)
    {
        Asked << text;
        if (Answers.empty())
            return TPromptAnswer::Cancel;
        TPromptAnswer a = Answers.front();
        Answers.pop_front();
        return a;
    }
};

class TScriptedChooser final : public IFileChooser {
public:
    std::deque<QString> Files;
    int Asked = 0;
    QString SaveFileName(const QString&, const QString&) override { return next(); }
    QString OpenFileName(const QString&, const QString&) override { return next(); }

private:
    // Each call is counted. Once Files is empty, the caller gets an empty name.
    QString next()
    {
        ++Asked;
        if (Files.empty())
            return {};
        QString f = Files.front();
        Files.pop_front();
        return f;
    }
};
