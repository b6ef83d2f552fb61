/*
 * Encodes a small synthetic clip and muxes it into a MOV file, so tests need no stored media. The
 * encoders are opened first, then their streams are added, and only then is the header written;
 * pictures follow, then the optional sound, then the trailer. One shared packet and one draining
 * step carry the output of both encoders to the muxer. A second helper turns such a clip into
 * bytes in memory and removes the scratch file.
 */
#pragma once
// A short test clip made with FFmpeg's own encoders, for the tests of the media layer and the
// photo library.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace TestVideo {

// Writes a short clip with FFmpeg's own MPEG-4 and AAC encoders: the left half of every picture
// is red, the right half blue, over `frames` frames at 10 per second, with an optional rotation
// tag and a sine tone.
inline bool writeTestVideo(const std::string& path, int width, int height, int frames, int rotation, bool audio) {
    AVFormatContext* out = nullptr;
    // The container is named outright, so the extension of the path does not choose it.
    if (avformat_alloc_output_context2(&out, nullptr, "mov", path.c_str()) < 0) return false;
    const AVCodec* vcodec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* v = avcodec_alloc_context3(vcodec);
    v->width = width;
    v->height = height;
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, so the frame index serves directly as its timestamp: 20 frames last
    // 2.0 seconds.
    v->time_base = {1, 10};
    v->framerate = {10, 1};
    v->bit_rate = 400000;
    v->gop_size = 5;
    // Has to be set before the encoder is opened: containers such as MOV keep the codec headers
    // once in the stream parameters, not in each key frame.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(v, vcodec, nullptr) < 0) return false;
    AVStream* vs = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(vs->codecpar, v);
    // Only a wish; the muxer may pick another time base when it writes the header, which is why
    // packets are rescaled later.
    vs->time_base = v->time_base;
    if (rotation != 0) {
        // The display matrix is nine 32-bit integers and must be attached before the header is
        // written.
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
    // Takes packets until the encoder wants more input or is finished. Timestamps go from codec to
    // stream ticks: with a stream base of 1/1000, picture 3 at 1/10 becomes 300. The write call
    // takes over the packet's data and leaves it blank, so one packet can be reused.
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
        // The encoder may still hold the previous picture's buffer; this gives the frame its own
        // copy before it is painted over.
        av_frame_make_writable(frame);
        // Rows are addressed by linesize, which can be larger than the width because of padding.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = x < width / 2 ? 82 : 41;
        // In 4:2:0 the colour planes have half the width and height, so the border at width / 2
        // lies at width / 4 here: for 64 pixels, 32 in luma and 16 in chroma.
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
    // A null frame ends the input, and the encoder then hands out the packets it was holding back.
    avcodec_send_frame(v, nullptr);
    drain(v, vs);
    if (audio) {
        AVFrame* samples = av_frame_alloc();
        // The AAC encoder takes blocks of a fixed size, known only once it has been opened.
        samples->nb_samples = a->frame_size;
        samples->format = AV_SAMPLE_FMT_FLTP;
        samples->sample_rate = 44100;
        av_channel_layout_copy(&samples->ch_layout, &a->ch_layout);
        av_frame_get_buffer(samples, 0);
        // A picture lasts a tenth of a second, which is 4410 samples at 44100 Hz.
        int64_t total = static_cast<int64_t>(frames) * 4410, done = 0;
        // Whole blocks are sent, so the sound may run slightly past the pictures. With 1024-sample
        // blocks, 88200 samples need 87 blocks, or 89088 samples.
        while (done < total) {
            av_frame_make_writable(samples);
            auto* data = reinterpret_cast<float*>(samples->data[0]);
            // The phase counts from the start of the clip, so the tone runs on without a jump
            // between blocks.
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
    // Writes the index of the MOV file, so it must follow the last packet and precede closing the
    // file.
    av_write_trailer(out);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&v);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return true;
}

// The bytes of a silent, unrotated clip as writeTestVideo makes it (empty when it could not),
// for a test that puts a video on the emulator's store.
inline std::string testVideoBytes(const std::string& scratchPath, int width, int height, int frames) {
    if (!writeTestVideo(scratchPath, width, height, frames, 0, false)) return {};
    std::ifstream in(scratchPath, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before removal, as some systems refuse to delete an open file.
    in.close();
    std::remove(scratchPath.c_str());
    return bytes;
}

}  // namespace TestVideo
