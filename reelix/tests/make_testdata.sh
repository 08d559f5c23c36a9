#!/usr/bin/env bash
# Writes the WAV files the reader and player tests use, with sox, an
# independent tool, and beside each 16-bit file its samples as raw
# little-endian 16-bit words (sox's own decoding) for comparison.
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"

pcm16() {  # name rate channels seconds synth...
  local name=$1 rate=$2 channels=$3 seconds=$4
  shift 4
  sox -V1 -D -n -r "$rate" -b 16 -e signed-integer -c "$channels" -t wavpcm "$name.wav" synth "$seconds" "$@"
  sox -V1 -D "$name.wav" -t raw -e signed-integer -b 16 -L "$name.raw"
}

pcm16 noise_mono_44100 44100 1 0.25 whitenoise
pcm16 noise_stereo_48000 48000 2 0.25 whitenoise
pcm16 tone_mono_48000 48000 1 0.5 sine 441
pcm16 tone_stereo_44100 44100 2 0.5 sine 440 sine 661
pcm16 ramp_mono_48000 48000 1 0.1 sawtooth 100
# Long enough that positions run far into the file and across many windows.
pcm16 long_noise_mono_48000 48000 1 150 whitenoise
pcm16 long_noise_stereo_44100 44100 2 20 whitenoise

# Formats the reader refuses.
sox -V1 -D -n -r 44100 -b 8 -e unsigned-integer -c 1 -t wavpcm u8.wav synth 0.05 sine 440
sox -V1 -D -n -r 44100 -b 24 -e signed-integer -c 1 -t wavpcm s24.wav synth 0.05 sine 440
sox -V1 -D -n -r 44100 -b 32 -e floating-point -c 1 float32.wav synth 0.05 sine 440
sox -V1 -D -n -r 44100 -b 16 -e signed-integer -c 3 three_channels.wav synth 0.05 sine 440
