#include "Classes/Emoji/HXEmojiTextKitView.h"

#include "Classes/Emoji/HXEmojiManager.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/UIKit/UIPasteboard.h"

#include <cmath>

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
        it->second->setImage(HXEmojiManager::sharedEmoji().emojiForEmojiObject(*e));
    }
}

void HXEmojiTextKitView::addEmoji(const std::shared_ptr<HXEmoji>& emoji) {
    if (!emoji) return;
    NSRange s = selectedRange();
    if (s.location == NSNotFound) s = {textStorage().length(), 0};
    // An index the emoji cannot carry is refused rather than wrapped.
    if (s.location > kMaximumCharacterIndex) return;
    emoji->setCharacterIndexValue(static_cast<std::int16_t>(s.location));
    insertText(kHXEmojiPlaceholder);
    for (auto& e : *emoji_)
        if (e->characterIndexValue() >= emoji->characterIndexValue()) e->setCharacterIndexValue(e->characterIndexValue() + 1);
    emoji_->push_back(emoji);
    sortByCharacterIndex(*emoji_);
    maybeUpdateEmojiCharacterIndexes();
    updateAttributes();
    setNeedsLayout();
}

void HXEmojiTextKitView::clearAllEmoji() {
    emoji_->clear();
    emojiViewCache_.clear();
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
        // Emoji past the largest index left the list: their image views go with them.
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
        std::optional<std::string> text;
        for (const std::string& type : UIPasteboard::UIPasteboardTypeListString()) {
            auto v = board.valueForPasteboardType(type);
            if (!v) continue;
            if (auto* s = std::get_if<std::string>(&*v)) text = *s;
            else if (auto* b = std::get_if<std::vector<std::uint8_t>>(&*v)) text = std::string(b->begin(), b->end());
            if (text) break;
        }
        if (!text) return;
        // Every placeholder of the text belongs to a listed emoji; pasted ones would pair wrongly.
        std::string clean = stringByRemovingPlaceholders(*text);
        if (d) d->emojiTextViewDidPasteText(this, clean);
        insertText(clean);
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

void HXEmojiTextKitView::insertText(const std::string& text) {
    NSRange s = selectedRange();
    if (markedRange().location != NSNotFound) maybeDeleteEmojiInRange(markedRange());
    else if (s.location != NSNotFound && s.length > 0) maybeDeleteEmojiInRange(s);
    UITextView::insertText(text);
    maybeUpdateEmojiCharacterIndexes();
    updateAttributes();
    setNeedsLayout();
}

void HXEmojiTextKitView::deleteBackward() {
    NSRange s = selectedRange();
    if (markedRange().location != NSNotFound && markedRange().length > 0) {
        maybeDeleteEmojiInRange(markedRange());
    } else if (s.location != NSNotFound && s.length > 0) {
        maybeDeleteEmojiInRange(s);
    } else if (s.location != NSNotFound && s.location > 0) {
        // The whole character before the caret, which a backspace removes.
        maybeDeleteEmojiInRange(UITextEditing::rangeForDeleteBackward(textStorage().string(), s));
    }
    UITextView::deleteBackward();
    maybeUpdateEmojiCharacterIndexes();
    updateAttributes();
    setNeedsLayout();
}

void HXEmojiTextKitView::setMarkedTextSelectedRange(const std::string& markedText, NSRange selectedRange) {
    // A composition replaces the selection the first time: its emoji go first.
    NSRange s = this->selectedRange();
    if (markedRange().location == NSNotFound && s.location != NSNotFound && s.length > 0) maybeDeleteEmojiInRange(s);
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

void HXEmojiTextKitView::updateAttributes() {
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
    auto old = subviews();
    for (auto& v : old)
        if (v->tag() == kEmojiImageViewTag) v->removeFromSuperview();
    double side = HXEmojiManager::sharedEmoji().preferredEmojiSize().width;
    auto manager = layoutManager();
    for (auto& e : *emoji_) {
        NSUInteger i = static_cast<NSUInteger>(std::max<int>(0, e->characterIndexValue()));
        CGRect r = manager->boundingRectForGlyphRangeInTextContainer(manager->glyphRangeForCharacterRange({i, 1}), textContainer().get());
        auto& view = emojiViewCache_[e->objectID()];
        if (!view) view = UIImageView::createWithImage(HXEmojiManager::sharedEmoji().emojiForEmojiObject(*e));
        view->setFrame(CGRectMake(r.origin.x, r.origin.y + side * 0.5, side, side));
        view->setTag(kEmojiImageViewTag);
        addSubview(view);
    }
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
