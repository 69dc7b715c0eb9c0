#pragma once

#include "app/model/globals_intf.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

// Processes events until the condition holds; false when the time ran out. (QTRY_* report to
// QtTest, not to gtest: a timeout there would return from the test as a pass.)
template <class F>
bool waitUntil(F condition, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// One QApplication for the whole test program (each editor test is one source file).
class TQtEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "plandek_editor_test";
        static char* argv[] = {name, nullptr};
        FApp = new QApplication(argc, argv);
    }
    void TearDown() override { delete FApp; }
    QApplication* FApp = nullptr;
};
inline const auto* const kQtEnv = ::testing::AddGlobalTestEnvironment(new TQtEnv);

// Keeps every message shown; questions get the cautious answer.
class TRecordingPrompt : public IPrompt {
public:
    TPromptAnswer AskYesNoCancel(const QString&) override { return TPromptAnswer::Cancel; }
    TPromptAnswer AskYesNo(const QString&) override { return TPromptAnswer::No; }
    void ShowMessage(const QString& text) override { Messages << text; }
    QStringList Messages;
};

struct TPromptScope {
    TPromptScope() { SetPrompt(&P); }
    ~TPromptScope() { SetPrompt(nullptr); }
    TRecordingPrompt P;
};

// Types a value into a box and presses Enter, as a user does.
inline void enter(QLineEdit* box, const QString& text)
{
    box->setFocus();
    box->setText(text);
    QTest::keyClick(box, Qt::Key_Return);
}
