#include "Classes/Views/HXDeckButton.h"

#include "Classes/Model/HXUser.h"
#include "Classes/Singletons/HXBackgroundManager.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageDrawing.h"

#include <cmath>

HXDeckButton::HXDeckButton(CGRect frame) : UIButton(frame) {
    showsTouchWhenHighlighted = true;
    setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
    setContentMode(UIViewContentModeRedraw);
    setAutoresizesSubviews(true);
    unreadLabel_ = HXUnreadLabel::create();
    unreadLabel_->minEdgeSize = 17;
    unreadLabel_->setFont(UIFont::boldSystemFontOfSize(12));
    unreadLabel_->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
}

HXDeckButton::~HXDeckButton() {
    if (monitoring_) NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

void HXDeckButton::setDeckButtonType(int t) {
    type_ = t;
    setAccessibilityHint(t == 0 ? NSLocalizedString("home-label") : t == 1 ? NSLocalizedString("more-info-label") : "");
    setNeedsDisplay();
}

void HXDeckButton::setShouldShowUnreadCount(bool s) {
    shouldShow_ = s;
    if (s && count_ > 0) {
        unreadLabel_->setText(std::to_string(count_));
        setNeedsLayout();
    } else if (!s) {
        unreadLabel_->removeFromSuperview();
    }
    if (s && !monitoring_) {
        monitoring_ = true;
        std::weak_ptr<HXDeckButton> weak = sharedAs<HXDeckButton>();
        NSNotificationCenter::defaultCenter().addObserver(static_cast<const void*>(this), kHXUnreadCountChanged, nullptr,
                                                          [weak](const NSNotification&) {
                                                              if (auto b = weak.lock()) b->updateUnread();
                                                          });
        updateUnread();
    } else if (!s && monitoring_) {
        monitoring_ = false;
        NSNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    }
}

void HXDeckButton::setCurrentUnreadCount(int c) {
    count_ = c;
    if (c == 0 || !shouldShow_) unreadLabel_->removeFromSuperview();
    setNeedsLayout();
}

void HXDeckButton::setSelected(bool s) {
    UIButton::setSelected(s);
    setNeedsDisplay();
}

void HXDeckButton::setHighlighted(bool h) {
    UIButton::setHighlighted(h);
    setNeedsDisplay();
}

void HXDeckButton::setFrame(CGRect f) {
    if (NSObjectHXAdditions::isIOS7OrHigher()) f.origin.x += type_ == 0 ? -10 : 12;
    UIButton::setFrame(f);
}

void HXDeckButton::updateUnread() {
    std::weak_ptr<HXDeckButton> weak = sharedAs<HXDeckButton>();
    performOnThread(HXBackgroundManager::backgroundRunLoopThread(), [weak] {
        if (auto b = weak.lock()) b->updateUnreadBackgroundThread();
    }, false);
}

void HXDeckButton::updateUnreadBackgroundThread() {
    // A burst of notifications gives one count, 0.05 s after the last.
    cancelPreviousPerformRequests(static_cast<const void*>(this), "updateUnreadBackgroundThreadDelayed", nullptr);
    std::weak_ptr<HXDeckButton> weak = sharedAs<HXDeckButton>();
    performAfterDelay(static_cast<const void*>(this), "updateUnreadBackgroundThreadDelayed", 0.05, [weak] {
        if (auto b = weak.lock()) b->updateUnreadBackgroundThreadDelayed();
    });
}

void HXDeckButton::updateUnreadBackgroundThreadDelayed() {
    cancelPreviousPerformRequests(static_cast<const void*>(this), "updateUnreadBackgroundThreadDelayed", nullptr);
    std::weak_ptr<HXDeckButton> weak = sharedAs<HXDeckButton>();
    HXBackgroundManager::sharedManager()->runBackgroundBlock([weak] {
        if (weak.expired()) return;
        int count = HXDataManager::sharedInstance().numberOfUnreadMessagesExceptCurrent();
        DispatchQueue::main()->async([weak, count] {
            if (auto b = weak.lock()) {
                b->setCurrentUnreadCount(count);
                b->setNeedsLayout();
            }
        });
    });
}

void HXDeckButton::layoutSubviews() {
    UIButton::layoutSubviews();
    if (shouldShow_ && count_ > 0) {
        unreadLabel_->setText(std::to_string(count_));
        CGSize s = unreadLabel_->sizeThatFits({0, 0});
        unreadLabel_->setFrame({unreadLabel_->frame().origin, s});
        if (unreadLabel_->superviewPointer() != this) {
            auto label = unreadLabel_;
            UIView::performWithoutAnimation([&] {
                label->setTransform(CGAffineTransformMakeScale(0.1, 0.1));
                label->setAlpha(0);
            });
            addSubview(label);
            UIView::animateWithDurationDelayOptionsAnimationsCompletion(
                0.3, 0, UIViewAnimationOptionAllowUserInteraction,
                [label] {
                    label->setTransform(CGAffineTransformMakeScale(1.3, 1.3));
                    label->setAlpha(1.0);
                    UIView::animateWithDurationDelayOptionsAnimationsCompletion(
                        0.3, 0, UIViewAnimationOptionAllowUserInteraction,
                        [label] { label->setTransform(CGAffineTransformMakeScale(1.0, 1.0)); }, nullptr);
                },
                nullptr);
        }
        unreadLabel_->setFrame({{-1.0, 0}, s});
    } else if (unreadLabel_->superviewPointer() == this) {
        unreadLabel_->removeFromSuperview();
    }
}

void HXDeckButton::drawRect(CGRect rect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect r{{rect.origin.x + 2, rect.origin.y + 3}, {rect.size.width - 4, rect.size.height - 6}};
    ctx->setGrayFillColor(1, 1);
    ctx->setLineWidth(0);
    if (type_ == 1) {
        auto icon = UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("groupDetail.pdf", {28, 28},
                                                                                  UIColor::whiteColor());
        if (!icon) return;
        CGSize s = icon->size();
        UIImageDrawing::drawInRect(icon, {{r.origin.x + std::floor((r.size.width - s.width) / 2),
                                           r.origin.y + std::floor((r.size.height - s.height) / 2)},
                                          s});
    } else if (type_ == 0) {
        CGRect bars{{r.origin.x + 3, r.origin.y + 6}, {r.size.width - 6, r.size.height - 12}};
        for (double dy : {0.0, 8.0, 16.0}) ctx->fillRect({{bars.origin.x, bars.origin.y + dy}, {bars.size.width, 2}});
    }
}
