#include "Classes/Controllers/Giphy/HXMediaSearchResultsViewController.h"

#include "Platform/UIKit/UICollectionViewWaterfallLayout.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIImageView.h"

void HXMediaSearchResultsViewController::setFooterState(int state) {
    if (auto footer = footerView_.lock()) footer->setState(state);
    footerState_ = state;
}

void HXMediaSearchResultsViewController::clearMediaSearchResults() {
    clearResults();
    keyword_.reset();
    setFooterState(HXMediaSearchFooterStateNone);
    if (isViewLoaded()) collectionView()->reloadData();
}

void HXMediaSearchResultsViewController::updateMediaSearchWithString(const std::string& text) {
    clearMediaSearchResults();
    keyword_ = text;
}

NSInteger HXMediaSearchResultsViewController::collectionViewNumberOfItemsInSection(UICollectionView*, NSInteger) {
    return NSInteger(numberOfResults());
}

void HXMediaSearchResultsViewController::registerHeaderAndFooterForKinds(const char* headerKind, const char* footerKind) {
    auto view = collectionView();
    view->registerSupplementaryFactory(footerKind, kHXMediaSearchFooterIdentifier,
                                       [] { return HXMediaSearchFooterView::create(); });
    view->registerSupplementaryFactory(headerKind, kHXMediaSearchHeaderIdentifier,
                                       [] { return HXMediaSearchHeaderView::create(); });
}

std::shared_ptr<UICollectionReusableView> HXMediaSearchResultsViewController::collectionViewViewForSupplementaryElementOfKindAtIndexPath(
    UICollectionView* collectionView, const std::string& kind, const NSIndexPath& indexPath) {
    if (kind == UICollectionElementKindSectionFooter || kind == UICollectionElementKindWaterfallFooter) {
        auto footer = std::dynamic_pointer_cast<HXMediaSearchFooterView>(
            collectionView->dequeueReusableSupplementaryViewOfKindWithReuseIdentifierForIndexPath(kind, kHXMediaSearchFooterIdentifier,
                                                                                                   indexPath));
        if (!footer) return nullptr;
        footerView_ = footer;
        footer->setState(footerState_);
        footer->delegate = std::dynamic_pointer_cast<HXMediaSearchFooterViewDelegate>(sharedAs<UIViewController>());
        return footer;
    }
    if (kind == UICollectionElementKindSectionHeader || kind == UICollectionElementKindWaterfallHeader) {
        auto header = std::dynamic_pointer_cast<HXMediaSearchHeaderView>(
            collectionView->dequeueReusableSupplementaryViewOfKindWithReuseIdentifierForIndexPath(kind, kHXMediaSearchHeaderIdentifier,
                                                                                                   indexPath));
        if (!header) return nullptr;
        headerView_ = header;
        header->textLabel()->setText(keyword_ ? *keyword_ : suggestionsTitle_.value_or(""));
        header->imageView()->setImage(imageForHeader());
        bool flow = std::dynamic_pointer_cast<UICollectionViewFlowLayout>(collectionView->collectionViewLayout()) != nullptr;
        header->contentInsets = flow ? UIEdgeInsets{8, 8, 4, 8} : UIEdgeInsets{4, 4, 4, 4};
        header->setNeedsLayout();
        return header;
    }
    return nullptr;
}
