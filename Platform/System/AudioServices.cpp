#include "Platform/System/AudioServices.h"

#include <atomic>

namespace {
std::atomic<std::uint64_t> played{0};
std::atomic<SystemSoundID> last{0};
}  // namespace

void AudioServicesPlaySystemSound(SystemSoundID sound) {
    last = sound;
    ++played;
}

namespace AudioServices {
std::uint64_t playedCount() { return played.load(); }
SystemSoundID lastPlayed() { return last.load(); }
void resetForTesting() {
    played = 0;
    last = 0;
}
}  // namespace AudioServices
