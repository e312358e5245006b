#pragma once
// The desktop shell: open a document or a web address with the program the desktop chooses for
// it, or start a program of ours detached from this one. Failures are reported by the return
// value only; callers that must not report them just ignore it.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

class ShellService {
public:
    virtual ~ShellService() = default;
    // A local file (a help page) with the desktop's viewer.
    virtual bool OpenDocument(const QString& path) = 0;
    // A web address with the desktop's browser.
    virtual bool OpenUrl(const QUrl& url) = 0;
    // Starts `program` detached, in `workingDir` when given.
    virtual bool StartProgram(const QString& program, const QStringList& arguments = {},
                              const QString& workingDir = {}) = 0;
};

// QDesktopServices::openUrl and QProcess::startDetached.
class QtShellService : public ShellService {
public:
    bool OpenDocument(const QString& path) override;
    bool OpenUrl(const QUrl& url) override;
    bool StartProgram(const QString& program, const QStringList& arguments,
                      const QString& workingDir) override;
};

// For tests: records every request and answers `result`.
class ScriptedShellService : public ShellService {
public:
    struct Request {
        enum Kind { Document, Url, Program } kind;
        QString target; // the path, the address or the program
        QStringList arguments;
        QString workingDir;
    };

    bool OpenDocument(const QString& path) override;
    bool OpenUrl(const QUrl& url) override;
    bool StartProgram(const QString& program, const QStringList& arguments,
                      const QString& workingDir) override;

    const std::vector<Request>& Requests() const { return requests_; }
    bool result = true;

private:
    std::vector<Request> requests_;
};
