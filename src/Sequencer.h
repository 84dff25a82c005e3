#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <picojson.h>

// One step of a pattern.
struct SequencePatternStep {
    bool on = false;
    int pitch = 0;  // semitones, 0 = unshifted
};

// One instrument: the pattern of the sample called `name`.
//
// While a pattern is in the sequencer's current list the audio thread reads
// it under Sequencer::patterns_mutex, and its shuffle rewrites `steps` and
// `random_counter`; other threads change its fields only through
// Sequencer::edit_pattern and read them through Sequencer::read_pattern or
// Sequencer::snapshot_patterns. A pattern in a part never changes once
// stored, so parts may share one.
struct SequencerPattern {
    std::string name;
    int random = 0;          // shuffle every `random` measures; below 1 = never
    int random_counter = 0;  // measures counted toward the next shuffle (step clock only)
    float volume = 1.0f;
    bool active = false;  // only active patterns sound, are drawn and are saved
    bool enabled = true;  // false when muted
    std::array<SequencePatternStep, 8> steps{};
    // Whether a sample of `name` was loaded when the sequencer last looked:
    // the step clock passes over an instrument without one, so that a song
    // of instruments waiting for their samples costs a step nothing.
    bool sample_loaded = true;
};

using PatternPtr = std::shared_ptr<SequencerPattern>;
using PatternList = std::vector<PatternPtr>;

// One part: a named snapshot of all patterns and the tempo.
struct SequencerState {
    explicit SequencerState(std::string name);

    std::string name;
    int bpm = 120;
    PatternList patterns;  // copies, never shared with the current list; never changed
};

// A new copy of every pattern, same order, in one block. Takes no lock: its
// callers hold it.
PatternList clone_patterns(const PatternList& patterns);

// Names of the pitch classes, C first.
inline constexpr std::array<std::string_view, 12> note_names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                                "F#", "G",  "G#", "A",  "A#", "B"};

// A double truncated toward zero and held to the int range. Any thread.
int truncate_to_int(double value);

// The note of a pitch: 0 is "C3", 7 "G3", -1 "B2". Any thread.
std::string note_name(int pitch);

// Steps in the step notation, always eight: "#-#7---#-12-". Any thread.
std::string step_text(const std::array<SequencePatternStep, 8>& steps);

// True when `object` is a JSON object whose member `key` has type T. Any thread.
template <class T>
bool key_is(const picojson::value& object, const std::string& key) {
    return object.is<picojson::object>() && object.contains(key) && object.get(key).is<T>();
}

// Counts a composition's instruments as they are read, to tell when it holds
// more than a song may (see Sequencer::too_large_to_load) as soon as the
// reading passes the bound. Any thread.
class InstrumentTally {
  public:
    // One element of "activeInstruments" (`part` null) or of the part
    // `part`'s "instrumentCollection", whose list now holds `list_size`
    // elements. False once the bound is passed, reason() then saying how.
    bool add(const picojson::value& element, std::size_t list_size, const std::string* part);
    const std::string& reason() const { return why; }

  private:
    std::unordered_set<std::string> names;  // of every list read so far
    std::string why;
};

// The musical state and its step clock.
//
// Threads: every operation may be called from the main thread, the file
// watcher's thread and the sample intake's timer thread (a second try that
// fails removes its sample's instruments); `tick` only from the audio
// thread. Two locks, so that the audio thread never waits for a command's
// work:
// - `writers_mutex`, which `tick` never takes, is held by every operation
//   but `tick`, `current_step` and the plain reads of the atomics for its
//   whole run. It alone guards the parts; with it, the current list's
//   membership and the fields the step clock only reads may be read.
// - `patterns_mutex` guards what `tick` reads and writes: the current list it
//   walks, the fields of its patterns (the shuffle writes `steps` and
//   `random_counter`), the ramp and the callbacks. Other threads hold it only
//   for a constant time: to publish a list built beforehand (whose old
//   version is freed after it), to edit one pattern, or to copy a short run.
// The program's lock order is written in SampleIntake.h: `writers_mutex`,
// then `patterns_mutex`, both after the intake's commit lock and before the
// application's sample lock.
class Sequencer {
  public:
    using StepCallback = std::function<void(int)>;
    // The sounding patterns of a step, in list order, and the step. The
    // pointers are valid for the call only.
    using TriggerCallback =
        std::function<void(std::span<const SequencerPattern* const> sounding, int step)>;
    using SampleExistsCallback = std::function<bool(const std::string&)>;

    Sequencer();
    virtual ~Sequencer();
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // Installs the three callbacks together, under the lock, so that the audio
    // thread may already be running `tick`. Any thread but the audio thread.
    void set_callbacks(StepCallback step, TriggerCallback trigger, SampleExistsCallback exists);

    // Patterns and parts. A new instrument that would make the current list
    // or a part hold more than max_instruments is not made (see
    // instruments_full).
    PatternPtr get_pattern(const std::string& name);
    PatternPtr get_or_create_pattern(const std::string& name);
    PatternList get_patterns(bool only_active);
    std::vector<std::string> get_pattern_names(bool only_active);
    void delete_sample(const std::string& name);
    void rename_sample(const std::string& old_name, const std::string& new_name);
    void set_pattern(PatternPtr pattern);
    void delete_part(const std::string& name);
    bool save_state(const std::string& name);
    bool load_state(const std::string& name);
    bool delete_state(const std::string& name);
    std::vector<std::string> get_state_names();
    void clear();

    // Changes the fields of a pattern (live or not) under the lock, so that the
    // audio thread never sees it half written. `edit` must not call back into
    // the sequencer.
    template <class Edit>
    void edit_pattern(const PatternPtr& pattern, Edit&& edit) {
        std::lock_guard<std::mutex> writers(writers_mutex);
        const std::size_t index = index_of(pattern.get());
        std::lock_guard<std::mutex> lock(patterns_mutex);
        const std::string name = pattern->name;
        edit(*pattern);
        if (pattern->name != name)
            look_up_sample(*pattern);
        summary_changed(index);
    }

    // A sample of `name` is loaded now: its instruments sound from the next
    // step on. Any thread but the audio thread, not holding App::samples_mutex.
    void sample_loaded(const std::string& name);

    // True when no new instrument fits: the current list or a part holds
    // max_instruments.
    bool instruments_full() const;

    // The composition as JSON, without the application's "samplePack". Main
    // thread.
    picojson::value to_json() const;

    // The text a save writes: to_json's value with the string members
    // `root_strings` added to its root (a key it has keeps its own value),
    // serialised as picojson would, pretty-printed or compact as
    // composition_text decides; nothing, with the reason in `error`, when it
    // is too large. Written straight from one copy of the song. Main thread.
    std::optional<std::string> save_text(const std::map<std::string, std::string>& root_strings,
                                         std::string& error) const;

    // Replaces patterns, parts and tempo from a composition; false, changing
    // nothing, when `root` is no object or holds more than the sequencer
    // takes (see too_large_to_load). Always builds new pattern objects.
    // Main thread, never while holding the lock.
    bool from_json(const picojson::value& root);

    // The most instruments a composition may hold in its current list and in
    // each part: the step clock walks the current list at every step on the
    // audio thread, within half of a 256-frame period, and recalling a part
    // makes its list the current one.
    static constexpr std::size_t max_instruments = 10000;

    // Why from_json would refuse `root` for its size (more than
    // max_instruments elements in "activeInstruments" or in a part's
    // "instrumentCollection", or more instrument names in all of them, which
    // to_json writes into one list), or "" when it would not. Any thread.
    static std::string too_large_to_load(const picojson::value& root);

    // A consistent copy of one pattern, taken under the lock.
    SequencerPattern read_pattern(const PatternPtr& pattern) const;

    // Copies of the current patterns (only the active ones when
    // `only_active`), in list order, each whole: at most `count` of them from
    // the `first` one of that selection on. The work grows with the patterns
    // up to the last copy, not with those after it.
    std::vector<SequencerPattern> snapshot_patterns(bool only_active, std::size_t first = 0,
                                                    std::size_t count = SIZE_MAX) const;

    // The number of current patterns, active or not, without walking them.
    std::size_t pattern_count() const;

    // The number of parts, and the names of at most `count` of them from the
    // `first` one on, in the order of the parts list.
    std::size_t part_count() const;
    std::vector<std::string> get_state_names(std::size_t first, std::size_t count);

    // The step clock. Audio thread only, once per period.
    void tick(int frames, int sample_rate);

    // Ramps the tempo to `target` over `seconds` (0 = at the next running tick);
    // a target of 0 or below cancels a running ramp.
    void animate_bpm(int target, double seconds);

    // The step last advanced to, 0 before the first advance. Any thread, no lock.
    int current_step() const { return published_step.load(std::memory_order_relaxed); }

    // Written by the interface and commands, read by the audio thread.
    std::atomic<bool> playing{true};
    std::atomic<int> bpm{120};

  private:
    struct SongCopy;
    // The lists and tempos as a save writes them, copied while no other
    // writer runs.
    SongCopy copy_song() const;
    // Copies of the current patterns, the fields the shuffle writes taken in
    // short runs under `patterns_mutex`. Under `writers_mutex`.
    PatternList copy_current() const;
    // Makes `next` the current list in constant time; the old one is handed
    // back, to be freed after the locks. Under `writers_mutex`.
    [[nodiscard]] PatternList publish(PatternList next);
    // Appends to the current list, in constant time under `patterns_mutex`
    // (a full vector is grown outside it). Under `writers_mutex`.
    [[nodiscard]] PatternList append_current(PatternPtr pattern);
    bool instruments_full_locked() const;
    // The place of `pattern` in the current list, or SIZE_MAX. Under
    // `writers_mutex`.
    std::size_t index_of(const SequencerPattern* pattern) const;
    // The current pattern at `index` (SIZE_MAX: none) has changed: its
    // summary is made again, the others stand. Under `patterns_mutex`.
    void summary_changed(std::size_t index);
    // Sets `pattern.sample_loaded` by asking `sample_exists`. Under
    // `writers_mutex`, and `patterns_mutex` too for a pattern of the current
    // list.
    void look_up_sample(SequencerPattern& pattern) const;

    // Frames per step for the tempo, with the tempo held to 1 .. 30 x rate so
    // that a step is never 0 frames long.
    static int frames_per_step(int tempo, int sample_rate);

    // What a step needs of one current pattern.
    struct StepSummary {
        std::uint8_t on_steps = 0;      // bit i: steps[i].on
        bool sounds = false;            // active, enabled, and its sample loaded
        bool shuffles = false;          // `random` >= 1: its counter moves at step 0
        bool counter_to_reset = false;  // `random` < 1 and its counter not yet 0
    };
    static StepSummary summarize(const SequencerPattern& pattern);
    void summarize_patterns();

    void advance_ramp(int frames, int sample_rate);
    void play_step();

    StepCallback on_step;
    TriggerCallback on_trigger;
    SampleExistsCallback sample_exists;

    mutable std::mutex writers_mutex;
    mutable std::mutex patterns_mutex;
    PatternList patterns;                                 // see the locks above
    std::vector<std::shared_ptr<SequencerState>> states;  // under `writers_mutex`
    // The sounding patterns of the step being played: audio thread, made with
    // room for max_instruments so that a step allocates nothing.
    std::vector<const SequencerPattern*> sounding;
    // The current list's summaries, in its order: a step reads these few
    // bytes a pattern and touches a pattern itself only when it sounds or
    // shuffles, so it stays short with the caches cold. A change of one
    // pattern, or one more at the end, makes its summary alone (under
    // `patterns_mutex`); a new list sets `summaries_stale`, and the next step
    // makes them all, a walk of every pattern once per list. Room for
    // max_instruments made with the sequencer.
    std::vector<StepSummary> summaries;
    bool summaries_stale = true;

    std::atomic<int> published_step{0};
    double ramp_target = 0.0;
    double ramp_start = 0.0;
    double ramp_duration = 0.0;
    double ramp_elapsed = 0.0;
    int step_index = -1;
    int frame_accumulator = 0;  // touched by the audio thread only
};
