/*
 * Reads the frame at time 0 of a video file and wraps it as an image, or logs the reason and
 * returns null.
 */
#include "Classes/Network/HXVideoHelper.h"

#include "Platform/Foundation/Log.h"
#include "Platform/Media/Video.h"
#include "Platform/UIKit/UIImage.h"

std::shared_ptr<UIImage> HXVideoHelper::thumbnailForVideoAtURL(const std::string& fileURLOrPath) {
    std::string path = fileURLOrPath;
    if (path.rfind("file://", 0) == 0) path = path.substr(7);
    auto frame = Media::videoFrameAtTime(path, 0);
    if (!frame) {
        NSLog("HXGetThumbnailForVideoHelper ERROR %s", frame.detail().c_str());
        return nullptr;
    }
    return UIImage::imageWithBitmap(*frame);
}
