#pragma once
// The navigation controller of the two side trays (the conversation list, the group tray): it
// keeps every screen on its stack inside a left and a right indent, so that a tray only partly
// uncovered (the phone's right tray) lays its content out in the part that shows. Its bar is an
// HXSideNavigationBar, which draws its own light background.

#include "Platform/UIKit/UINavigationBar.h"
#include "Platform/UIKit/UINavigationController.h"

#include <memory>

class HXSideNavigationBar : public UINavigationBar {
public:
    void drawRect(CGRect rect) override;
    // The bar's own drawing becomes its background picture at each new size.
    void layoutSubviews() override;

private:
    CGSize drawnSize_ = CGSizeZero;
};

class HXSideNavigationController : public UINavigationController {
public:
    HXSideNavigationController();
    static std::shared_ptr<HXSideNavigationController> navigationControllerWithRootViewControllerLeftIndentRightIndent(
        std::shared_ptr<UIViewController> root, CGFloat leftIndent, CGFloat rightIndent);

    CGFloat leftIndent() const { return leftIndent_; }
    CGFloat rightIndent() const { return rightIndent_; }
    // Both apply again to every screen now on the stack.
    void setLeftIndent(CGFloat indent);
    void setRightIndent(CGFloat indent);
    // A base screen or base table screen takes both indents; any other screen is left alone.
    void addIndentsToViewController(const std::shared_ptr<UIViewController>& controller) const;

    void pushViewControllerAnimated(std::shared_ptr<UIViewController> vc, bool animated) override;
    void setViewControllersAnimated(std::vector<std::shared_ptr<UIViewController>> vcs, bool animated) override;

private:
    CGFloat leftIndent_ = 0, rightIndent_ = 0;
};
