#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SampleIntake.h"
#include "app_harness.h"

// The intake's rules, one call at a time: no watcher, no threads, no pauses.
// The application's samples are a map of the test's own.

using namespace quarn_test;
namespace fs = std::filesystem;
using Verdict = SampleIntake::Verdict;
using Refusal = SampleIntake::Refusal;

namespace {

constexpr std::uint64_t kBytesPerFrame = 8;
// 0.1 s at 44.1 kHz: 9,600 frames, 76,800 bytes once decoded.
constexpr int kShort = 4410;
constexpr std::uint64_t kShortBytes = 9600 * kBytesPerFrame;

struct Samples {
    std::map<std::string, std::shared_ptr<AudioBuffer>> map;

    // What the application's update_sample does with the buffer of a commit.
    std::function<void(std::shared_ptr<AudioBuffer>)> store(const std::string& name) {
        return [this, name](std::shared_ptr<AudioBuffer> buffer) {
            if (buffer)
                map[name] = std::move(buffer);
            else
                map.erase(name);
        };
    }
    std::uint64_t frames(const std::string& name) const {
        const auto found = map.find(name);
        return found == map.end() ? 0 : found->second->frame_count;
    }
};

class SampleIntakeTest : public ::testing::Test {
  public:
    SampleIntake intake{
        [this](const std::wstring&, const std::string& reason) { failures.push_back(reason); }};
    std::uint64_t pack = intake.begin_pack();
    Samples samples;
    TempDir dir;
    std::vector<std::string> failures;

    std::string path(const std::string& file) const { return (dir.path() / file).string(); }

    // Takes the file as a handler does, and commits it.
    SampleIntake::Taken change_and_commit(const std::string& name, const std::string& file,
                                          bool last_try = false) {
        const auto change = intake.note_change(pack, name);
        auto taken = intake.take(change, path(file), last_try);
        intake.commit(change, taken, samples.store(name));
        return taken;
    }
};

// Rewrites `path` in place (same inode) with `bytes`, keeping its size and
// modification time, as `cp -p` onto an existing file does.
void rewrite_keeping_size_and_time(const fs::path& path, const fs::path& with) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(fs::file_size(path), fs::file_size(with));
    write_file(path, read_file(with));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
}

}  // namespace

TEST_F(SampleIntakeTest, WhatAFileComesTo) {
    write_wav(path("sound.wav"), kShort);
    write_file(path("text.wav"), "not yet a sound");
    // Past the half hour a sample may last (a slow file, small on disk).
    write_wav(path("long.wav"), 31 * 60 * 400, 400);
    write_wav(path("big.wav"), kShort * 40);
    intake.limit_memory(kShortBytes * 20);
    struct Case {
        std::string file;
        bool last_try;
        Verdict verdict;
        Refusal refusal;
    };
    const std::vector<Case> cases = {
        {"sound.wav", false, Verdict::store, Refusal::none},
        {"text.wav", false, Verdict::try_again, Refusal::none},
        {"text.wav", true, Verdict::remove, Refusal::none},
        {"missing.wav", false, Verdict::try_again, Refusal::none},
        {"missing.wav", true, Verdict::remove, Refusal::none},
        {"long.wav", false, Verdict::refuse, Refusal::too_long},
        {"big.wav", true, Verdict::refuse, Refusal::no_room},
    };
    for (const auto& c : cases) {
        const auto change = intake.note_change(pack, "x");
        const auto taken = intake.take(change, path(c.file), c.last_try);
        EXPECT_EQ(taken.verdict, c.verdict) << c.file;
        EXPECT_EQ(taken.refusal, c.refusal) << c.file;
        EXPECT_EQ(taken.buffer != nullptr, c.verdict == Verdict::store) << c.file;
        // Nothing stays set aside but the buffer made.
        EXPECT_EQ(intake.memory_held(), taken.buffer ? kShortBytes : 0) << c.file;

        // A later change of the name makes an earlier one come to nothing.
        const auto earlier = intake.note_change(pack, "x");
        intake.note_change(pack, "x");
        EXPECT_EQ(intake.take(earlier, path(c.file), c.last_try).verdict, Verdict::none);
    }
    EXPECT_EQ(intake.memory_held(), 0u);
}

TEST_F(SampleIntakeTest, TheLatestChangeOfANameDecides) {
    write_wav(path("a.wav"), kShort);
    write_wav(path("a2.wav"), kShort * 2);

    // A file still being written waits for its second try; another file of
    // the name comes meanwhile and is stored. The second try, still finding
    // no sound, removes nothing.
    write_file(path("bad.wav"), "not yet a sound");
    const auto first = intake.note_change(pack, "a");
    ASSERT_EQ(intake.take(first, path("bad.wav")).verdict, Verdict::try_again);
    EXPECT_EQ(change_and_commit("a", "a2.wav").verdict, Verdict::store);
    const auto last_try = intake.take(first, path("bad.wav"), true);
    EXPECT_FALSE(intake.commit(first, last_try, samples.store("a")));
    EXPECT_EQ(samples.frames("a"), 19200u);

    // A move is a change of both names; a deletion one of its own.
    const auto of_a = intake.note_change(pack, "a");
    const auto of_b = intake.note_change(pack, "b");
    const auto moved = intake.note_move(pack, "a", "b");
    EXPECT_FALSE(intake.decides(of_a));
    EXPECT_FALSE(intake.decides(of_b));
    EXPECT_TRUE(intake.decides(moved));
    bool deleted = false;
    EXPECT_FALSE(intake.commit(of_a, [&] { deleted = true; }));
    EXPECT_TRUE(intake.commit(intake.note_change(pack, "a"), [&] { deleted = true; }));
    EXPECT_TRUE(deleted);

    // Another pack: what was noted before decides nothing, and a late
    // handler of the pack before notes nothing.
    const auto before_switch = intake.note_change(pack, "a");
    const auto old_pack = pack;
    pack = intake.begin_pack();
    EXPECT_FALSE(intake.decides(before_switch));
    EXPECT_FALSE(intake.note_change(old_pack, "a"));
    EXPECT_FALSE(intake.note_move(old_pack, "a", "b"));
    EXPECT_TRUE(intake.take_files(old_pack, {path("a.wav")}, false).taken.front().verdict ==
                Verdict::none);
}

TEST_F(SampleIntakeTest, ARefusalStoresNothingOnAnyPath) {
    write_wav(path("a.wav"), kShort * 10);  // 0.77 MB
    write_wav(path("b.wav"), kShort * 10);
    write_wav(path("a2.wav"), kShort * 12);  // 0.92 MB
    ASSERT_EQ(change_and_commit("a", "a.wav").verdict, Verdict::store);
    const std::uint64_t held = intake.memory_held();
    // a2.wav would fit in place of a's buffer, not beside it: refused, and
    // a keeps its sample until something that fits replaces it.
    intake.limit_memory(held + held / 2);
    auto a_before = samples.map.at("a");
    const auto refused = change_and_commit("a", "a2.wav");
    EXPECT_EQ(refused.verdict, Verdict::refuse);
    EXPECT_EQ(refused.refusal, Refusal::no_room);
    EXPECT_EQ(samples.map.at("a"), a_before);
    EXPECT_EQ(intake.memory_held(), held);

    // A switch decodes its files; meanwhile a handler's file of one of its
    // names is refused. The switch's buffer still stands: only a change
    // that was stored outranks it.
    pack = intake.begin_pack();
    intake.limit_memory(3 * held);
    samples.map.clear();
    a_before.reset();
    write_wav(path("small.wav"), kShort);
    auto batch = intake.take_files(pack, {path("a.wav"), path("b.wav")}, false);
    ASSERT_EQ(batch.taken.size(), 2u);
    ASSERT_EQ(change_and_commit("a", "a2.wav").verdict, Verdict::refuse);
    // b's later change is stored before the batch: it stands instead.
    ASSERT_EQ(change_and_commit("b", "small.wav").verdict, Verdict::store);
    intake.commit_all(batch, [&](const auto& stands) {
        for (std::size_t i = 0; i < batch.paths.size(); ++i) {
            if (stands(i))
                samples.store(batch.changes[i].name)(batch.taken[i].buffer);
        }
    });
    EXPECT_EQ(samples.frames("a"), 96000u);
    EXPECT_EQ(samples.frames("b"), 9600u);
}

TEST_F(SampleIntakeTest, ARenamedFileKeepsItsBufferOnlyWhileItIsTheFileItWasDecodedFrom) {
    // 0.1 s, and a file of the same size holding 0.4 s.
    write_wav(path("slow.wav"), kShort, 11025);
    struct Case {
        std::string what;
        std::function<void(SampleIntakeTest&)> before_move;
        bool kept;
        std::uint64_t frames;  // of the new name's sample
    };
    const std::vector<Case> cases = {
        {"the very file", [](SampleIntakeTest&) {}, true, 9600},
        {"rewritten in place with its size and time, its change under way",
         [](SampleIntakeTest& t) {
             rewrite_keeping_size_and_time(t.path("a.wav"), t.path("slow.wav"));
             const auto change = t.intake.note_change(t.pack, "a");
             ASSERT_EQ(t.intake.take(change, t.path("a.wav")).verdict, Verdict::store);
         },
         false, 38400},
        {"rewritten in place and stored since",
         [](SampleIntakeTest& t) {
             rewrite_keeping_size_and_time(t.path("a.wav"), t.path("slow.wav"));
             t.change_and_commit("a", "a.wav");
         },
         true, 38400},
        {"replaced by another file",
         [](SampleIntakeTest& t) {
             write_wav(t.path("other.wav"), kShort * 2);
             fs::rename(t.path("other.wav"), t.path("a.wav"));
         },
         false, 19200},
    };
    for (const auto& c : cases) {
        pack = intake.begin_pack();
        samples.map.clear();
        write_wav(path("a.wav"), kShort);
        ASSERT_EQ(change_and_commit("a", "a.wav").verdict, Verdict::store);
        c.before_move(*this);
        const auto held = samples.map.at("a");
        fs::rename(path("a.wav"), path("b.wav"));
        const auto change = intake.note_move(pack, "a", "b");
        const auto taken = intake.take_moved(change, path("b.wav"));
        ASSERT_EQ(taken.verdict, Verdict::store) << c.what;
        EXPECT_EQ(taken.buffer == held, c.kept) << c.what;
        EXPECT_EQ(taken.buffer->frame_count, c.frames) << c.what;
        intake.commit(change, taken, samples.store("b"));

        // Moved back, the file is no longer the one behind "a" (its file
        // went): b's buffer comes along, a's stays where it was.
        fs::rename(path("b.wav"), path("a.wav"));
        const auto back = intake.note_move(pack, "b", "a");
        EXPECT_EQ(intake.take_moved(back, path("a.wav")).buffer, samples.map.at("b")) << c.what;
    }
}

TEST_F(SampleIntakeTest, OfAPacksFilesTheLastOfEachNameDecidesAndAReReadingTakesWhatChanged) {
    write_wav(path("kick.mp3"), kShort);  // no MP3 at all: never decoded
    write_wav(path("kick.wav"), kShort);
    write_wav(path("snare.wav"), kShort * 2);
    const std::vector<std::string> files = {path("kick.mp3"), path("kick.wav"), path("snare.wav")};
    auto batch = intake.take_files(pack, files, false);
    EXPECT_EQ(batch.paths, (std::vector<std::string>{path("kick.wav"), path("snare.wav")}));
    intake.commit_all(batch, [&](const auto& stands) {
        for (std::size_t i = 0; i < batch.paths.size(); ++i)
            ASSERT_TRUE(stands(i));
    });
    EXPECT_TRUE(intake.take_files(pack, files, true).paths.empty());
    write_wav(path("snare.wav"), kShort * 3);
    EXPECT_EQ(intake.take_files(pack, files, true).paths,
              (std::vector<std::string>{path("snare.wav")}));
}

TEST_F(SampleIntakeTest, TheBoundCountsABufferUntilItsLastHolderLetsGo) {
    write_wav(path("a.wav"), kShort);
    write_wav(path("a2.wav"), kShort);
    change_and_commit("a", "a.wav");
    // A sound still playing the replaced buffer holds it.
    auto playing = samples.map.at("a");
    change_and_commit("a", "a2.wav");
    EXPECT_EQ(intake.memory_held(), 2 * kShortBytes);
    intake.limit_memory(2 * kShortBytes + kShortBytes / 2);
    EXPECT_EQ(change_and_commit("a", "a.wav").verdict, Verdict::refuse);
    playing.reset();
    EXPECT_EQ(intake.memory_held(), kShortBytes);
    EXPECT_EQ(change_and_commit("a", "a.wav").verdict, Verdict::store);
    samples.map.clear();
    EXPECT_EQ(intake.memory_held(), 0u);
}
