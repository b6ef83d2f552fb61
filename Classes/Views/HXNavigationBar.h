#pragma once
// The bar of the application's navigation stacks. On system 7.0 to 7.0.2 only it paints its own
// translucent blue strip behind itself and the status bar, kept just above the bar's first subview.

#include "Classes/Views/HXView.h"

#include "Platform/UIKit/UINavigationBar.h"

#include <memory>

class HXNavigationBar : public UINavigationBar {
public:
    explicit HXNavigationBar(CGRect frame = CGRectZero) : UINavigationBar(frame) {}

    void layoutSubviews() override;
    void addSubview(std::shared_ptr<UIView> view) override;
    void insertSubviewAtIndex(std::shared_ptr<UIView> view, size_t index) override;
    void insertSubviewAboveSubview(std::shared_ptr<UIView> view, const std::shared_ptr<UIView>& sibling) override;
    void insertSubviewBelowSubview(std::shared_ptr<UIView> view, const std::shared_ptr<UIView>& sibling) override;

    void setHuxloBackgroundHidden(bool hidden);
    const std::shared_ptr<HXView>& navBackground() const { return navBackground_; }

private:
    void keepStripInPlace(const std::shared_ptr<UIView>& inserted);

    std::shared_ptr<HXView> navBackground_;
};
