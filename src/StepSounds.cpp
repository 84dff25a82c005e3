/*
 * Gathers the sounds for one step from the end of the sounding list backwards, looking up samples
 * under their lock only, then restores list order and gives them to the engine in one call.
 */
#include "StepSounds.h"

#include <algorithm>
#include <array>
#include <cstddef>

void start_step_sounds(std::span<const SequencerPattern* const> sounding, int step,
                       std::mutex& samples_mutex, const SampleMap& samples, AudioEngine& engine) {
    std::array<AudioEngine::Sound, AudioEngine::kMaxPlayers> sounds;
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(samples_mutex);
        for (auto pattern = sounding.rbegin(); pattern != sounding.rend() && count < sounds.size();
             ++pattern) {
            const auto found = samples.find((*pattern)->name);
            if (found != samples.end())
                sounds[count++] = {found->second, (*pattern)->volume,
                                   (*pattern)->steps[step].pitch};
        }
    }
    // Walking from the back filled the array last pattern first; reversing the first count entries
    // puts them back in list order.
    std::reverse(sounds.begin(), sounds.begin() + static_cast<std::ptrdiff_t>(count));
    engine.play(std::span<const AudioEngine::Sound>(sounds.data(), count));
}
