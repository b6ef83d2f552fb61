/*
 * Runs the video functions on freshly encoded clips and checks what they report, show and write.
 * Clips are red on the left and blue on the right, so the colour at a point reveals whether a
 * picture came out turned. Each test writes its files under the folder named by HUXLO_HOME and
 * uses its own file names. Sizes and durations follow from the arguments given to the clip writer
 * at 10 pictures per second.
 */
#include "Platform/Media/Video.h"

#include <gtest/gtest.h>

#include "Tests/Platform/Media/TestVideo.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Media;
using TestVideo::writeTestVideo;

namespace {

// The variable must be set before these tests run, since a std::string cannot be built from a null
// pointer.
std::string home() { return std::getenv("HUXLO_HOME"); }

// The wide limits leave room for lossy coding and colour conversion; green is not looked at.
bool reddish(const uint8_t* p) { return p[0] > 150 && p[2] < 110; }
bool bluish(const uint8_t* p) { return p[2] > 150 && p[0] < 110; }

}  // namespace

TEST(Video, ProbeReadsDurationSizeAndStreams) {
    std::string path = home() + "/clip.mov";
    ASSERT_TRUE(writeTestVideo(path, 64, 48, 20, 0, true));
    auto info = probeVideo(path);
    ASSERT_TRUE(info) << mediaErrorName(info.error()) << " " << info.detail();
    // 20 pictures make 2.0 seconds; the slack covers sound that ends on a whole block.
    EXPECT_NEAR(info->duration, 2.0, 0.15);
    EXPECT_EQ(info->width, 64);
    EXPECT_EQ(info->height, 48);
    EXPECT_EQ(info->rotation, 0);
    EXPECT_EQ(info->videoCodec, "mpeg4");
    EXPECT_TRUE(info->hasAudio);
    EXPECT_EQ(info->audioCodec, "aac");
    EXPECT_NEAR(info->frameRate, 10, 0.01);
    EXPECT_TRUE(isPlayableVideo(path));
}

TEST(Video, FirstFrameIsTheClipsPictureAndRotatedClipsComeUpright) {
    std::string path = home() + "/still.mov";
    ASSERT_TRUE(writeTestVideo(path, 64, 48, 5, 0, false));
    auto frame = videoFrameAtTime(path);
    ASSERT_TRUE(frame) << frame.detail();
    ASSERT_EQ(frame->width, 64);
    ASSERT_EQ(frame->height, 48);
    // Both points lie 24 pixels from the border at x = 32, out of reach of colour bleeding.
    EXPECT_TRUE(reddish(frame->pixel(8, 24)));
    EXPECT_TRUE(bluish(frame->pixel(56, 24)));

    // Tagged to be shown after a clockwise quarter turn: red comes to the top.
    std::string turned = home() + "/turned.mov";
    ASSERT_TRUE(writeTestVideo(turned, 64, 48, 5, 90, false));
    auto info = probeVideo(turned);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->rotation, 90);
    // The size is reported as shown, so a coded 64 x 48 with a quarter turn reads 48 x 64.
    EXPECT_EQ(info->width, 48);
    EXPECT_EQ(info->height, 64);
    // The limit applies to the longer side after turning: 48 x 64 becomes 24 x 32.
    auto upright = videoFrameAtTime(turned, 0, 32);
    ASSERT_TRUE(upright);
    ASSERT_EQ(upright->width, 24);
    ASSERT_EQ(upright->height, 32);
    EXPECT_TRUE(reddish(upright->pixel(12, 4)));
    EXPECT_TRUE(bluish(upright->pixel(12, 28)));

    // Picture 3 of the five in the unrotated clip; only success is checked.
    auto later = videoFrameAtTime(path, 0.3);
    ASSERT_TRUE(later);
}

TEST(Video, ExportMakesAnMP4WithH264AndAAC) {
    // Whether H.264 can be encoded depends on the FFmpeg build, so the checks that need it are
    // conditional below.
    VideoEncoders encoders = availableVideoEncoders();
    EXPECT_TRUE(encoders.aac);
    std::string in = home() + "/long.mov", out = home() + "/export.mp4";
    // 40 pictures last 4 seconds, twice the allowed duration, so the export has to cut.
    ASSERT_TRUE(writeTestVideo(in, 160, 120, 40, 90, true));
    VideoExportOptions options;
    options.maxDuration = 2.0;
    options.maxPixelSize = 80;
    double lastProgress = -1;
    bool rising = true;
    // Returning true lets the export go on. Starting from -1 accepts any first value from 0 up,
    // and repeated values still count as rising.
    auto result = exportVideoToMP4(in, out, options, [&](double p) {
        rising = rising && p >= lastProgress;
        lastProgress = p;
        return true;
    });
    ASSERT_TRUE(result) << mediaErrorName(result.error()) << " " << result.detail();
    EXPECT_TRUE(rising);
    EXPECT_EQ(lastProgress, 1.0);
    // The temporary file beside the target must be gone once the export succeeds.
    EXPECT_FALSE(std::filesystem::exists(out + ".part"));
    if (encoders.h264) {
        EXPECT_TRUE(result->reencoded);
        EXPECT_EQ(result->output.videoCodec, "h264");
        EXPECT_EQ(result->output.audioCodec, "aac");
        // The coded picture stays lying down, 160 x 120 halved to 80 x 60; the turn remains a tag.
        EXPECT_EQ(result->output.codedWidth, 80);
        EXPECT_EQ(result->output.codedHeight, 60);
    }
    EXPECT_EQ(result->output.rotation, 90);   // the tag travels with the picture
    EXPECT_NEAR(result->output.duration, 2.0, 0.25);
    auto frame = videoFrameAtTime(out);
    ASSERT_TRUE(frame);
    // Near the top of the upright picture, where the clockwise turn puts the red half.
    EXPECT_TRUE(reddish(frame->pixel(frame->width / 2, 6)));
}

TEST(Video, RemuxKeepsTheStreamsAndCancelLeavesNothing) {
    std::string in = home() + "/copy.mov", out = home() + "/copy.mp4";
    ASSERT_TRUE(writeTestVideo(in, 64, 48, 30, 0, true));
    VideoExportOptions copy;
    // Without re-encoding the codec stays MPEG-4, which tells a copy from an encoded result.
    copy.reencode = false;
    copy.maxDuration = 1.0;
    auto result = exportVideoToMP4(in, out, copy);
    ASSERT_TRUE(result) << result.detail();
    EXPECT_FALSE(result->reencoded);
    EXPECT_EQ(result->output.videoCodec, "mpeg4");
    EXPECT_TRUE(result->output.hasAudio);
    // A loose bound, but well under the 3 seconds of the source, so it still proves the cut.
    EXPECT_LT(result->output.duration, 1.6);

    std::string cancelled = home() + "/cancelled.mp4";
    // The callback refuses to go on, which must end the export with neither a finished nor a
    // partial file.
    auto stopped = exportVideoToMP4(in, cancelled, {}, [](double) { return false; });
    EXPECT_FALSE(stopped);
    EXPECT_EQ(stopped.detail(), "cancelled");
    EXPECT_FALSE(std::filesystem::exists(cancelled));
    EXPECT_FALSE(std::filesystem::exists(cancelled + ".part"));
}

TEST(Video, NonVideosAndDamagedFilesAreErrors) {
    std::string text = home() + "/page.mov";
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the probe opens it.
    std::ofstream(text) << "<html><body>not a video</body></html>";
    EXPECT_FALSE(probeVideo(text));
    EXPECT_FALSE(isPlayableVideo(text));
    EXPECT_FALSE(videoFrameAtTime(text));
    EXPECT_EQ(probeVideo(home() + "/missing.mov").error(), MediaError::FileUnreadable);

    // A playlist dressed as a video must not make the demuxer read the files it names.
    std::string clipPath = home() + "/inner.mov";
    // The inner clip is real and playable, so a failing playlist cannot be explained by a missing
    // file.
    ASSERT_TRUE(writeTestVideo(clipPath, 64, 48, 3, 0, false));
    std::string playlist = home() + "/playlist.mov";
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n" << clipPath
                            << "\n#EXT-X-ENDLIST\n";
    EXPECT_FALSE(probeVideo(playlist));
    std::string concat = home() + "/list.mov";
    std::ofstream(concat) << "ffconcat version 1.0\nfile '" << clipPath << "'\n";
    EXPECT_FALSE(probeVideo(concat));

    std::string clip = home() + "/cut.mov";
    ASSERT_TRUE(writeTestVideo(clip, 64, 48, 10, 0, false));
    auto size = std::filesystem::file_size(clip);
    std::filesystem::resize_file(clip, size / 3);
    auto info = probeVideo(clip);   // the index is at the end: the file no longer reads
    // Either step may be the one that fails: a probe that still succeeds is accepted as long as no
    // picture can be read.
    EXPECT_FALSE(info && videoFrameAtTime(clip));

    VideoLimits small;
    small.maxBytes = 10;
    std::string ok = home() + "/ok.mov";
    ASSERT_TRUE(writeTestVideo(ok, 64, 48, 3, 0, false));
    EXPECT_EQ(probeVideo(ok, small).error(), MediaError::TooManyBytes);
    // Back to the defaults, so that the byte limit does not answer before the pixel limit. The
    // clip has 64 * 48 = 3072 pixels against 100 allowed.
    small = {};
    small.maxPixels = 100;
    EXPECT_EQ(probeVideo(ok, small).error(), MediaError::TooManyPixels);
}
