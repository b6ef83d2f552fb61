#pragma once
// The footer below a page of media search results: a spinner while loading, or a short text (an
// error, no results, the end of the results); a tap anywhere tells the delegate.

#include "Platform/UIKit/UICollectionView.h"

#include <memory>

class UIActivityIndicatorView;
class UILabel;
class HXMediaSearchFooterView;

// The footer states.
enum HXMediaSearchFooterState : int {
    HXMediaSearchFooterStateNone = 0,
    HXMediaSearchFooterStateError = 1,
    HXMediaSearchFooterStateNoResults = 2,
    HXMediaSearchFooterStateEndOfResults = 3,
    HXMediaSearchFooterStateLoading = 4,
    HXMediaSearchFooterStateNoInternet = 5,
};

class HXMediaSearchFooterViewDelegate {
public:
    virtual ~HXMediaSearchFooterViewDelegate() = default;
    virtual void mediaSearchFooterViewDidTap(HXMediaSearchFooterView& footer) = 0;
};

class HXMediaSearchFooterView : public UICollectionReusableView {
public:
    explicit HXMediaSearchFooterView(CGRect frame = CGRectZero);
    static std::shared_ptr<HXMediaSearchFooterView> create(CGRect frame = CGRectZero) {
        return std::make_shared<HXMediaSearchFooterView>(frame);
    }

    std::shared_ptr<UIActivityIndicatorView> spinner() const { return spinner_; }
    std::shared_ptr<UILabel> footerLabel() const { return footerLabel_; }
    std::weak_ptr<HXMediaSearchFooterViewDelegate> delegate;
    int state() const { return state_; }

    void setState(int state);
    void tapWithGesture();
    void layoutSubviews() override;

private:
    std::shared_ptr<UIActivityIndicatorView> spinner_;
    std::shared_ptr<UILabel> footerLabel_;
    int state_ = HXMediaSearchFooterStateNone;
};
