#pragma once
// Pull-to-refresh at the top of a table: pulling the content down far enough while dragging starts
// refreshing (value changed is sent) and shows a spinner above the rows until endRefreshing.

#include "Platform/UIKit/UIControl.h"

#include <memory>
#include <string>

class UIScrollView;
class UIActivityIndicatorView;
class UILabel;

class UIRefreshControl : public UIControl {
public:
    UIRefreshControl();
    static std::shared_ptr<UIRefreshControl> create() { return std::make_shared<UIRefreshControl>(); }

    bool isRefreshing() const { return refreshing_; }
    void beginRefreshing();
    void endRefreshing();
    std::string attributedTitle() const { return title_; }
    void setAttributedTitle(const std::string& t);

    // How far past the top the content must be pulled.
    static constexpr double kTriggerDistance = 60;
    // Called by the scroll view it sits in whenever its content moves.
    void tableDidScroll(UIScrollView* scrollView);

    void layoutSubviews() override;

private:
    UIScrollView* scrollView_ = nullptr;
    bool refreshing_ = false;
    std::string title_;
    std::shared_ptr<UIActivityIndicatorView> spinner_;
    std::shared_ptr<UILabel> label_;
};
