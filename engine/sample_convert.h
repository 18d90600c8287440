// Decoded blocks to the engine's two float channels. Integer samples are scaled into about -1 .. +1
// (16-bit by 1/32767, 24-bit by 1/8388607, 32-bit by 2^-31, unsigned 8-bit around 128); float samples
// pass unchanged; 64-bit float is rounded to 32-bit.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
}

#include "error.h"
#include "stereo.h"

// Codecs whose decoders hand over samples in a form the engine refuses (unsigned 16/24/32-bit and signed
// 8-bit PCM): FFmpeg shifts them into signed or unsigned neighbours, which would change their values.
bool refuses_delivered_samples(AVCodecID codec);

// The block's signal as FFmpeg describes it: "96000 Hz, stereo".
std::string signal_text(const AVFrame& block);

// Appends the first `frames` frames of the block: its first channel to `left`, its second channel (or
// the first again when it has one) to `right`. `bits_per_raw_sample` is the decoder's: 24 marks 24-bit
// samples delivered in 32-bit words. Fails for a sample format without a conversion.
EngineResult<void> append_block(const AVFrame& block, int frames, int bits_per_raw_sample, StereoBuffer& out);
