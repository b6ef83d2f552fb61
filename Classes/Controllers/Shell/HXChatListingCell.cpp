#include "Classes/Controllers/Shell/HXChatListingCell.h"

#include "Classes/Views/UIFont+HXAdditions.h"
#include "Platform/UIKit/UIColor.h"

#include <mutex>

namespace {

std::mutex& resourcesMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const HXChatListingCell::Resources>& slot() {
    static auto* s = new std::shared_ptr<const HXChatListingCell::Resources>();
    return *s;
}

std::shared_ptr<const HXChatListingCell::Resources> makeResources() {
    auto r = std::make_shared<HXChatListingCell::Resources>();
    r->messageFont = UIFontHXAdditions::preferredFontForMessageText();
    const CGFloat size = r->messageFont.pointSize();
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

}  // namespace

void HXChatListingCell::resetPreferredFonts() {
    auto fresh = makeResources();
    std::lock_guard<std::mutex> guard(resourcesMutex());
    slot() = std::move(fresh);
}

std::shared_ptr<const HXChatListingCell::Resources> HXChatListingCell::resources() {
    std::lock_guard<std::mutex> guard(resourcesMutex());
    if (!slot()) slot() = makeResources();
    return slot();
}
