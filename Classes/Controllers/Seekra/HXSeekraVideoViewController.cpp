#include "Classes/Controllers/Seekra/HXSeekraVideoViewController.h"

#include "Classes/Controllers/Seekra/HXSeekraVideoViewCell.h"
#include "Classes/Singletons/HXCuratedMediaSuggestionsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UINavigationItem.h"

#include <cmath>

void HXSeekraVideoViewController::viewDidLoad() {
    HXSeekraMediaViewController::viewDidLoad();
    setTitle(NSLocalizedString("seekra-video-label"));
    navigationItem()->setTitle(NSLocalizedString("seekra-video-label"));
    collectionView()->registerCellFactory(kHXSeekraCellIdentifier, [] { return std::make_shared<HXSeekraVideoViewCell>(); });
    double w = contentSizeForViewInPopover().width;
    if (w <= 0) w = view()->bounds().size.width;
    imageLayout_->itemSize = {std::floor((w - 15) * 0.5), std::floor(w / 2.3)};
    auto section = HXCuratedMediaSuggestionsManager::sharedManager().suggestionsForType(suggestionType());
    if (section && section->is_object() && section->contains("suggestions") && (*section)["suggestions"].is_array()) {
        suggestions_ = section;
    }
    loadSuggestions();
    if (suggestions_ && suggestions_->contains("description") && (*suggestions_)["description"].is_string()) {
        suggestionsTitle_ = (*suggestions_)["description"].get<std::string>();
    }
}

std::string HXSeekraVideoViewController::placeholderMediaSearchString() {
    return NSLocalizedString("add-media-search-placeholder-label-seekra-video");
}

void HXSeekraVideoViewController::sendRequest(const std::string& query, long index, HXSeekraSearchManager::FinishBlock finish) {
    seekraSearchManager_->searchForVideoWithQueryWithResultAmountAtIndexUniqueURLSWithFinishBlock(
        query, kHXSeekraResultsPerRequest, index, uniqueURLS(), std::move(finish));
}

std::shared_ptr<UICollectionViewCell> HXSeekraVideoViewController::collectionViewCellForItemAtIndexPath(UICollectionView* view,
                                                                                                       const NSIndexPath& p) {
    auto cell = view->dequeueReusableCellWithReuseIdentifierForIndexPath(kHXSeekraCellIdentifier, p);
    auto video = std::dynamic_pointer_cast<HXSeekraVideoViewCell>(cell);
    if (video && p.item() < searchResults_.size()) video->setMediaWithPlaceholder(searchResults_[p.item()], placeHolder_);
    return cell;
}

void HXSeekraVideoViewController::collectionViewDidSelectItemAtIndexPath(UICollectionView*, const NSIndexPath& p) {
    if (p.item() >= searchResults_.size()) return;
    selectedMedia_ = searchResults_[p.item()];
    UIApplication::sharedApplication()->setStatusBarHiddenWithAnimation(true, UIStatusBarAnimationFade);
    presentPreview(HXPhotoPreviewViewController::initWithURL(selectedMedia_->fullSizeURL), false);
}

void HXSeekraVideoViewController::photoPreviewVideoPreviewURL(HXPhotoPreviewViewController& preview, const std::string& url) {
    HXTracker::logEvent(selectEventName("Media_Search_Seekra_Video_Select"));
    if (auto d = delegate_.lock(); d && !url.empty()) d->didSelectMediaAtURL(url);
    dismissPreviewAndSearch(preview);
}

void HXSeekraVideoViewController::photoPreviewConfirmedImageOrAsset(HXPhotoPreviewViewController& preview, const HXPreviewItem&) {
    HXTracker::logEvent(selectEventName("Media_Search_Seekra_Video_Select"));
    if (auto d = delegate_.lock(); d && selectedMedia_) d->didSelectMediaAtURL(selectedMedia_->fullSizeURL);
    dismissPreviewAndSearch(preview);
}

void HXSeekraVideoViewController::photoPreviewConfirmedMemeImageWithSourceImage(HXPhotoPreviewViewController&, std::shared_ptr<UIImage>,
                                                                                 HXMemeSourceObject) {}

void HXSeekraVideoViewController::photoPreviewCancelled(HXPhotoPreviewViewController& preview) {
    UIViewControllerHXAdditions::dismissAnimated(preview);
}
