// The pieces of the media search pages: the header's layout with and without its image, the
// footer's states and taps, and the GIF cell: from the frame cache or its download, still or
// playing, and never another result's GIF after reuse.
#include "Tests/Classes/Controllers/MediaSearchTestFixture.h"

#include "Classes/Controllers/Giphy/HXGiphyCell.h"
#include "Classes/Controllers/Giphy/HXMediaSearchFooterView.h"
#include "Classes/Controllers/Giphy/HXMediaSearchHeaderView.h"
#include "Classes/Views/UIImage+HXGIF.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/FileSystem.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Net/HTTPClient.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

using namespace HuxloTest;

namespace {

std::shared_ptr<UIImage> imageOfSize(double w, double h) {
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(w, h), false, 1);
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

struct Taps : HXMediaSearchFooterViewDelegate {
    int taps = 0;
    void mediaSearchFooterViewDidTap(HXMediaSearchFooterView&) override { ++taps; }
};

using MediaSearchPartsTest = MediaSearchTest;

TEST_F(MediaSearchPartsTest, TheHeaderScalesItsImageToTwentyPointsAndTheFooterShowsItsStates) {
    auto header = HXMediaSearchHeaderView::create(CGRectMake(0, 0, 320, 36));
    header->contentInsets = {4, 4, 4, 4};
    header->imageView()->setImage(imageOfSize(60, 40));
    header->layoutSubviews();
    EXPECT_EQ(header->imageView()->frame(), CGRectMake(4 + 272 + 10, 4, 30, 36));
    EXPECT_EQ(header->textLabel()->frame(), CGRectMake(4, 4, 272, 36));
    header->imageView()->setImage(imageOfSize(15, 10));
    header->layoutSubviews();
    EXPECT_DOUBLE_EQ(header->imageView()->frame().size.width, 15);
    header->imageView()->setImage(nullptr);
    header->layoutSubviews();
    EXPECT_EQ(header->imageView()->frame(), header->textLabel()->frame());

    auto footer = HXMediaSearchFooterView::create(CGRectMake(0, 0, 320, 88));
    auto taps = std::make_shared<Taps>();
    footer->delegate = taps;
    const std::pair<int, const char*> texts[] = {{1, "media-search-error"}, {2, "media-search-no-results"},
                                                 {3, "media-search-end-of-results"}, {5, "media-search-error-no-internet"}};
    for (const auto& [state, key] : texts) {
        footer->setState(state);
        EXPECT_FALSE(footer->footerLabel()->isHidden());
        EXPECT_EQ(footer->footerLabel()->text(), NSLocalizedString(key));
        EXPECT_TRUE(footer->spinner()->isHidden());
    }
    footer->setState(HXMediaSearchFooterStateLoading);
    EXPECT_TRUE(footer->footerLabel()->isHidden());
    EXPECT_FALSE(footer->spinner()->isHidden());
    footer->layoutSubviews();
    EXPECT_EQ(footer->spinner()->frame(), CGRectMake(150, 34, 20, 20));
    // An unknown state leaves the footer as it was.
    footer->setState(9);
    EXPECT_EQ(footer->state(), HXMediaSearchFooterStateLoading);
    EXPECT_FALSE(footer->spinner()->isHidden());
    footer->setState(HXMediaSearchFooterStateNone);
    EXPECT_TRUE(footer->footerLabel()->isHidden() && footer->spinner()->isHidden());
    footer->tapWithGesture();
    EXPECT_EQ(taps->taps, 1);
}

class GIFCellTest : public MediaSearchTest {
protected:
    std::shared_ptr<Net::HTTPTask> download(const std::string& url) {
        auto request = client->requestWithMethodPathParameters("GET", url, nlohmann::json::object());
        return client->HTTPRequestOperationWithRequestSuccessFailure(request, nullptr, nullptr);
    }
    std::string gifURL(const std::string& name) const { return emulator->rootURL() + "/search-media/gif/" + name + "-40x20.gif"; }
    std::shared_ptr<Net::HTTPClient> client = [] {
        auto c = Net::HTTPClient::clientWithBaseURL("http://localhost/");
        c->setCallbackQueue(DispatchQueue::main());
        return c;
    }();
};

TEST_F(GIFCellTest, ADownloadShowsStillOrPlayingAndIsCachedForTheNextCell) {
    auto cell = HXGiphyCell::create(CGRectMake(0, 0, 154, 77));
    EXPECT_FALSE(cell->shouldAnimateOnLoad());
    EXPECT_DOUBLE_EQ(cell->imageView()->alpha(), 0);
    std::string url = gifURL("one");
    cell->setGifDownloadOperation(download(url));
    cell->stopAnimating();
    client->enqueueHTTPRequestOperation(cell->gifDownloadOperation());
    ASSERT_TRUE(waitUntil([&] { return cell->animatedImage() != nullptr; }));
    EXPECT_EQ(cell->imageView()->image(), cell->stillImage());
    EXPECT_EQ(cell->animatedImage()->images().size(), 4u);
    runFor(0.3);
    EXPECT_NEAR(cell->imageView()->alpha(), 0.8, 0.01);
    cell->startAnimating();
    runFor(0.3);
    EXPECT_EQ(cell->imageView()->image(), cell->animatedImage());
    EXPECT_NEAR(cell->imageView()->alpha(), 1.0, 0.01);

    // The frames reach the cache; a later cell shows them without its download.
    ASSERT_TRUE(waitUntil([&] { return HXCache::sharedCache().hasGIFCacheForURL(url); }));
    auto again = HXGiphyCell::create(CGRectMake(0, 0, 154, 77));
    again->prepareForReuse();   // a reused cell plays what arrives
    again->setGifDownloadOperation(download(url));
    ASSERT_TRUE(waitUntil([&] { return again->animatedImage() != nullptr; }));
    EXPECT_EQ(again->imageView()->image(), again->animatedImage());
    EXPECT_FALSE(again->gifDownloadOperation()->isExecuting() || again->gifDownloadOperation()->isFinished());
}

TEST_F(GIFCellTest, AReusedCellNeverShowsTheGIFOfItsEarlierResult) {
    emulator->delayNext(500, 1, "first-40x20");
    auto cell = HXGiphyCell::create(CGRectMake(0, 0, 154, 77));
    auto first = download(gifURL("first"));
    cell->setGifDownloadOperation(first);
    client->enqueueHTTPRequestOperation(first);
    runFor(0.05);
    cell->prepareForReuse();
    EXPECT_TRUE(first->isCancelled());
    cell->setGifDownloadOperation(download(gifURL("second")));
    client->enqueueHTTPRequestOperation(cell->gifDownloadOperation());
    ASSERT_TRUE(waitUntil([&] { return cell->animatedImage() != nullptr; }));
    runFor(0.7);
    EXPECT_EQ(cell->gifURL(), gifURL("second"));
    EXPECT_TRUE(HXCache::sharedCache().hasGIFCacheForURL(gifURL("second")));
    EXPECT_FALSE(HXCache::sharedCache().hasGIFCacheForURL(gifURL("first")));

    // A failed download leaves the tile empty.
    emulator->failNext(1, 404, "third-40x20");
    auto empty = HXGiphyCell::create(CGRectMake(0, 0, 154, 77));
    empty->setGifDownloadOperation(download(gifURL("third")));
    client->enqueueHTTPRequestOperation(empty->gifDownloadOperation());
    ASSERT_TRUE(waitUntil([&] { return empty->gifDownloadOperation()->isFinished(); }));
    runFor(0.1);
    EXPECT_FALSE(empty->imageView()->image());
}

}  // namespace
