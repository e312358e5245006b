// GoogleTest main for the window tests: a QApplication on the offscreen platform unless another
// one is asked for, with the main-thread dispatcher on its thread.

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "stream/MainThreadDispatcher.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    MainThreadDispatcher::Instance().AdoptCurrentThreadAsMain();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
