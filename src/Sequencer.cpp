/*
 * Runs an eight-step sequencer for sample instruments: a current list of patterns, named parts
 * holding frozen copies of that list and its tempo, and a step clock driven by the audio thread.
 * Commands work under writers_mutex, build new vectors and patterns first, and take patterns_mutex
 * only to publish a list, append one pattern or edit one. Replaced vectors are handed back and
 * destroyed after the locks are released. tick counts frames, eases a running tempo ramp and calls
 * play_step once a step's frames have passed. play_step walks compact per-pattern summaries, which
 * a change either refreshes one at a time or marks stale for the next step to rebuild.
 */
#include "Sequencer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <numbers>
#include <random>
#include <utility>

// The shuffle's random source: seeded once per run, used on the audio thread only.
std::random_device dev("default");
std::mt19937 rng(dev());
// Draws 0 through 7 inclusive, one index for each of a pattern's eight steps.
std::uniform_int_distribution<unsigned long> dist8(0, 7);

namespace {

// Matches the eight-element steps array and the eight bits of StepSummary::on_steps; the step
// index wraps at this count.
constexpr int kStepsPerMeasure = 8;

// Returns the first element whose name matches, or end(); it serves both pattern lists and the
// parts list, since both hold pointers with a `name`.
template <class List>
auto find_by_name(List& list, const std::string& name) {
    return std::find_if(list.begin(), list.end(),
                        [&name](const auto& item) { return item->name == name; });
}

template <class List>
void erase_by_name(List& list, const std::string& name) {
    // Removes every element with that name, not only the first.
    std::erase_if(list, [&name](const auto& item) { return item->name == name; });
}

void shuffle_steps(SequencerPattern& pattern) {
    // Every position draws over all eight steps, not only the ones below it.
    for (int i = kStepsPerMeasure - 1; i >= 0; --i) {
        // With i = 7 and a draw of 2, steps 7 and 2 trade places; a draw equal to i leaves that
        // step where it is.
        std::swap(pattern.steps[i], pattern.steps[dist8(rng)]);
    }
}

// `count` default patterns in one block of memory, in list order, which
// lives while any of them does: the step clock walks the current list at
// every step, mostly with a cold cache, and patterns scattered over the heap
// cost it a miss each.
PatternList make_pattern_block(std::size_t count) {
    const auto block = std::make_shared<SequencerPattern[]>(count);
    PatternList patterns;
    patterns.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        patterns.emplace_back(block, &block[i]);
    return patterns;
}

}  // namespace

// NaN fails both comparisons and yields INT_MIN; 1e10 gives INT_MAX, and -3.7 gives -3.
int truncate_to_int(double value) {
    if (!(value > static_cast<double>(INT_MIN)))
        return INT_MIN;
    if (!(value < static_cast<double>(INT_MAX)))
        return INT_MAX;
    return static_cast<int>(value);
}

SequencerState::SequencerState(std::string name) : name(std::move(name)) {}

PatternList clone_patterns(const PatternList& patterns) {
    // Copies each whole pattern, steps and counter included, into fresh storage, so nothing is
    // shared with the source list.
    PatternList copies = make_pattern_block(patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i)
        *copies[i] = *patterns[i];
    return copies;
}

Sequencer::Sequencer() {
    // Reserving here lets the audio thread fill `sounding` and `summaries` without allocating.
    sounding.reserve(max_instruments);
    summaries.reserve(max_instruments);
}

Sequencer::~Sequencer() = default;

void Sequencer::set_callbacks(StepCallback step, TriggerCallback trigger,
                              SampleExistsCallback exists) {
    // Both locks are taken because tick calls on_step and on_trigger under patterns_mutex; each
    // pattern's sample_loaded is then recomputed with the new lookup.
    std::lock_guard<std::mutex> writers(writers_mutex);
    std::lock_guard<std::mutex> lock(patterns_mutex);
    on_step = std::move(step);
    on_trigger = std::move(trigger);
    sample_exists = std::move(exists);
    for (const auto& pattern : patterns)
        look_up_sample(*pattern);
    summaries_stale = true;
}

PatternList Sequencer::publish(PatternList next) {
    std::lock_guard<std::mutex> lock(patterns_mutex);
    // The old list comes back to the caller, which destroys it after its locks are released, so
    // the audio thread never waits on that work.
    patterns.swap(next);
    summaries_stale = true;
    return next;
}

PatternList Sequencer::append_current(PatternPtr pattern) {
    // A full vector is grown outside the lock; the old one goes after it.
    PatternList grown;
    // Reading size and capacity without patterns_mutex is possible because only writers, already
    // serialised by writers_mutex, change membership.
    const bool full = patterns.size() == patterns.capacity();
    if (full) {
        // Grows to twice the size, with a floor of 16: 20 patterns become room for 40, and 3
        // become room for 16.
        grown.reserve(std::max<std::size_t>(16, 2 * patterns.size()));
        grown.assign(patterns.begin(), patterns.end());
    }
    std::lock_guard<std::mutex> lock(patterns_mutex);
    if (full)
        patterns.swap(grown);
    patterns.push_back(std::move(pattern));
    // Appending one summary keeps the others valid; when summaries are already stale or out of
    // room, the next step rebuilds them all.
    if (!summaries_stale && summaries.size() < summaries.capacity())
        summaries.push_back(summarize(*patterns.back()));
    else
        summaries_stale = true;
    // Empty unless the vector was grown; otherwise it holds the old buffer's pointers, released
    // after the caller's locks.
    return grown;
}

// A linear scan by address; SIZE_MAX tells summary_changed that the pattern is not in the current
// list.
std::size_t Sequencer::index_of(const SequencerPattern* pattern) const {
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (patterns[i].get() == pattern)
            return i;
    }
    return SIZE_MAX;
}

void Sequencer::summary_changed(std::size_t index) {
    // When summaries are stale, nothing is refreshed here because the next step rebuilds every
    // one; an index of SIZE_MAX fails the size check.
    if (!summaries_stale && index < summaries.size())
        summaries[index] = summarize(*patterns[index]);
}

PatternList Sequencer::copy_current() const {
    // What only the writers change is copied without the audio thread's lock;
    // the steps and the shuffle's counter in runs short enough that a step
    // played meanwhile waits no longer than for one run.
    constexpr std::size_t kRun = 256;
    PatternList copies = make_pattern_block(patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        copies[i]->name = patterns[i]->name;
        copies[i]->random = patterns[i]->random;
        copies[i]->volume = patterns[i]->volume;
        copies[i]->active = patterns[i]->active;
        copies[i]->enabled = patterns[i]->enabled;
        copies[i]->sample_loaded = patterns[i]->sample_loaded;
    }
    for (std::size_t first = 0; first < patterns.size(); first += kRun) {
        std::lock_guard<std::mutex> lock(patterns_mutex);
        for (std::size_t i = first; i < std::min(first + kRun, patterns.size()); ++i) {
            copies[i]->steps = patterns[i]->steps;
            copies[i]->random_counter = patterns[i]->random_counter;
        }
    }
    return copies;
}

void Sequencer::look_up_sample(SequencerPattern& pattern) const {
    // With no one to ask, every sample counts as loaded.
    pattern.sample_loaded = !sample_exists || sample_exists(pattern.name);
}

void Sequencer::sample_loaded(const std::string& name) {
    std::lock_guard<std::mutex> writers(writers_mutex);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        // Patterns already marked loaded are skipped, so patterns_mutex is taken only for the ones
        // that change.
        if (patterns[i]->name != name || patterns[i]->sample_loaded)
            continue;
        std::lock_guard<std::mutex> lock(patterns_mutex);
        patterns[i]->sample_loaded = true;
        summary_changed(i);
    }
}

bool Sequencer::instruments_full_locked() const {
    if (patterns.size() >= max_instruments)
        return true;
    // Any single part at the limit blocks new instruments; that is what lets get_or_create_pattern
    // add one to every part without checking each.
    return std::any_of(states.begin(), states.end(),
                       [](const auto& state) { return state->patterns.size() >= max_instruments; });
}

bool Sequencer::instruments_full() const {
    std::lock_guard<std::mutex> writers(writers_mutex);
    return instruments_full_locked();
}

PatternPtr Sequencer::get_pattern(const std::string& name) {
    std::lock_guard<std::mutex> writers(writers_mutex);
    auto found = find_by_name(patterns, name);
    return found == patterns.end() ? nullptr : *found;
}

PatternPtr Sequencer::get_or_create_pattern(const std::string& name) {
    PatternList replaced;  // freed after the locks
    // `replaced` is declared before the guard, and locals are destroyed in reverse order, so the
    // mutex is released before the old vector and its patterns are freed.
    std::lock_guard<std::mutex> writers(writers_mutex);
    auto found = find_by_name(patterns, name);
    if (found != patterns.end())
        return *found;
    // An existing pattern is returned whatever its sample; a new one needs a lookup callback that
    // answers true and room in the list and in every part.
    if (!sample_exists || !sample_exists(name) || instruments_full_locked())
        return nullptr;

    auto pattern = std::make_shared<SequencerPattern>();
    pattern->name = name;
    pattern->active = true;
    // Every part gains the new instrument muted: one copy, which no part changes.
    pattern->enabled = false;
    // A single muted copy is shared by all parts, which is allowed because patterns in parts are
    // never changed.
    const auto muted = std::make_shared<SequencerPattern>(*pattern);
    for (auto& state : states)
        state->patterns.push_back(muted);
    pattern->enabled = true;
    replaced = append_current(pattern);
    return pattern;
}

PatternList Sequencer::get_patterns(bool only_active) {
    std::lock_guard<std::mutex> writers(writers_mutex);
    PatternList result;
    // The returned pointers are the live patterns; their fields are read through read_pattern and
    // changed through edit_pattern.
    for (const auto& pattern : patterns) {
        if (!only_active || pattern->active)
            result.push_back(pattern);
    }
    return result;
}

std::vector<std::string> Sequencer::get_pattern_names(bool only_active) {
    std::lock_guard<std::mutex> writers(writers_mutex);
    std::vector<std::string> names;
    for (const auto& pattern : patterns) {
        if (!only_active || pattern->active)
            names.push_back(pattern->name);
    }
    return names;
}

void Sequencer::delete_sample(const std::string& name) {
    PatternList replaced;  // freed after the locks
    std::lock_guard<std::mutex> writers(writers_mutex);
    for (auto& state : states)
        erase_by_name(state->patterns, name);
    if (find_by_name(patterns, name) == patterns.end())
        return;
    PatternList next;
    // The rebuilt list keeps the old capacity, so the next appends need not grow it.
    next.reserve(patterns.capacity());
    std::copy_if(patterns.begin(), patterns.end(), std::back_inserter(next),
                 [&name](const PatternPtr& pattern) { return pattern->name != name; });
    replaced = publish(std::move(next));
}

void Sequencer::rename_sample(const std::string& old_name, const std::string& new_name) {
    std::lock_guard<std::mutex> writers(writers_mutex);
    if (auto found = find_by_name(patterns, old_name); found != patterns.end()) {
        std::lock_guard<std::mutex> lock(patterns_mutex);
        (*found)->name = new_name;
        look_up_sample(**found);
        // The new name may match a different sample, so sample_loaded and the pattern's summary
        // are both recomputed.
        summary_changed(static_cast<std::size_t>(found - patterns.begin()));
    }
    // Parts may share a pattern: the renamed one is a copy.
    for (auto& state : states) {
        // Only the first pattern with the old name in each part is renamed.
        auto found = find_by_name(state->patterns, old_name);
        if (found == state->patterns.end())
            continue;
        auto renamed = std::make_shared<SequencerPattern>(**found);
        renamed->name = new_name;
        *found = std::move(renamed);
    }
}

void Sequencer::set_pattern(PatternPtr pattern) {
    if (!pattern)
        return;
    PatternList replaced;  // freed after the locks
    std::lock_guard<std::mutex> writers(writers_mutex);
    auto found = find_by_name(patterns, pattern->name);
    // Replacing an existing instrument is allowed even when the lists are full; only a new name is
    // refused.
    if (found == patterns.end() && instruments_full_locked())
        return;
    // The current list gets its own copy, so the caller's object never becomes live.
    auto copy = std::make_shared<SequencerPattern>(*pattern);
    look_up_sample(*copy);
    if (found != patterns.end()) {
        std::lock_guard<std::mutex> lock(patterns_mutex);
        std::swap(*found, copy);  // the replaced pattern goes after the lock
        summary_changed(static_cast<std::size_t>(found - patterns.begin()));
    } else {
        replaced = append_current(std::move(copy));
    }
    const auto part_copy = std::make_shared<SequencerPattern>(*pattern);
    auto muted_copy = std::make_shared<SequencerPattern>(*pattern);
    muted_copy->enabled = false;
    for (auto& state : states) {
        // Parts that already hold the instrument get the pattern as given; the others gain it
        // muted while they have room.
        if (auto in_part = find_by_name(state->patterns, pattern->name);
            in_part != state->patterns.end()) {
            *in_part = part_copy;
        } else if (state->patterns.size() < max_instruments) {
            state->patterns.push_back(muted_copy);
        }
    }
}

void Sequencer::delete_part(const std::string& name) {
    std::vector<std::shared_ptr<SequencerState>> removed;  // freed after the lock
    std::lock_guard<std::mutex> writers(writers_mutex);
    std::erase_if(states, [&](auto& state) {
        if (state->name != name)
            return false;
        // Moving each matching part into `removed` delays its destruction until after the lock;
        // every part with that name is removed.
        removed.push_back(std::move(state));
        return true;
    });
}

bool Sequencer::save_state(const std::string& name) {
    PatternList replaced;  // freed after the lock
    std::lock_guard<std::mutex> writers(writers_mutex);
    // A part may not take the name of a current instrument; such a call returns false and changes
    // nothing.
    if (find_by_name(patterns, name) != patterns.end())
        return false;
    PatternList copies = copy_current();
    std::shared_ptr<SequencerState> state;
    // Saving under an existing part name overwrites that part in place, keeping its position in
    // the parts list.
    if (auto found = find_by_name(states, name); found != states.end()) {
        state = *found;
    } else {
        state = std::make_shared<SequencerState>(name);
        states.push_back(state);
    }
    replaced = std::exchange(state->patterns, std::move(copies));
    state->bpm = bpm.load();
    return true;
}

bool Sequencer::load_state(const std::string& name) {
    PatternList replaced;  // freed after the locks
    std::lock_guard<std::mutex> writers(writers_mutex);
    auto found = find_by_name(states, name);
    if (found == states.end())
        return false;
    // A part's patterns never change, so they are copied without the audio
    // thread's lock.
    PatternList recalled = clone_patterns((*found)->patterns);
    // Samples may have come since the part was stored.
    for (auto& pattern : recalled)
        look_up_sample(*pattern);
    replaced = publish(std::move(recalled));
    // The stored tempo takes effect at once; a ramp in progress is not touched here.
    bpm.store((*found)->bpm);
    return true;
}

bool Sequencer::delete_state(const std::string& name) {
    std::shared_ptr<SequencerState> removed;  // freed after the lock
    std::lock_guard<std::mutex> writers(writers_mutex);
    auto found = find_by_name(states, name);
    if (found == states.end())
        return false;
    removed = std::move(*found);
    states.erase(found);
    return true;
}

std::size_t Sequencer::part_count() const {
    std::lock_guard<std::mutex> writers(writers_mutex);
    return states.size();
}

std::vector<std::string> Sequencer::get_state_names(std::size_t first, std::size_t count) {
    std::lock_guard<std::mutex> writers(writers_mutex);
    std::vector<std::string> names;
    const std::size_t begin = std::min(first, states.size());
    // Written this way, count = SIZE_MAX cannot overflow: with 5 parts and first = 3, end = 3 + 2
    // = 5; with first = 9, begin and end are both 5, giving an empty result.
    const std::size_t end = begin + std::min(count, states.size() - begin);
    names.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        names.push_back(states[i]->name);
    return names;
}

std::vector<std::string> Sequencer::get_state_names() {
    return get_state_names(0, SIZE_MAX);
}

void Sequencer::clear() {
    PatternList replaced;                                  // freed after the locks
    std::vector<std::shared_ptr<SequencerState>> removed;  // so are these
    std::lock_guard<std::mutex> writers(writers_mutex);
    // The tempo and the playing flag stay as they were; only the patterns and parts go.
    replaced = publish({});
    removed.swap(states);
}

SequencerPattern Sequencer::read_pattern(const PatternPtr& pattern) const {
    std::lock_guard<std::mutex> lock(patterns_mutex);
    return *pattern;
}

std::vector<SequencerPattern> Sequencer::snapshot_patterns(bool only_active, std::size_t first,
                                                           std::size_t count) const {
    std::lock_guard<std::mutex> writers(writers_mutex);
    std::vector<const SequencerPattern*> chosen;
    std::size_t index = 0;  // among the selected ones
    for (const auto& pattern : patterns) {
        if (chosen.size() >= count)
            break;
        // `index` grows only for selected patterns, because the `&&` stops it otherwise; with
        // first = 2 and count = 3, the first two selected patterns are skipped and the next three
        // taken.
        if ((pattern->active || !only_active) && index++ >= first)
            chosen.push_back(pattern.get());
    }
    std::vector<SequencerPattern> copies;
    copies.reserve(chosen.size());
    // Pointers are chosen under writers_mutex alone; the whole-pattern copies, which include
    // fields the shuffle writes, are taken under patterns_mutex.
    std::lock_guard<std::mutex> lock(patterns_mutex);
    for (const auto* pattern : chosen)
        copies.push_back(*pattern);
    return copies;
}

std::size_t Sequencer::pattern_count() const {
    std::lock_guard<std::mutex> writers(writers_mutex);
    return patterns.size();
}

int Sequencer::frames_per_step(int tempo, int sample_rate) {
    const long long rate = sample_rate;
    // The 64-bit arithmetic keeps rate × 60 from overflowing. At 48000 Hz and 120 bpm, 2,880,000 /
    // 120 / 2 = 12000 frames, so a step is an eighth note. A tempo of 0 or below counts as 1.
    const long long limited = std::clamp<long long>(tempo, 1, 30 * rate);
    return static_cast<int>(rate * 60 / limited / 2);
}

void Sequencer::tick(int frames, int sample_rate) {
    if (sample_rate <= 0 || frames < 0)
        return;
    // The step length comes from the tempo before this period's ramp update.
    const int step_frames = frames_per_step(bpm.load(std::memory_order_relaxed), sample_rate);
    // While stopped, the accumulator does not grow, so resuming does not fire a burst of steps.
    if (!playing.load(std::memory_order_relaxed))
        return;

    frame_accumulator = static_cast<int>(
        std::min<long long>(static_cast<long long>(frame_accumulator) + frames, INT_MAX));

    std::lock_guard<std::mutex> lock(patterns_mutex);
    if (ramp_target > 0)
        advance_ramp(frames, sample_rate);

    // The accumulator must exceed the step length strictly: with 12000-frame steps and 256-frame
    // periods, the 47th call (12032 frames) advances and leaves 32.
    if (frame_accumulator <= step_frames)
        return;
    // step_index starts at -1, so the first advance plays step 0.
    step_index = (step_index + 1) % kStepsPerMeasure;
    published_step.store(step_index, std::memory_order_relaxed);
    if (on_step)
        on_step(step_index);
    frame_accumulator -= step_frames;
    // One step per call at most: a surplus beyond one step only says "advance
    // on the next call", so it is kept to that instead of growing without end.
    frame_accumulator = std::min(frame_accumulator, step_frames);
    play_step();
}

void Sequencer::advance_ramp(int frames, int sample_rate) {
    if (ramp_elapsed >= ramp_duration) {
        // Once the duration has passed, the next call stores the exact target and clears it, which
        // ends the ramp; a duration of 0 snaps on the first call.
        bpm.store(truncate_to_int(ramp_target), std::memory_order_relaxed);
        ramp_target = 0;
        return;
    }
    ramp_elapsed += static_cast<double>(frames) / sample_rate;
    const double t = ramp_elapsed / ramp_duration;
    // A half-cosine ease: t = 0 gives 0, t = 0.5 gives 0.5, and t = 1 gives 1. Ramping from 120 to
    // 180 over 2 s, the tempo is 150 after 1 s.
    const double e = (std::sin(std::numbers::pi * t - std::numbers::pi / 2) + 1) / 2;
    bpm.store(truncate_to_int(ramp_target * e + ramp_start * (1 - e)), std::memory_order_relaxed);
}

Sequencer::StepSummary Sequencer::summarize(const SequencerPattern& pattern) {
    StepSummary summary;
    for (std::size_t i = 0; i < pattern.steps.size(); ++i) {
        if (pattern.steps[i].on)
            summary.on_steps |= static_cast<std::uint8_t>(1u << i);
    }
    summary.sounds = pattern.active && pattern.enabled && pattern.sample_loaded;
    summary.shuffles = pattern.random >= 1;
    summary.counter_to_reset = pattern.random < 1 && pattern.random_counter != 0;
    return summary;
}

void Sequencer::summarize_patterns() {
    // Room for every pattern was made with the sequencer: no list is longer.
    summaries.clear();
    for (const auto& pattern : patterns) {
        // Patterns past the reserved capacity get no summary, so play_step passes over them; the
        // break keeps the audio thread from allocating.
        if (summaries.size() == summaries.capacity())
            break;
        summaries.push_back(summarize(*pattern));
    }
    summaries_stale = false;
}

void Sequencer::play_step() {
    if (summaries_stale)
        summarize_patterns();
    sounding.clear();
    const int step = step_index;
    const auto on_this_step = static_cast<std::uint8_t>(1u << step);
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        StepSummary& summary = summaries[i];
        // Only patterns that shuffle at step 0 or still need their counter zeroed are read in
        // full; every other pattern costs just its summary.
        if ((step == 0 && summary.shuffles) || summary.counter_to_reset) {
            // The pattern's own fields decide, as at a walk of every one.
            SequencerPattern& pattern = *patterns[i];
            if (step == 0 && pattern.random >= 1) {
                // With random = 2, the counter goes 0→1 in one measure and 1→0 in the next, which
                // shuffles; so the steps shuffle every second measure.
                pattern.random_counter = (pattern.random_counter + 1) % pattern.random;
                if (pattern.random_counter == 0)
                    shuffle_steps(pattern);
            } else if (pattern.random < 1) {
                pattern.random_counter = 0;
            }
            // The shuffle may have moved steps that are on, so the summary is rebuilt before the
            // sounding test.
            summary = summarize(pattern);
        }
        if (summary.sounds && (summary.on_steps & on_this_step) &&
            sounding.size() < sounding.capacity())
            sounding.push_back(patterns[i].get());
    }
    if (on_trigger && !sounding.empty())
        on_trigger(sounding, step);
}

void Sequencer::animate_bpm(int target, double seconds) {
    // tick reads the ramp fields under patterns_mutex; a target of 0 or below stops tick from
    // calling advance_ramp, which cancels the ramp.
    std::lock_guard<std::mutex> lock(patterns_mutex);
    ramp_target = target;
    ramp_duration = seconds;
    ramp_elapsed = 0;
    ramp_start = bpm.load();
}
