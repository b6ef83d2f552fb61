#pragma once
// The bar at the bottom of a conversation where the user types: a text input and a send button
// over the conversation's composed content (HXMessageComposer, which the send reads). Every edit
// becomes the content's text and posts "HXTextViewDidChange" with the text input as its object.
// The composer view with attachments and emoji takes this bar's place.

#include "Classes/Controllers/Chat/HXMessageComposer.h"
#include "Platform/UIKit/UITextField.h"
#include "Platform/UIKit/UIView.h"

#include <memory>

class HXMessageComposerBar;
class UIButton;

inline constexpr const char* kHXTextViewDidChangeNotification = "HXTextViewDidChange";

class HXMessageComposerDelegate {
public:
    virtual ~HXMessageComposerDelegate() = default;
    virtual void composerTappedSendButton(HXMessageComposerBar* composer) {}
    virtual void composerChangedLayout(HXMessageComposerBar* composer) {}
    virtual void composerChangedAttachmentState(HXMessageComposerBar* composer) {}
    virtual void composerWillBeginEditing(HXMessageComposerBar* composer) {}
    virtual void composerDidBeginEditing(HXMessageComposerBar* composer) {}
    virtual void composerWillEndEditing(HXMessageComposerBar* composer) {}
    virtual void composerDidEndEditing(HXMessageComposerBar* composer) {}
};

class HXMessageComposerBar : public UIView, public UITextFieldDelegate {
public:
    explicit HXMessageComposerBar(std::shared_ptr<HXMessageComposer> content);
    static std::shared_ptr<HXMessageComposerBar> create(std::shared_ptr<HXMessageComposer> content);
    ~HXMessageComposerBar() override;

    const std::shared_ptr<HXMessageComposer>& content() const { return content_; }
    std::shared_ptr<UITextField> textView() const { return textView_; }
    std::shared_ptr<UIButton> sendButton() const { return sendButton_; }
    void setComposerDelegate(std::weak_ptr<HXMessageComposerDelegate> d) { delegate_ = std::move(d); }

    // The bar's own height, and its height with the panel it assumes below it: the keyboard's
    // while its text input has the focus.
    double messageBarHeight() const { return kBarHeight; }
    double visibleHeight() const;
    bool attachmentViewVisible() const { return false; }
    void clearAttachmentViewVisibleFlag() {}
    bool attachmentButtonActive() const { return false; }

    bool isFirstResponder() const;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    // While set, the text input keeps focus when asked to give it up (the screen is leaving).
    void setIgnoreResignFirstResponder(bool ignore) { ignoreResign_ = ignore; }
    // While the table scrolls under a finger, a touch on the input does not take focus.
    void setShouldAllowFocus(bool allow) { shouldAllowFocus_ = allow; }
    bool shouldAllowFocus() const { return shouldAllowFocus_; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    // The send button: off until there is something to send; off from a tap until the send took it.
    void disable();
    // After the send call: the button follows the content again (a send that took nothing leaves
    // the content, and its button, as they were).
    void sendFinished();
    // The conversation the bar composes for.
    void setGroupId(std::string id) { groupId_ = std::move(id); }
    void setDmId(std::string id) { dmId_ = std::move(id); }
    const std::string& groupId() const { return groupId_; }
    const std::string& dmId() const { return dmId_; }

    void layoutSubviews() override;

    bool textFieldShouldBeginEditing(UITextField* field) override;
    void textFieldDidBeginEditing(UITextField* field) override;
    bool textFieldShouldEndEditing(UITextField* field) override;
    void textFieldDidEndEditing(UITextField* field) override;
    bool textFieldShouldReturn(UITextField* field) override;

    static constexpr double kBarHeight = 44;

private:
    void textChanged();
    void syncFromContent();
    std::shared_ptr<HXMessageComposer> content_;
    std::shared_ptr<UITextField> textView_;
    std::shared_ptr<UIButton> sendButton_;
    std::weak_ptr<HXMessageComposerDelegate> delegate_;
    bool ignoreResign_ = false;
    bool enabled_ = true;
    bool shouldAllowFocus_ = true;
    bool sendDisabled_ = false;
    std::string groupId_, dmId_;
};
