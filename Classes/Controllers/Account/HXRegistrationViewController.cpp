/*
 * Runs the sign-up form and then the confirmation of the phone behind it. viewDidLoad builds the
 * form from the registration record, and attemptRegister checks it, uploads a newly picked avatar
 * first if there is one, and sends the update. The record in the answer replaces huxloData_ and
 * opens the phone step: either the phone number screen or a text message sent from this device.
 * After a sent text the service is polled about once a second until it reports a user and token or
 * 30 seconds have passed. lastSelectedImage_ and avatarUrl_ together tell whether a picture still
 * has to be uploaded, while polling_ and signedIn_ keep late answers from starting things twice.
 */
#include "Classes/Controllers/Account/HXRegistrationViewController.h"

#include "Classes/Controllers/Account/HXAccountSupport.h"
#include "Classes/Controllers/Account/HXAltPhoneViewController.h"
#include "Classes/Controllers/Shell/HXWebViewController.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Network/HXAPIClient.h"
#include "Classes/Singletons/HXApplicationTaskManager.h"
#include "Classes/Singletons/HXSettingsManager.h"
#include "Classes/Singletons/HXTracker.h"
#include "Classes/Singletons/HXViewManager.h"
#include "Classes/Views/HXAlertView.h"
#include "Classes/Views/HXButton.h"
#include "Classes/Views/HXCheckbox.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXNavigationController.h"
#include "Classes/Views/HXView.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/SA_ActionSheet.h"
#include "Classes/Views/UIControl+HXAdditions.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Classes/Views/UIViewController+HXAdditions.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSObjectPerform.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/PlatformClock.h"
#include "Platform/UIKit/CALayer.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImage.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UINavigationController.h"
#include "Platform/UIKit/UINavigationItem.h"
#include "Platform/UIKit/UITapGestureRecognizer.h"

#include <cmath>
#include <sstream>

namespace {

// Used for the form's dividers and for the placeholder avatar icon, so that the two match.
UIColorPtr lineColour() { return UIColor::colorWithRedGreenBlueAlpha(213 / 255.0, 212 / 255.0, 207 / 255.0, 1); }

// Splits at single spaces, as the full-name check counts words: "a  b" gives "a", "", "b".
std::vector<std::string> splitAtSpaces(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    // getline yields nothing for an empty text and no extra part after a final blank, so "a "
    // counts as one part. Blanks in the middle do add empty parts, which the caller's count
    // includes.
    std::istringstream in(text);
    while (std::getline(in, part, ' ')) parts.push_back(part);
    return parts;
}

// Keeps the field's own height and centres it in the row: a field 21 high in a row of 71 starts 25
// points below the row's top. The field must have been sized before, or the height read here is of
// no use.
CGRect centredInRow(const std::shared_ptr<UIView>& field, CGFloat x, CGFloat width, CGFloat rowTop, CGFloat rowHeight) {
    const CGFloat h = field->frame().size.height;
    return CGRectMake(x, rowTop + std::floor((rowHeight - h) / 2), width, h);
}

}  // namespace

HXRegistrationViewController::HXRegistrationViewController() { setTitle(NSLocalizedString("sign-up-label")); }

// Drops the delayed calls registered with this object as their target, such as the repeated
// attemptRegister and the start of the polling. The one-second wait between polls has no target to
// cancel by and relies on its weak pointer instead.
HXRegistrationViewController::~HXRegistrationViewController() { cancelPreviousPerformRequests(this); }

unsigned HXRegistrationViewController::supportedInterfaceOrientations() {
    // Phones stay upright here, while other devices follow the app-wide default.
    if (NSObjectHXAdditions::isIPhoneOrIPodTouch()) return UIInterfaceOrientationMaskPortrait;
    return UIViewControllerHXAdditions::defaultSupportedInterfaceOrientations(*this);
}

// ---------------------------------------------------------------------------------------------
// Building the view

void HXRegistrationViewController::viewDidLoad() {
    // The views are made just where their member is still null, then framed and nested on each
    // run. A second load therefore keeps what the user has typed, ticked or picked and merely lays
    // it out again.
    HXBaseViewController::viewDidLoad();
    HXTracker::logEvent("Start_Registration");
    auto v = view();
    std::weak_ptr<HXRegistrationViewController> weak = self();
    // Weak, like the handlers below, because the controller owns the fields and views that would
    // otherwise hold it in return.
    auto delegate = std::weak_ptr<UITextFieldDelegate>(self());
    const bool pad = NSObjectHXAdditions::isIPad();

    if (!avatarClip_) {
        avatarClip_ = HXView::create();
        avatarClip_->layer()->setMasksToBounds(true);
        avatarClip_->setBackgroundColor(UIColor::clearColor());
    }
    if (!formView_) {
        formView_ = HXView::create(CGRectMake(15, 15, 290, 174));
        formView_->setupAsFakeTableWrapper();
        formView_->setDrawBlock([](HXView& form, CGContext& context) {
            const CGRect b = form.bounds();
            // The first row is 20 points taller than the other two. With a height of 174, r is
            // floor(154 / 3) = 51, so the dividers lie at y = 71 and y = 122, and a vertical line
            // at x = 71 closes off the avatar's square. The frames further down repeat this
            // formula, so both places have to change together.
            const CGFloat r = std::floor((b.size.height - 20) / 3);
            context.setFillColor(lineColour()->CGColor());
            context.fillRect(CGRectMake(0, r + 20, b.size.width, 1));
            context.fillRect(CGRectMake(0, 2 * r + 20, b.size.width, 1));
            context.fillRect(CGRectMake(r + 20, 0, 1, r + 20));
        });
    }
    if (!optionsView_) {
        optionsView_ = HXView::create();
        optionsView_->setBackgroundColor(UIColor::clearColor());
    }
    // Sets what the three fields have in common but does not size them. Each caller adds its text
    // and keyboard traits and then calls sizeFieldToFit, whose height the row layout needs.
    auto makeField = [&](std::shared_ptr<UITextField>& field, const char* placeholder, CGFloat fontSize) {
        field = std::make_shared<UITextField>();
        field->setPlaceholder(NSLocalizedString(placeholder));
        field->setAccessibilityLabel(NSLocalizedString(placeholder));
        field->setFont(UIFont::systemFontOfSize(fontSize));
        field->setTextColor(UIColor::colorWithWhiteAlpha(0.15, 0.8));
        field->traits.returnKeyType = UIReturnKeyNext;
        field->setDelegate(delegate);
    };
    if (!name_) {
        makeField(name_, "placeholder-name", 17);
        // A record without a name, or with a null or other non-string one, leaves the field empty.
        // In that case viewDidAppear gives it the focus.
        if (auto n = huxloData_.find("name"); n != huxloData_.end() && n->is_string()) name_->setText(n->get<std::string>());
        name_->traits.autocapitalizationType = UITextAutocapitalizationTypeWords;
        HXAccount::sizeFieldToFit(*name_);
    }
    if (!password_) {
        makeField(password_, "placeholder-password", 15);
        password_->traits.autocapitalizationType = UITextAutocapitalizationTypeNone;
        password_->traits.autocorrectionType = UITextAutocorrectionTypeNo;
        password_->setSecureTextEntry(true);
        HXAccount::sizeFieldToFit(*password_);
    }
    if (!email_) {
        makeField(email_, "placeholder-email", 15);
        if (auto e = huxloData_.find("email"); e != huxloData_.end() && e->is_string()) email_->setText(e->get<std::string>());
        email_->traits.autocapitalizationType = UITextAutocapitalizationTypeNone;
        email_->traits.autocorrectionType = UITextAutocorrectionTypeNo;
        email_->traits.keyboardType = UIKeyboardTypeEmailAddress;
        // The address comes from the record and is only displayed. It cannot be edited, and
        // attemptRegister does not send it with the update.
        email_->setEnabled(false);
        HXAccount::sizeFieldToFit(*email_);
    }
    if (!avatar_) {
        avatar_ = HXImageView::create();
        avatar_->setBackgroundColor(UIColor::clearColor());
        avatar_->setContentMode(UIViewContentModeCenter);
        avatar_->setUserInteractionEnabled(true);
        avatar_->setClipsToBounds(true);
        avatar_->addGestureRecognizer(UITapGestureRecognizer::create([weak](UIGestureRecognizer& g) {
            if (g.state() != UIGestureRecognizerStateEnded) return;
            if (auto s = weak.lock()) s->tappedAvatar();
        }));
    }
    if (!termsCheckbox_) {
        termsCheckbox_ = HXCheckbox::create();
        // Starts unticked so that accepting the terms is the user's own act; attemptRegister
        // refuses to go on without it.
        termsCheckbox_->setChecked(false);
        termsCheckbox_->setAccessibilityLabel(NSLocalizedString("generic-ok"));
    }
    if (!syncCheckbox_) {
        syncCheckbox_ = HXCheckbox::create();
        // Starts ticked. The choice has no effect until a registration succeeds, which is when it
        // is written to the settings.
        syncCheckbox_->setChecked(true);
        syncCheckbox_->setAccessibilityLabel(NSLocalizedString("sync-label"));
    }
    if (!syncLabel_) {
        syncLabel_ = UILabel::create();
        syncLabel_->setText(NSLocalizedString("sync-contacts-server-label"));
        syncLabel_->setAccessibilityLabel(syncLabel_->text());
        syncLabel_->setFont(UIFont::boldSystemFontOfSize(17));
        syncLabel_->setTextColor(UIColor::darkGrayColor());
        syncLabel_->setAdjustsFontSizeToFitWidth(true);
        syncLabel_->setTextAlignment(NSTextAlignmentLeft);
        syncLabel_->setBackgroundColor(UIColor::clearColor());
        syncLabel_->setNumberOfLines(1);
        syncLabel_->setUserInteractionEnabled(true);
        syncLabel_->addGestureRecognizer(UITapGestureRecognizer::create([weak](UIGestureRecognizer& g) {
            if (g.state() != UIGestureRecognizerStateEnded) return;
            // A tap on the text works like one on the box beside it, which gives a larger target.
            if (auto s = weak.lock()) s->syncCheckbox_->toggle();
        }));
        syncLabel_->sizeToFit();
    }
    if (!termsLabel_) {
        const std::string terms = NSLocalizedString("terms-label"), privacy = NSLocalizedString("privacy-label");
        std::string sentence = NSLocalizedString("terms-privacy-label-format");
        for (const std::string& word : {terms, privacy}) {
            auto at = sentence.find("%@");
            if (at != std::string::npos) sentence.replace(at, 2, word);
        }
        NSMutableAttributedString text(sentence, {{NSFontAttributeName, UIFont::boldSystemFontOfSize(17)},
                                                  {NSForegroundColorAttributeName, UIColor::darkGrayColor()->CGColor()}});
        const auto blue = UIColor::colorWithRedGreenBlueAlpha(0.153, 0.639, 0.941, 1)->CGColor();
        // Colours the first occurrence of each word as a link. The range comes from NSString's
        // search and not from std::string::find, whose result is a byte offset. A word that the
        // sentence does not contain is skipped.
        for (const std::string& word : {terms, privacy}) {
            NSRange range = NSString::rangeOfString(sentence, word);
            if (range.location != NSNotFound && range.length > 0) text.addAttributeValueRange(NSForegroundColorAttributeName, blue, range);
        }
        termsLabel_ = UILabel::create();
        termsLabel_->setAttributedText(text);
        termsLabel_->setAccessibilityLabel(sentence);
        termsLabel_->setBackgroundColor(UIColor::clearColor());
        // Zero means no limit on lines, so the sentence can wrap within the frame set below.
        termsLabel_->setNumberOfLines(0);
        termsLabel_->setLineBreakMode(NSLineBreakByWordWrapping);
        termsLabel_->setUserInteractionEnabled(true);
        termsLabel_->addGestureRecognizer(UITapGestureRecognizer::create([weak](UIGestureRecognizer& g) {
            if (g.state() != UIGestureRecognizerStateEnded) return;
            // The whole sentence is one tap target. The coloured words are not told apart, which
            // is why a sheet then asks which page to open.
            if (auto s = weak.lock()) s->showTermsAndPrivacyActionSheet();
        }));
        termsLabel_->sizeToFit();
    }
    if (!avatarLabel_) {
        avatarLabel_ = UILabel::create();
        avatarLabel_->setText(NSLocalizedString("set-avatar-label"));
        avatarLabel_->setAccessibilityLabel(avatarLabel_->text());
        avatarLabel_->setFont(UIFont::boldSystemFontOfSize(11));
        avatarLabel_->setTextColor(UIColor::colorWithRedGreenBlueAlpha(130 / 255.0, 129 / 255.0, 123 / 255.0, 0.5));
        avatarLabel_->setAdjustsFontSizeToFitWidth(true);
        avatarLabel_->setTextAlignment(NSTextAlignmentCenter);
        avatarLabel_->setBackgroundColor(UIColor::clearColor());
        avatarLabel_->setNumberOfLines(1);
        avatarLabel_->sizeToFit();
    }
    if (!registerButton_) {
        registerButton_ = HXButton::create();
        registerButton_->configureGreenFilledInPillButton();
        registerButton_->setTitle(NSLocalizedString("continue-label"));
        registerButton_->setTitleFont(UIFont::boldSystemFontOfSize(18));
        registerButton_->setYPadding(8);
        registerButton_->setXPadding(20);
        UIControlHXAdditions::addTargetAction(*registerButton_, this, [weak](UIControl&, UIEvent*) {
            if (auto s = weak.lock()) s->attemptRegister();
        });
        registerButton_->sizeToFit();
    }
    if (!wrapperView_) {
        wrapperView_ = HXView::create();
        wrapperView_->setBackgroundColor(UIColor::clearColor());
    }

    // Frames.
    const CGFloat top = UIViewControllerHXAdditions::generalTopInset(*this);
    if (pad) {
        // The pad puts the two panels side by side: 15 + 290 for the form, 15 between them and 290
        // for the options make 610. Half of that, 305, centres the wrapper, so a view 768 wide
        // puts it at x = 79. The flexible margins keep it centred when the width changes.
        wrapperView_->setFrame(CGRectMake(std::floor(v->bounds().size.width / 2 - 305), top + 120, 610, 204));
        wrapperView_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
    } else {
        wrapperView_->setFrame(CGRectMake(0, top, 320, v->bounds().size.height));
    }
    formView_->setFrame(CGRectMake(15, 15, 290, 174));
    // On a phone the options go below the form, at y = 15 + 174 + 15 = 204, where the keyboard can
    // get in the way. That is why hideCheckboxesAnimated acts on phones and not on the pad.
    optionsView_->setFrame(pad ? CGRectMake(320, 15, 290, 174) : CGRectMake(15, CGRectGetMaxY(formView_->frame()) + 15, 290, 174));
    // The same division as in the form's draw block: for a height of 174, r is 51 and the taller
    // first row, A, is 71.
    const CGFloat r = std::floor((formView_->bounds().size.height - 20) / 3);
    const CGFloat A = r + 20;
    const CGFloat c = formView_->layer()->cornerRadius();
    // The clip is larger than the avatar by more than the corner radius on the right and at the
    // bottom. Three of its rounded corners thus fall outside the picture, and just the top left
    // one is cut to follow the form's own corner.
    avatarClip_->setFrame(CGRectMake(1, 1, A + c, A + c));
    avatarClip_->layer()->setCornerRadius(c);
    avatar_->setFrame(CGRectMake(0, 0, A - 1, A - 1));
    const CGFloat labelHeight = avatarLabel_->frame().size.height;
    // The caption sits inside the avatar's square, its lower edge 3 points above the bottom.
    avatarLabel_->setFrame(CGRectMake(0, CGRectGetMaxY(avatar_->frame()) - 3 - labelHeight, avatar_->frame().size.width, labelHeight));
    if (!avatar_->image()) {
        avatar_->setImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor("contacts.pdf", CGSizeMake(30, 30),
                                                                                            lineColour()));
    }
    const CGFloat formWidth = formView_->bounds().size.width;
    // The name shares its row with the avatar. With A = 71 it starts at x = 81 and is 290 - 71 -
    // 20 = 199 wide, which leaves 10 points free at either side. The email and password rows start
    // at y = 71 and y = 122 and use the full width less the same margins.
    name_->setFrame(centredInRow(name_, A + 10, formWidth - A - 20, 0, A));
    email_->setFrame(centredInRow(email_, 10, formWidth - 20, A, r));
    password_->setFrame(centredInRow(password_, 10, formWidth - 20, 2 * r + 20, r));
    const CGFloat box = syncCheckbox_->frame().size.width;
    const CGFloat optionsWidth = optionsView_->bounds().size.width;
    // The labels leave room for a box with 15 points on both sides of it: a box 25 wide puts them
    // at x = 55. Each box is then centred on the middle of its label, so the label's frame has to
    // be set first.
    syncLabel_->setFrame(CGRectMake(box + 30, 15, optionsWidth - box - 30, 30));
    syncCheckbox_->setFrame(CGRectMake(15, std::floor(CGRectGetMidY(syncLabel_->frame()) - box / 2), box, box));
    termsLabel_->setFrame(CGRectMake(box + 30, CGRectGetMaxY(syncLabel_->frame()) + 15, optionsWidth - box - 30, 50));
    termsCheckbox_->setFrame(CGRectMake(15, std::floor(CGRectGetMidY(termsLabel_->frame()) - box / 2), box, box));
    CGSize button = registerButton_->frame().size;
    // The button hangs 30 points below the terms. Those run from y = 60 to 110, which puts it at y
    // = 140 in the options panel.
    registerButton_->setFrame(CGRectMake(std::floor(optionsWidth / 2 - button.width / 2), CGRectGetMaxY(termsLabel_->frame()) + 30,
                                         button.width, button.height));

    // Nesting.
    avatarClip_->addSubview(avatarLabel_);
    // Added after the caption and therefore above it. The view's background is clear, so the
    // caption shows around the small centred icon, while a photo that fills the view covers it.
    avatarClip_->addSubview(avatar_);
    for (const std::shared_ptr<UIView>& child : std::initializer_list<std::shared_ptr<UIView>>{avatarClip_, name_, email_, password_}) {
        formView_->addSubview(child);
    }
    for (const std::shared_ptr<UIView>& child : std::initializer_list<std::shared_ptr<UIView>>{
             syncLabel_, syncCheckbox_, termsLabel_, termsCheckbox_, registerButton_}) {
        optionsView_->addSubview(child);
    }
    wrapperView_->addSubview(formView_);
    wrapperView_->addSubview(optionsView_);
    v->addSubview(wrapperView_);
}

// ---------------------------------------------------------------------------------------------
// Appearing

void HXRegistrationViewController::viewWillAppear(bool animated) {
    HXBaseViewController::viewWillAppear(animated);
    UIViewControllerHXAdditions::setBackButton(*this);
    // Once the user has picked a picture, the record's address is no longer read. Otherwise coming
    // back to this screen would set avatarUrl_ again, and attemptRegister would take the new
    // picture for one already uploaded.
    if (!lastSelectedImage_) {
        if (auto url = huxloData_.find("avatar_url"); url != huxloData_.end() && url->is_string()) avatarUrl_ = url->get<std::string>();
    }
    if (avatarUrl_) avatar_->setImageWithURLStringPlaceholderImageName(*avatarUrl_, "");
}

void HXRegistrationViewController::viewDidAppear(bool animated) {
    HXBaseViewController::viewDidAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHiddenAnimated(false, animated);
    if (NSObjectHXAdditions::isIOS7OrHigher()) UIApplication::sharedApplication()->setStatusBarStyle(UIStatusBarStyleLightContent);
    // The keyboard is brought up just for a missing name. With a name from the record the screen
    // opens at rest, which on a phone leaves the options visible, since editing hides them.
    if (name_->text().empty()) name_->becomeFirstResponder();
}

// ---------------------------------------------------------------------------------------------
// Keyboard and the options panel

void HXRegistrationViewController::textFieldDidBeginEditing(UITextField*) {
    // The flag keeps the button from being rebuilt when the focus moves from one field to the
    // next. removeDoneButton clears it, so the next round of editing puts the button back.
    if (NSObjectHXAdditions::isIPhoneOrIPodTouch() && !showingDoneButton_) {
        std::weak_ptr<HXRegistrationViewController> weak = self();
        navigationItem()->setRightBarButtonItem(
            HXButton::barButtonItemWithTitleTargetAction(NSLocalizedString("done-label"), this, [weak](UIControl&, UIEvent*) {
                if (auto s = weak.lock()) s->tappedDoneButton();
            }));
        showingDoneButton_ = true;
    }
    hideCheckboxesAnimated(true, true);
}

void HXRegistrationViewController::hideCheckboxesAnimated(bool hide, bool animated) {
    // On the pad the panels stand side by side, so there is nothing to make way for.
    if (NSObjectHXAdditions::isIPad()) return;
    const std::vector<std::shared_ptr<UIView>> controls = {syncLabel_, syncCheckbox_, termsCheckbox_, termsLabel_, registerButton_};
    // The controls are made visible before either fade. A view that is still hidden would not be
    // seen fading in, and the completion decides the final state.
    for (auto& c : controls) c->setHidden(false);
    auto change = [controls, hide] {
        for (auto& c : controls) c->setAlpha(hide ? 0 : 1);
    };
    // Alpha gives the fade, and the hidden flag set afterwards takes faded controls out of play
    // altogether. Both closures hold copies of the pointers, so the views outlive an animation
    // that is still running when the controller goes.
    auto finish = [controls, hide](bool) {
        for (auto& c : controls) c->setHidden(hide);
    };
    if (animated) {
        UIView::animateWithDurationAnimationsCompletion(0.3, change, finish);
    } else {
        // Without animation the two steps run at once and in the same order, which leads to the
        // same end state.
        change();
        finish(true);
    }
}

void HXRegistrationViewController::removeDoneButton() {
    showingDoneButton_ = false;
    navigationItem()->setRightBarButtonItem(nullptr);
}

// Ends editing and brings the options back. tappedAvatar calls it too, so that the keyboard is
// down before a picker or sheet appears.
void HXRegistrationViewController::tappedDoneButton() {
    NSObjectHXAdditions::resignAllResponders();
    for (auto& field : {name_, email_, password_}) field->resignFirstResponder();
    removeDoneButton();
    hideCheckboxesAnimated(false, true);
}

bool HXRegistrationViewController::textFieldShouldReturn(UITextField* textField) {
    // Return in the name field goes straight to the password, because the email field between them
    // is disabled and cannot take the focus.
    if (textField == name_.get()) {
        password_->becomeFirstResponder();
        return false;
    }
    if (textField == password_.get()) {
        // The password is the last field, so Return ends editing here and does the same clean-up
        // as the Done button. It does not submit: the terms box and the continue button are only
        // coming back into view at this point.
        password_->resignFirstResponder();
        removeDoneButton();
        hideCheckboxesAnimated(false, true);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Terms and privacy

void HXRegistrationViewController::showTermsAndPrivacyActionSheet() {
    auto sheet = SA_ActionSheet::create("", NSLocalizedString("cancel-label"), "",
                                        {NSLocalizedString("terms-label"), NSLocalizedString("privacy-label")});
    shownSheet_ = sheet;
    CGRect anchor = optionsView_->frame();
    // Moves the sides of the panel's frame out by 10 points and its top and bottom in by 10. On a
    // phone (15, 204, 290, 174) becomes (5, 214, 310, 154). The frame is in wrapperView_'s
    // coordinates, so that is the view the sheet has to be given.
    anchor = CGRectMake(anchor.origin.x - 10, anchor.origin.y + 10, anchor.size.width + 20, anchor.size.height - 20);
    std::weak_ptr<HXRegistrationViewController> weak = self();
    sheet->showFromRectInViewAnimatedButtonBlock(anchor, wrapperView_, true, [weak](NSInteger index) {
        auto s = weak.lock();
        if (!s) return;
        s->shownSheet_.reset();
        // The cancel button and a dismissed sheet end here. Past this line the index is 0 for the
        // terms or 1 for the privacy page, which the choice of address relies on.
        if (index != 0 && index != 1) return;
        auto address = NSURL::URLWithString(HXAccount::webSitePage(index == 0 ? "/terms" : "/privacy"));
        if (!address) return;
        auto browser = HXWebViewController::create();
        browser->loadURL(*address);
        browser->setModalPresentationStyle(UIModalPresentationFormSheet);
        // The browser gets a navigation controller of its own because it is presented over this
        // screen and not pushed onto its stack.
        auto wrapper = HXNavigationController::navigationControllerWithRootViewController(browser);
        if (auto nav = s->navigationController()) nav->presentViewControllerAnimatedCompletion(wrapper, true, nullptr);
    });
}

// ---------------------------------------------------------------------------------------------
// The avatar

void HXRegistrationViewController::presentLibraryPicker(bool viaViewManager) {
    auto picker = UIImagePickerController::create();
    picker->setSourceType(UIImagePickerControllerSourceTypePhotoLibrary);
    picker->setAllowsEditing(true);
    picker->setImagePickerDelegate(std::weak_ptr<UIImagePickerControllerDelegate>(self()));
    // The picker is itself a navigation controller. This second delegate is how
    // navigationControllerWillShowViewControllerAnimated hears of its pages and can add the camera
    // button.
    picker->setDelegate(std::weak_ptr<UINavigationControllerDelegate>(self()));
    shownPicker_ = picker;
    // On the pad the library opens in a popover pointing at the avatar, and viaViewManager is
    // ignored. The avatar's frame is in its superview's coordinates, so that view goes with it.
    if (NSObjectHXAdditions::isIPad()) {
        photoPopover_ = UIPopoverController::create(picker);
        photoPopover_->setDelegate(std::weak_ptr<UIPopoverControllerDelegate>(self()));
        photoPopover_->presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(avatar_->frame(), avatar_->superview(),
                                                                                   UIPopoverArrowDirectionLeft, true);
    } else if (viaViewManager) {
        HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(picker, true, false);
    } else {
        presentViewControllerAnimatedCompletion(picker, true, nullptr);
    }
}

void HXRegistrationViewController::tappedAvatar() {
    // Comes first so that keyboard and Done button are gone on each of the paths below.
    tappedDoneButton();
    HXTracker::logEvent("Tap_set_avatar");
    if (NSObjectHXAdditions::isIPad()) {
        // On the pad a second tap on the avatar closes the open popover instead of opening
        // another.
        if (photoPopover_ && photoPopover_->isPopoverVisible()) {
            photoPopover_->dismissPopoverAnimated(true);
            photoPopover_.reset();
            return;
        }
        presentLibraryPicker(false);
        return;
    }
    // With no camera there is just one source to choose from, so the library opens without a
    // sheet.
    if (!UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera)) {
        presentLibraryPicker(true);
        return;
    }
    auto sheet = SA_ActionSheet::create("", NSLocalizedString("cancel-label"), "",
                                        {NSLocalizedString("take-photo-label"), NSLocalizedString("choose-photo-label")});
    shownSheet_ = sheet;
    std::weak_ptr<HXRegistrationViewController> weak = self();
    sheet->showInViewButtonBlock(HXViewManager::sharedManager().mainViewController()->view(), [weak](NSInteger index) {
        auto s = weak.lock();
        if (!s) return;
        s->shownSheet_.reset();
        if (index == 0) {
            auto camera = UIImagePickerController::create();
            camera->setSourceType(UIImagePickerControllerSourceTypeCamera);
            camera->setAllowsEditing(true);
            // The flash setting is carried over from the last photo, which
            // imagePickerControllerDidFinishPickingMediaWithInfo stores under the same key. Before
            // the first photo the key is absent and reads as 0.
            camera->setCameraFlashMode(static_cast<UIImagePickerControllerCameraFlashMode>(
                NSUserDefaults::standardUserDefaults().integerForKey("HXFlashMode")));
            camera->setImagePickerDelegate(std::weak_ptr<UIImagePickerControllerDelegate>(s));
            s->shownPicker_ = camera;
            s->presentViewControllerAnimatedCompletion(camera, true, nullptr);
        } else if (index == 1) {
            s->presentLibraryPicker(true);
        }
    });
}

void HXRegistrationViewController::tappedCamera() {
    // Reached from the camera button inside the library popover. The popover is closed without
    // animation so that it is gone before the camera is presented. Clearing photoPopover_ also
    // matters later: the picking handler uses it to tell whether a popover or the picker itself
    // has to be dismissed.
    if (photoPopover_) photoPopover_->dismissPopoverAnimated(false);
    photoPopover_.reset();
    auto camera = UIImagePickerController::create();
    camera->setSourceType(UIImagePickerControllerSourceTypeCamera);
    camera->setAllowsEditing(true);
    camera->setCameraFlashMode(
        static_cast<UIImagePickerControllerCameraFlashMode>(NSUserDefaults::standardUserDefaults().integerForKey("HXFlashMode")));
    camera->setImagePickerDelegate(std::weak_ptr<UIImagePickerControllerDelegate>(self()));
    shownPicker_ = camera;
    HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(camera, true, true);
}

void HXRegistrationViewController::navigationControllerWillShowViewControllerAnimated(UINavigationController&,
                                                                                    UIViewController& shown, bool) {
    // The camera button joins the library and album lists on the pad, where the library sits in a
    // popover; without a camera there is none.
    if (!NSObjectHXAdditions::isIPad() || !UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera)) {
        return;
    }
    // The picker announces each page it is about to show, and just the library and album lists get
    // the button. Other pages keep their own right-hand item.
    if (!dynamic_cast<UIImagePickerLibraryViewController*>(&shown) && !dynamic_cast<UIImagePickerAlbumViewController*>(&shown)) {
        return;
    }
    std::weak_ptr<HXRegistrationViewController> weak = self();
    shown.navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::itemWithBarButtonSystemItemAction(UIBarButtonSystemItemCamera, [weak](UIBarButtonItem&) {
            if (auto s = weak.lock()) s->tappedCamera();
        }));
}

void HXRegistrationViewController::popoverControllerDidDismissPopover(UIPopoverController& popover) {
    // Compares identities, so a late notice about an earlier popover does not drop the one that is
    // open now.
    if (photoPopover_.get() == &popover) photoPopover_.reset();
}

void HXRegistrationViewController::imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController& picker,
                                                                                    const UIImagePickerMediaInfo& info) {
    // A popover that is still held means the library was shown in it on the pad. In the other
    // cases the picker was presented and has to dismiss itself.
    if (photoPopover_) {
        photoPopover_->dismissPopoverAnimated(true);
        photoPopover_.reset();
    } else {
        picker.dismissViewControllerAnimatedCompletion(true, nullptr);
    }
    shownPicker_.reset();
    // The crop the user made takes precedence, and the original serves when there is none. The
    // result is then turned upright and limited to 800.
    auto picked = info.editedImage ? info.editedImage : info.originalImage;
    auto reduced = UIImageHXAdditions::scaleAndRotateWithMaxResolution(picked, 800);
    // Without a usable image the earlier avatar, its address and the focus stay as they were.
    if (!reduced) return;
    // The view was centring a small icon until now; a photo has to fill the square instead.
    avatar_->setContentMode(UIViewContentModeScaleAspectFill);
    avatar_->setAndRenderImage(reduced);
    lastSelectedImage_ = reduced;
    // The old address belongs to the old picture. Clearing it while lastSelectedImage_ is set is
    // what tells attemptRegister that an upload is due.
    avatarUrl_.reset();
    // A new photo exists nowhere else yet, so its reduced version is saved to the camera roll. A
    // picture from the library is already there.
    if (picker.sourceType() == UIImagePickerControllerSourceTypeCamera) {
        HXApplicationTaskManager::sharedManager().saveImageToCameraRoll(reduced);
        NSUserDefaults::standardUserDefaults().setIntegerForKey(static_cast<long long>(picker.cameraFlashMode()), "HXFlashMode");
    }
    if (name_->text().empty()) {
        name_->becomeFirstResponder();
    } else if (email_->text().empty()) {
        email_->becomeFirstResponder();
    }
}

// ---------------------------------------------------------------------------------------------
// Continuing

void HXRegistrationViewController::attemptRegister() {
    // Name and address are trimmed once and used in that form for the checks, the request and the
    // tracking. A name made of blanks thus counts as empty.
    const std::string name = NSStringHXAdditions::trimWhitespace(name_->text());
    const std::string emailAddress = NSStringHXAdditions::trimWhitespace(email_->text());
    // The length rule reads the password without its surrounding blanks; the password sent is the
    // one typed, as the log-in screen sends it.
    const std::string typedPassword = password_->text();
    const std::string trimmedPassword = NSStringHXAdditions::trimWhitespace(typedPassword);
    const char* problem = nullptr;
    // The checks stop at the first failure, so the user sees one message at a time. A full name
    // needs two parts: "Ann" is refused and "Ann Lee" passes. The password needs six characters
    // between its blanks, so "  abcd  " is refused although eight were typed.
    if (!termsCheckbox_->checked()) {
        problem = "registration-error-accept-terms";
    } else if (name.empty() || splitAtSpaces(name).size() < 2) {
        problem = "registration-error-need-full-name";
    } else if (emailAddress.empty()) {
        problem = "registration-error-missing-email";
    } else if (trimmedPassword.empty() || NSString::length(trimmedPassword) < 6) {
        problem = "registration-error-need-longer-password";
    }
    if (problem) {
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString(problem), nullptr, 2.0);
        return;
    }
    // A registration with a new picture passes through here twice, before and after the upload.
    // The box from the first pass is kept, so the user sees one continuous wait.
    if (!alertView_) alertView_ = HXAlertView::showWorkingMessage(NSLocalizedString("registering-label"));
    auto strong = self();

    // A picture without an address has not been uploaded yet. The upload goes first and this call
    // ends with it; on success avatarUploadSuccessWithAvatarUrl sets the address and calls this
    // method again, which then gets past this test. The fields are read and checked afresh on that
    // second pass.
    if (lastSelectedImage_ && !avatarUrl_) {
        HXAPIClient::sharedPhotoClient().postImageSuccessFailure(
            lastSelectedImage_,
            [strong](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
                const auto& url = HXAccount::member(answer, "payload", "url");
                // A successful answer without a non-empty address at payload.url counts as a
                // failed upload. Going on with an empty address would register the user without
                // the picture they chose.
                if (url.is_string() && !url.get<std::string>().empty()) {
                    const std::string address = url.get<std::string>();
                    HXAccount::onMain([strong, address] { strong->avatarUploadSuccessWithAvatarUrl(address); });
                } else {
                    HXAccount::onMain([strong] { strong->avatarUploadFail(); });
                }
            },
            [strong](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError& error) {
                HXLog("Failure response: %s", error.description().c_str());
                HXAccount::onMain([strong] { strong->avatarUploadFail(); });
            });
        return;
    }

    nlohmann::json fields = {{"name", name}, {"password", typedPassword}};
    // The address is either that of the upload just made or the one the record came with. Without
    // either, the key is left out altogether.
    if (avatarUrl_) fields["avatar_url"] = *avatarUrl_;
    // Taken now, along with the trimmed name and address, so that tracking reports what was sent
    // even if the form changes before the answer comes.
    const bool hadAvatar = avatarUrl_.has_value();
    HXAPIClient::sharedClient().postPathParametersSuccessFailure(
        HXAccount::registrationPath(huxloData_), nlohmann::json{{"registration", fields}},
        [strong, name, emailAddress, hadAvatar](const std::shared_ptr<Net::HTTPTask>& operation, const nlohmann::json& answer) {
            HXLog("registration update SUCCESS");
            auto record = HXAccount::registrationRecord(answer, false);
            // A successful request whose answer holds no registration record is handled as a
            // failure, since the phone step could not work without one.
            if (!record) {
                HXAccount::onMain([strong, operation] {
                    const std::string text = HXAPIClient::errorStringForOperationWithDefault(
                        operation, NSLocalizedString("error-status-could-not-reach-huxlo"));
                    if (strong->alertView_) strong->alertView_->replaceMessageWithImageAndHideAfter(text, HXAccount::errorImage(), 2.0);
                    strong->alertView_.reset();
                });
                return;
            }
            HXAccount::onMain([strong, record, name, emailAddress, hadAvatar] {
                // Replaced before the phone step starts, because that step takes the service's
                // number, the long PIN and the request path from the record.
                strong->huxloData_ = *record;
                auto& settings = HXSettingsManager::sharedSettings();
                settings.setSyncContactsToServer(strong->syncCheckbox_->checked());
                settings.saveSettings();
                // The box is taken down before the next step puts up its sheet or screen.
                if (strong->alertView_) strong->alertView_->hide();
                strong->alertView_.reset();
                strong->startPhoneConfirmationProcess();
                HXTracker::logEventWithParameters("Email Signup",
                                                  nlohmann::json{{"Avatar", hadAvatar ? "TRUE" : "FALSE"}, {"$email", emailAddress}});
                HXTracker::logProfileData(nlohmann::json{{"$firstname", name}, {"$email", emailAddress}});
                HXTracker::logEvent("Complete_signup_screen");
                // Marks the user as just registered as soon as the update has gone through, which
                // is before the phone has been confirmed.
                NSUserDefaults::standardUserDefaults().setBoolForKey(true, kHXUserFlagJustRegisteredKey);
            });
        },
        [strong](const std::shared_ptr<Net::HTTPTask>& operation, const Net::NetError& error) {
            HXLog("Failure response: %s", error.description().c_str());
            HXAccount::onMain([strong, operation] {
                const std::string text =
                    HXAPIClient::errorStringForOperationWithDefault(operation, NSLocalizedString("error-status-could-not-reach-huxlo"));
                if (strong->alertView_) {
                    strong->alertView_->replaceMessageWithImageAndHideAfter(text, HXAccount::errorImage(), 2.0);
                } else {
                    HXAlertView::showAlertMessageWithImageAndHideAfter(text, HXAccount::errorImage(), 2.0);
                }
                strong->alertView_.reset();
            });
        });
}

void HXRegistrationViewController::avatarUploadSuccessWithAvatarUrl(const std::string& url) {
    // Has to be set before the retry below, or attemptRegister would find a picture without an
    // address and upload it again.
    avatarUrl_ = url;
    std::weak_ptr<HXRegistrationViewController> weak = self();
    // The retry comes a second later, and the working box stays up meanwhile. It is registered
    // with this object as its target, so the destructor cancels it if the screen goes first.
    performAfterDelay(this, "attemptRegister", 1.0, [weak] {
        if (auto s = weak.lock()) s->attemptRegister();
    });
}

// Registration stops here and does not go on without the picture. lastSelectedImage_ stays set and
// avatarUrl_ unset, so the next tap on the continue button tries the upload again.
void HXRegistrationViewController::avatarUploadFail() {
    if (alertView_) {
        alertView_->replaceWithFailMessageAndHideAfter(NSLocalizedString("upload-failure-message"), 2.0);
    } else {
        HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("upload-failure-message"), HXAccount::errorImage(), 2.0);
    }
    alertView_.reset();
}

// ---------------------------------------------------------------------------------------------
// The phone confirmation

void HXRegistrationViewController::showPhoneNumberScreen() {
    auto phone = HXAltPhoneViewController::create();
    phone->setHuxloData(huxloData_);
    if (auto nav = navigationController()) nav->pushViewControllerAnimated(phone, true);
}

void HXRegistrationViewController::startPhoneConfirmationProcess() {
    // Confirming by a text from this device is offered where it can send one and its region is
    // "US". In all other cases the user goes straight to entering a number.
    if (!NSObjectHXAdditions::canText() || HXAccount::currentRegionCode() != "US") {
        showPhoneNumberScreen();
        return;
    }
    auto sheet = SA_ActionSheet::create(NSLocalizedString("verify-phone-action-sheet-title"), "", "",
                                        {NSLocalizedString("verify-this-phone-label"), NSLocalizedString("verify-another-phone")});
    shownSheet_ = sheet;
    CGRect anchor = CGRectInset(registerButton_->frame(), -10, -10);
    std::weak_ptr<HXRegistrationViewController> weak = self();
    sheet->showFromRectInViewAnimatedButtonBlock(anchor, view(), true, [weak](NSInteger index) {
        auto s = weak.lock();
        if (!s) return;
        s->shownSheet_.reset();
        if (index == 0) {
            HXTracker::logEvent("Link_Phone_this");
            HXTracker::logEvent("Phone Number Type");
            HXTracker::logSuperData(nlohmann::json{{"Phone Type", "This Phone"}});
            auto recipient = HXAccount::recordString(s->huxloData_, "system_number");
            auto pin = HXAccount::recordString(s->huxloData_, "long_pin");
            if (!recipient || recipient->empty() || !pin) {
                // Without the service's number no text can go out: the phone number screen instead.
                s->showPhoneNumberScreen();
                return;
            }
            // The long PIN follows the localized sentence in brackets: with a long_pin of 4821 the
            // text ends in "(4821)".
            const std::string body = NSLocalizedString("mo-confirm-text-blurb") + " (" + *pin + ")";
            auto composer = MFMessageComposeViewController::create();
            // With this delegate the outcome comes back to
            // messageComposeViewControllerDidFinishWithResult, which starts the polling. Without
            // it, a sent text would lead nowhere.
            composer->setMessageComposeDelegate(std::static_pointer_cast<MFMessageComposeViewControllerDelegate>(s));
            composer->setRecipients({*recipient});
            composer->setBody(body);
            HXViewManager::sharedManager().presentModalViewControllerAnimatedClearAllOtherModals(composer, true, true);
        } else if (index == 1) {
            HXTracker::logEvent("Link_Phone_other");
            HXTracker::logEvent("Phone Number Type");
            HXTracker::logSuperData(nlohmann::json{{"Phone Type", "Another Phone"}});
            s->showPhoneNumberScreen();
        }
    });
}

void HXRegistrationViewController::messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                                                  MessageComposeResult result) {
    // The composer does not close by itself, so it is dismissed first, whatever the result.
    controller.dismissViewControllerAnimatedCompletion(true, nullptr);
    if (result == MessageComposeResultCancelled) {
        HXTracker::logEvent("Cancel_link_phone");
        return;
    }
    // A text that failed to go out ends the step without polling, as there would be nothing for
    // the service to confirm.
    if (result != MessageComposeResultSent) return;
    std::weak_ptr<HXRegistrationViewController> weak = self();
    // Gives the text a second to travel before the first question to the service. The destructor
    // cancels this call as well.
    performAfterDelay(this, "startLookingForVerifiedAccount", 1.0, [weak] {
        if (auto s = weak.lock()) s->startLookingForVerifiedAccount();
    });
    HXTracker::logEvent("SMS_Success");
}

void HXRegistrationViewController::startLookingForVerifiedAccount() {
    // Lets one chain of checks run at a time. A second start during it would reset the deadline
    // and double the requests.
    if (polling_ || signedIn_) return;
    polling_ = true;
    if (alertView_) alertView_->hide();
    alertView_ = HXAlertView::showGenericWorkingMessage();
    // The time limit runs from here and covers all the checks together, so it must be set before
    // the first of them.
    startedLookingForVerification_ = PlatformClock::now();
    checkForVerification();
}

void HXRegistrationViewController::checkForVerification() {
    // Puts the box back if something has cleared it since the last round, so that the wait stays
    // visible.
    if (!alertView_) alertView_ = HXAlertView::showGenericWorkingMessage();
    // The request holds the controller strongly, but the pause between two rounds holds it weakly.
    // A screen that nobody else keeps thus ends its polling at the next pause.
    auto strong = self();
    HXAPIClient::sharedClient().getPathParametersSuccessFailure(
        HXAccount::registrationPath(huxloData_), nullptr,
        [strong](const std::shared_ptr<Net::HTTPTask>&, const nlohmann::json& answer) {
            // The phone counts as confirmed when the answer holds both a user and an access token.
            // Until then a valid answer is handled just like a network error: ask again while
            // there is time.
            const bool confirmed = !HXAccount::member(answer, "response", "user").is_null() &&
                                   !HXAccount::member(answer, "response", "access_token").is_null();
            HXAccount::onMain([strong, answer, confirmed] {
                if (confirmed) {
                    strong->handleLoginSuccess(answer);
                } else {
                    strong->handleFailedVerification();
                }
            });
        },
        [strong](const std::shared_ptr<Net::HTTPTask>&, const Net::NetError&) {
            HXAccount::onMain([strong] { strong->handleFailedVerification(); });
        });
}

void HXRegistrationViewController::handleFailedVerification() {
    // A failure that arrives after the sign-in is dropped, so it can neither show an error nor
    // start another round.
    if (signedIn_) return;
    // The limit is tested after a failed check, so the wait can run somewhat past it: a failure at
    // 29.5 seconds still leads to one more check at about 30.5. Clearing polling_ lets a later
    // start begin a new wait.
    if (PlatformClock::now() - startedLookingForVerification_ > 30.0) {
        polling_ = false;
        if (alertView_) {
            alertView_->replaceMessageWithImageAndHideAfter(NSLocalizedString("registration-error-looking-for-mo-success"),
                                                            HXAccount::errorImage(), 2.0);
        } else {
            HXAlertView::showAlertMessageWithImageAndHideAfter(NSLocalizedString("registration-error-looking-for-mo-success"),
                                                               HXAccount::errorImage(), 2.0);
        }
        alertView_.reset();
        return;
    }
    std::weak_ptr<HXRegistrationViewController> weak = self();
    // The pause starts after the answer, not after the question, so slow answers do not pile up
    // requests.
    NSObjectHXAdditions::performBlockAfterDelay(
        [weak] {
            if (auto s = weak.lock()) s->checkForVerification();
        },
        1.0);
}

void HXRegistrationViewController::handleLoginSuccess(const nlohmann::json& answer) {
    // A second confirmed answer must not sign in again.
    if (signedIn_) return;
    polling_ = false;
    // The caller has just tested that the token is not null. One of another type, such as a
    // number, cannot be used, and asking again is not tried.
    if (!HXAccount::member(answer, "response", "access_token").is_string()) {
        if (alertView_) alertView_->replaceWithGenericFailMessage();
        alertView_.reset();
        return;
    }
    HXTracker::logEvent("Huxlo_receives_text");
    // Set before signing in, so that an answer or failure handled in the meantime is already
    // ignored. It is taken back below if the sign-in fails, which leaves the way open for another
    // attempt.
    signedIn_ = true;
    // A second pointer to the box, so that the outcome can still be shown on it if alertView_ is
    // changed during the sign-in.
    auto box = alertView_;
    if (!HXAccount::signInWithAnswer(answer)) {
        signedIn_ = false;
        if (box) box->replaceWithGenericFailMessage();
        alertView_.reset();
        return;
    }
    if (box) box->replaceWithGenericSuccessMessage();
    alertView_.reset();
}
