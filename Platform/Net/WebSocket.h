// A WebSocket client (ws and wss): opens with a time-out, sends text frames and pings from any
// thread, and reports to its delegate on the queue the caller names: opened, a message, failed
// with an error, closed with a code and a reason. Each socket reports exactly one end: either a
// failure or a close. Certificates and host names of wss are always verified.
//
//   auto socket = Net::WebSocket::create(Net::HTTPRequest("GET", "wss://push.example.org/faye"));
//   socket->setDelegateQueue(chatQueue);
//   socket->setDelegate(self);          // a std::shared_ptr<WebSocketDelegate>, held weakly
//   socket->open();
//   socket->send(R"({"channel":"/meta/handshake", ...})");
//   socket->close();
#pragma once

#include "Platform/Net/CallbackQueue.h"
#include "Platform/Net/HTTPRequest.h"
#include "Platform/Net/NetError.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Net {

class WebSocket;

class WebSocketDelegate {
public:
    virtual ~WebSocketDelegate() = default;
    virtual void webSocketDidOpen(const std::shared_ptr<WebSocket>& webSocket) {}
    virtual void webSocketDidReceiveMessage(const std::shared_ptr<WebSocket>& webSocket, const std::string& message) {}
    virtual void webSocketDidFailWithError(const std::shared_ptr<WebSocket>& webSocket, const NetError& error) {}
    virtual void webSocketDidCloseWithCodeReasonWasClean(const std::shared_ptr<WebSocket>& webSocket, int code,
                                                         const std::string& reason, bool wasClean) {}
    virtual void webSocketDidReceivePong(const std::shared_ptr<WebSocket>& webSocket, const std::string& payload) {}
};

// The close codes of the protocol that callers use.
enum WebSocketCloseCode : int {
    WebSocketCloseNormal = 1000,
    WebSocketCloseGoingAway = 1001,
    WebSocketCloseProtocolError = 1002,
    WebSocketCloseNoStatusReceived = 1005,
    WebSocketCloseAbnormal = 1006,
};

// The code of a WebSocketErrorDomain error when the server refuses the upgrade (its HTTP status
// is the error's statusCode).
inline constexpr int WebSocketErrorUpgradeRefused = 2132;

class WebSocket : public std::enable_shared_from_this<WebSocket> {
public:
    enum class ReadyState { Connecting, Open, Closing, Closed };

    // The request's URL (ws:// or wss://), its header fields (sent with the upgrade request) and
    // its timeoutInterval (seconds allowed from open() until the socket is open).
    static std::shared_ptr<WebSocket> create(HTTPRequest request);
    static std::shared_ptr<WebSocket> createWithURL(const std::string& url);
    ~WebSocket();

    void setDelegate(std::weak_ptr<WebSocketDelegate> delegate);
    std::shared_ptr<WebSocketDelegate> delegate() const;
    // Where the delegate is called (default: the default callback queue). Set before open().
    void setDelegateQueue(CallbackQueue queue);

    // Seconds without any frame from the server after which the socket fails with a time-out;
    // a ping goes out half-way through so an idle but healthy server answers. 0 turns it off.
    // Default 60. Set before open().
    void setIdleTimeout(double seconds);

    // Starts connecting; does nothing after the first call.
    void open();
    // Queues a text frame; dropped (returns false) unless the socket is open.
    bool send(std::string text);
    bool sendPing(std::string payload = {});
    // Starts the closing handshake (or abandons a connect in progress); the delegate then hears
    // webSocketDidCloseWithCodeReasonWasClean once.
    void close(int code = WebSocketCloseNormal, std::string reason = {});

    ReadyState readyState() const { return state_.load(); }
    const std::string& url() const { return request_.url; }

    struct Impl;

private:
    explicit WebSocket(HTTPRequest request);

    HTTPRequest request_;
    std::atomic<ReadyState> state_{ReadyState::Connecting};
    mutable std::mutex mutex_;
    std::weak_ptr<WebSocketDelegate> delegate_;
    CallbackQueue queue_;
    double idleTimeout_ = 60.0;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Net
