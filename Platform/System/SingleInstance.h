#pragma once
// One client per home, as the phone runs one instance of an application. The first client of a
// data folder holds an exclusive lock on "client.lock" there for as long as it runs; the kernel
// drops the lock when the process ends, even by SIGKILL, so a killed client's lock is simply
// taken over by the next start. The holder listens on a Unix socket for what a later start hands
// over: a link, a push payload, or nothing (bring the running client forward). A later start of
// the same folder finds the lock held, hands its request over, reads the answer and ends.
//
// The socket is "client.sock" in the data folder; where that path is too long for a socket
// address, it is "huxlo-<digest of the folder>.sock" in $XDG_RUNTIME_DIR, else in an owner-only
// "huxlo-<uid>" folder of the temporary folder. The lock file and the socket are owner-only, the
// descriptors are closed in child processes, and each end checks that the other runs as the
// same user.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace SingleInstance {

// What a later start hands to the running client.
struct Handover {
    std::string openURL;      // a link, as given on the command line
    std::string pushPayload;  // a push payload, JSON text as given on the command line
};

// The process that holds a data folder.
class Owner {
public:
    // Takes the folder's lock and opens the socket (connections wait until accepting starts).
    // None when another running process holds the lock (`failure` left empty) or when the lock or
    // the socket cannot be made (`failure` says why).
    static std::unique_ptr<Owner> claim(const std::string& dataFolder, std::string* failure);
    ~Owner();
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    // Answers the start that handed something over; callable once, from any thread. A reply
    // dropped without being called closes the connection unanswered.
    using Reply = std::function<void(bool accepted, const std::string& text)>;
    // Starts taking handovers on a thread of its own; each reaches the handler there. Requests
    // from another user, over 64 KiB or not in the handover's form are answered as refused and
    // never reach the handler.
    void startAccepting(std::function<void(Handover, Reply)> handler);

    const std::string& socketPath() const { return socketPath_; }

private:
    Owner() = default;
    void acceptLoop();

    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::string socketPath_;
    std::function<void(Handover, Reply)> handler_;
    struct Thread;
    std::unique_ptr<Thread> thread_;
};

struct Result {
    enum class Status {
        Delivered,  // the running client took it
        Refused,    // the running client answered that it refused it
        NoOwner,    // nobody holds the folder (the holder may have just ended)
        NoAnswer,   // a holder was reached but did not answer in time
    };
    Status status = Status::NoOwner;
    std::string text;  // the running client's answer, or what went wrong
    pid_t ownerPid = 0;  // the holder's process id, 0 when not known
};

// Hands the request to the process that holds the folder and waits for its answer.
Result handOver(const std::string& dataFolder, const Handover& request, double timeoutSeconds);

// What a start becomes: the folder's owner, or a start that handed its request over.
struct Start {
    std::unique_ptr<Owner> owner;  // set when this process now holds the folder
    std::optional<Result> handedOver;  // set when another process holds it
    std::string failure;  // set when neither could be done
};
// Claims the folder, or hands the request to its holder. A holder that is still starting (its
// socket not made yet) or has just ended is tried again for up to `claimSeconds`.
Start claimOrHandOver(const std::string& dataFolder, const Handover& request, double answerSeconds,
                      double claimSeconds = 10.0);

// The socket address used for a data folder (see above).
std::string socketPathForFolder(const std::string& dataFolder);

}  // namespace SingleInstance
