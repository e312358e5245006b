#pragma once
// Message boxes: a text, a caption, an icon and a set of buttons; the answer is the button the
// user pressed. The windows reach it through ServiceRegistry, so tests can answer for the user.

#include <QFlags>
#include <QString>

#include <deque>
#include <vector>

class QWidget;

enum class MessageIcon { None, Information, Warning, Error, Question };

enum class DialogButton {
    NoButton = 0,
    Ok = 0x1,
    Cancel = 0x2,
    Yes = 0x4,
    No = 0x8,
    Abort = 0x10,
    Retry = 0x20,
    Ignore = 0x40,
};
Q_DECLARE_FLAGS(DialogButtons, DialogButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(DialogButtons)

class MessageService {
public:
    virtual ~MessageService() = default;
    // Shows the message and waits for the answer. `caption` empty: the application's name.
    // Closing the box without a button answers Cancel (or No, or the only button there is).
    virtual DialogButton Show(const QString& text, const QString& caption, MessageIcon icon,
                              DialogButtons buttons) = 0;
};

// Qt's QMessageBox, modal on the active window.
class QtMessageService : public MessageService {
public:
    DialogButton Show(const QString& text, const QString& caption, MessageIcon icon,
                      DialogButtons buttons) override;
};

// For tests: records every message and answers from a queue of buttons; with the queue empty it
// answers the first button of Ok, Yes, Retry, Ignore, Abort, No, Cancel that the box has.
class ScriptedMessageService : public MessageService {
public:
    struct Shown {
        QString text;
        QString caption;
        MessageIcon icon;
        DialogButtons buttons;
    };

    DialogButton Show(const QString& text, const QString& caption, MessageIcon icon,
                      DialogButtons buttons) override;

    void Answer(DialogButton button) { answers_.push_back(button); }
    const std::vector<Shown>& Messages() const { return shown_; }
    // The texts shown, in order.
    std::vector<QString> Texts() const;
    void Clear() { shown_.clear(), answers_.clear(); }

private:
    std::deque<DialogButton> answers_;
    std::vector<Shown> shown_;
};
