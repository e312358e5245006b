// The shell: a program of ours started detached, and documents that are not there.

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app/services/ShellService.h"

namespace {

TEST(ShellServiceTest, AProgramStartsDetachedInItsWorkingFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QtShellService shell;
    // The output file has a relative name, so it lands in dir only if the working folder was
    // applied.
    ASSERT_TRUE(shell.StartProgram("/bin/sh", {"-c", "pwd > started.txt"}, dir.path()));
    QFile started(dir.filePath("started.txt"));
    // A detached start returns before the program runs, so the test waits up to five seconds for a
    // non-empty file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.exists() && started.size() > 0; }, 5000));
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    // Comparing canonical paths means a temporary folder reached through a symlink still matches.
    EXPECT_EQ(QString::fromUtf8(started.readAll()).trimmed(), QDir(dir.path()).canonicalPath());
}

TEST(ShellServiceTest, AMissingProgramOrDocumentIsAFailureNotACrash) {
    QtShellService shell;
    EXPECT_FALSE(shell.StartProgram("/nonexistent/trellmix", {}, {}));
    EXPECT_FALSE(shell.OpenDocument("/nonexistent/Help/Sonavel.html"));
    // An empty URL fails like a missing file.
    EXPECT_FALSE(shell.OpenUrl(QUrl()));
}

TEST(ShellServiceTest, TheScriptedShellRecordsWhatWasAsked) {
    ScriptedShellService shell;
    // With result false, every request fails but is still recorded.
    shell.result = false;
    EXPECT_FALSE(shell.StartProgram("trellmix", {"--x"}, "/opt"));
    EXPECT_FALSE(shell.OpenDocument("Help/Sonavel.html"));
    ASSERT_EQ(shell.Requests().size(), 2u);
    EXPECT_EQ(shell.Requests()[0].kind, ScriptedShellService::Request::Program);
    EXPECT_EQ(shell.Requests()[0].target, "trellmix");
    EXPECT_EQ(shell.Requests()[0].workingDir, "/opt");
    EXPECT_EQ(shell.Requests()[1].kind, ScriptedShellService::Request::Document);
}

} // namespace
