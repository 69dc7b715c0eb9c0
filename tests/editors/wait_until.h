#pragma once

#include <QDeadlineTimer>
#include <QTest>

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
