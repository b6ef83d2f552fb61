/*
 * Starts the client binary as a child process and talks to it in lines of text over two pipes.
 * startWith() makes the pipes, hands their far ends to spawn() and keeps the near ends; command()
 * then writes a line and waitForLine() reads answers through buffer_, which carries unread bytes
 * from one call to the next. kill() and quit() both reap the child and close the pipes, so a new
 * start can follow either. runToEnd() keeps its process, pipe and output in locals and leaves a
 * running client alone.
 */
#include "Tests/Support/ClientProcess.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace HuxloTest {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int millisecondsLeft(Clock::time_point deadline) {
    // Cut to whole milliseconds, so 0.4 ms left gives 0 and ends the wait. A negative number must
    // not reach poll(), which would take it as no limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ClientProcess::ClientProcess(std::string binary, std::string home, std::map<std::string, std::string> environment)
    : binary_(std::move(binary)), home_(std::move(home)), environment_(std::move(environment)) {}

ClientProcess::~ClientProcess() { kill(); }

pid_t ClientProcess::spawn(const std::vector<std::string>& arguments, int stdinFd, int stdoutFd, int stderrFd) const {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables["HUXLO_HOME"] = home_;
    variables["HUXLO_KEYCHAIN"] = "file";
    variables.erase("DISPLAY");
    variables.erase("WAYLAND_DISPLAY");
    // Applied last, so a test's own entries win over the settings above; with DISPLAY=:1 given,
    // the child has a display again.
    for (const auto& [name, value] : environment_) {
        if (value.empty()) variables.erase(name);
        else variables[name] = value;
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
    // These pointers lead into envText, so it must be complete first: a later push_back could move
    // the strings.
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {binary_};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe ends are made close-on-exec and dup2 clears that mark on its copies, so the child
    // keeps them just as 0, 1 and 2. Were it to inherit the write end of its own input, it would
    // not see that input end.
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    pid_t pid = -1;
    if (::posix_spawn(&pid, binary_.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool ClientProcess::start(double timeoutSeconds) {
    return startWith({"--commands"}, "huxlo: ready for commands", timeoutSeconds);
}

bool ClientProcess::startWith(const std::vector<std::string>& arguments, const std::string& ready,
                              double timeoutSeconds) {
    kill();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    const std::string log = home_ + "/client.log";
    int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Without a log file, errors share the output pipe. The child's ends are closed right after
    // this, so that a read on stdout_ sees the end once the child is gone.
    pid_ = spawn(arguments, in[0], out[1], err >= 0 ? err : out[1]);
    ::close(in[0]);
    ::close(out[1]);
    if (err >= 0) ::close(err);
    stdin_ = in[1];
    stdout_ = out[0];
    buffer_.clear();
    if (pid_ < 0) {
        closePipes();
        return false;
    }
    return waitForLine(ready, timeoutSeconds).has_value();
}

bool ClientProcess::command(const std::string& line, const std::string& expected, double timeoutSeconds) {
    const std::string text = line + "\n";
    if (stdin_ < 0 || ::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    return waitForLine(expected, timeoutSeconds).has_value();
}

std::optional<std::string> ClientProcess::waitForLine(const std::string& prefix, double timeoutSeconds) {
    const auto deadline = deadlineAfter(timeoutSeconds);
    while (true) {
        // Lines that don't match are dropped, and what follows the match stays for the next call:
        // with "one\ntwo\nth" held and prefix "two", this returns "two" and keeps "th".
        for (size_t newline; (newline = buffer_.find('\n')) != std::string::npos;) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            if (line.rfind(prefix, 0) == 0) return line;
        }
        const int left = millisecondsLeft(deadline);
        if (left <= 0 || stdout_ < 0) return std::nullopt;
        pollfd p{stdout_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline decides.
        if (::poll(&p, 1, left) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::read(stdout_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

void ClientProcess::kill() {
    // The check matters: a pid of -1 would send the signal to every process the test may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    closePipes();
}

bool ClientProcess::quit() {
    bool ok = command("quit", "huxlo: ok quit", 30);
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    closePipes();
    return ok;
}

void ClientProcess::closePipes() {
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
    stdin_ = stdout_ = -1;
}

ClientProcess::Run ClientProcess::runToEnd(const std::vector<std::string>& arguments, double timeoutSeconds) const {
    Run run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = spawn(arguments, nothing, out[1], out[1]);
    ::close(out[1]);
    ::close(nothing);
    if (pid < 0) {
        ::close(out[0]);
        return run;
    }
    const auto deadline = deadlineAfter(timeoutSeconds);
    bool timedOut = false;
    while (true) {
        const int left = millisecondsLeft(deadline);
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;  // every writer is gone
        run.output.append(chunk, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // Killed before the wait below, which would otherwise last as long as the child does.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and also reports -1.
    run.status = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace HuxloTest
