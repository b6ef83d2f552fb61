/*
 * Runs the Node.js service emulator as a child process and drives it over HTTP on the loopback
 * address. start() spawns the server, learns its port from the line it prints and leaves the
 * process to stop(), which the destructor calls. The methods that set faults, inject events or
 * read back requests go through control(), which builds on request(), a small blocking HTTP client
 * that opens one connection per call. PlainReceiver is a second kind of child, a Faye client whose
 * printed lines a test reads in order. Both kinds are started by spawnNode(), read by
 * readLineFrom() and ended by endChild().
 */
#include "Tests/Support/ServiceEmulator.h"

#include "Platform/Foundation/Crypto.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace HuxloTest {

namespace {

std::string emulatorDir() {
    return std::string(HUXLO_SOURCE_DIR) + "/Tools/service-emulator";
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string percentEncode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Joins the chunks of a chunked HTTP body. For "4\r\nWiki\r\n0\r\n\r\n" the size line ends at 1,
// four bytes are taken from 3, and pos moves to 1 + 2 + 4 + 2 = 9, where size 0 ends the loop. A
// body cut off inside a chunk yields the bytes that came, since substr stops at the end.
std::string decodeChunked(const std::string& body) {
    std::string out;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t eol = body.find("\r\n", pos);
        if (eol == std::string::npos) break;
        size_t size = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
        if (size == 0) break;
        out += body.substr(eol + 2, size);
        pos = eol + 2 + size + 2;
    }
    return out;
}

struct Child {
    pid_t pid = -1;
    int stdinFd = -1;
    int stdoutFd = -1;
};

// The processors online that this thread may not run on (empty when it may run on all of them).
bool processorsApartFromThisThread(cpu_set_t& apart) {
    cpu_set_t own;
    CPU_ZERO(&own);
    CPU_ZERO(&apart);
    if (sched_getaffinity(0, sizeof own, &own) != 0) return false;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &own)) CPU_SET(cpu, &apart);
    }
    return CPU_COUNT(&apart) > 0;
}

// Starts node with the arguments, its stdin and stdout on pipes (stderr shared with the test);
// `apart`: on the processors this thread is not pinned to (a child takes its spawner's affinity).
Child spawnNode(std::vector<std::string> args, bool apart = false) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    cpu_set_t own, elsewhere;
    // The thread itself moves for the moment of the spawn, since the child inherits its affinity.
    // When the thread may already run on all processors, nothing is changed and node starts with
    // the same set.
    const bool moved = apart && sched_getaffinity(0, sizeof own, &own) == 0 && processorsApartFromThisThread(elsewhere) &&
                       sched_setaffinity(0, sizeof elsewhere, &elsewhere) == 0;
    int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
    // Put back before an error can be thrown, or the test would go on running on the other
    // processors.
    if (moved) sched_setaffinity(0, sizeof own, &own);
    posix_spawn_file_actions_destroy(&actions);
    // With the child's write end closed here, a read on out[0] returns 0 once node has exited,
    // instead of waiting out the time.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        throw std::runtime_error(std::string("cannot start node: ") + std::strerror(rc));
    }
    return Child{pid, in[1], out[0]};
}

// Reads from fd into buffer until it holds a whole line, at most timeoutSeconds.
std::optional<std::string> readLineFrom(int fd, std::string& buffer, double timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
    for (;;) {
        // The buffer is looked at before the descriptor: one read may bring several lines, and
        // those left over serve the next calls, even with a timeout of 0.
        size_t eol = buffer.find('\n');
        if (eol != std::string::npos) {
            std::string line = buffer.substr(0, eol);
            buffer.erase(0, eol + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        char buf[256];
        ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) return std::nullopt;
        buffer.append(buf, static_cast<size_t>(got));
    }
}

// Ends a child: closes its stdin, asks it to stop, and kills it when it does not within 2 s.
void endChild(pid_t& pid, int& stdinFd, int& stdoutFd) {
    // Each handle is set to -1 when dealt with, so a second call does nothing; stop() followed by
    // the destructor relies on this.
    if (stdinFd >= 0) {
        close(stdinFd);
        stdinFd = -1;
    }
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 200 && !gone; i++) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno == ECHILD)) {
                gone = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (!gone) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        pid = -1;
    }
    if (stdoutFd >= 0) {
        close(stdoutFd);
        stdoutFd = -1;
    }
}

} // namespace

nlohmann::json ServiceEmulator::Response::json() const {
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    return j.is_discarded() ? nlohmann::json() : j;
}

ServiceEmulator::ServiceEmulator() { start(Options{}); }

ServiceEmulator::ServiceEmulator(const Options& options) { start(options); }

ServiceEmulator::~ServiceEmulator() { stop(); }

void ServiceEmulator::start(const Options& options) {
    const std::string dir = emulatorDir();
    if (!std::filesystem::exists(dir + "/node_modules/faye")) {
        throw std::runtime_error("the service emulator's npm packages are missing: run scripts/setup");
    }
    std::string fixture = options.fixture.empty() ? dir + "/fixtures/demo.json" : options.fixture;
    // Port 0 lets the system pick a free port, so several test processes can each run a server.
    // The last flag ties the server's life to its stdin pipe, which closes even when the test
    // process dies without reaching stop().
    std::vector<std::string> args = {"node", dir + "/server.js", "--port", "0", "--fixture", fixture,
                                     "--quiet", "--exit-on-stdin-close"};
    if (options.bayeuxTimeoutSeconds > 0) {
        args.push_back("--bayeux-timeout");
        args.push_back(std::to_string(options.bayeuxTimeoutSeconds));
    }

    Child child = spawnNode(args, options.apartFromCaller);
    pid_ = child.pid;
    stdinFd_ = child.stdinFd;
    stdoutFd_ = child.stdoutFd;

    std::string buffer;
    // Generous: node starts slowly on a machine busy with other builds.
    std::string line = readLineFrom(stdoutFd_, buffer, 60).value_or("");
    const std::string prefix = "LISTENING ";
    size_t at = line.find(prefix);
    // Covers a timeout, an exit and an unexpected line alike. stop() must be called by hand: a
    // constructor that throws does not run the destructor.
    if (at == std::string::npos) {
        stop();
        throw std::runtime_error("the service emulator did not start (no LISTENING line)");
    }
    // For "LISTENING 40123" this reads from index 10 and gives 40123; text that is no number gives
    // 0 and fails the next check.
    port_ = std::atoi(line.c_str() + at + prefix.size());
    if (port_ <= 0) {
        stop();
        throw std::runtime_error("the service emulator gave no port");
    }
}

void ServiceEmulator::stop() { endChild(pid_, stdinFd_, stdoutFd_); }

std::string ServiceEmulator::hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string ServiceEmulator::rootURL() const { return "http://" + hostAndPort(); }

std::string ServiceEmulator::fayeURL() const { return "ws://" + hostAndPort() + "/faye"; }

// One server plays all the hosts; some have a path prefix of their own, others share the root.
// Each base ends in a slash, so a relative path can be added directly.
std::string ServiceEmulator::baseURL(Host host) const {
    const std::string root = rootURL();
    switch (host) {
    case Host::Main: return root + "/";
    case Host::V1: return root + "/api/";
    case Host::V3: return root + "/v3/";
    case Host::V4: return root + "/v4/";
    case Host::Photo: return root + "/image-service/";
    case Host::Video: return root + "/video-service/";
    case Host::Push: return root + "/";
    case Host::ImageStore: return root + "/image-store/";
    case Host::Files: return root + "/";
    case Host::Web: return root + "/";
    case Host::Maps: return root + "/";
    }
    return root + "/";
}

// Sends one request and reads until the server closes. Failing to connect or send throws, while a
// connection that closes without a full header returns a Response left as constructed, so a test
// can check for dropped requests.
ServiceEmulator::Response ServiceEmulator::request(const std::string& method, const std::string& pathAndQuery,
                                                   const std::string& body, const std::string& contentType,
                                                   const std::string& token) const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    timeval tv{90, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        throw std::runtime_error("cannot connect to the service emulator");
    }
    // "Connection: close" makes the end of the stream the end of the answer, so the read loop
    // needs no Content-Length.
    std::string req = method + " " + pathAndQuery + " HTTP/1.1\r\nHost: " + hostAndPort() + "\r\nConnection: close\r\n";
    if (!token.empty()) req += "X-Access-Token: " + token + "\r\n";
    if (!body.empty() || method == "POST" || method == "PUT") {
        req += "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    req += "\r\n" + body;
    size_t sent = 0;
    while (sent < req.size()) {
        // send may take just part of the data, so the loop goes on from sent. MSG_NOSIGNAL turns a
        // closed connection into an error return, where SIGPIPE would end the test process.
        ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("cannot send to the service emulator");
        }
        sent += static_cast<size_t>(n);
    }
    std::string raw;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // 0 is the server's close; an error or the 90 s limit also ends the read, and what came so
        // far is parsed.
        if (n <= 0) break;
        raw.append(buf, static_cast<size_t>(n));
    }
    close(fd);

    Response res;
    size_t headerEnd = raw.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return res; // no answer (a dropped connection)
    std::string head = raw.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    size_t sp = statusLine.find(' ');
    // In "HTTP/1.1 404 Not Found" the first space is at 8, and atoi reads 404 from 9.
    if (sp != std::string::npos) res.status = std::atoi(statusLine.c_str() + sp + 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(value.begin());
            // Names are kept in lower case, as HTTP ignores their case; a repeated header keeps
            // its last value.
            res.headers[lower(line.substr(0, colon))] = value;
        }
        pos = e + 2;
    }
    res.body = raw.substr(headerEnd + 4);
    auto te = res.headers.find("transfer-encoding");
    if (te != res.headers.end() && lower(te->second).find("chunked") != std::string::npos) {
        res.body = decodeChunked(res.body);
    }
    return res;
}

ServiceEmulator::Response ServiceEmulator::get(const std::string& pathAndQuery, const std::string& token) const {
    return request("GET", pathAndQuery, "", "application/json", token);
}

// Sends an order to the emulator's own control paths and waits for its answer, so the order has
// been taken by the time the test goes on. For GET and DELETE the body is dropped. A status other
// than 200 throws with the server's text, and a 200 answer that is not JSON comes back as null.
nlohmann::json ServiceEmulator::control(const std::string& method, const std::string& name,
                                        const nlohmann::json& body) const {
    std::string payload = method == "GET" || method == "DELETE" ? std::string() : body.dump();
    Response r = request(method, "/_control/" + name, payload);
    nlohmann::json j = r.json();
    if (r.status != 200) {
        throw std::runtime_error("control " + name + " failed with " + std::to_string(r.status) + ": " + r.body);
    }
    return j;
}

void ServiceEmulator::reset() const { control("POST", "reset"); }

// The fault orders from here to cutNext() are held by the server; nothing on this side counts them
// down. Give the order before the request that should meet it.
void ServiceEmulator::failNext(int count, int status, const std::string& pathPattern) const {
    control("POST", "fail", {{"count", count}, {"status", status}, {"path", pathPattern}});
}

void ServiceEmulator::answerNext(int count, int status, const nlohmann::json& body, const std::string& pathPattern) const {
    control("POST", "answer", {{"count", count}, {"status", status}, {"body", body}, {"path", pathPattern}});
}

// The milliseconds come first here but last in cutNext(); both numbers are int, so swapped
// arguments compile.
void ServiceEmulator::delayNext(int milliseconds, int count, const std::string& pathPattern) const {
    control("POST", "delay", {{"ms", milliseconds}, {"count", count}, {"path", pathPattern}});
}

void ServiceEmulator::malformedNext(int count, const std::string& format, const std::string& pathPattern) const {
    control("POST", "malformed", {{"count", count}, {"format", format}, {"path", pathPattern}});
}

void ServiceEmulator::dropNext(int count, const std::string& pathPattern) const {
    control("POST", "drop", {{"count", count}, {"path", pathPattern}});
}

void ServiceEmulator::cutNext(int count, const std::string& pathPattern, int afterMilliseconds) const {
    control("POST", "cut", {{"count", count}, {"path", pathPattern}, {"ms", afterMilliseconds}});
}

void ServiceEmulator::clearFaults() const { control("POST", "clear-faults"); }

void ServiceEmulator::restartBayeux() const { control("POST", "restart-bayeux"); }

void ServiceEmulator::refuseBayeux(const std::string& metaChannel, int count) const {
    control("POST", "bayeux-refuse", {{"channel", metaChannel}, {"count", count}});
}

int ServiceEmulator::breakBayeuxSockets(const std::string& kind, const std::string& channel) const {
    nlohmann::json body = {{"kind", kind}};
    if (!channel.empty()) body["channel"] = channel;
    return control("POST", "bayeux-break", body)["sockets"].get<int>();
}

// Both filters are encoded, since an '&' inside one would start a new parameter. "/v3/a" with
// "POST" asks for requests?path=%2Fv3%2Fa&method=POST; with both empty there is no query at all.
nlohmann::json ServiceEmulator::posted(const std::string& pathFilter, const std::string& method) const {
    std::string query;
    if (!pathFilter.empty()) query += "path=" + percentEncode(pathFilter);
    if (!method.empty()) query += std::string(query.empty() ? "" : "&") + "method=" + percentEncode(method);
    return control("GET", "requests" + (query.empty() ? std::string() : "?" + query))["requests"];
}

void ServiceEmulator::clearPosted() const { control("DELETE", "requests"); }

nlohmann::json ServiceEmulator::injectMessage(const nlohmann::json& message) const {
    return control("POST", "message", message)["message"];
}

void ServiceEmulator::injectEvent(const std::string& channel, const nlohmann::json& data, bool store) const {
    control("POST", "event", {{"channel", channel}, {"data", data}, {"store", store}});
}

void ServiceEmulator::typing(const std::string& userId, const std::string& groupId, bool stop) const {
    control("POST", "typing", {{"user_id", userId}, {"group_id", groupId}, {"stop", stop}});
}

bool ServiceEmulator::isSubscribed(const std::optional<std::string>& clientId, const std::string& channel) const {
    if (!clientId) return false;
    const auto answer = control("GET", "subscriptions?client_id=" + percentEncode(*clientId));
    const auto& channels = answer["client_channels"];
    return channels.is_array() && std::find(channels.begin(), channels.end(), channel) != channels.end();
}

// The wait is a single control request, with 0.5 s sent as 500 ms. Keep the timeout under the 90 s
// receive limit in request(), or the answer is given up first.
bool ServiceEmulator::waitForSubscriber(const std::string& channel, double timeoutSeconds, int count) const {
    return control("POST", "wait-subscribed",
                   {{"channel", channel}, {"timeout_ms", static_cast<int>(timeoutSeconds * 1000)}, {"count", count}})["ok"].get<bool>();
}

nlohmann::json ServiceEmulator::burst(const std::string& channel, int count, const nlohmann::json& options) const {
    // Anything but an object, null included, becomes an empty one. channel and count are set last
    // and replace the same keys in options.
    nlohmann::json body = options.is_object() ? options : nlohmann::json::object();
    body["channel"] = channel;
    body["count"] = count;
    return control("POST", "burst", body);
}

nlohmann::json ServiceEmulator::generate(int groups, int partners, int messagesPerConversation) const {
    return control("POST", "generate",
                   {{"groups", groups}, {"partners", partners}, {"messages_per_conversation", messagesPerConversation}});
}

nlohmann::json ServiceEmulator::settings(const nlohmann::json& changes) const {
    return control("POST", "settings", changes);
}

std::string ServiceEmulator::putImage(const std::string& bytes, const std::string& contentType) const {
    const std::string boundary = "huxloTestBoundary4f1c2e";
    // The blank line ends the part's headers, and the line break before the closing boundary
    // belongs to the boundary, not to the image. The bytes go in unescaped, so they must not
    // contain the boundary text.
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"photo.jpg\"\r\n"
                       "Content-Type: " + contentType + "\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
    // Goes through request() directly: the upload needs a token and answers 201, which control()
    // would treat as a failure.
    Response r = request("POST", "/image-service/images", body, "multipart/form-data; boundary=" + boundary, demoToken);
    nlohmann::json j = r.json();
    // is_object() comes first because indexing an array or a string by name throws. On an object,
    // a missing payload or url reads as null and leads to the error below.
    if (r.status != 201 || !j.is_object() || !j["payload"]["url"].is_string()) {
        throw std::runtime_error("image upload failed with " + std::to_string(r.status));
    }
    return j["payload"]["url"].get<std::string>();
}

std::string ServiceEmulator::putVideo(const std::string& bytes) const {
    // Base64, because a JSON string must be valid UTF-8 and dump() throws on raw bytes that are
    // not.
    nlohmann::json j = control("POST", "video", {{"data", Crypto::base64Encode(bytes)}});
    if (!j.is_object() || !j["url"].is_string()) throw std::runtime_error("the video was not stored");
    return j["url"].get<std::string>();
}

// Returns as soon as the process is started. The test must call waitUntilSubscribed() before it
// sends events and waitForAll() after, in this order, as each takes the next line of the same
// stream.
std::unique_ptr<ServiceEmulator::PlainReceiver> ServiceEmulator::startPlainReceiver(
    const std::string& channel, int count, const std::string& token, double timeoutSeconds) const {
    std::unique_ptr<PlainReceiver> receiver(new PlainReceiver());
    Child child = spawnNode({"node", emulatorDir() + "/tools/faye-receiver.js", "--url", rootURL() + "/faye",
                             "--token", token, "--channel", channel, "--count", std::to_string(count),
                             "--timeout-ms", std::to_string(static_cast<long>(timeoutSeconds * 1000))});
    receiver->pid_ = child.pid;
    receiver->stdinFd_ = child.stdinFd;
    receiver->stdoutFd_ = child.stdoutFd;
    return receiver;
}

ServiceEmulator::PlainReceiver::~PlainReceiver() { endChild(pid_, stdinFd_, stdoutFd_); }

std::optional<std::string> ServiceEmulator::PlainReceiver::readLine(double timeoutSeconds) {
    return readLineFrom(stdoutFd_, buffer_, timeoutSeconds);
}

bool ServiceEmulator::PlainReceiver::waitUntilSubscribed(double timeoutSeconds) {
    auto line = readLine(timeoutSeconds);
    return line && *line == "SUBSCRIBED";
}

std::optional<ServiceEmulator::PlainReceiver::Result> ServiceEmulator::PlainReceiver::waitForAll(double timeoutSeconds) {
    auto line = readLine(timeoutSeconds);
    if (!line || line->rfind("RECEIVED ", 0) != 0) return std::nullopt;
    Result r;
    // "RECEIVED 500 12.5 80.25" gives count 500, first 12.5 and last 80.25; with a number missing,
    // sscanf converts fewer than 3 and there is no result.
    if (std::sscanf(line->c_str(), "RECEIVED %d %lf %lf", &r.count, &r.firstMilliseconds, &r.lastMilliseconds) != 3) {
        return std::nullopt;
    }
    return r;
}

} // namespace HuxloTest
