#include "Platform/UIKit/UICollectionViewController.h"

#include "Platform/UIKit/UIScreen.h"

UICollectionViewController::UICollectionViewController(std::shared_ptr<UICollectionViewLayout> layout)
    : layout_(layout ? std::move(layout) : std::make_shared<UICollectionViewFlowLayout>()) {}

UICollectionViewController::~UICollectionViewController() = default;

void UICollectionViewController::loadView() {
    if (!collection_) {
        collection_ = UICollectionView::create(UIScreen::mainScreen()->applicationFrame(), layout_);
        collection_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    }
    auto self = sharedAs<UICollectionViewController>();
    collection_->setCollectionDelegate(std::static_pointer_cast<UICollectionViewDelegate>(self));
    collection_->setDataSource(std::static_pointer_cast<UICollectionViewDataSource>(self));
    setView(collection_);
}

std::shared_ptr<UICollectionView> UICollectionViewController::collectionView() {
    if (!collection_) view();
    return collection_;
}

std::shared_ptr<UICollectionViewCell> UICollectionViewController::collectionViewCellForItemAtIndexPath(UICollectionView*,
                                                                                                      const NSIndexPath&) {
    return std::make_shared<UICollectionViewCell>();
}
