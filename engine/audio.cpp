#include "audio.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <thread>

#include "decoded_signal.h"
#include "ffmpeg_support.h"
#include "media_input.h"
#include "sample_convert.h"
#include "text.h"

namespace {

// The containers that open; FFmpeg refuses every other reader.
constexpr const char* FORMAT_WHITELIST = "wav,flac,mp3,aac,mov,ogg";

// A declared rate outside these bounds counts as no rate at all: converting from 1 Hz takes minutes for a
// handful of samples, and rates near 2^31 overflow the length formula.
constexpr int MIN_SAMPLE_RATE = 1000;
constexpr int MAX_SAMPLE_RATE = 1000000;

// Decoders that can (FLAC, ALAC) decode several frames at once on this many threads at most; the
// frames come out in order and unchanged.
constexpr unsigned MAX_DECODER_THREADS = 4;

// Frames reserved up front from the container's duration, at most; longer files grow as they decode.
constexpr int64_t MAX_RESERVED_FRAMES = int64_t{1} << 26;

constexpr std::array DECODED_CODECS = {
    AV_CODEC_ID_AAC,       AV_CODEC_ID_ALAC,      AV_CODEC_ID_FLAC,      AV_CODEC_ID_MP3,
    AV_CODEC_ID_VORBIS,    AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_S8,    AV_CODEC_ID_PCM_S16LE,
    AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_U16LE, AV_CODEC_ID_PCM_U16BE, AV_CODEC_ID_PCM_S24LE,
    AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_U24LE, AV_CODEC_ID_PCM_U24BE, AV_CODEC_ID_PCM_S32LE,
    AV_CODEC_ID_PCM_S32BE, AV_CODEC_ID_PCM_U32LE, AV_CODEC_ID_PCM_U32BE, AV_CODEC_ID_PCM_F32LE,
    AV_CODEC_ID_PCM_F32BE, AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE, AV_CODEC_ID_PCM_ALAW,
    AV_CODEC_ID_PCM_MULAW,
};

// Error codes with which FFmpeg's decoders answer damaged packets: the packet is skipped.
bool is_malformed_packet(int code) {
  constexpr int AAC_DAMAGED_BITSTREAM = -0x3030C0A;  // seen from the AAC decoder on corrupt frames
  return code == AVERROR_INVALIDDATA || code == AVERROR(EPERM) || code == AVERROR_PATCHWELCOME ||
         code == AAC_DAMAGED_BITSTREAM;
}

EngineError unrecognized(EngineError cause) { return EngineError::wrap("unrecognized audio format", cause); }
EngineError no_audio_decoded(const std::filesystem::path& path) {
  return EngineError::msg("no audio decoded from " + path_text(path));
}

// The open container with its chosen track. The input outlives the format context that reads from it.
struct OpenTrack {
  std::unique_ptr<MediaInput> input;
  Container container = Container::RiffWave;
  FormatContextPtr format;
  AVStream* stream = nullptr;
};

EngineResult<OpenTrack> open_container(const std::filesystem::path& path) {
  auto opened = MediaInput::open(path);
  if (!opened) return fail(EngineError::wrap("opening " + path_text(path), std::move(opened).error()));
  OpenTrack track;
  track.input = std::move(opened).value();

  auto located = track.input->locate_container();
  if (!located) return fail(unrecognized(located.error()));
  track.container = located.value();
  const AVInputFormat* reader = av_find_input_format(reader_name(track.container));
  if (!reader) return fail(unrecognized(ffmpeg_error(AVERROR_DEMUXER_NOT_FOUND)));
  auto io = track.input->io();
  if (!io) return fail(unrecognized(io.error()));

  AVFormatContext* format = avformat_alloc_context();
  if (!format) return fail(unrecognized(ffmpeg_error(AVERROR(ENOMEM))));
  format->pb = io.value();
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->format_whitelist = av_strdup(FORMAT_WHITELIST);
  // The marker names the reader: FFmpeg's own probe is not asked.
  if (const int code = avformat_open_input(&format, nullptr, reader, nullptr); code < 0) {
    // FFmpeg's Ogg reader needs an audio page to finish reading the stream's headers; a stream of header
    // pages alone has no audio in it.
    if (code == AVERROR_EOF && track.container == Container::Ogg && !track.input->io_failed())
      return fail(no_audio_decoded(path));
    return fail(unrecognized(ffmpeg_error(code)));  // FFmpeg has freed the context
  }
  track.format.reset(format);
  if (const int code = avformat_find_stream_info(format, nullptr); code < 0)
    return fail(unrecognized(ffmpeg_error(code)));

  for (unsigned i = 0; i < format->nb_streams && !track.stream; ++i) {
    AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->codecpar->codec_id != AV_CODEC_ID_NONE)
      track.stream = stream;
  }
  if (!track.stream) return fail(EngineError::msg("no decodable audio track"));
  const int rate = track.stream->codecpar->sample_rate;
  if (rate < MIN_SAMPLE_RATE || rate > MAX_SAMPLE_RATE) return fail(EngineError::msg("unknown sample rate"));
  return track;
}

EngineResult<CodecContextPtr> open_decoder(const AVStream& stream) {
  const auto unsupported = [](EngineError cause) { return EngineError::wrap("unsupported codec", cause); };
  const AVCodecID id = stream.codecpar->codec_id;
  if (std::find(DECODED_CODECS.begin(), DECODED_CODECS.end(), id) == DECODED_CODECS.end())
    return fail(unsupported(EngineError::msg(std::string("no decoder for ") + avcodec_get_name(id))));
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return fail(unsupported(ffmpeg_error(AVERROR_DECODER_NOT_FOUND)));
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return fail(unsupported(ffmpeg_error(AVERROR(ENOMEM))));
  if (const int code = avcodec_parameters_to_context(context.get(), stream.codecpar); code < 0)
    return fail(unsupported(ffmpeg_error(code)));
  context->pkt_timebase = stream.time_base;
  context->thread_count =
      static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, MAX_DECODER_THREADS));
  if (const int code = avcodec_open2(context.get(), codec, nullptr); code < 0)
    return fail(unsupported(ffmpeg_error(code)));
  return context;
}

// Frames the container says the track lasts, for sizing the buffers; 0 when it does not say.
size_t expected_frames(const AVStream& stream) {
  if (stream.duration <= 0 || stream.duration == AV_NOPTS_VALUE) return 0;
  const int64_t frames =
      av_rescale_q(stream.duration, stream.time_base, AVRational{1, stream.codecpar->sample_rate});
  // A crafted duration can be anything: clamp before adding, so the sum cannot overflow.
  return static_cast<size_t>(std::clamp<int64_t>(frames, 0, MAX_RESERVED_FRAMES - 8192) + 8192);
}

// Refuses the first block when its decoder delivers samples the engine does not take.
std::optional<EngineError> refused_sample_format(const AVCodecContext& decoder, const AVFrame& block) {
  if (!refuses_delivered_samples(decoder.codec_id)) return std::nullopt;
  return EngineError::msg("unsupported sample format " + signal_text(block));
}

// The rate and channel count of a block. The first block fixes them for the signal: a block with others
// (a chained Ogg stream's next link) means the stream needs a new decoder.
struct BlockShape {
  int rate = 0;
  int channels = 0;
  bool operator==(const BlockShape&) const = default;
};

BlockShape shape_of(const AVFrame& block) { return {block.sample_rate, block.ch_layout.nb_channels}; }

// The frames of a block that lie within its packet's duration. MP4 keeps the end padding of its last AAC
// frame in the edit list, which FFmpeg applies only to the packet's duration.
int frames_within_packet(const AVFrame& block, AVRational time_base) {
  if (block.pkt_duration <= 0 || block.sample_rate <= 0) return block.nb_samples;
  const int64_t lasts = av_rescale_q(block.pkt_duration, time_base, AVRational{1, block.sample_rate});
  return lasts < block.nb_samples ? static_cast<int>(lasts) : block.nb_samples;
}

// Takes decoded blocks into the signal until a block's shape differs from the first one's.
class BlockSink {
 public:
  BlockSink(const AVStream& stream, const AVCodecContext& decoder, bool trims_to_packet_duration,
            DecodedSignal& signal)
      : stream_(stream),
        decoder_(decoder),
        trims_to_packet_duration_(trims_to_packet_duration),
        signal_(signal) {}

  enum class Flow { Continue, Stop };

  EngineResult<Flow> append(const AVFrame& block) {
    if (!first_shape_) {
      if (auto refused = refused_sample_format(decoder_, block)) return fail(std::move(*refused));
      first_shape_ = shape_of(block);
    } else if (shape_of(block) != *first_shape_) {
      return Flow::Stop;
    }
    const int frames =
        trims_to_packet_duration_ ? frames_within_packet(block, stream_.time_base) : block.nb_samples;
    if (auto appended = append_block(block, frames, decoder_.bits_per_raw_sample, signal_.staging()); !appended)
      return fail(std::move(appended).error());
    signal_.block_added(block.ch_layout.nb_channels == 1);
    return Flow::Continue;
  }

 private:
  const AVStream& stream_;
  const AVCodecContext& decoder_;
  bool trims_to_packet_duration_;
  DecodedSignal& signal_;
  std::optional<BlockShape> first_shape_;
};

// Takes every frame the decoder has ready.
EngineResult<BlockSink::Flow> drain_decoder(AVCodecContext& decoder, AVFrame& block, BlockSink& sink) {
  while (true) {
    const int code = avcodec_receive_frame(&decoder, &block);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return BlockSink::Flow::Continue;
    if (code < 0) {
      if (is_malformed_packet(code)) continue;
      return fail(EngineError::wrap("decoding audio", ffmpeg_error(code)));
    }
    auto flow = sink.append(block);
    av_frame_unref(&block);
    if (!flow || flow.value() == BlockSink::Flow::Stop) return flow;
  }
}

// FFmpeg's Ogg reader refuses the next link of a chained stream that would need another decoder (a new
// codec, or other streams) with these codes.
bool needs_new_decoder(int code, const OpenTrack& track) {
  return track.container == Container::Ogg && !track.input->io_failed() &&
         (code == AVERROR(EINVAL) || code == AVERROR_PATCHWELCOME);
}

EngineResult<void> decode_track(const OpenTrack& track, AVCodecContext& decoder, BlockSink& sink) {
  AVFormatContext& format = *track.format;
  const AVStream& stream = *track.stream;
  PacketPtr packet(av_packet_alloc());
  FramePtr block(av_frame_alloc());
  if (!packet || !block) return fail(EngineError::wrap("decoding audio", ffmpeg_error(AVERROR(ENOMEM))));
  while (true) {
    const int read = av_read_frame(&format, packet.get());
    if (read == AVERROR_EOF || needs_new_decoder(read, track)) break;
    if (read < 0) return fail(EngineError::wrap("reading audio packet", ffmpeg_error(read)));
    if (packet->stream_index != stream.index) {
      av_packet_unref(packet.get());
      continue;
    }
    const int sent = avcodec_send_packet(&decoder, packet.get());
    av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN) && !is_malformed_packet(sent))
      return fail(EngineError::wrap("decoding audio", ffmpeg_error(sent)));
    auto flow = drain_decoder(decoder, *block, sink);
    if (!flow) return fail(std::move(flow).error());
    if (flow.value() == BlockSink::Flow::Stop) return {};
  }
  avcodec_send_packet(&decoder, nullptr);  // flush: frames the decoder still holds
  auto flow = drain_decoder(decoder, *block, sink);
  if (!flow) return fail(std::move(flow).error());
  return {};
}

EngineResult<StereoBuffer> decode_file(const std::filesystem::path& path) {
  silence_ffmpeg_log();
  auto opened = open_container(path);
  if (!opened) return fail(std::move(opened).error());
  OpenTrack track = std::move(opened).value();
  auto decoder = open_decoder(*track.stream);
  if (!decoder) return fail(std::move(decoder).error());

  // The track's rate holds for the whole stream; anything but 44 100 Hz is converted as it decodes.
  const auto rate = static_cast<uint32_t>(track.stream->codecpar->sample_rate);
  DecodedSignal signal(rate, expected_frames(*track.stream));
  const bool is_mp4 = track.container == Container::IsoMedia;
  BlockSink sink(*track.stream, *decoder.value(), is_mp4, signal);
  if (auto decoded = decode_track(track, *decoder.value(), sink); !decoded)
    return fail(std::move(decoded).error());
  if (signal.empty()) return fail(no_audio_decoded(path));
  // Release the file and the decoder before the conversion's last frames.
  decoder.value().reset();
  track.format.reset();
  track.input.reset();
  return signal.finish();
}

}  // namespace

EngineResult<StereoBuffer> decode_audio(const std::filesystem::path& path) {
  try {
    return decode_file(path);
  } catch (const std::bad_alloc&) {
    return fail(EngineError::out_of_memory());
  }
}
