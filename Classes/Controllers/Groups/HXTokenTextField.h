#pragma once
// A text field that shows picked recipients as green pills in front of the text being typed,
// wrapping onto as many lines as needed and growing in height (22 points a line, 7 between lines,
// 12 above and below). Each token carries the picked object and the object it belongs to, so that
// a list can ask whether something is already picked. A comma asks the owner to turn the typed
// text into a token; backspace on an empty field first selects the last token, then removes it.
//
// While tokens exist the text holds one space, so a backspace on the apparently empty field still
// arrives as an edit.

#include "Platform/CoreData/NSManagedObject.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UITextField.h"

#include <memory>
#include <string>
#include <vector>

class HXTokenTextField;
using HXTokenObject = std::shared_ptr<NSManagedObject>;

class HXTokenTextFieldDelegate {
public:
    virtual ~HXTokenTextFieldDelegate() = default;
    // Sent inside the height animation, so the owner's own layout animates with it.
    virtual void tokenFieldNeedsLayout(HXTokenTextField* field) {}
    virtual void tokenFieldBecameFirstResponder(HXTokenTextField* field) {}
    virtual void tokenFieldUpdatedTextTo(HXTokenTextField* field, const std::string& text) {}
    virtual void tokenFieldWantsToTokenize(HXTokenTextField* field, const std::string& text) {}
    virtual void tokenFieldRemovedTokenObjectWithMasterObject(HXTokenTextField* field, const HXTokenObject& token,
                                                              const HXTokenObject& master) {}
    virtual void tokenFieldAddedTokenObjectWithMasterObject(HXTokenTextField* field, const HXTokenObject& token,
                                                            const HXTokenObject& master) {}
};

// One token: a pill of the display string.
class _HXTokenObjectView : public UILabel {
public:
    _HXTokenObjectView();
    HXTokenObject tokenObject, masterObject;
    CGSize sizeThatFits(CGSize size) const override;
    void drawRect(CGRect rect) override;
    static constexpr double kHeight = 22;
};

class _HXTokenTextFieldDelegate : public UITextFieldDelegate {
public:
    explicit _HXTokenTextFieldDelegate(HXTokenTextField* field) : field_(field) {}
    bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField* textField, NSRange range,
                                                                 const std::string& string) override;

private:
    HXTokenTextField* field_;
};

class HXTokenTextField : public UITextField {
public:
    explicit HXTokenTextField(CGRect frame = CGRectZero);
    static std::shared_ptr<HXTokenTextField> initWithFrame(CGRect frame = CGRectZero) {
        return std::make_shared<HXTokenTextField>(frame);
    }
    static constexpr double minHeight() { return 46; }
    // The height of a field whose layout uses that many lines.
    static constexpr double heightForLines(NSInteger lines) { return lines * 22.0 + (lines - 1) * 7.0 + 24.0; }

    std::weak_ptr<HXTokenTextFieldDelegate> tokenDelegate;

    void addTokenObjectWithMasterObjectWithDisplayString(const HXTokenObject& token, const HXTokenObject& master,
                                                         const std::string& displayString);
    void removeTokenObject(const HXTokenObject& object) { removeTokenObjectAndNotifyDelegate(object, false); }
    void removeTokenObjectAndNotifyDelegate(const HXTokenObject& object, bool notify);
    bool hasTokenObject(const HXTokenObject& object) const;
    std::vector<HXTokenObject> tokenObjects() const;
    std::vector<HXTokenObject> masterObjects() const;
    const std::vector<std::shared_ptr<_HXTokenObjectView>>& tokenViews() const { return tokenViews_; }

    std::string cleanText() const;
    void clearText();

    void selectLastToken();
    void deselectToken();
    std::shared_ptr<_HXTokenObjectView> selectedTokenView() const;
    HXTokenObject selectedToken() const;
    bool isLastTokenSelected() const;
    void removeAllSelections();
    void tappedRecipient(_HXTokenObjectView* view);

    NSInteger numberOfLines() const { return numberOfLines_; }
    double currentTextFieldIndent() const { return indent_; }

    bool becomeFirstResponder() override;
    CGRect placeholderRectForBounds(CGRect bounds) const;
    CGRect editingRectForBounds(CGRect bounds) const override;
    CGRect textRectForBounds(CGRect bounds) const override;
    void drawPlaceholderInRect(CGRect rect) override;
    void layoutSubviews() override;

    // The key handling of the internal delegate.
    bool shouldChangeCharacters(NSRange range, const std::string& replacement);

private:
    void layoutTokens();
    std::shared_ptr<HXTokenTextFieldDelegate> owner() const { return tokenDelegate.lock(); }
    std::vector<std::shared_ptr<_HXTokenObjectView>> tokenViews_;
    NSInteger numberOfLines_ = 1;
    double indent_ = 0;
    std::shared_ptr<_HXTokenTextFieldDelegate> fieldDelegate_;
};
