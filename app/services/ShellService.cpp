/*
 * Provides the shell requests in a desktop form, through QDesktopServices and QProcess, and in a
 * scripted form. The scripted form records each request with its kind and returns the shared
 * result field.
 */
#include "app/services/ShellService.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

bool QtShellService::OpenDocument(const QString& path) {
    // A path that does not exist fails before the desktop is asked, and a relative path is made
    // absolute for the file URL.
    if (!QFileInfo::exists(path)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool QtShellService::OpenUrl(const QUrl& url) {
    // An invalid URL fails without being passed on.
    return url.isValid() && QDesktopServices::openUrl(url);
}

bool QtShellService::StartProgram(const QString& program, const QStringList& arguments,
                                  const QString& workingDir) {
    return QProcess::startDetached(program, arguments, workingDir);
}

bool ScriptedShellService::OpenDocument(const QString& path) {
    requests_.push_back({Request::Document, path, {}, {}});
    return result;
}

bool ScriptedShellService::OpenUrl(const QUrl& url) {
    requests_.push_back({Request::Url, url.toString(), {}, {}});
    return result;
}

bool ScriptedShellService::StartProgram(const QString& program, const QStringList& arguments,
                                        const QString& workingDir) {
    requests_.push_back({Request::Program, program, arguments, workingDir});
    return result;
}
