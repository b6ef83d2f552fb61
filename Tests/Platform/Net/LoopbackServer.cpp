#include "LoopbackServer.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace NetTest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string LoopbackServer::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return {};
}

struct LoopbackServer::State : std::enable_shared_from_this<LoopbackServer::State> {
    Handler handler;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::unique_ptr<asio::ssl::context> tls;
    std::thread acceptThread;
    mutable std::mutex mutex;
    std::condition_variable stopCondition;
    bool stopping = false;
    std::vector<std::thread> connections;
    std::vector<std::shared_ptr<tcp::socket>> sockets;
    std::vector<Request> requests;
    std::vector<std::string> frames;

    // Waits up to `seconds` unless the server stops meanwhile; false when stopping.
    bool pause(double seconds) {
        std::unique_lock lock(mutex);
        return !stopCondition.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping; });
    }

    void makeCertificate(Certificate kind) {
        tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        X509* certificate = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 2);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600 * 24);
        X509_set_pubkey(certificate, key);
        bool fromAuthority = kind == Certificate::FromTestAuthority;
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(fromAuthority ? "localhost" : "127.0.0.1"), -1, -1, 0);
        const Authority& authority = testAuthority();
        X509_set_issuer_name(certificate, fromAuthority ? X509_get_subject_name(authority.certificate) : name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, fromAuthority ? authority.certificate : certificate, certificate, nullptr, nullptr, 0);
        const char* names = fromAuthority ? "DNS:localhost" : "IP:127.0.0.1,DNS:localhost";
        if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, names)) {
            X509_add_ext(certificate, extension, -1);
            X509_EXTENSION_free(extension);
        }
        X509_sign(certificate, fromAuthority ? authority.key : key, EVP_sha256());
        SSL_CTX_use_certificate(tls->native_handle(), certificate);
        SSL_CTX_use_PrivateKey(tls->native_handle(), key);
        X509_free(certificate);
        EVP_PKEY_free(key);
    }

    struct Authority {
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        std::string path;
    };

    static const Authority& testAuthority() {
        static Authority* authority = [] {
            auto* made = new Authority();
            made->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
            made->certificate = X509_new();
            X509_set_version(made->certificate, 2);
            ASN1_INTEGER_set(X509_get_serialNumber(made->certificate), 1);
            X509_gmtime_adj(X509_getm_notBefore(made->certificate), -3600);
            X509_gmtime_adj(X509_getm_notAfter(made->certificate), 3600 * 24);
            X509_set_pubkey(made->certificate, made->key);
            X509_NAME* name = X509_get_subject_name(made->certificate);
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("Huxlo Test Authority"), -1, -1, 0);
            X509_set_issuer_name(made->certificate, name);
            X509V3_CTX context;
            X509V3_set_ctx_nodb(&context);
            X509V3_set_ctx(&context, made->certificate, made->certificate, nullptr, nullptr, 0);
            for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                      std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"}}) {
                if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value)) {
                    X509_add_ext(made->certificate, extension, -1);
                    X509_EXTENSION_free(extension);
                }
            }
            X509_sign(made->certificate, made->key, EVP_sha256());
            const char* home = std::getenv("HUXLO_HOME");
            made->path = std::string(home ? home : "/tmp") + "/test-authority.pem";
            if (FILE* file = std::fopen(made->path.c_str(), "w")) {
                PEM_write_X509(file, made->certificate);
                std::fclose(file);
            }
            return made;
        }();
        return *authority;
    }

    template <class Stream>
    void serveWebSocket(Stream& stream, http::request<http::string_body> upgrade) {
        websocket::stream<Stream&> ws(stream);
        boost::system::error_code error;
        ws.accept(upgrade, error);
        if (error) return;
        for (;;) {
            beast::flat_buffer buffer;
            ws.read(buffer, error);
            if (error) return;
            std::string text = beast::buffers_to_string(buffer.data());
            {
                std::lock_guard lock(mutex);
                frames.push_back(text);
            }
            if (text.rfind("close ", 0) == 0) {
                int code = std::atoi(text.c_str() + 6);
                ws.close(websocket::close_reason(static_cast<websocket::close_code>(code), "server closes"), error);
                // Read until the client's answering close frame arrives.
                while (!error) {
                    beast::flat_buffer rest;
                    ws.read(rest, error);
                }
                return;
            }
            if (text == "drop") {
                beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, error);
                beast::get_lowest_layer(stream).close(error);
                return;
            }
            ws.text(ws.got_text());
            ws.write(asio::buffer(text), error);
            if (error) return;
        }
    }

    template <class Stream>
    void serveHTTP(Stream& stream) {
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64u << 20);
            boost::system::error_code error;
            http::read(stream, buffer, parser, error);
            if (error) return;
            auto message = parser.release();
            if (websocket::is_upgrade(message) && message.target() == "/ws") {
                serveWebSocket(stream, std::move(message));
                return;
            }
            Request request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            for (const auto& field : message) {
                request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            }
            request.body = message.body();
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
            }
            Response response = handler(request);
            if (response.pieces <= 1 && response.delaySeconds > 0 && !pause(response.delaySeconds)) return;
            if (response.closeWithoutAnswer) return;
            http::response<http::empty_body> head{static_cast<http::status>(response.status), message.version()};
            bool hasLength = false;
            for (const auto& [name, value] : response.headers) {
                head.set(name, value);
                if (strcasecmp(name.c_str(), "Content-Length") == 0) hasLength = true;
            }
            if (!hasLength && !response.withoutLength) {
                head.set(http::field::content_length, std::to_string(response.body.size()));
            }
            head.keep_alive(message.keep_alive() && !response.withoutLength);
            http::response_serializer<http::empty_body> serializer(head);
            http::write_header(stream, serializer, error);
            if (error) return;
            int pieces = std::max(1, response.pieces);
            size_t pieceSize = (response.body.size() + pieces - 1) / pieces;
            for (size_t offset = 0; offset < response.body.size(); offset += pieceSize) {
                if (offset > 0 && response.delaySeconds > 0 && !pause(response.delaySeconds)) return;
                asio::write(stream, asio::buffer(response.body.data() + offset,
                                                 std::min(pieceSize, response.body.size() - offset)), error);
                if (error) return;
            }
            if (!message.keep_alive() || response.withoutLength) return;
        }
    }

    void serve(std::shared_ptr<tcp::socket> socket) {
        if (tls) {
            beast::ssl_stream<tcp::socket&> stream(*socket, *tls);
            boost::system::error_code error;
            stream.handshake(asio::ssl::stream_base::server, error);
            if (error) return;
            serveHTTP(stream);
        } else {
            serveHTTP(*socket);
        }
        // Under the lock: the destructor shuts sockets down from its own thread.
        std::lock_guard lock(mutex);
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
    }

    void acceptLoop() {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(io);
            boost::system::error_code error;
            acceptor.accept(*socket, error);
            std::lock_guard lock(mutex);
            if (stopping || error) return;
            sockets.push_back(socket);
            auto self = shared_from_this();
            connections.emplace_back([self, socket] { self->serve(socket); });
        }
    }
};

LoopbackServer::LoopbackServer(Handler handler, bool tls)
    : LoopbackServer(std::move(handler), tls ? Certificate::SelfSigned : Certificate::None) {}

std::string LoopbackServer::testAuthorityFile() {
    return State::testAuthority().path;
}

LoopbackServer::LoopbackServer(Handler handler, Certificate certificate)
    : state_(std::make_shared<State>()), tls_(certificate != Certificate::None) {
    state_->handler = std::move(handler);
    if (tls_) state_->makeCertificate(certificate);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    port_ = state_->acceptor.local_endpoint().port();
    state_->acceptThread = std::thread([state = state_] { state->acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        boost::system::error_code ignored;
        for (auto& socket : state_->sockets) {
            socket->shutdown(tcp::socket::shutdown_both, ignored);
        }
    }
    state_->stopCondition.notify_all();
    // Wake the blocked accept with a connection of our own; it then sees the stop.
    {
        boost::system::error_code ignored;
        tcp::socket poke(state_->io);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ignored);
        if (state_->acceptThread.joinable()) state_->acceptThread.join();
    }
    {
        boost::system::error_code ignored;
        state_->acceptor.close(ignored);
    }
    {
        std::lock_guard lock(state_->mutex);
        connections.swap(state_->connections);
    }
    for (auto& thread : connections) {
        if (thread.joinable()) thread.join();
    }
}

std::string LoopbackServer::baseURL(const std::string& host) const {
    return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + "/";
}

std::string LoopbackServer::webSocketURL(const std::string& host) const {
    return std::string(tls_ ? "wss" : "ws") + "://" + host + ":" + std::to_string(port_) + "/ws";
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

std::vector<std::string> LoopbackServer::webSocketMessages() const {
    std::lock_guard lock(state_->mutex);
    return state_->frames;
}

}  // namespace NetTest
