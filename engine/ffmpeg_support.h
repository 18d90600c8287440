// Owning handles for the FFmpeg objects the decoder uses, and FFmpeg's error codes as engine errors.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "error.h"

struct FormatContextDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct IoContextDeleter {
  void operator()(AVIOContext* context) const {
    av_freep(&context->buffer);  // FFmpeg may have replaced the buffer it was given
    avio_context_free(&context);
  }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;

// FFmpeg's text for an error code, with the code: "Invalid data found when processing input (ffmpeg
// error -1094995529)".
std::string ffmpeg_error_text(int code);
EngineError ffmpeg_error(int code);

// Keeps FFmpeg's own complaints about damaged input off standard error; done once per process.
void silence_ffmpeg_log();
