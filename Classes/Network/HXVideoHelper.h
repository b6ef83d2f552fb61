#pragma once
// The still image that stands for a video until its upload is done: the first frame, upright.

#include <memory>
#include <string>

class UIImage;

class HXVideoHelper {
public:
    static std::shared_ptr<UIImage> thumbnailForVideoAtURL(const std::string& fileURLOrPath);
};
