// File dialogs: what the windows ask for, the default extension and the replacement question.

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/services/ServiceRegistry.h"

namespace {

// Each test gets an empty temporary folder and scripted services that answer file dialogs and
// message boxes from queues. project is a save request for .prj files, and its last field turns on
// the question about replacing an existing file.
class FileDialogServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Touch creates an empty file and returns its full path, giving a save something to replace.
    QString Touch(const QString& name) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    QTemporaryDir dir;
    ScopedScriptedServices services;
    FileDialogRequest project{"Save Project File", "", "Project Files|*.prj", "prj", "", true};
};

TEST_F(FileDialogServiceTest, SaveAddsTheDefaultExtensionOnlyToANameWithout) {
    struct Case {
        QString chosen, expected;
    };
    // A name without an extension gains .prj, while a name that already has .prj or any other
    // extension is kept as chosen.
    const Case cases[] = {
        {dir.filePath("live"), dir.filePath("live.prj")},
        {dir.filePath("live.prj"), dir.filePath("live.prj")},
        {dir.filePath("live.txt"), dir.filePath("live.txt")},
    };
    for (const Case& c : cases) {
        services.fileDialogs->Answer(c.chosen);
        EXPECT_EQ(ServiceRegistry::FileDialogs().Save(project), c.expected);
    }
    // None of the three files exists in the empty folder, so no replacement question is asked.
    EXPECT_TRUE(services.messages->Messages().empty()) << "nothing to replace";
    ASSERT_EQ(services.fileDialogs->Requests().size(), 3u);
    EXPECT_EQ(services.fileDialogs->Requests()[0].kind, FileDialogService::Kind::Save);
    EXPECT_EQ(services.fileDialogs->Requests()[0].request.title, "Save Project File");
}

TEST_F(FileDialogServiceTest, SavingOverAnExistingFileAsksAndNoShowsTheDialogAgain) {
    const QString existing = Touch("old.prj");
    // The queued answers are used in order. The first choice becomes old.prj, which exists, so the
    // question is asked and answered No. The dialog then opens again, gets the existing path, and
    // the second question is answered Yes.
    services.fileDialogs->Answer(dir.filePath("old")); // becomes old.prj, which exists
    services.messages->Answer(DialogButton::No);
    services.fileDialogs->Answer(existing);
    services.messages->Answer(DialogButton::Yes);
    EXPECT_EQ(ServiceRegistry::FileDialogs().Save(project), existing);
    ASSERT_EQ(services.messages->Messages().size(), 2u);
    EXPECT_TRUE(services.messages->Messages()[0].text.contains("old.prj"));
    EXPECT_EQ(services.messages->Messages()[0].buttons, DialogButton::Yes | DialogButton::No);
    ASSERT_EQ(services.fileDialogs->Requests().size(), 2u);
    // The repeated dialog is given the rejected name as its starting file name.
    EXPECT_EQ(services.fileDialogs->Requests()[1].request.fileName, "old.prj")
        << "asked again where the user was";
}

TEST_F(FileDialogServiceTest, WithoutTheQuestionAnExistingFileIsTakenAndACancelIsEmpty) {
    const QString existing = Touch("old.prj");
    project.overwritePrompt = false;
    services.fileDialogs->Answer(existing);
    EXPECT_EQ(ServiceRegistry::FileDialogs().Save(project), existing);
    EXPECT_TRUE(services.messages->Messages().empty());
    services.fileDialogs->AnswerCancel();
    EXPECT_EQ(ServiceRegistry::FileDialogs().Save(project), QString());
    EXPECT_EQ(ServiceRegistry::FileDialogs().Open(project), QString()) << "an empty queue cancels";
    services.fileDialogs->AnswerMany({"a.mp3", "b.mp3"});
    EXPECT_EQ(ServiceRegistry::FileDialogs().OpenMany(project), QStringList({"a.mp3", "b.mp3"}));
}

// Each description|patterns pair becomes "description (patterns)". Semicolons between patterns
// become spaces, *.* becomes *, and pairs are joined with ";;". A description that already has its
// parentheses is not given a second set, and text without a pipe passes through.
TEST(FileDialogFilterTest, PipeFiltersBecomeQtFilters) {
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {"Project Files|*.prj", "Project Files (*.prj)"},
        {"Wave and Mp3|*.wav;*.mp3|All files|*.*", "Wave and Mp3 (*.wav *.mp3);;All files (*)"},
        {"Projects (*.prj)|*.prj", "Projects (*.prj)"},
        {"Images (*.png *.jpg)", "Images (*.png *.jpg)"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileDialogService::FilterFromPipes(c.in), c.out) << c.in.toStdString();
}

TEST_F(FileDialogServiceTest, TheQtDialogOpensInTheInitialFolderWithTheFilterAndAnswersTheTypedName) {
    QtFileDialogService dialogs;
    FileDialogRequest request = project;
    request.initialDir = dir.path();
    QString seenDir, seenFilter, seenTitle;
    // Save runs a modal dialog and blocks, so a polling timer finds the dialog once it is open,
    // answers it, and deletes itself.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        seenDir = dialog->directory().absolutePath();
        seenFilter = dialog->selectedNameFilter();
        seenTitle = dialog->windowTitle();
        dialog->selectFile("typed");
        QMetaObject::invokeMethod(dialog, "accept");
        poll->deleteLater();
    });
    poll->start();
    // The typed name gains the default extension in the Qt dialog too.
    EXPECT_EQ(dialogs.Save(request), dir.filePath("typed.prj"));
    EXPECT_EQ(seenDir, QDir(dir.path()).absolutePath());
    EXPECT_EQ(seenFilter, "Project Files (*.prj)");
    EXPECT_EQ(seenTitle, "Save Project File");
}

} // namespace
