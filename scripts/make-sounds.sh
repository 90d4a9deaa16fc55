#!/usr/bin/env bash
# Regenerates the program's thirteen WAV sounds in resources/sounds with sox
# (Debian package "sox"). The generated files are kept in the repository, so
# the build never needs sox; run this only to change a sound.
set -euo pipefail

out="$(cd "$(dirname "$0")/.." && pwd)/resources/sounds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# note FILE RATE SECONDS WAVE FREQUENCY: one softly fading tone, mono.
note() {
  sox -q -n -r "$2" -c 1 -b 16 "$1" synth "$3" "$4" "$5" fade q 0.01 "$3" "$(echo "$3 * 0.8" | bc -l)" vol 0.5
}

# melody NAME RATE WAVE SECONDS FREQUENCY...: the notes one after the other.
melody() {
  local name=$1 rate=$2 wave=$3 seconds=$4
  shift 4
  local parts=() i=0
  for f in "$@"; do
    note "$work/$name-$i.wav" "$rate" "$seconds" "$wave" "$f"
    parts+=("$work/$name-$i.wav")
    i=$((i + 1))
  done
  sox -q "${parts[@]}" "$work/$name-mono.wav"
  finish "$name" "$rate"
}

# chord NAME RATE WAVE SECONDS FREQUENCY...: the notes together, each starting
# a little after the previous one.
chord() {
  local name=$1 rate=$2 wave=$3 seconds=$4
  shift 4
  local parts=() i=0
  for f in "$@"; do
    note "$work/$name-n$i.wav" "$rate" "$seconds" "$wave" "$f"
    sox -q "$work/$name-n$i.wav" "$work/$name-$i.wav" pad "$(echo "$i * 0.06" | bc -l)" 0
    parts+=("$work/$name-$i.wav")
    i=$((i + 1))
  done
  sox -q -m "${parts[@]}" "$work/$name-mono.wav" norm -3
  finish "$name" "$rate"
}

# Stereo, 16-bit PCM, normalised, a short silence at the end.
finish() {
  sox -q "$work/$1-mono.wav" -r "$2" -c 2 -b 16 -e signed-integer "$out/$1.wav" norm -3 pad 0 0.05
}

chord  TADA          44100 pluck    1.2  C4 E4 G4 C5
melody RING          44100 sine     0.12 E6 C6 E6 C6 E6 C6
melody AVISO         44100 sine     0.12 G5 C6
melody NOTIFICADOR1  22050 sine     0.15 C5 E5 G5
melody NOTIFICADOR2  22050 sine     0.15 G5 E5 C5
melody NOTIFICADOR3  22050 triangle 0.2  A4 D5
melody NOTIFICADOR4  22050 pluck    0.18 E5 G5 B5 E6
chord  NOTIFICADOR5  22050 pluck    0.8  D4 F#4 A4
melody NOTIFICADOR6  22050 sine     0.1  C6 C6 G6
melody NOTIFICADOR7  22050 triangle 0.25 F5 A5
chord  NOTIFICADOR8  22050 sine     0.7  A4 C#5 E5 A5
melody NOTIFICADOR9  22050 pluck    0.14 B4 D5 F#5 B5 D6
melody NOTIFICADOR10 22050 sine     0.16 C5 G5 E5 C6
