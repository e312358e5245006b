#pragma once
// tonalis-cli run as a program by the tests (TONALIS_CLI_PATH names it): a whole run with its
// output captured, or a child process to signal and wait for.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

struct CliRun {
    int status; // the exit status; -1 when a signal ended it
    std::string out, err;
};

// Runs `tonalis-cli ARGUMENTS` through the shell (arguments are shell words), in `folder` when it
// is given, with `environment` ("NAME='value' ...") in front.
inline CliRun RunCli(const std::string& arguments, const std::filesystem::path& folder = {},
                     const std::string& environment = {}) {
    char pattern[] = "/tmp/tonalis-cli-run-XXXXXX";
    const std::string capture = ::mkdtemp(pattern) ? pattern : "/tmp";
    const std::string out = capture + "/out", err = capture + "/err";
    std::string command = folder.empty() ? "" : "cd '" + folder.string() + "' && ";
    command += environment + " '" TONALIS_CLI_PATH "' " + arguments + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    const auto slurp = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    CliRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    std::error_code ignored;
    std::filesystem::remove_all(capture, ignored);
    return run;
}

// The environment that gives a run a program folder and a settings store of its own in `folder`.
inline std::string PrivateFoldersIn(const std::filesystem::path& folder) {
    return "TONALIS_HOME='" + (folder / "home").string() + "' TONALIS_CONFIG_DIR='" +
           (folder / "config").string() + "'";
}

// tonalis-cli as a child process: started at once with `arguments`, in `folder` when given, with
// the `environment` entries set ("NAME=value") or removed ("PREFIX*": every variable whose name
// starts so); stdout and stderr go to /dev/null unless `errFile` names a file for stderr. Killed
// when still running at the end.
class CliProcess {
public:
    explicit CliProcess(std::vector<std::string> arguments, const std::filesystem::path& folder = {},
                        std::vector<std::string> environment = {}, const std::string& errFile = {}) {
        // Everything the child needs is made before the fork: only async-signal-safe calls after it.
        std::vector<std::string> entries;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const auto& change : environment) {
                const bool prefix = !change.empty() && change.back() == '*';
                const std::string key =
                    prefix ? change.substr(0, change.size() - 1) : change.substr(0, change.find('=') + 1);
                replaced = replaced || entry.rfind(key, 0) == 0;
            }
            if (!replaced) entries.push_back(entry);
        }
        for (const auto& change : environment)
            if (change.empty() || change.back() != '*') entries.push_back(change);
        std::vector<char*> envp;
        for (auto& e : entries)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = TONALIS_CLI_PATH;
        std::vector<char*> argv{program.data()};
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string directory = folder.string();
        const int err = errFile.empty()
                            ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                            : ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(err, 2);
            ::dup2(null, 1);
            if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(err);
        ::close(null);
    }
    ~CliProcess() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    void Signal(int signal) const { ::kill(pid_, signal); }
    bool Running() {
        if (waited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        finish(status);
        return false;
    }
    // The exit status; -1 when it did not end within the timeout or a signal ended it (Signaled()
    // then says which).
    int Wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Running()) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }
    int Signaled() const { return signaled_; }

private:
    void finish(int status) {
        waited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        signaled_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    pid_t pid_ = -1;
    bool waited_ = false;
    int status_ = -1;
    int signaled_ = 0;
};
