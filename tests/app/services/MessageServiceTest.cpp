// Message boxes: the scripted one the window tests read, and the Qt one answered by clicking.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/services/ServiceRegistry.h"

namespace {

TEST(MessageServiceTest, TheScriptedBoxRecordsAndAnswersFromItsQueueThenWithTheFirstUsualButton) {
    ScriptedMessageService box;
    box.Answer(DialogButton::No);
    // The queued No is used first; later calls find the queue empty.
    EXPECT_EQ(box.Show("Delete the Preset: \"Rock\" !", "", MessageIcon::Information,
                       DialogButton::Yes | DialogButton::No),
              DialogButton::No);
    struct Case {
        DialogButtons buttons;
        DialogButton expected;
    };
    // With an empty queue, the answer is Yes for Yes/No, Ok for Ok/Cancel and Retry for
    // Abort/Retry/Ignore, and Ok when no button is given.
    const Case cases[] = {
        {DialogButton::Yes | DialogButton::No, DialogButton::Yes},
        {DialogButton::Ok | DialogButton::Cancel, DialogButton::Ok},
        {DialogButton::Abort | DialogButton::Retry | DialogButton::Ignore, DialogButton::Retry},
        {DialogButton::NoButton, DialogButton::Ok},
    };
    for (const Case& c : cases)
        EXPECT_EQ(box.Show("text", "", MessageIcon::None, c.buttons), c.expected);
    // One queued answer plus the four cases gives five recorded boxes.
    ASSERT_EQ(box.Messages().size(), 5u);
    EXPECT_EQ(box.Messages()[0].text, "Delete the Preset: \"Rock\" !");
    EXPECT_EQ(box.Messages()[0].icon, MessageIcon::Information);
    EXPECT_EQ(box.Messages()[0].buttons, DialogButton::Yes | DialogButton::No);
    EXPECT_EQ(box.Messages()[4].buttons, DialogButtons(DialogButton::Ok)) << "a box always has a button";
}

TEST(MessageServiceTest, TheRegistryHandsOutWhatATestPutInPlaceAndRestoresIt) {
    // Record the service in place now, to check it is put back afterwards.
    MessageService* before = &ServiceRegistry::Messages();
    {
        // ScopedScriptedServices installs its scripted services for as long as it lives and
        // restores the previous ones when destroyed.
        ScopedScriptedServices services;
        EXPECT_EQ(&ServiceRegistry::Messages(), services.messages.get());
        EXPECT_EQ(&ServiceRegistry::FileDialogs(), services.fileDialogs.get());
        EXPECT_EQ(&ServiceRegistry::Shell(), services.shell.get());
    }
    EXPECT_EQ(&ServiceRegistry::Messages(), before);
}

// Clicks `button` on the next message box that opens.
void ClickOnNextBox(QMessageBox::StandardButton button, QString* seenText, QMessageBox::Icon* seenIcon) {
    // The timer polls because the box opens only after the caller blocks in Show. The captured
    // pointers stay valid, since Show returns only after the click.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        *seenText = box->text();
        *seenIcon = box->icon();
        box->button(button)->click();
        poll->deleteLater();
    });
    poll->start();
}

TEST(MessageServiceTest, TheQtBoxShowsTheTextAndIconAndAnswersTheButtonClicked) {
    QtMessageService box;
    struct Case {
        MessageIcon icon;
        QMessageBox::Icon qtIcon;
        DialogButtons buttons;
        QMessageBox::StandardButton click;
        DialogButton expected;
    };
    // The service's icons map to Qt's, Error becoming Critical, and the clicked Qt button maps
    // back to the answer.
    const Case cases[] = {
        {MessageIcon::Error, QMessageBox::Critical, DialogButton::Ok, QMessageBox::Ok, DialogButton::Ok},
        {MessageIcon::Information, QMessageBox::Information, DialogButton::Yes | DialogButton::No,
         QMessageBox::No, DialogButton::No},
        {MessageIcon::Warning, QMessageBox::Warning, DialogButton::Ok | DialogButton::Cancel,
         QMessageBox::Cancel, DialogButton::Cancel},
    };
    for (const Case& c : cases) {
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        ClickOnNextBox(c.click, &text, &icon);
        // ClickOnNextBox has to be called first, because Show blocks until the box is answered.
        EXPECT_EQ(box.Show("Can't create directory", "Sonavel", c.icon, c.buttons), c.expected);
        EXPECT_EQ(text, "Can't create directory");
        EXPECT_EQ(icon, c.qtIcon);
    }
}

} // namespace
