#!/usr/bin/env bash
# Writes the sound fuzz targets' seeds into the folder named: a short stereo pair of tones
# (and one mono file) in each format the decoder reads, made by ffmpeg, so that no sound
# file is kept in the tree. Every file holds a few blocks of 1024 frames and a partial one.
#   bash make_seeds.sh <folder>
set -euo pipefail
out="$1"
mkdir -p "$out"
tones=(-f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.15"
       -f lavfi -i "sine=frequency=3000:sample_rate=22050:duration=0.15"
       -filter_complex "[0][1]amerge=inputs=2")
seed() {
  local name="$1"
  shift
  ffmpeg -v error -nostdin -y "${tones[@]}" "$@" "$out/$name"
}
seed s16.wav -c:a pcm_s16le
seed f32.wav -c:a pcm_f32le
seed mono.wav -c:a pcm_s16le -ac 1
seed s16.w64 -c:a pcm_s16le
seed s16be.aiff
seed s16be.au
seed s16.caf -c:a pcm_s16le
seed tone.flac -c:a flac
seed vorbis.ogg -c:a libvorbis
seed opus.ogg -c:a libopus -ar 48000
seed tone.mp3 -c:a libmp3lame
# Written into a pipe, a CAF's data chunk has the size -1: to the end of the file.
ffmpeg -v error -nostdin "${tones[@]}" -c:a pcm_s16le -f caf - > "$out/streamed.caf"
