/*
 * Builds a picture with a wrapped text below it when the view loads. Both frames are worked out
 * from the view's width at that time, the picture's size and the measured text; the autoresizing
 * margins adjust them when the view changes size later.
 */
#include "Classes/Controllers/Shell/HXWelcomeViewController.h"

#include "Classes/Views/NSObject+HXAdditions.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UILabel.h"

#include <cmath>

void HXWelcomeViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    auto v = view();
    const CGFloat width = v->bounds().size.width;

    wumble_ = std::make_shared<UIImageView>(UIImage::imageNamed("wumbleWelcome.png"));
    // A picture that cannot be found counts as having no size, and the text then starts 20 points
    // below pictureY.
    CGSize picture = wumble_->image() ? wumble_->image()->size() : CGSizeZero;
    const CGFloat pictureY = NSObjectHXAdditions::isIPad() ? 160 : 80;
    // Rounding down keeps the left edge on a whole point: a picture 101 wide in a width of 320
    // would start at 109.5 and is put at 109.
    wumble_->setFrame(CGRectMake(std::floor(width / 2 - picture.width / 2), pictureY, picture.width, picture.height));
    wumble_->setAutoresizingMask(UIViewAutoresizing(UIViewAutoresizingFlexibleLeftMargin |
                                                    UIViewAutoresizingFlexibleRightMargin |
                                                    UIViewAutoresizingFlexibleTopMargin));

    status_ = UILabel::create();
    status_->setFont(UIFont::boldSystemFontOfSize(14));
    status_->setBackgroundColor(UIColor::clearColor());
    status_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.424, 0.459, 0.486, 1.0));
    status_->setTextAlignment(NSTextAlignmentCenter);
    // Zero means no limit on the number of lines.
    status_->setNumberOfLines(0);
    std::string text = NSLocalizedString("welcome-view-label");
    status_->setText(text);
    // Measured with the same font as the label, or the frame would not fit the text. Lines wrap at
    // 150 points.
    CGSize size = NSStringDrawing::sizeWithFontConstrainedToSize(text, UIFont::boldSystemFontOfSize(14), CGSizeMake(150, 999));
    // With pictureY at 80 and a picture 100 high, the text starts at 200.
    status_->setFrame(CGRectMake(std::floor(width / 2 - size.width / 2), pictureY + picture.height + 20, size.width,
                                 size.height));
    status_->setAutoresizingMask(UIViewAutoresizing(UIViewAutoresizingFlexibleLeftMargin |
                                                    UIViewAutoresizingFlexibleRightMargin |
                                                    UIViewAutoresizingFlexibleTopMargin |
                                                    UIViewAutoresizingFlexibleBottomMargin));
    // The text first, then the picture.
    v->addSubview(status_);
    v->addSubview(wumble_);
}
