#pragma once
// The header above a page of media search results: what is shown (the search text or the curated
// list's title) in blue, and an optional small image at its right.

#include "Platform/UIKit/UICollectionView.h"

#include <memory>

class UIImageView;
class UILabel;

class HXMediaSearchHeaderView : public UICollectionReusableView {
public:
    explicit HXMediaSearchHeaderView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXMediaSearchHeaderView> create(CGRect frame = CGRectZero) {
        return std::make_shared<HXMediaSearchHeaderView>(frame);
    }

    std::shared_ptr<UILabel> textLabel() const { return textLabel_; }
    std::shared_ptr<UIImageView> imageView() const { return imageView_; }
    UIEdgeInsets contentInsets{0, 0, 0, 0};

    void layoutSubviews() override;

private:
    std::shared_ptr<UILabel> textLabel_;
    std::shared_ptr<UIImageView> imageView_;
};
