#include "Platform/Net/WebSocket.h"

#include "Platform/Net/HTTPTask.h"
#include "Platform/Net/TLSTrust.h"
#include "Platform/Net/URLEncoding.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <deque>
#include <thread>

namespace Net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The thread every WebSocket runs on: one io_context, each socket on a strand of its own.
struct Runner {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    asio::ssl::context tls{asio::ssl::context::tls_client};
    std::thread thread;

    Runner() {
        tls.set_default_verify_paths();
        tls.set_verify_mode(asio::ssl::verify_peer);
        tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                        asio::ssl::context::no_tlsv1_1);
        thread = std::thread([this] { io.run(); });
        thread.detach();
    }

    // Kept for the life of the process: sockets may still be closing when static objects go.
    static Runner& shared() {
        static Runner* runner = new Runner();
        return *runner;
    }
};

using PlainStream = websocket::stream<beast::tcp_stream>;
using TLSStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
using Strand = asio::strand<asio::io_context::executor_type>;

bool isIPAddress(const std::string& host) {
    boost::system::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

}  // namespace

struct WebSocket::Impl {
    enum class Phase { Resolve, Connect, TLS, Upgrade, Open };

    struct Outgoing {
        enum class Kind { Text, Ping, Close } kind;
        std::string payload;
        int code = 0;
    };

    Strand strand;
    tcp::resolver resolver;
    asio::steady_timer deadline;
    std::unique_ptr<PlainStream> plain;
    std::unique_ptr<TLSStream> tls;
    beast::flat_buffer buffer;
    websocket::response_type upgradeResponse;
    URLEncoding::URLParts parts;
    std::deque<Outgoing> outgoing;
    bool writing = false;
    bool started = false;
    bool finished = false;
    bool timedOut = false;
    bool closeRequested = false;
    int closeCode = WebSocketCloseNormal;
    std::string closeReason;
    Phase phase = Phase::Resolve;
    // Delegate calls not yet run on the delegate's queue, and whether a block that runs them is
    // on its way there.
    std::mutex inboxMutex;
    std::deque<std::function<void()>> inbox;
    bool drainPosted = false;

    Impl()
        : strand(asio::make_strand(Runner::shared().io)),
          resolver(strand),
          deadline(strand) {}

    template <class F>
    void withStream(F&& f) {
        if (tls) {
            f(*tls);
        } else if (plain) {
            f(*plain);
        }
    }

    beast::tcp_stream* lowest() {
        if (tls) return &beast::get_lowest_layer(*tls);
        if (plain) return &beast::get_lowest_layer(*plain);
        return nullptr;
    }

    void abortTransport() {
        resolver.cancel();
        if (auto* stream = lowest()) {
            boost::system::error_code ignored;
            stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
            stream->socket().close(ignored);
        }
    }

    NetError errorFor(const boost::system::error_code& error, const std::string& failingURL) {
        if (timedOut || error == beast::error::timeout || error == asio::error::timed_out) {
            return NetError::urlError(NSURLErrorTimedOut, failingURL, error.message());
        }
        if (phase == Phase::Resolve) {
            return NetError::urlError(NSURLErrorCannotFindHost, failingURL, error.message());
        }
        if (error.category() == asio::error::get_ssl_category() || error == asio::ssl::error::stream_truncated ||
            phase == Phase::TLS) {
            long verify = tls ? SSL_get_verify_result(tls->next_layer().native_handle()) : X509_V_OK;
            int code = NSURLErrorSecureConnectionFailed;
            if (verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID) {
                code = NSURLErrorServerCertificateHasBadDate;
            } else if (verify != X509_V_OK) {
                code = NSURLErrorServerCertificateUntrusted;
            }
            return NetError::urlError(code, failingURL, error.message());
        }
        if (error == asio::error::connection_refused) {
            return NetError::urlError(NSURLErrorCannotConnectToHost, failingURL, error.message());
        }
        if (error == asio::error::network_unreachable || error == asio::error::host_unreachable ||
            error == asio::error::network_down) {
            return NetError::urlError(NSURLErrorNotConnectedToInternet, failingURL, error.message());
        }
        if (phase == Phase::Connect) {
            return NetError::urlError(NSURLErrorCannotConnectToHost, failingURL, error.message());
        }
        return NetError::urlError(NSURLErrorNetworkConnectionLost, failingURL, error.message());
    }

    // ---- the steps of a socket's life, all on its strand ----

    using Self = std::shared_ptr<WebSocket>;

    static CallbackQueue queueOf(const Self& self) {
        std::lock_guard lock(self->mutex_);
        return self->queue_ ? self->queue_ : defaultCallbackQueue();
    }

    // Hands one delegate call to the socket's queue; the delegate is looked up when the call runs,
    // so a delegate detached meanwhile hears nothing. Calls wait in the socket's inbox, in order,
    // and one block on the queue runs every call that waits: a burst of frames costs the queue's
    // thread one wake-up for what arrived while it was busy, not one for each frame.
    template <class F>
    static void deliver(const Self& self, F call) {
        Impl& impl = *self->impl_;
        bool post = false;
        {
            std::lock_guard lock(impl.inboxMutex);
            impl.inbox.push_back([self, call = std::move(call)] {
                if (auto delegate = self->delegate()) {
                    call(*delegate, self);
                }
            });
            post = !impl.drainPosted;
            impl.drainPosted = true;
        }
        if (post) queueOf(self).async([self] { drainInbox(self); });
    }

    // Runs the calls that wait, up to a bounded number a block, so that the queue's thread gets
    // to its other work between long runs of frames.
    static void drainInbox(const Self& self) {
        constexpr size_t kCallsPerBlock = 256;
        Impl& impl = *self->impl_;
        std::deque<std::function<void()>> calls;
        bool more = false;
        {
            std::lock_guard lock(impl.inboxMutex);
            if (impl.inbox.size() <= kCallsPerBlock) {
                calls.swap(impl.inbox);
            } else {
                auto end = impl.inbox.begin() + static_cast<std::ptrdiff_t>(kCallsPerBlock);
                calls.assign(std::make_move_iterator(impl.inbox.begin()), std::make_move_iterator(end));
                impl.inbox.erase(impl.inbox.begin(), end);
            }
            more = !impl.inbox.empty();
            if (!more) impl.drainPosted = false;
        }
        // The next block goes behind what the queue holds already.
        if (more) queueOf(self).async([self] { drainInbox(self); });
        for (auto& call : calls) {
            call();
            call = nullptr;  // its captures go before the next call runs
        }
    }

    static void finishFailed(const Self& self, const NetError& error) {
        Impl& impl = *self->impl_;
        if (impl.finished) return;
        impl.finished = true;
        impl.deadline.cancel();
        impl.abortTransport();
        impl.outgoing.clear();
        self->state_ = ReadyState::Closed;
        deliver(self, [error](WebSocketDelegate& delegate, const Self& socket) {
            delegate.webSocketDidFailWithError(socket, error);
        });
    }

    static void finishClosed(const Self& self, int code, const std::string& reason, bool clean) {
        Impl& impl = *self->impl_;
        if (impl.finished) return;
        impl.finished = true;
        impl.deadline.cancel();
        impl.abortTransport();
        impl.outgoing.clear();
        self->state_ = ReadyState::Closed;
        deliver(self, [code, reason, clean](WebSocketDelegate& delegate, const Self& socket) {
            delegate.webSocketDidCloseWithCodeReasonWasClean(socket, code, reason, clean);
        });
    }

    // A step of the connect failed (or was abandoned by close() or the deadline).
    static void connectFailed(const Self& self, const boost::system::error_code& error) {
        Impl& impl = *self->impl_;
        if (impl.finished) return;
        if (impl.closeRequested) {
            finishClosed(self, impl.closeCode, impl.closeReason, false);
            return;
        }
        finishFailed(self, impl.errorFor(error, URLEncoding::redactedForLogging(self->request_.url)));
    }

    static bool stopped(const Self& self, const boost::system::error_code& error) {
        Impl& impl = *self->impl_;
        if (!error && !impl.timedOut && !impl.closeRequested && !impl.finished) return false;
        connectFailed(self, error ? error : asio::error::operation_aborted);
        return true;
    }

    static void start(const Self& self) {
        Impl& impl = *self->impl_;
        if (impl.started || impl.finished) return;
        impl.started = true;
        double timeout = self->request_.timeoutInterval > 0 ? self->request_.timeoutInterval : 60.0;
        auto parsed = URLEncoding::parse(self->request_.url);
        if (!parsed || (parsed->scheme != "ws" && parsed->scheme != "wss")) {
            finishFailed(self, NetError::urlError(parsed ? NSURLErrorUnsupportedURL : NSURLErrorBadURL,
                                                  URLEncoding::redactedForLogging(self->request_.url)));
            return;
        }
        impl.parts = *parsed;
        if (impl.parts.scheme == "wss") {
            impl.tls = std::make_unique<TLSStream>(impl.strand, Runner::shared().tls);
            // The connection's own store: the system's authorities plus any added ones.
            SSL* ssl = impl.tls->next_layer().native_handle();
            if (!TLSTrust::additionalTrustedCertificatesFile().empty()) {
                X509_STORE* store = X509_STORE_new();
                X509_STORE_set_default_paths(store);
                TLSTrust::addAdditionalCertificatesToStore(store);
                SSL_set1_verify_cert_store(ssl, store);
                X509_STORE_free(store);
            }
        } else {
            impl.plain = std::make_unique<PlainStream>(impl.strand);
        }
        impl.deadline.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(timeout)));
        impl.deadline.async_wait([self](const boost::system::error_code& error) {
            Impl& impl = *self->impl_;
            if (error || impl.finished || self->state_ != ReadyState::Connecting) return;
            impl.timedOut = true;
            impl.abortTransport();
        });
        impl.phase = Phase::Resolve;
        impl.resolver.async_resolve(impl.parts.host, std::to_string(impl.parts.port),
                                    [self](const boost::system::error_code& error, tcp::resolver::results_type results) {
                                        if (stopped(self, error)) return;
                                        connect(self, results);
                                    });
    }

    static void connect(const Self& self, const tcp::resolver::results_type& results) {
        Impl& impl = *self->impl_;
        impl.phase = Phase::Connect;
        impl.lowest()->async_connect(results, [self](const boost::system::error_code& error, const tcp::endpoint&) {
            if (stopped(self, error)) return;
            Impl& impl = *self->impl_;
            if (!impl.tls) {
                upgrade(self);
                return;
            }
            impl.phase = Phase::TLS;
            auto& layer = impl.tls->next_layer();
            if (!isIPAddress(impl.parts.host)) {
                SSL_set_tlsext_host_name(layer.native_handle(), impl.parts.host.c_str());
            }
            layer.set_verify_mode(asio::ssl::verify_peer);
            layer.set_verify_callback(asio::ssl::host_name_verification(impl.parts.host));
            layer.async_handshake(asio::ssl::stream_base::client, [self](const boost::system::error_code& error) {
                if (stopped(self, error)) return;
                upgrade(self);
            });
        });
    }

    static void upgrade(const Self& self) {
        Impl& impl = *self->impl_;
        impl.phase = Phase::Upgrade;
        HTTPHeaders headers = self->request_.headers;
        std::string hostHeader =
            impl.parts.host.find(':') != std::string::npos ? "[" + impl.parts.host + "]" : impl.parts.host;
        bool defaultPort = (impl.parts.scheme == "wss" && impl.parts.port == 443) ||
                           (impl.parts.scheme == "ws" && impl.parts.port == 80);
        if (!defaultPort) hostHeader += ":" + std::to_string(impl.parts.port);
        impl.withStream([&](auto& stream) {
            stream.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
                request.erase(beast::http::field::user_agent);
                for (const auto& [name, value] : headers.fields()) {
                    bool reserved = HTTPHeaders::namesEqual(name, "Host") || HTTPHeaders::namesEqual(name, "Upgrade") ||
                                    HTTPHeaders::namesEqual(name, "Connection") ||
                                    HTTPHeaders::namesEqual(name.substr(0, std::min<size_t>(name.size(), 14)), "Sec-WebSocket-");
                    bool unsafe = name.find_first_of("\r\n:") != std::string::npos ||
                                  value.find_first_of("\r\n") != std::string::npos;
                    if (!reserved && !unsafe) request.set(name, value);
                }
            }));
            stream.async_handshake(impl.upgradeResponse, hostHeader, impl.parts.pathAndQuery,
                                   [self](const boost::system::error_code& error) { upgraded(self, error); });
        });
    }

    static void upgraded(const Self& self, const boost::system::error_code& error) {
        Impl& impl = *self->impl_;
        if (error == websocket::error::upgrade_declined && !impl.timedOut && !impl.closeRequested && !impl.finished) {
            NetError refused;
            refused.domain = WebSocketErrorDomain;
            refused.code = WebSocketErrorUpgradeRefused;
            refused.statusCode = static_cast<int>(impl.upgradeResponse.result_int());
            refused.localizedDescription = "Received bad response code from server " + std::to_string(refused.statusCode);
            refused.failingURL = URLEncoding::redactedForLogging(self->request_.url);
            finishFailed(self, refused);
            return;
        }
        if (stopped(self, error)) return;
        impl.deadline.cancel();
        impl.phase = Phase::Open;
        double idle;
        {
            std::lock_guard lock(self->mutex_);
            idle = self->idleTimeout_;
        }
        std::weak_ptr<WebSocket> weakSelf = self;
        impl.withStream([&](auto& stream) {
            websocket::stream_base::timeout option{};
            option.handshake_timeout = std::chrono::seconds(10);
            if (idle > 0) {
                option.idle_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(idle));
                option.keep_alive_pings = true;
            } else {
                option.idle_timeout = websocket::stream_base::none();
                option.keep_alive_pings = false;
            }
            stream.set_option(option);
            stream.control_callback([weakSelf](websocket::frame_type kind, beast::string_view payload) {
                auto self = weakSelf.lock();
                if (!self || kind != websocket::frame_type::pong) return;
                std::string text(payload.data(), payload.size());
                deliver(self, [text](WebSocketDelegate& delegate, const Self& socket) {
                    delegate.webSocketDidReceivePong(socket, text);
                });
            });
        });
        self->state_ = ReadyState::Open;
        deliver(self, [](WebSocketDelegate& delegate, const Self& socket) { delegate.webSocketDidOpen(socket); });
        read(self);
    }

    static void read(const Self& self) {
        Impl& impl = *self->impl_;
        impl.withStream([&](auto& stream) {
            stream.async_read(impl.buffer, [self](const boost::system::error_code& error, size_t) {
                Impl& impl = *self->impl_;
                if (impl.finished) return;
                if (error) {
                    if (error == websocket::error::closed) {
                        int code = WebSocketCloseNoStatusReceived;
                        std::string reason;
                        impl.withStream([&](auto& stream) {
                            const auto& why = stream.reason();
                            if (why.code != websocket::close_code::none) code = static_cast<int>(why.code);
                            reason = std::string(why.reason.data(), why.reason.size());
                        });
                        finishClosed(self, code, reason, true);
                    } else if (impl.closeRequested && error == asio::error::operation_aborted) {
                        // Our close handshake is under way; its completion reports the close.
                    } else if (impl.closeRequested) {
                        finishClosed(self, impl.closeCode, impl.closeReason, false);
                    } else {
                        finishFailed(self, impl.errorFor(error, URLEncoding::redactedForLogging(self->request_.url)));
                    }
                    return;
                }
                std::string message = beast::buffers_to_string(impl.buffer.data());
                impl.buffer.consume(impl.buffer.size());
                deliver(self, [message = std::move(message)](WebSocketDelegate& delegate, const Self& socket) {
                    delegate.webSocketDidReceiveMessage(socket, message);
                });
                read(self);
            });
        });
    }

    static void enqueue(const Self& self, Outgoing item) {
        Impl& impl = *self->impl_;
        if (impl.finished || impl.phase != Phase::Open) return;
        impl.outgoing.push_back(std::move(item));
        if (!impl.writing) writeNext(self);
    }

    static void writeNext(const Self& self) {
        Impl& impl = *self->impl_;
        if (impl.outgoing.empty() || impl.finished) {
            impl.writing = false;
            return;
        }
        impl.writing = true;
        Outgoing& item = impl.outgoing.front();
        auto done = [self](const boost::system::error_code& error, size_t = 0) {
            Impl& impl = *self->impl_;
            if (impl.finished) return;
            if (error) {
                impl.writing = false;
                impl.outgoing.clear();
                if (impl.closeRequested) {
                    finishClosed(self, impl.closeCode, impl.closeReason, false);
                } else {
                    finishFailed(self, impl.errorFor(error, URLEncoding::redactedForLogging(self->request_.url)));
                }
                return;
            }
            bool wasClose = impl.outgoing.front().kind == Outgoing::Kind::Close;
            impl.outgoing.pop_front();
            if (wasClose) {
                // The close handshake is complete: the peer answered our close frame.
                int code = impl.closeCode;
                std::string reason = impl.closeReason;
                impl.withStream([&](auto& stream) {
                    const auto& why = stream.reason();
                    if (why.code != websocket::close_code::none) {
                        code = static_cast<int>(why.code);
                        reason = std::string(why.reason.data(), why.reason.size());
                    }
                });
                finishClosed(self, code, reason, true);
                return;
            }
            writeNext(self);
        };
        impl.withStream([&](auto& stream) {
            switch (item.kind) {
                case Outgoing::Kind::Text:
                    stream.text(true);
                    stream.async_write(asio::buffer(item.payload), done);
                    break;
                case Outgoing::Kind::Ping:
                    stream.async_ping(websocket::ping_data(item.payload.substr(0, 125).c_str()),
                                      [done](const boost::system::error_code& error) { done(error); });
                    break;
                case Outgoing::Kind::Close:
                    stream.async_close(websocket::close_reason(static_cast<websocket::close_code>(item.code), item.payload),
                                       [done](const boost::system::error_code& error) { done(error); });
                    break;
            }
        });
    }

    static void requestClose(const Self& self, int code, std::string reason) {
        Impl& impl = *self->impl_;
        if (impl.finished || impl.closeRequested) return;
        impl.closeRequested = true;
        impl.closeCode = code;
        impl.closeReason = std::move(reason);
        if (!impl.started) {
            impl.started = true;
            finishClosed(self, impl.closeCode, impl.closeReason, false);
            return;
        }
        if (impl.phase != Phase::Open) {
            // Connecting: abandon it; the pending step reports the close.
            self->state_ = ReadyState::Closing;
            impl.deadline.cancel();
            impl.abortTransport();
            return;
        }
        self->state_ = ReadyState::Closing;
        impl.outgoing.push_back(Outgoing{Outgoing::Kind::Close, impl.closeReason.substr(0, 123), impl.closeCode});
        if (!impl.writing) writeNext(self);
    }
};

WebSocket::WebSocket(HTTPRequest request) : request_(std::move(request)), impl_(std::make_unique<Impl>()) {}

WebSocket::~WebSocket() {
    if (impl_) impl_->abortTransport();
}

std::shared_ptr<WebSocket> WebSocket::create(HTTPRequest request) {
    return std::shared_ptr<WebSocket>(new WebSocket(std::move(request)));
}

std::shared_ptr<WebSocket> WebSocket::createWithURL(const std::string& url) {
    return create(HTTPRequest("GET", url));
}

void WebSocket::setDelegate(std::weak_ptr<WebSocketDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<WebSocketDelegate> WebSocket::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void WebSocket::setDelegateQueue(CallbackQueue queue) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
}

void WebSocket::setIdleTimeout(double seconds) {
    std::lock_guard lock(mutex_);
    idleTimeout_ = seconds;
}

void WebSocket::open() {
    auto self = shared_from_this();
    asio::post(impl_->strand, [self] { Impl::start(self); });
}

bool WebSocket::send(std::string text) {
    if (state_.load() != ReadyState::Open) return false;
    auto self = shared_from_this();
    asio::post(impl_->strand, [self, text = std::move(text)]() mutable {
        Impl::enqueue(self, Impl::Outgoing{Impl::Outgoing::Kind::Text, std::move(text), 0});
    });
    return true;
}

bool WebSocket::sendPing(std::string payload) {
    if (state_.load() != ReadyState::Open) return false;
    auto self = shared_from_this();
    asio::post(impl_->strand, [self, payload = std::move(payload)]() mutable {
        Impl::enqueue(self, Impl::Outgoing{Impl::Outgoing::Kind::Ping, std::move(payload), 0});
    });
    return true;
}

void WebSocket::close(int code, std::string reason) {
    auto self = shared_from_this();
    asio::post(impl_->strand, [self, code, reason = std::move(reason)]() mutable {
        Impl::requestClose(self, code, std::move(reason));
    });
}

}  // namespace Net
