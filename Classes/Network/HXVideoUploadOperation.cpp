/*
 * Sends a video file to the transcoding service and then polls the status address it answers with,
 * until the result names the video and its thumbnail. Both stages block the calling thread, while
 * progress goes to the main queue: the upload fills the first half, the polls the rest. With a
 * status address already set, a run goes straight to polling. Failures end in error_ and success
 * in videoURLs_; a cancel seen between the steps returns without setting either.
 */
#include "Classes/Network/HXVideoUploadOperation.h"

#include "Classes/Model/HXMessage.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Network/HXMediaUploader.h"
#include "Classes/Network/HXSendMessageOperation.h"
#include "Classes/Network/HXUploadImageOperation.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/Net/URLEncoding.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

// The waits between polls pass on the platform clock, so a manual clock can play them out.
void waitOnThisThread(double seconds) { PlatformClock::sleepFor(seconds); }

// The values are captured by copy, because the block may run after the caller has returned.
void reportProgress(const std::string& uuid, double progress) {
    DispatchQueue::main()->async([uuid, progress] {
        HXMediaUploader::sharedUploader()->setUploadProgressForUUID(progress, uuid);
    });
}

// A file larger than this is not read into memory for an upload.
constexpr std::uintmax_t kMaximumVideoBytes = 512ull * 1024 * 1024;

// Gives nothing for a file that is missing, empty, too large or unreadable. The size is checked
// first, so an oversized file is turned away before memory is taken for it.
std::optional<std::string> readWholeFile(const std::string& path) {
    std::error_code code;
    const auto size = std::filesystem::file_size(path, code);
    if (code || size == 0 || size > kMaximumVideoBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) return std::nullopt;
    return data;
}

}  // namespace

void HXVideoUploadOperation::waitOnPostQueue(double seconds) { waitOnThisThread(seconds); }


// Compares origins with the four base addresses, so the path of the address plays no part.
bool HXVideoUploadOperation::isServiceURL(const std::string& url) {
    for (const std::string& base : {HXAPIClient::mainBaseURL(), HXAPIClient::versionedBaseURL(),
                                    HXAPIClient::sharedVideoClient().baseURL(), HXAPIClient::sharedPhotoClient().baseURL()}) {
        if (Net::URLEncoding::sameOrigin(url, base)) return true;
    }
    return false;
}

void HXVideoUploadOperation::fail(int code, const std::string& description) {
    error_ = HXErrorWithCodeDescription(code, description);
    HXLog("error %s", description.c_str());
}

void HXVideoUploadOperation::performOperation() {
    // A cancel asked for while waiting in the queue has no effect; one asked for while running does.
    cancel = false;
    HXAPIClient& videoClient = HXAPIClient::sharedVideoClient();

    if (statusURL.empty()) {
        if (videoPath.empty()) return fail(kHXSendErrorCode, "Video path is nil");
        auto data = readWholeFile(videoPath);
        if (cancel) return;
        if (!data) return fail(kHXVideoDataMissingErrorCode, "Video data is nil");

        char fileName[64];
        std::snprintf(fileName, sizeof fileName, "video%f.mov", Date::now().timeIntervalSince1970());
        Net::HTTPRequest request = videoClient.multipartFormRequestWithMethodPathParametersConstructingBodyWithBlock(
            "POST", "transcode", nlohmann::json::object(), [&](Net::MultipartFormData& form) {
                // Moved because a video may be hundreds of megabytes; data must not be read after
                // this.
                form.appendPartWithFileDataNameFileNameMimeType(std::move(*data), "file", fileName, "video/quicktime");
            });
        if (cancel) return;
        if (!conversationId.empty()) request.setValueForHTTPHeaderField(conversationId, "X-Conversation-Id");

        const std::string uploadId = uuid;
        auto progress = [uploadId](int64_t, int64_t totalBytes, int64_t totalBytesExpected) {
            // Without a known total there is no share to report, and the division below would have
            // no valid divisor.
            if (totalBytesExpected <= 0 || uploadId.empty()) return;
            // Halved because the upload is only the first stage: 30 of 40 MB reports 0.375.
            reportProgress(uploadId, static_cast<double>(totalBytes) / static_cast<double>(totalBytesExpected) * 0.5);
        };
        std::optional<Net::NetError> uploadError;
        auto answer = videoClient.synchronouslyPerformRequestWithUploadProgressBlockOperationError(request, progress, nullptr,
                                                                                                 &uploadError);
        // Comes before the error check, so a cancelled upload ends without an error.
        if (cancel) return;
        if (uploadError) {
            error_ = uploadError;
            HXLog("error %s", uploadError->description().c_str());
            return;
        }
        const bool hasStatusURL = answer.is_object() && answer.contains("status_url") && answer["status_url"].is_string() &&
                                  !answer["status_url"].get<std::string>().empty();
        if (!hasStatusURL) return fail(kHXSendErrorCode, "Video /transcode didn't return a status URL or it is null");
        statusURL = answer["status_url"].get<std::string>();
        if (!uuid.empty()) {
            // Saved with the message, so the address outlives this operation and the file need not
            // be sent again.
            if (auto message = HXMessage::messageWithUploadMediaUUID(uuid)) {
                message->setUploadVideoStatusURL(statusURL);
                HXDataManager::sharedInstance().save();
            }
        }
    }

    if (NSString::length(statusURL) < 2) return fail(kHXSendErrorCode, "Video status URL is nil");
    if (cancel) return;

    // The poll goes out with the main client's headers, but the session token only to the
    // service's own hosts: the status address comes from an answer, and may name any host.
    Net::HTTPRequest request = HXAPIClient::sharedClient().requestWithMethodPathParameters("GET", "", nlohmann::json());
    request.url = statusURL;
    if (!isServiceURL(statusURL)) request.headers.remove("X-Access-Token");
    if (cancel) return;

    std::shared_ptr<Net::HTTPTask> task;
    std::optional<Net::NetError> pollError;
    auto answer = videoClient.synchronouslyPerformRequestWithUploadProgressBlockOperationError(request, nullptr, &task, &pollError);
    double progress = 0.5;
    // Status 202 means the work is accepted but not finished. The waits double from 4 * 0.05 = 0.2
    // seconds at n = 2 to 256 * 0.05 = 12.8 at n = 8, about 25.4 seconds in all, so there are at
    // most seven polls after the first.
    for (int n = 2; n <= 8 && task && task->statusCode() == 202; ++n) {
        if (pollError) {
            error_ = pollError;
            return;
        }
        const double wait = std::pow(2.0, n) * 0.5 * 0.1;
        waitOnThisThread(wait);
        // Closes half of the remaining distance each time: 0.75, 0.875, 0.9375. It stays below 1,
        // which is reported only once the addresses are there.
        progress = progress + (1.0 - progress) * 0.5;
        if (!uuid.empty()) reportProgress(uuid, progress);
        HXLog("trycount = %i timesleep = %f", n + 1, wait);
        if (cancel) return;
        // Cleared so that the loop test and the error check can't read the previous poll's
        // outcome.
        task.reset();
        pollError.reset();
        answer = videoClient.synchronouslyPerformRequestWithUploadProgressBlockOperationError(request, nullptr, &task, &pollError);
    }
    if (pollError) {
        error_ = pollError;
        return;
    }
    if (cancel) return;
    HXLog("status response = %s", answer.dump().c_str());
    HXLog("status code = %i", task ? task->statusCode() : 0);
    if (cancel) return;

    // An answer still at 202 after the last poll arrives here too; from here on the body decides,
    // not the status code.
    if (answer.is_object()) {
        if (answer.contains("url") && answer["url"].is_string() && answer.contains("thumbnail_url") &&
            answer["thumbnail_url"].is_string()) {
            if (!uuid.empty()) reportProgress(uuid, 1.0);
            videoURLs_ = answer;
            // The local file is deleted only after success, so a failed run can still send it
            // again. A failed delete doesn't spoil the result.
            if (!videoPath.empty()) {
                std::error_code ignored;
                std::filesystem::remove(videoPath, ignored);
            }
            return;
        }
        return fail(kHXSendErrorCode, "Video URLs are null");
    }
    // Reached when the answer isn't a JSON object at all; an object that lacks an address fails
    // above.
    fail(kHXSendErrorCode, "Video status response is bad ");
}
