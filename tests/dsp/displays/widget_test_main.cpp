// GoogleTest main for the display widgets: a QApplication (widgets need one) on the offscreen
// platform, with the dispatcher's main thread set as the shared test main does.

#include <QApplication>
#include <gtest/gtest.h>

#include "stream/MainThreadDispatcher.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MainThreadDispatcher::Instance().AdoptCurrentThreadAsMain();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
