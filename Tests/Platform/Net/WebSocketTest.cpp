// The WebSocket client against a real WebSocket server on loopback.
#include "LoopbackServer.h"
#include "TestQueue.h"

#include "Platform/Net/TLSTrust.h"
#include "Platform/Net/WebSocket.h"

#include "Platform/Foundation/DispatchQueue.h"
#include "Tests/Support/TestRunLoop.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Net;
using NetTest::LoopbackServer;
using NetTest::TestQueue;

namespace {

// Records every delegate call, with the thread it came on.
class Recorder : public WebSocketDelegate {
public:
    int opened = 0;
    int failures = 0;
    int closes = 0;
    std::vector<std::string> messages;
    std::vector<std::string> pongs;
    std::optional<NetError> error;
    int closeCode = 0;
    std::string closeReason;
    bool wasClean = false;
    std::vector<std::thread::id> threads;
    // An owning pointer, so the socket that last reported stays alive with the recorder, even
    // where a test throws away what openSocket returned.
    std::shared_ptr<WebSocket> lastSocket;

    // Both kinds of ending are summed so that a test can wait for whichever comes and then check
    // that exactly one did. Waiting on closes alone would run out the whole wait when the socket
    // fails instead.
    int ends() const { return failures + closes; }

    void webSocketDidOpen(const std::shared_ptr<WebSocket>& socket) override {
        ++opened;
        note(socket);
    }
    void webSocketDidReceiveMessage(const std::shared_ptr<WebSocket>& socket, const std::string& message) override {
        messages.push_back(message);
        note(socket);
    }
    void webSocketDidFailWithError(const std::shared_ptr<WebSocket>& socket, const NetError& e) override {
        ++failures;
        error = e;
        note(socket);
    }
    void webSocketDidCloseWithCodeReasonWasClean(const std::shared_ptr<WebSocket>& socket, int code,
                                                 const std::string& reason, bool clean) override {
        ++closes;
        closeCode = code;
        closeReason = reason;
        wasClean = clean;
        note(socket);
    }
    void webSocketDidReceivePong(const std::shared_ptr<WebSocket>& socket, const std::string& payload) override {
        pongs.push_back(payload);
        note(socket);
    }

private:
    // Runs inside the delegate call, so the id it stores is that of the delivering thread. The
    // fields have no lock: with the fixture's queue the calls arrive on the test's own thread,
    // which the first test checks from these ids.
    void note(const std::shared_ptr<WebSocket>& socket) {
        threads.push_back(std::this_thread::get_id());
        lastSocket = socket;
    }
};

// Only the delay differs from a default response. Give it more seconds than the test needs, so
// that the upgrade is still unanswered when the client times out or closes.
LoopbackServer::Response noAnswerFor(double seconds) {
    LoopbackServer::Response response;
    response.delaySeconds = seconds;
    return response;
}

// Gives each test its own queue and recorder. Tests start a loopback server, open a socket on it
// and then wait on the queue until the recorder shows the expected event.
class WebSocketTest : public ::testing::Test {
protected:
    // The queue and the delegate are set before open(), so that even an immediate failure is
    // delivered to the right place. The recorder held at the time of the call is the one used, so
    // a test that wants a fresh one must replace it first. The socket is returned while still
    // connecting.
    std::shared_ptr<WebSocket> openSocket(const std::string& url, double timeout = 60.0) {
        HTTPRequest request("GET", url);
        request.timeoutInterval = timeout;
        auto socket = WebSocket::create(request);
        socket->setDelegateQueue(queue.queue());
        socket->setDelegate(recorder);
        socket->open();
        return socket;
    }

    TestQueue queue;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

}  // namespace

TEST_F(WebSocketTest, OpensEchoesTextAndClosesCleanly) {
    LoopbackServer server([](const LoopbackServer::Request&) { return LoopbackServer::Response{}; });
    auto socket = openSocket(server.webSocketURL());
    // open() returns before the handshake is done. A send in this state is refused with false, not
    // kept for later: the message count of 5 below would otherwise be 6.
    EXPECT_EQ(socket->readyState(), WebSocket::ReadyState::Connecting);
    EXPECT_FALSE(socket->send("too early"));
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->opened == 1; }));
    EXPECT_EQ(socket->readyState(), WebSocket::ReadyState::Open);
    // The delegate is handed the same object the caller holds, not a second wrapper around the
    // connection.
    EXPECT_EQ(recorder->lastSocket, socket);

    const std::string handshake = R"([{"channel":"/meta/handshake","version":"1.0"}])";
    // Sends from several threads all arrive, each frame whole.
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes it while the threads run. Each
        // text is 6 + 1 + 1 + 5000 = 5008 characters: "frame ", one digit, a space and the
        // filling.
        senders.emplace_back([&, i] { EXPECT_TRUE(socket->send("frame " + std::to_string(i) + " " + std::string(5000, 'x'))); });
    }
    // Joined before the handshake text is sent, so that text must be echoed last. The four frames
    // before it may come in any order, which is why just their sizes are compared.
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(socket->send(handshake));
    // Five echoes: four from the threads and the handshake text.
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->messages.size() == 5; }));
    EXPECT_EQ(recorder->messages.back(), handshake);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(recorder->messages[i].size(), 5008u);

    socket->close(WebSocketCloseNormal, "done");
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->ends() == 1; }));
    EXPECT_EQ(recorder->closes, 1);
    EXPECT_EQ(recorder->closeCode, WebSocketCloseNormal);
    EXPECT_TRUE(recorder->wasClean);
    EXPECT_EQ(socket->readyState(), WebSocket::ReadyState::Closed);
    EXPECT_FALSE(socket->send("after close"));
    // Holds for the whole life of the socket: opening, messages and close were all delivered on
    // the thread that runs the test.
    for (auto id : recorder->threads) EXPECT_EQ(id, std::this_thread::get_id());
    // Keeps the queue running a little longer, so that a second ending would have time to arrive
    // and be counted.
    queue.runFor(0.1);
    EXPECT_EQ(recorder->ends(), 1);
}

TEST_F(WebSocketTest, PingIsAnsweredWithPong) {
    LoopbackServer server([](const LoopbackServer::Request&) { return LoopbackServer::Response{}; });
    auto socket = openSocket(server.webSocketURL());
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->opened == 1; }));
    ASSERT_TRUE(socket->sendPing("are you there"));
    // The pong has to bring back the ping's own payload, and it arrives through its own delegate
    // method, not as a message.
    ASSERT_TRUE(queue.waitUntil([&] { return !recorder->pongs.empty(); }));
    EXPECT_EQ(recorder->pongs[0], "are you there");
    socket->close();
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->ends() == 1; }));
}

TEST_F(WebSocketTest, ServerClosingReportsItsCodeOnce) {
    LoopbackServer server([](const LoopbackServer::Request&) { return LoopbackServer::Response{}; });
    auto socket = openSocket(server.webSocketURL());
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->opened == 1; }));
    // The server takes this text as an order and closes with the number in it, so 4001 must come
    // back as the close code.
    socket->send("close 4001");
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->ends() == 1; }));
    EXPECT_EQ(recorder->closes, 1);
    EXPECT_EQ(recorder->failures, 0);
    EXPECT_EQ(recorder->closeCode, 4001);
    EXPECT_EQ(recorder->closeReason, "server closes");
    // A close started by the server counts as clean too, since both sides finish the closing
    // handshake.
    EXPECT_TRUE(recorder->wasClean);
    // Closing again afterwards changes nothing.
    socket->close();
    // Time for a second report to show up, should the late close() cause one.
    queue.runFor(0.2);
    EXPECT_EQ(recorder->ends(), 1);
}

TEST_F(WebSocketTest, DroppedConnectionFailsOnce) {
    LoopbackServer server([](const LoopbackServer::Request&) { return LoopbackServer::Response{}; });
    auto socket = openSocket(server.webSocketURL());
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->opened == 1; }));
    // Makes the server cut the connection without a closing handshake. That is reported as a
    // failure with an error, not as a close with a code.
    socket->send("drop");
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->ends() == 1; }));
    EXPECT_EQ(recorder->failures, 1);
    EXPECT_EQ(recorder->closes, 0);
    // Stops the test here when no error was recorded, because the next lines dereference the
    // optional.
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->domain, NSURLErrorDomain);
    EXPECT_EQ(recorder->error->code, NSURLErrorNetworkConnectionLost);
    EXPECT_EQ(socket->readyState(), WebSocket::ReadyState::Closed);
    // The socket has already ended by failing, so this call must not add a close on top of the
    // failure.
    socket->close();
    queue.runFor(0.2);
    EXPECT_EQ(recorder->ends(), 1);
}

TEST_F(WebSocketTest, ConnectFailuresAreReportedOnceAsURLErrors) {
    int closedPort;
    {
        LoopbackServer probe([](const LoopbackServer::Request&) { return LoopbackServer::Response{}; });
        // The port comes from a server that is gone at the end of this block, so nothing listens
        // there when the socket connects and the connection is refused.
        closedPort = probe.port();
    }
    auto refused = openSocket("ws://127.0.0.1:" + std::to_string(closedPort) + "/faye");
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->ends() == 1; }));
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code, NSURLErrorCannotConnectToHost);
    EXPECT_EQ(recorder->opened, 0);
    EXPECT_EQ(refused->readyState(), WebSocket::ReadyState::Closed);

    // A server that takes the connection and never answers the upgrade: the connect times out.
    LoopbackServer silent([](const LoopbackServer::Request&) { return noAnswerFor(60); });
    // The old recorder already stands at one ending, so with it the next wait would be over before
    // the new socket had done anything.
    recorder = std::make_shared<Recorder>();
    auto started = std::chrono::steady_clock::now();
    HTTPRequest request("GET", silent.baseURL() + "never");
    request.url.replace(0, 4, "ws");
    request.timeoutInterval = 0.3;
    auto hanging = WebSocket::create(request);
    hanging->setDelegateQueue(queue.queue());
    hanging->setDelegate(recorder);
    hanging->open();
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->ends() == 1; }));
    // The bound lies far above the 0.3 seconds asked for, so a slow machine still passes, and far
    // below the server's 60 seconds, so waiting for the answer would not.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 20.0)
        << "the connect's timeout, not the server's minute";
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code, NSURLErrorTimedOut);

    // A server that answers the upgrade with a plain HTTP status.
    LoopbackServer plain([](const LoopbackServer::Request&) {
        LoopbackServer::Response response;
        response.status = 404;
        return response;
    });
    recorder = std::make_shared<Recorder>();
    std::string url = plain.baseURL() + "faye";
    // The returned handle is dropped at once. The failure must still reach the recorder without
    // the caller keeping the socket.
    openSocket("ws" + url.substr(4));
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->ends() == 1; }));
    ASSERT_TRUE(recorder->error);
    // The server was reached and did answer, so the error is in the WebSocket domain and carries
    // the HTTP status, unlike the connection errors above.
    EXPECT_EQ(recorder->error->domain, WebSocketErrorDomain);
    EXPECT_EQ(recorder->error->code, WebSocketErrorUpgradeRefused);
    EXPECT_EQ(recorder->error->statusCode, 404);

    recorder = std::make_shared<Recorder>();
    openSocket("http://127.0.0.1/not-a-socket");
    // An unsuitable scheme is not refused by create() or open(). It comes through the delegate
    // like the other failures, so callers have one place to handle them.
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->ends() == 1; }));
    EXPECT_EQ(recorder->error->code, NSURLErrorUnsupportedURL);
}

TEST_F(WebSocketTest, SecureSocketsVerifyTheCertificate) {
    LoopbackServer server([](const LoopbackServer::Request&) { return LoopbackServer::Response{}; }, /*tls=*/true);
    openSocket(server.webSocketURL());
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->ends() == 1; }));
    // The certificate is checked before the socket counts as open: the recorder sees the failure
    // alone, and the server has received no message.
    EXPECT_EQ(recorder->opened, 0);
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code, NSURLErrorServerCertificateUntrusted);
    EXPECT_TRUE(server.webSocketMessages().empty());
}

TEST_F(WebSocketTest, ClosingWhileConnectingAndDetachedDelegatesHearNothingFurther) {
    LoopbackServer silent([](const LoopbackServer::Request&) { return noAnswerFor(10); });
    std::string url = silent.baseURL() + "never";
    auto socket = openSocket("ws" + url.substr(4), 60);
    // Waits until the server has the upgrade request, so that the close below falls in the middle
    // of connecting and not before the connection was made.
    ASSERT_TRUE(queue.waitUntil([&] { return silent.requestCount() == 1; }));
    socket->close(WebSocketCloseGoingAway);
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->ends() == 1; }));
    EXPECT_EQ(recorder->closes, 1);
    EXPECT_EQ(recorder->closeCode, WebSocketCloseGoingAway);
    // No closing handshake took place, so the close is not clean, and the code reported is the one
    // the caller passed. It still counts as a close, not as a failure.
    EXPECT_FALSE(recorder->wasClean);

    // A delegate detached before the server's close hears nothing of it.
    LoopbackServer server([](const LoopbackServer::Request&) { return LoopbackServer::Response{}; });
    recorder = std::make_shared<Recorder>();
    auto other = openSocket(server.webSocketURL());
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->opened == 1; }));
    other->send("close 1000");
    // Detached without running the queue in between, so the server's close cannot have been
    // delivered to the recorder yet.
    other->setDelegate({});
    // With no delegate left, the ready state is the one remaining sign that the socket has ended.
    ASSERT_TRUE(queue.waitUntil([&] { return other->readyState() == WebSocket::ReadyState::Closed; }));
    queue.runFor(0.1);
    EXPECT_EQ(recorder->ends(), 0);
}

TEST_F(WebSocketTest, DelegateCallsRunOnTheDispatchQueueNamed) {
    LoopbackServer server([](const LoopbackServer::Request&) { return LoopbackServer::Response{}; });
    auto chatQueue = DispatchQueue::createSerial("chat");
    // Atomic because the delegate counts on the dispatch queue while the test reads from its own
    // thread.
    std::atomic<int> onQueue{0}, calls{0};
    // Drives the whole exchange from inside the callbacks: opening sends a text, its echo closes
    // the socket, and the close is the third call. A failure is not counted, so it shows as the
    // wait below running out.
    class QueueCheck : public WebSocketDelegate {
    public:
        QueueCheck(DispatchQueuePtr queue, std::atomic<int>& onQueue, std::atomic<int>& calls)
            : queue_(std::move(queue)), onQueue_(onQueue), calls_(calls) {}
        void webSocketDidOpen(const std::shared_ptr<WebSocket>& socket) override {
            count();
            socket->send("hello");
        }
        void webSocketDidReceiveMessage(const std::shared_ptr<WebSocket>& socket, const std::string&) override {
            count();
            socket->close();
        }
        void webSocketDidCloseWithCodeReasonWasClean(const std::shared_ptr<WebSocket>&, int, const std::string&, bool) override {
            count();
        }

    private:
        void count() {
            // Counted before the total, so once the test reads 3 calls, the number made on the
            // queue is complete as well.
            onQueue_ += queue_.isCurrent() ? 1 : 0;
            ++calls_;
        }
        DispatchQueuePtr queue_;
        std::atomic<int>& onQueue_;
        std::atomic<int>& calls_;
    };
    auto delegate = std::make_shared<QueueCheck>(chatQueue, onQueue, calls);
    auto socket = WebSocket::createWithURL(server.webSocketURL());
    socket->setDelegateQueue(chatQueue);
    socket->setDelegate(delegate);
    socket->open();
    // The fixture's own queue is not used for this socket, so the wait goes through the general
    // helper.
    ASSERT_TRUE(HuxloTest::waitUntil([&] { return calls.load() == 3; }, 60));
    EXPECT_EQ(onQueue.load(), 3);
}

TEST_F(WebSocketTest, SecureSocketsOpenOnlyForTheCertificatesHostName) {
    LoopbackServer server([](const LoopbackServer::Request&) { return LoopbackServer::Response{}; },
                          LoopbackServer::Certificate::FromTestAuthority);
    ASSERT_TRUE(TLSTrust::setAdditionalTrustedCertificatesFile(LoopbackServer::testAuthorityFile()));
    auto socket = openSocket(server.webSocketURL("localhost"));
    // Waits for either outcome, so that a failed handshake ends the wait at once and the next line
    // can print its description.
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->opened == 1 || recorder->ends() == 1; }));
    ASSERT_EQ(recorder->opened, 1) << (recorder->error ? recorder->error->description() : "");
    socket->send("over tls");
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->messages.size() == 1; }));
    EXPECT_EQ(recorder->messages[0], "over tls");
    socket->close();
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->ends() == 1; }));
    EXPECT_EQ(recorder->closes, 1);

    recorder = std::make_shared<Recorder>();
    // Same server and same added authority, but an address in place of the name. The refusal can
    // therefore only come from the host name check.
    openSocket(server.webSocketURL("127.0.0.1"));
    ASSERT_TRUE(queue.waitUntil([&] { return recorder->ends() == 1; }));
    // The setting is static and would last beyond this test, so it is set again before the checks
    // below, one of which can end the test early.
    TLSTrust::setAdditionalTrustedCertificatesFile("");
    EXPECT_EQ(recorder->opened, 0);
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code, NSURLErrorServerCertificateUntrusted);
}
