#pragma once
// Open, save and folder dialogs. A request names the title, the starting folder, the filter,
// the default extension and the proposed file name; an empty answer means the user cancelled.
//
// Save() adds the default extension to a name that has none and asks, through the message
// service, before an existing file is replaced; "No" shows the dialog again. These rules live
// here, above the dialog itself, so the scripted dialog of the tests follows them too.

#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

struct FileDialogRequest {
    QString title;
    QString initialDir;
    // Qt's form, "Project files (*.prj);;All files (*)"; FileDialogService::FilterFromPipes
    // converts the "Project files|*.prj|All files|*.*" form.
    QString filter;
    // Without the dot: "prj".
    QString defaultExtension;
    QString fileName;
    // Save only: ask before replacing an existing file.
    bool overwritePrompt = true;
};

class FileDialogService {
public:
    enum class Kind { Open, OpenMany, Save, Folder };

    virtual ~FileDialogService() = default;

    // One existing file, or empty.
    QString Open(const FileDialogRequest& request);
    // Several existing files, or none.
    QStringList OpenMany(const FileDialogRequest& request);
    // The file to write (default extension added, replacement confirmed), or empty.
    QString Save(const FileDialogRequest& request);
    // An existing folder, or empty.
    QString Folder(const FileDialogRequest& request);

    // "Text|*.txt|All|*.*" to "Text (*.txt);;All (*)"; a Qt-form filter is returned as it is.
    static QString FilterFromPipes(const QString& filter);
    // `path` with ".ext" added when its file name has no extension and `extension` is not empty.
    static QString WithDefaultExtension(const QString& path, const QString& extension);

protected:
    // The dialog itself: the chosen paths (empty when cancelled), nothing more.
    virtual QStringList Ask(Kind kind, const FileDialogRequest& request) = 0;
};

// Qt's QFileDialog, modal on the active window.
class QtFileDialogService : public FileDialogService {
protected:
    QStringList Ask(Kind kind, const FileDialogRequest& request) override;
};

// For tests: records every request and answers from a queue; an empty answer (or an empty
// queue) is a cancel.
class ScriptedFileDialogService : public FileDialogService {
public:
    struct Asked {
        Kind kind;
        FileDialogRequest request;
    };

    void Answer(const QString& path) {
        answers_.push_back(path.isEmpty() ? QStringList() : QStringList{path});
    }
    void AnswerMany(const QStringList& paths) { answers_.push_back(paths); }
    void AnswerCancel() { answers_.push_back({}); }
    const std::vector<Asked>& Requests() const { return asked_; }
    void Clear() { asked_.clear(), answers_.clear(); }

protected:
    QStringList Ask(Kind kind, const FileDialogRequest& request) override;

private:
    std::deque<QStringList> answers_;
    std::vector<Asked> asked_;
};
