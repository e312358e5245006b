/*
 * Builds every dialog request on one virtual Ask. Open and Folder take the first chosen path,
 * OpenMany takes all of them, and Save loops until it has a path the user accepts. The Qt subclass
 * builds a modal QFileDialog for each call, while the scripted one records each request and pops
 * prepared answers. FilterFromPipes and WithDefaultExtension are pure string helpers used by Ask
 * and Save.
 */
#include "app/services/FileDialogService.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "app/services/ServiceRegistry.h"

QString FileDialogService::Open(const FileDialogRequest& request) {
    const QStringList chosen = Ask(Kind::Open, request);
    return chosen.isEmpty() ? QString() : chosen.front();
}

QStringList FileDialogService::OpenMany(const FileDialogRequest& request) {
    return Ask(Kind::OpenMany, request);
}

QString FileDialogService::Folder(const FileDialogRequest& request) {
    const QStringList chosen = Ask(Kind::Folder, request);
    return chosen.isEmpty() ? QString() : chosen.front();
}

QString FileDialogService::Save(const FileDialogRequest& request) {
    FileDialogRequest current = request;
    for (;;) {
        const QStringList chosen = Ask(Kind::Save, current);
        // An empty list or an empty first path is a cancel, and Save then returns an empty string.
        if (chosen.isEmpty() || chosen.front().isEmpty()) return {};
        // The extension comes from the original request: "song" with "prj" becomes "song.prj", and
        // "song.txt" stays as it is.
        const QString path = WithDefaultExtension(chosen.front(), request.defaultExtension);
        // With the prompt turned off, or for a file that does not exist yet, the path is returned
        // without asking.
        if (!request.overwritePrompt || !QFileInfo::exists(path)) return path;
        const DialogButton answer = ServiceRegistry::Messages().Show(
            QStringLiteral("%1 already exists.\nDo you want to replace it?")
                .arg(QDir::toNativeSeparators(path)),
            request.title, MessageIcon::Warning, DialogButton::Yes | DialogButton::No);
        if (answer == DialogButton::Yes) return path;
        // Ask again where the user was.
        current.initialDir = QFileInfo(path).absolutePath();
        // The proposed name already carries the added extension, so the repeated dialog shows
        // "song.prj".
        current.fileName = QFileInfo(path).fileName();
    }
}

QString FileDialogService::FilterFromPipes(const QString& filter) {
    // A filter without '|' is taken to be in Qt's form already.
    if (!filter.contains(QLatin1Char('|'))) return filter;
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Parts are read as description/pattern pairs, and a trailing part without patterns is
    // dropped. For example, "Text|*.txt|All|*.*" gives "Text (*.txt);;All (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        patterns.replace(QLatin1String("*.*"), QLatin1String("*"));
        QString name = parts[i];
        // A description that already lists its patterns keeps them once.
        if (name.contains(QLatin1Char('('))) name = name.left(name.indexOf(QLatin1Char('('))).trimmed();
        out << QStringLiteral("%1 (%2)").arg(name, patterns);
    }
    return out.join(QLatin1String(";;"));
}

QString FileDialogService::WithDefaultExtension(const QString& path, const QString& extension) {
    if (extension.isEmpty() || path.isEmpty()) return path;
    const QString name = QFileInfo(path).fileName();
    // Only the file name is checked, so a dot in a folder name does not count; a name with any
    // dot, even "a.", is kept unchanged.
    if (name.contains(QLatin1Char('.'))) return path;
    QString ext = extension;
    if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
    return path + QLatin1Char('.') + ext;
}

QStringList QtFileDialogService::Ask(Kind kind, const FileDialogRequest& request) {
    QFileDialog dialog(QApplication::activeWindow(), request.title);
    QString dir = request.initialDir;
    // A missing start folder, or one that is not a folder, falls back to the home folder.
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) dir = QDir::homePath();
    dialog.setDirectory(dir);
    if (!request.filter.isEmpty()) dialog.setNameFilter(FilterFromPipes(request.filter));
    // The replacement question and the default extension are ours (Save above).
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    switch (kind) {
    case Kind::Open:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case Kind::OpenMany:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    case Kind::Save:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        break;
    case Kind::Folder:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    }
    if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
    // A rejected dialog, cancelled or closed, gives an empty list, the same as a scripted cancel.
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

QStringList ScriptedFileDialogService::Ask(Kind kind, const FileDialogRequest& request) {
    asked_.push_back({kind, request});
    // With no answers queued, every call is a cancel, and the request is still recorded first.
    if (answers_.empty()) return {};
    QStringList answer = answers_.front();
    answers_.pop_front();
    return answer;
}
