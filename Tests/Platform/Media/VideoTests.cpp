#include "Platform/Media/Video.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Media;

namespace {

std::string home() { return std::getenv("HUXLO_HOME"); }

// Writes a short clip with FFmpeg's own MPEG-4 and AAC encoders: the left half of every picture
// is red, the right half blue, over `frames` frames at 10 per second, with an optional rotation
// tag and a sine tone.
bool writeTestVideo(const std::string& path, int width, int height, int frames, int rotation, bool audio) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mov", path.c_str()) < 0) return false;
    const AVCodec* vcodec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* v = avcodec_alloc_context3(vcodec);
    v->width = width;
    v->height = height;
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    v->time_base = {1, 10};
    v->framerate = {10, 1};
    v->bit_rate = 400000;
    v->gop_size = 5;
    if (out->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(v, vcodec, nullptr) < 0) return false;
    AVStream* vs = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(vs->codecpar, v);
    vs->time_base = v->time_base;
    if (rotation != 0) {
        auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(vs, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        av_display_rotation_set(matrix, rotation);   // setting counts clockwise, reading anticlockwise
    }
    AVCodecContext* a = nullptr;
    AVStream* as = nullptr;
    if (audio) {
        const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        a = avcodec_alloc_context3(acodec);
        a->sample_rate = 44100;
        a->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&a->ch_layout, 1);
        a->bit_rate = 64000;
        a->time_base = {1, 44100};
        if (out->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(a, acodec, nullptr) < 0) return false;
        as = avformat_new_stream(out, nullptr);
        avcodec_parameters_from_context(as->codecpar, a);
        as->time_base = a->time_base;
    }
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(out, nullptr) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    auto drain = [&](AVCodecContext* c, AVStream* s) {
        while (avcodec_receive_packet(c, packet) == 0) {
            av_packet_rescale_ts(packet, c->time_base, s->time_base);
            packet->stream_index = s->index;
            av_interleaved_write_frame(out, packet);
        }
    };
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    for (int i = 0; i < frames; ++i) {
        av_frame_make_writable(frame);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = x < width / 2 ? 82 : 41;
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                bool left = x < width / 4;
                frame->data[1][y * frame->linesize[1] + x] = left ? 90 : 240;    // Cb
                frame->data[2][y * frame->linesize[2] + x] = left ? 240 : 110;   // Cr
            }
        frame->pts = i;
        avcodec_send_frame(v, frame);
        drain(v, vs);
    }
    avcodec_send_frame(v, nullptr);
    drain(v, vs);
    if (audio) {
        AVFrame* samples = av_frame_alloc();
        samples->nb_samples = a->frame_size;
        samples->format = AV_SAMPLE_FMT_FLTP;
        samples->sample_rate = 44100;
        av_channel_layout_copy(&samples->ch_layout, &a->ch_layout);
        av_frame_get_buffer(samples, 0);
        int64_t total = static_cast<int64_t>(frames) * 4410, done = 0;
        while (done < total) {
            av_frame_make_writable(samples);
            auto* data = reinterpret_cast<float*>(samples->data[0]);
            for (int i = 0; i < samples->nb_samples; ++i) data[i] = 0.3f * std::sin(2 * M_PI * 440 * (done + i) / 44100.0);
            samples->pts = done;
            done += samples->nb_samples;
            avcodec_send_frame(a, samples);
            drain(a, as);
        }
        avcodec_send_frame(a, nullptr);
        drain(a, as);
        av_frame_free(&samples);
        avcodec_free_context(&a);
    }
    av_write_trailer(out);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&v);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return true;
}

bool reddish(const uint8_t* p) { return p[0] > 150 && p[2] < 110; }
bool bluish(const uint8_t* p) { return p[2] > 150 && p[0] < 110; }

}  // namespace

TEST(Video, ProbeReadsDurationSizeAndStreams) {
    std::string path = home() + "/clip.mov";
    ASSERT_TRUE(writeTestVideo(path, 64, 48, 20, 0, true));
    auto info = probeVideo(path);
    ASSERT_TRUE(info) << mediaErrorName(info.error()) << " " << info.detail();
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
    EXPECT_TRUE(reddish(frame->pixel(8, 24)));
    EXPECT_TRUE(bluish(frame->pixel(56, 24)));

    // Tagged to be shown after a clockwise quarter turn: red comes to the top.
    std::string turned = home() + "/turned.mov";
    ASSERT_TRUE(writeTestVideo(turned, 64, 48, 5, 90, false));
    auto info = probeVideo(turned);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->rotation, 90);
    EXPECT_EQ(info->width, 48);
    EXPECT_EQ(info->height, 64);
    auto upright = videoFrameAtTime(turned, 0, 32);
    ASSERT_TRUE(upright);
    ASSERT_EQ(upright->width, 24);
    ASSERT_EQ(upright->height, 32);
    EXPECT_TRUE(reddish(upright->pixel(12, 4)));
    EXPECT_TRUE(bluish(upright->pixel(12, 28)));

    auto later = videoFrameAtTime(path, 0.3);
    ASSERT_TRUE(later);
}

TEST(Video, ExportMakesAnMP4WithH264AndAAC) {
    VideoEncoders encoders = availableVideoEncoders();
    EXPECT_TRUE(encoders.aac);
    std::string in = home() + "/long.mov", out = home() + "/export.mp4";
    ASSERT_TRUE(writeTestVideo(in, 160, 120, 40, 90, true));
    VideoExportOptions options;
    options.maxDuration = 2.0;
    options.maxPixelSize = 80;
    double lastProgress = -1;
    bool rising = true;
    auto result = exportVideoToMP4(in, out, options, [&](double p) {
        rising = rising && p >= lastProgress;
        lastProgress = p;
        return true;
    });
    ASSERT_TRUE(result) << mediaErrorName(result.error()) << " " << result.detail();
    EXPECT_TRUE(rising);
    EXPECT_EQ(lastProgress, 1.0);
    EXPECT_FALSE(std::filesystem::exists(out + ".part"));
    if (encoders.h264) {
        EXPECT_TRUE(result->reencoded);
        EXPECT_EQ(result->output.videoCodec, "h264");
        EXPECT_EQ(result->output.audioCodec, "aac");
        EXPECT_EQ(result->output.codedWidth, 80);
        EXPECT_EQ(result->output.codedHeight, 60);
    }
    EXPECT_EQ(result->output.rotation, 90);   // the tag travels with the picture
    EXPECT_NEAR(result->output.duration, 2.0, 0.25);
    auto frame = videoFrameAtTime(out);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(reddish(frame->pixel(frame->width / 2, 6)));
}

TEST(Video, RemuxKeepsTheStreamsAndCancelLeavesNothing) {
    std::string in = home() + "/copy.mov", out = home() + "/copy.mp4";
    ASSERT_TRUE(writeTestVideo(in, 64, 48, 30, 0, true));
    VideoExportOptions copy;
    copy.reencode = false;
    copy.maxDuration = 1.0;
    auto result = exportVideoToMP4(in, out, copy);
    ASSERT_TRUE(result) << result.detail();
    EXPECT_FALSE(result->reencoded);
    EXPECT_EQ(result->output.videoCodec, "mpeg4");
    EXPECT_TRUE(result->output.hasAudio);
    EXPECT_LT(result->output.duration, 1.6);

    std::string cancelled = home() + "/cancelled.mp4";
    auto stopped = exportVideoToMP4(in, cancelled, {}, [](double) { return false; });
    EXPECT_FALSE(stopped);
    EXPECT_EQ(stopped.detail(), "cancelled");
    EXPECT_FALSE(std::filesystem::exists(cancelled));
    EXPECT_FALSE(std::filesystem::exists(cancelled + ".part"));
}

TEST(Video, NonVideosAndDamagedFilesAreErrors) {
    std::string text = home() + "/page.mov";
    std::ofstream(text) << "<html><body>not a video</body></html>";
    EXPECT_FALSE(probeVideo(text));
    EXPECT_FALSE(isPlayableVideo(text));
    EXPECT_FALSE(videoFrameAtTime(text));
    EXPECT_EQ(probeVideo(home() + "/missing.mov").error(), MediaError::FileUnreadable);

    std::string clip = home() + "/cut.mov";
    ASSERT_TRUE(writeTestVideo(clip, 64, 48, 10, 0, false));
    auto size = std::filesystem::file_size(clip);
    std::filesystem::resize_file(clip, size / 3);
    auto info = probeVideo(clip);   // the index is at the end: the file no longer reads
    EXPECT_FALSE(info && videoFrameAtTime(clip));

    VideoLimits small;
    small.maxBytes = 10;
    std::string ok = home() + "/ok.mov";
    ASSERT_TRUE(writeTestVideo(ok, 64, 48, 3, 0, false));
    EXPECT_EQ(probeVideo(ok, small).error(), MediaError::TooManyBytes);
    small = {};
    small.maxPixels = 100;
    EXPECT_EQ(probeVideo(ok, small).error(), MediaError::TooManyPixels);
}
