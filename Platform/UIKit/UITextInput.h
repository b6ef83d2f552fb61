/*
 * Lets the input system handle text through opaque position and range objects, which it gets from
 * an input and hands back to it. The indexed classes are a ready implementation of those objects,
 * and two free functions turn them back into plain indexes. UITextInput is the interface a text
 * view implements; its tokenizer() can return the string tokenizer, which in turn reads the text
 * through that same interface. The tokenizer points back at its input without owning it, and the
 * input holds its delegate weakly, so neither link keeps the other side alive.
 */
#pragma once
// The text-input protocol between a text input and the input system (the keyboard, an input
// method's composition, autocorrection): positions and ranges in the text, the selection, marked
// (provisional) text, geometry (caret, first rect, selection rects, closest position), a tokenizer,
// and the input delegate told of changes. Indexes behind the objects are UTF-16.

#include "Platform/CoreGraphics/CGGeometry.h"
#include "Platform/Foundation/NSRange.h"
#include "Platform/Text/UIFont.h"
#include "Platform/UIKit/UIResponder.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class UIView;
// Declared early because the delegate and the tokenizer take pointers to it before its definition.
class UITextInput;

// The values start at 2 because UITextDirection is a plain int that carries either kind of
// direction, and 0 and 1 belong to the storage directions. Keep the two sets apart.
enum UITextLayoutDirection : int {
    UITextLayoutDirectionRight = 2,
    UITextLayoutDirectionLeft = 3,
    UITextLayoutDirectionUp = 4,
    UITextLayoutDirectionDown = 5,
};
enum UITextStorageDirection : int { UITextStorageDirectionForward = 0, UITextStorageDirectionBackward = 1 };
using UITextDirection = int;   // a layout or a storage direction
// The string tokenizer handles characters, words and the document separately; sentence, paragraph
// and line share one rule there, and so would a newly added value.
enum UITextGranularity : int {
    UITextGranularityCharacter,
    UITextGranularityWord,
    UITextGranularitySentence,
    UITextGranularityParagraph,
    UITextGranularityLine,
    UITextGranularityDocument,
};
enum UITextWritingDirection : int {
    UITextWritingDirectionNatural = -1,
    UITextWritingDirectionLeftToRight = 0,
    UITextWritingDirectionRightToLeft = 1,
};
// The values have the signs of a three-way comparison: negative, zero and positive.
enum UITextComparison : int { UITextOrderedAscending = -1, UITextOrderedSame = 0, UITextOrderedDescending = 1 };

// Carries no data of its own. The virtual destructor makes the class polymorphic, which the
// dynamic_cast in UITextPositionIndex requires. An input may derive its own positions, but unless
// they derive from UITextIndexedPosition they have no index for the helpers and the string
// tokenizer.
class UITextPosition {
public:
    virtual ~UITextPosition() = default;
};

// UITextRangeNSRange can read a custom range through start() and end(), provided both return
// indexed positions.
class UITextRange {
public:
    virtual ~UITextRange() = default;
    virtual bool isEmpty() const = 0;
    virtual std::shared_ptr<UITextPosition> start() const = 0;
    virtual std::shared_ptr<UITextPosition> end() const = 0;
};

// One piece of a selection's highlight. The defaults describe a horizontal, left-to-right piece
// with neither end of the selection in it, so an input has to override containsStart and
// containsEnd for the pieces that hold the ends.
class UITextSelectionRect {
public:
    virtual ~UITextSelectionRect() = default;
    virtual CGRect rect() const = 0;
    virtual UITextWritingDirection writingDirection() const { return UITextWritingDirectionLeftToRight; }
    virtual bool containsStart() const { return false; }
    virtual bool containsEnd() const { return false; }
    virtual bool isVertical() const { return false; }
};

// A position and a range by UTF-16 index, for inputs that need nothing more.
class UITextIndexedPosition : public UITextPosition {
public:
    // The index is stored unchecked, since a position does not know the text it belongs to.
    explicit UITextIndexedPosition(NSUInteger index) : index(index) {}
    static std::shared_ptr<UITextIndexedPosition> positionWithIndex(NSUInteger index) {
        return std::make_shared<UITextIndexedPosition>(index);
    }
    // A plain offset that edits to the text do not move, so a position kept across a change may
    // point at another character.
    NSUInteger index;
};

class UITextIndexedRange : public UITextRange {
public:
    // Accepts any range, even one located at NSNotFound. Use rangeWithNSRange where the location
    // may be missing, and test its result for null.
    explicit UITextIndexedRange(NSRange range) : range(range) {}
    // None for a range without a location.
    static std::shared_ptr<UITextIndexedRange> rangeWithNSRange(NSRange range) {
        if (range.location == NSNotFound) return nullptr;
        return std::make_shared<UITextIndexedRange>(range);
    }
    bool isEmpty() const override { return range.length == 0; }
    // Each call makes a new object, so two results for the same place are different pointers.
    // Compare positions by index, not by pointer.
    std::shared_ptr<UITextPosition> start() const override { return UITextIndexedPosition::positionWithIndex(range.location); }
    std::shared_ptr<UITextPosition> end() const override {
        return UITextIndexedPosition::positionWithIndex(range.location + range.length);
    }
    NSRange range;
};

// The index behind a position of either kind above (or of a subclass); NSNotFound for none.
NSUInteger UITextPositionIndex(const std::shared_ptr<UITextPosition>& p);
// Gives {NSNotFound, 0} for a null range or for ends without an index. rangeWithNSRange turns that
// value back into null, so "no range" survives the trip in both directions.
NSRange UITextRangeNSRange(const std::shared_ptr<UITextRange>& r);

// The bodies are empty so that a delegate overrides only what it needs. UITextInput stores the
// delegate but does not call it; an implementing input sends each "will" call before its change
// and the matching "did" call after it.
class UITextInputDelegate {
public:
    virtual ~UITextInputDelegate() = default;
    virtual void selectionWillChange(UITextInput*) {}
    virtual void selectionDidChange(UITextInput*) {}
    virtual void textWillChange(UITextInput*) {}
    virtual void textDidChange(UITextInput*) {}
};

// The direction settles positions that lie on an edge: where two units touch, the position belongs
// to the following one going forward and to the preceding one going backward.
class UITextInputTokenizer {
public:
    virtual ~UITextInputTokenizer() = default;
    // The string tokenizer returns null when the position lies in no unit, such as between two
    // spaces when asked for a word.
    virtual std::shared_ptr<UITextRange> rangeEnclosingPositionWithGranularityInDirection(
        const std::shared_ptr<UITextPosition>& position, UITextGranularity granularity, UITextDirection direction) = 0;
    virtual bool isPositionAtBoundaryInDirection(const std::shared_ptr<UITextPosition>& position,
                                                 UITextGranularity granularity, UITextDirection direction) = 0;
    // In the string tokenizer, movement past the outermost unit ends at index 0 or at the input's
    // endOfDocument; null comes back only for a position without an index.
    virtual std::shared_ptr<UITextPosition> positionFromPositionToBoundaryInDirection(
        const std::shared_ptr<UITextPosition>& position, UITextGranularity granularity, UITextDirection direction) = 0;
    virtual bool isPositionWithinTextUnitInDirection(const std::shared_ptr<UITextPosition>& position,
                                                     UITextGranularity granularity, UITextDirection direction) = 0;
};

// The tokenizer of any text input: characters, words (by-words enumeration), lines and paragraphs
// (at line breaks) and the document, read through the input's own protocol.
class UITextInputStringTokenizer : public UITextInputTokenizer {
public:
    // The pointer is not owned, so the input must outlive the tokenizer. The constructor only
    // stores it, which lets an input create its tokenizer while it is still being constructed.
    explicit UITextInputStringTokenizer(UITextInput* input) : input_(input) {}
    std::shared_ptr<UITextRange> rangeEnclosingPositionWithGranularityInDirection(const std::shared_ptr<UITextPosition>& position,
                                                                                 UITextGranularity granularity,
                                                                                 UITextDirection direction) override;
    bool isPositionAtBoundaryInDirection(const std::shared_ptr<UITextPosition>& position, UITextGranularity granularity,
                                         UITextDirection direction) override;
    std::shared_ptr<UITextPosition> positionFromPositionToBoundaryInDirection(const std::shared_ptr<UITextPosition>& position,
                                                                             UITextGranularity granularity,
                                                                             UITextDirection direction) override;
    bool isPositionWithinTextUnitInDirection(const std::shared_ptr<UITextPosition>& position, UITextGranularity granularity,
                                             UITextDirection direction) override;

private:
    // The units of the whole text. positionFromPositionToBoundaryInDirection takes the first match
    // it meets, so the list has to stay in text order.
    std::vector<NSRange> units(UITextGranularity granularity) const;
    UITextInput* input_;
};

// Positions and ranges travel as shared pointers to the base classes, so an implementation must
// convert what it receives and be ready for null.
class UITextInput : public UIKeyInput {
public:
    // The optional separates "no such range" from an empty string; the string tokenizer treats
    // both as empty text.
    virtual std::optional<std::string> textInRange(const std::shared_ptr<UITextRange>& range) const = 0;
    virtual void replaceRangeWithText(const std::shared_ptr<UITextRange>& range, const std::string& text) = 0;
    virtual std::shared_ptr<UITextRange> selectedTextRange() const = 0;
    virtual void setSelectedTextRange(const std::shared_ptr<UITextRange>& range) = 0;
    virtual std::shared_ptr<UITextRange> markedTextRange() const = 0;
    // Marked text replaces the marked text (or the selection); `selectedRange` is within it.
    virtual void setMarkedTextSelectedRange(const std::string& markedText, NSRange selectedRange) = 0;
    // Ends the provisional state: as in UIKit, the marked text stays in the document as ordinary
    // text.
    virtual void unmarkText() = 0;
    // The string tokenizer counts its units from the start of the text between this position and
    // endOfDocument. With indexed positions this one therefore has to have index 0, or the results
    // would be shifted.
    virtual std::shared_ptr<UITextPosition> beginningOfDocument() const = 0;
    virtual std::shared_ptr<UITextPosition> endOfDocument() const = 0;
    virtual std::shared_ptr<UITextRange> textRangeFromPositionToPosition(const std::shared_ptr<UITextPosition>& from,
                                                                         const std::shared_ptr<UITextPosition>& to) const = 0;
    virtual std::shared_ptr<UITextPosition> positionFromPositionOffset(const std::shared_ptr<UITextPosition>& position,
                                                                       NSInteger offset) const = 0;
    virtual std::shared_ptr<UITextPosition> positionFromPositionInDirectionOffset(const std::shared_ptr<UITextPosition>& position,
                                                                                  UITextLayoutDirection direction,
                                                                                  NSInteger offset) const = 0;
    virtual UITextComparison comparePositionToPosition(const std::shared_ptr<UITextPosition>& a,
                                                       const std::shared_ptr<UITextPosition>& b) const = 0;
    virtual NSInteger offsetFromPositionToPosition(const std::shared_ptr<UITextPosition>& from,
                                                   const std::shared_ptr<UITextPosition>& to) const = 0;
    // The result may have expired, so lock it and test it before each use.
    virtual std::weak_ptr<UITextInputDelegate> inputDelegate() const { return inputDelegate_; }
    // Takes a shared pointer but keeps only a weak one. The caller must hold the delegate
    // elsewhere; one passed as a temporary is gone as soon as the call ends.
    virtual void setInputDelegate(const std::shared_ptr<UITextInputDelegate>& d) { inputDelegate_ = d; }
    // Sharing the returned tokenizer does not keep the input alive, so do not hold on to it longer
    // than the input.
    virtual std::shared_ptr<UITextInputTokenizer> tokenizer() = 0;
    virtual std::shared_ptr<UITextPosition> positionWithinRangeFarthestInDirection(const std::shared_ptr<UITextRange>& range,
                                                                                   UITextLayoutDirection direction) const = 0;
    virtual std::shared_ptr<UITextRange> characterRangeByExtendingPositionInDirection(
        const std::shared_ptr<UITextPosition>& position, UITextLayoutDirection direction) const = 0;
    virtual UITextWritingDirection baseWritingDirectionForPositionInDirection(const std::shared_ptr<UITextPosition>&,
                                                                              UITextStorageDirection) const {
        return UITextWritingDirectionLeftToRight;
    }
    // Ignored by default, just as the getter above reports left to right for every position. An
    // input that supports other directions needs to override both.
    virtual void setBaseWritingDirectionForRange(UITextWritingDirection, const std::shared_ptr<UITextRange>&) {}
    // A range that runs over several lines has no single rectangle; this gives the first one, and
    // selectionRectsForRange covers the whole range.
    virtual CGRect firstRectForRange(const std::shared_ptr<UITextRange>& range) = 0;
    virtual CGRect caretRectForPosition(const std::shared_ptr<UITextPosition>& position) = 0;
    virtual std::vector<std::shared_ptr<UITextSelectionRect>> selectionRectsForRange(const std::shared_ptr<UITextRange>& range) = 0;
    virtual std::shared_ptr<UITextPosition> closestPositionToPoint(CGPoint point) = 0;
    virtual std::shared_ptr<UITextPosition> closestPositionToPointWithinRange(CGPoint point,
                                                                              const std::shared_ptr<UITextRange>& range) = 0;
    virtual std::shared_ptr<UITextRange> characterRangeAtPoint(CGPoint point) = 0;
    // The view the geometry above is given in.
    virtual std::shared_ptr<UIView> textInputView() const = 0;
    // The font at a position (what the input system asks for its candidate list's style).
    virtual std::optional<UIFont> textStylingAtPositionInDirection(const std::shared_ptr<UITextPosition>&, UITextStorageDirection) const {
        return std::nullopt;
    }

protected:
    // Open to subclasses so that they can notify the delegate directly; an expired pointer simply
    // means there is none.
    std::weak_ptr<UITextInputDelegate> inputDelegate_;
};
