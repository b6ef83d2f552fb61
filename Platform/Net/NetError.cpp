#include "Platform/Net/NetError.h"

#include <curl/curl.h>

#include <cerrno>

namespace Net {

std::string NetError::description() const {
    std::string text = domain + " " + std::to_string(code) + ": " + localizedDescription;
    if (!underlyingDescription.empty()) {
        text += " (" + underlyingDescription + ")";
    }
    return text;
}

NetError NetError::urlError(int code, std::string failingURL, std::string underlying) {
    NetError error;
    error.domain = NSURLErrorDomain;
    error.code = code;
    error.localizedDescription = localizedDescriptionForURLErrorCode(code);
    error.failingURL = std::move(failingURL);
    error.underlyingDescription = std::move(underlying);
    return error;
}

NetError NetError::cancelled(std::string failingURL) {
    return urlError(NSURLErrorCancelled, std::move(failingURL));
}

std::string localizedDescriptionForURLErrorCode(int code) {
    switch (code) {
        case NSURLErrorCancelled: return "cancelled";
        case NSURLErrorBadURL: return "unsupported URL";
        case NSURLErrorTimedOut: return "The request timed out.";
        case NSURLErrorUnsupportedURL: return "unsupported URL";
        case NSURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
        case NSURLErrorCannotConnectToHost: return "Could not connect to the server.";
        case NSURLErrorNetworkConnectionLost: return "The network connection was lost.";
        case NSURLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
        case NSURLErrorNotConnectedToInternet: return "The Internet connection appears to be offline.";
        case NSURLErrorBadServerResponse: return "The server returned a bad response.";
        case NSURLErrorCannotDecodeRawData: return "cannot decode raw data";
        case NSURLErrorCannotDecodeContentData: return "cannot decode content data";
        case NSURLErrorCannotParseResponse: return "cannot parse response";
        case NSURLErrorDataLengthExceedsMaximum: return "resource exceeds maximum size";
        case NSURLErrorSecureConnectionFailed: return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case NSURLErrorServerCertificateHasBadDate: return "The certificate for this server has expired.";
        case NSURLErrorServerCertificateUntrusted: return "The certificate for this server is invalid.";
        case NSURLErrorCannotOpenFile: return "The file could not be opened.";
        default: return "unknown error";
    }
}

int urlErrorCodeForErrno(int errnoValue) {
    switch (errnoValue) {
        case ENETUNREACH:
        case ENETDOWN:
        case EHOSTUNREACH:
        case EHOSTDOWN:
            return NSURLErrorNotConnectedToInternet;
        case ECONNREFUSED:
            return NSURLErrorCannotConnectToHost;
        case ETIMEDOUT:
            return NSURLErrorTimedOut;
        case ECONNRESET:
        case EPIPE:
        case ECONNABORTED:
            return NSURLErrorNetworkConnectionLost;
        default:
            return NSURLErrorUnknown;
    }
}

int urlErrorCodeForCurlCode(int curlCode, long osErrno) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_OK: return 0;
        case CURLE_UNSUPPORTED_PROTOCOL: return NSURLErrorUnsupportedURL;
        case CURLE_URL_MALFORMAT: return NSURLErrorBadURL;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return NSURLErrorCannotFindHost;
        case CURLE_COULDNT_CONNECT: {
            int mapped = urlErrorCodeForErrno(static_cast<int>(osErrno));
            return mapped == NSURLErrorNotConnectedToInternet || mapped == NSURLErrorTimedOut
                       ? mapped
                       : NSURLErrorCannotConnectToHost;
        }
        case CURLE_OPERATION_TIMEDOUT: return NSURLErrorTimedOut;
        case CURLE_TOO_MANY_REDIRECTS: return NSURLErrorHTTPTooManyRedirects;
        case CURLE_ABORTED_BY_CALLBACK: return NSURLErrorCancelled;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return NSURLErrorNetworkConnectionLost;
        case CURLE_WEIRD_SERVER_REPLY: return NSURLErrorCannotParseResponse;
        case CURLE_BAD_CONTENT_ENCODING: return NSURLErrorCannotDecodeRawData;
        case CURLE_FILESIZE_EXCEEDED: return NSURLErrorDataLengthExceedsMaximum;
        case CURLE_READ_ERROR: return NSURLErrorCannotOpenFile;
        case CURLE_WRITE_ERROR: return NSURLErrorCannotWriteToFile;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return NSURLErrorServerCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS: return NSURLErrorSecureConnectionFailed;
        default: return NSURLErrorUnknown;
    }
}

}  // namespace Net
