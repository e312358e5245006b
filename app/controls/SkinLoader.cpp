/*
 * Applies a style sheet file to the application only after two checks. The first is a brace scan
 * that skips comments and quoted strings. The second runs Qt's own parser on an invisible scratch
 * widget while a message handler listens for its parse warning. A sheet must also decode as strict
 * UTF-8; only when it passes everything is it set and its absolute path recorded for CurrentFile.
 */
#include "app/controls/SkinLoader.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QWidget>

#include <mutex>

namespace {

// A function-local static, so the stored path is created on first use.
QString& CurrentSkin() {
    static QString file;
    return file;
}

// Qt reports a style sheet it cannot parse only as a warning; the check listens for it.
bool g_parseFailed = false;
QtMessageHandler g_previousHandler = nullptr;

// Swallows only the parse warning and forwards every other message to whatever handler was
// installed before.
void ParseWatcher(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.contains(QLatin1String("Could not parse"))) {
        g_parseFailed = true;
        return;
    }
    if (g_previousHandler) g_previousHandler(type, context, message);
}

bool BracesBalance(const QString& sheet) {
    int depth = 0;
    bool inComment = false, inString = false;
    QChar quote;
    for (qsizetype i = 0; i < sheet.size(); ++i) {
        const QChar c = sheet[i];
        if (inComment) {
            if (c == '*' && i + 1 < sheet.size() && sheet[i + 1] == '/') inComment = false, ++i;
        } else if (inString) {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == quote)
                inString = false;
        } else if (c == '/' && i + 1 < sheet.size() && sheet[i + 1] == '*') {
            inComment = true, ++i;
        } else if (c == '"' || c == '\'') {
            inString = true, quote = c;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // A closing brace with no open one fails at once, e.g. "} a {" fails at its first
            // character even though the counts match.
            if (--depth < 0) return false;
        }
    }
    return depth == 0 && !inComment && !inString;
}

} // namespace

bool SkinLoader::IsValidStyleSheet(const QString& sheet) {
    if (sheet.trimmed().isEmpty() || !BracesBalance(sheet)) return false;
    // Without a QApplication no widget can be created, so the brace scan alone decides.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
    // Let Qt's own parser judge, on a widget nobody sees.
    g_parseFailed = false;
    g_previousHandler = qInstallMessageHandler(ParseWatcher);
    {
        // The scope destroys the probe before the previous handler is restored, so every warning
        // from polishing it reaches ParseWatcher.
        QWidget probe;
        probe.setAttribute(Qt::WA_DontShowOnScreen);
        probe.setStyleSheet(sheet);
        probe.ensurePolished();
    }
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
    return !g_parseFailed;
}

bool SkinLoader::Apply(const QString& path, QApplication* app) {
    if (!app) app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || path.isEmpty()) return false;
    QString file = path;
    // Backslashes are replaced only when the path as written does not exist.
    if (!QFileInfo::exists(file) && file.contains(QLatin1Char('\\')))
        file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = in.readAll();
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString sheet = decode(bytes);
    if (decode.hasError() || !IsValidStyleSheet(sheet)) return false;
    app->setStyleSheet(sheet);
    // Recorded only after the sheet was set, so a failed Apply leaves CurrentFile unchanged.
    CurrentSkin() = QFileInfo(file).absoluteFilePath();
    return true;
}

QString SkinLoader::CurrentFile() {
    return CurrentSkin();
}
