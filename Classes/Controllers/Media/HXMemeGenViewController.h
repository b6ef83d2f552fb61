#pragma once
// The meme maker: a top and a bottom caption drawn over a picture in white outlined letters that
// shrink as a caption grows; done renders picture and captions into one image, saves it into the
// application's album and hands it with its source picture to the delegate. Made from a picture
// in hand, or from a remote picture's address (a meme whose source is known starts again from
// that source). Done needs a picture and at least one caption that is not blank.

#include "Classes/Network/HXUploadImageOperation.h"
#include "Classes/Views/HXBaseViewController.h"
#include "Platform/Text/NSAttributedString.h"
#include "Platform/UIKit/UIActivityIndicatorView.h"
#include "Platform/UIKit/UIButton.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UISegmentedControl.h"
#include "Platform/UIKit/UITextView.h"

#include <memory>
#include <optional>
#include <string>

class HXMemeGenViewController;
class NSNotification;
class UIImage;
class UIScrollView;

class HXMemeGenViewControllerDelegate {
public:
    virtual ~HXMemeGenViewControllerDelegate() = default;
    virtual void memeGeneratorDidFinishWithMemeImageAndSourceImage(HXMemeGenViewController& generator,
                                                                   std::shared_ptr<UIImage> meme,
                                                                   HXMemeSourceObject source) = 0;
    virtual void memeGeneratorDidCancel(HXMemeGenViewController& generator) = 0;
};

class HXMemeGenViewController : public HXBaseViewController, public UITextViewDelegate {
public:
    explicit HXMemeGenViewController(std::string imageURL);
    explicit HXMemeGenViewController(std::shared_ptr<UIImage> sourceImage);
    ~HXMemeGenViewController() override;
    static std::shared_ptr<HXMemeGenViewController> createWithImageURL(std::string imageURL) {
        return initWithImageURL(std::move(imageURL));
    }
    static std::shared_ptr<HXMemeGenViewController> initWithImageURL(std::string imageURL);
    static std::shared_ptr<HXMemeGenViewController> initWithSourceImage(std::shared_ptr<UIImage> image);

    const std::string& imageURL() const { return imageURL_; }
    std::shared_ptr<HXMemeGenViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<HXMemeGenViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<UIImage>& sourceImage() const { return sourceImage_; }
    void setSourceImage(std::shared_ptr<UIImage> image) { sourceImage_ = std::move(image); }
    // Where the picture is downloaded from when none is in hand.
    const std::string& sourceURL() const { return sourceURL_; }

    const std::shared_ptr<UITextView>& topTextView() const { return topTextView_; }
    const std::shared_ptr<UITextView>& bottomTextView() const { return bottomTextView_; }
    const std::shared_ptr<UIImageView>& memeImageView() const { return memeImageView_; }
    const std::shared_ptr<UIActivityIndicatorView>& spinner() const { return spinner_; }
    const std::shared_ptr<UISegmentedControl>& segmentedControl() const { return segmentedControl_; }
    const std::shared_ptr<UIButton>& doneButton() const { return doneButton_; }
    const std::shared_ptr<UIButton>& cancelButton() const { return cancelButton_; }
    double keyboardHeight() const { return keyboardHeight_; }

    double baseFontSize() const;
    // The caption size for a caption length (UTF-16 units) and a base size, on a phone or a pad.
    static float fontSizeForLength(size_t length, float base, bool pad);
    void updateFontSizeForTextViewForceAttributes(UITextView& textView, bool force);
    static NSAttributes attributesForFontSize(double size);
    void layoutViews();
    void layoutLabels();
    void scaleSourceImage();
    void maybeEnableDoneButton();
    void downloadSourceImageAtURL(const std::string& url);
    void done();
    void cancel();
    void segmentedControlChanged();
    void hideKeyboard();
    void animateLayoutUpdateWithKeyboardNotification(const NSNotification* notification);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void willRotateToInterfaceOrientationDuration(UIInterfaceOrientation o, double duration) override;
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;

    bool textViewShouldBeginEditing(UITextView* textView) override;
    void textViewDidBeginEditing(UITextView* textView) override;
    bool textViewShouldEndEditing(UITextView* textView) override;
    void textViewDidEndEditing(UITextView* textView) override;
    bool textViewShouldChangeTextInRangeReplacementText(UITextView* textView, NSRange range, const std::string& text) override;
    void textViewDidChange(UITextView* textView) override;

private:
    void sharedInit();
    void stopObserving();
    UIScrollView* scrollView() const;
    std::weak_ptr<HXMemeGenViewControllerDelegate> delegate_;
    std::string imageURL_, sourceURL_;
    std::shared_ptr<UIImage> sourceImage_;
    std::shared_ptr<UITextView> topTextView_, bottomTextView_;
    std::shared_ptr<UIImageView> memeImageView_;
    std::shared_ptr<UIActivityIndicatorView> spinner_;
    std::shared_ptr<UISegmentedControl> segmentedControl_;
    std::shared_ptr<UIButton> doneButton_, cancelButton_;
    double keyboardHeight_ = 0;
    bool topEditing_ = false, bottomEditing_ = false, animating_ = false;
    bool observing_ = false;
};
