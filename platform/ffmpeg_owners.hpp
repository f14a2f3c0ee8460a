#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// The one owner of each FFmpeg object the tree holds (decoding, muxing, scaling and resampling): each releases
// it with its own free function. A deleter is only compiled where it is used, so a target links only the FFmpeg
// libraries whose objects it really owns (swresample's owner, for one, needs libswresample).
namespace tessary::platform {

struct FrameFree {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct CodecParametersFree {
    void operator()(AVCodecParameters* parameters) const noexcept { avcodec_parameters_free(&parameters); }
};
// An input opened with avformat_open_input: closing it also frees it.
struct FormatInputClose {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
// An output (or a context never opened as input): freed without closing any I/O, which has its own owner.
struct FormatContextFree {
    void operator()(AVFormatContext* context) const noexcept { avformat_free_context(context); }
};
// A custom I/O context: its buffer (which FFmpeg may have replaced) is freed with it.
struct IoContextFree {
    void operator()(AVIOContext* context) const noexcept {
        if (!context) return;
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};
struct ScalerFree {
    void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};
struct ResamplerFree {
    void operator()(SwrContext* context) const noexcept { swr_free(&context); }
};
// Memory from av_malloc and friends.
struct AvFree {
    void operator()(void* memory) const noexcept { av_free(memory); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersFree>;
using FormatInputPtr = std::unique_ptr<AVFormatContext, FormatInputClose>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFree>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFree>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFree>;

}  // namespace tessary::platform
