#pragma once
// Skins: a ".skn" file is a Qt style sheet of ours that the loader applies to the whole
// application. Our controls take their colours from it through `qproperty-…` rules and redraw
// when it changes. A file that is missing, unreadable, empty or not a style sheet Qt can parse
// leaves the current look and the current file name unchanged.

#include <QString>

class QApplication;

class SkinLoader {
public:
    // Applies the skin file at `path` to `app` (the running application when null). A path
    // written with backslashes ("skins\mxskin56.skn") is read with slashes. A relative path is
    // taken relative to the current directory. Returns whether the skin was applied.
    static bool Apply(const QString& path, QApplication* app = nullptr);

    // Whether `sheet` parses as a style sheet (checked on a scratch widget, without touching the
    // application's look). Empty sheets do not count as skins.
    static bool IsValidStyleSheet(const QString& sheet);

    // The full path of the skin applied last; empty until one was.
    static QString CurrentFile();
};
