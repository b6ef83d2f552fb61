#pragma once
// Sends a video to the transcoding service and polls the status address it answers until the
// transcoded video and its thumbnail are ready; given a status address, only polls. Runs on the
// serial post queue and blocks it while uploading and waiting, so the send of the same message
// queued after it runs after it.

#include "Classes/Network/HXBaseOperation.h"
#include "Platform/Net/NetError.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

class HXVideoUploadOperation : public HXBaseOperation {
public:
    void performOperation() override;

    std::atomic<bool> cancel{false};
    std::string uuid;
    std::string videoPath;
    std::string conversationId;
    std::string statusURL;

    const std::optional<nlohmann::json>& videoURLs() const { return videoURLs_; }
    const std::optional<Net::NetError>& error() const { return error_; }

    // Whether the session token may go with a request to this address: only the service's own
    // hosts (the main, versioned, photo and video service bases) get it.
    static bool isServiceURL(const std::string& url);

    // Blocks the calling thread (the post queue's) for the seconds of the platform clock.
    static void waitOnPostQueue(double seconds);

private:
    void fail(int code, const std::string& description);
    std::optional<nlohmann::json> videoURLs_;
    std::optional<Net::NetError> error_;
};
