#pragma once
// System sounds. The desktop has no vibration or alert sound to play: a request is counted, so
// that tests can see it was asked for, and otherwise does nothing.

#include <cstdint>

using SystemSoundID = std::uint32_t;
// The vibration, on a device that has one.
inline constexpr SystemSoundID kSystemSoundID_Vibrate = 4095;

void AudioServicesPlaySystemSound(SystemSoundID sound);

namespace AudioServices {
// How many sounds were asked for, and the last one (0 before any).
std::uint64_t playedCount();
SystemSoundID lastPlayed();
void resetForTesting();
}  // namespace AudioServices
