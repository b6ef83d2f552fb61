// The media search screen and its pages against the emulator: the curated lists before a search,
// searching every page with paging and item sizes at 320 points, empty and failed pages with
// their footers and retries, typed suggestions (debounced, on the manual clock) and their rules,
// the search history, answers for an earlier search, picks handed to the delegate, the tab strip's
// layout; pictures of each page into build/<preset>/screens/.
#include "Tests/Classes/Controllers/MediaSearchTestFixture.h"

#include "Classes/Controllers/Giphy/HXGiphyCell.h"
#include "Classes/Controllers/Giphy/HXGiphySearchViewController.h"
#include "Classes/Controllers/Media/HXMediaSearchViewController.h"
#include "Classes/Controllers/Seekra/HXSeekraImageViewController.h"
#include "Classes/Controllers/Seekra/HXSeekraVideoViewCell.h"
#include "Classes/Controllers/Seekra/HXSeekraVideoViewController.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/HXGenericPopoverView.h"
#include "Platform/Foundation/ArchiveValue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/System/AnalyticsSink.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UIWindow.h"
#include "Tests/Platform/UIKit/UIKitTestSupport.h"
#include "Tests/Support/Screens.h"

using namespace HuxloTest;

namespace {

struct Picks : HXMediaSearchViewControllerDelegate {
    std::vector<std::pair<std::string, HXMediaSearchTab>> urls;
    int refreshed = 0, focused = 0;
    void mediaSearchViewControllerDidSelectMediaAtURLFromTab(HXMediaSearchViewController&, const std::string& url,
                                                             HXMediaSearchTab tab) override {
        urls.push_back({url, tab});
    }
    void mediaSearchViewControllerDidRefresh(HXMediaSearchViewController&) override { ++refreshed; }
    void mediaSearchViewControllerSearchBarDidFocus(HXMediaSearchViewController&) override { ++focused; }
};

class MediaSearchScreenTest : public MediaSearchTest {
protected:
    void SetUp() override {
        MediaSearchTest::SetUp();
        HXSettingsManager::sharedSettings().setMediaSearchTabType(0);
        // The analytics sinks of this test's home.
        HXTracker::resetForTesting();
        AnalyticsSink::named(HXTracker::kUsageService)->clear();
        picks = std::make_shared<Picks>();
    }
    void TearDown() override {
        if (window) window->setRootViewController(nullptr);
        window.reset();
        screen.reset();
        MediaSearchTest::TearDown();
    }
    // The curated file with a GIF, image and video section of the emulator's own media.
    void serveCurated() {
        std::string base = emulator->rootURL();
        nlohmann::json gifs = nlohmann::json::array();
        for (int i = 0; i < 6; ++i) {
            auto g = gif("curated-" + std::to_string(i), 4, 20000, 200, 100 + 40 * (i % 3));
            g["images"]["original"]["url"] = base + "/search-media/gif/curated-" + std::to_string(i) + "-100x50.gif";
            g["images"]["fixed_width_downsampled"]["url"] = base + "/search-media/gif/curated-" + std::to_string(i) + "-50x25.gif";
            gifs.push_back(g);
        }
        nlohmann::json images = nlohmann::json::array(), videos = nlohmann::json::array();
        for (int i = 0; i < 6; ++i) {
            images.push_back({{"link", base + "/search-media/img/pic-" + std::to_string(i) + "-160x120.png"}});
            videos.push_back({{"preview_url", base + "/search-media/img/vid-" + std::to_string(i) + "-160x120.png"},
                              {"url", "http://www.videos.test/watch/" + std::to_string(i)},
                              {"duration", 75},
                              {"title", "Curated video " + std::to_string(i)}});
        }
        emulator->settings({{"curated_media",
                             {{"gif", {{"description", "Trending GIFs"}, {"suggestions", gifs}}},
                              {"image", {{"description", "Popular pictures"}, {"suggestions", images}}},
                              {"video", {{"description", "Popular videos"}, {"suggestions", videos}}}}}});
        HXCuratedMediaSuggestionsManager::sharedManager().updateSuggestions();
        ASSERT_TRUE(waitUntil([] { return HXCuratedMediaSuggestionsManager::sharedManager().suggestionsForType(2).has_value(); }));
    }
    void show(bool imageOnly = false) {
        screen = HXMediaSearchViewController::create();
        screen->setOnlyShowImageSearch(imageOnly);
        screen->setDelegate(picks);
        auto navigation = UINavigationController::create(screen);
        window = UIWindow::create(UIScreen::mainScreen()->bounds());
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        runFor(0.1);
    }
    std::shared_ptr<HXGiphySearchViewController> gifPage() const {
        return std::dynamic_pointer_cast<HXGiphySearchViewController>(screen->pages()[0]);
    }
    std::shared_ptr<HXSeekraImageViewController> imagePage() const {
        return std::dynamic_pointer_cast<HXSeekraImageViewController>(screen->pages()[1]);
    }
    std::shared_ptr<HXSeekraVideoViewController> videoPage() const {
        return std::dynamic_pointer_cast<HXSeekraVideoViewController>(screen->pages()[2]);
    }
    void showTab(NSUInteger tab) {
        screen->tappedLabel(tab);
        ASSERT_TRUE(waitUntil([&] { return screen->currentPage() == tab; }));
        runFor(0.4);
    }
    cairo_surface_t* picture(const std::string& name) {
        runFor(0.3);
        EXPECT_TRUE(window->renderToPNG(screenPicturePath(name)));
        return window->compositedSurface();
    }
    // Whether the GIF cells on screen have their GIFs.
    bool gifsArrived() const {
        auto cells = gifPage()->collectionView()->visibleCells();
        if (cells.empty()) return false;
        for (auto& c : cells) {
            if (!std::dynamic_pointer_cast<HXGiphyCell>(c)->animatedImage()) return false;
        }
        return true;
    }
    std::shared_ptr<Picks> picks;
    std::shared_ptr<HXMediaSearchViewController> screen;
    std::shared_ptr<UIWindow> window;
};

TEST_F(MediaSearchScreenTest, CuratedListsThenASearchOnEveryPageWithPagingAndSizesAt320Points) {
    serveCurated();
    show();
    ASSERT_EQ(screen->pages().size(), 3u);
    std::vector<std::string> titles;
    for (auto& l : screen->pageLabels()) titles.push_back(l->text());
    EXPECT_EQ(titles, (std::vector<std::string>{"GIF", "Images", "Videos"}));
    EXPECT_EQ(screen->currentPage(), 0u);
    EXPECT_EQ(screen->searchBar()->placeholder(), NSLocalizedString("add-media-search-placeholder-label-giphy"));

    // The curated lists, each under its title.
    EXPECT_EQ(gifPage()->searchResults().size(), 6u);
    EXPECT_EQ(imagePage()->searchResults().size(), 6u);
    EXPECT_EQ(videoPage()->searchResults().size(), 6u);
    EXPECT_EQ(gifPage()->footerState(), HXMediaSearchFooterStateNone);
    ASSERT_TRUE(waitUntil([&] { return gifsArrived(); }, 60));
    auto curated = picture("media-search-gif-curated");
    ASSERT_TRUE(gifPage()->headerView());
    EXPECT_EQ(gifPage()->headerView()->textLabel()->text(), "Trending GIFs");

    // A search goes to every page.
    screen->searchFor("cats");
    ASSERT_TRUE(waitUntil([&] {
        return gifPage()->searchResults().size() == 50 && imagePage()->searchResults().size() == 48 &&
               videoPage()->searchResults().size() >= 40;
    }, 60));
    auto gifAsked = asked("/giphy/v1/gifs/search");
    ASSERT_EQ(gifAsked.size(), 1u);
    EXPECT_EQ(gifAsked[0]["limit"], "50");
    EXPECT_EQ(gifAsked[0]["offset"], "0");
    EXPECT_EQ(asked("/seekra/json.aspx").front()["Query"], "'cats'");
    EXPECT_EQ(gifPage()->lastIndexRequested(), 50);
    // Two columns of (320 - 12) / 2 points; a rendition of 200 x 100 is 77 high.
    auto layout = gifPage()->waterfallLayout();
    EXPECT_EQ(layout->columnCount, 2u);
    EXPECT_DOUBLE_EQ(layout->itemWidth, 154);
    EXPECT_DOUBLE_EQ(layout->layoutAttributesForItemAtIndexPath({0, 0}).frame.size.height, 77);
    EXPECT_EQ(imagePage()->imageLayout()->itemSize, CGSizeMake(100, 100));
    EXPECT_EQ(videoPage()->imageLayout()->itemSize, CGSizeMake(152, 139));
    ASSERT_TRUE(waitUntil([&] { return gifsArrived(); }, 60));
    auto results = picture("media-search-gif-results");
    // The header names the search in blue.
    EXPECT_EQ(gifPage()->headerView()->textLabel()->text(), "cats");
    // The first tile (below the bar, the strip and the header) shows its GIF, not the page's white.
    EXPECT_FALSE(pixelAt(curated, 80, 200).near(255, 255, 255)) << pixelAt(curated, 80, 200).str();
    EXPECT_FALSE(pixelAt(results, 80, 200).near(255, 255, 255)) << pixelAt(results, 80, 200).str();
    // The strip is dark under the labels.
    EXPECT_LT(pixelAt(results, 5, 125).r, 100);

    // Near the bottom the next page of GIFs is asked for from 50.
    auto view = gifPage()->collectionView();
    view->setContentOffset(CGPointMake(0, std::max(0.0, view->contentSize().height - view->bounds().size.height)));
    ASSERT_TRUE(waitUntil([&] { return gifPage()->searchResults().size() == 100; }, 60));
    EXPECT_EQ(asked("/giphy/v1/gifs/search").back()["offset"], "50");
    EXPECT_EQ(gifPage()->lastIndexRequested(), 100);

    showTab(1);
    ASSERT_TRUE(waitUntil([&] {
        auto cells = imagePage()->collectionView()->visibleCells();
        return !cells.empty() && std::dynamic_pointer_cast<HXSeekraImageViewCell>(cells.front())->showsImage();
    }, 60));
    picture("media-search-image-results");
    EXPECT_EQ(screen->searchBar()->placeholder(), NSLocalizedString("add-media-search-placeholder-label-seekra-image"));
    showTab(2);
    EXPECT_EQ(HXSettingsManager::sharedSettings().mediaSearchTabType(), 2);
    picture("media-search-video-results");
    // The video's host without its "www.", and the running time only when there is one.
    auto cell = std::dynamic_pointer_cast<HXSeekraVideoViewCell>(videoPage()->collectionView()->cellForItemAtIndexPath({0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->hostLabel()->text(), "videos-1.test");
    EXPECT_FALSE(cell->runtimeLabel()->isHidden());
    auto first = std::dynamic_pointer_cast<HXSeekraVideoViewCell>(videoPage()->collectionView()->cellForItemAtIndexPath({0, 0}));
    EXPECT_TRUE(first->runtimeLabel()->isHidden());
    EXPECT_EQ(HXSeekraVideoViewCell::hostForURL("http://www.www.test/x"), "www.test");
    EXPECT_EQ(HXSeekraVideoViewCell::hostForURL("http://awww.test/x"), "awww.test");
    EXPECT_EQ(HXSeekraVideoViewCell::hostForURL("http://a.www.test/x"), "a.www.test");

    // The next screen opens on the video tab with its placeholder.
    window->setRootViewController(nullptr);
    show();
    EXPECT_EQ(screen->currentPage(), 2u);
    EXPECT_EQ(screen->searchBar()->placeholder(), NSLocalizedString("add-media-search-placeholder-label-seekra-video"));
}

TEST_F(MediaSearchScreenTest, EmptyAndFailedPagesAndTheirRetries) {
    show();
    screen->searchFor("nothing");
    ASSERT_TRUE(waitUntil([&] {
        return gifPage()->footerState() == HXMediaSearchFooterStateNoResults &&
               imagePage()->footerState() == HXMediaSearchFooterStateNoResults &&
               videoPage()->footerState() == HXMediaSearchFooterStateNoResults;
    }, 60));
    EXPECT_DOUBLE_EQ(gifPage()->waterfallLayout()->headerHeight, 0);
    auto empty = picture("media-search-gif-empty");
    EXPECT_TRUE(pixelAt(empty, 80, 200).near(255, 255, 255, 255, 6)) << pixelAt(empty, 80, 200).str();
    showTab(1);
    picture("media-search-image-empty");
    showTab(2);
    picture("media-search-video-empty");

    emulator->failNext(1, 500, "gifs/search");
    emulator->failNext(2, 500, "json.aspx");
    screen->searchFor("cats");
    ASSERT_TRUE(waitUntil([&] {
        return gifPage()->footerState() == HXMediaSearchFooterStateError &&
               imagePage()->footerState() == HXMediaSearchFooterStateError &&
               videoPage()->footerState() == HXMediaSearchFooterStateError;
    }, 60));
    EXPECT_TRUE(gifPage()->isLoading());
    ASSERT_TRUE(videoPage()->footerView());
    EXPECT_EQ(videoPage()->footerView()->footerLabel()->text(), NSLocalizedString("media-search-error"));
    picture("media-search-video-failed");
    showTab(0);
    picture("media-search-gif-failed");
    showTab(1);
    picture("media-search-image-failed");

    // A tap on the footer asks again, for the same page.
    imagePage()->mediaSearchFooterViewDidTap(*imagePage()->footerView());
    EXPECT_EQ(imagePage()->footerState(), HXMediaSearchFooterStateLoading);
    gifPage()->mediaSearchFooterViewDidTap(*gifPage()->footerView());
    ASSERT_TRUE(waitUntil([&] { return imagePage()->searchResults().size() == 48 && gifPage()->searchResults().size() == 50; }, 60));
    EXPECT_EQ(asked("/seekra/json.aspx").back()["Image.Offset"], "0");
    EXPECT_EQ(asked("/giphy/v1/gifs/search").back()["offset"], "0");
    // A tap in any other state does nothing.
    size_t before = asked("/seekra/json.aspx").size();
    imagePage()->mediaSearchFooterViewDidTap(*imagePage()->footerView());
    runFor(0.2);
    EXPECT_EQ(asked("/seekra/json.aspx").size(), before);
}

TEST_F(MediaSearchScreenTest, AnAnswerForAnEarlierSearchIsNeverShownAndTheLastReAskKeepsWhatItFound) {
    show();
    auto page = imagePage();
    emulator->delayNext(600, 1, "json.aspx");
    page->updateMediaSearchWithString("first");
    runFor(0.05);
    page->updateMediaSearchWithString("second");
    ASSERT_TRUE(waitUntil([&] { return asked("/seekra/json.aspx").size() == 2 && page->searchResults().size() == 48; }, 60));
    runFor(0.9);
    for (auto& r : page->searchResults()) EXPECT_NE(r->title.value_or("").find("second"), std::string::npos);
    EXPECT_EQ(page->searchResults().size(), 48u);
    EXPECT_EQ(page->index(), 48);

    // Two answers with nothing new and more to come, then one with a few: those few are shown.
    nlohmann::json empty = {{"SearchResponse", {{"Image", {{"Total", 500}, {"Offset", 0}, {"Results", nlohmann::json::array()}}}}}};
    nlohmann::json few = {{"SearchResponse",
                           {{"Image",
                             {{"Total", 500},
                              {"Offset", 96},
                              {"Results", nlohmann::json::array({{{"MediaUrl", "http://img.test/a.jpg"}}, {{"MediaUrl", "http://img.test/b.jpg"}}})}}}}}};
    emulator->answerNext(2, 200, empty, "json.aspx");
    emulator->answerNext(1, 200, few, "json.aspx");
    page->updateMediaSearchWithString("dupes");
    ASSERT_TRUE(waitUntil([&] { return !page->isSearching(); }, 60));
    EXPECT_EQ(page->searchResults().size(), 2u);
    EXPECT_NE(page->footerState(), HXMediaSearchFooterStateError);
    EXPECT_EQ(asked("/seekra/json.aspx").size(), 5u);
    // Three that hold nothing end as a failure.
    emulator->answerNext(3, 200, empty, "json.aspx");
    page->updateMediaSearchWithString("nothing new");
    ASSERT_TRUE(waitUntil([&] { return page->footerState() == HXMediaSearchFooterStateError; }, 60));
    EXPECT_TRUE(page->searchResults().empty());

    // A cleared GIF search cancels its request without showing a failure.
    emulator->delayNext(1000, 1, "gifs/search");
    gifPage()->updateMediaSearchWithString("slow");
    runFor(0.1);
    gifPage()->clearMediaSearchResults();
    runFor(0.3);
    EXPECT_EQ(gifPage()->footerState(), HXMediaSearchFooterStateNone);
    EXPECT_FALSE(gifPage()->isLoading());
}

TEST_F(MediaSearchScreenTest, TypedSuggestionsAreDebouncedAndFollowTheirRules) {
    show();
    ManualClock clock;
    auto bar = screen->searchBar();
    screen->searchController()->setActiveAnimated(true, false);
    clock.advanceInSteps(0.3, 0.05);
    for (const char* text : {"c", "ca", "cat"}) {
        bar->setText(text);
        clock.advanceInSteps(0.05, 0.05);
    }
    EXPECT_TRUE(asked("/seekra/osjson.aspx").empty());
    clock.advanceInSteps(0.1, 0.05);
    ASSERT_TRUE(waitUntil([&] { return screen->suggestions().has_value(); }));
    auto sent = asked("/seekra/osjson.aspx");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["query"], "cat");
    // The typed text first; the completions without the one equal to it but for case.
    std::vector<std::string> rows;
    for (NSInteger r = 0; r < screen->tableViewNumberOfRowsInSection(nullptr, 0); ++r) rows.push_back(screen->rowText(size_t(r)));
    EXPECT_EQ(rows, (std::vector<std::string>{"cat", "cat videos", "cats", "cat pictures"}));
    EXPECT_GT(picks->refreshed, 0);

    // Answers of the wrong form, or for another text, change nothing.
    auto kept = *screen->suggestions();
    for (const auto& answer : {nlohmann::json::array({"cat", "not a list"}), nlohmann::json::array({"cat", {"x"}, "extra"}),
                               nlohmann::json::array({"ca", {"catalog"}}), nlohmann::json::array({5, {"x"}})}) {
        screen->handleSuggestions(answer);
        EXPECT_EQ(*screen->suggestions(), kept) << answer.dump();
    }
    screen->handleSuggestions(nlohmann::json::array({"CAT", {"Cat videos", "catalog", "cAt"}}));
    EXPECT_EQ(*screen->suggestions(), (std::vector<std::string>{"Cat videos", "catalog"}));

    // Clearing the text with no history: the delegate hears of the focus, the pages are cleared.
    bar->setText("");
    EXPECT_GT(picks->focused, 0);
    EXPECT_FALSE(gifPage()->keyword());
}

TEST_F(MediaSearchScreenTest, TheHistoryIsDeDuplicatedAndFortyAreStored) {
    ArchiveValue::Array stored;
    for (int i = 0; i < 40; ++i) stored.push_back(ArchiveValue(i == 5 || i == 20 ? std::string("cats") : "old " + std::to_string(i)));
    HXCache::sharedCache().saveArrayForKey(stored, kHXSearchHistoryCacheKey);
    show();
    ASSERT_EQ(screen->searchHistory().size(), 40u);
    screen->searchFor("  cats\t");
    // The pages get the text as typed; the history and the event the bare word.
    EXPECT_EQ(imagePage()->keyword(), "  cats\t");
    ASSERT_EQ(screen->searchHistory().size(), 39u);
    EXPECT_EQ(screen->searchHistory()[0], "cats");
    EXPECT_EQ(std::count(screen->searchHistory().begin(), screen->searchHistory().end(), "cats"), 1);
    EXPECT_EQ(screen->searchHistory()[1], "old 0");
    bool logged = false;
    for (auto& r : AnalyticsSink::named(HXTracker::kUsageService)->records()) {
        std::string line = r.dump();
        if (line.find("Media_Search") != std::string::npos && line.find("\"cats\"") != std::string::npos) logged = true;
    }
    EXPECT_TRUE(logged);

    screen->searchFor("dogs");
    screen->searchFor("birds");
    EXPECT_EQ(screen->searchHistory().size(), 41u);
    auto kept = HXCache::sharedCache().objectForKey(kHXSearchHistoryCacheKey)->toJSON();
    ASSERT_EQ(kept.size(), 40u);
    EXPECT_EQ(kept[0], "birds");
    EXPECT_EQ(kept[39], "old 38");
    // Spaces only reach the pages and nothing else.
    screen->searchFor("   ");
    EXPECT_EQ(screen->searchHistory().size(), 41u);

    // With nothing typed the search display lists the history, newest first.
    screen->searchBar()->searchField()->setText("");
    screen->searchController()->setActiveAnimated(true, false);
    runFor(0.4);
    auto table = screen->searchController()->searchResultsTableView();
    EXPECT_FALSE(table->isHidden());
    EXPECT_EQ(table->numberOfRowsInSection(0), 41);
    EXPECT_EQ(screen->rowText(0), "birds");
    picture("media-search-history");
}

TEST_F(MediaSearchScreenTest, APickReachesTheDelegateWithItsTabAndTheImageOnlyModeHasOnePage) {
    serveCurated();
    show();
    auto page = gifPage();
    ASSERT_EQ(page->searchResults().size(), 6u);
    page->collectionViewDidSelectItemAtIndexPath(page->collectionView().get(), {0, 2});
    ASSERT_TRUE(page->selectedURL());
    EXPECT_NE(page->selectedURL()->find("curated-2-100x50.gif"), std::string::npos);
    auto presented = std::dynamic_pointer_cast<UINavigationController>(window->rootViewController()->presentedViewController());
    ASSERT_TRUE(presented);
    auto preview = std::dynamic_pointer_cast<HXPhotoPreviewViewController>(presented->topViewController());
    ASSERT_TRUE(preview);
    page->photoPreviewConfirmedGIF(*preview, "");
    ASSERT_EQ(picks->urls.size(), 1u);
    EXPECT_EQ(picks->urls[0].first, *page->selectedURL());
    EXPECT_EQ(picks->urls[0].second, HXMediaSearchTab::GIF);

    // A web image confirmed before it loaded is sent by its address.
    auto images = imagePage();
    images->collectionViewDidSelectItemAtIndexPath(images->collectionView().get(), {0, 0});
    ASSERT_TRUE(images->selectedMedia());
    images->photoPreviewConfirmedImageOrAsset(*preview, HXPreviewItem(images->selectedMedia()->fullSizeURL));
    ASSERT_EQ(picks->urls.size(), 2u);
    EXPECT_EQ(picks->urls[1].first, images->selectedMedia()->fullSizeURL);

    // A curated video's play address, and the picks logged as curated ones.
    auto videos = videoPage();
    videos->collectionViewDidSelectItemAtIndexPath(videos->collectionView().get(), {0, 1});
    ASSERT_TRUE(videos->selectedMedia());
    videos->photoPreviewConfirmedImageOrAsset(*preview, HXPreviewItem());
    ASSERT_EQ(picks->urls.size(), 3u);
    EXPECT_EQ(picks->urls[2].first, "http://www.videos.test/watch/1");
    std::string logged;
    for (auto& r : AnalyticsSink::named(HXTracker::kUsageService)->records()) logged += r.dump();
    for (const char* event : {"Media_Search_Giphy_Select_Curated", "Media_Search_Seekra_Image_Select_Curated",
                              "Media_Search_Seekra_Video_Select_Curated"}) {
        EXPECT_NE(logged.find(event), std::string::npos) << event;
    }

    // Image-only mode: one page, no strip, the generic placeholder, tab 0 and the remembered tab untouched.
    HXSettingsManager::sharedSettings().setMediaSearchTabType(2);
    window->setRootViewController(nullptr);
    show(true);
    EXPECT_TRUE(screen->pages().empty());
    EXPECT_FALSE(screen->pageLabelBackdrop());
    ASSERT_TRUE(screen->seekraImageController());
    EXPECT_EQ(screen->searchBar()->placeholder(), NSLocalizedString("add-media-search-placeholder-label-generic"));
    EXPECT_EQ(screen->seekraImageController()->imageLayout()->itemSize, CGSizeMake(100, 100));
    screen->didSelectMediaAtURL("http://x.test/a.jpg");
    EXPECT_EQ(picks->urls.back().second, HXMediaSearchTab::GIF);
    screen->setCurrentPage(1);
    EXPECT_EQ(HXSettingsManager::sharedSettings().mediaSearchTabType(), 2);
    picture("media-search-image-only");
}

TEST_F(MediaSearchScreenTest, TabLabelsFollowThePagingAndTapsPageTheRightWay) {
    show();
    auto strip = screen->pageLabelBackdrop();
    double M = strip->bounds().size.width / 2;
    auto label = [&](int i) { return screen->pageLabels()[size_t(i)]; };
    // The labels follow the paging as it moves: 100 points towards the next page is x = -40.
    auto paging = screen->pageController()->scrollView();
    paging->setContentOffset(CGPointMake(strip->bounds().size.width + 100, 0));
    EXPECT_DOUBLE_EQ(label(1)->center().x, M + 70);
    paging->setContentOffset(CGPointMake(strip->bounds().size.width, 0));
    EXPECT_DOUBLE_EQ(label(1)->center().x, M + 110);
    // On tab 0: tab 2 is before it, tab 1 after it.
    screen->layoutLabelsWithXOffset(-50);
    EXPECT_DOUBLE_EQ(label(2)->center().x, M - 160);
    EXPECT_DOUBLE_EQ(label(2)->alpha(), 0);
    screen->layoutLabelsWithXOffset(-60);
    EXPECT_DOUBLE_EQ(label(2)->center().x, M + 160);
    EXPECT_DOUBLE_EQ(label(2)->alpha(), 0);
    screen->layoutLabelsWithXOffset(-110);
    EXPECT_DOUBLE_EQ(label(2)->center().x, M + 110);
    EXPECT_DOUBLE_EQ(label(0)->center().x, M - 110);
    EXPECT_DOUBLE_EQ(label(1)->center().x, M);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(label(i)->alpha(), 1);
    // Clamped to the spacing.
    screen->layoutLabelsWithXOffset(-500);
    EXPECT_DOUBLE_EQ(label(1)->center().x, M);

    // The cycle: before tab 0 is tab 2, after tab 2 is tab 0.
    auto pages = screen->pages();
    EXPECT_EQ(screen->pageViewControllerViewControllerBeforeViewController(nullptr, pages[0]), pages[2]);
    EXPECT_EQ(screen->pageViewControllerViewControllerAfterViewController(nullptr, pages[2]), pages[0]);
    showTab(2);
    showTab(1);
    EXPECT_EQ(screen->currentPage(), 1u);
    screen->tappedLabel(1);
    runFor(0.2);
    EXPECT_EQ(screen->currentPage(), 1u);
}

}  // namespace

namespace {

TEST_F(MediaSearchScreenTest, GIFAnswersWhoseResultsAreAllTooLargeAskOnUntilTheFourthAndRotationGivesFiveColumns) {
    show();
    auto page = gifPage();
    page->updateMediaSearchWithString("cats");
    ASSERT_TRUE(waitUntil([&] { return page->searchResults().size() == 50 && !page->isLoading(); }, 60));
    nlohmann::json data = nlohmann::json::array();
    for (int i = 0; i < 50; ++i) data.push_back(gif("big" + std::to_string(i), 200, 1000));
    emulator->answerNext(4, 200, {{"data", data}, {"pagination", {{"total_count", 5000}}}}, "gifs/search");
    auto view = page->collectionView();
    view->setContentOffset(CGPointMake(0, std::max(0.0, view->contentSize().height - view->bounds().size.height)));
    ASSERT_TRUE(waitUntil([&] { return asked("/giphy/v1/gifs/search").size() == 5 && !page->isLoading(); }, 60));
    runFor(0.3);
    std::vector<std::string> offsets;
    for (auto& q : asked("/giphy/v1/gifs/search")) offsets.push_back(q["offset"]);
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", "50", "100", "150", "200"}));
    EXPECT_EQ(page->numberOfDiscardedResponses(), 3);
    EXPECT_EQ(page->footerState(), HXMediaSearchFooterStateLoading);
    EXPECT_EQ(page->searchResults().size(), 50u);

    CGSize preferred = page->contentSizeForViewInPopover();
    page->willRotateToInterfaceOrientationDuration(UIInterfaceOrientationLandscapeLeft, 0);
    EXPECT_EQ(page->waterfallLayout()->columnCount, 5u);
    EXPECT_DOUBLE_EQ(page->waterfallLayout()->itemWidth, (preferred.height - 12) / 5);
    page->willRotateToInterfaceOrientationDuration(UIInterfaceOrientationPortrait, 0);
    EXPECT_EQ(page->waterfallLayout()->columnCount, 2u);
}

}  // namespace
