/*
 * Builds the views of the list's footer once and stacks them from top to bottom at layout time.
 * The three flags choose which parts take up room, and the logo with the build number follows the
 * lowest part shown. Widths come from the constrained width and not from the footer's own bounds.
 * The footer's draw block paints the top line and the tag behind the build number, so it depends
 * on the frame that layout gave the version label. A tap on the invite button goes to the
 * delegate.
 */
#include "Classes/Controllers/Shell/HXHomeTrayTableFooterView.h"

#include "Classes/Views/HXButton.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIBezierPath.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UILabel.h"

#include <algorithm>
#include <cmath>

HXHomeTrayTableFooterView::HXHomeTrayTableFooterView() : HXView(CGRectZero) {
    // Drawn views redraw whenever their size changes.
    setContentMode(UIViewContentModeRedraw);
    noChatsLabel_ = UILabel::create();
    noChatsLabel_->setText(NSLocalizedString("no-chats-label"));
    noChatsLabel_->setTextAlignment(NSTextAlignmentCenter);
    noChatsLabel_->setNumberOfLines(0);
    noChatsLabel_->setFont(UIFont::boldSystemFontOfSize(12));
    noChatsLabel_->setTextColor(UIColor::colorWithWhiteAlpha(0.8, 1));
    noChatsLabel_->setBackgroundColor(UIColor::clearColor());
    addSubview(noChatsLabel_);

    autostartLoadingLabel_ = UILabel::create();
    autostartLoadingLabel_->setText(NSLocalizedString("Finding your friends on Huxlo"));
    autostartLoadingLabel_->setFont(UIFont::systemFontOfSize(11));
    autostartLoadingLabel_->setTextColor(UIColor::colorWithWhiteAlpha(0.8, 1));
    autostartLoadingLabel_->setBackgroundColor(UIColor::clearColor());
    autostartLoadingLabel_->setTextAlignment(NSTextAlignmentCenter);
    addSubview(autostartLoadingLabel_);

    autostartLoadingSpinner_ = UIActivityIndicatorView::create(UIActivityIndicatorViewStyleWhite);
    autostartLoadingSpinner_->setColor(UIColor::colorWithWhiteAlpha(1, 0.6));
    // Stopping the spinner also hides it, so layout only starts or stops it and has no hidden flag
    // to set.
    autostartLoadingSpinner_->setHidesWhenStopped(true);
    addSubview(autostartLoadingSpinner_);

    inviteButton_ = HXButton::create();
    inviteButton_->setTitle(NSLocalizedString("Invite friends to Huxlo"));
    inviteButton_->configureSubtleTrayPillButton();
    inviteButton_->setBackgroundColor(UIColor::clearColor());
    inviteButton_->addTargetActionForControlEvents(this, [this](UIControl&, UIEvent*) { tappedInvite(); },
                                                   UIControlEventTouchUpInside);
    addSubview(inviteButton_);

    logo_ = HXView::create();
    logo_->setBackgroundColor(UIColor::clearColor());
    logo_->setOpaque(false);
    logo_->setContentMode(UIViewContentModeRedraw);
    logo_->setDrawBlock([](HXView& view, CGContext&) {
        CGRect b = view.bounds();
        // The wordmark is a silhouette; it is drawn in the footer's light text grey to show on the tray.
        UIImageDrawing::drawInRect(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
                                       "wordmark.pdf", b.size, UIColor::colorWithWhiteAlpha(0.8, 1)),
                                   b);
    });
    addSubview(logo_);

    versionLabel_ = UILabel::create();
    versionLabel_->setText(NSBundle::mainBundle().bundleVersion());
    versionLabel_->setFont(UIFont::boldSystemFontOfSize(11));
    versionLabel_->setTextColor(UIColor::colorWithWhiteAlpha(0.05, 0.85));
    versionLabel_->setBackgroundColor(UIColor::clearColor());
    versionLabel_->setTextAlignment(NSTextAlignmentCenter);
    addSubview(versionLabel_);

    setDrawBlock([this](HXView& view, CGContext& context) {
        context.setGrayFillColor(0.3, 1);
        // A line one point high across the top edge sets the footer off from the rows above.
        context.fillRect({{0, 0}, {view.bounds().size.width, 1}});
        // The build number is dark text; it sits on a tag in the wordmark's light grey, right of the
        // letters, so that it reads on the dark tray.
        CGRect tag = CGRectInset(versionLabel_->frame(), -3, 0);
        // An empty build number, or a label that has no height yet, gets no tag; otherwise an
        // empty grey patch would be painted.
        if (versionLabel_->text().empty() || tag.size.height <= 0) return;
        context.setGrayFillColor(0.8, 1);
        UIBezierPath::bezierPathWithRoundedRectCornerRadius(tag, 3)->fill();
    });
}

void HXHomeTrayTableFooterView::tappedInvite() {
    // The delegate is held weakly, so a tap after the delegate is gone does nothing.
    if (auto d = delegate.lock()) d->footerViewDidTapInvite(this);
}

void HXHomeTrayTableFooterView::layoutSubviews() {
    HXView::layoutSubviews();
    const CGFloat w = constrainToWidth_;
    noChatsLabel_->setHidden(!showsNoChatsLabel_);
    inviteButton_->setHidden(!showsInviteButton_);
    autostartLoadingLabel_->setHidden(!showsAutostartLoading_);
    if (showsAutostartLoading_) autostartLoadingSpinner_->startAnimating();
    else autostartLoadingSpinner_->stopAnimating();

    // A, B and C are the bottom edges of the empty-list text, the loading text and the invite
    // button. A part that is not shown leaves its value at 0 and so takes no room.
    CGFloat A = 0, B = 0, C = 0;
    if (showsNoChatsLabel_) {
        // The label first gets its final width and a generous height, so that fitting wraps the
        // text at that width. Only the fitted height is kept.
        noChatsLabel_->setFrame({{0, 0}, {w - 30, 300}});
        noChatsLabel_->sizeToFit();
        noChatsLabel_->setFrame({{15, 20}, {w - 30, noChatsLabel_->frame().size.height}});
        A = CGRectGetMaxY(noChatsLabel_->frame());
    }
    if (showsAutostartLoading_) {
        autostartLoadingLabel_->sizeToFit();
        CGSize s = autostartLoadingLabel_->frame().size;
        // The 14 is half of the 28 the spinner takes at the left, so both are centred as a pair.
        // For a width of 320 and a text 140 wide, the text runs from 104 to 244 and the spinner
        // starts at 76, which puts the middle at 160.
        CGFloat x = std::ceil(w / 2) + 14 - std::ceil(s.width / 2);
        autostartLoadingLabel_->setFrame({{x, A + 20}, s});
        CGRect spinner{{x - 28, A + 20 + 3}, {20, 20}};
        spinner.origin.y = CGRectGetMidY(autostartLoadingLabel_->frame()) - spinner.size.height / 2;
        autostartLoadingSpinner_->setFrame(spinner);
        B = CGRectGetMaxY(autostartLoadingLabel_->frame());
    }
    if (showsInviteButton_) {
        inviteButton_->sizeToFit();
        inviteButton_->setFrame({{15, std::max(A, B) + 15}, {w - 30, 44}});
        C = CGRectGetMaxY(inviteButton_->frame());
    }
    // With a width of 320 and only the invite button shown, the button ends at 59, so the logo
    // starts at 116, 74 and ends at 101.
    logo_->setFrame({{std::floor((w - 88) / 2), std::max({A, B, C}) + 15}, {88, 27}});
    versionLabel_->sizeToFit();
    CGSize v = versionLabel_->frame().size;
    // The label's right edge is fixed 2 points past the logo's, so a longer build number grows to
    // the left.
    versionLabel_->setFrame({{CGRectGetMaxX(logo_->frame()) + 2 - v.width, CGRectGetMaxY(logo_->frame()) - 9}, v});
    setNeedsDisplay();   // the tag under the build number follows it
}
