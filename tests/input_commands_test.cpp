/*
 * Tests InputParser's command language through the ParserTest fixture: each line is parsed, the
 * recording listener logs the application calls it makes, and the sequencer shows the resulting
 * pattern, part and tempo changes. The cases cover application commands and their arguments,
 * showing, setting and ramping the tempo, pattern assignments and mutes, a failed volume command
 * falling through to names, recalling parts by name, storing and deleting parts, and parsing
 * commands while another thread runs the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "InputParser.h"
#include "recording_listener.h"
#include "test_support.h"

namespace {

using quarn_test::ParserTest;
using quarn_test::steps_text;
using Calls = std::vector<std::string>;
using Names = std::vector<std::string>;

// A command word matches as a prefix, so "helpme" gives help with "me", "user" gives pack "r", and
// "loader" gives load "er". "use" trims its name and then lists the samples, while help and save
// keep trailing whitespace after text; whitespace alone gives an empty argument.
TEST_F(ParserTest, ApplicationCommandsCallTheListenerWithTheirArgument) {
    struct Case {
        const char* line;
        Calls calls;
        const char* output;
    };
    const char* listing = "kick\nsnare\n";
    // clang-format off
    const Case cases[] = {
        {"help", {"help:"}, ""}, {"help topic\t", {"help:topic\t"}, ""}, {"helpme", {"help:me"}, ""},
        {"tutorial", {"tutorial"}, ""}, {"next ", {"next"}, ""},
        {"use", {"pack:"}, ""}, {"use  drovan  ", {"pack:drovan", "listing"}, listing},
        {"user", {"pack:r", "listing"}, listing},
        {"save song", {"save:song"}, ""}, {"save \t ", {"save:"}, ""}, {"save a\t", {"save:a\t"}, ""},
        {"loader", {"load:er"}, ""},
        {"volume", {"get_volume"}, "1.000000"}, {"volume .25", {"set_volume:0.250000"}, ""},
        {"recordstart", {"record"}, ""}, {"record  stop ", {"record_stop"}, ""},
        {"samples", {"listing"}, listing}, {".", {"stop"}, ""}, {">", {"play"}, ""},
        {"kick snare", {"play_sample:kick", "play_sample:snare"}, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        listener.calls.clear();
        const InputError result = parser.parse(c.line);
        EXPECT_TRUE(result.succeeded) << c.line;
        EXPECT_EQ(listener.calls, c.calls) << c.line;
        EXPECT_EQ(result.message, c.output) << c.line;
    }
    // None of these commands may create a pattern.
    EXPECT_TRUE(sequencer.get_patterns(false).empty());
}

TEST_F(ParserTest, TempoCommandsShowSetAndRampTheTempo) {
    // The tempo is 120 before any command, and "bpm140" needs no space before its number.
    EXPECT_EQ(parser.parse("bpm").message, "120");
    ASSERT_TRUE(parser.parse("bpm140").succeeded);
    sequencer.tick(1, 96000);
    EXPECT_EQ(parser.parse("bpm \t").message, "140");
    // A ramp over half a second is between its ends a quarter second in.
    ASSERT_TRUE(parser.parse("bpm 180.5").succeeded);
    sequencer.tick(24000, 96000);
    const int reached = sequencer.bpm.load();
    // Halfway through the ramp, the tempo must lie strictly between its two ends.
    EXPECT_GT(reached, 140);
    EXPECT_LT(reached, 180);
    // "bpm 0" ends the ramp where it is.
    ASSERT_TRUE(parser.parse("bpm 0").succeeded);
    sequencer.tick(96000, 96000);
    EXPECT_EQ(sequencer.bpm.load(), reached);
}

TEST_F(ParserTest, AssignmentsSetOnlyTheValuesGivenAndUnmute) {
    // A successful assignment replies with an empty message; "#-" repeats to eight steps, and a
    // new pattern starts active and enabled.
    EXPECT_EQ(parser.parse("kick 0.7 #- &4").message, "");
    auto kick = pattern("kick");
    EXPECT_EQ(kick.volume, 0.7f);
    EXPECT_EQ(kick.random, 4);
    EXPECT_EQ(steps_text(kick.steps), "#-#-#-#-");
    EXPECT_TRUE(kick.active && kick.enabled);

    ASSERT_TRUE(parser.parse(".kick").succeeded);
    EXPECT_FALSE(pattern("kick").enabled);
    // Only the steps are given, so volume and random keep 0.7 and 4, and the assignment unmutes
    // the pattern.
    ASSERT_TRUE(parser.parse("kick #3 - -").succeeded);
    kick = pattern("kick");
    EXPECT_EQ(steps_text(kick.steps), "#3--#3--#3-");
    EXPECT_EQ(kick.volume, 0.7f);
    EXPECT_EQ(kick.random, 4);
    EXPECT_TRUE(kick.enabled);

    // "&0" sets random and a bare number sets volume; each sets only its own field.
    ASSERT_TRUE(parser.parse("kick &0").succeeded);
    ASSERT_TRUE(parser.parse("kick 0").succeeded);
    EXPECT_EQ(pattern("kick").random, 0);
    EXPECT_EQ(pattern("kick").volume, 0.0f);
    // Every name on the line gets the values given after the names.
    ASSERT_TRUE(parser.parse("kick snare &2 #").succeeded);
    EXPECT_EQ(pattern("snare").random, 2);
    EXPECT_EQ(steps_text(pattern("kick").steps), "########");

    // Mute creates a loaded sample's pattern, muted; unmute needs no values.
    ASSERT_TRUE(parser.parse(".hh").succeeded);
    EXPECT_TRUE(pattern("hh").active && !pattern("hh").enabled);
    // Mutes and unmutes change patterns only and make no listener calls.
    ASSERT_TRUE(parser.parse(">kick hh").succeeded);
    EXPECT_TRUE(pattern("hh").enabled);
    EXPECT_TRUE(listener.calls.empty());

    // Past the bound a loaded sample gets no instrument, and the reply says why.
    picojson::array full;
    // The list is filled to max_instruments through from_json, so no new instrument can be added
    // after it.
    for (std::size_t i = 0; i < Sequencer::max_instruments; ++i) {
        picojson::object element;
        element["name"] = picojson::value("i" + std::to_string(i));
        element["patternRaw"] = picojson::value("#");
        element["volume"] = picojson::value(1.0);
        full.emplace_back(std::move(element));
    }
    ASSERT_TRUE(sequencer.from_json(picojson::value(
        picojson::object{{"activeInstruments", picojson::value(std::move(full))}})));
    EXPECT_EQ(parser.parse("kick #").message, "at most 10000 instruments: kick");
    // An unknown name gets a different message from a known sample that finds no room.
    EXPECT_EQ(parser.parse("nosuch #").message, "pattern not found: nosuch");
    // An instrument that already exists can still be changed when the list is full.
    EXPECT_TRUE(parser.parse("i7 -#").succeeded);
}

TEST_F(ParserTest, AVolumeLeftByAFailedVolumeCommandReachesTheNames) {
    // "volume2" is first read as the volume command and fails, then as a name, which is unknown.
    const InputError missing = parser.parse("volume2 kick");
    EXPECT_EQ(missing.message, "pattern not found: volume2");
    listener.samples.insert("volume2");
    ASSERT_TRUE(parser.parse("volume2 kick").succeeded);
    // The 2 that the volume prefix read is applied as the volume of both names.
    EXPECT_EQ(pattern("volume2").volume, 2.0f);
    EXPECT_EQ(pattern("kick").volume, 2.0f);
}

TEST_F(ParserTest, NamesAloneRecallAPartOrPlaySamples) {
    // No pattern "kick" exists yet, so the part name is accepted.
    ASSERT_TRUE(parser.parse("=kick").succeeded);  // no pattern "kick" yet
    ASSERT_TRUE(parser.parse("=verse").succeeded);
    // Two names alone with no values play each sample and create no pattern.
    ASSERT_TRUE(parser.parse("kick snare").succeeded);
    EXPECT_EQ(listener.calls, (Calls{"play_sample:kick", "play_sample:snare"}));
    EXPECT_TRUE(sequencer.get_patterns(false).empty());

    ASSERT_TRUE(parser.parse("hh #-").succeeded);
    ASSERT_TRUE(parser.parse("bpm 90").succeeded);
    sequencer.tick(1, 96000);
    EXPECT_EQ(parser.parse("verse kick").message, "");
    // Recalling "verse" brings back its stored tempo, 120.
    EXPECT_EQ(sequencer.bpm.load(), 120);
    // The part gained "hh" muted when the pattern was made.
    EXPECT_EQ(sequencer.get_pattern_names(false), Names{"hh"});
    EXPECT_FALSE(pattern("hh").enabled);

    EXPECT_EQ(parser.parse("chorus").message, "Unknown part/sample: chorus");
    EXPECT_EQ(parser.parse("hh nosuch").message, "Unknown part/sample: hh");
}

TEST_F(ParserTest, PartsAreStoredListedAndDeleted) {
    EXPECT_EQ(parser.parse("parts").message,
              "No parts yet. Use\n=monkey\nto create a new snapshot!\n");
    // "= verse " is trimmed, and storing "verse" again overwrites it with "kick ##".
    for (const char* line : {"kick #-", "= verse ", "=chorus", "kick ##", "=verse", "=kick"})
        ASSERT_TRUE(parser.parse(line).succeeded) << line;
    // "verse" stored again keeps its place; "kick" names a pattern and is refused.
    EXPECT_EQ(parser.parse("parts").message, "  * verse\n  * chorus\n");
    ASSERT_TRUE(parser.parse("kick -").succeeded);
    ASSERT_TRUE(parser.parse("verse").succeeded);
    // Recalling "verse" restores the "##" steps stored last, repeated to eight.
    EXPECT_EQ(steps_text(pattern("kick").steps), "########");

    // Deletion takes a part, a pattern and an unknown name on one line and still succeeds.
    ASSERT_TRUE(parser.parse("/chorus kick nosuch").succeeded);
    EXPECT_EQ(sequencer.get_state_names(), Names{"verse"});
    ASSERT_TRUE(parser.parse("verse").succeeded);
    EXPECT_FALSE(sequencer.get_pattern("kick")) << "gone from the parts too";

    for (const char* line : {"snare #", "bpm 99"})
        ASSERT_TRUE(parser.parse(line).succeeded);
    sequencer.tick(1, 96000);
    // "/" alone clears every pattern and part but leaves the tempo at 99.
    ASSERT_TRUE(parser.parse("/ ").succeeded);
    EXPECT_TRUE(sequencer.get_patterns(false).empty());
    EXPECT_TRUE(sequencer.get_state_names().empty());
    EXPECT_EQ(sequencer.bpm.load(), 99);
}

// Under ThreadSanitizer: commands write pattern fields while the clock reads them.
TEST_F(ParserTest, CommandsRunWhileTheClockPlays) {
    std::atomic<bool> done{false};
    std::atomic<int> triggers{0};
    // The second callback counts the sounding patterns on each trigger; the third tells the
    // sequencer which names are samples.
    sequencer.set_callbacks(
        nullptr,
        [&triggers](std::span<const SequencerPattern* const> sounding, int) {
            triggers += static_cast<int>(sounding.size());
        },
        [this](const std::string& name) { return listener.samples.count(name) > 0; });
    std::thread audio([&] {
        while (!done)
            sequencer.tick(24001, 96000);
    });
    // Assignments, mutes and unmutes alternate so that pattern fields change while the clock reads
    // them.
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(parser.parse(i % 2 ? "kick snare 0.5 #3#-#2 &1" : "kick hh ## -").succeeded);
        ASSERT_TRUE(parser.parse(i % 3 ? ".kick" : ">kick hh").succeeded);
    }
    // The test waits until the clock has sounded at least one pattern before stopping the audio
    // thread.
    EXPECT_TRUE(quarn_test::wait_until([&] { return triggers > 0; }));
    done = true;
    audio.join();
}

}  // namespace
