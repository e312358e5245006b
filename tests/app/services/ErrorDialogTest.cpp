// The standard error dialog: an exception escaping a handler is shown, ends that handler, and
// the program goes on; the lower layers' message box and error handler show through it too.

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/services/ServiceRegistry.h"
#include "app/services/TonalisApplication.h"
#include "stream/MMServices.h"

namespace {

class ErrorDialogTest : public ::testing::Test {
protected:
    ScopedScriptedServices services;
};

TEST_F(ErrorDialogTest, AnExceptionFromAButtonIsShownAndEndsOnlyThatHandler) {
    QPushButton button("Go");
    int after = 0, clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        if (clicks == 1) throw std::runtime_error("Unable to write to /x/Default.prj");
        ++after;
    });
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    // A click delivered as an event: an exception unwinding through Qt's own mouse and key
    // handling leaves Qt's copy of the input event behind (Qt's frames have no cleanups), which
    // the sanitizer build's leak checker reports; the window handlers catch their own errors, so
    // this dialog is the last resort.
    QMetaObject::invokeMethod(&button, "click", Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, 2000));
    EXPECT_EQ(after, 0) << "the handler ended at the throw";
    ASSERT_EQ(services.messages->Messages().size(), 1u);
    EXPECT_EQ(services.messages->Messages()[0].text, "Unable to write to /x/Default.prj");
    EXPECT_EQ(services.messages->Messages()[0].icon, MessageIcon::Error);
    EXPECT_EQ(services.messages->Messages()[0].buttons, DialogButtons(DialogButton::Ok));
    // The program goes on: the next click runs normally.
    QMetaObject::invokeMethod(&button, "click", Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicks == 2; }, 2000));
    EXPECT_EQ(after, 1);
    EXPECT_EQ(services.messages->Messages().size(), 1u);
}

TEST_F(ErrorDialogTest, ExceptionsFromTimersAndQueuedCallsAreShownAndLaterEventsStillRun) {
    bool later = false;
    QTimer::singleShot(0, [] { throw std::logic_error("Change to property while device was open"); });
    QMetaObject::invokeMethod(
        qApp, [] { throw 42; }, Qt::QueuedConnection);
    QTimer::singleShot(5, [&] { later = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, 2000));
    ASSERT_EQ(services.messages->Messages().size(), 2u);
    EXPECT_EQ(services.messages->Messages()[0].text, "Change to property while device was open");
    EXPECT_EQ(services.messages->Messages()[1].text, "An unknown error occurred.");
}

TEST_F(ErrorDialogTest, TheLowerLayersShowTheirMessagesAndErrorsHere) {
    services.messages->Answer(DialogButton::No);
    EXPECT_EQ(ShowMessage("Stop recording?", "Recorder", MessageButtons::YesNo), MessageResult::No);
    GuardedCall([] { throw std::runtime_error("waveInOpen:\nNo device"); });
    ASSERT_EQ(services.messages->Messages().size(), 2u);
    EXPECT_EQ(services.messages->Messages()[0].buttons, DialogButton::Yes | DialogButton::No);
    EXPECT_EQ(services.messages->Messages()[0].caption, "Recorder");
    EXPECT_EQ(services.messages->Messages()[1].text, "waveInOpen:\nNo device");
    EXPECT_EQ(services.messages->Messages()[1].icon, MessageIcon::Error);
}

} // namespace
