#include "Classes/Controllers/Seekra/HXSeekraImageViewController.h"

#include "Classes/Controllers/Seekra/HXSeekraImageViewCell.h"
#include "Classes/Singletons/HXCuratedMediaSuggestionsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/UIKit/UINavigationItem.h"

#include <cmath>

namespace {

// The kind's curated section when it has the expected form: an object whose "suggestions" is a list.
std::optional<nlohmann::json> curatedSection(int type) {
    auto section = HXCuratedMediaSuggestionsManager::sharedManager().suggestionsForType(type);
    if (!section || !section->is_object()) return std::nullopt;
    auto it = section->find("suggestions");
    if (it == section->end() || !it->is_array()) return std::nullopt;
    return section;
}

std::optional<std::string> description(const std::optional<nlohmann::json>& section) {
    if (!section) return std::nullopt;
    auto it = section->find("description");
    if (it == section->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// The page width the items are sized from: the preferred popover width, else the view's.
static double pageWidth(UIViewController& page) {
    double w = page.contentSizeForViewInPopover().width;
    return w > 0 ? w : page.view()->bounds().size.width;
}

void HXSeekraImageViewController::viewDidLoad() {
    HXSeekraMediaViewController::viewDidLoad();
    setTitle(NSLocalizedString("seekra-image-label"));
    navigationItem()->setTitle(NSLocalizedString("seekra-image-label"));
    collectionView()->registerCellFactory(kHXSeekraCellIdentifier, [] { return std::make_shared<HXSeekraImageViewCell>(); });
    double side = std::floor((pageWidth(*this) - 20) / 3);
    imageLayout_->itemSize = {side, side};
    suggestions_ = curatedSection(suggestionType());
    loadSuggestions();
    if (suggestions_) suggestionsTitle_ = description(suggestions_);
}

std::string HXSeekraImageViewController::placeholderMediaSearchString() {
    return NSLocalizedString("add-media-search-placeholder-label-seekra-image");
}

void HXSeekraImageViewController::sendRequest(const std::string& query, long index, HXSeekraSearchManager::FinishBlock finish) {
    seekraSearchManager_->searchForImageWithQueryWithResultAmountAtIndexUniqueURLSWithFinishBlock(
        query, kHXSeekraResultsPerRequest, index, uniqueURLS(), std::move(finish));
}

std::shared_ptr<UICollectionViewCell> HXSeekraImageViewController::collectionViewCellForItemAtIndexPath(UICollectionView* view,
                                                                                                       const NSIndexPath& p) {
    auto cell = view->dequeueReusableCellWithReuseIdentifierForIndexPath(kHXSeekraCellIdentifier, p);
    auto image = std::dynamic_pointer_cast<HXSeekraImageViewCell>(cell);
    if (image && p.item() < searchResults_.size()) image->setImageViewUrlWithPlaceholder(searchResults_[p.item()]->thumbnailURL, placeHolder_);
    return cell;
}

bool HXSeekraImageViewController::collectionViewShouldSelectItemAtIndexPath(UICollectionView* view, const NSIndexPath& p) {
    auto cell = std::dynamic_pointer_cast<HXSeekraImageViewCell>(view->cellForItemAtIndexPath(p));
    return cell && p.item() < searchResults_.size() && cell->showsImage();
}

void HXSeekraImageViewController::collectionViewDidSelectItemAtIndexPath(UICollectionView*, const NSIndexPath& p) {
    if (p.item() >= searchResults_.size()) return;
    selectedMedia_ = searchResults_[p.item()];
    presentPreview(HXPhotoPreviewViewController::initWithURL(selectedMedia_->fullSizeURL), true);
}

void HXSeekraImageViewController::photoPreviewConfirmedGIF(HXPhotoPreviewViewController& preview, const std::string&) {
    HXTracker::logEvent(selectEventName("Media_Search_Seekra_Image_Select"));
    if (auto d = delegate_.lock(); d && selectedMedia_) d->didSelectMediaAtURL(selectedMedia_->fullSizeURL);
    dismissPreviewAndSearch(preview);
}

void HXSeekraImageViewController::photoPreviewConfirmedImageOrAsset(HXPhotoPreviewViewController& preview, const HXPreviewItem& item) {
    HXTracker::logEvent(selectEventName("Media_Search_Seekra_Image_Select"));
    auto d = delegate_.lock();
    const auto* image = std::get_if<std::shared_ptr<UIImage>>(&item);
    if (d && selectedMedia_) {
        if (image && *image) {
            d->selectedImageAndSourceURL(*image, selectedMedia_->fullSizeURL);
        } else {
            // The picture had not loaded yet: it is sent by its address instead of not at all.
            d->didSelectMediaAtURL(selectedMedia_->fullSizeURL);
        }
    }
    dismissPreviewAndSearch(preview);
}

void HXSeekraImageViewController::photoPreviewConfirmedMemeImageWithSourceImage(HXPhotoPreviewViewController& preview,
                                                                                 std::shared_ptr<UIImage> meme,
                                                                                 HXMemeSourceObject source) {
    HXTracker::logEvent(selectEventName("Media_Search_Seekra_Image_Select"));
    if (auto d = delegate_.lock()) d->pickedAssetAndSourceAsset(std::move(meme), std::move(source));
    dismissPreviewAndSearch(preview);
}
