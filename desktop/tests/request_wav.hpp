#pragma once

// The WAV files the window sends with a take: 24-bit mono PCM at 48 kHz.

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvalen::testing {

inline constexpr std::uint32_t take_rate = 48000;

// A take of `samples` samples of a slow saw wave, header and all.
inline std::string take_wav(std::size_t samples) {
  constexpr std::uint32_t bytes_per_sample = 3;
  const auto data = static_cast<std::uint32_t>(samples * bytes_per_sample);
  std::string out;
  out.reserve(44 + data);
  const auto little = [&out](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
  };
  out += "RIFF";
  little(36 + data, 4);
  out += "WAVEfmt ";
  little(16, 4);
  little(1, 2);  // PCM
  little(1, 2);  // mono
  little(take_rate, 4);
  little(take_rate * bytes_per_sample, 4);
  little(bytes_per_sample, 2);
  little(24, 2);
  out += "data";
  little(data, 4);
  for (std::size_t i = 0; i < samples; ++i) {
    little(static_cast<std::uint32_t>((i * 97) & 0xFFFFFF), 3);
  }
  return out;
}

}  // namespace corvalen::testing
