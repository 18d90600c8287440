/*
 * Turns decoded FFmpeg audio blocks into float samples appended to a left and a right buffer.
 * append_block picks the conversion from the block's sample format, append_stereo picks the two
 * source channels, and append_channel handles planar and interleaved storage alike. Repeated calls
 * build up one continuous signal, so blocks must be given in playing order. An unsupported format
 * or a block without channels gives an error and leaves the buffers as they were.
 */
#include "sample_convert.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace {

constexpr float U8_SCALE = 0.0078125f;  // 1 / 128
// Full positive scale maps to exactly 1, so -32768 lands slightly below -1.
constexpr float S16_DIVISOR = 32767.0f;
constexpr float S24_DIVISOR = 8388607.0f;
constexpr float S32_SCALE = 1.0f / 2147483648.0f;  // 2^-31

EngineError unsupported_format(const AVFrame& block) {
  return EngineError::msg("unsupported sample format " + signal_text(block));
}

// One channel of the block, converted sample by sample into `out` after its current end.
template <class Sample, class Convert>
void append_channel(const AVFrame& block, int channel, int frames, std::vector<float>& out, Convert convert) {
  // Planar data has one array per channel; interleaved data has all channels in array 0. For the
  // second of two interleaved channels, source starts at sample 1 and steps by 2.
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(block.format));
  const int stride = planar ? 1 : block.ch_layout.nb_channels;
  const Sample* source = planar ? reinterpret_cast<const Sample*>(block.extended_data[channel])
                                : reinterpret_cast<const Sample*>(block.extended_data[0]) + channel;
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(frames));
  float* target = out.data() + start;
  // The contiguous case has its own loop without the index multiplication.
  if (stride == 1) {
    for (int i = 0; i < frames; ++i) target[i] = convert(source[i]);
  } else {
    for (int i = 0; i < frames; ++i) target[i] = convert(source[static_cast<size_t>(i) * stride]);
  }
}

template <class Sample, class Convert>
void append_stereo(const AVFrame& block, int frames, StereoBuffer& out, Convert convert) {
  // Mono goes to both sides; channels after the second are dropped without mixing.
  const int second = block.ch_layout.nb_channels >= 2 ? 1 : 0;
  append_channel<Sample>(block, 0, frames, out.left, convert);
  append_channel<Sample>(block, second, frames, out.right, convert);
}

}  // namespace

// FFmpeg decodes these codecs to U8, S16 or S32, which append_block accepts, so they can be told
// apart only by codec id. append_block does not make this check itself.
bool refuses_delivered_samples(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE:
      return true;
    default:
      return false;
  }
}

std::string signal_text(const AVFrame& block) {
  char layout[128] = {};
  // A negative result means the layout could not be described, so the text falls back to the
  // channel count.
  if (av_channel_layout_describe(&block.ch_layout, layout, sizeof layout) < 0)
    std::snprintf(layout, sizeof layout, "%d channels", block.ch_layout.nb_channels);
  return std::to_string(block.sample_rate) + " Hz, " + layout;
}

EngineResult<void> append_block(const AVFrame& block, int frames, int bits_per_raw_sample,
                                StereoBuffer& out) {
  // Comes before the format checks, so an empty block succeeds whatever its format.
  if (frames <= 0) return {};
  if (block.ch_layout.nb_channels < 1) return fail(unsupported_format(block));
  switch (static_cast<AVSampleFormat>(block.format)) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      // Silence is 128 in unsigned bytes: 0 becomes -1, 128 becomes 0 and 255 becomes 0.9921875.
      append_stereo<uint8_t>(block, frames, out, [](uint8_t v) { return float(int(v) - 128) * U8_SCALE; });
      return {};
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      append_stereo<int16_t>(block, frames, out, [](int16_t v) { return float(v) / S16_DIVISOR; });
      return {};
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      // The 24 significant bits sit at the top of the 32-bit sample. Shifting by 8 recovers them
      // with their sign: 0x7FFFFF00 becomes 8388607, which maps to 1.
      if (bits_per_raw_sample == 24) {
        append_stereo<int32_t>(block, frames, out, [](int32_t v) { return float(v >> 8) / S24_DIVISOR; });
      } else {
        append_stereo<int32_t>(block, frames, out, [](int32_t v) { return float(v) * S32_SCALE; });
      }
      return {};
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      // Float input is not clamped, so peaks beyond 1 survive.
      append_stereo<float>(block, frames, out, [](float v) { return v; });
      return {};
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      append_stereo<double>(block, frames, out, [](double v) { return static_cast<float>(v); });
      return {};
    default:
      return fail(unsupported_format(block));
  }
}
