/*
 * Registers the test unit with the device layer and the XML loader, and gives the binary one
 * QApplication. A gtest global environment creates that application before the first test, but
 * only if none exists yet. Its argc and argv live in static storage because QApplication needs
 * them to stay valid for its whole life.
 */
#include "app_test_support.h"

#include <gtest/gtest.h>

void RegisterAppTestUnit()
{
    // The flag turns every call after the first into a no-op, so tests can each call this without
    // registering the type twice.
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterDeviceType(AppTestUnitInfo(), [](const TDevInfo& i) { return Ref<IDevice>(Make<TAppTestUnit>(i)); });
    RegisterXMLConstructor(QStringLiteral("TAppTestUnit"), [](const Ref<IXMLNode>&) {
        return Ref<TKanduObject>(New<TAppTestUnit>(AppTestUnitInfo()));
    });
}

namespace {
// One QApplication for the whole binary (offscreen).
struct TQtEnvironment : ::testing::Environment {
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_app";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
};
const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);
} // namespace
