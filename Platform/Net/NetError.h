// Errors of the network layer, as values. Transport failures use the platform's URL error domain
// and codes so that callers can test for a cancellation (-999), a time-out (-1001) or no network
// (-1009) the way the application expects; answers the client refuses (bad status, unacceptable
// content type) use the HTTP client's own domain.
#pragma once

#include <optional>
#include <string>

namespace Net {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* HTTPClientErrorDomain = "HTTPClientErrorDomain";
inline constexpr const char* JSONErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* WebSocketErrorDomain = "WebSocketErrorDomain";

// The platform's URL error codes that this layer reports.
enum URLErrorCode : int {
    NSURLErrorUnknown = -1,
    NSURLErrorCancelled = -999,
    NSURLErrorBadURL = -1000,
    NSURLErrorTimedOut = -1001,
    NSURLErrorUnsupportedURL = -1002,
    NSURLErrorCannotFindHost = -1003,
    NSURLErrorCannotConnectToHost = -1004,
    NSURLErrorNetworkConnectionLost = -1005,
    NSURLErrorHTTPTooManyRedirects = -1007,
    NSURLErrorNotConnectedToInternet = -1009,
    NSURLErrorBadServerResponse = -1011,
    NSURLErrorCannotDecodeRawData = -1015,
    NSURLErrorCannotDecodeContentData = -1016,
    NSURLErrorCannotParseResponse = -1017,
    NSURLErrorDataLengthExceedsMaximum = -1103,
    NSURLErrorSecureConnectionFailed = -1200,
    NSURLErrorServerCertificateHasBadDate = -1201,
    NSURLErrorServerCertificateUntrusted = -1202,
    NSURLErrorCannotOpenFile = -3000,
    NSURLErrorCannotWriteToFile = -3003,
};

// The JSON reader's error code for text that is not JSON.
inline constexpr int JSONErrorReadCorrupt = 3840;

struct NetError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;
    // The address the failing request went to, already redacted for logging.
    std::string failingURL;
    // The HTTP status when the failure is about an answer (0 otherwise).
    int statusCode = 0;
    // The transport's own detail (curl's message, the socket error text), for diagnostics.
    std::string underlyingDescription;

    bool isCancellation() const { return domain == NSURLErrorDomain && code == NSURLErrorCancelled; }
    bool isTimeout() const { return domain == NSURLErrorDomain && code == NSURLErrorTimedOut; }

    // "<domain> <code>: <description>" for diagnostics.
    std::string description() const;

    static NetError urlError(int code, std::string failingURL = {}, std::string underlying = {});
    static NetError cancelled(std::string failingURL = {});
};

// The platform's wording for a URL error code.
std::string localizedDescriptionForURLErrorCode(int code);

// Maps a libcurl result (and the socket errno curl saw, 0 when unknown) to a URL error code.
int urlErrorCodeForCurlCode(int curlCode, long osErrno);

// Maps a socket-level errno to a URL error code (shared by the WebSocket).
int urlErrorCodeForErrno(int errnoValue);

}  // namespace Net
