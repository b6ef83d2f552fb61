/*
 * Fills, colours and lays out one conversation row. The constructor creates every subview once;
 * setChat then writes the texts, the avatar and the blurb and asks for a layout, and
 * layoutSubviews settles frames and visibility from the stored chat. The blurb takes its font and
 * colour from the hidden detail label through detailAttributes, at the moment it is built. Fonts
 * and colours live in one shared set behind a mutex: a cell holds the set it was constructed with,
 * while heightForChat asks for the current one on each call.
 */
#include "Classes/Controllers/Shell/HXChatListingCell.h"

#include "Classes/Emoji/HXEmojiManager.h"
#include "Classes/Emoji/HXEmojiRenderView.h"
#include "Classes/Foundation/NSString+HXAdditions.h"
#include "Classes/Model/HXChat.h"
#include "Classes/Model/HXEmoji.h"
#include "Classes/Model/HXMessage.h"
#include "Classes/Views/HXImageView.h"
#include "Classes/Views/HXUnreadLabel.h"
#include "Classes/Views/NSObject+HXAdditions.h"
#include "Classes/Views/UIFont+HXAdditions.h"
#include "Classes/Views/UIImage+HXAdditions.h"
#include "Classes/Views/UIImage+PDFImageCreation.h"
#include "Platform/Foundation/NSLocalizedString.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Text/NSStringDrawing.h"
#include "Platform/UIKit/UIColor.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"
#include "Platform/UIKit/UIScreen.h"

#include <cmath>
#include <mutex>

namespace {

// A function-local static is constructed on first use, so a call made during another file's static
// initialisation still finds a working mutex.
std::mutex& resourcesMutex() {
    static std::mutex m;
    return m;
}

// The pointer is allocated once and never deleted, so it stays usable while other statics are
// being destroyed at exit. Callers must hold resourcesMutex for as long as they use the reference.
std::shared_ptr<const HXChatListingCell::Resources>& slot() {
    static auto* s = new std::shared_ptr<const HXChatListingCell::Resources>();
    return *s;
}

// Builds a complete set without touching the slot or the mutex, so it can run with or without the
// lock held. With a message font of 16 points the name font is 16, the detail font 14 and the line
// height 16 x 1.425 = 22.8. Minimum and maximum are equal, so tall glyphs cannot stretch a line.
std::shared_ptr<const HXChatListingCell::Resources> makeResources() {
    auto r = std::make_shared<HXChatListingCell::Resources>();
    r->messageFont = UIFontHXAdditions::preferredFontForMessageText();
    const CGFloat size = r->messageFont.pointSize();
    // A lookup by font name can come back empty, so the bold system font of the same size stands
    // in and the name stays heavier than the blurb.
    r->nameFont = UIFont::fontWithNameSize("HelveticaNeue-Medium", size).value_or(UIFont::boldSystemFontOfSize(size));
    r->detailFont = UIFont::fontWithNameSize(r->messageFont.fontName(), size - 2).value_or(r->messageFont.fontWithSize(size - 2));
    r->paragraphStyle.minimumLineHeight = size * HXChatListingCell::kLineHeightFactor;
    r->paragraphStyle.maximumLineHeight = size * HXChatListingCell::kLineHeightFactor;
    r->dateColor = UIColor::colorWithWhiteAlpha(0.5, 1.0);
    r->dateHighlightedColor = UIColor::whiteColor();
    r->detailColor = UIColor::colorWithWhiteAlpha(1.0, 0.5);
    r->detailHighlightedColor = UIColor::whiteColor();
    return r;
}

double screenScale() {
    // A scale of zero or less becomes 1, so the rasterization scale set from it is positive.
    double s = UIScreen::mainScreen()->scale();
    return s > 0 ? s : 1.0;
}

// One short line of text used only for measuring: heightForChat puts it in place of an empty name
// or detail and also caps the detail's height with it.
const std::string kPlaceholderSample = "X y";

// The blurb of a last message that is not plain text: the key of its kind, or none for text.
std::optional<std::string> blurbKeyForMessage(HXMessage& message) {
    // The first match wins, so the order matters: a photo post that also carries a location reads
    // as a photo. These tests run before the text is looked at, so a photo with a caption still
    // gets the photo blurb.
    if (message.isPhotoPost() || message.isPhotoLink()) return "someone-posted-a-photo-blurb";
    if (message.hasVideoValue() || message.isWebVideoPost()) return "someone-posted-a-video-blurb";
    if (message.isGeneralLink()) return "someone-posted-a-link-blurb";
    if (message.hasLocationValue()) return "someone-shared-location-blurb";
    if (message.isTwitterPost()) return "someone-posted-a-tweet-blurb";
    // No key tells setChat to show the message's own text. A missing or empty text of no known
    // kind falls through to the general key, so the blurb is not left blank.
    if (!message.message().value_or("").empty()) return std::nullopt;
    return "someone-sent-a-message";
}

}  // namespace

void HXChatListingCell::resetPreferredFonts() {
    // The set is made before the lock is taken, so the mutex covers just the swap. Cells that hold
    // the old set keep it alive and keep using it; they do not pick up the new fonts.
    auto fresh = makeResources();
    std::lock_guard<std::mutex> guard(resourcesMutex());
    slot() = std::move(fresh);
}

std::shared_ptr<const HXChatListingCell::Resources> HXChatListingCell::resources() {
    // Returns a shared_ptr copied under the lock, so a reset on another thread cannot free the set
    // while the caller reads it. The first set is also made under the lock, which stops two first
    // callers from building two. makeResources must therefore not call resources(): std::mutex is
    // not recursive.
    std::lock_guard<std::mutex> guard(resourcesMutex());
    if (!slot()) slot() = makeResources();
    return slot();
}

std::shared_ptr<HXChatListingCell> HXChatListingCell::initWithStyleReuseIdentifier(UITableViewCellStyle style,
                                                                                  const std::string& reuseIdentifier) {
    return std::make_shared<HXChatListingCell>(style, reuseIdentifier);
}

HXChatListingCell::HXChatListingCell(UITableViewCellStyle style, const std::string& reuseIdentifier)
    : HXBaseCell(style, reuseIdentifier), resources_(resources()) {
    // The reference stays valid because resources_ owns the set for the life of the cell.
    const auto& r = *resources_;
    if (NSObjectHXAdditions::isIOS7OrHigher()) separatorInset = UIEdgeInsets{0, 0, 0, 0};
    layer()->setShouldRasterize(false);
    setBackgroundColor(UIColor::clearColor());
    setupForDarkBackground();
    auto background = UIView::create(bounds());
    background->setBackgroundColor(UIColor::colorWithRedGreenBlueAlpha(0.224, 0.259, 0.278, 1.0));
    setBackgroundView(background);

    textLabel()->setFont(UIFont::fontWithNameSize("HelveticaNeue-Medium", r.messageFont.pointSize())
                             .value_or(UIFont::boldSystemFontOfSize(r.messageFont.pointSize())));
    textLabel()->setBackgroundColor(UIColor::clearColor());
    if (auto detail = detailTextLabel()) {
        // Never shows text: it is where the blurb takes its font and colour from.
        detail->setFont(r.detailFont);
        detail->setTextColor(r.detailColor);
        detail->setTextAlignment(NSTextAlignmentLeft);
        detail->setLineBreakMode(NSLineBreakByWordWrapping);
        detail->setNumberOfLines(10);
        detail->setHidden(true);
    }

    avatarView_ = HXImageView::create({{10, 10}, {40, 40}});
    avatarView_->setImageViewType(4);
    contentView()->addSubview(avatarView_);

    // Added after the avatar, so it is drawn on top of it. Both get the same 40-point frame in
    // layoutSubviews, and the centre content mode keeps the 26-point image at its own size, 7
    // points in from each side.
    mutedView_ = UIImageView::createWithImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "muteOn.pdf", CGSizeMake(26, 26), UIColor::whiteColor()));
    mutedView_->setContentMode(UIViewContentModeCenter);
    mutedView_->setHidden(true);
    contentView()->addSubview(mutedView_);

    // Starts with an empty frame because its place depends on the height of the name, which only
    // layoutSubviews knows.
    emojiDetailLabel_ = HXEmojiRenderView::initWithFrame(CGRectZero);
    emojiDetailLabel_->setSingleLine(true);
    emojiDetailLabel_->setBackgroundColor(UIColor::clearColor());
    emojiDetailLabel_->setOpaque(false);
    emojiDetailLabel_->setDefaultFont(r.messageFont);
    contentView()->addSubview(emojiDetailLabel_);

    topDetailLabel_ = UILabel::create();
    topDetailLabel_->setBackgroundColor(UIColor::clearColor());
    topDetailLabel_->setFont(NSObjectHXAdditions::isIOS7OrHigher() ? UIFont::preferredFontForTextStyle(UIFontTextStyleFootnote)
                                                                   : UIFont::systemFontOfSize(13));
    topDetailLabel_->setTextColor(r.dateColor);
    // The label's layer is cached as a bitmap. A layer's rasterization scale is 1 by default, so
    // without the next line the text would look blurred on a high-resolution screen.
    topDetailLabel_->layer()->setShouldRasterize(true);
    topDetailLabel_->layer()->setRasterizationScale(screenScale());
    contentView()->addSubview(topDetailLabel_);

    unreadLabel_ = HXUnreadLabel::create();
    unreadLabel_->setFont(UIFont::boldSystemFontOfSize(12));
    unreadLabel_->minEdgeSize = 17;
    unreadLabel_->setHidden(true);
    contentView()->addSubview(unreadLabel_);

    errorView_ = UIImageView::createWithImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColorAndShadowColorShadowTop(
        "error.pdf", CGSizeMake(18, 18), UIColor::colorWithRedGreenBlueAlpha(0.988, 0.675, 0.153, 1.0),
        UIColor::colorWithWhiteAlpha(0.1, 0.6), false));
    // This is the only place the mark is sized. layoutSubviews reads the size back from the frame,
    // both to reserve room beside the name and to place the mark.
    errorView_->sizeToFit();
    errorView_->setHidden(true);
    contentView()->addSubview(errorView_);

    // The icon is a square as high as the name's point size, so the name font has to be set before
    // this line.
    CGFloat side = textLabel()->font().pointSize();
    dmView_ = UIImageView::createWithImage(UIImagePDFImageCreation::maskedImageFromPDFNamedAtSizeWithColor(
        "contacts.pdf", CGSizeMake(side, side), UIColor::colorWithRedGreenBlueAlpha(213 / 255.0, 212 / 255.0, 207 / 255.0, 1.0)));
    dmView_->setFrame({{0, 0}, {side, side}});
    dmView_->setHidden(true);
    contentView()->addSubview(dmView_);
}

CGFloat HXChatListingCell::blurbWidth() { return NSObjectHXAdditions::isIPad() ? 190 : 210; }

CGFloat HXChatListingCell::heightForDetailTextFontLineBreakMode(const std::optional<std::string>& text, const UIFont& font,
                                                                NSLineBreakMode mode) {
    if (!text || text->empty()) return 0;
    // A bound of 0 is read as no limit, so long names and details measure every line.
    CGSize size = NSStringDrawing::sizeWithFontConstrainedToSize(*text, font, CGSizeMake(blurbWidth(), 100000), mode);
    return std::ceil(size.height);
}

// Works without a cell, so a table can ask before any row exists. A null chat, or one without name
// and detail, is measured with the sample text and gets the height of a one-line row. If a line of
// detail measures 20 and the name wraps to 48, the row is 20 + 48 + 20 = 88.
CGFloat HXChatListingCell::heightForChat(const std::shared_ptr<HXChat>& chat) {
    auto r = resources();
    std::optional<std::string> detail = chat ? chat->detail() : std::nullopt;
    std::optional<std::string> name = chat ? chat->name() : std::nullopt;
    if (!detail || detail->empty()) detail = kPlaceholderSample;
    if (!name || name->empty()) name = kPlaceholderSample;
    // The name is measured 4 points larger than the constructor sets it on the label: with a
    // 16-point message font it is measured at 20 and drawn at 16. A change to either size alters
    // the spare room in the row.
    UIFont nameFont = UIFont::fontWithNameSize("HelveticaNeue-Medium", r->messageFont.pointSize() + 4)
                          .value_or(UIFont::boldSystemFontOfSize(r->messageFont.pointSize() + 4));
    // The blurb is drawn on one line, so the detail counts one line however long it is (measured
    // whole it left a blank band under the blurb of every long last message); the name wraps and
    // counts every line.
    CGFloat detailHeight = heightForDetailTextFontLineBreakMode(detail, r->messageFont, NSLineBreakByWordWrapping);
    if (detailHeight > 0) {
        detailHeight = std::min(detailHeight, heightForDetailTextFontLineBreakMode(kPlaceholderSample, r->messageFont,
                                                                                   NSLineBreakByWordWrapping));
    }
    // Of the extra 20 points, layoutSubviews uses 10 above the name.
    return detailHeight + heightForDetailTextFontLineBreakMode(name, nameFont, NSLineBreakByWordWrapping) + 20;
}

// Takes a snapshot of the hidden detail label's colour and font, falling back to the shared set if
// the cell style has no such label. The colour is stored under both the UIKit and the Core Text
// key, as each way of drawing text looks up its own.
NSAttributes HXChatListingCell::detailAttributes() {
    auto detail = detailTextLabel();
    NSAttributes attributes;
    UIColorPtr color = detail && detail->textColor() ? detail->textColor() : resources_->detailColor;
    attributes[NSForegroundColorAttributeName] = color->CGColor();
    attributes[kCTForegroundColorAttributeName] = color->CGColor();
    attributes[NSFontAttributeName] = detail ? detail->font() : resources_->detailFont;
    attributes[NSParagraphStyleAttributeName] = resources_->paragraphStyle;
    return attributes;
}

void HXChatListingCell::setDetailString(const std::string& text) {
    // No emoji and no placeholder are passed, so any the previous blurb had are replaced along
    // with its text.
    showBlurb(NSAttributedString(text, detailAttributes()), {}, std::nullopt);
}

void HXChatListingCell::showBlurb(const NSAttributedString& text, const std::vector<std::shared_ptr<HXEmoji>>& emoji,
                                  const std::optional<std::string>& placeholder) {
    emojiDetailLabel_->setAttributedStringWithEmojiAndEmojiPlaceholder(text, emoji, placeholder);
}

std::string HXChatListingCell::blurbText() const {
    const auto& text = emojiDetailLabel_->attributedString();
    return text ? text->string() : std::string();
}

// The blurb has a fixed precedence: a sending error, then the last message, then the chat's
// detail, then the new-group text if there is no last message id. A chat with an id but neither
// message nor detail leaves the blurb as it stood. A null chat is stored, but nothing else changes
// and no layout is requested.
void HXChatListingCell::setChat(const std::shared_ptr<HXChat>& chat) {
    chat_ = chat;
    if (!chat) return;
    textLabel()->setText(chat->name().value_or(""));
    if (chat->hasErrorsValue()) {
        setDetailString(NSLocalizedString("error-sending-message"));
    } else if (auto message = chat->lastMessage()) {
        if (auto key = blurbKeyForMessage(*message)) {
            // The sender's name is an argument of the text, never its format.
            std::string first = NSStringHXAdditions::firstName(message->name().value_or(""));
            setDetailString(NSString::stringWithFormat(NSLocalizedString(*key), first));
        } else {
            NSMutableAttributedString text(message->attributedChatText());
            NSAttributes attributes = detailAttributes();
            NSRange all{0, text.length()};
            // These three attributes are laid over the whole text, replacing what the message
            // brought. The Core Text colour is left out here because it must be decided run by run
            // below.
            for (const char* name : {NSForegroundColorAttributeName, NSFontAttributeName, NSParagraphStyleAttributeName})
                text.addAttributeValueRange(name, attributes[name], all);
            // The emoji boxes stay clear: their colour is not the blurb's.
            text.enumerateAttributeInRange(kCTForegroundColorAttributeName, all,
                                           [&](const NSAttributeValue* value, NSRange range, bool&) {
                                               // A run with no colour, or with a visible one, is
                                               // repainted in the blurb colour; a run whose alpha
                                               // is 0 is left alone. Painting the whole range at
                                               // once would make the boxes behind the emoji
                                               // visible.
                                               auto* c = value ? std::get_if<CGColor>(value) : nullptr;
                                               if (!c || c->alpha() > 0)
                                                   text.addAttributeValueRange(kCTForegroundColorAttributeName,
                                                                               attributes[kCTForegroundColorAttributeName], range);
                                           });
            auto placeholder = message->emojiPlaceholder();
            // Without a placeholder the styled text is shown as it is; the emoji formatting needs
            // one to find the places where emoji go.
            NSAttributedString shown = text;
            if (placeholder) {
                shown = HXEmojiRenderView::emojiFormattedAttributedStringForAttributedStringAndEmojiAndEmojiPlaceholderWithEmojiSize(
                    text, message->emoji(), *placeholder, HXEmojiManager::sharedEmoji().preferredEmojiSize());
            }
            showBlurb(shown, message->sortedEmoji(), placeholder);
        }
    } else if (auto detail = chat->detail(); detail && !detail->empty()) {
        setDetailString(*detail);
    } else if (!chat->lastMessageId()) {
        setDetailString(NSLocalizedString("new-group-tray-placeholder"));
    }

    if (chat->isGroupInOfficeMode()) topDetailLabel_->setText(NSLocalizedString("office-mode-label"));
    std::string avatar = chat->avatarUrl() ? NSStringHXAdditions::previewPhotoUrl(*chat->avatarUrl()) : std::string();
    avatarView_->setImageWithURLStringPlaceholderImageName(avatar, UIImageHXAdditions::defaultAvatarName());
    long long unread = chat->unreadCountValue();
    // A count of zero or less gives an empty text, and layoutSubviews hides the badge on the same
    // condition.
    unreadLabel_->setText(unread > 0 ? NSString::stringWithFormat("%lld", unread) : std::string());
    updateDateColor();
    updateDetailColor();
    // The name's height, the badge's width and which marks are shown all depend on what was just
    // set, so the frames have to be worked out again.
    setNeedsLayout();
}

void HXChatListingCell::updateDateColor() {
    auto wanted = isActive() ? resources_->dateHighlightedColor : resources_->dateColor;
    auto current = topDetailLabel_->textColor();
    // Colours are compared by value rather than by pointer, and the label is touched only on a
    // real change, which saves redrawing its cached bitmap.
    if (!current || !(current->CGColor() == wanted->CGColor())) topDetailLabel_->setTextColor(wanted);
}

// This colours the hidden label, from which detailAttributes reads the colour when the next blurb
// is built.
void HXChatListingCell::updateDetailColor() {
    if (auto detail = detailTextLabel())
        detail->setTextColor(isActive() ? resources_->detailHighlightedColor : resources_->detailColor);
}

void HXChatListingCell::setSelectedAnimated(bool selected, bool animated) {
    // The comparison has to come before the base call, which takes over the new state. The colours
    // are updated after it, because isActive reads that state.
    if (selected != isSelected()) setNeedsDisplay();
    HXBaseCell::setSelectedAnimated(selected, animated);
    updateDateColor();
    updateDetailColor();
}

void HXChatListingCell::setHighlightedAnimated(bool highlighted, bool animated) {
    // Same order as in setSelectedAnimated. isActive is true for either state, so a row that loses
    // its highlight while still selected keeps the highlighted colours.
    if (highlighted != isHighlighted()) setNeedsDisplay();
    HXBaseCell::setHighlightedAnimated(highlighted, animated);
    updateDateColor();
    updateDetailColor();
}

// Runs top down, since later frames build on earlier ones: the avatar gives the left edge x, the
// name starts there or after the direct-chat icon, and the blurb and the tag are placed from the
// name's bottom edge. It also copes with a cell that has no chat yet, treating every flag as
// false.
void HXChatListingCell::layoutSubviews() {
    HXBaseCell::layoutSubviews();
    const CGFloat C = NSObjectHXAdditions::isIPad() ? 250 : 270;
    avatarView_->setFrame({{10, 10}, {40, 40}});
    mutedView_->setFrame({{10, 10}, {40, 40}});
    bool muted = chat_ && chat_->isMutedGroup();
    mutedView_->setHidden(!muted);
    avatarView_->setAlpha(muted ? 0.5 : 1.0);

    bool office = chat_ && chat_->isGroupInOfficeMode();
    // hideTimestamp_ does not silence office mode: a group in that mode shows its tag either way.
    bool tagOff = hideTimestamp_ && !office;
    // The avatar ends at 50, so x is 60.
    CGFloat x = CGRectGetMaxX(avatarView_->frame()) + 10;
    CGFloat reserve = tagOff ? 0 : topDetailLabel_->frame().size.width + 10;
    CGFloat nameX = x;
    if (chat_ && chat_->isDirectMessage()) {
        CGSize icon = dmView_->image() ? dmView_->image()->size() : dmView_->frame().size;
        dmView_->setFrame({{x, 10}, icon});
        dmView_->setHidden(false);
        // Only the name moves over for the icon: one 16 points wide puts it at 60 + 16 + 5 = 81,
        // while the blurb below stays at x.
        nameX = x + icon.width + 5;
    } else {
        dmView_->setHidden(true);
    }
    bool errors = chat_ && chat_->hasErrorsValue();
    // The error mark takes the tag's place, so its width replaces the tag's in the reserve instead
    // of adding to it.
    if (errors) reserve = errorView_->frame().size.width + 10;

    auto name = textLabel();
    // A name that fits the measuring width on one line is one line high: the label's own line
    // (which the base layout measured and the label draws) gives that height without laying the
    // name out once more.
    CGFloat nameHeight = 0;
    CGSize oneLine = name->numberOfLines() == 1 ? name->sizeThatFits(CGSizeZero) : CGSizeZero;
    if (oneLine.height > 0 && oneLine.width <= blurbWidth()) nameHeight = oneLine.height;
    else nameHeight = heightForDetailTextFontLineBreakMode(name->text(), name->font(), name->lineBreakMode());
    // On a phone without indents, with the name at 60 and an error mark 18 points wide, the
    // reserve is 28 and the name gets 270 - 60 - 28 = 182 points.
    name->setFrame({{nameX, 10}, {C - leftIndent() - rightIndent() - nameX - reserve, nameHeight}});
    UIFont blurbFont = emojiDetailLabel_->defaultFont().value_or(resources_->messageFont);
    // The name's frame must be set first, as the blurb starts where it ends. The height follows
    // the font: an ascender of 15 gives 30 points.
    emojiDetailLabel_->setFrame({{x, CGRectGetMaxY(name->frame())}, {blurbWidth(), 2 * blurbFont.ascender()}});

    if (chat_ && chat_->unreadCountValue() > 0) {
        unreadLabel_->sizeToFit();
        CGRect f = unreadLabel_->frame();
        // Sized to its text first, then placed at 50 - 11 = 39 across and 4 down, so it overlaps
        // the avatar's top right corner.
        f.origin = CGPointMake(CGRectGetMaxX(avatarView_->frame()) - 11, 4);
        unreadLabel_->setFrame(f);
        unreadLabel_->setHidden(false);
    } else {
        unreadLabel_->setHidden(true);
    }

    if (errors) {
        CGSize e = errorView_->frame().size;
        // Placed from the real width of the row, unlike the tag, which is placed from C. In a row
        // 320 points wide without indents, a mark 18 wide starts at 320 - 18 - 10 = 292.
        errorView_->setFrame({{bounds().size.width - rightIndent() - e.width - 10, 10}, e});
        errorView_->setHidden(false);
        topDetailLabel_->setHidden(true);
    } else {
        errorView_->setHidden(true);
        if (tagOff) {
            topDetailLabel_->setHidden(true);
        } else {
            topDetailLabel_->setHidden(false);
            topDetailLabel_->sizeToFit();
            CGSize t = topDetailLabel_->frame().size;
            // The tag's right edge sits 10 points inside C and its bottom lines up with the
            // name's: on a phone a tag 40 wide starts at 220. The size must be read after
            // sizeToFit.
            topDetailLabel_->setFrame({{C - 10 - t.width, CGRectGetMaxY(name->frame()) - t.height}, t});
        }
    }
}

void HXChatListingCell::prepareForReuse() {
    HXBaseCell::prepareForReuse();
    // The plain and the attributed text are both emptied, and the blurb and avatar below as well,
    // so the next conversation does not start out with this one's content.
    textLabel()->setText("");
    textLabel()->setAttributedText(std::nullopt);
    if (auto detail = detailTextLabel()) {
        detail->setText("");
        detail->setAttributedText(std::nullopt);
    }
    // With no attributed string set, blurbText gives an empty string until the next setChat.
    emojiDetailLabel_->setAttributedStringWithEmojiAndEmojiPlaceholder(std::nullopt, {}, std::nullopt);
    updateDetailColor();
    updateDateColor();
    avatarView_->clear();
}
