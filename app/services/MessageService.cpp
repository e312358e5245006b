/*
 * Maps the application's button flags and icons onto QMessageBox and back, and provides the
 * scripted variant for tests. Two tables drive the mapping: kButtons pairs each of our buttons
 * with Qt's, and kDefaultOrder ranks buttons for the default choice. The escape answer is worked
 * out once per box and also stands for any result the table does not know.
 */
#include "app/services/MessageService.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

namespace {

// This ranking picks the default button and the scripted service's answer when its queue is empty.
constexpr DialogButton kDefaultOrder[] = {DialogButton::Ok,     DialogButton::Yes,   DialogButton::Retry,
                                          DialogButton::Ignore, DialogButton::Abort, DialogButton::No,
                                          DialogButton::Cancel};

struct ButtonMap {
    DialogButton ours;
    QMessageBox::StandardButton qt;
};
constexpr ButtonMap kButtons[] = {
    {DialogButton::Ok, QMessageBox::Ok},         {DialogButton::Cancel, QMessageBox::Cancel},
    {DialogButton::Yes, QMessageBox::Yes},       {DialogButton::No, QMessageBox::No},
    {DialogButton::Abort, QMessageBox::Abort},   {DialogButton::Retry, QMessageBox::Retry},
    {DialogButton::Ignore, QMessageBox::Ignore},
};

QMessageBox::Icon QtIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// The answer of a box closed without a button (Escape, the title bar's close).
DialogButton EscapeAnswer(DialogButtons buttons) {
    // Buttons that back out come first, so a YesNo box closed without a button answers No and an
    // OkCancel box answers Cancel. A box with only Ok or Yes falls through to the default order.
    for (DialogButton b : {DialogButton::Cancel, DialogButton::No, DialogButton::Abort, DialogButton::Ignore})
        if (buttons & b) return b;
    for (DialogButton b : kDefaultOrder)
        if (buttons & b) return b;
    return DialogButton::Ok;
}

} // namespace

DialogButton QtMessageService::Show(const QString& text, const QString& caption, MessageIcon icon,
                                    DialogButtons buttons) {
    // An empty set would leave the box without buttons, so it becomes a single OK.
    if (!buttons) buttons = DialogButton::Ok;
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QtIcon(icon));
    box.setWindowTitle(caption.isEmpty() ? QGuiApplication::applicationDisplayName() : caption);
    box.setText(text);
    QMessageBox::StandardButtons qtButtons;
    for (const ButtonMap& m : kButtons)
        if (buttons & m.ours) qtButtons |= m.qt;
    box.setStandardButtons(qtButtons);
    const DialogButton escape = EscapeAnswer(buttons);
    for (const ButtonMap& m : kButtons)
        if (m.ours == escape) box.setEscapeButton(m.qt);
    // The box's first button in kDefaultOrder becomes the default, and the break stops after it;
    // YesNoCancel, for example, defaults to Yes.
    for (DialogButton b : kDefaultOrder) {
        if (!(buttons & b)) continue;
        for (const ButtonMap& m : kButtons)
            if (m.ours == b) box.setDefaultButton(m.qt);
        break;
    }
    const int result = box.exec();
    // exec returns the pressed standard button, and a result the table does not know answers the
    // escape choice.
    for (const ButtonMap& m : kButtons)
        if (result == m.qt) return m.ours;
    return escape;
}

DialogButton ScriptedMessageService::Show(const QString& text, const QString& caption, MessageIcon icon,
                                          DialogButtons buttons) {
    // The empty set is recorded and answered as Ok, matching the Qt box.
    if (!buttons) buttons = DialogButton::Ok;
    shown_.push_back({text, caption, icon, buttons});
    if (!answers_.empty()) {
        const DialogButton answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    // With no queued answer, it picks what the Qt box would take as default, for example Yes for a
    // YesNo box.
    for (DialogButton b : kDefaultOrder)
        if (buttons & b) return b;
    return DialogButton::Ok;
}

std::vector<QString> ScriptedMessageService::Texts() const {
    std::vector<QString> texts;
    for (const Shown& s : shown_)
        texts.push_back(s.text);
    return texts;
}
