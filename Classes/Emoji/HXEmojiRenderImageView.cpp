/*
 * Supplies a transparent image view tagged with a marker so its owner can find it among subviews,
 * and drops the picture when prepared for reuse.
 */
#include "Classes/Emoji/HXEmojiRenderImageView.h"

HXEmojiRenderImageView::HXEmojiRenderImageView() : UIImageView(CGRectZero) {
    setBackgroundColor(UIColor::clearColor());
    setTag(kMarkerTag);
}

std::shared_ptr<HXEmojiRenderImageView> HXEmojiRenderImageView::initWithReuseIdentifier(const std::string& reuseIdentifier) {
    auto view = std::make_shared<HXEmojiRenderImageView>();
    view->setReuseIdentifier(reuseIdentifier);
    return view;
}

void HXEmojiRenderImageView::prepareForReuse() { setImage(nullptr); }
