#pragma once
// A horizontally paging scroll view of full-width pages that its paging delegate makes by index.
// Only the selected page and its neighbours exist; a page that leaves goes back to a pool and is
// handed out again by dequeueReusablePage. Its owner passes scrollViewDidScroll on to it
// (scrollViewDidScroll()), so the pages follow the offset. Around an interface rotation the owner
// calls beforeRotation and afterRotation, and the selected page stays selected.

#include "Platform/UIKit/UIScrollView.h"

#include <map>
#include <memory>
#include <vector>

class UIPagingScrollView;

class UIPagingScrollViewDelegate {
public:
    virtual ~UIPagingScrollViewDelegate() = default;
    virtual NSInteger numberOfPagesInPagingScrollView(UIPagingScrollView& pagingScrollView) = 0;
    // None leaves the place empty.
    virtual std::shared_ptr<UIView> pagingScrollViewPageForIndex(UIPagingScrollView& pagingScrollView, NSInteger index) = 0;
};

class UIPagingScrollView : public UIScrollView {
public:
    explicit UIPagingScrollView(CGRect frame = CGRectZero);
    static std::shared_ptr<UIPagingScrollView> create(CGRect frame = CGRectZero) {
        return std::make_shared<UIPagingScrollView>(frame);
    }

    void setPagingDelegate(std::weak_ptr<UIPagingScrollViewDelegate> d) { pagingDelegate_ = std::move(d); }
    // How far the neighbouring pages show at the sides (all zero: full-width pages).
    UIEdgeInsets previewInsets() const { return previewInsets_; }
    void setPreviewInsets(UIEdgeInsets i);

    NSInteger numberOfPages() const { return count_; }
    NSInteger indexOfSelectedPage() const;
    void selectPageAtIndexAnimated(NSInteger index, bool animated);
    // Asks the delegate for the count again and drops the pages made so far into the pool.
    void reloadPages();
    // The owner's scrollViewDidScroll, passed on: makes the pages in view.
    void scrollViewDidScroll();
    std::shared_ptr<UIView> dequeueReusablePage();
    // Drops every page, also the pooled ones.
    void clearPages();
    std::shared_ptr<UIView> pageForIndex(NSInteger index) const;
    std::vector<NSInteger> visiblePageIndexes() const;

    void beforeRotation();
    void afterRotation();

    void setFrame(CGRect f) override;
    void layoutSubviews() override;

private:
    double pageWidth() const;
    CGRect frameForPage(NSInteger index) const;
    void tilePages();

    std::weak_ptr<UIPagingScrollViewDelegate> pagingDelegate_;
    UIEdgeInsets previewInsets_{0, 0, 0, 0};
    NSInteger count_ = 0;
    NSInteger selectedBeforeChange_ = 0;
    bool rotating_ = false;
    std::map<NSInteger, std::shared_ptr<UIView>> visible_;
    std::vector<std::shared_ptr<UIView>> pool_;
};
