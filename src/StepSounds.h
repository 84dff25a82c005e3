#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "AudioEngine.h"
#include "Sequencer.h"

// The loaded samples by name.
using SampleMap = std::unordered_map<std::string, std::shared_ptr<AudioBuffer>>;

// Starts the sounds of a step: of its sounding patterns (in list order), the
// last AudioEngine::kMaxPlayers whose sample `samples` holds, at the
// pattern's volume and the step's pitch. Each one more would take the place
// of a sound started in the same period, unheard, so only those are looked
// up, from the last back, and each lock is taken once. Audio thread, under
// the sequencer's lock (from its trigger).
void start_step_sounds(std::span<const SequencerPattern* const> sounding, int step,
                       std::mutex& samples_mutex, const SampleMap& samples, AudioEngine& engine);
