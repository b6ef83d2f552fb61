// The service emulator (Tools/service-emulator) as a test fixture: starts the Node.js emulator on
// a free port of 127.0.0.1 as a child process, tells the base URL of each host of the service,
// and drives its control interface (faults, injected messages and events, Bayeux restarts, the
// record of what the client sent). The child is stopped when the object goes; it also stops by
// itself when the test process dies (its stdin closes).
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace HuxloTest {

class ServiceEmulator {
public:
    // The hosts of the service, each served under its own prefix of the one port.
    enum class Host {
        Main,        // the main API host, root path "/"
        V1,          // the versioned API host, "/api/"
        V3,          // the versioned API host, "/v3/"
        V4,          // the versioned API host, "/v4/"
        Photo,       // the image upload service ("images")
        Video,       // the video transcoding service ("transcode")
        Push,        // the push service: its "faye" path is the Bayeux endpoint
        ImageStore,  // where uploaded and generated images live (size variants appended)
        Files,       // the public file store of "/huxlo-feature-flags/features.json"
        Web,         // the web site of "ios/<version>/server.json"
        Maps,        // the static map host ("/maps/api/staticmap")
    };

    struct Options {
        std::string fixture;           // empty: Tools/service-emulator/fixtures/demo.json
        double bayeuxTimeoutSeconds = 0; // the connect hold of the Bayeux server; 0: the emulator's default
        // Runs the server on the processors this process is not pinned to, where there are any, as
        // a service on another machine would be: a benchmark pinned to a few processors then
        // measures the client's work alone.
        bool apartFromCaller = false;
    };

    struct Response {
        int status = 0;
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
        nlohmann::json json() const; // the body as JSON, or null when it is not JSON
    };

    static constexpr const char* demoToken = "huxlo-demo-token";
    static constexpr const char* demoUserId = "1001";

    ServiceEmulator();
    explicit ServiceEmulator(const Options& options);
    ~ServiceEmulator();
    ServiceEmulator(const ServiceEmulator&) = delete;
    ServiceEmulator& operator=(const ServiceEmulator&) = delete;

    int port() const { return port_; }
    std::string rootURL() const;          // "http://127.0.0.1:<port>"
    std::string baseURL(Host host) const; // always ends in "/"
    std::string hostAndPort() const;      // "127.0.0.1:<port>"
    std::string fayeURL() const;          // "ws://127.0.0.1:<port>/faye"

    // Plain HTTP to the emulator (any path, with an optional session token and JSON body).
    Response request(const std::string& method, const std::string& pathAndQuery,
                     const std::string& body = "", const std::string& contentType = "application/json",
                     const std::string& token = "") const;
    Response get(const std::string& pathAndQuery, const std::string& token = demoToken) const;

    // The control interface.
    nlohmann::json control(const std::string& method, const std::string& name,
                           const nlohmann::json& body = nlohmann::json::object()) const;
    void reset() const;
    void failNext(int count, int status, const std::string& pathPattern = "") const;
    // The next `count` matching requests answer this JSON with this status instead.
    void answerNext(int count, int status, const nlohmann::json& body, const std::string& pathPattern = "") const;
    void delayNext(int milliseconds, int count = -1, const std::string& pathPattern = "") const;
    void malformedNext(int count, const std::string& format = "json", const std::string& pathPattern = "") const;
    void dropNext(int count, const std::string& pathPattern = "") const;
    // The next N matching answers promise their whole body, send half of it and close the
    // connection `afterMilliseconds` later.
    void cutNext(int count, const std::string& pathPattern = "", int afterMilliseconds = 0) const;
    void clearFaults() const;
    void restartBayeux() const;
    // The next `count` meta messages of the channel ("/meta/handshake", "/meta/connect",
    // "/meta/subscribe") are answered unsuccessfully.
    void refuseBayeux(const std::string& metaChannel, int count = 1) const;
    // Writes something broken on every open Bayeux WebSocket: "not-json", "not-list",
    // "unknown" (unknown channel, message without data, unknown event type), "garbage" (not a
    // WebSocket frame), "cut" (half a frame, then the socket closes), "close". Answers how many
    // sockets were written to.
    int breakBayeuxSockets(const std::string& kind, const std::string& channel = "") const;
    // What the client sent: every request whose path contains the filter (and of the method).
    nlohmann::json posted(const std::string& pathFilter = "", const std::string& method = "") const;
    void clearPosted() const;
    // Stores a message and publishes it as the service would: {"group_id", "user_id", "text"} or
    // {"sender_id", "recipient_id", "text"}; answers the stored message.
    nlohmann::json injectMessage(const nlohmann::json& message) const;
    // Publishes any event on a channel ("store": keep a line.create/direct_message.create subject).
    void injectEvent(const std::string& channel, const nlohmann::json& data, bool store = false) const;
    void typing(const std::string& userId, const std::string& groupId, bool stop = false) const;
    // Whether the server has the client of this Bayeux client id (none: false) subscribed to the
    // channel: what an event published now reaches.
    bool isSubscribed(const std::optional<std::string>& clientId, const std::string& channel) const;
    // Answers once `count` clients are subscribed to the channel, false after the timeout.
    bool waitForSubscriber(const std::string& channel, double timeoutSeconds = 60, int count = 1) const;
    nlohmann::json burst(const std::string& channel, int count, const nlohmann::json& options = nlohmann::json::object()) const;
    nlohmann::json generate(int groups, int partners, int messagesPerConversation = 1) const;
    nlohmann::json settings(const nlohmann::json& changes) const;
    // Uploads bytes to the image upload service as the app does; answers the image's address on
    // the image store (its ".large", ".preview" and ".avatar" variants serve the same bytes).
    std::string putImage(const std::string& bytes, const std::string& contentType = "image/jpeg") const;
    // Stores video bytes as an uploaded, transcoded video; answers its address on the video store.
    std::string putVideo(const std::string& bytes) const;

    // A plain client of the npm faye package subscribed to one channel: the yardstick of the
    // real-time benchmarks. It counts the messages until `count` have arrived.
    class PlainReceiver {
    public:
        struct Result {
            int count = 0;
            double firstMilliseconds = 0; // arrival of the first and the last, ms since 1970
            double lastMilliseconds = 0;
        };
        ~PlainReceiver();
        bool waitUntilSubscribed(double timeoutSeconds = 60);
        std::optional<Result> waitForAll(double timeoutSeconds = 60);

    private:
        friend class ServiceEmulator;
        PlainReceiver() = default;
        std::optional<std::string> readLine(double timeoutSeconds);
        pid_t pid_ = -1;
        int stdinFd_ = -1;
        int stdoutFd_ = -1;
        std::string buffer_;
    };
    std::unique_ptr<PlainReceiver> startPlainReceiver(const std::string& channel, int count,
                                                      const std::string& token = demoToken,
                                                      double timeoutSeconds = 120) const;

private:
    void start(const Options& options);
    void stop();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int port_ = 0;
};

} // namespace HuxloTest
