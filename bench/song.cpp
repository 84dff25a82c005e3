// A song's cost to the audio thread, as it grows from 1 instrument to the
// most a composition holds, against half of a 256-frame period at 96 kHz:
// - the audio thread's CPU time for a period that plays a step, with every
//   instrument sounding on its own sample, all of them muted, and with none
//   of their samples loaded but as many others (passed over at each step),
//   with the caches warm and emptied before each step, and
//   for the step after an edit of one instrument;
// - the longest time the audio thread, running periods in real time, is off
//   the CPU (waiting on a lock) while the main thread stores a part,
//   recalls one, saves, edits an instrument, deletes one and clears the
//   song, and how long each of those takes on the main thread;
// - the main thread's CPU for a save and a load of large songs, and for
//   refusing a file of a million instruments.
// `song steps` prints only the first, `song files` only the last.
// The trigger handler is the application's (start_step_sounds), over a
// sample map of the bench's own.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AudioEngine.h"
#include "CompositionFile.h"
#include "InputParser.h"
#include "Sequencer.h"
#include "StepSounds.h"
#include "audio_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeriodFrames = 256;
constexpr double kHalfPeriodMs = 0.5 * kPeriodFrames / 96000.0 * 1e3;

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string instrument_name(std::size_t i) {
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'i');
    return name;
}

struct Song {
    Sequencer sequencer;
    AudioEngine engine;
    std::mutex samples_mutex;
    SampleMap samples;
    InputParser parser{sequencer, nullptr};

    Song() {
        engine.tick_callback = [this](int frames, int rate) { sequencer.tick(frames, rate); };
        connect();
    }

    // As App::connect_sequencer does.
    void connect() {
        auto play_step = [this](std::span<const SequencerPattern* const> sounding, int step) {
            start_step_sounds(sounding, step, samples_mutex, samples, engine);
        };
        sequencer.set_callbacks(nullptr, play_step, [this](const std::string& name) {
            std::lock_guard<std::mutex> lock(samples_mutex);
            return samples.count(name) > 0;
        });
    }
};

// `count` instruments "i0", ... sounding at every step (or all muted), and
// three parts holding them all, as a file would bring them.
void load_song(Song& song, std::size_t count, bool with_samples, bool muted = false) {
    picojson::array instruments;
    for (std::size_t i = 0; i < count; ++i) {
        picojson::object pattern;
        pattern["name"] = picojson::value(instrument_name(i));
        pattern["patternRaw"] = picojson::value("#");
        pattern["volume"] = picojson::value(0.001);
        pattern["mute"] = picojson::value(muted);
        instruments.emplace_back(std::move(pattern));
    }
    picojson::object parts;
    for (const char* name : {"p0", "p1", "p2"}) {
        picojson::object part;
        part["instrumentCollection"] = picojson::value(instruments);
        parts[name] = picojson::value(std::move(part));
    }
    picojson::object root;
    root["activeInstruments"] = picojson::value(std::move(instruments));
    root["parts"] = picojson::value(std::move(parts));
    root["bpm"] = picojson::value(240.0);
    {
        // The pack comes first, as a load switches to it. Without theirs, it
        // holds as many samples of other names, as when a song is loaded over
        // a pack it was not made for.
        std::lock_guard<std::mutex> lock(song.samples_mutex);
        song.samples.clear();
        for (std::size_t i = 0; i < count; ++i)
            song.samples[(with_samples ? "" : "other") + instrument_name(i)] =
                audio_test::constant_buffer(64, 0.25f);
    }
    if (!song.sequencer.from_json(picojson::value(std::move(root))))
        std::printf("  (the song of %zu was refused)\n", count);
}

struct StepCost {
    double mean_ms = 0.0;
    double worst_ms = 0.0;
};

// The last-level cache's size, from the kernel; 64 MB when it does not say.
std::size_t last_level_cache_bytes() {
    std::size_t bytes = 64u << 20;
    if (std::FILE* file = std::fopen("/sys/devices/system/cpu/cpu0/cache/index3/size", "r")) {
        unsigned long kilobytes = 0;
        if (std::fscanf(file, "%luK", &kilobytes) == 1 && kilobytes > 0)
            bytes = kilobytes * 1024;
        std::fclose(file);
    }
    return bytes;
}

// Reads a buffer twice the last-level cache, so that the next step finds
// none of the song in any cache, as in the program, where the 46 periods
// between two steps at 240 bpm and the other threads' work pass first.
class CacheEvictor {
  public:
    CacheEvictor() : buffer(2 * last_level_cache_bytes(), 1) {}
    void evict() {
        unsigned sum = 0;
        for (std::size_t i = 0; i < buffer.size(); i += 64)
            sum += static_cast<unsigned char>(buffer[i]);
        sink = sum;
    }
    std::size_t bytes() const { return buffer.size(); }

  private:
    std::vector<char> buffer;
    volatile unsigned sink = 0;
};

// CPU time of the periods that play a step, run back to back on this thread;
// with `evictor`, the caches are emptied after each step; with `edited`, that
// pattern is edited (to the same) after each step, so that the next one
// reads every pattern.
StepCost step_cost(Song& song, CacheEvictor* evictor, const PatternPtr& edited = nullptr) {
    constexpr int kSteps = 24;
    std::vector<float> output(kPeriodFrames * 2);
    StepCost cost;
    int steps = 0;
    int last_step = song.sequencer.current_step();
    while (steps < kSteps) {
        std::fill(output.begin(), output.end(), 0.0f);
        const double start = thread_cpu_ms();
        song.engine.process_period(output.data(), kPeriodFrames);
        const double used = thread_cpu_ms() - start;
        if (song.sequencer.current_step() != last_step) {
            last_step = song.sequencer.current_step();
            if (steps++ > 0) {  // the first step warms up
                cost.mean_ms += used / (kSteps - 1);
                cost.worst_ms = std::max(cost.worst_ms, used);
            }
            if (edited)
                song.sequencer.edit_pattern(edited, [](SequencerPattern&) {});
            if (evictor)
                evictor->evict();
        }
        song.engine.release_ended_players();
    }
    return cost;
}

// Runs periods in real time on a thread of its own, as the device does, and
// keeps the longest time a period spent off the CPU.
class AudioProbe {
  public:
    explicit AudioProbe(Song& song) : song(song), thread([this] { run(); }) {}
    ~AudioProbe() {
        running = false;
        thread.join();
    }
    // The longest wait since the last call.
    double take_longest_wait_ms() { return longest_wait_us.exchange(0) / 1000.0; }

  private:
    void run() {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
            std::printf("  (the probe runs without real-time priority)\n");
        std::vector<float> output(kPeriodFrames * 2);
        const auto period = std::chrono::nanoseconds(1'000'000'000LL * kPeriodFrames / 96000);
        auto next = Clock::now();
        while (running) {
            std::fill(output.begin(), output.end(), 0.0f);
            const auto start = Clock::now();
            const double cpu_start = thread_cpu_ms();
            song.engine.process_period(output.data(), kPeriodFrames);
            const double waited = ms_since(start) - (thread_cpu_ms() - cpu_start);
            const auto us = static_cast<long>(waited * 1000);
            long seen = longest_wait_us.load();
            while (us > seen && !longest_wait_us.compare_exchange_weak(seen, us)) {
            }
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    Song& song;
    std::atomic<bool> running{true};
    std::atomic<long> longest_wait_us{0};
    std::thread thread;
};

void command(Song& song, const std::string& line) {
    if (line == "save") {
        std::string error;
        if (!song.sequencer.save_text({{"samplePack", "pack"}}, error))
            std::printf("  (save: %s)\n", error.c_str());
        return;
    }
    if (!song.parser.parse(line).succeeded)
        std::printf("  (refused: %s)\n", line.c_str());
}

void lock_waits(std::size_t count) {
    Song song;
    load_song(song, count, true);
    AudioProbe probe(song);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    probe.take_longest_wait_ms();
    std::printf("%8zu", count);
    for (const char* line : {"=s", "p0", "save", "i5 #-", "/i7", "/p1", "/"}) {
        double worst_wait = 0.0;
        double took = 0.0;
        for (int round = 0; round < 3; ++round) {
            if (round > 0 && line == std::string("/"))
                load_song(song, count, true);
            probe.take_longest_wait_ms();
            const auto start = Clock::now();
            command(song, line);
            took = std::max(took, ms_since(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            worst_wait = std::max(worst_wait, probe.take_longest_wait_ms());
        }
        std::printf(" %7.2f/%-7.1f", worst_wait, took);
    }
    std::printf("\n");
}

// Main-thread CPU of a save of the song, and of loading its text back.
void save_and_load(const char* what, Song& song) {
    std::string error;
    const double save_start = thread_cpu_ms();
    const auto text = song.sequencer.save_text({{"samplePack", "pack"}}, error);
    const double saved = thread_cpu_ms() - save_start;
    if (!text) {
        std::printf("%-34s save %8.1f ms (refused: %s)\n", what, saved, error.c_str());
        return;
    }
    const double load_start = thread_cpu_ms();
    picojson::value composition;
    error = parse_composition(*text, composition);
    const bool loaded = error.empty() && song.sequencer.from_json(composition);
    const double load = thread_cpu_ms() - load_start;
    std::printf("%-34s save %8.1f ms, load %8.1f ms%s (%zu MB, %s)\n", what, saved, load,
                loaded ? "" : " (refused)", text->size() >> 20,
                text->find('\n') == std::string::npos ? "compact" : "pretty");
}

void saves_and_loads() {
    const std::size_t bound = Sequencer::max_instruments;
    std::printf("\nmain thread CPU of a save and of loading its text back\n");
    for (const std::size_t parts : {3, 10, 100}) {
        Song song;
        load_song(song, bound, false);  // with three parts
        for (std::size_t part = 3; part < parts; ++part)
            song.sequencer.save_state("p" + std::to_string(part));
        const std::string what =
            std::to_string(bound) + " instruments, " + std::to_string(parts) + " parts";
        save_and_load(what.c_str(), song);
    }
    {
        constexpr std::size_t kParts = 200000;
        picojson::object parts;
        for (std::size_t part = 0; part < kParts; ++part) {
            picojson::object pattern;
            pattern["name"] = picojson::value(instrument_name(part % bound));
            pattern["patternRaw"] = picojson::value("#");
            pattern["volume"] = picojson::value(1.0);
            picojson::object collection;
            collection["instrumentCollection"] =
                picojson::value(picojson::array{picojson::value(std::move(pattern))});
            parts["part" + std::to_string(part)] = picojson::value(std::move(collection));
        }
        picojson::object root;
        root["parts"] = picojson::value(std::move(parts));
        Song song;
        song.sequencer.from_json(picojson::value(std::move(root)));
        save_and_load("200000 parts of one instrument", song);
    }
    std::string text = R"({"activeInstruments": [)";
    for (std::size_t i = 0; i < 1000000; ++i)
        text += R"({"name": "i)" + std::to_string(i) + R"(", "patternRaw": "#", "volume": 1},)";
    text.back() = ']';
    text += "}";
    picojson::value composition;
    const double start = thread_cpu_ms();
    const std::string reason = parse_composition(text, composition);
    std::printf("%-34s refused in %.1f ms (%zu MB: %s)\n", "a file of 1000000 instruments",
                thread_cpu_ms() - start, text.size() >> 20, reason.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (only == "files") {  // saves and loads only
        saves_and_loads();
        return 0;
    }
    if (!only.empty() && only != "steps") {  // one size's waits only
        lock_waits(std::stoul(only));
        return 0;
    }
    const std::size_t bound = Sequencer::max_instruments;
    std::printf("half a period: %.2f ms; bound: %zu instruments\n\n", kHalfPeriodMs, bound);
    CacheEvictor evictor;
    std::printf(
        "audio thread CPU per step (ms, mean / worst of 23 steps); cold: the caches\n"
        "emptied before each step (%zu MB read)\n",
        evictor.bytes() >> 20);
    std::printf("%8s %21s %21s %21s %21s %21s\n", "songs", "sounding, warm", "sounding, cold",
                "after an edit, cold", "muted, cold", "not loaded, cold");
    std::vector<std::size_t> sizes;
    for (std::size_t size = 1; size < bound; size *= 10)
        sizes.push_back(size);
    sizes.push_back(bound);
    struct Column {
        bool with_samples;
        bool muted;
        bool cold;
        bool edit;
    };
    for (std::size_t size : sizes) {
        std::printf("%8zu", size);
        for (const Column column :
             {Column{true, false, false, false}, Column{true, false, true, false},
              Column{true, false, true, true}, Column{true, true, true, false},
              Column{false, false, true, false}}) {
            Song song;
            load_song(song, size, column.with_samples, column.muted);
            const PatternPtr edited = column.edit ? song.sequencer.get_pattern("i0") : nullptr;
            const StepCost cost = step_cost(song, column.cold ? &evictor : nullptr, edited);
            std::printf(" %9.3f / %-9.3f", cost.mean_ms, cost.worst_ms);
        }
        std::printf("\n");
    }
    if (only == "steps")
        return 0;
    std::printf("\nlongest wait of the audio thread / the command's own time (ms), worst of 3\n");
    std::printf("%8s %15s %15s %15s %15s %15s %15s %15s\n", "songs", "=s store", "p0 recall",
                "save", "i5 #- edit", "/i7 delete", "/p1 part", "/ clear");
    for (std::size_t size : sizes)
        lock_waits(size);
    saves_and_loads();
    return 0;
}
