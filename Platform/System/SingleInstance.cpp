#include "Platform/System/SingleInstance.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace SingleInstance {

namespace {

constexpr const char* kLockName = "client.lock";
constexpr const char* kSocketName = "client.sock";
constexpr size_t kMaxRequest = 64 * 1024;
constexpr size_t kMaxAnswer = 16 * 1024;
// How long a connected start may take to say what it hands over.
constexpr double kRequestSeconds = 5.0;

using Clock = std::chrono::steady_clock;

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string errorText(int error) { return std::strerror(error); }

// FNV-1a: a name for a folder that is the same in every build of the client.
std::string digest(const std::string& text) {
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

// A folder of this user's own that nobody else can enter, and not a link to one.
bool isPrivateFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

std::string runtimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        std::string path = withoutTrailingSlash(runtime);
        if (isPrivateFolder(path)) return path;
    }
    std::error_code error;
    auto temporary = std::filesystem::temp_directory_path(error);
    std::string path = (error ? std::string("/tmp") : withoutTrailingSlash(temporary.string())) + "/huxlo-" +
                       std::to_string(::geteuid());
    ::mkdir(path.c_str(), 0700);
    return isPrivateFolder(path) ? path : std::string();
}

bool fillAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

bool sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One line (without its newline) of at most `cap` bytes, read before the deadline; none when the
// line is too long, the peer goes before ending it, or time runs out.
std::optional<std::string> readLine(int fd, size_t cap, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::string line;
    char chunk[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        line.append(chunk, static_cast<size_t>(n));
        if (auto newline = line.find('\n'); newline != std::string::npos) {
            line.resize(newline);
            return line;
        }
        if (line.size() > cap) return std::nullopt;
    }
}

// The process at the other end of a Unix socket, when it runs as this user.
bool peerIsThisUser(int fd, pid_t* pid) {
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    if (pid) *pid = credentials.pid;
    return credentials.uid == ::geteuid();
}

// One handed-over request's connection: answered at most once, closed when the last holder goes.
struct Connection {
    explicit Connection(int descriptor) : fd(descriptor) {}
    ~Connection() { ::close(fd); }
    void answer(bool accepted, const std::string& text) {
        if (answered.exchange(true)) return;
        sendAll(fd, nlohmann::json{{"accepted", accepted}, {"text", text}}.dump() + "\n");
    }
    int fd;
    std::atomic<bool> answered{false};
};

// The handover a request line describes; none for anything else.
std::optional<Handover> parseRequest(const std::string& line) {
    auto request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object()) return std::nullopt;
    Handover handover;
    for (auto [key, field] : {std::pair{"open-url", &handover.openURL}, std::pair{"push", &handover.pushPayload}}) {
        if (!request.contains(key)) continue;
        if (!request[key].is_string()) return std::nullopt;
        *field = request[key].get<std::string>();
    }
    return handover;
}

}  // namespace

struct Owner::Thread {
    std::thread thread;
};

std::string socketPathForFolder(const std::string& dataFolder) {
    const std::string folder = withoutTrailingSlash(dataFolder);
    sockaddr_un address {};
    std::string inFolder = folder + "/" + kSocketName;
    if (fillAddress(inFolder, &address)) return inFolder;
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(folder, error);
    const std::string runtime = runtimeFolder();
    if (runtime.empty()) return {};
    std::string path = runtime + "/huxlo-" + digest(error ? folder : canonical.string()) + ".sock";
    return fillAddress(path, &address) ? path : std::string();
}

std::unique_ptr<Owner> Owner::claim(const std::string& dataFolder, std::string* failure) {
    std::string ignored;
    std::string& why = failure ? *failure : ignored;
    why.clear();
    const std::string folder = withoutTrailingSlash(dataFolder);
    if (folder.empty()) {
        why = "no data folder";
        return nullptr;
    }
    const std::string lockPath = folder + "/" + kLockName;
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        why = "the lock " + lockPath + " cannot be opened (" + errorText(errno) + ")";
        return nullptr;
    }
    struct stat info {};
    if (::fstat(lockFd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(lockFd);
        why = "the lock " + lockPath + " is not a file of this user's";
        return nullptr;
    }
    ::fchmod(lockFd, 0600);
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(lockFd);
        if (error != EWOULDBLOCK) why = "the lock " + lockPath + " cannot be taken (" + errorText(error) + ")";
        return nullptr;
    }
    std::unique_ptr<Owner> owner(new Owner());
    owner->lockFd_ = lockFd;
    // Who holds it, for the line a later start writes.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lockFd, 0) == 0) (void)!::pwrite(lockFd, pid.data(), pid.size(), 0);

    owner->socketPath_ = socketPathForFolder(folder);
    sockaddr_un address {};
    if (!fillAddress(owner->socketPath_, &address)) {
        why = "no place for the client's socket";
        return nullptr;
    }
    // What is left there is a killed client's socket: nobody else can hold the lock.
    struct stat left {};
    if (::lstat(owner->socketPath_.c_str(), &left) == 0) {
        if (!S_ISSOCK(left.st_mode)) {
            why = owner->socketPath_ + " is in the way of the client's socket";
            return nullptr;
        }
        ::unlink(owner->socketPath_.c_str());
    }
    owner->listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (owner->listenFd_ < 0 ||
        ::bind(owner->listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        why = "the client's socket " + owner->socketPath_ + " cannot be made (" + errorText(errno) + ")";
        return nullptr;
    }
    ::chmod(owner->socketPath_.c_str(), 0600);
    owner->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (::listen(owner->listenFd_, 16) != 0 || owner->wakeFd_ < 0) {
        why = "the client's socket cannot listen (" + errorText(errno) + ")";
        return nullptr;
    }
    return owner;
}

Owner::~Owner() {
    if (thread_ && thread_->thread.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
        thread_->thread.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (lockFd_ >= 0) ::close(lockFd_);  // closing drops the lock
}

void Owner::startAccepting(std::function<void(Handover, Reply)> handler) {
    if (thread_) return;
    handler_ = std::move(handler);
    thread_ = std::make_unique<Thread>();
    thread_->thread = std::thread([this] { acceptLoop(); });
}

void Owner::acceptLoop() {
    while (true) {
        pollfd waits[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int ready = ::poll(waits, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents != 0) return;
        if ((waits[0].revents & POLLIN) == 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto connection = std::make_shared<Connection>(fd);
        if (!peerIsThisUser(fd, nullptr)) {
            connection->answer(false, "refused: another user's start");
            continue;
        }
        auto line = readLine(fd, kMaxRequest, kRequestSeconds);
        auto handover = line ? parseRequest(*line) : std::nullopt;
        if (!handover) {
            connection->answer(false, "refused: not a request of a client start");
            continue;
        }
        handler_(std::move(*handover),
                 [connection](bool accepted, const std::string& text) { connection->answer(accepted, text); });
    }
}

Result handOver(const std::string& dataFolder, const Handover& request, double timeoutSeconds) {
    Result result;
    const std::string path = socketPathForFolder(dataFolder);
    sockaddr_un address {};
    if (!fillAddress(path, &address)) {
        result.text = "no place for the client's socket";
        return result;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.text = errorText(errno);
        return result;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        result.text = "the running client cannot be reached (" + errorText(errno) + ")";
        return result;
    }
    if (!peerIsThisUser(fd, &result.ownerPid)) {
        result.status = Result::Status::Refused;
        result.text = "the socket " + path + " is not this user's client";
        return result;
    }
    nlohmann::json line = nlohmann::json::object();
    if (!request.openURL.empty()) line["open-url"] = request.openURL;
    if (!request.pushPayload.empty()) line["push"] = request.pushPayload;
    if (!sendAll(fd, line.dump() + "\n")) {
        result.status = Result::Status::NoAnswer;
        result.text = "the running client closed the connection";
        return result;
    }
    auto answerLine = readLine(fd, kMaxAnswer, timeoutSeconds);
    auto answer = answerLine ? nlohmann::json::parse(*answerLine, nullptr, false) : nlohmann::json();
    if (!answer.is_object() || !answer.contains("accepted") || !answer["accepted"].is_boolean()) {
        result.status = Result::Status::NoAnswer;
        result.text = "the running client did not answer";
        return result;
    }
    result.status = answer["accepted"].get<bool>() ? Result::Status::Delivered : Result::Status::Refused;
    result.text = answer.contains("text") && answer["text"].is_string() ? answer["text"].get<std::string>() : "";
    return result;
}

Start claimOrHandOver(const std::string& dataFolder, const Handover& request, double answerSeconds,
                      double claimSeconds) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(claimSeconds));
    Start start;
    while (true) {
        start.owner = Owner::claim(dataFolder, &start.failure);
        if (start.owner || !start.failure.empty()) return start;
        Result result = handOver(dataFolder, request, answerSeconds);
        // Nobody listening although the lock is held: the holder is still starting, or has just
        // ended and the lock is free again.
        if (result.status != Result::Status::NoOwner || Clock::now() >= deadline) {
            start.handedOver = std::move(result);
            return start;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace SingleInstance
