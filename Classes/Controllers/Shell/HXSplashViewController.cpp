/*
 * Covers its view with one centred, bold label that shows the application's name.
 */
#include "Classes/Controllers/Shell/HXSplashViewController.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UILabel.h"

void HXSplashViewController::viewDidLoad() {
    HXBaseViewController::viewDidLoad();
    auto v = view();
    auto name = NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleName");
    nameLabel_ = UILabel::create(v->bounds());
    // The bundle may have no name or hold a value that is not a string; the fixed word is shown
    // then.
    nameLabel_->setText(name.is_string() ? name.get<std::string>() : "Huxlo");
    nameLabel_->setFont(UIFont::boldSystemFontOfSize(28));
    nameLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(0.424, 0.459, 0.486, 1.0));
    nameLabel_->setBackgroundColor(UIColor::clearColor());
    nameLabel_->setTextAlignment(NSTextAlignmentCenter);
    // The label grows and shrinks with the view, so the name stays centred after a rotation.
    nameLabel_->setAutoresizingMask(UIViewAutoresizing(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight));
    v->addSubview(nameLabel_);
}
