/*
 * Plays the remote side of a page load on a real socket, so that tests can set answers and
 * afterwards inspect what the client sent. The constructor is listening before it returns, so an
 * address built from the port can be used at once. A request is accepted on one thread, parsed on
 * another, recorded, matched to its route and answered. Routes, requests and open connections are
 * shared between these threads and the test under one mutex. Destruction ends waiting connections
 * first, so even an unanswered request cannot hold up the end of a test.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the web view tests: each path answers what the test
// set (status, header fields, body; or no answer at all until the server stops), and every
// request is recorded with its header fields. One thread per connection; the connection closes
// after each answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class UIWebViewTestServer {
public:
    struct Answer {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        bool hang = false;          // never answer
        // A negative value means the body's real size is announced. A value above the body's size
        // lets a test claim a huge answer while sending a few bytes.
        long announcedLength = -1;  // a Content-Length other than the body's
    };
    struct Request {
        std::string path;
        std::map<std::string, std::string> headers;   // names in lower case
    };

    UIWebViewTestServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free one, so several servers can run side by side. The
        // getsockname call below reads back which port was chosen.
        address.sin_port = 0;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 64);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    // The acceptor is joined first, so no connection or worker can be added afterwards. Shutting
    // the open sockets then wakes workers blocked in recv. They are joined with the mutex
    // released, because each one takes it to finish.
    ~UIWebViewTestServer() {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : open_) shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : workers_) t.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Setting a path again replaces its answer for later requests; one already being served keeps
    // the copy it took.
    void route(const std::string& path, Answer answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[path] = std::move(answer);
    }
    void page(const std::string& path, const std::string& html) {
        route(path, Answer{200, {{"Content-Type", "text/html; charset=utf-8"}}, html});
    }
    void redirect(const std::string& path, const std::string& location, int status = 302) {
        route(path, Answer{status, {{"Location", location}}, ""});
    }

    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::vector<Request> requestsFor(const std::string& path) const {
        std::vector<Request> found;
        // This goes through requests(), which locks and returns a copy. Taking the mutex here as
        // well would deadlock, since it is not recursive.
        for (const auto& r : requests()) {
            if (r.path == path) found.push_back(r);
        }
        return found;
    }

private:
    void acceptLoop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            // The wait is limited to 100 ms so that the loop looks at the stop flag regularly even
            // when nobody connects.
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            // The lock is held until both lists are updated, so a worker that finishes quickly
            // cannot remove its descriptor before it has been added.
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string text;
        char buffer[4096];
        while (text.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            text.append(buffer, size_t(n));
        }
        Request request;
        size_t lineEnd = text.find("\r\n");
        std::string line = text.substr(0, lineEnd);
        // The path is what stands between the first and last space: in "GET /a HTTP/1.1" these are
        // at 3 and 6, giving the two characters "/a". A line without two spaces leaves the path
        // empty.
        size_t a = line.find(' '), b = line.rfind(' ');
        if (a != std::string::npos && b > a) request.path = line.substr(a + 1, b - a - 1);
        size_t at = lineEnd == std::string::npos ? text.size() : lineEnd + 2;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            // An empty line ends the header fields, and so does a field cut off before its line
            // break.
            if (end == std::string::npos || end == at) break;
            std::string field = text.substr(at, end - at);
            size_t colon = field.find(':');
            if (colon != std::string::npos) {
                std::string name = field.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
                size_t v = field.find_first_not_of(' ', colon + 1);
                request.headers[name] = v == std::string::npos ? "" : field.substr(v);
            }
            at = end + 2;
        }
        Answer answer{404, {{"Content-Type", "text/html"}}, "<html><body>Not here</body></html>"};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The request is recorded before anything is sent, so a client that has its answer can
            // already be found in the list.
            requests_.push_back(request);
            auto found = routes_.find(request.path);
            if (found != routes_.end()) answer = found->second;
        }
        if (answer.hang) {
            // Held open until the client gives up or the server stops.
            while (recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        } else {
            std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Status\r\n";
            for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
            long length = answer.announcedLength >= 0 ? answer.announcedLength : long(answer.body.size());
            out += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n" + answer.body;
            size_t sent = 0;
            while (sent < out.size()) {
                ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += size_t(n);
            }
            // With more announced than sent, the connection stays open, so the client sees a body
            // still on its way and not one cut short.
            if (answer.announcedLength > long(answer.body.size())) {
                while (recv(fd, buffer, sizeof buffer, 0) > 0) {
                }
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // The descriptor leaves the list before it is closed, both under the lock, so the
        // destructor never shuts down a number that has since been given to another socket.
        open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
        close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Guards the routes, the requests and the open descriptors, and the worker list while
    // connections are being accepted. It is mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> open_;
    std::map<std::string, Answer> routes_;
    std::vector<Request> requests_;
};
