#pragma once
// The process-wide registry of the photo and video uploads of messages being composed or sent.
// The composer starts an upload when media is picked and keeps only the upload id; the send
// pipeline later asks by that id whether the upload runs, is done or failed, takes its results,
// starts it again when needed and clears it. Each upload is one operation on the serial post
// queue; the registry is its delegate, records its outcome and carries its progress to the
// message being sent. In memory only: after a restart every id is unknown and the send falls
// back on what the message itself keeps.

#include "Classes/Network/HXBaseOperationDelegate.h"
#include "Classes/Network/HXUploadImageOperation.h"
#include "Platform/Net/NetError.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

enum HXUploadStatus : int {
    HXUploadStatusQueued = 0,     // started; also the answer for an unknown id
    HXUploadStatusUploading = 1,  // its operation runs
    HXUploadStatusFailed = 3,
    HXUploadStatusVideoDataMissing = 4,
    HXUploadStatusDone = 5,
};

class HXMediaUploader : public HXBaseOperationDelegate, public std::enable_shared_from_this<HXMediaUploader> {
public:
    static std::shared_ptr<HXMediaUploader> sharedUploader();
    // Tests: a fresh registry (the old one's operations report to the old one).
    static void resetForTesting();

    std::string uploadVideoAtPathWithConversationId(const std::string& path, const std::string& conversationId);
    std::string checkVideoUploadForStatusURL(const std::string& statusURL);
    std::string uploadImageObject(const HXUploadImageObject& object);
    std::string uploadImageObjectWithSourceImageObjectOrURL(const HXUploadImageObject& object,
                                                            const HXMemeSourceObject& source);
    // The redo of a failed photo from the bytes the message kept.
    std::string uploadImageDataWithSourceImageObjectOrURL(const std::string& data, const HXMemeSourceObject& source);

    void cancelUploadForUUID(const std::string& uuid);

    int uploadStatusForUUID(const std::string& uuid);
    std::optional<std::string> urlForImageUUID(const std::string& uuid);
    std::optional<std::string> memeSourceURLForImageUUID(const std::string& uuid);
    std::optional<std::string> imageDataForUUID(const std::string& uuid);
    std::optional<std::string> memeSourceImageDataForUUID(const std::string& uuid);
    std::optional<std::string> videoStatusURLForUUID(const std::string& uuid);
    std::optional<nlohmann::json> urlDictionaryForVideoUUID(const std::string& uuid);
    std::optional<double> uploadProgressForUUID(const std::string& uuid);

    // Records the progress; the message is written 0.1 s after the reports for the id pause.
    void setUploadProgressForUUID(double progress, const std::string& uuid);
    void delayedSetUploadProgressForUUID(const std::string& uuid);
    void clearDataForUUID(const std::string& uuid);

    void startingOperation(HXBaseOperation& operation) override;
    void finishedOperation(HXBaseOperation& operation) override;

    // Posts the bytes to "images" of the image service; the photo's address, or none.
    std::optional<std::string> synchronouslyUploadImageDataIsGIFUuidError(const std::string& data, bool isGIF,
                                                                         const std::string& uuid,
                                                                         std::optional<Net::NetError>* error);

private:
    std::string startImageOperation(const std::shared_ptr<HXUploadImageOperation>& operation,
                                    const HXMemeSourceObject& source);
    void enqueue(const std::shared_ptr<HXBaseOperation>& operation);
    template <class T>
    std::shared_ptr<T> queuedOperationForUUID(const std::string& uuid);

    std::mutex mutex_;
    std::map<std::string, int> uploadStatus_;
    std::map<std::string, double> uploadProgress_;
    std::map<std::string, std::string> imageURLs_;
    std::map<std::string, std::string> imageMemeSourceURLs_;
    std::map<std::string, std::string> videoStatusURLs_;
    std::map<std::string, nlohmann::json> videoURLDictionaries_;
    std::map<std::string, std::string> imageData_;
    std::map<std::string, std::string> imageMemeSourceData_;
};
