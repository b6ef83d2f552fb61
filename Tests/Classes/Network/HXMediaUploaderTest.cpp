#include "Tests/Classes/Network/SendTestFixture.h"

#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXLine.h"
#include "Classes/Network/HXUploadImageOperation.h"
#include "Platform/UIKit/UIImage.h"

using namespace HuxloTest;

TEST_F(SendTest, TheRegistryKnowsNothingOfAnIdItNeverStartedOrCleared) {
    auto uploader = HXMediaUploader::sharedUploader();
    for (const std::string id : {"never-started", ""}) {
        EXPECT_EQ(uploader->uploadStatusForUUID(id), HXUploadStatusQueued);
        EXPECT_FALSE(uploader->urlForImageUUID(id));
        EXPECT_FALSE(uploader->imageDataForUUID(id));
        EXPECT_FALSE(uploader->videoStatusURLForUUID(id));
        EXPECT_FALSE(uploader->urlDictionaryForVideoUUID(id));
        EXPECT_FALSE(uploader->uploadProgressForUUID(id));
        uploader->cancelUploadForUUID(id);
    }
}

TEST_F(SendTest, APhotoUploadIsRecordedDoneWithItsAddressAndClearedAfterwards) {
    auto uploader = HXMediaUploader::sharedUploader();
    const std::string photo = jpegPhoto(200, 100);
    const std::string id = uploader->uploadImageObjectWithSourceImageObjectOrURL(
        HXImageData{photo}, std::string(emulator->rootURL() + "/image-store/source"));
    EXPECT_EQ(uploader->memeSourceURLForImageUUID(id), emulator->rootURL() + "/image-store/source");
    ASSERT_TRUE(waitForPostQueue());
    EXPECT_EQ(uploader->uploadStatusForUUID(id), HXUploadStatusDone);
    auto url = uploader->urlForImageUUID(id);
    ASSERT_TRUE(url);
    EXPECT_EQ(uploader->imageDataForUUID(id), photo);  // data handed over is sent unchanged
    EXPECT_EQ(emulator->posted("image-service/images", "POST").size(), 1u);  // the source was on the service
    EXPECT_TRUE(HXCache::sharedCache().imageForURLAndScope(NSStringHXAdditions::largePhotoUrl(*url), kHXImageCacheFullSizeScope));

    uploader->clearDataForUUID(id);
    EXPECT_EQ(uploader->uploadStatusForUUID(id), HXUploadStatusQueued);
    EXPECT_FALSE(uploader->urlForImageUUID(id));
}

TEST_F(SendTest, APhotoWithAMemeSourceUploadsBothUnderOneId) {
    auto uploader = HXMediaUploader::sharedUploader();
    const std::string photo = jpegPhoto(300, 300);
    auto source = UIImage::imageWithData(CDBytes(photo.begin(), photo.end()));
    const std::string id = uploader->uploadImageObjectWithSourceImageObjectOrURL(HXImageData{photo}, source);
    ASSERT_TRUE(waitForPostQueue());
    EXPECT_EQ(uploader->uploadStatusForUUID(id), HXUploadStatusDone);
    EXPECT_TRUE(uploader->memeSourceURLForImageUUID(id));
    EXPECT_TRUE(uploader->memeSourceImageDataForUUID(id));
    EXPECT_EQ(emulator->posted("image-service/images", "POST").size(), 2u);
}

TEST_F(SendTest, AFailedPhotoUploadIsStatusFailedAndKeepsItsBytes) {
    emulator->failNext(1, 500, "image-service/images");
    auto uploader = HXMediaUploader::sharedUploader();
    const std::string id = uploader->uploadImageObject(HXImageData{jpegPhoto(64, 64)});
    ASSERT_TRUE(waitForPostQueue());
    EXPECT_EQ(uploader->uploadStatusForUUID(id), HXUploadStatusFailed);
    EXPECT_FALSE(uploader->urlForImageUUID(id));
    EXPECT_TRUE(uploader->imageDataForUUID(id));
}

TEST_F(SendTest, ProgressReachesTheMessageOnceTheReportsPause) {
    auto group = makeGroup();
    auto context = HXDataManager::sharedInstance().managedObjectContext();
    auto line = HXLine::insertInManagedObjectContext(context);
    line->setSourceGuid(std::string("progress-guid"));
    line->setUploadMediaUUID(std::string("progress-id"));
    group->addLinesObject(line);
    ASSERT_TRUE(HXDataManager::sharedInstance().save());

    ManualClock clock(2.0e9);
    auto uploader = HXMediaUploader::sharedUploader();
    for (int i = 1; i <= 10; ++i) {
        uploader->setUploadProgressForUUID(i / 10.0, "progress-id");
        clock.advance(0.02);
        EXPECT_FALSE(line->uploadMediaProgress() && line->uploadMediaProgressValue() > 0) << "written after report " << i;
    }
    clock.advance(0.05);
    EXPECT_FALSE(line->uploadMediaProgress() && line->uploadMediaProgressValue() > 0);
    clock.advance(0.05);
    EXPECT_DOUBLE_EQ(line->uploadMediaProgressValue(), 1.0);
    EXPECT_EQ(uploader->uploadProgressForUUID("progress-id"), 1.0);
}

TEST_F(SendTest, LibraryPhotosComeDownTo720PixelsWide) {
    EXPECT_EQ(HXUploadImageOperation::thumbnailSizeForPixelSize(2448, 3264), 960);
    EXPECT_EQ(HXUploadImageOperation::thumbnailSizeForPixelSize(3264, 2448), 720);
    EXPECT_EQ(HXUploadImageOperation::thumbnailSizeForPixelSize(500, 400), 500);
    EXPECT_EQ(HXUploadImageOperation::thumbnailSizeForPixelSize(400, 500), 500);

    // An image object 500 points wide stays 500 wide.
    const std::string photo = jpegPhoto(500, 250);
    auto operation = std::make_shared<HXUploadImageOperation>();
    operation->imageObject = UIImage::imageWithData(CDBytes(photo.begin(), photo.end()));
    operation->prepareDataToUpload();
    const auto prepared = operation->imageData();
    ASSERT_TRUE(prepared);
    auto info = Media::readImageInfo(Media::Bytes(prepared->begin(), prepared->end()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 500);
    EXPECT_FALSE(operation->imageIsGIF);

    // Cancelled before it starts: nothing goes out.
    auto cancelled = std::make_shared<HXUploadImageOperation>();
    cancelled->imageObject = HXImageData{photo};
    cancelled->cancel = true;
    cancelled->prepareDataToUpload();
    cancelled->cancel = true;
    cancelled->main();
    EXPECT_FALSE(cancelled->imageURL());
    EXPECT_TRUE(emulator->posted("image-service/images", "POST").empty());
}

TEST_F(SendTest, GIFDataIsUploadedUnchangedAndMarkedAsGIF) {
    Media::Bitmap red = Media::Bitmap::filled(8, 8, 255, 0, 0);
    Media::Bitmap blue = Media::Bitmap::filled(8, 8, 0, 0, 255);
    auto gif = Media::encodeGIF({{red, 0.1}, {blue, 0.1}});
    ASSERT_TRUE(gif);
    const std::string bytes(gif->begin(), gif->end());
    auto uploader = HXMediaUploader::sharedUploader();
    const std::string id = uploader->uploadImageObject(HXImageData{bytes});
    ASSERT_TRUE(waitForPostQueue());
    ASSERT_EQ(uploader->uploadStatusForUUID(id), HXUploadStatusDone);
    auto uploaded = emulator->posted("image-service/images", "POST");
    ASSERT_EQ(uploaded.size(), 1u);
    auto url = uploader->urlForImageUUID(id);
    auto stored = emulator->get(url->substr(emulator->rootURL().size()), "");
    EXPECT_EQ(stored.body, bytes);
    EXPECT_TRUE(HXCache::sharedCache().animatedGIFImageForURL(NSStringHXAdditions::largePhotoUrl(*url)));
}
