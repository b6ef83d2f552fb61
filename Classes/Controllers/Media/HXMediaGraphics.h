#pragma once
// The small pictures the media screens share, drawn once and kept: the video badges of tiles and
// strip items, the play button of viewer pages and the badge of a video that cannot play here.

#include <memory>
#include <string>

class UIImage;

namespace HXMediaGraphics {

// "videoAssetGraphic": a small film-camera badge on a dark corner patch.
std::shared_ptr<UIImage> videoAssetGraphic();
// "videoUploadGraphic": the camera badge alone, drawn on the duration strip.
std::shared_ptr<UIImage> videoUploadGraphic();
// "videoPlayButton": a white play triangle in a dark ring.
std::shared_ptr<UIImage> videoPlayButton();
// "anotherVideoUploadGraphic": a larger camera badge for a video that cannot be played here.
std::shared_ptr<UIImage> anotherVideoUploadGraphic();
// By name (the four above); none for any other name.
std::shared_ptr<UIImage> imageNamed(const std::string& name);
// "%d:%02d" of whole minutes and rounded seconds (75.4 s -> "1:15", 60 s -> "1:00").
std::string durationText(double seconds);

}  // namespace HXMediaGraphics
