#pragma once
// Video files through FFmpeg (libavformat, libavcodec, libswscale, libswresample): what a file
// holds, the picture at a time (the first frame by default), upright by the track's rotation,
// and the export that prepares a picked video for sending.
//
// The export writes an MP4 with H.264 video and AAC audio. Debian's FFmpeg has both encoders
// (libx264 and FFmpeg's own aac); when an encoder is missing from the FFmpeg at hand, or the
// caller asks for no re-encoding, streams that MP4 can carry are copied as they are (a remux).
// Inputs are limited in size and duration, and only local files of the common containers are
// opened (MP4/QuickTime, Matroska/WebM, AVI, MPEG, FLV, Ogg): no network protocol and no playlist
// can make the demuxer read another file.

#include "Platform/Media/MediaTypes.h"

#include <functional>
#include <string>

namespace Media {

struct VideoInfo {
    double duration = 0;     // seconds
    int width = 0;           // as shown (after the rotation)
    int height = 0;
    int codedWidth = 0;      // as stored
    int codedHeight = 0;
    int rotation = 0;        // degrees clockwise the stored picture turns to be upright: 0, 90, 180, 270
    double frameRate = 0;
    bool hasAudio = false;
    std::string videoCodec;  // "h264", "mpeg4", ...
    std::string audioCodec;  // "aac", ... ; empty without audio
    std::string container;   // "mov,mp4,m4a,3gp,3g2,mj2", ...
};

struct VideoLimits {
    uint64_t maxBytes = 2ull * 1024 * 1024 * 1024;
    uint64_t maxPixels = 8192ull * 4320;
    double maxDuration = 4 * 3600.0;
};

MediaResult<VideoInfo> probeVideo(const std::string& path, const VideoLimits& limits = {});
// Whether the file is a video this layer reads (the photo library's test for saving one).
bool isPlayableVideo(const std::string& path);

// The picture shown at the time (seconds; the first frame for 0), turned upright, scaled down so
// that its longer side is at most maxPixelSize when that is positive.
MediaResult<Bitmap> videoFrameAtTime(const std::string& path, double seconds = 0, int maxPixelSize = 0,
                                     const VideoLimits& limits = {});

struct VideoEncoders {
    bool h264 = false;
    bool aac = false;
    std::string h264Name;   // "libx264", ...
};
VideoEncoders availableVideoEncoders();

struct VideoExportOptions {
    double maxDuration = 0;        // keep at most this many seconds from the start; 0 keeps all
    int maxPixelSize = 640;        // longer side of the output; 0 keeps the size (re-encoding only)
    int videoBitRate = 1'200'000;
    int audioBitRate = 128'000;
    bool reencode = true;          // false: copy the streams (a remux), cutting at maxDuration
};

struct VideoExportResult {
    bool reencoded = false;
    VideoInfo output;
};

// Writes the export to outputPath (replacing it only when the export succeeds). progress, when
// given, is called with 0..1 and may return false to cancel (the error is then Unsupported with
// the detail "cancelled" and no file is left behind).
MediaResult<VideoExportResult> exportVideoToMP4(const std::string& inputPath, const std::string& outputPath,
                                                const VideoExportOptions& options = {},
                                                const std::function<bool(double)>& progress = {},
                                                const VideoLimits& limits = {});

}  // namespace Media
