// The real client (the huxlo binary) as a child process of a test: one that runs headless and
// takes commands on its standard input, answering on its standard output, and single starts
// that run to their end. The client's standard error goes to "client.log" in its home.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace HuxloTest {

class ClientProcess {
public:
    // `home` is the client's HUXLO_HOME; `environment` adds to (or, with an empty value, removes
    // from) what the child inherits: HUXLO_HOME, HUXLO_KEYCHAIN=file and no display are set.
    ClientProcess(std::string binary, std::string home, std::map<std::string, std::string> environment = {});
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Starts "huxlo --commands" and waits for it to say it is ready.
    bool start(double timeoutSeconds = 30);
    // Starts the binary with these arguments and waits for a line starting with `ready`.
    bool startWith(const std::vector<std::string>& arguments, const std::string& ready, double timeoutSeconds = 30);
    // Sends one command and waits for a line starting with `expected`.
    bool command(const std::string& line, const std::string& expected, double timeoutSeconds = 20);
    // The next line of its standard output starting with `prefix` (lines before it are passed over).
    std::optional<std::string> waitForLine(const std::string& prefix, double timeoutSeconds);
    // SIGKILL, then the process is reaped.
    void kill();
    // "quit": the terminate step, then the process ends by itself with status 0.
    bool quit();
    pid_t pid() const { return pid_; }

    // One start with these arguments run to its end: its exit status (-1 when it had to be
    // killed after the timeout) and everything it wrote on its standard output and error.
    struct Run {
        int status = -1;
        std::string output;
    };
    Run runToEnd(const std::vector<std::string>& arguments, double timeoutSeconds = 60) const;

private:
    pid_t spawn(const std::vector<std::string>& arguments, int stdinFd, int stdoutFd, int stderrFd) const;
    void closePipes();

    std::string binary_;
    std::string home_;
    std::map<std::string, std::string> environment_;
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::string buffer_;
};

}  // namespace HuxloTest
