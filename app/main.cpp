// The program entry of tonalis: the splash, the windows in their order, the loop.

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "app/model/ProgramFolder.h"
#include "app/services/TonalisApplication.h"
#include "app/windows/main/AboutWindow.h"
#include "app/windows/main/TForm1.h"

namespace {
// Without a display Qt would stop with a platform-plugin error that tells a user nothing.
bool displayMissing() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return !set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}
} // namespace

int main(int argc, char** argv) {
    if (displayMissing()) {
        std::fprintf(stderr,
                     "tonalis: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
                     "set); use tonalis-cli, or run under xvfb-run.\n");
        return 2;
    }
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    TonalisApplication app(argc, argv);
    QCoreApplication::setApplicationName("Tonalis");
    QCoreApplication::setApplicationVersion(TONALIS_VERSION);
    QGuiApplication::setApplicationDisplayName("Sonavel");
    QGuiApplication::setDesktopFileName("org.tonalis.Tonalis");

    try {
        PrepareProgramFolder();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tonalis: %s\n", e.what());
        return 1;
    }

    // The splash paints once before the windows are made.
    AboutWindow splash;
    splash.ShowAsSplash();

    // The windows in their order; the main window's start-up runs when the loop shows it.
    TForm1 form;
    form.Splash = &splash;
    form.show();
    return app.exec();
}
