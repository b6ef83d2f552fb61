#include "Classes/Controllers/Chat/HXComposedMessage.h"

#include "Classes/Network/HXMediaUploader.h"
#include "Classes/Network/HXQueueManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Platform/System/Keychain.h"

#include <gtest/gtest.h>

namespace {

class ComposerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Signed out: queued uploads end without running, so nothing leaves the machine.
        Keychain::resetForTesting();
        HXSettingsManager::resetSharedSettingsForTesting();
        HXSettingsManager::sharedSettings().resetToken();
        HXMediaUploader::resetForTesting();
    }
};

TEST_F(ComposerTest, TheTextIsTrimmedAndTheEmojiPlaceholdersKept) {
    HXComposedMessage composer;
    composer.setText(" \t hi \xEF\xBF\xBD there\n\n", {{"pack", 2, 3}});
    EXPECT_EQ(composer.messageText(), "hi \xEF\xBF\xBD there");
    ASSERT_EQ(composer.emoji().size(), 1u);
    EXPECT_EQ(composer.emoji()[0], (HXEmojiPlacement{"pack", 2, 3}));
}

TEST_F(ComposerTest, WhatCountsAsEachKindOfContent) {
    HXComposedMessage composer;
    EXPECT_FALSE(composer.hasContent());
    composer.selectImageObjectWithUUID(HXImageData{"bytes"}, "photo-id");
    EXPECT_TRUE(composer.hasImage());
    EXPECT_TRUE(std::holds_alternative<HXImageData>(composer.imageObject()));
    // A video wins over a photo; it needs both its upload id and its file.
    composer.selectVideoWithUUID("video-id", "");
    EXPECT_FALSE(composer.hasImage());
    EXPECT_FALSE(composer.hasVideo());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(composer.imageObject()));
    composer.selectVideoWithUUID("video-id", "/tmp/clip.mov");
    EXPECT_TRUE(composer.hasVideo());

    HXComposedMessage gif;
    gif.setPastedImage("GIF89a", std::nullopt);
    EXPECT_FALSE(gif.hasPastedGIF());
    gif.setPastedImage("GIF89a", std::string("https://media.example.com/a.gif"));
    EXPECT_TRUE(gif.hasPastedGIF());
    EXPECT_EQ(gif.pastedGifImageURL(), "https://media.example.com/a.gif");

    HXComposedMessage place;
    EXPECT_EQ(place.messageCoordinate().latitude, 0);
    place.setLocation({48.85, 2.35}, "Paris");
    EXPECT_TRUE(place.hasLocation());
    EXPECT_EQ(place.messageVenueName(), "Paris");
    place.setMediaURL(std::string("https://media.example.com/clip"));
    EXPECT_TRUE(place.hasMedia());
}

TEST_F(ComposerTest, ClearingEmptiesEverythingAndTurnsTheSendButtonOff) {
    HXComposedMessage composer;
    std::vector<bool> states;
    composer.setSendButtonObserver([&](bool enabled) { states.push_back(enabled); });
    composer.setText("hello");
    composer.selectImageObjectWithUUID(HXImageData{"bytes"}, "photo-id");
    composer.setLocation({1, 1}, "x");
    composer.setMediaURL(std::string("https://m.example.com/x"));
    composer.setPastedImage("GIF89a", std::string("https://m.example.com/x.gif"));
    EXPECT_TRUE(composer.isSendButtonEnabled());
    composer.clearContentAfterSend();
    EXPECT_FALSE(composer.hasContent());
    EXPECT_FALSE(composer.hasImage() || composer.hasLocation() || composer.hasMedia() || composer.hasPastedGIF());
    EXPECT_TRUE(composer.emoji().empty());
    EXPECT_EQ(composer.imageUUID(), "");
    EXPECT_FALSE(composer.isSendButtonEnabled());
    ASSERT_FALSE(states.empty());
    EXPECT_FALSE(states.back());
}

TEST_F(ComposerTest, PickingAPhotoStartsItsUploadAndAReplacedPickIsCancelled) {
    HXComposedMessage composer;
    composer.selectImageObject(HXImageData{"not really an image"});
    const std::string first = composer.imageUUID();
    EXPECT_FALSE(first.empty());
    composer.selectImageObject(HXImageData{"another"});
    EXPECT_NE(composer.imageUUID(), first);
    HXQueueManager::postOperationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(HXMediaUploader::sharedUploader()->uploadStatusForUUID(first), HXUploadStatusDone);
    EXPECT_FALSE(HXMediaUploader::sharedUploader()->urlForImageUUID(composer.imageUUID()));
}

}  // namespace
