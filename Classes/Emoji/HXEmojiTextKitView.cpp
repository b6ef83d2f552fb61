#include "Classes/Emoji/HXEmojiTextKitView.h"

#include "Classes/Emoji/HXEmojiManager.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIGraphics.h"
#include "Platform/UIKit/UIImageDrawing.h"
#include "Platform/UIKit/UIPasteboard.h"
#include "Platform/UIKit/UIScreen.h"

#include <cmath>
#include <map>
#include <set>

using namespace HXEmojiTextAdditionsSupport;

namespace {

// The storage, the emoji layout manager and a container of the frame's width and unlimited
// height that follows the view's width, joined.
std::shared_ptr<NSTextStorage> makeStack(CGRect frame) {
    auto storage = NSTextStorage::create();
    auto manager = std::make_shared<HXEmojiLayoutManager>();
    auto container = NSTextContainer::create({frame.size.width, NSTextContainer::kUnlimitedHeight});
    container->widthTracksTextView = true;
    container->heightTracksTextView = false;
    manager->addTextContainer(container);
    storage->addLayoutManager(manager);
    return storage;
}

// An emoji's picture drawn once at the size the view shows it (the sheet's cells are larger), so
// that a frame only copies it: scaling a hundred pictures down again at every frame of typing
// cost more than the rest of the keystroke. Shared by every view showing that emoji at that size.
std::shared_ptr<UIImage> pictureAtSize(const HXEmoji& emoji, double side) {
    auto& manager = HXEmojiManager::sharedEmoji();
    auto picture = manager.emojiForEmojiObject(emoji);
    if (!picture || side <= 0) return picture;
    static std::map<std::pair<std::string, double>, std::pair<std::weak_ptr<UIImage>, std::weak_ptr<UIImage>>> drawn;
    const auto key = std::make_pair(manager.keyForEmojiObject(emoji), side);
    auto& entry = drawn[key];
    if (auto source = entry.first.lock(); source == picture)
        if (auto ready = entry.second.lock()) return ready;
    const double scale = UIScreen::mainScreen() ? UIScreen::mainScreen()->scale() : 1;
    UIGraphicsBeginImageContextWithOptions({side, side}, false, scale > 0 ? scale : 1);
    UIImageDrawing::drawInRect(picture, {{0, 0}, {side, side}});
    auto sized = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    if (!sized) return picture;
    entry = {picture, sized};
    if (drawn.size() > 256)
        for (auto it = drawn.begin(); it != drawn.end();) it = it->second.second.expired() ? drawn.erase(it) : std::next(it);
    return sized;
}

}  // namespace

HXEmojiTextKitView::HXEmojiTextKitView(CGRect frame) : HXEmojiTextKitView(frame, makeStack(frame)) {}

HXEmojiTextKitView::HXEmojiTextKitView(CGRect frame, std::shared_ptr<NSTextStorage> storage) : UITextView(frame, storage) {
    emojiLayoutManager_ = std::dynamic_pointer_cast<HXEmojiLayoutManager>(layoutManager());
    emojiLayoutManager_->emoji = emoji_;
}

HXEmojiTextKitView::~HXEmojiTextKitView() {
    if (spritesObserver_) NSNotificationCenter::defaultCenter().removeObserver(spritesObserver_);
}

std::shared_ptr<HXEmojiTextKitView> HXEmojiTextKitView::create(CGRect frame) {
    auto v = std::make_shared<HXEmojiTextKitView>(frame);
    v->emojiLayoutManager_->delegate = std::static_pointer_cast<NSLayoutManagerDelegate>(v);
    std::weak_ptr<HXEmojiTextKitView> weak = v;
    // A picture that was missing when its image view was made shows once its sheet is cut.
    v->spritesObserver_ = NSNotificationCenter::defaultCenter().addObserverForName(
        kHXEmojiSpritesReadyNotification, nullptr, DispatchQueue::main(), [weak](const NSNotification&) {
            if (auto self = weak.lock()) self->emojiPicturesArrived();
        });
    v->setNeedsLayout();
    return v;
}

void HXEmojiTextKitView::setDelegate(const std::shared_ptr<HXEmojiTextKitViewDelegate>& d) {
    delegate_ = d;
    setTextViewDelegate(d);
}

void HXEmojiTextKitView::emojiPicturesArrived() {
    for (auto& e : *emoji_) {
        auto it = emojiViewCache_.find(e->objectID());
        if (it == emojiViewCache_.end() || it->second->image()) continue;
        it->second->setImage(pictureAtSize(*e, HXEmojiManager::sharedEmoji().preferredEmojiSize().width));
    }
}

void HXEmojiTextKitView::addEmoji(const std::shared_ptr<HXEmoji>& emoji) {
    if (!emoji) return;
    NSRange s = selectedRange();
    if (s.location == NSNotFound) s = {textStorage().length(), 0};
    // An index the emoji cannot carry is refused rather than wrapped; so is a placeholder that
    // would push a listed one past that index.
    if (s.location > kMaximumCharacterIndex) return;
    NSRange replaced = markedRange().location != NSNotFound ? markedRange() : s;
    if (!fitsWithinLimit(emojiKeptByEdit(*emoji_, replaced) + 1, textStorage().utf16(), replaced, u"\uFFFD")) return;
    emoji->setCharacterIndexValue(static_cast<std::int16_t>(s.location));
    const std::uint64_t edits = acceptedEdits_;
    insertText(kHXEmojiPlaceholder);
    // A refused insertion lists nothing: an emoji without its placeholder would stand nowhere.
    if (acceptedEdits_ == edits) return;
    for (auto& e : *emoji_)
        if (e->characterIndexValue() >= emoji->characterIndexValue()) e->setCharacterIndexValue(e->characterIndexValue() + 1);
    emoji_->push_back(emoji);
    sortByCharacterIndex(*emoji_);
    maybeUpdateEmojiCharacterIndexes();
    updateAttributes();
    setNeedsLayout();
}

void HXEmojiTextKitView::clearAllEmoji() {
    const bool had = !emoji_->empty();
    emoji_->clear();
    emojiViewCache_.clear();
    // Placeholders left in the text are drawn again as the glyphs they are.
    if (had) textDrawingChanged();
    setNeedsLayout();
}

void HXEmojiTextKitView::maybeDeleteEmojiInRange(NSRange range) {
    const std::u16string& t = textStorage().utf16();
    NSUInteger len = t.size();
    if (len == 0 || range.location == NSNotFound) return;
    NSRange clean{std::min<NSUInteger>(range.location, len - 1), 0};
    clean.length = std::min<NSUInteger>(range.length, len - clean.location);
    if (clean.length == 0 || !containsPlaceholder(t, clean) || emoji_->empty()) return;
    for (auto& e : removeEmojiInRange(*emoji_, range)) emojiViewCache_.erase(e->objectID());
}

void HXEmojiTextKitView::maybeUpdateEmojiCharacterIndexes() {
    if (emoji_->empty()) return;
    std::size_t before = emoji_->size();
    updateCharacterIndexes(*emoji_, textStorage().utf16());
    if (emoji_->size() != before) {
        // Emoji that lay past the largest index left the list: their image views go with them,
        // and their placeholders are drawn.
        textDrawingChanged();
        std::map<NSManagedObjectID, std::shared_ptr<UIImageView>> kept;
        for (auto& e : *emoji_)
            if (auto it = emojiViewCache_.find(e->objectID()); it != emojiViewCache_.end()) kept.insert(*it);
        emojiViewCache_.swap(kept);
    }
}

bool HXEmojiTextKitView::canPerformActionWithSender(const std::string& action, void* sender) const {
    if (action == "paste:" && UIPasteboard::generalPasteboard().hasImages()) return true;
    return UITextView::canPerformActionWithSender(action, sender);
}

void HXEmojiTextKitView::paste() {
    auto& board = UIPasteboard::generalPasteboard();
    auto d = delegate_.lock();
    if (board.hasStrings()) {
        // Every placeholder of the text belongs to a listed emoji; pasted ones would pair wrongly.
        auto text = pastedText(board);
        if (!text) return;
        if (d) d->emojiTextViewDidPasteText(this, *text);
        insertText(*text);
    } else if (board.hasImages()) {
        auto url = board.URL();
        if (url && board.valueForPasteboardType(kUTTypeGIF)) {
            if (d) d->emojiTextViewDidPasteGifImageWithURL(this, board.image(), *url);
        } else if (d) {
            d->emojiTextViewDidPasteImage(this, board.image());
        }
    } else if (board.hasURLs()) {
        std::string s = board.string();
        if (s.empty()) s = board.URL().value_or("");
        if (d) d->emojiTextViewDidPasteText(this, s);
        insertText(s);
    }
}

bool HXEmojiTextKitView::replaceRangeWithText(NSRange range, const std::string& text) {
    if (!isEditable()) return false;
    NSRange r = UITextEditing::clampedRange(textStorage().string(), range);
    const std::u16string& units = textStorage().utf16();
    if (!fitsWithinLimit(emojiKeptByEdit(*emoji_, r), units, r, NSString::toUTF16(text))) return false;
    if (emoji_->empty() || r.length == 0 || !containsPlaceholder(units, r)) {
        if (!UITextView::replaceRangeWithText(r, text)) return false;
        ++acceptedEdits_;
        return true;
    }
    // The emoji of the replaced placeholders go first; a refused edit gets them back.
    HXEmojiList listed = *emoji_;
    auto views = emojiViewCache_;
    maybeDeleteEmojiInRange(r);
    if (UITextView::replaceRangeWithText(r, text)) {
        ++acceptedEdits_;
        return true;
    }
    *emoji_ = std::move(listed);
    emojiViewCache_ = std::move(views);
    return false;
}

void HXEmojiTextKitView::insertText(const std::string& text) {
    // The selection or marked text it replaces takes its emoji along (replaceRangeWithText).
    UITextView::insertText(text);
    maybeUpdateEmojiCharacterIndexes();
    updateAttributes();
    setNeedsLayout();
}

void HXEmojiTextKitView::deleteBackward() {
    // The whole character before the caret, the selection or the marked text, with its emoji.
    UITextView::deleteBackward();
    maybeUpdateEmojiCharacterIndexes();
    updateAttributes();
    setNeedsLayout();
}

void HXEmojiTextKitView::cut() {
    UITextView::cut();
    maybeUpdateEmojiCharacterIndexes();
    updateAttributes();
    setNeedsLayout();
}

void HXEmojiTextKitView::setMarkedTextSelectedRange(const std::string& markedText, NSRange selectedRange) {
    if (!isEditable()) return;
    // A composition replaces the marked text, or the selection the first time: their emoji go.
    NSRange r = markedRange().location != NSNotFound ? markedRange() : this->selectedRange();
    if (r.location == NSNotFound) r = {textStorage().length(), 0};
    r = UITextEditing::clampedRange(textStorage().string(), r);
    if (!fitsWithinLimit(emojiKeptByEdit(*emoji_, r), textStorage().utf16(), r, NSString::toUTF16(markedText))) return;
    maybeDeleteEmojiInRange(r);
    UITextView::setMarkedTextSelectedRange(markedText, selectedRange);
    maybeUpdateEmojiCharacterIndexes();
    updateAttributes();
    setNeedsLayout();
}

void HXEmojiTextKitView::setText(const std::string& text) {
    UITextView::setText(text);
    clearAllEmoji();
    setNeedsLayout();
}

void HXEmojiTextKitView::setTextInputView(const std::shared_ptr<UIView>& view) { inputView = view; }

void HXEmojiTextKitView::setFont(const UIFont& font) {
    UITextView::setFont(font);
    if (!paragraphStyle_) {
        NSParagraphStyle style = NSParagraphStyle::defaultParagraphStyle();
        style.minimumLineHeight = font.ascender() - font.descender();
        style.maximumLineHeight = style.minimumLineHeight;
        paragraphStyle_ = style;
    }
    // Typed text takes the style as well, so that typing does not change the text twice.
    NSAttributes typing = typingAttributes();
    typing[NSParagraphStyleAttributeName] = *paragraphStyle_;
    setTypingAttributes(typing);
}

bool HXEmojiTextKitView::attributesAreUpToDate() const {
    // The paragraph style over the whole text, and the kerning on exactly the emoji's characters.
    const NSTextStorage& storage = textStorage();
    const double kern = std::floor(font().pointSize()) * 0.8;
    std::vector<NSUInteger> kerned;
    for (auto& e : *emoji_) {
        NSUInteger i = static_cast<NSUInteger>(std::max<int>(0, e->characterIndexValue()));
        if (i + 1 <= storage.length()) kerned.push_back(i);
    }
    std::sort(kerned.begin(), kerned.end());
    kerned.erase(std::unique(kerned.begin(), kerned.end()), kerned.end());
    auto next = kerned.begin();
    NSUInteger at = 0;
    for (const auto& run : storage.runs()) {
        const auto* style = attributeValue<NSParagraphStyle>(run.attributes, NSParagraphStyleAttributeName);
        if (paragraphStyle_ ? !(style && *style == *paragraphStyle_) : style != nullptr) return false;
        auto k = numberAttribute(run.attributes, NSKernAttributeName);
        for (NSUInteger i = at; i < at + run.length; ++i) {
            bool shouldKern = next != kerned.end() && *next == i;
            if (shouldKern) ++next;
            if (shouldKern ? !(k && *k == kern) : k.has_value()) return false;
        }
        at += run.length;
    }
    return next == kerned.end();
}

void HXEmojiTextKitView::updateAttributes() {
    // Most edits leave them as they are: nothing to build then.
    if (attributesAreUpToDate()) return;
    NSMutableAttributedString text(attributedText());
    NSRange all{0, text.length()};
    text.removeAttributeRange(NSKernAttributeName, all);
    text.removeAttributeRange(NSParagraphStyleAttributeName, all);
    if (paragraphStyle_) text.addAttributeValueRange(NSParagraphStyleAttributeName, *paragraphStyle_, all);
    double kern = std::floor(font().pointSize()) * 0.8;
    for (auto& e : *emoji_) {
        NSUInteger i = static_cast<NSUInteger>(std::max<int>(0, e->characterIndexValue()));
        if (i + 1 <= text.length()) text.addAttributeValueRange(NSKernAttributeName, kern, {i, 1});
    }
    if (text == textStorage()) return;   // nothing changed: no new layout
    NSRange selection = selectedRange();
    NSRange marked = markedRange();
    textStorage().setAttributedString(text);
    textStorageChanged();
    setSelectedRange(selection);
    if (marked.location != NSNotFound) restoreMarkedRange(marked);
}

void HXEmojiTextKitView::updateEmojiLayout() {
    // Every emoji's image view over its placeholder, and no other marked view. A view already in
    // place only moves: taking every view off and adding it again would make each layout pass
    // redraw the screen under all of them.
    std::set<UIView*> listed;
    double side = HXEmojiManager::sharedEmoji().preferredEmojiSize().width;
    auto manager = layoutManager();
    for (auto& e : *emoji_) {
        NSUInteger i = static_cast<NSUInteger>(std::max<int>(0, e->characterIndexValue()));
        CGRect r = manager->boundingRectForGlyphRangeInTextContainer(manager->glyphRangeForCharacterRange({i, 1}), textContainer().get());
        auto& view = emojiViewCache_[e->objectID()];
        if (!view) view = UIImageView::createWithImage(pictureAtSize(*e, side));
        view->setFrame(CGRectMake(r.origin.x, r.origin.y + side * 0.5, side, side));
        view->setTag(kEmojiImageViewTag);
        if (view->superview().get() != this) addSubview(view);
        listed.insert(view.get());
    }
    auto old = subviews();
    for (auto& v : old)
        if (v->tag() == kEmojiImageViewTag && !listed.count(v.get())) v->removeFromSuperview();
}

void HXEmojiTextKitView::layoutSubviews() {
    UITextView::layoutSubviews();
    updateEmojiLayout();
}

bool HXEmojiTextKitView::becomeFirstResponder() {
    setSelectedRange(lastSelectedRange_);
    bool ok = UITextView::becomeFirstResponder();
    std::weak_ptr<HXEmojiTextKitView> weak = sharedAs<HXEmojiTextKitView>();
    DispatchQueue::main()->after(kCaretReshowDelay, [weak, ok] {
        auto self = weak.lock();
        if (!self || !ok) return;
        self->hideCursor_ = false;
        self->setNeedsLayout();
        self->textStorageChanged();
    });
    return ok;
}

bool HXEmojiTextKitView::resignFirstResponder() {
    lastSelectedRange_ = selectedRange();
    setSelectedRange({NSNotFound, 0});
    bool ok = UITextView::resignFirstResponder();
    hideCursor_ = true;
    return ok;
}

CGRect HXEmojiTextKitView::caretRectForPosition(const std::shared_ptr<UITextPosition>& position) {
    if (hideCursor_) return CGRectZero;
    return UITextView::caretRectForPosition(position);
}
