/*
 * Reads video files through FFmpeg to describe them, take a still picture or export them as MP4.
 * Each call that takes an input path goes through openStreams, which restricts what may be opened,
 * picks the video and audio streams and checks the limits. An export then reads packets in one
 * loop and either copies them across or decodes, converts and encodes them. It writes to a .part
 * file, renamed once the trailer is written, and falls back from encoding to copying when encoding
 * is unsupported. Long-lived FFmpeg objects sit in smart pointers, so early returns release them.
 */
#include "Platform/Media/Video.h"

#include "Platform/Media/ImageTransform.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Media {

namespace {

// For contexts from avformat_open_input, whose file it closes too. The FFmpeg call wants the
// address of a pointer to clear, and the by-value parameter serves as that. Output contexts need
// OutputCloser instead.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
// avformat_free_context does not close a file opened with avio_open, so the file must be closed
// first, while pb can still be reached. Formats flagged AVFMT_NOFILE have no such file.
struct OutputCloser {
    void operator()(AVFormatContext* c) const {
        if (c == nullptr) return;
        if (c->pb != nullptr && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using InputPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

// Turns a negative FFmpeg return code into the text used as a MediaResult's detail.
std::string errorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buffer, sizeof buffer);
    return buffer;
}

// Opens a local file for demuxing: only the file protocol, no references to other files, and
// only containers of single media files (no playlists, concatenation lists or image sequences,
// which would make the demuxer open further files named inside the input).
MediaResult<InputPtr> openInput(const std::string& path, const VideoLimits& limits) {
    // The log level is global to the process, so it is set once, on the first open.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });   // errors come back as values
    struct stat st {};
    // stat follows links, so a link to a regular file passes, while directories, pipes and devices
    // are refused before FFmpeg sees them.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {MediaError::FileUnreadable, path};
    if (static_cast<uint64_t>(st.st_size) > limits.maxBytes) return {MediaError::TooManyBytes};
    if (st.st_size == 0) return {MediaError::NoData};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,flv,ogg", 0);
    AVFormatContext* raw = nullptr;
    // The explicit "file:" keeps a path with a colon, such as "a:b.mp4", from being read as a
    // protocol name.
    int rc = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it has to be
    // freed on success and on failure.
    av_dict_free(&options);
    // On failure FFmpeg has already freed the context, so there is nothing to close.
    if (rc < 0) return {MediaError::UnknownFormat, errorText(rc)};
    InputPtr input(raw);
    // Reads some packets ahead to fill in details that the container's header may lack, such as
    // sizes, frame rate and duration.
    rc = avformat_find_stream_info(input.get(), nullptr);
    if (rc < 0) return {MediaError::Corrupt, errorText(rc)};
    return input;
}

// Clockwise turn needed to show the picture upright, as 0, 90, 180 or 270. No matrix, a short one
// or one without a valid angle counts as 0.
int rotationOf(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix == nullptr || size < 9 * sizeof(int32_t)) return 0;
    double anticlockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(anticlockwise)) return 0;
    // FFmpeg reports the angle anticlockwise, so the sign is flipped; the next line brings it into
    // 0 to 359. A reported 90 becomes -90, then 270.
    int clockwise = static_cast<int>(std::lround(-anticlockwise));
    clockwise = ((clockwise % 360) + 360) % 360;
    // Rounds to the nearest quarter turn: 46 gives 91 / 90 * 90 = 90, while 350 gives 360, which
    // the last remainder turns into 0.
    return (clockwise + 45) / 90 * 90 % 360;
}

// Seconds, from the stream's own length if it has one, else from the container's, which counts in
// AV_TIME_BASE units. 90000 ticks of 1/30000 s make 3 seconds. 0 means unknown.
double streamDuration(const AVFormatContext* input, const AVStream* stream) {
    if (stream != nullptr && stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    if (input->duration > 0 && input->duration != AV_NOPTS_VALUE) return static_cast<double>(input->duration) / AV_TIME_BASE;
    return 0;
}

// videoIndex must be a valid stream; audioIndex may be -1 for a video without sound.
VideoInfo describe(const AVFormatContext* input, int videoIndex, int audioIndex) {
    VideoInfo info;
    const AVStream* v = input->streams[videoIndex];
    info.codedWidth = v->codecpar->width;
    info.codedHeight = v->codecpar->height;
    info.rotation = rotationOf(v);
    // A quarter turn swaps the sides: 1920x1080 coded with rotation 90 is described as 1080x1920.
    bool swap = info.rotation == 90 || info.rotation == 270;
    info.width = swap ? info.codedHeight : info.codedWidth;
    info.height = swap ? info.codedWidth : info.codedHeight;
    AVRational rate = av_guess_frame_rate(const_cast<AVFormatContext*>(input), const_cast<AVStream*>(v), nullptr);
    info.frameRate = rate.den != 0 ? av_q2d(rate) : 0;
    info.videoCodec = avcodec_get_name(v->codecpar->codec_id);
    // Here the container's length comes first, the reverse of streamDuration, which serves as the
    // fallback.
    info.duration = input->duration > 0 && input->duration != AV_NOPTS_VALUE
                        ? static_cast<double>(input->duration) / AV_TIME_BASE
                        : streamDuration(input, v);
    if (audioIndex >= 0) {
        info.hasAudio = true;
        info.audioCodec = avcodec_get_name(input->streams[audioIndex]->codecpar->codec_id);
    }
    info.container = input->iformat->name;
    return info;
}

// Limits apply to the coded size, which is what a decoder has to allocate. An unknown duration is
// 0 and passes.
MediaError checkVideo(const VideoInfo& info, const VideoLimits& limits) {
    if (info.codedWidth <= 0 || info.codedHeight <= 0) return MediaError::Corrupt;
    // Widened before multiplying, because a product such as 65536 * 65536 does not fit an int.
    if (static_cast<uint64_t>(info.codedWidth) * info.codedHeight > limits.maxPixels) return MediaError::TooManyPixels;
    // MediaError has no value for length, so a video that runs too long is reported as
    // TooManyBytes.
    if (info.duration > limits.maxDuration) return MediaError::TooManyBytes;
    return MediaError::None;
}

// The stream's parameters must be copied in before avcodec_open2, since decoders read their setup
// data while opening.
MediaResult<CodecPtr> openDecoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) return {MediaError::Unsupported, "no decoder"};
    CodecPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return {MediaError::Unsupported};
    // Tells the decoder which unit the packets' timestamps are in.
    context->pkt_timebase = stream->time_base;
    context->thread_count = 2;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return {MediaError::Unsupported, "decoder did not open"};
    return context;
}

// Changes only the pixel format, not the size. An empty bitmap means swscale has no conversion for
// the frame's format, and callers must check for it.
Bitmap toBitmap(const AVFrame* frame) {
    Bitmap bitmap(frame->width, frame->height);
    std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                                            frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                                                            nullptr, nullptr, nullptr));
    if (!sws) return {};
    uint8_t* dst[4] = {bitmap.rgba.data(), nullptr, nullptr, nullptr};
    // Bitmap rows have no padding, so the stride is exactly width * 4; the source keeps its own
    // line sizes, which may be padded.
    int stride[4] = {frame->width * 4, 0, 0, 0};
    sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, stride);
    return bitmap;
}

// Owns the open input. The stream indexes refer to input->streams and are valid only while it
// lives; -1 means no such stream.
struct Streams {
    InputPtr input;
    int video = -1;
    int audio = -1;
    VideoInfo info;
};

// Common entry for reading a file: opens it, chooses streams, describes them and applies the
// limits. A file without video is an error, one without sound is not.
MediaResult<Streams> openStreams(const std::string& path, const VideoLimits& limits) {
    auto input = openInput(path, limits);
    if (!input) return {input.error(), input.detail()};
    Streams s;
    s.input = input.takeValue();
    s.video = av_find_best_stream(s.input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (s.video < 0) return {MediaError::UnknownFormat, "no video stream"};
    // Passing the video stream asks FFmpeg to prefer sound that belongs to the same programme.
    s.audio = av_find_best_stream(s.input.get(), AVMEDIA_TYPE_AUDIO, -1, s.video, nullptr, 0);
    // FFmpeg returns various negative codes here; one value keeps later tests simple.
    if (s.audio < 0) s.audio = -1;
    s.info = describe(s.input.get(), s.video, s.audio);
    if (MediaError e = checkVideo(s.info, limits); e != MediaError::None) return {e};
    return s;
}

}  // namespace

MediaResult<VideoInfo> probeVideo(const std::string& path, const VideoLimits& limits) {
    auto streams = openStreams(path, limits);
    if (!streams) return {streams.error(), streams.detail()};
    return streams->info;
}

// Uses the default limits and checks only that a decoder exists for the codec; no frame is
// decoded.
bool isPlayableVideo(const std::string& path) {
    auto streams = openStreams(path, {});
    if (!streams) return false;
    return avcodec_find_decoder(streams->input->streams[streams->video]->codecpar->codec_id) != nullptr;
}

// Seeks to a keyframe before the wanted time, then decodes forward to the first frame at or after
// it. A time of 0 or less takes the first frame that decodes.
MediaResult<Bitmap> videoFrameAtTime(const std::string& path, double seconds, int maxPixelSize, const VideoLimits& limits) {
    auto streams = openStreams(path, limits);
    if (!streams) return {streams.error(), streams.detail()};
    AVFormatContext* input = streams->input.get();
    AVStream* stream = input->streams[streams->video];
    auto decoder = openDecoder(stream);
    if (!decoder) return {decoder.error(), decoder.detail()};
    int64_t target = AV_NOPTS_VALUE;
    if (seconds > 0) {
        // Converts seconds to stream ticks: 2.5 s at 1/90000 is 225000. Streams may begin at a
        // non-zero timestamp, so that offset is added.
        target = static_cast<int64_t>(seconds / av_q2d(stream->time_base));
        if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
        // Seeks backward because frames between keyframes can be decoded only from the keyframe
        // before them.
        av_seek_frame(input, streams->video, target, AVSEEK_FLAG_BACKWARD);
    }
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    bool draining = false;
    for (;;) {
        if (!draining) {
            int rc = av_read_frame(input, packet.get());
            if (rc < 0) {
                draining = true;
                // An empty packet tells the decoder that the input has ended, so that it hands out
                // the frames it still holds back for reordering.
                avcodec_send_packet(decoder->get(), nullptr);
            } else {
                if (packet->stream_index == streams->video) avcodec_send_packet(decoder->get(), packet.get());
                av_packet_unref(packet.get());
            }
        }
        int rc = avcodec_receive_frame(decoder->get(), frame.get());
        // EAGAIN means that the decoder wants more input. Once draining, the end-of-stream code
        // falls to the next line and ends the loop.
        if (rc == AVERROR(EAGAIN) && !draining) continue;
        if (rc < 0) return {MediaError::Corrupt, "no frame could be decoded"};
        int64_t pts = frame->best_effort_timestamp;
        // Frames between the keyframe and the target had to be decoded but are not wanted. A frame
        // without a timestamp cannot be compared and is accepted.
        if (target != AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE && pts < target) {
            av_frame_unref(frame.get());
            continue;
        }
        Bitmap bitmap = toBitmap(frame.get());
        if (bitmap.empty()) return {MediaError::Unsupported, "pixel format"};
        // Decoded frames are in coded orientation, so the turn from the display matrix is applied
        // to the pixels here.
        switch (streams->info.rotation) {
            case 90: bitmap = rotate(bitmap, QuarterTurns::Clockwise); break;
            case 180: bitmap = rotate(bitmap, QuarterTurns::Half); break;
            case 270: bitmap = rotate(bitmap, QuarterTurns::Anticlockwise); break;
            default: break;
        }
        if (maxPixelSize > 0) bitmap = scaleToFit(bitmap, maxPixelSize);
        return bitmap;
    }
}

// Asks libavcodec what it was built with. An encoder that is listed can still fail to open, which
// exportVideoToMP4 handles.
VideoEncoders availableVideoEncoders() {
    VideoEncoders encoders;
    if (const AVCodec* h264 = avcodec_find_encoder(AV_CODEC_ID_H264)) {
        encoders.h264 = true;
        encoders.h264Name = h264->name;
    }
    encoders.aac = avcodec_find_encoder(AV_CODEC_ID_AAC) != nullptr;
    return encoders;
}

namespace {

// The export's state: one input, one MP4 output, and either encoders or copied streams.
class Exporter {
public:
    // Keeps references to all three arguments, so they must outlive the exporter.
    Exporter(Streams& streams, const VideoExportOptions& options, const std::function<bool(double)>& progress)
        : s_(streams), options_(options), progress_(progress) {}

    // Writes one complete file to partPath. Streams are set up first, then the header, the
    // packets, the flushed remainder and the trailer; the muxer needs that order. On failure the
    // partial file is left for the caller to remove.
    MediaResult<bool> run(const std::string& partPath, bool reencode) {
        AVFormatContext* raw = nullptr;
        // The format is named outright, because the .part ending would not tell FFmpeg which muxer
        // to use.
        if (avformat_alloc_output_context2(&raw, nullptr, "mp4", partPath.c_str()) < 0 || raw == nullptr)
            return {MediaError::Unsupported, "no MP4 muxer"};
        out_.reset(raw);
        input_ = s_.input.get();
        cutoff_ = options_.maxDuration > 0 ? options_.maxDuration : 0;
        // Used for progress only. A 60 s cutoff on a 20 s video gives 20; an unknown length gives
        // 0, which switches off reports inside the loop.
        total_ = cutoff_ > 0 ? std::min(cutoff_, s_.info.duration) : s_.info.duration;

        if (auto r = reencode ? setUpVideoEncoder() : setUpCopy(s_.video, videoOut_); !r) return r;
        if (s_.audio >= 0) {
            auto r = reencode ? setUpAudioEncoder() : setUpCopy(s_.audio, audioOut_);
            if (!r) audioOut_ = -1;   // a video whose sound cannot be carried keeps its picture
        }
        // Opened after the streams are set up, so a codec that cannot be carried fails before a
        // file is created.
        if (int rc = avio_open(&out_->pb, partPath.c_str(), AVIO_FLAG_WRITE); rc < 0)
            return {MediaError::FileWriteFailed, errorText(rc)};
        AVDictionary* muxOptions = nullptr;
        // Has the muxer move the index to the front when it finishes, so playback can begin before
        // the whole file has arrived.
        av_dict_set(&muxOptions, "movflags", "+faststart", 0);
        // The muxer may change the streams' time bases here, so later code reads them from the
        // output stream instead of assuming the values set earlier.
        int rc = avformat_write_header(out_.get(), &muxOptions);
        av_dict_free(&muxOptions);
        if (rc < 0) return {MediaError::EncodeFailed, errorText(rc)};

        PacketPtr packet(av_packet_alloc());
        // Without sound to carry, the audio side counts as finished from the start; otherwise the
        // loop would read on after the video's cutoff.
        bool videoDone = false, audioDone = s_.audio < 0 || audioOut_ < 0;
        while (!(videoDone && audioDone)) {
            rc = av_read_frame(input_, packet.get());
            if (rc < 0) break;
            int index = packet->stream_index;
            AVStream* in = input_->streams[index];
            // Seconds since this stream's own start. A packet without a timestamp counts as 0 and
            // so passes the cutoff test.
            double t = packet->pts == AV_NOPTS_VALUE ? 0 : (packet->pts - startOf(in)) * av_q2d(in->time_base);
            bool isVideo = index == s_.video, isAudio = index == s_.audio && audioOut_ >= 0;
            if (!isVideo && !isAudio) { av_packet_unref(packet.get()); continue; }
            // Packets of the two streams are interleaved, so each reaches the cutoff separately
            // and the loop goes on until both have.
            if (cutoff_ > 0 && t >= cutoff_) {
                if (isVideo) videoDone = true;
                if (isAudio) audioDone = true;
                av_packet_unref(packet.get());
                continue;
            }
            if ((isVideo && videoDone) || (isAudio && audioDone)) { av_packet_unref(packet.get()); continue; }
            MediaResult<bool> step = true;
            if (!reencode) step = copyPacket(packet.get(), isVideo ? videoOut_ : audioOut_);
            else if (isVideo) step = decodeVideo(packet.get());
            else step = decodeAudio(packet.get());
            av_packet_unref(packet.get());
            if (!step) return step;
            // Only video packets report progress. The clamp is needed because timestamps can lie
            // before the start or after the stated length. The word "cancelled" is matched by
            // exportVideoToMP4, so the two must stay the same.
            if (progress_ && total_ > 0 && isVideo && !progress_(std::clamp(t / total_, 0.0, 1.0)))
                return {MediaError::Unsupported, "cancelled"};
        }
        if (reencode) {
            // Passing no packet flushes decoder and encoder. Without it, frames they still hold
            // back would be missing from the end of the file.
            if (auto r = decodeVideo(nullptr); !r) return r;
            if (audioOut_ >= 0) {
                if (auto r = decodeAudio(nullptr); !r) return r;
            }
        }
        // Also writes out packets still queued for interleaving, then the index that makes the MP4
        // readable.
        rc = av_write_trailer(out_.get());
        if (rc < 0) return {MediaError::EncodeFailed, errorText(rc)};
        if (progress_) progress_(1.0);
        return true;
    }

    // Closes the output file; call it before renaming or removing the file.
    void close() { out_.reset(); }

private:
    // Subtracted from timestamps so that each output stream begins near zero.
    static int64_t startOf(const AVStream* s) { return s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time; }

    // Adds an output stream that carries the input's packets without decoding. outIndex is set
    // only on success, so a failed stream keeps its -1.
    MediaResult<bool> setUpCopy(int inputIndex, int& outIndex) {
        AVStream* in = input_->streams[inputIndex];
        // Anything but 1 is refused, which includes the negative answer for "not known".
        if (avformat_query_codec(out_->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
            return {MediaError::Unsupported, std::string("MP4 cannot carry ") + avcodec_get_name(in->codecpar->codec_id)};
        AVStream* o = avformat_new_stream(out_.get(), nullptr);
        if (o == nullptr || avcodec_parameters_copy(o->codecpar, in->codecpar) < 0) return {MediaError::EncodeFailed};
        // The tag belongs to the source container and may mean nothing in MP4; 0 lets the muxer
        // choose its own.
        o->codecpar->codec_tag = 0;
        o->time_base = in->time_base;
        copyRotation(in, o);
        outIndex = o->index;
        return true;
    }

    // The export does not turn the pixels, so players need the display matrix to show them
    // upright. It is nine 32-bit values, and a shorter block is ignored.
    static void copyRotation(const AVStream* in, AVStream* o) {
        size_t size = 0;
        const uint8_t* matrix = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix == nullptr || size < 9 * sizeof(int32_t)) return;
        uint8_t* copy = av_stream_new_side_data(o, AV_PKT_DATA_DISPLAYMATRIX, size);
        if (copy != nullptr) std::copy(matrix, matrix + size, copy);
    }

    // Changes the packet in place, moving its times to the output's zero and units. The shift must
    // come first, since start is in input ticks.
    MediaResult<bool> copyPacket(AVPacket* packet, int outIndex) {
        AVStream* in = input_->streams[packet->stream_index];
        AVStream* o = out_->streams[outIndex];
        int64_t start = startOf(in);
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= start;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= start;
        // 3000 ticks of 1/90000 s become 1000 ticks of 1/30000 s.
        av_packet_rescale_ts(packet, in->time_base, o->time_base);
        packet->stream_index = outIndex;
        // The byte position in the input has no meaning in the output.
        packet->pos = -1;
        int rc = av_interleaved_write_frame(out_.get(), packet);
        if (rc < 0) return {MediaError::EncodeFailed, errorText(rc)};
        return true;
    }

    // Prepares decoder, H.264 encoder, output stream and the frame that scaled pictures are
    // written to. Encoder settings must be in place before avcodec_open2.
    MediaResult<bool> setUpVideoEncoder() {
        AVStream* in = input_->streams[s_.video];
        auto decoder = openDecoder(in);
        if (!decoder) return {decoder.error(), decoder.detail()};
        videoDecoder_ = decoder.takeValue();
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (codec == nullptr) return {MediaError::Unsupported, "no H.264 encoder"};
        videoEncoder_.reset(avcodec_alloc_context3(codec));
        // Uses the coded size, not the upright one, because the display matrix is carried over and
        // turns the picture later.
        int w = s_.info.codedWidth, h = s_.info.codedHeight;
        if (options_.maxPixelSize > 0) fitSize(w, h, options_.maxPixelSize, options_.maxPixelSize, w, h);
        // YUV420P stores colour at half size in both directions, so the sides are made even: 853
        // becomes 852. The floor of 2 keeps a very thin picture from reaching 0.
        w = std::max(2, w & ~1);
        h = std::max(2, h & ~1);
        AVRational rate = av_guess_frame_rate(input_, in, nullptr);
        if (rate.num <= 0 || rate.den <= 0) rate = {30, 1};
        videoEncoder_->width = w;
        videoEncoder_->height = h;
        videoEncoder_->pix_fmt = AV_PIX_FMT_YUV420P;
        // Sharing the input's time base lets decoded timestamps go to the encoder without
        // conversion.
        videoEncoder_->time_base = in->time_base;
        videoEncoder_->framerate = rate;
        videoEncoder_->bit_rate = options_.videoBitRate;
        videoEncoder_->gop_size = 60;
        videoEncoder_->sample_aspect_ratio = {1, 1};
        videoEncoder_->thread_count = 2;
        // MP4 keeps the codec's headers once in the file header, so the encoder must supply them
        // apart from the stream.
        if (out_->oformat->flags & AVFMT_GLOBALHEADER) videoEncoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The result is ignored, so an encoder without this option still goes on.
        av_opt_set(videoEncoder_->priv_data, "preset", "veryfast", 0);
        if (int rc = avcodec_open2(videoEncoder_.get(), codec, nullptr); rc < 0)
            return {MediaError::Unsupported, "H.264 encoder: " + errorText(rc)};
        AVStream* o = avformat_new_stream(out_.get(), nullptr);
        if (o == nullptr) return {MediaError::EncodeFailed};
        // Must follow avcodec_open2, as the codec headers are produced there.
        avcodec_parameters_from_context(o->codecpar, videoEncoder_.get());
        o->time_base = videoEncoder_->time_base;
        copyRotation(in, o);
        videoOut_ = o->index;
        // One frame is reused for each picture; decodeVideo makes sure that the encoder no longer
        // shares its buffer before writing.
        scaled_.reset(av_frame_alloc());
        scaled_->format = AV_PIX_FMT_YUV420P;
        scaled_->width = w;
        scaled_->height = h;
        if (av_frame_get_buffer(scaled_.get(), 0) < 0) return {MediaError::EncodeFailed};
        return true;
    }

    // Prepares decoder, AAC encoder, resampler and sample queue. On failure run drops the sound
    // and keeps the picture.
    MediaResult<bool> setUpAudioEncoder() {
        AVStream* in = input_->streams[s_.audio];
        auto decoder = openDecoder(in);
        if (!decoder) return {decoder.error(), decoder.detail()};
        audioDecoder_ = decoder.takeValue();
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (codec == nullptr) return {MediaError::Unsupported, "no AAC encoder"};
        audioEncoder_.reset(avcodec_alloc_context3(codec));
        int rate = audioDecoder_->sample_rate > 0 ? audioDecoder_->sample_rate : 44100;
        // The table ends with 0. A rate missing from it is replaced by 44100, and the resampler
        // converts.
        if (codec->supported_samplerates != nullptr) {
            bool supported = false;
            for (const int* r = codec->supported_samplerates; *r != 0; ++r) supported = supported || *r == rate;
            if (!supported) rate = 44100;
        }
        // Sound is written as mono or stereo: six channels become 2, and an unknown count of 0
        // becomes 1.
        int channels = std::clamp(audioDecoder_->ch_layout.nb_channels, 1, 2);
        av_channel_layout_default(&audioEncoder_->ch_layout, channels);
        audioEncoder_->sample_rate = rate;
        audioEncoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audioEncoder_->bit_rate = options_.audioBitRate;
        // One tick is one sample, so encodeAudioFrames can use a plain sample count as the
        // timestamp.
        audioEncoder_->time_base = {1, rate};
        if (out_->oformat->flags & AVFMT_GLOBALHEADER) audioEncoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int rc = avcodec_open2(audioEncoder_.get(), codec, nullptr); rc < 0)
            return {MediaError::Unsupported, "AAC encoder: " + errorText(rc)};
        AVStream* o = avformat_new_stream(out_.get(), nullptr);
        if (o == nullptr) return {MediaError::EncodeFailed};
        avcodec_parameters_from_context(o->codecpar, audioEncoder_.get());
        o->time_base = audioEncoder_->time_base;
        audioOut_ = o->index;
        SwrContext* swr = nullptr;
        AVChannelLayout inLayout;
        // Some streams state a channel count without saying which speakers they are; the resampler
        // needs a layout, so the default for that count is used.
        if (audioDecoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || audioDecoder_->ch_layout.nb_channels == 0)
            av_channel_layout_default(&inLayout, std::max(1, audioDecoder_->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&inLayout, &audioDecoder_->ch_layout);
        int rc = swr_alloc_set_opts2(&swr, &audioEncoder_->ch_layout, AV_SAMPLE_FMT_FLTP, rate, &inLayout,
                                     audioDecoder_->sample_fmt, audioDecoder_->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (rc < 0 || swr == nullptr || swr_init(swr) < 0) {
            swr_free(&swr);
            return {MediaError::Unsupported, "audio conversion"};
        }
        resampler_.reset(swr);
        // Decoded blocks seldom match the encoder's frame size, so samples queue here. The queue
        // grows when a write needs more than the 4096 samples it starts with.
        fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, 4096));
        if (!fifo_) return {MediaError::EncodeFailed};
        return true;
    }

    // Moves the packets that are ready from an encoder to the muxer. One frame may yield none or
    // several, so it loops until the encoder wants more input or is fully flushed; both count as
    // success.
    MediaResult<bool> writeEncoded(AVCodecContext* encoder, int outIndex) {
        PacketPtr packet(av_packet_alloc());
        for (;;) {
            int rc = avcodec_receive_packet(encoder, packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return {MediaError::EncodeFailed, errorText(rc)};
            av_packet_rescale_ts(packet.get(), encoder->time_base, out_->streams[outIndex]->time_base);
            packet->stream_index = outIndex;
            rc = av_interleaved_write_frame(out_.get(), packet.get());
            if (rc < 0) return {MediaError::EncodeFailed, errorText(rc)};
        }
    }

    // Decodes a packet (or, for none, drains the decoder) and encodes what comes out.
    MediaResult<bool> decodeVideo(AVPacket* packet) {
        // The loop below empties the decoder after each packet, so it has room for the next one.
        int rc = avcodec_send_packet(videoDecoder_.get(), packet);
        if (rc < 0 && rc != AVERROR_EOF && packet != nullptr) return true;   // a damaged packet is skipped
        FramePtr frame(av_frame_alloc());
        AVStream* in = input_->streams[s_.video];
        for (;;) {
            rc = avcodec_receive_frame(videoDecoder_.get(), frame.get());
            if (rc == AVERROR(EAGAIN)) return true;
            // A decoding error ends this packet's frames without failing the export.
            if (rc == AVERROR_EOF || rc < 0) break;
            int64_t pts = frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) pts = lastVideoPts_ + 1;
            pts -= startOf(in);
            // Tested again per frame, because packets arrive in decoding order, which can differ
            // from display order.
            if (cutoff_ > 0 && pts * av_q2d(in->time_base) >= cutoff_) {
                av_frame_unref(frame.get());
                continue;
            }
            if (pts <= lastVideoPts_) pts = lastVideoPts_ + 1;   // the muxer wants rising times
            lastVideoPts_ = pts;
            // The scaler is kept between frames and rebuilt when the source's size or pixel format
            // changes in mid-stream.
            if (!scaler_ || frame->width != scaleFromW_ || frame->height != scaleFromH_ || frame->format != scaleFromFormat_) {
                scaler_.reset(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                             scaled_->width, scaled_->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                             nullptr, nullptr));
                scaleFromW_ = frame->width;
                scaleFromH_ = frame->height;
                scaleFromFormat_ = frame->format;
                if (!scaler_) return {MediaError::Unsupported, "pixel format"};
            }
            // The encoder may still refer to the previous picture's buffer. This gives the frame a
            // fresh one in that case, so queued pictures are not overwritten.
            if (av_frame_make_writable(scaled_.get()) < 0) return {MediaError::EncodeFailed};
            sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, scaled_->data, scaled_->linesize);
            scaled_->pts = pts;
            av_frame_unref(frame.get());
            if (avcodec_send_frame(videoEncoder_.get(), scaled_.get()) < 0) return {MediaError::EncodeFailed};
            if (auto r = writeEncoded(videoEncoder_.get(), videoOut_); !r) return r;
        }
        // The decoder is empty by now, so the encoder is told that no more frames follow and its
        // last packets are written.
        if (packet == nullptr) {
            avcodec_send_frame(videoEncoder_.get(), nullptr);
            return writeEncoded(videoEncoder_.get(), videoOut_);
        }
        return true;
    }

    // Cuts queued samples into frames of the encoder's size. With 2500 samples and a size of 1024,
    // two frames go out and 452 samples wait; flush sends them as a short last frame.
    MediaResult<bool> encodeAudioFrames(bool flush) {
        // A frame size of 0 means that the encoder takes any length.
        const int frameSize = audioEncoder_->frame_size > 0 ? audioEncoder_->frame_size : 1024;
        while (av_audio_fifo_size(fifo_.get()) >= frameSize || (flush && av_audio_fifo_size(fifo_.get()) > 0)) {
            int n = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
            FramePtr frame(av_frame_alloc());
            frame->nb_samples = n;
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = audioEncoder_->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &audioEncoder_->ch_layout);
            if (av_frame_get_buffer(frame.get(), 0) < 0) return {MediaError::EncodeFailed};
            av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), n);
            // Time is counted in samples sent: at 44100 Hz the second frame of 1024 begins at
            // about 0.023 s.
            frame->pts = audioSamples_;
            audioSamples_ += n;
            if (avcodec_send_frame(audioEncoder_.get(), frame.get()) < 0) return {MediaError::EncodeFailed};
            if (auto r = writeEncoded(audioEncoder_.get(), audioOut_); !r) return r;
        }
        // Done once, at the end, since the encoder accepts no frames after this.
        if (flush) {
            avcodec_send_frame(audioEncoder_.get(), nullptr);
            return writeEncoded(audioEncoder_.get(), audioOut_);
        }
        return true;
    }

    // Decodes a packet, converts its samples to the encoder's rate and layout, and queues them. As
    // in decodeVideo, a damaged packet is skipped and no packet means flush.
    MediaResult<bool> decodeAudio(AVPacket* packet) {
        int rc = avcodec_send_packet(audioDecoder_.get(), packet);
        if (rc < 0 && rc != AVERROR_EOF && packet != nullptr) return true;
        FramePtr frame(av_frame_alloc());
        const int channels = audioEncoder_->ch_layout.nb_channels;
        for (;;) {
            rc = avcodec_receive_frame(audioDecoder_.get(), frame.get());
            if (rc == AVERROR(EAGAIN)) return true;
            if (rc == AVERROR_EOF || rc < 0) break;
            // An upper bound that includes samples the resampler still holds, so the buffer below
            // is large enough.
            int room = swr_get_out_samples(resampler_.get(), frame->nb_samples);
            if (room <= 0) { av_frame_unref(frame.get()); continue; }
            uint8_t** converted = nullptr;
            if (av_samples_alloc_array_and_samples(&converted, nullptr, channels, room, AV_SAMPLE_FMT_FLTP, 0) < 0)
                return {MediaError::EncodeFailed};
            int n = swr_convert(resampler_.get(), converted, room, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
            if (n > 0) av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted), n);
            // All channel planes share one allocation, which starts at the first pointer; it must
            // be freed before the array holding that pointer.
            av_freep(&converted[0]);
            av_freep(&converted);
            av_frame_unref(frame.get());
            if (auto r = encodeAudioFrames(false); !r) return r;
        }
        if (packet == nullptr) return encodeAudioFrames(true);
        return true;
    }

    Streams& s_;
    const VideoExportOptions& options_;
    const std::function<bool(double)>& progress_;
    AVFormatContext* input_ = nullptr;
    OutputPtr out_;
    double cutoff_ = 0, total_ = 0;
    int videoOut_ = -1, audioOut_ = -1;
    CodecPtr videoDecoder_, videoEncoder_, audioDecoder_, audioEncoder_;
    FramePtr scaled_;
    std::unique_ptr<SwsContext, SwsFree> scaler_;
    int scaleFromW_ = 0, scaleFromH_ = 0, scaleFromFormat_ = -1;
    // Far below real timestamps, so the first frame passes the rising-time test, yet far enough
    // from the limit that adding to it cannot overflow.
    int64_t lastVideoPts_ = INT64_MIN / 2;
    std::unique_ptr<SwrContext, SwrFree> resampler_;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo_;
    int64_t audioSamples_ = 0;
};

}  // namespace

// Exports to outputPath, re-encoding if asked and possible. The result's reencoded flag says which
// way was taken in the end, which may differ from what the options asked for.
MediaResult<VideoExportResult> exportVideoToMP4(const std::string& inputPath, const std::string& outputPath,
                                                const VideoExportOptions& options,
                                                const std::function<bool(double)>& progress, const VideoLimits& limits) {
    VideoEncoders encoders = availableVideoEncoders();
    // Both encoders are required, even for a video without sound; otherwise the streams are
    // copied.
    bool reencode = options.reencode && encoders.h264 && encoders.aac;
    // Placed beside the target, so the rename stays within one directory and readers do not see a
    // half-written file there.
    std::string part = outputPath + ".part";
    // The second round is reached only after re-encoding proved unsupported, and it copies the
    // streams.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Opened anew for each attempt, because a failed one may already have read packets from
        // the input.
        auto streams = openStreams(inputPath, limits);
        if (!streams) return {streams.error(), streams.detail()};
        Exporter exporter(*streams, options, progress);
        auto result = exporter.run(part, reencode);
        // The file must be closed before it is removed or renamed below.
        exporter.close();
        if (!result) {
            ::unlink(part.c_str());
            // An encoder that would not open: carry the streams over as they are instead.
            if (reencode && result.error() == MediaError::Unsupported && result.detail() != "cancelled") {
                reencode = false;
                continue;
            }
            return {result.error(), result.detail()};
        }
        // On POSIX systems this replaces an existing output in one step.
        if (std::rename(part.c_str(), outputPath.c_str()) != 0) {
            ::unlink(part.c_str());
            return {MediaError::FileWriteFailed, outputPath};
        }
        // Describes the finished file by reading it back, so sizes, codecs and duration are those
        // actually written.
        auto info = probeVideo(outputPath, limits);
        if (!info) return {info.error(), info.detail()};
        VideoExportResult done;
        done.reencoded = reencode;
        done.output = *info;
        return done;
    }
    return {MediaError::Unsupported};
}

}  // namespace Media
