// Skins: a ".skn" style sheet reaches our controls' colours, a bad or missing file changes
// nothing, and the controls redraw when the skin changes.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app/controls/BitmapSlider.h"
#include "app/controls/LedLabel.h"
#include "app/controls/SkinLoader.h"

namespace {

// Each test gets a fresh temporary directory for skin files. TearDown clears the application style
// sheet so a skin applied in one test does not carry into the next.
class SkinTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { qApp->setStyleSheet(QString()); }

    QString Write(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        QFile file(path);
        // A failed open records a test failure but still returns the path, so the caller then
        // meets a missing or empty file.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(SkinTest, ASkinSetsTheControlsColoursThroughTheirProperties) {
    const QString skin = Write("red.skn", "BitmapSlider { qproperty-thumbColor: #ff0000; }\n"
                                          "LedLabel { qproperty-ledColor: rgb(0, 255, 0); }\n");
    ASSERT_TRUE(SkinLoader::Apply(skin));
    // CurrentFile reports the absolute path of the last skin that applied.
    EXPECT_EQ(SkinLoader::CurrentFile(), QFileInfo(skin).absoluteFilePath());
    BitmapSlider slider;
    LedLabel label("ON");
    // ensurePolished applies the style sheet now, so the qproperty- values are set on the
    // properties before they are read.
    slider.ensurePolished();
    label.ensurePolished();
    EXPECT_EQ(slider.thumbColor(), QColor(255, 0, 0));
    EXPECT_EQ(label.ledColor(), QColor(0, 255, 0));
}

TEST_F(SkinTest, AMissingEmptyOrBrokenSkinLeavesTheCurrentLook) {
    const QString good = Write("good.skn", "LedLabel { qproperty-ledColor: #123456; }");
    ASSERT_TRUE(SkinLoader::Apply(good));
    const QString sheet = qApp->styleSheet();
    struct Case {
        const char* what;
        QString path;
    };
    // Each bad input must return false and leave both the sheet and CurrentFile as good.skn set
    // them. The binary case gives its length explicitly so the leading NUL byte is kept.
    const Case cases[] = {
        {"missing", dir.filePath("nothing.skn")},
        {"empty", Write("empty.skn", "  \n")},
        {"unbalanced braces", Write("open.skn", "LedLabel { qproperty-ledColor: #ff0000; ")},
        {"not a style sheet", Write("binary.skn", QByteArray("\x00\x01\xff\xfe{{", 6))},
        {"a folder", dir.path()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(SkinLoader::Apply(c.path)) << c.what;
        EXPECT_EQ(qApp->styleSheet(), sheet) << c.what;
        EXPECT_EQ(SkinLoader::CurrentFile(), QFileInfo(good).absoluteFilePath()) << c.what;
    }
}

TEST_F(SkinTest, AStoredPathWithBackslashesIsFound) {
    QDir(dir.path()).mkdir("skins");
    Write("skins/mine.skn", "LedLabel { qproperty-ledColor: #00ff00; }");
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // A relative path with backslashes must resolve against the current directory. The previous
    // directory is restored afterward because setCurrent changes it for the whole process.
    EXPECT_TRUE(SkinLoader::Apply("skins\\mine.skn"));
    QDir::setCurrent(old);
}

TEST_F(SkinTest, ControlsRedrawWhenTheSkinChanges) {
    LedLabel label("EQ ON");
    label.resize(240, 60);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    const QImage before = label.grab().toImage();
    ASSERT_TRUE(SkinLoader::Apply(Write("blue.skn", "LedLabel { qproperty-ledColor: #0000ff; }")));
    // qWait(0) lets the repaint caused by the skin change run before grabbing again.
    QTest::qWait(0);
    const QImage after = label.grab().toImage();
    EXPECT_NE(before, after);
    // Lit dots of the new colour are there.
    bool blue = false;
    for (int y = 0; y < after.height() && !blue; ++y)
        for (int x = 0; x < after.width() && !blue; ++x) {
            const QColor c = after.pixelColor(x, y);
            // The thresholds accept pixels that are mostly blue even when blended with the
            // background, and one such pixel is enough.
            blue = c.blue() > 150 && c.red() < 60 && c.green() < 60;
        }
    EXPECT_TRUE(blue);
}

TEST_F(SkinTest, TheDefaultSkinLoadsAndGivesTheDarkHardwareLook) {
    // TONALIS_STAGED_SHARE is the staged share directory supplied by the build.
    const QString path = QStringLiteral(TONALIS_STAGED_SHARE) + "/skins/mxskin56.skn";
    ASSERT_TRUE(QFileInfo::exists(path));
    ASSERT_TRUE(SkinLoader::Apply(path));
    QDialog window;
    window.ensurePolished();
    // Lightness is on Qt's 0 to 255 scale: the window must be dark and its text light.
    EXPECT_LT(window.palette().color(QPalette::Window).lightness(), 80) << "a dark window";
    EXPECT_GT(window.palette().color(QPalette::WindowText).lightness(), 150) << "readable text on it";
    LedLabel label("DEFAULT");
    label.ensurePolished();
    EXPECT_GT(label.ledColor().lightness(), 100);
}

} // namespace
