#pragma once
// The picture of one inline pack emoji, laid over its placeholder by HXEmojiRenderView and taken
// from (and given back to) the shared view reuse queue.

#include "Platform/UIKit/ReusableViewQueue.h"
#include "Platform/UIKit/UIImageView.h"

#include <memory>
#include <string>

class HXEmojiRenderImageView : public UIImageView, public ReusableView {
public:
    // The tag by which a render view finds its emoji pictures among its subviews.
    static constexpr NSInteger kMarkerTag = 3425432;

    HXEmojiRenderImageView();
    static std::shared_ptr<HXEmojiRenderImageView> initWithReuseIdentifier(const std::string& reuseIdentifier);
    void prepareForReuse() override;
};
