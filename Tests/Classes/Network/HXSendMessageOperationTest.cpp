#include "Tests/Classes/Network/SendTestFixture.h"

#include "Classes/Controllers/Chat/HXComposedMessage.h"
#include "Classes/Model/HXAttachment.h"
#include "Classes/Model/HXDirectMessage.h"
#include "Classes/Model/HXLine.h"
#include "Platform/UIKit/UIImage.h"

using namespace HuxloTest;

namespace {

std::string groupMessagesPath() { return "/v3/groups/2001/messages"; }

}  // namespace

TEST_F(SendTest, TextMessageIsStoredPendingBeforeItsSendStartsAndIsSentOnce) {
    auto group = makeGroup();
    HXComposedMessage composer;
    composer.setText("  hello there \n");
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    EXPECT_EQ(composer.text(), "");

    // On disk, as another process sees the file, before anything went to the service.
    const std::string guid = onlyPendingGuid();
    ASSERT_FALSE(guid.empty());
    auto row = storedMessage(guid);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->pending);
    EXPECT_TRUE(emulator->posted("messages", "POST").empty());
    auto local = HXMessage::messageWithSourceGuid(guid);
    ASSERT_TRUE(local);
    EXPECT_EQ(std::dynamic_pointer_cast<HXLine>(local)->lineId(), guid);
    EXPECT_GT(local->createdAt()->timeIntervalSince1970(), Date::now().timeIntervalSince1970() + 7000);

    ASSERT_TRUE(waitUntilSent(guid));
    auto bodies = postedBodies(groupMessagesPath());
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], (nlohmann::json{{"message", {{"id", guid}, {"text", "hello there"}, {"attachments", nlohmann::json::array()}}}}));

    ASSERT_TRUE(waitUntil([&] { return successes.load() == 1; }));
    local = HXMessage::messageWithSourceGuid(guid);
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->pendingValue());
    EXPECT_NE(std::dynamic_pointer_cast<HXLine>(local)->lineId(), guid);  // the service's id
    EXPECT_LT(local->createdAt()->timeIntervalSince1970(), Date::now().timeIntervalSince1970() + 60);
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey(kHXHasPostedAMessageKey));
    EXPECT_TRUE(failureNotifications().empty());
}

TEST_F(SendTest, DirectMessageNamesItsRecipientAndPutsThePartnerInTheInbox) {
    auto partner = makePartner();
    HXComposedMessage composer;
    composer.setText("hi Alice");
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, partner->objectID()));
    const std::string guid = onlyPendingGuid();
    partner = HXUser::userWithId(std::string(kPartnerId));
    ASSERT_TRUE(partner);
    EXPECT_EQ(partner->chatType(), "direct_message");
    EXPECT_TRUE(partner->showInInboxValue());
    EXPECT_EQ(partner->lastMessageId(), guid);

    ASSERT_TRUE(waitUntilSent(guid));
    auto bodies = postedBodies("/v3/direct_messages");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["direct_message"]["id"], guid);
    EXPECT_EQ(bodies[0]["direct_message"]["recipient_id"], kPartnerId);
    EXPECT_EQ(bodies[0]["direct_message"]["text"], "hi Alice");
    EXPECT_TRUE(bodies[0]["direct_message"]["attachments"].is_array());
}

// The kill is simulated inside the test process: the store stack, the upload registry and the
// sends still waiting for the post queue are dropped, leaving only the store file, and a fresh
// stack opens that file as the next launch would.
TEST_F(SendTest, KilledBeforeTheSendStartsTheNextLaunchSendsItOnce) {
    auto group = makeGroup();
    HXComposedMessage composer;
    composer.setText("survives a kill");
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    const std::string guid = onlyPendingGuid();
    ASSERT_FALSE(guid.empty());
    dropProcessState();

    ASSERT_TRUE(storedMessage(guid) && storedMessage(guid)->pending);
    HXSendMessageOperation::respawnPendingMessagesOrMarkAsError();
    ASSERT_TRUE(waitUntilSent(guid));
    EXPECT_EQ(postedBodies(groupMessagesPath()).size(), 1u);
    EXPECT_FALSE(storedMessage(guid)->failedUploading);
}

// Launch, activation and a retry all ask for a send of the same pending message; the message
// reaches the service once, and a request made after it was sent posts nothing.
TEST_F(SendTest, EveryRequestForOnePendingMessageMakesOnePost) {
    auto group = makeGroup();
    HXComposedMessage composer;
    composer.setText("asked for three times");
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    const std::string guid = onlyPendingGuid();
    dropProcessState();

    HXSendMessageOperation::respawnPendingMessagesOrMarkAsError();  // launch
    HXSendMessageOperation::respawnPendingMessagesOrMarkAsError();  // its activation
    HXSendMessageOperation::spawnOperationWithFailedMessageShouldWait(HXMessage::messageWithSourceGuid(guid), false);
    ASSERT_TRUE(waitUntilSent(guid));
    ASSERT_TRUE(drainDataQueue());
    ASSERT_TRUE(waitForPostQueue());
    EXPECT_EQ(postedBodies(groupMessagesPath()).size(), 1u);

    // Sent: its id is the service's now. A late request finds it no longer pending.
    auto sent = HXMessage::messageWithSourceGuid(guid);
    ASSERT_TRUE(sent);
    ASSERT_NE(std::dynamic_pointer_cast<HXLine>(sent)->lineId(), guid);
    HXSendMessageOperation::spawnOperationWithFailedMessageShouldWait(sent, false);
    HXSendMessageOperation::respawnPendingMessagesOrMarkAsError();
    ASSERT_TRUE(drainDataQueue());
    ASSERT_TRUE(waitForPostQueue());
    EXPECT_EQ(postedBodies(groupMessagesPath()).size(), 1u);
    EXPECT_FALSE(HXSendMessageOperation::isSendInFlightForGuid(guid));
    auto page = emulator->get("/v3/groups/2001/messages").json();
    int copies = 0;
    for (const auto& message : page["response"]["messages"]) copies += message["source_guid"] == guid ? 1 : 0;
    EXPECT_EQ(copies, 1);
}

TEST_F(SendTest, KilledAfterThePostReachedTheServiceTheRepeatIsHarmless) {
    auto group = makeGroup();
    HXComposedMessage composer;
    composer.setText("posted, answer lost");
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    const std::string guid = onlyPendingGuid();
    // The first process's post reached the service, then the process died before the answer.
    auto first = emulator->request("POST", "/v3/groups/2001/messages",
                                   nlohmann::json{{"message", {{"id", guid}, {"text", "posted, answer lost"}}}}.dump(),
                                   "application/json", ServiceEmulator::demoToken);
    ASSERT_EQ(first.status, 201);
    dropProcessState();

    HXSendMessageOperation::respawnPendingMessagesOrMarkAsError();
    ASSERT_TRUE(waitUntilSent(guid));
    auto page = emulator->get("/v3/groups/2001/messages").json();
    int copies = 0;
    for (const auto& message : page["response"]["messages"]) copies += message["source_guid"] == guid ? 1 : 0;
    EXPECT_EQ(copies, 1);
    auto local = HXMessage::messageWithSourceGuid(guid);
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->pendingValue());
    EXPECT_EQ(HXSendMessageOperation::allPendingMessages().size(), 0u);
}

TEST_F(SendTest, FourFailedAttemptsMarkTheMessageFailedAndTheRetrySendsIt) {
    auto group = makeGroup();
    emulator->failNext(4, 500, "groups/2001/messages");
    HXComposedMessage composer;
    composer.setText("try hard");
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    const std::string guid = onlyPendingGuid();

    ASSERT_TRUE(waitUntil([&] { return failureNotifications().size() == 1 && HXQueueManager::postOperationQueue()->operationCount() == 0; }, 60));
    EXPECT_EQ(failureNotifications()[0], (nlohmann::json{{"source_guid", guid}, {"chat_id", kGroupId}}));
    EXPECT_EQ(emulator->posted("groups/2001/messages", "POST").size(), 4u);
    auto row = storedMessage(guid);
    ASSERT_TRUE(row);  // never gone
    EXPECT_FALSE(row->pending);
    EXPECT_TRUE(row->failedUploading);
    EXPECT_EQ(successes.load(), 0);

    // The chat screen's retry.
    auto failed = HXMessage::messageWithSourceGuid(guid);
    ASSERT_TRUE(failed);
    failed->setPendingValue(true);
    failed->setFailedUploadingValue(false);
    failed->setUploadRetryCountValue(0);
    failed->setCreatedAt(Date::distantFuture());
    ASSERT_TRUE(HXDataManager::sharedInstance().save());
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithFailedMessageShouldWait(failed, false));
    ASSERT_TRUE(waitUntilSent(guid));
    EXPECT_EQ(emulator->posted("groups/2001/messages", "POST").size(), 5u);
    auto page = emulator->get("/v3/groups/2001/messages").json();
    int copies = 0;
    for (const auto& message : page["response"]["messages"]) copies += message["source_guid"] == guid ? 1 : 0;
    EXPECT_EQ(copies, 1);
}

TEST_F(SendTest, AnAnswerWithoutTheMessageIsRetriedThenFailedNeverMarkedSent) {
    auto group = makeGroup();
    emulator->answerNext(4, 200, {{"meta", {{"code", 200}}}, {"response", {{"message", nullptr}}}}, "groups/2001/messages");
    HXComposedMessage composer;
    composer.setText("null answer");
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    const std::string guid = onlyPendingGuid();
    ASSERT_TRUE(waitUntil([&] { return failureNotifications().size() == 1; }, 60));
    waitForPostQueue();
    auto row = storedMessage(guid);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->pending);
    EXPECT_TRUE(row->failedUploading);
    EXPECT_EQ(successes.load(), 0);
}

TEST_F(SendTest, AFailureInTheBackgroundFailsAtOnceWithALocalNotification) {
    auto group = makeGroup();
    std::mutex mutex;
    std::vector<HXLocalNotification> notices;
    HXSendMessageOperation::setApplicationIsActiveProvider([] { return false; });
    HXSendMessageOperation::setLocalNotificationPresenter([&](const HXLocalNotification& notice) {
        std::lock_guard<std::mutex> guard(mutex);
        notices.push_back(notice);
    });
    emulator->failNext(1, 503, "groups/2001/messages");
    HXComposedMessage composer;
    composer.setText("sent while leaving");
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    const std::string guid = onlyPendingGuid();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return notices.size() == 1;
    }, 60));
    waitForPostQueue();
    EXPECT_EQ(emulator->posted("groups/2001/messages", "POST").size(), 1u);
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(notices[0].userInfo, (nlohmann::json{{"g", kGroupId}}));
        EXPECT_TRUE(notices[0].hasAction);
    }
    EXPECT_TRUE(storedMessage(guid)->failedUploading);
    EXPECT_TRUE(failureNotifications().empty());
}

TEST_F(SendTest, AtLaunchRecentPendingMessagesAreResentAndOldOnesFailed) {
    auto group = makeGroup();
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    auto makePending = [&](const std::string& guid, double createdOffset) {
        auto line = HXLine::insertInManagedObjectContext(context);
        line->setSourceGuid(guid);
        line->setLineId(guid);
        line->setMessage(std::string("left pending"));
        line->setPendingValue(true);
        line->setCreatedAt(Date::now().dateByAddingTimeInterval(createdOffset));
        group->addLinesObject(line);
    };
    makePending("ios-recent", 2 * 3600 - 600);  // made 10 minutes ago: its provisional time is ahead
    makePending("ios-old", -6 * 60);            // dated six minutes in the past
    ASSERT_TRUE(HXDataManager::sharedInstance().save());
    dropProcessState();

    HXSendMessageOperation::respawnPendingMessagesOrMarkAsError();
    ASSERT_TRUE(waitUntilSent("ios-recent"));
    ASSERT_TRUE(waitUntil([] { auto row = storedMessage("ios-old"); return row && !row->pending; }));
    EXPECT_FALSE(storedMessage("ios-recent")->failedUploading);
    EXPECT_TRUE(storedMessage("ios-old")->failedUploading);
    auto bodies = postedBodies(groupMessagesPath());
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["message"]["id"], "ios-recent");
    EXPECT_TRUE(failureNotifications().empty());  // failed at launch without a notice
}

TEST_F(SendTest, APhotoWhoseUploadFailedIsUploadedAgainAndSentWithTheMessage) {
    auto group = makeGroup();
    emulator->failNext(1, 500, "image-service/images");
    HXComposedMessage composer;
    composer.setText("look");
    const std::string photo = jpegPhoto(1000, 750);
    composer.selectImageObject(UIImage::imageWithData(CDBytes(photo.begin(), photo.end())));
    ASSERT_TRUE(composer.hasImage());
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    const std::string guid = onlyPendingGuid();
    auto local = HXMessage::messageWithSourceGuid(guid);
    ASSERT_TRUE(local->uploadImagePreviewData());
    EXPECT_NEAR(local->firstImageRatioValue(), 0.75, 0.01);

    ASSERT_TRUE(waitUntilSent(guid, 30));
    EXPECT_EQ(emulator->posted("image-service/images", "POST").size(), 2u);
    auto bodies = postedBodies(groupMessagesPath());
    ASSERT_EQ(bodies.size(), 1u);
    const auto& attachments = bodies[0]["message"]["attachments"];
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0]["type"], "image");
    ASSERT_TRUE(attachments[0]["url"].is_string());
    // What was uploaded is the photo, 720 pixels wide.
    auto stored = emulator->get(attachments[0]["url"].get<std::string>().substr(emulator->rootURL().size()), "");
    auto info = Media::readImageInfo(Media::Bytes(stored.body.begin(), stored.body.end()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 720);
    EXPECT_TRUE(failureNotifications().empty());
    local = HXMessage::messageWithSourceGuid(guid);
    EXPECT_FALSE(local->uploadImageData());
    EXPECT_FALSE(local->uploadImagePreviewData());
}

TEST_F(SendTest, APhotoThatNeverUploadsFailsTheMessageAndALaterRetrySendsThePhoto) {
    auto group = makeGroup();
    emulator->failNext(20, 500, "image-service/images");
    HXComposedMessage composer;
    composer.selectImageObject(HXImageData{jpegPhoto(400, 300)});
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    const std::string guid = onlyPendingGuid();
    ASSERT_TRUE(waitUntil([&] { return failureNotifications().size() == 1; }, 60));
    waitForPostQueue();
    EXPECT_EQ(failureNotifications()[0]["source_guid"], guid);
    EXPECT_TRUE(emulator->posted("groups/2001/messages", "POST").empty());  // never reported as sent
    auto row = storedMessage(guid);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->failedUploading);
    EXPECT_TRUE(row->hasUploadImageData);  // the photo is kept for the retry

    emulator->clearFaults();
    auto failed = HXMessage::messageWithSourceGuid(guid);
    failed->setPendingValue(true);
    failed->setFailedUploadingValue(false);
    failed->setUploadRetryCountValue(0);
    failed->setCreatedAt(Date::distantFuture());
    ASSERT_TRUE(HXDataManager::sharedInstance().save());
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithFailedMessageShouldWait(failed, false));
    ASSERT_TRUE(waitUntilSent(guid, 30));
    auto bodies = postedBodies(groupMessagesPath());
    ASSERT_EQ(bodies.size(), 1u);
    ASSERT_EQ(bodies[0]["message"]["attachments"].size(), 1u);
    EXPECT_EQ(bodies[0]["message"]["attachments"][0]["type"], "image");
}

TEST_F(SendTest, APhotoUploadedBeforeAKillIsStillSentAfterIt) {
    auto group = makeGroup();
    HXComposedMessage composer;
    composer.setText("before the kill");
    composer.selectImageObject(HXImageData{jpegPhoto(300, 200)});
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    const std::string guid = onlyPendingGuid();
    // The upload finishes, then the process goes before the send is handed over.
    ASSERT_TRUE(waitUntil([] { return HXQueueManager::postOperationQueue()->operationCount() == 0; }, 60));
    ASSERT_TRUE(waitUntil([&] { return storedMessage(guid) && storedMessage(guid)->hasUploadImageData; }, 60));
    dropProcessState();

    HXSendMessageOperation::respawnPendingMessagesOrMarkAsError();
    ASSERT_TRUE(waitUntilSent(guid, 30));
    auto bodies = postedBodies(groupMessagesPath());
    ASSERT_EQ(bodies.size(), 1u);
    ASSERT_EQ(bodies[0]["message"]["attachments"].size(), 1u);
    EXPECT_EQ(bodies[0]["message"]["attachments"][0]["type"], "image");
}

TEST_F(SendTest, EmojiGoLastInTheAttachmentsInCharacterOrderAndLocationsNeedBothCoordinates) {
    auto group = makeGroup();
    HXComposedMessage composer;
    composer.setText("a\xEF\xBF\xBD b\xEF\xBF\xBD", {{"pack-b", 7, 4}, {"pack-a", 3, 1}});
    composer.setLocation({52.52, 13.40}, "Alexanderplatz");
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    const std::string guid = onlyPendingGuid();
    ASSERT_TRUE(waitUntilSent(guid));
    auto bodies = postedBodies(groupMessagesPath());
    ASSERT_EQ(bodies.size(), 1u);
    const auto& attachments = bodies[0]["message"]["attachments"];
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0]["type"], "location");
    EXPECT_EQ(attachments[1], (nlohmann::json{{"type", "emoji"}, {"placeholder", "\xEF\xBF\xBD"},
                                              {"charmap", nlohmann::json::array({nlohmann::json::array({"pack-a", 3}),
                                                                                  nlohmann::json::array({"pack-b", 7})})}}));

    // The equator and the prime meridian are places; (0, 0) and coordinates out of range are none.
    struct Case {
        double lat, lng;
        bool sent;
    };
    std::size_t count = 1;
    for (auto c : {Case{0.0, 13.40, true}, Case{51.48, 0.0, true}, Case{0.0, 0.0, false}, Case{91.0, 10.0, false},
                   Case{10.0, -180.5, false}, Case{1e308, 1e308, false}}) {
        SCOPED_TRACE(std::to_string(c.lat) + "," + std::to_string(c.lng));
        HXComposedMessage place;
        place.setText("here");
        place.setLocation({c.lat, c.lng}, "Somewhere");
        ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(place, group->objectID()));
        const std::string next = onlyPendingGuid();
        ASSERT_TRUE(waitUntilSent(next));
        bodies = postedBodies(groupMessagesPath());
        ASSERT_EQ(bodies.size(), ++count);
        const auto& sent = bodies.back()["message"]["attachments"];
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(sent[0]["type"], "location");
            EXPECT_DOUBLE_EQ(std::stod(sent[0]["lat"].get<std::string>()), c.lat);
            EXPECT_DOUBLE_EQ(std::stod(sent[0]["lng"].get<std::string>()), c.lng);
        }
    }
}

TEST_F(SendTest, APastedGIFAndTextMakeTwoMessagesTheGIFFirst) {
    auto group = makeGroup();
    HXComposedMessage composer;
    composer.setPastedImage("GIF89a", std::string("https://media.example.com/cat.gif"));
    composer.setText("and a cat");
    ASSERT_TRUE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    EXPECT_FALSE(composer.hasContent());
    EXPECT_EQ(HXSendMessageOperation::allPendingMessages().size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return postedBodies(groupMessagesPath()).size() == 2 && HXSendMessageOperation::allPendingMessages().empty(); }, 60));
    auto bodies = postedBodies(groupMessagesPath());
    EXPECT_EQ(bodies[0]["message"]["text"], "https://media.example.com/cat.gif");
    EXPECT_EQ(bodies[1]["message"]["text"], "and a cat");
}

TEST_F(SendTest, NothingToSendMakesNoMessage) {
    auto group = makeGroup();
    HXComposedMessage composer;
    composer.setText("   \n ");
    EXPECT_FALSE(HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID()));
    EXPECT_TRUE(HXSendMessageOperation::allPendingMessages().empty());
    EXPECT_FALSE(HXSendMessageOperation::spawnOperationWithFailedMessageShouldWait(nullptr, false));
}
