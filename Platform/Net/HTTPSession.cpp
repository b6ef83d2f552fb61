#include "Platform/Net/HTTPSession.h"

#include "Platform/Net/HTTPTask.h"
#include "Platform/Net/NetworkActivityIndicatorManager.h"
#include "Platform/Net/TLSTrust.h"
#include "Platform/Net/URLEncoding.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace Net {

namespace {

using Clock = std::chrono::steady_clock;

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string noProxyList() {
    // Loopback never goes through a proxy, whatever the environment says.
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            list = std::string(value) + "," + list;
            break;
        }
    }
    return list;
}

}  // namespace

struct Transfer {
    std::shared_ptr<HTTPTask> task;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The current hop (the first request, or a redirect's).
    std::string url;
    std::string method;
    HTTPHeaders headers;
    HTTPBody body;
    int redirects = 0;

    // Sending the body.
    size_t segment = 0;
    uint64_t segmentOffset = 0;
    std::ifstream file;
    int64_t uploaded = 0;
    int64_t uploadTotal = 0;
    bool reportUpload = false;

    // The answer of the current hop.
    std::shared_ptr<HTTPResponse> response = std::make_shared<HTTPResponse>();
    bool sawStatusLine = false;
    int64_t downloaded = 0;
    // The task's download file, while a successful answer's body is written to it.
    std::ofstream destination;
    bool wroteDestination = false;
    bool reportDownload = false;

    Clock::time_point lastActivity = Clock::now();
    std::chrono::duration<double> idleTimeout{60.0};

    ~Transfer() {
        if (headerList != nullptr) curl_slist_free_all(headerList);
        if (easy != nullptr) curl_easy_cleanup(easy);
    }

    void touch() { lastActivity = Clock::now(); }

    bool seekTo(uint64_t offset) {
        file.close();
        segment = 0;
        segmentOffset = 0;
        const auto& segments = body.segments();
        while (segment < segments.size()) {
            const auto& s = segments[segment];
            uint64_t length = s.filePath.empty() ? s.bytes.size() : s.fileLength;
            if (offset < length) break;
            offset -= length;
            ++segment;
        }
        if (segment >= segments.size()) return offset == 0;
        segmentOffset = offset;
        const auto& s = segments[segment];
        if (!s.filePath.empty()) {
            file.open(s.filePath, std::ios::binary);
            if (!file) return false;
            file.seekg(static_cast<std::streamoff>(offset));
        }
        return true;
    }

    // Fills `buffer` with the next body bytes; returns the count, or CURL_READFUNC_ABORT.
    size_t read(char* buffer, size_t capacity) {
        size_t written = 0;
        const auto& segments = body.segments();
        while (written < capacity && segment < segments.size()) {
            const auto& s = segments[segment];
            if (s.filePath.empty()) {
                size_t available = s.bytes.size() - static_cast<size_t>(segmentOffset);
                size_t count = std::min(available, capacity - written);
                std::memcpy(buffer + written, s.bytes.data() + segmentOffset, count);
                written += count;
                segmentOffset += count;
                if (segmentOffset >= s.bytes.size()) {
                    ++segment;
                    segmentOffset = 0;
                }
            } else {
                if (!file.is_open()) {
                    file.open(s.filePath, std::ios::binary);
                    if (!file) return CURL_READFUNC_ABORT;
                    file.seekg(static_cast<std::streamoff>(segmentOffset));
                }
                uint64_t available = s.fileLength - segmentOffset;
                size_t count = static_cast<size_t>(std::min<uint64_t>(available, capacity - written));
                file.read(buffer + written, static_cast<std::streamsize>(count));
                auto got = static_cast<size_t>(file.gcount());
                if (got != count) return CURL_READFUNC_ABORT;  // the file shrank while sending
                written += got;
                segmentOffset += got;
                if (segmentOffset >= s.fileLength) {
                    file.close();
                    ++segment;
                    segmentOffset = 0;
                }
            }
        }
        return written;
    }
};

struct HTTPSession::Engine {
    CURLM* multi = nullptr;
    std::thread worker;

    mutable std::mutex mutex;
    std::deque<std::shared_ptr<HTTPTask>> toStart;
    std::deque<std::shared_ptr<HTTPTask>> toCancel;
    bool stopping = false;
    std::atomic<size_t> active{0};

    // Owned by the worker thread.
    std::map<CURL*, std::unique_ptr<Transfer>> transfers;
    std::string noProxy = noProxyList();

    Engine() {
        curl_global_init(CURL_GLOBAL_ALL);
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
        worker = std::thread([this] { run(); });
    }

    ~Engine() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        if (worker.joinable()) worker.join();
        for (auto& [easy, transfer] : transfers) {
            curl_multi_remove_handle(multi, easy);
        }
        transfers.clear();
        curl_multi_cleanup(multi);
    }

    void wake() { curl_multi_wakeup(multi); }

    static size_t onHeader(char* data, size_t size, size_t count, void* context) {
        auto* transfer = static_cast<Transfer*>(context);
        size_t length = size * count;
        transfer->touch();
        std::string line(data, length);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            // A new status line (an interim 1xx answer, or the next hop) starts a new header set.
            transfer->response->allHeaderFields = HTTPHeaders();
            size_t space = line.find(' ');
            transfer->response->statusCode = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
            transfer->sawStatusLine = true;
            return length;
        }
        if (line.empty()) {
            // The end of a header block: refuse an announced body longer than the limit before
            // any of it arrives (interim and redirect answers pass; their bodies are not kept).
            int status = transfer->response->statusCode;
            int64_t limit = transfer->task->maximumDownloadLength();
            if (limit > 0 && status >= 200 && !isRedirectStatus(status)) {
                auto announced = transfer->response->allHeaderFields.get("Content-Length");
                if (announced && std::strtoll(announced->c_str(), nullptr, 10) > limit) {
                    transfer->task->cutOffForLength();
                    return 0;  // aborts the transfer
                }
            }
            return length;
        }
        size_t colon = line.find(':');
        if (colon != std::string::npos && colon > 0) {
            std::string name = line.substr(0, colon);
            size_t start = line.find_first_not_of(" \t", colon + 1);
            std::string value = start == std::string::npos ? std::string() : line.substr(start);
            transfer->response->allHeaderFields.add(std::move(name), std::move(value));
        }
        return length;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* context) {
        auto* transfer = static_cast<Transfer*>(context);
        if (transfer->task->isCancelled()) return 0;  // aborts the transfer
        size_t length = size * count;
        transfer->touch();
        int64_t limit = transfer->task->maximumDownloadLength();
        if (limit > 0 && !isRedirectStatus(transfer->response->statusCode) &&
            transfer->downloaded + static_cast<int64_t>(length) > limit) {
            transfer->task->cutOffForLength();
            return 0;
        }
        const int status = transfer->response->statusCode;
        const std::string& destinationPath = transfer->task->downloadDestinationPath();
        if (!destinationPath.empty() && status >= 200 && status < 300) {
            if (!transfer->destination.is_open()) {
                transfer->destination.open(destinationPath, std::ios::binary | std::ios::trunc);
                transfer->wroteDestination = true;
            }
            transfer->destination.write(data, static_cast<std::streamsize>(length));
            if (!transfer->destination) return 0;  // a write error: the transfer fails
        } else {
            transfer->response->body.append(data, length);
        }
        transfer->downloaded += static_cast<int64_t>(length);
        if (transfer->reportDownload && !isRedirectStatus(transfer->response->statusCode)) {
            curl_off_t expected = -1;
            curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            transfer->task->deliverDownloadProgress(static_cast<int64_t>(length), transfer->downloaded,
                                                    expected < 0 ? -1 : static_cast<int64_t>(expected));
        }
        return length;
    }

    static size_t onRead(char* buffer, size_t size, size_t count, void* context) {
        auto* transfer = static_cast<Transfer*>(context);
        if (transfer->task->isCancelled()) return CURL_READFUNC_ABORT;
        size_t written = transfer->read(buffer, size * count);
        if (written == CURL_READFUNC_ABORT) return written;
        if (written > 0) {
            transfer->touch();
            transfer->uploaded += static_cast<int64_t>(written);
            if (transfer->reportUpload) {
                transfer->task->deliverUploadProgress(static_cast<int64_t>(written), transfer->uploaded,
                                                      transfer->uploadTotal);
            }
        }
        return written;
    }

    static int onSeek(void* context, curl_off_t offset, int origin) {
        auto* transfer = static_cast<Transfer*>(context);
        if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
        if (!transfer->seekTo(static_cast<uint64_t>(offset))) return CURL_SEEKFUNC_FAIL;
        // A resend counts from where the body starts again.
        transfer->uploaded = static_cast<int64_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    // Adds the additionally trusted authorities to the connection's store, next to the system's.
    static CURLcode onTLSContext(CURL*, void* context, void*) {
        auto* ssl = static_cast<SSL_CTX*>(context);
        TLSTrust::addAdditionalCertificatesToStore(SSL_CTX_get_cert_store(ssl));
        return CURLE_OK;
    }

    static int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* transfer = static_cast<Transfer*>(context);
        return transfer->task->isCancelled() ? 1 : 0;
    }

    // Sets up the easy handle for the transfer's current hop and adds it to the multi handle.
    void configure(Transfer& transfer) {
        CURL* easy = transfer.easy;
        curl_easy_reset(easy);
        if (transfer.headerList != nullptr) {
            curl_slist_free_all(transfer.headerList);
            transfer.headerList = nullptr;
        }
        transfer.response = std::make_shared<HTTPResponse>();
        transfer.sawStatusLine = false;
        transfer.downloaded = 0;
        transfer.uploaded = 0;
        transfer.uploadTotal = static_cast<int64_t>(transfer.body.length());
        transfer.seekTo(0);
        transfer.errorBuffer[0] = '\0';
        transfer.touch();

        curl_easy_setopt(easy, CURLOPT_URL, transfer.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, see finish()
        // Certificates and host names are always verified; there is no way to turn this off.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!TLSTrust::additionalTrustedCertificatesFile().empty()) {
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Engine::onTLSContext);
        }
        curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        auto timeoutMs = static_cast<long>(transfer.idleTimeout.count() * 1000.0);
        if (timeoutMs > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);

        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Engine::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);

        const std::string& method = transfer.method;
        bool hasBody = !transfer.body.empty() || (method != "GET" && method != "HEAD" && method != "DELETE");
        if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (hasBody) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.length()));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Engine::onRead);
            curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
            curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Engine::onSeek);
            curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
            if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }

        curl_slist* list = nullptr;
        bool hasContentType = false;
        for (const auto& [name, value] : transfer.headers.fields()) {
            if (HTTPHeaders::namesEqual(name, "Content-Length") || HTTPHeaders::namesEqual(name, "Host")) {
                continue;  // curl writes these from the body and the URL
            }
            if (HTTPHeaders::namesEqual(name, "Content-Type")) hasContentType = true;
            if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
                continue;  // a line break would smuggle a header in
            }
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            list = curl_slist_append(list, line.c_str());
        }
        // curl would add its own form content type and an expectation of "100 Continue".
        if (!hasContentType && hasBody) list = curl_slist_append(list, "Content-Type:");
        list = curl_slist_append(list, "Expect:");
        transfer.headerList = list;
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

        curl_multi_add_handle(multi, easy);
    }

    void begin(std::shared_ptr<HTTPTask> task) {
        auto transfer = std::make_unique<Transfer>();
        transfer->task = task;
        const HTTPRequest& request = task->request();
        transfer->url = request.url;
        transfer->method = request.method.empty() ? "GET" : request.method;
        std::transform(transfer->method.begin(), transfer->method.end(), transfer->method.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        transfer->headers = request.headers;
        transfer->body = request.body;
        transfer->idleTimeout = std::chrono::duration<double>(request.timeoutInterval > 0 ? request.timeoutInterval : 60.0);
        transfer->reportUpload = task->hasUploadProgressBlock();
        transfer->reportDownload = task->hasDownloadProgressBlock();

        if (task->isCancelled()) {
            finishTask(task, nullptr, NetError::cancelled(URLEncoding::redactedForLogging(request.url)));
            return;
        }
        auto parts = URLEncoding::parse(transfer->url);
        if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
            bool wellFormed = parts || URLEncoding::resolve(transfer->url, transfer->url).has_value();
            int code = wellFormed ? NSURLErrorUnsupportedURL : NSURLErrorBadURL;
            finishTask(task, nullptr, NetError::urlError(code, URLEncoding::redactedForLogging(request.url)));
            return;
        }
        transfer->easy = curl_easy_init();
        if (transfer->easy == nullptr) {
            finishTask(task, nullptr, NetError::urlError(NSURLErrorUnknown, URLEncoding::redactedForLogging(request.url)));
            return;
        }
        CURL* easy = transfer->easy;
        Transfer& ref = *transfer;
        transfers.emplace(easy, std::move(transfer));
        configure(ref);
    }

    void finishTask(const std::shared_ptr<HTTPTask>& task, std::shared_ptr<const HTTPResponse> response,
                    std::optional<NetError> error) {
        // Counted out before the blocks are handed over, so they see the count without it.
        active.fetch_sub(1);
        NetworkActivityIndicatorManager::requestDidFinish();
        task->finishWith(std::move(response), std::move(error));
    }

    void remove(CURL* easy) {
        curl_multi_remove_handle(multi, easy);
        transfers.erase(easy);
    }

    // A hop is over: follow a redirect, or finish the task with the answer or the error.
    void completed(CURL* easy, CURLcode result) {
        auto it = transfers.find(easy);
        if (it == transfers.end()) return;
        Transfer& transfer = *it->second;
        auto task = transfer.task;
        std::string failingURL = URLEncoding::redactedForLogging(transfer.url);

        if (task->isCancelled()) {
            remove(easy);
            finishTask(task, nullptr, NetError::cancelled(failingURL));
            return;
        }
        if (transfer.destination.is_open()) {
            transfer.destination.close();
            if (transfer.destination.fail() && result == CURLE_OK) result = CURLE_WRITE_ERROR;
        }
        if (const int answered = transfer.response->statusCode;
            result == CURLE_OK && !transfer.wroteDestination && !task->downloadDestinationPath().empty() &&
            answered >= 200 && answered < 300) {
            // An empty body still empties the file.
            std::ofstream empty(task->downloadDestinationPath(), std::ios::binary | std::ios::trunc);
            if (!empty) result = CURLE_WRITE_ERROR;
        }
        if (result != CURLE_OK) {
            long osErrno = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
            NetError error = NetError::urlError(urlErrorCodeForCurlCode(result, osErrno), failingURL,
                                                transfer.errorBuffer[0] != '\0' ? transfer.errorBuffer
                                                                                : curl_easy_strerror(result));
            remove(easy);
            finishTask(task, nullptr, std::move(error));
            return;
        }

        auto response = transfer.response;
        response->URL = transfer.url;
        curl_off_t expected = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        response->expectedContentLength = expected < 0 ? -1 : static_cast<int64_t>(expected);
        int status = response->statusCode;
        auto location = response->allHeaderFields.get("Location");
        int maximum = task->request().maximumRedirects;

        if (isRedirectStatus(status) && location && maximum > 0) {
            if (transfer.redirects >= maximum) {
                remove(easy);
                finishTask(task, nullptr, NetError::urlError(NSURLErrorHTTPTooManyRedirects, failingURL));
                return;
            }
            auto next = URLEncoding::resolve(transfer.url, *location);
            auto nextParts = next ? URLEncoding::parse(*next) : std::nullopt;
            if (!nextParts || (nextParts->scheme != "http" && nextParts->scheme != "https")) {
                remove(easy);
                finishTask(task, nullptr, NetError::urlError(NSURLErrorUnsupportedURL, failingURL));
                return;
            }
            // Credentials stay with the host the caller addressed.
            if (!URLEncoding::sameOrigin(transfer.url, *next)) {
                for (const auto& name : task->request().headersSentOnlyToOriginalHost) {
                    transfer.headers.remove(name);
                }
            }
            bool toGet = (status == 303 && transfer.method != "HEAD") ||
                         ((status == 301 || status == 302) && transfer.method == "POST");
            if (toGet) {
                transfer.method = "GET";
                transfer.body = HTTPBody();
                transfer.headers.remove("Content-Type");
                transfer.headers.remove("Content-Encoding");
            }
            transfer.url = *next;
            ++transfer.redirects;
            curl_multi_remove_handle(multi, easy);
            configure(transfer);
            return;
        }

        std::shared_ptr<const HTTPResponse> answer = response;
        remove(easy);
        finishTask(task, std::move(answer), std::nullopt);
    }

    void expireIdleTransfers() {
        auto now = Clock::now();
        std::vector<CURL*> expired;
        for (const auto& [easy, transfer] : transfers) {
            if (now - transfer->lastActivity > transfer->idleTimeout) expired.push_back(easy);
        }
        for (CURL* easy : expired) {
            auto it = transfers.find(easy);
            auto task = it->second->task;
            std::string failingURL = URLEncoding::redactedForLogging(it->second->url);
            remove(easy);
            finishTask(task, nullptr, NetError::urlError(NSURLErrorTimedOut, failingURL));
        }
    }

    void run() {
        for (;;) {
            std::deque<std::shared_ptr<HTTPTask>> starting, cancelling;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                starting.swap(toStart);
                cancelling.swap(toCancel);
            }
            for (auto& task : starting) begin(std::move(task));
            for (auto& task : cancelling) {
                auto it = std::find_if(transfers.begin(), transfers.end(),
                                       [&](const auto& entry) { return entry.second->task == task; });
                if (it != transfers.end()) {
                    std::string failingURL = URLEncoding::redactedForLogging(it->second->url);
                    remove(it->first);
                    finishTask(task, nullptr, NetError::cancelled(failingURL));
                }
            }

            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    completed(message->easy_handle, message->data.result);
                }
            }
            expireIdleTransfers();

            int waitMs = transfers.empty() ? 1000 : 50;
            curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
        }
    }
};

HTTPSession& HTTPSession::sharedSession() {
    static HTTPSession session;
    return session;
}

HTTPSession::HTTPSession() : engine_(std::make_unique<Engine>()) {}

HTTPSession::~HTTPSession() = default;

void HTTPSession::startTask(std::shared_ptr<HTTPTask> task) {
    engine_->active.fetch_add(1);
    NetworkActivityIndicatorManager::requestDidStart();
    {
        std::lock_guard lock(engine_->mutex);
        engine_->toStart.push_back(std::move(task));
    }
    engine_->wake();
}

void HTTPSession::cancelTask(std::shared_ptr<HTTPTask> task) {
    {
        std::lock_guard lock(engine_->mutex);
        engine_->toCancel.push_back(std::move(task));
    }
    engine_->wake();
}

size_t HTTPSession::activeTaskCount() const {
    return engine_->active.load();
}

}  // namespace Net
