// Patterns and parts: creation, copies, save/recall/delete.
#include "Sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <span>
#include <string>
#include <thread>

namespace {

using Names = std::vector<std::string>;

// A sequencer whose sample check answers for a fixed set of names.
class SequencerTest : public ::testing::Test {
  protected:
    // Installs only the third callback, the sample check, and leaves the first two empty; the
    // lambda reads samples through this, so names a test adds to the set are accepted at once.
    void SetUp() override {
        sequencer.set_callbacks(
            {}, {}, [this](const std::string& name) { return samples.count(name) > 0; });
    }

    // A null result records a non-fatal failure naming the pattern and is still returned, so
    // callers pass only names the sample check accepts.
    PatternPtr make(const std::string& name) {
        auto pattern = sequencer.get_or_create_pattern(name);
        EXPECT_TRUE(pattern) << name;
        return pattern;
    }

    // The names the sample check accepts; the threaded test inserts hundreds more before creating
    // their patterns.
    std::set<std::string> samples{"kick", "snare", "hh"};
    // Declared after samples, so it is destroyed first, while the set its sample check reads still
    // exists.
    Sequencer sequencer;
};

// get_patterns(false) lists every pattern whether active or not, so an empty result means nothing
// was created.
TEST_F(SequencerTest, StartsEmptyAt120Playing) {
    EXPECT_EQ(sequencer.bpm.load(), 120);
    EXPECT_TRUE(sequencer.playing.load());
    EXPECT_TRUE(sequencer.get_patterns(false).empty());
    EXPECT_TRUE(sequencer.get_state_names().empty());
    EXPECT_EQ(sequencer.current_step(), 0);
}

TEST_F(SequencerTest, CreatesOnlyForLoadedSamples) {
    // A name the sample check rejects yields a null pointer and adds nothing to the list.
    EXPECT_FALSE(sequencer.get_or_create_pattern("nosuch"));
    EXPECT_TRUE(sequencer.get_patterns(false).empty());

    auto kick = make("kick");
    EXPECT_EQ(kick->name, "kick");
    EXPECT_TRUE(kick->active);
    EXPECT_TRUE(kick->enabled);
    EXPECT_FLOAT_EQ(kick->volume, 1.0f);
    EXPECT_EQ(kick->random, 0);
    // Every step of a new pattern is off at pitch 0.
    for (const auto& step : kick->steps) {
        EXPECT_FALSE(step.on);
        EXPECT_EQ(step.pitch, 0);
    }
    // The second call returns the very same object, whatever its flags.
    kick->active = false;
    kick->enabled = false;
    // Lookup by name covers inactive and disabled patterns too, so a second creation never makes a
    // duplicate in the current list.
    EXPECT_EQ(sequencer.get_or_create_pattern("kick"), kick);
    EXPECT_EQ(sequencer.get_pattern("kick"), kick);
    EXPECT_FALSE(sequencer.get_pattern("snare"));
}

TEST_F(SequencerTest, NoSampleCheckMeansNoNewPatterns) {
    // With no callbacks installed there is no sample check, and every name is refused.
    Sequencer bare;
    EXPECT_FALSE(bare.get_or_create_pattern("kick"));
    EXPECT_TRUE(bare.get_patterns(false).empty());
}

TEST_F(SequencerTest, ActiveSelectionKeepsOrder) {
    auto kick = make("kick");
    auto snare = make("snare");
    auto hh = make("hh");
    snare->active = false;
    // Both lists keep creation order; passing true only drops the inactive snare without
    // reordering the rest.
    EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"kick", "snare", "hh"}));
    EXPECT_EQ(sequencer.get_pattern_names(true), (Names{"kick", "hh"}));
    auto active = sequencer.get_patterns(true);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0], kick);
    EXPECT_EQ(active[1], hh);
}

TEST_F(SequencerTest, NewInstrumentJoinsEveryPartMuted) {
    auto kick = make("kick");
    kick->steps[0].on = true;
    // verse and chorus are saved before snare exists, so they can only gain it as a muted
    // addition.
    ASSERT_TRUE(sequencer.save_state("verse"));
    ASSERT_TRUE(sequencer.save_state("chorus"));

    // A part that already holds "snare" gains a second one.
    auto snare = make("snare");
    // bridge is the only part saved while snare is a live, enabled instrument.
    ASSERT_TRUE(sequencer.save_state("bridge"));
    // The loads below show snare gone from bridge as well as from the current list, so the next
    // creation starts fresh in every part.
    sequencer.delete_sample("snare");
    ASSERT_FALSE(sequencer.get_pattern("snare"));
    auto again = make("snare");
    // In the current list a new pattern is enabled; the parts receive it disabled.
    EXPECT_TRUE(again->enabled);

    // verse holds kick and the snare appended by the second creation, placed after kick, active
    // but disabled.
    ASSERT_TRUE(sequencer.load_state("verse"));
    auto verse = sequencer.get_patterns(false);
    ASSERT_EQ(verse.size(), 2u);
    EXPECT_EQ(verse[1]->name, "snare");
    EXPECT_TRUE(verse[1]->active);
    EXPECT_FALSE(verse[1]->enabled);

    ASSERT_TRUE(sequencer.load_state("bridge"));
    // delete_sample took "snare" out of the bridge too; the new one came back muted.
    EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"kick", "snare"}));
    EXPECT_FALSE(sequencer.get_pattern("snare")->enabled);
}

TEST_F(SequencerTest, PartThatHeldTheNameHoldsItTwice) {
    auto kick = make("kick");
    // edit_pattern runs the lambda on the live object; the step set here is kept in the copy that
    // save_state stores.
    sequencer.edit_pattern(kick, [](SequencerPattern& p) { p.steps[0].on = true; });
    ASSERT_TRUE(sequencer.save_state("p"));
    // The live object renamed by hand (as a moved sample file does) leaves the
    // part holding "kick" while the current list has none.
    sequencer.edit_pattern(kick, [](SequencerPattern& p) { p.name = "bd"; });

    // The current list now holds only bd, so a new kick is created, and p, which still holds the
    // saved kick, gets this one appended muted after it.
    make("kick");
    ASSERT_TRUE(sequencer.load_state("p"));
    auto patterns = sequencer.get_patterns(false);
    ASSERT_EQ(patterns.size(), 2u);
    EXPECT_TRUE(patterns[0]->steps[0].on);  // the old one first
    EXPECT_TRUE(patterns[0]->enabled);
    EXPECT_EQ(patterns[1]->name, "kick");
    EXPECT_FALSE(patterns[1]->steps[0].on);
    EXPECT_FALSE(patterns[1]->enabled);
    // Lookups act on the first of the two; rename touches only that one.
    EXPECT_EQ(sequencer.get_pattern("kick"), patterns[0]);
    // rename_sample changes only the first kick, the one that kept its step on; the muted one
    // keeps its name.
    sequencer.rename_sample("kick", "sd");
    EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"sd", "kick"}));
    // After the rename the only kick left is the muted second one, so deleting it leaves sd.
    sequencer.delete_sample("kick");
    EXPECT_EQ(sequencer.get_pattern_names(false), Names{"sd"});
}

TEST_F(SequencerTest, PartsAreCopiesNeverShared) {
    auto kick = make("kick");
    kick->volume = 0.5f;
    // The part stores a copy taken with volume 0.5.
    ASSERT_TRUE(sequencer.save_state("verse"));

    // Changing the live pattern after saving leaves the part alone.
    kick->volume = 0.9f;
    kick->steps[3].on = true;
    // Loading puts a new copy into the current list, so the old kick pointer no longer refers to a
    // listed pattern.
    ASSERT_TRUE(sequencer.load_state("verse"));
    auto recalled = sequencer.get_pattern("kick");
    ASSERT_TRUE(recalled);
    EXPECT_NE(recalled, kick);
    EXPECT_FLOAT_EQ(recalled->volume, 0.5f);
    EXPECT_FALSE(recalled->steps[3].on);

    // Changing the recalled pattern leaves the part alone too.
    recalled->volume = 0.1f;
    // Each load copies from the part again, so the 0.1 set on the recalled object never reached
    // the part.
    ASSERT_TRUE(sequencer.load_state("verse"));
    auto second = sequencer.get_pattern("kick");
    EXPECT_NE(second, recalled);
    EXPECT_FLOAT_EQ(second->volume, 0.5f);
}

TEST_F(SequencerTest, SaveStateRules) {
    auto kick = make("kick");
    kick->active = false;
    // A part may not share a name with a current pattern, active or not.
    EXPECT_FALSE(sequencer.save_state("kick"));
    // The refused save stores nothing.
    EXPECT_TRUE(sequencer.get_state_names().empty());

    // A part stores the tempo with its patterns; loading it sets bpm back to that value.
    sequencer.bpm = 100;
    ASSERT_TRUE(sequencer.save_state("b"));
    ASSERT_TRUE(sequencer.save_state("a"));
    make("snare");
    sequencer.bpm = 140;
    ASSERT_TRUE(sequencer.save_state("b"));  // stored again: keeps its place
    // Re-saving b replaced it in place, so the order stays the order of first saves.
    EXPECT_EQ(sequencer.get_state_names(), (Names{"b", "a"}));

    // Set only to show that the load overwrites it with b's stored 140.
    sequencer.bpm = 90;
    ASSERT_TRUE(sequencer.load_state("b"));
    EXPECT_EQ(sequencer.bpm.load(), 140);
    EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"kick", "snare"}));
    ASSERT_TRUE(sequencer.load_state("a"));
    EXPECT_EQ(sequencer.bpm.load(), 100);
    // "snare" was created after "a" was stored: the part gained it muted.
    EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"kick", "snare"}));
    EXPECT_FALSE(sequencer.get_pattern("snare")->enabled);
}

TEST_F(SequencerTest, LoadingAnUnknownPartChangesNothing) {
    auto kick = make("kick");
    ASSERT_TRUE(sequencer.save_state("verse"));
    sequencer.bpm = 133;
    // An unknown name returns false and leaves the tempo, the live pattern objects and the part
    // list untouched.
    EXPECT_FALSE(sequencer.load_state("nosuch"));
    EXPECT_EQ(sequencer.bpm.load(), 133);
    EXPECT_EQ(sequencer.get_pattern("kick"), kick);
    EXPECT_EQ(sequencer.get_state_names(), Names{"verse"});
}

TEST_F(SequencerTest, DeleteStateRemovesFirstMatchOnly) {
    make("kick");
    ASSERT_TRUE(sequencer.save_state("a"));
    ASSERT_TRUE(sequencer.save_state("b"));
    EXPECT_TRUE(sequencer.delete_state("a"));
    // Once no part has the name, delete_state returns false.
    EXPECT_FALSE(sequencer.delete_state("a"));
    EXPECT_EQ(sequencer.get_state_names(), Names{"b"});
    // delete_part removes the part named b just as delete_state would, but no result is checked.
    sequencer.delete_part("b");
    EXPECT_TRUE(sequencer.get_state_names().empty());
}

TEST_F(SequencerTest, DeleteAndRenameAcrossParts) {
    make("kick");
    make("snare");
    ASSERT_TRUE(sequencer.save_state("verse"));

    sequencer.rename_sample("kick", "bd");
    EXPECT_FALSE(sequencer.get_pattern("kick"));
    EXPECT_TRUE(sequencer.get_pattern("bd"));
    // Loading verse shows bd, so the rename also reached the stored part.
    ASSERT_TRUE(sequencer.load_state("verse"));
    EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"bd", "snare"}));

    sequencer.delete_sample("snare");
    EXPECT_EQ(sequencer.get_pattern_names(false), Names{"bd"});
    // verse no longer holds snare, so delete_sample reached the stored part as well.
    ASSERT_TRUE(sequencer.load_state("verse"));
    EXPECT_EQ(sequencer.get_pattern_names(false), Names{"bd"});

    // A new instrument joins every part as one muted pattern they share: a
    // rename in the part where it comes first leaves it in the others.
    picojson::value song;
    // Part a starts with one hh and part b with none; the new hh is appended to both.
    ASSERT_TRUE(picojson::parse(song, R"({"parts": {
        "a": {"instrumentCollection": [{"name": "hh", "patternRaw": "#", "volume": 1}]},
        "b": {"instrumentCollection": []}}})")
                    .empty());
    ASSERT_TRUE(sequencer.from_json(song));
    make("hh");
    // The rename changes the first hh of each part: in a that is the one from the JSON, leaving
    // the new one named hh; in b the new one is first and becomes ride.
    sequencer.rename_sample("hh", "ride");
    ASSERT_TRUE(sequencer.load_state("a"));
    EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"ride", "hh"}));
    ASSERT_TRUE(sequencer.load_state("b"));
    EXPECT_EQ(sequencer.get_pattern_names(false), Names{"ride"});
}

TEST_F(SequencerTest, NoListGrowsPastTheBound) {
    // The step clock walks the current list within a step's time, and a part
    // recalled becomes the current list: neither takes one instrument more.
    picojson::array full;
    // One entry per allowed instrument, each with a distinct name and the same patternRaw and
    // volume.
    for (std::size_t i = 0; i < Sequencer::max_instruments; ++i) {
        picojson::object element;
        element["name"] = picojson::value("i" + std::to_string(i));
        element["patternRaw"] = picojson::value("#");
        element["volume"] = picojson::value(1.0);
        full.emplace_back(std::move(element));
    }
    // The first round fills the current list through activeInstruments; the second fills only part
    // p, and pattern_count then shows an empty current list.
    for (const bool in_part : {false, true}) {
        picojson::object root;
        picojson::object part;
        part["instrumentCollection"] = picojson::value(full);
        root[in_part ? "parts" : "activeInstruments"] =
            in_part ? picojson::value(picojson::object{{"p", picojson::value(part)}})
                    : picojson::value(full);
        ASSERT_TRUE(sequencer.from_json(picojson::value(root)));
        EXPECT_TRUE(sequencer.instruments_full());
        // Creation is refused even with an empty current list, because a new pattern is also
        // appended to every part and p is already full.
        EXPECT_FALSE(sequencer.get_or_create_pattern("kick")) << in_part;
        EXPECT_EQ(sequencer.pattern_count(), in_part ? 0 : Sequencer::max_instruments);
    }
    // Once the full part is gone the bound no longer applies and creation succeeds.
    sequencer.delete_part("p");
    EXPECT_FALSE(sequencer.instruments_full());
    EXPECT_TRUE(sequencer.get_or_create_pattern("kick"));
}

TEST_F(SequencerTest, SetPatternStoresCopies) {
    make("kick");
    ASSERT_TRUE(sequencer.save_state("verse"));

    auto given = std::make_shared<SequencerPattern>();
    given->name = "kick";
    given->volume = 0.25f;
    // A copy replaces the kick slot in the current list and in every part that holds kick, keeping
    // its enabled flag.
    sequencer.set_pattern(given);
    auto tom = std::make_shared<SequencerPattern>();
    tom->name = "tom";
    // A name not held yet is appended: enabled in the current list, disabled in the parts.
    sequencer.set_pattern(tom);
    // A null pointer is accepted; the checks below show no trace of it in either list.
    sequencer.set_pattern(nullptr);

    auto current = sequencer.get_pattern("kick");
    ASSERT_TRUE(current);
    EXPECT_NE(current, given);
    EXPECT_FLOAT_EQ(current->volume, 0.25f);
    EXPECT_TRUE(given->enabled);  // the caller's objects are unchanged
    EXPECT_TRUE(tom->enabled);
    EXPECT_NE(sequencer.get_pattern("tom"), tom);
    EXPECT_TRUE(sequencer.get_pattern("tom")->enabled);

    ASSERT_TRUE(sequencer.load_state("verse"));
    EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"kick", "tom"}));
    EXPECT_FLOAT_EQ(sequencer.get_pattern("kick")->volume, 0.25f);  // slot replaced
    EXPECT_TRUE(sequencer.get_pattern("kick")->enabled);
    EXPECT_FALSE(sequencer.get_pattern("tom")->enabled);  // appended muted
}

TEST_F(SequencerTest, ClearKeepsTempoAndClock) {
    make("kick")->steps[0].on = true;
    ASSERT_TRUE(sequencer.save_state("verse"));
    sequencer.bpm = 150;
    // At 120 bpm a step is 24000 frames, so at 150 bpm steps are shorter than these ticks and the
    // counter moves; its value is recorded rather than assumed.
    for (int i = 0; i < 3; ++i)
        sequencer.tick(24000, 96000);
    const int step = sequencer.current_step();
    sequencer.clear();
    EXPECT_TRUE(sequencer.get_patterns(false).empty());
    EXPECT_TRUE(sequencer.get_state_names().empty());
    EXPECT_EQ(sequencer.bpm.load(), 150);
    EXPECT_EQ(sequencer.current_step(), step);
}

TEST_F(SequencerTest, SnapshotsAreConsistentCopies) {
    auto kick = make("kick");
    sequencer.edit_pattern(kick, [](SequencerPattern& p) {
        p.volume = 0.3f;
        // The pair sets step 2 on at pitch 7.
        p.steps[2] = {true, 7};
    });
    make("snare")->active = false;

    // read_pattern returns a value, not a pointer, so the copy cannot change the live pattern.
    auto copy = sequencer.read_pattern(kick);
    EXPECT_FLOAT_EQ(copy.volume, 0.3f);
    EXPECT_TRUE(copy.steps[2].on);
    EXPECT_EQ(copy.steps[2].pitch, 7);

    auto all = sequencer.snapshot_patterns(false);
    // true keeps only active patterns, here kick alone, since snare was made inactive.
    auto active = sequencer.snapshot_patterns(true);
    ASSERT_EQ(all.size(), 2u);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].name, "kick");
    active[0].volume = 1.0f;  // a copy: the live pattern is unchanged
    EXPECT_FLOAT_EQ(kick->volume, 0.3f);

    // What a view shows: a range of the selection, counted among its own.
    make("hh");
    auto names = [](const std::vector<SequencerPattern>& copies) {
        Names result;
        for (const auto& copy : copies)
            result.push_back(copy.name);
        return result;
    };
    // pattern_count counts every pattern, active or not.
    EXPECT_EQ(sequencer.pattern_count(), 3u);
    // The last two arguments are a start and a count within the selection: the active selection is
    // kick, hh, so start 1 with count 5 yields hh, the count cut off at the end, and a start past
    // the end yields nothing.
    EXPECT_EQ(names(sequencer.snapshot_patterns(true, 1, 5)), (Names{"hh"}));
    EXPECT_EQ(names(sequencer.snapshot_patterns(true, 0, 1)), (Names{"kick"}));
    EXPECT_EQ(names(sequencer.snapshot_patterns(false, 1, 1)), (Names{"snare"}));
    EXPECT_EQ(names(sequencer.snapshot_patterns(false, 2, 9)), (Names{"hh"}));
    EXPECT_TRUE(sequencer.snapshot_patterns(false, 3, 1).empty());
    for (const char* part : {"a", "b", "c"})
        ASSERT_TRUE(sequencer.save_state(part));
    EXPECT_EQ(sequencer.part_count(), 3u);
    // get_state_names takes the same start and count over parts in save order a, b, c.
    EXPECT_EQ(sequencer.get_state_names(1, 5), (Names{"b", "c"}));
    EXPECT_EQ(sequencer.get_state_names(0, 1), (Names{"a"}));
    EXPECT_TRUE(sequencer.get_state_names(3, 1).empty());
}

// Under ThreadSanitizer: parts are stored, recalled, saved and deleted while
// the clock plays and shuffles. Each copy holds every pattern whole (a
// shuffle moves steps, so a pattern's count of sounding steps never changes)
// and every instrument of the list in its order.
TEST_F(SequencerTest, PartsAreStoredAndRecalledWhileTheClockShuffles) {
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i) {
        names.push_back("s" + std::to_string(i));
        samples.insert(names.back());
        auto pattern = make(names.back());
        sequencer.edit_pattern(pattern, [i](SequencerPattern& p) {
            // Pattern i gets steps 0 through i % 8 on, so it has i % 8 + 1 on steps, which whole
            // checks later.
            for (int s = 0; s <= i % 8; ++s)
                p.steps[s].on = true;
            p.random = 1;  // shuffled at every step 0
        });
    }
    std::atomic<int> sounded{0};
    // Reinstalls the callbacks to count triggers while keeping the same sample check; the step
    // callback stays empty.
    sequencer.set_callbacks(
        {},
        [&sounded](std::span<const SequencerPattern* const> sounding, int) {
            sounded += static_cast<int>(sounding.size());
        },
        [this](const std::string& name) { return samples.count(name) > 0; });
    std::atomic<bool> done{false};
    // One frame more than a 120 bpm step per call, so each call advances one step and every eighth
    // call lands on step 0.
    std::thread audio([&] {
        while (!done)
            sequencer.tick(24001, 96000);  // a step every period
    });
    // A shuffle only moves steps, so whole checks size, order, names and each pattern's on count;
    // a lost or half-copied pattern would fail one of them.
    auto whole = [&](const std::vector<SequencerPattern>& copies) {
        if (copies.size() != names.size())
            return false;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const auto on = std::count_if(copies[i].steps.begin(), copies[i].steps.end(),
                                          [](const auto& step) { return step.on; });
            if (copies[i].name != names[i] || on != static_cast<long>(i % 8) + 1)
                return false;
        }
        return true;
    };
    for (int round = 0; round < 40; ++round) {
        // Each round saves, recalls and deletes the same part while the clock shuffles the live
        // patterns, including the copies the recall just installed.
        ASSERT_TRUE(sequencer.save_state("a"));
        ASSERT_TRUE(sequencer.load_state("a"));
        ASSERT_TRUE(whole(sequencer.snapshot_patterns(false))) << round;
        const auto saved = sequencer.to_json();
        // to_json writes one activeInstruments entry per current pattern.
        ASSERT_EQ(saved.get("activeInstruments").get<picojson::array>().size(), names.size());
        ASSERT_TRUE(sequencer.delete_state("a"));
    }
    EXPECT_TRUE(sequencer.get_state_names().empty());
    // Stops the audio thread before the test's locals go out of scope, since its lambda captures
    // them by reference.
    done = true;
    audio.join();
    // Triggers were reported, so the clock ran and sounded patterns during the rounds.
    EXPECT_GT(sounded.load(), 0);
}

TEST(ClonePatterns, MakesIndependentCopiesInOrder) {
    PatternList list;
    // The duplicate name is kept as a separate entry; cloning does not merge by name.
    for (const char* name : {"a", "b", "a"}) {
        auto pattern = std::make_shared<SequencerPattern>();
        pattern->name = name;
        pattern->random_counter = 3;
        pattern->steps[1] = {true, -2};
        list.push_back(pattern);
    }
    // Each clone is a new object in the same position, with every field copied, including the
    // shuffle counter.
    auto copies = clone_patterns(list);
    ASSERT_EQ(copies.size(), 3u);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_NE(copies[i], list[i]);
        EXPECT_EQ(copies[i]->name, list[i]->name);
        EXPECT_EQ(copies[i]->random_counter, 3);
        EXPECT_EQ(copies[i]->steps[1].pitch, -2);
    }
    // Turning off a step in a clone leaves the original's step on.
    copies[0]->steps[1].on = false;
    EXPECT_TRUE(list[0]->steps[1].on);
    // An empty list clones to an empty list.
    EXPECT_TRUE(clone_patterns({}).empty());
}

}  // namespace
