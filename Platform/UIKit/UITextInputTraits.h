#pragma once
// What text inputs share: the keyboard traits (the type chooses the drawn keyboard's layout, the
// return key type its return key's name), the edit of a UTF-16 range with the selection that
// follows, and the pasteboard.

#include "Platform/Foundation/NSRange.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIPasteboard.h"

#include <memory>
#include <string>

class UIImage;

enum UIKeyboardType {
    UIKeyboardTypeDefault,
    UIKeyboardTypeASCIICapable,
    UIKeyboardTypeNumbersAndPunctuation,
    UIKeyboardTypeURL,
    UIKeyboardTypeNumberPad,
    UIKeyboardTypePhonePad,
    UIKeyboardTypeNamePhonePad,
    UIKeyboardTypeEmailAddress,
    UIKeyboardTypeDecimalPad,
    UIKeyboardTypeTwitter,
};
enum UIReturnKeyType { UIReturnKeyDefault, UIReturnKeyGo, UIReturnKeyGoogle, UIReturnKeyJoin, UIReturnKeyNext,
                       UIReturnKeyRoute, UIReturnKeySearch, UIReturnKeySend, UIReturnKeyYahoo, UIReturnKeyDone,
                       UIReturnKeyEmergencyCall };
enum UITextAutocapitalizationType { UITextAutocapitalizationTypeNone, UITextAutocapitalizationTypeWords,
                                    UITextAutocapitalizationTypeSentences, UITextAutocapitalizationTypeAllCharacters };
enum UITextAutocorrectionType { UITextAutocorrectionTypeDefault, UITextAutocorrectionTypeNo, UITextAutocorrectionTypeYes };
enum UITextSpellCheckingType { UITextSpellCheckingTypeDefault, UITextSpellCheckingTypeNo, UITextSpellCheckingTypeYes };
enum UIKeyboardAppearance { UIKeyboardAppearanceDefault, UIKeyboardAppearanceDark, UIKeyboardAppearanceLight };

struct UITextInputTraits {
    UIKeyboardType keyboardType = UIKeyboardTypeDefault;
    UIReturnKeyType returnKeyType = UIReturnKeyDefault;
    UITextAutocapitalizationType autocapitalizationType = UITextAutocapitalizationTypeSentences;
    UITextAutocorrectionType autocorrectionType = UITextAutocorrectionTypeDefault;
    UITextSpellCheckingType spellCheckingType = UITextSpellCheckingTypeDefault;
    UIKeyboardAppearance keyboardAppearance = UIKeyboardAppearanceDefault;
    bool enablesReturnKeyAutomatically = false;
    bool secureTextEntry = false;
};

namespace UITextEditing {
// The range clamped to the text and widened to whole composed characters (an emoji with its
// modifiers and joiners, a letter with its marks).
NSRange clampedRange(const std::string& text, NSRange range);
// The range a backspace removes with the caret or selection at `selection`.
NSRange rangeForDeleteBackward(const std::string& text, NSRange selection);
// The text with the range replaced, and the caret after the replacement.
std::string replace(const std::string& text, NSRange range, const std::string& replacement, NSRange* caret);
// No suggestions: spelling is not checked here.
inline std::vector<std::string> guessesForWord(const std::string&) { return {}; }
}  // namespace UITextEditing
