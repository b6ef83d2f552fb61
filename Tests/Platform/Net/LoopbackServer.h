// A small HTTP and WebSocket server on 127.0.0.1 for the network tests: it answers each request
// with what the test's handler returns (optionally late, or not at all), records what it
// received, and at "/ws" runs a WebSocket that echoes text frames; the frame "close <code>"
// makes it close with that code and "drop" makes it cut the connection without a close frame.
// With TLS it presents either a self-signed certificate that no client trusts, or one for the
// name "localhost" (only) issued by a test authority whose certificate `testAuthorityFile()`
// writes, for clients told to trust it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace NetTest {

class LoopbackServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string header(const std::string& name) const;
    };
    struct Response {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Seconds to wait before answering (the server waits; the test does not).
        double delaySeconds = 0;
        // Close the connection without answering.
        bool closeWithoutAnswer = false;
        // Send the body in this many pieces with `delaySeconds` between them.
        int pieces = 1;
        // Announce no length: the body ends when the server closes the connection.
        bool withoutLength = false;
    };
    using Handler = std::function<Response(const Request&)>;

    enum class Certificate { None, SelfSigned, FromTestAuthority };

    explicit LoopbackServer(Handler handler, bool tls = false);
    LoopbackServer(Handler handler, Certificate certificate);

    // The PEM file of the test authority (made once per process, in HUXLO_HOME).
    static std::string testAuthorityFile();
    ~LoopbackServer();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/" (https with TLS); `host` replaces 127.0.0.1.
    std::string baseURL(const std::string& host = "127.0.0.1") const;
    // "ws://127.0.0.1:<port>/ws" (wss with TLS).
    std::string webSocketURL(const std::string& host = "127.0.0.1") const;
    std::vector<Request> requests() const;
    size_t requestCount() const;
    // WebSocket frames the server received.
    std::vector<std::string> webSocketMessages() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    int port_ = 0;
    bool tls_ = false;
};

}  // namespace NetTest
