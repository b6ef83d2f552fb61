#pragma once
// A controller whose view is a collection view made with its layout; the controller is the
// view's data source and delegate.

#include "Platform/UIKit/UICollectionView.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>

class UICollectionViewController : public UIViewController,
                                   public UICollectionViewDataSource,
                                   public UICollectionViewDelegateFlowLayout {
public:
    explicit UICollectionViewController(std::shared_ptr<UICollectionViewLayout> layout);
    ~UICollectionViewController() override;

    std::shared_ptr<UICollectionView> collectionView();
    std::shared_ptr<UICollectionViewLayout> collectionViewLayout() const { return layout_; }

    void loadView() override;

    NSInteger collectionViewNumberOfItemsInSection(UICollectionView* collectionView, NSInteger section) override { return 0; }
    std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* collectionView,
                                                                              const NSIndexPath& indexPath) override;

private:
    std::shared_ptr<UICollectionViewLayout> layout_;
    std::shared_ptr<UICollectionView> collection_;
};
