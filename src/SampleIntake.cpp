#include "SampleIntake.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <deque>
#include <thread>
#include <utility>

#include "ReplyText.h"
#include "audio/SampleDecoder.h"
#include "string_utils.h"
#include "tui/screen/unicode.h"

namespace {

constexpr std::uint64_t kBytesPerFrame = audio::kChannels * sizeof(float);

std::optional<SampleIntake::FileIdentity> identity_of(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return SampleIntake::FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

std::wstring memory_text(std::uint64_t bytes) {
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    const double size = static_cast<double>(bytes);
    wchar_t text[32];
    if (size >= kGiB)
        std::swprintf(text, 32, L"%.1f GiB", size / kGiB);
    else
        std::swprintf(text, 32, L"%.1f MiB", size / (1024.0 * 1024.0));
    return text;
}

}  // namespace

bool SampleIntake::FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

// The bytes held by the buffers decoded here and set aside for decodes. Lock-
// free, so that the audio thread, letting go of a buffer last, never waits;
// shared with the buffers, which may outlive the intake.
struct SampleIntake::MemoryCount {
    std::atomic<std::uint64_t> held{0};
    std::atomic<std::uint64_t> limit{SampleIntake::machine_memory_limit()};

    // Adds `bytes` when they fit within the limit beside what is held.
    bool try_add(std::uint64_t bytes) {
        const std::uint64_t most = limit.load();
        std::uint64_t now = held.load();
        do {
            if (now > most || bytes > most - now)
                return false;
        } while (!held.compare_exchange_weak(now, now + bytes));
        return true;
    }
    void add(std::uint64_t bytes) { held.fetch_add(bytes); }
    void remove(std::uint64_t bytes) { held.fetch_sub(bytes); }
};

// A buffer decoded here, counted until it goes.
class SampleIntake::CountedBuffer : public AudioBuffer {
  public:
    CountedBuffer(audio::DecodedSound sound, std::shared_ptr<MemoryCount> memory,
                  std::uint64_t counted)
        : AudioBuffer(std::move(sound.samples), static_cast<unsigned long>(sound.frames)),
          memory(std::move(memory)),
          counted(counted) {}
    ~CountedBuffer() override {
        // The memory goes before it stops being counted.
        free_samples();
        memory->remove(counted);
    }

  private:
    const std::shared_ptr<MemoryCount> memory;
    const std::uint64_t counted;  // bytes
};

// The memory one decode has set aside, given back when the decode gives
// nothing, or handed to the buffer it makes.
class SampleIntake::Reservation {
  public:
    explicit Reservation(std::shared_ptr<MemoryCount> memory) : memory(std::move(memory)) {}
    ~Reservation() { memory->remove(bytes); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // Sets aside `total` bytes in all, when that fits.
    bool grow_to(std::uint64_t total) {
        if (total <= bytes)
            return true;
        if (!memory->try_add(total - bytes))
            return false;
        bytes = total;
        return true;
    }

    std::shared_ptr<AudioBuffer> make_buffer(audio::DecodedSound sound) {
        // Counted by what it holds; the rest set aside goes back.
        const std::uint64_t holds = sound.frames * kBytesPerFrame;
        if (holds > bytes)
            memory->add(holds - bytes);
        else
            memory->remove(bytes - holds);
        bytes = 0;
        return std::make_shared<CountedBuffer>(std::move(sound), memory, holds);
    }

  private:
    std::shared_ptr<MemoryCount> memory;
    std::uint64_t bytes = 0;
};

// One file on its way in.
struct SampleIntake::Plan {
    Plan(const std::string& path, const Change& change) : path(path), change(change) {}

    const std::string& path;
    const Change& change;
    std::optional<FileIdentity> before;  // the file as it was measured
    std::optional<Reservation> reservation;
    Taken taken;
};

SampleIntake::SampleIntake(FailureReport report)
    : report(std::move(report)),
      memory(std::make_shared<MemoryCount>()),
      retry_timer(std::make_unique<CallTimer>([this](const std::string& name,
                                                     const std::exception_ptr& failure) {
          if (name.empty()) {
              this->report(
                  L"could not start a thread for second tries:",
                  reason_of(failure) + "; files that did not decode were tried again all the same");
          } else {
              this->report(L"could not take in " + tui::to_wstring(name) + L":",
                           reason_of(failure));
          }
      })) {}

SampleIntake::~SampleIntake() = default;

std::uint64_t SampleIntake::machine_memory_limit() {
    // Room for a few long samples, while the program and the rest of the
    // machine keep theirs.
    constexpr std::uint64_t kMost = 2ull << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0)
        return kMost;
    return std::min(kMost,
                    static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 4);
}

void SampleIntake::limit_memory(std::uint64_t bytes) {
    memory->limit = bytes;
}

std::uint64_t SampleIntake::memory_limit() const {
    return memory->limit;
}

std::uint64_t SampleIntake::memory_held() const {
    return memory->held;
}

std::uint64_t SampleIntake::begin_pack() {
    std::lock_guard<std::mutex> lock(commit_mutex);
    names.clear();
    return ++current_pack;
}

bool SampleIntake::is_current(std::uint64_t pack) const {
    std::lock_guard<std::mutex> lock(commit_mutex);
    return pack == current_pack;
}

SampleIntake::Change SampleIntake::note_change_locked(std::uint64_t pack, const std::string& name) {
    if (pack != current_pack)
        return Change{pack, 0, name};
    const std::uint64_t serial = ++last_serial;
    NameRecord& record = names[name];
    record.latest = serial;
    record.moved_buffer.reset();
    record.moved_source.reset();
    return Change{pack, serial, name};
}

SampleIntake::Change SampleIntake::note_change(std::uint64_t pack, const std::string& name) {
    std::lock_guard<std::mutex> lock(commit_mutex);
    return note_change_locked(pack, name);
}

SampleIntake::Change SampleIntake::note_move(std::uint64_t pack, const std::string& old_name,
                                             const std::string& new_name) {
    std::lock_guard<std::mutex> lock(commit_mutex);
    if (pack != current_pack)
        return Change{pack, 0, new_name};
    // What the old name holds is known to come from its file only while no
    // change of it is under way: a file rewritten in place and then renamed
    // may keep its size and time, and its rewrite is still being decoded, or
    // waits for its second try.
    std::weak_ptr<AudioBuffer> buffer;
    std::optional<FileIdentity> source;
    if (const auto found = names.find(old_name);
        found != names.end() && found->second.latest == found->second.stored) {
        buffer = found->second.buffer;
        source = found->second.source;
    }
    note_change_locked(pack, old_name);
    // No file stands behind the old name's sample any more.
    names[old_name].buffer.reset();
    names[old_name].source.reset();
    const Change change = note_change_locked(pack, new_name);
    NameRecord& record = names[new_name];
    record.moved_buffer = std::move(buffer);
    record.moved_source = source;
    return change;
}

bool SampleIntake::decides_locked(const Change& change) const {
    if (!change || change.pack != current_pack)
        return false;
    const auto found = names.find(change.name);
    return found != names.end() && found->second.latest == change.serial;
}

bool SampleIntake::stored_after_locked(const Change& change) const {
    const auto found = names.find(change.name);
    return found != names.end() && found->second.stored > change.serial;
}

void SampleIntake::stored_locked(const Change& change, const Taken& taken) {
    NameRecord& record = names[change.name];
    record.stored = std::max(record.stored, change.serial);
    if (taken.verdict == Verdict::store && taken.buffer) {
        record.buffer = taken.buffer;
        record.source = taken.source;
    } else {
        record.buffer.reset();
        record.source.reset();
    }
}

bool SampleIntake::decides(const Change& change) const {
    std::lock_guard<std::mutex> lock(commit_mutex);
    return decides_locked(change);
}

std::shared_ptr<AudioBuffer> SampleIntake::held_from(const std::string& name,
                                                     const std::string& path) const {
    const auto identity = identity_of(path);
    if (!identity)
        return nullptr;
    std::lock_guard<std::mutex> lock(commit_mutex);
    const auto found = names.find(name);
    if (found == names.end() || found->second.latest != found->second.stored ||
        found->second.source != identity)
        return nullptr;
    return found->second.buffer.lock();
}

std::wstring SampleIntake::refusal_title(Refusal refusal) const {
    if (refusal == Refusal::too_long)
        return L"not loaded, longer than 30 minutes:";
    return L"not loaded, past the " + memory_text(memory_limit()) + L" a pack may hold:";
}

void SampleIntake::judge(Taken& taken, Verdict no_sound) {
    if (taken.buffer)
        taken.verdict = Verdict::store;
    else if (taken.refusal != Refusal::none)
        taken.verdict = Verdict::refuse;
    else
        taken.verdict = no_sound;
}

SampleIntake::Taken SampleIntake::take(const Change& change, const std::string& path,
                                       bool last_try) {
    if (!decides(change))
        return {};
    Plan plan(path, change);
    std::vector<Plan*> plans{&plan};
    take_all(plans);
    // A refusal of a change that no longer decides is news of nothing.
    if (!decides(change))
        return {};
    judge(plan.taken, last_try ? Verdict::remove : Verdict::try_again);
    return std::move(plan.taken);
}

SampleIntake::Taken SampleIntake::take_moved(const Change& change, const std::string& path) {
    const auto identity = identity_of(path);
    std::shared_ptr<AudioBuffer> buffer;
    {
        std::lock_guard<std::mutex> lock(commit_mutex);
        if (!decides_locked(change))
            return {};
        const NameRecord& record = names.at(change.name);
        if (identity && record.moved_source == identity)
            buffer = record.moved_buffer.lock();
    }
    if (buffer)
        return Taken{Verdict::store, std::move(buffer), Refusal::none, identity};
    // A move is followed at once or not at all: no second try.
    return take(change, path, true);
}

SampleIntake::Batch SampleIntake::take_files(std::uint64_t pack,
                                             const std::vector<std::string>& paths,
                                             bool only_changed) {
    std::unordered_map<std::string, std::size_t> last_of_name;
    for (std::size_t i = 0; i < paths.size(); ++i)
        last_of_name[get_extension(paths[i]).name] = i;
    Batch batch;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string name = get_extension(paths[i]).name;
        if (last_of_name[name] != i || (only_changed && held_from(name, paths[i])))
            continue;
        batch.paths.push_back(paths[i]);
        batch.changes.push_back(note_change(pack, name));
    }
    std::deque<Plan> plans;
    std::vector<Plan*> order;
    for (std::size_t i = 0; i < batch.paths.size(); ++i)
        order.push_back(&plans.emplace_back(batch.paths[i], batch.changes[i]));
    take_all(order);
    for (auto& plan : plans) {
        // A file of a batch that is no sound adds nothing; its own events follow.
        judge(plan.taken, Verdict::none);
        batch.taken.push_back(std::move(plan.taken));
    }
    return batch;
}

void SampleIntake::take_all(std::vector<Plan*>& plans) {
    std::vector<Plan*> decoding;
    for (Plan* plan : plans) {
        if (!is_current(plan->change.pack))
            continue;
        // A file that does not open as a sound sets nothing aside: it gives nothing.
        plan->before = identity_of(plan->path);
        const auto frames = audio::declared_frames_of(plan->path);
        if (!plan->before || !frames)
            continue;
        if (*frames > audio::kMaxDecodedFrames) {
            plan->taken.refusal = Refusal::too_long;
            continue;
        }
        // Beside everything held, the buffer it would replace too: that one
        // goes only once this one is stored.
        plan->reservation.emplace(memory);
        if (!plan->reservation->grow_to(*frames * kBytesPerFrame)) {
            plan->reservation.reset();
            plan->taken.refusal = Refusal::no_room;
            continue;
        }
        decoding.push_back(plan);
    }

    // Decoding takes the time of a switch: spread it over the cores.
    std::atomic<std::size_t> next{0};
    auto decode = [&] {
        for (std::size_t i = next++; i < decoding.size(); i = next++)
            decode_one(*decoding[i]);
    };
    const std::size_t workers =
        std::min<std::size_t>(decoding.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::jthread> pool;
    try {
        pool.reserve(workers);
        for (std::size_t i = 1; i < workers; ++i)
            pool.emplace_back(decode);
    } catch (const std::exception& error) {
        // Out of threads (a process limit): the files a worker would have
        // taken are left to this thread.
        report(L"could not start a decoding thread:",
               std::string(error.what()) + "; the files were decoded all the same");
    }
    decode();
}

void SampleIntake::decode_one(Plan& plan) noexcept {
    try {
        Reservation& reservation = *plan.reservation;
        audio::DecodedSound sound =
            audio::decode_file(plan.path, audio::kSampleRate, audio::kMaxDecodedFrames,
                               [&reservation](std::uint64_t frames) {
                                   return reservation.grow_to(frames * kBytesPerFrame);
                               });
        if (!sound.samples) {
            if (sound.failure == audio::DecodeFailure::too_long)
                plan.taken.refusal = Refusal::too_long;
            else if (sound.failure == audio::DecodeFailure::no_room)
                plan.taken.refusal = Refusal::no_room;
        } else {
            // Known again under a new name only when it did not change meanwhile.
            const auto after = identity_of(plan.path);
            plan.taken.source = after == plan.before ? after : std::nullopt;
            plan.taken.buffer = reservation.make_buffer(std::move(sound));
        }
    } catch (...) {
        try {
            report(L"could not decode " + tui::to_wstring(get_extension(plan.path).name) + L":",
                   reason_of(std::current_exception()));
        } catch (...) {
            // Not even the news could be made (no memory left): the file is left out.
        }
    }
    plan.reservation.reset();
}

void SampleIntake::try_again(const Change& change, std::function<void()> retry) {
    auto call = [this, change, retry = std::move(retry)] {
        if (decides(change))
            retry();
    };
    if (!retry_timer->call_at(change.name, CallTimer::Clock::now() + kRetryPause, call)) {
        std::this_thread::sleep_for(kRetryPause);
        call();
    }
}
