#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "AudioEngine.h"
#include "CallTimer.h"

// ---------------------------------------------------------------------------
// Where a sample file of the active pack becomes a sample, and when it is
// refused.
//
// The application keeps the loaded samples (its map from sample name to
// buffer and the names in load order, under App::samples_mutex) and reacts to
// the pack's files; every rule about taking a file into those samples is
// decided here:
// - The latest change of a sample name decides. A file event, a pack switch
//   and a re-reading of the pack note a change of each name they act on, and
//   store what they found only while no later change of that name, and no
//   other pack, has come in. A second try belongs to the change that asked
//   for it and is dropped once a later one has come.
// - Of several files of one sample name in a pack's folder, the last in path
//   order decides the name.
// - A file that is no sound (one still being written, say) is tried once more
//   a moment later; when it is still no sound, its name's sample goes.
// - The memory bound counts what is held. A buffer decoded here is counted
//   from the moment its memory is set aside until its last holder lets go:
//   the sample map under any number of names, or a sound still playing it
//   after a replacement or a switch. A file is taken only when it fits beside
//   everything held, the sample it would replace included; one that does not
//   fit, measured before it is decoded or as soon as it outgrows its measure,
//   is refused, and a refusal stores nothing: the name keeps what it held.
// - A file renamed or moved inside the pack keeps the buffer decoded from it,
//   when nothing has changed the old name since that buffer was stored and
//   the file is still the one it was decoded from (same device, inode, size
//   and modification time); otherwise it is decoded again.
//
// What a file handler does, in this order, on the watcher's thread:
//   1. note_change (or note_move): from now on the earlier changes of the
//      name decide nothing;
//   2. take (or take_moved): the file is measured and decoded with no lock
//      held, and the verdict decided;
//   3. by the verdict: commit the buffer or the removal, tell the refusal,
//      or try_again, whose call takes the file once more and commits.
// A deletion notes its change and commits (with no buffer). A switch or a
// re-reading of the pack takes its files in one batch (take_files, which
// notes a change of each name) and commits them (commit_all, or commit one
// by one).
//
// Lock order of the whole program, outermost first: a lock is taken only
// while holding locks above it in this list, never one below.
//   1. the folder watcher's dispatch lock (held while its listeners run, so
//      while a file handler decodes; a command never waits for it: the
//      sample library calls a pack's handlers without a lock of its own)
//   2. the intake's commit lock (held while a change is stored)
//   3. Sequencer::writers_mutex (held by every sequencer operation but the
//      step clock's, which never takes it)
//   4. Sequencer::patterns_mutex (held by the step clock; by the others only
//      for a constant time)
//   5. App::samples_mutex
//   6. AudioEngine::players_mutex
// App::output_mutex and App::wake_mutex are taken with none of locks 2 to 6
// held: a handler tells a refusal, and the watcher a failure, while only
// lock 1 is held. The retry timer's own lock is held only around its
// bookkeeping, and the memory count is lock-free, so a buffer freed on the
// audio thread never waits.
//
// Threads: a handler's calls run on the watcher's thread, a second try's on
// the timer's thread, a switch's on the main thread; each says which locks
// its caller may hold.
// ---------------------------------------------------------------------------
class SampleIntake {
  public:
    // Work that failed off the interface thread: a title and the reason.
    using FailureReport = std::function<void(const std::wstring& title, const std::string& reason)>;

    // A change of one sample name, for one pack. False when its pack was no
    // longer the active one when it came.
    struct Change {
        std::uint64_t pack = 0;
        std::uint64_t serial = 0;
        std::string name;
        explicit operator bool() const { return serial != 0; }
    };

    // Why a file that may well be a sound was not taken.
    enum class Refusal { none, too_long, no_room };

    // What a file's change comes to.
    enum class Verdict {
        none,       // its change no longer decides, or a file of a batch is no sound
        store,      // store `buffer` under the name
        remove,     // the file is no sound, and this was its last try: the name's sample goes
        refuse,     // tell `refusal`; the name keeps what it holds
        try_again,  // no sound yet: take it once more after kRetryPause
    };

    // The file a buffer was decoded from, to know it again under another name.
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const FileIdentity& other) const;
    };

    struct Taken {
        Verdict verdict = Verdict::none;
        std::shared_ptr<AudioBuffer> buffer;  // with Verdict::store
        Refusal refusal = Refusal::none;      // with Verdict::refuse
        // The file as it was decoded; unknown when it changed meanwhile.
        std::optional<FileIdentity> source;
    };

    // The files of a switch or a re-reading, each the last of its sample name
    // in path order, with their changes and what each came to.
    struct Batch {
        std::vector<std::string> paths;
        std::vector<Change> changes;
        std::vector<Taken> taken;
    };

    // Before a file that is no sound is tried again.
    static constexpr std::chrono::milliseconds kRetryPause{250};

    // `report` tells what failed on a worker or timer thread.
    explicit SampleIntake(FailureReport report);
    // Drops the second tries still waiting and waits for one running.
    ~SampleIntake();
    SampleIntake(const SampleIntake&) = delete;
    SampleIntake& operator=(const SampleIntake&) = delete;

    // The memory the samples may hold in all: at most 2 GiB, and a quarter
    // of the memory on a machine with less than 8 GiB.
    static std::uint64_t machine_memory_limit();
    // Any thread. Applies to the memory set aside from then on.
    void limit_memory(std::uint64_t bytes);
    std::uint64_t memory_limit() const;
    // Any thread. The bytes of every buffer decoded here that is still held,
    // and those set aside for decodes under way.
    std::uint64_t memory_held() const;

    // Main thread, holding none of the locks above. A new pack is active:
    // every change noted before decides nothing from now on. Returns the new
    // pack.
    std::uint64_t begin_pack();
    // Any thread.
    bool is_current(std::uint64_t pack) const;

    // Any thread, holding no lock below 1. A change of `name` for `pack`.
    Change note_change(std::uint64_t pack, const std::string& name);
    // Any thread, holding no lock below 1. A file of the pack renamed or moved
    // from `old_name` to `new_name`: a change of both names, whose second
    // tries are dropped. Returns the new name's change.
    Change note_move(std::uint64_t pack, const std::string& old_name, const std::string& new_name);
    // Any thread. Whether no later change of its name, and no other pack,
    // has come in.
    bool decides(const Change& change) const;

    // The file at `path` for `change`: decoded within the memory bound, with
    // no lock held, and judged. A file that is no sound is to be tried again,
    // unless this is its `last_try`. Watcher's or timer thread, holding no
    // lock below 1.
    Taken take(const Change& change, const std::string& path, bool last_try = false);
    // The same for the change note_move gave, with no second try: the old
    // name's buffer when it was decoded from this very file and no change of
    // the old name was under way when the move came, so that a renamed file
    // is not decoded again; otherwise the file decoded.
    Taken take_moved(const Change& change, const std::string& path);
    // For a switch (`only_changed` false) or a re-reading of the pack after
    // lost events (true: files whose name holds the buffer decoded from them
    // are left out): of `paths` in sorted order, the last file of each sample
    // name, each with a change of its name noted, their memory set aside in
    // path order (so that which are refused does not hang on the threads) and
    // decoded on all cores. A file that is no sound comes to Verdict::none.
    // Main thread or the watcher's thread, holding no lock below 1.
    Batch take_files(std::uint64_t pack, const std::vector<std::string>& paths, bool only_changed);

    // Runs `store(buffer)` under the commit lock when `change` still decides
    // and `taken` stores something: with the buffer to store under its name
    // (Verdict::store), or null to remove the name's sample (Verdict::remove);
    // true when it ran. Any other verdict stores nothing. Any thread, holding
    // no lock below 1.
    template <class Store>
    bool commit(const Change& change, const Taken& taken, Store&& store) {
        if (taken.verdict != Verdict::store && taken.verdict != Verdict::remove)
            return false;
        std::lock_guard<std::mutex> lock(commit_mutex);
        if (!decides_locked(change))
            return false;
        store(taken.verdict == Verdict::store ? taken.buffer : nullptr);
        stored_locked(change, taken);
        return true;
    }
    // A change that stores no buffer, a deletion: `store()` runs under the
    // commit lock when `change` still decides, and the name's file counts as
    // gone. Any thread, holding no lock below 1.
    template <class Store>
    bool commit(const Change& change, Store&& store) {
        std::lock_guard<std::mutex> lock(commit_mutex);
        if (!decides_locked(change))
            return false;
        store();
        stored_locked(change, Taken{});
        return true;
    }
    // A batch whose files a handler may change while they decode:
    // `store(stands)` runs under the commit lock, and stands(i) is true,
    // marking change i stored, unless a later change of its name has been
    // stored already. A later change still under way stores after the batch,
    // so a name is never left empty meanwhile. Main thread, holding no lock
    // below 1.
    template <class Store>
    void commit_all(const Batch& batch, Store&& store) {
        std::lock_guard<std::mutex> lock(commit_mutex);
        store([this, &batch](std::size_t i) {
            const Change& change = batch.changes[i];
            if (!change || change.pack != current_pack || stored_after_locked(change))
                return false;
            stored_locked(change, batch.taken[i]);
            return true;
        });
    }

    // Any thread. Runs `retry` on the timer's thread after kRetryPause,
    // unless a later change of the name has come by then (one that comes
    // while it runs keeps its store out: it commits). Where the timer's
    // thread cannot start, waits on this thread instead.
    void try_again(const Change& change, std::function<void()> retry);
    // Any thread. Second tries not yet over.
    std::size_t waiting_retries() const { return retry_timer->waiting(); }

    // The title under which refused files are named. Any thread.
    std::wstring refusal_title(Refusal refusal) const;

  private:
    struct MemoryCount;
    class Reservation;
    class CountedBuffer;
    struct Plan;

    // What the intake knows of one name of the current pack.
    struct NameRecord {
        std::uint64_t latest = 0;  // the last change noted
        std::uint64_t stored = 0;  // the last change stored
        // The buffer the last store put under the name and the file it was
        // decoded from; empty when no file stands behind it any more.
        std::weak_ptr<AudioBuffer> buffer;
        std::optional<FileIdentity> source;
        // For a move's change: the old name's buffer and file, when nothing
        // was under way for the old name as the move came.
        std::weak_ptr<AudioBuffer> moved_buffer;
        std::optional<FileIdentity> moved_source;
    };

    bool decides_locked(const Change& change) const;
    bool stored_after_locked(const Change& change) const;
    Change note_change_locked(std::uint64_t pack, const std::string& name);
    // Marks `change` stored, with what it put under its name.
    void stored_locked(const Change& change, const Taken& taken);
    // The buffer `name` holds when it was decoded from the file now at
    // `path` and has been stored since its last change.
    std::shared_ptr<AudioBuffer> held_from(const std::string& name, const std::string& path) const;
    // The verdict on what a file gave: a buffer is stored, a refusal told,
    // and a file that is no sound comes to `no_sound`.
    static void judge(Taken& taken, Verdict no_sound);
    // Measures the files, sets their memory aside in order and decodes them
    // on all cores.
    void take_all(std::vector<Plan*>& plans);
    void decode_one(Plan& plan) noexcept;

    const FailureReport report;
    const std::shared_ptr<MemoryCount> memory;

    mutable std::mutex commit_mutex;  // guards the three members below
    std::uint64_t current_pack = 0;
    std::uint64_t last_serial = 0;
    std::unordered_map<std::string, NameRecord> names;  // of the current pack

    // Declared last: stops before the members its calls use go.
    std::unique_ptr<CallTimer> retry_timer;
};
