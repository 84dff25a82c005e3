/*
 * Tests the sequencer's JSON composition format: to_json writes the current instruments, the
 * stored parts and the tempo, from_json reads them back, and JsonWriter must produce exactly the
 * text picojson produces. The fixture builds its state by passing command lines to the parser,
 * then ticks the sequencer so tempo commands apply before anything is compared. The checks cover
 * exact pretty output, save-load round trips, elements the reader skips, tempo bounds, size limits
 * on loading and parsing, and saving and loading while another thread runs the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <climits>
#include <string>
#include <thread>
#include <tuple>

#include <picojson.h>

#include "CompositionFile.h"
#include "Sequencer.h"
#include "recording_listener.h"

namespace {

using quarn_test::steps_text;
using Names = std::vector<std::string>;

// A parse error is recorded as a non-fatal failure, and the value is still returned, so the
// caller's own assertions also report what went wrong.
picojson::value parse_json(const std::string& text) {
    picojson::value value;
    const std::string error = picojson::parse(value, text);
    EXPECT_EQ(error, "");
    return value;
}

// Commands build the state; the listener knows the samples kick, snare and hh.
class CompositionTest : public quarn_test::ParserTest {
  protected:
    // The ASSERT leaves only this helper at the first failing line, printing that line; the tick
    // after the loop is what makes a tempo command show in bpm.
    void run(std::initializer_list<const char*> lines) {
        for (const char* line : lines)
            ASSERT_TRUE(parser.parse(line).succeeded) << line;
        sequencer.tick(1, 96000);  // a tempo command takes effect
    }
    // Pretty text of to_json, the form the literal expectations below are written in.
    std::string text() const { return sequencer.to_json().serialize(true); }
};

TEST_F(CompositionTest, WritesTheExactPrettyText) {
    // Worked example: "#" is offset 0 and becomes C3, "#7" is 7 and becomes G3, "#-12" is -12 and
    // becomes C2, and each "-" is null in both pattern and sequence; the eight steps come from the
    // two-character groups. The volume 0.7 is kept as a float, so it is written as
    // 0.69999998807907104. Both raw keys hold the same text.
    run({"kick 0.7 #-#7---#-12- &2", "bpm 140"});
    // Keys come out in sorted order because picojson objects are maps, and the pretty text ends
    // with a newline.
    EXPECT_EQ(text(), R"({
  "activeInstruments": [
    {
      "mute": false,
      "name": "kick",
      "pattern": [
        0,
        null,
        7,
        null,
        null,
        null,
        -12,
        null
      ],
      "patternRaw": "#-#7---#-12-",
      "rand": 2,
      "rawPattern": "#-#7---#-12-",
      "sequence": [
        "C3",
        null,
        "G3",
        null,
        null,
        null,
        "C2",
        null
      ],
      "volume": 0.69999998807907104
    }
  ],
  "bpm": 140,
  "name": "composition",
  "parts": {}
}
)");
}

// Drives the writer through a value as picojson's serialize walks it.
void write_value(JsonWriter& out, const picojson::value& value) {
    // Objects are walked in the map's sorted key order, the same order picojson's serialize uses,
    // so both texts can match byte for byte.
    if (value.is<picojson::object>()) {
        out.begin_object();
        for (const auto& [key, member] : value.get<picojson::object>()) {
            out.key(key);
            write_value(out, member);
        }
        out.end_object();
    } else if (value.is<picojson::array>()) {
        out.begin_array();
        for (const auto& element : value.get<picojson::array>())
            write_value(out, element);
        out.end_array();
    } else if (value.is<std::string>()) {
        out.string(value.get<std::string>());
    } else if (value.is<double>()) {
        out.number(value.get<double>());
    } else if (value.is<bool>()) {
        out.boolean(value.get<bool>());
    } else {
        // Anything that is not an object, array, string, number or boolean is written as null.
        out.null();
    }
}

// Names and numbers whose text takes care: quotes, backslashes, "/", control
// characters, DEL, non-ASCII, the empty name; fractions, tiny and huge
// numbers, integers at the edge of 2^53, negative zero.
const char* const kAwkwardNames[] = {"",           "say \"hi\"",   "back\\slash", "a/b",
                                     "\b\f\n\r\t", "\x01\x1f\x7f", "caf\xc3\xa9", "\xe6\x97\xa5",
                                     "\xff\xfe",   "</script>"};
// The last entry is 0.7 rounded to float and widened back to double, the value the sequencer
// writes for a volume of 0.7.
const double kAwkwardNumbers[] = {0.1,
                                  1e-7,
                                  3,
                                  -3,
                                  -0.0,
                                  0.5,
                                  1e300,
                                  -1e-300,
                                  9007199254740992.0,
                                  9007199254740994.0,
                                  -9007199254740991.0,
                                  123456789012345678.0,
                                  0.69999998807907104};

// Each value is written in both pretty and compact form and compared with picojson's own serialize
// of the same value.
TEST(JsonWriter, WritesWhatPicojsonWritesPrettyAndCompact) {
    picojson::array numbers;
    for (const double number : kAwkwardNumbers)
        numbers.emplace_back(number);
    picojson::object by_name;
    for (const char* name : kAwkwardNames)
        by_name[name] = picojson::value(name);
    picojson::object root;
    root["numbers"] = picojson::value(numbers);
    root["names"] = picojson::value(by_name);
    root["empty"] = picojson::value(picojson::object());
    root["none"] = picojson::value(picojson::array());
    root["nested"] =
        picojson::value(picojson::array{picojson::value(picojson::array()), picojson::value(),
                                        picojson::value(true), picojson::value(false)});
    const std::vector<picojson::value> values = {picojson::value(root), picojson::value(numbers),
                                                 picojson::value("/"), picojson::value(2.5),
                                                 picojson::value(picojson::object())};
    for (const auto& value : values) {
        for (const bool pretty : {true, false}) {
            // A limit of SIZE_MAX means the writer never stops early in this loop.
            JsonWriter out(pretty, SIZE_MAX);
            write_value(out, value);
            EXPECT_EQ(out.take(), value.serialize(pretty));
        }
    }
    // Past its limit the writer stops and says so.
    JsonWriter out(false, 5);
    // The compact text of the numbers array is far longer than 5, so the writer must report full
    // and hand back less text than picojson writes.
    write_value(out, picojson::value(numbers));
    EXPECT_TRUE(out.full());
    EXPECT_LT(out.take().size(), picojson::value(numbers).serialize().size());
}

// Octaves are counted downward with floor division: -1 is B2, not B3. For INT_MIN, -2147483648 =
// 12 × (-178956971) + 4, which gives E in octave 3 − 178956971 = −178956968, with no overflow.
TEST(NoteNames, CountOctavesFromC3) {
    // clang-format off
    const std::pair<int, const char*> cases[] = {{0, "C3"}, {7, "G3"}, {12, "C4"}, {-1, "B2"},
        {-12, "C2"}, {-13, "B1"}, {13, "C#4"}, {INT_MIN, "E-178956968"}};
    // clang-format on
    for (const auto& [pitch, name] : cases)
        EXPECT_EQ(note_name(pitch), name) << pitch;
}

// The snare is muted by ".snare" before part "b" is stored, "kick" is then deleted everywhere, and
// the tempo becomes 99.
TEST_F(CompositionTest, SavingLoadingAndSavingGivesTheSameText) {
    // "hh" joins the part "b" muted.
    run({"snare .5 #- #-1 &3", "kick #", ".snare", "=b", "hh #2-", "=a", "/kick", "bpm 99"});
    const std::string saved = text();

    Sequencer loaded;
    // A fresh Sequencer that loads the saved text must write the same text back byte for byte.
    ASSERT_TRUE(loaded.from_json(parse_json(saved)));
    EXPECT_EQ(loaded.to_json().serialize(true), saved);
    EXPECT_EQ(loaded.bpm.load(), 99);
    // The current list keeps the order in which the patterns were made, not name order.
    EXPECT_EQ(loaded.get_pattern_names(false), (Names{"snare", "hh"}));
    EXPECT_EQ(loaded.get_state_names(), (Names{"a", "b"}));
    // A part keeps the order of the current list, not its key order.
    ASSERT_TRUE(loaded.load_state("b"));
    EXPECT_EQ(loaded.get_pattern_names(false), (Names{"snare", "hh"}));
    const auto snare = loaded.read_pattern(loaded.get_pattern("snare"));
    EXPECT_EQ(steps_text(snare.steps), "#-#-1#-#-1#-");
    // The snare was muted when part "b" was stored, so it is still muted once that part is
    // recalled.
    EXPECT_FALSE(snare.enabled);
    EXPECT_EQ(snare.random, 3);
    EXPECT_FALSE(loaded.read_pattern(loaded.get_pattern("hh")).enabled);
}

// A save's text is to_json's value with the pack added, as picojson writes it.
TEST_F(CompositionTest, ASaveWritesWhatPicojsonWouldForAwkwardSongs) {
    // The raw pattern includes an offset of 2147483647, so the largest int must survive a save.
    auto instrument = [](const std::string& name, double volume, double rand, bool mute) {
        picojson::object element;
        element["name"] = picojson::value(name);
        element["patternRaw"] = picojson::value("#-12#7-#2147483647");
        element["volume"] = picojson::value(volume);
        element["rand"] = picojson::value(rand);
        element["mute"] = picojson::value(mute);
        return picojson::value(element);
    };
    std::vector<std::pair<picojson::value, std::string>> songs;
    songs.emplace_back(parse_json("{}"), "default");
    // For each awkward name i, the current list holds names 0..i. Volumes cycle through the
    // awkward numbers, rand is -7 times the volume, and every second instrument is muted.
    for (std::size_t i = 0; i < std::size(kAwkwardNames); ++i) {
        const double number = kAwkwardNumbers[i % std::size(kAwkwardNumbers)];
        picojson::array current;
        for (std::size_t j = 0; j <= i; ++j)
            current.push_back(instrument(kAwkwardNames[j], number, -number * 7, j % 2 == 1));
        // A part of two instruments of one name (the first is kept), one of
        // them nowhere else, and a part named as awkwardly.
        picojson::array in_part = {instrument("zz", 1, 2, false), instrument("zz", 2, 1, true),
                                   instrument(kAwkwardNames[i], number, 1, false)};
        picojson::object part;
        part["bpm"] = picojson::value(99.0);
        part["instrumentCollection"] = picojson::value(in_part);
        picojson::object parts;
        parts[kAwkwardNames[i]] = picojson::value(part);
        // Part "b" has an instrumentCollection that is a single object rather than an array.
        parts["b"] = picojson::value(picojson::object{{"instrumentCollection", in_part[0]}});
        picojson::object root;
        root["activeInstruments"] = picojson::value(current);
        root["parts"] = picojson::value(parts);
        // 2880000 is the highest tempo the reader accepts, as a later test shows.
        root["bpm"] = picojson::value(2880000.0);
        songs.emplace_back(picojson::value(root), kAwkwardNames[i]);
    }
    // The expected text is to_json with only "samplePack" added. The "bpm" entry passed to
    // save_text must not replace the tempo to_json writes.
    for (const auto& [song, pack] : songs) {
        ASSERT_TRUE(sequencer.from_json(song)) << song.serialize();
        picojson::value expected = sequencer.to_json();
        expected.get<picojson::object>().insert({"samplePack", picojson::value(pack)});
        std::string error;
        EXPECT_EQ(sequencer.save_text({{"samplePack", pack}, {"bpm", "kept"}}, error),
                  expected.serialize(true));
    }
}

TEST_F(CompositionTest, TheReaderSkipsWhatItCannotUse) {
    // Each element tests one reader rule: which raw key wins, non-number volumes, missing or
    // unreadable steps, out-of-range numbers, a non-bool mute, a bare string, and parts that are
    // not objects or lack a collection.
    ASSERT_TRUE(sequencer.from_json(parse_json(R"({"bpm": 140.9, "activeInstruments": [
        {"name": "raw", "rawPattern": "#-", "volume": 0.5},
        {"name": "both", "patternRaw": "#3", "rawPattern": "-#", "volume": 1, "mute": true,
         "rand": 3.7},
        {"name": "textvolume", "patternRaw": "#", "volume": "1"},
        {"name": "nosteps", "volume": 1},
        {"name": "badsteps", "patternRaw": "x#", "rawPattern": "#", "volume": 1},
        {"name": "loud", "patternRaw": "#", "volume": 1e300, "rand": -1e300, "mute": "yes"},
        "kick"],
      "parts": {
        "b": {"instrumentCollection": [{"name": "raw", "patternRaw": "#", "volume": 2},
                                       {"name": "textvolume", "patternRaw": "#", "volume": "x"}]},
        "a": {"bpm": 90, "instrumentCollection": {
            "1": {"name": "tom", "patternRaw": "#", "volume": 1},
            "2": {"name": "both", "patternRaw": "#", "volume": 1}}},
        "c": 5,
        "d": {"bpm": 100},
        "e": {"bpm": 0, "instrumentCollection": {}}}})")));

    // The tempo 140.9 is cut to 140.
    EXPECT_EQ(sequencer.bpm.load(), 140);
    // "textvolume" (a string volume), "nosteps" (no raw pattern) and the bare string "kick" are
    // dropped; "badsteps" is kept.
    EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"raw", "both", "badsteps", "loud"}));
    const auto raw = pattern("raw");
    // With only "rawPattern" given, that key is used; "#-" repeats to eight steps, a missing mute
    // means enabled, and a missing rand means 0.
    EXPECT_EQ(steps_text(raw.steps), "#-#-#-#-");
    EXPECT_EQ(raw.volume, 0.5f);
    EXPECT_TRUE(raw.enabled);
    EXPECT_EQ(raw.random, 0);
    // When both keys are present, "patternRaw" wins over "rawPattern", and rand 3.7 is cut to 3.
    EXPECT_EQ(steps_text(pattern("both").steps), "#3#3#3#3#3#3#3#3");
    EXPECT_FALSE(pattern("both").enabled);
    EXPECT_EQ(pattern("both").random, 3);
    // An unreadable "patternRaw" gives silent steps; the reader does not fall back to
    // "rawPattern".
    EXPECT_EQ(steps_text(pattern("badsteps").steps), "--------");
    // 1e300 is clamped to FLT_MAX, -1e300 to INT_MIN, and the string "yes" is ignored as a mute,
    // so the pattern stays enabled.
    EXPECT_EQ(pattern("loud").volume, FLT_MAX);
    EXPECT_EQ(pattern("loud").random, INT_MIN);
    EXPECT_TRUE(pattern("loud").enabled);

    // "c" is not an object and "d" has no collection, so both are dropped; "e" is kept with an
    // empty collection.
    EXPECT_EQ(sequencer.get_state_names(), (Names{"a", "b", "e"}));
    ASSERT_TRUE(sequencer.load_state("a"));
    EXPECT_EQ(sequencer.bpm.load(), 90);
    // The collection of "a" is an object, and its values are read as instruments.
    EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"both", "tom"}));
    ASSERT_TRUE(sequencer.load_state("b"));
    // Part "b" stores no tempo, so recalling it gives 120; its "textvolume" element with volume
    // "x" is skipped.
    EXPECT_EQ(sequencer.bpm.load(), 120);
    EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"raw"}));
    ASSERT_TRUE(sequencer.load_state("e"));
    EXPECT_EQ(sequencer.bpm.load(), 120) << "a tempo of 0 is refused";

    // "tom" was only in a part: written with the current ones, it comes back muted.
    ASSERT_TRUE(sequencer.from_json(sequencer.to_json()));
    EXPECT_TRUE(pattern("tom").active && !pattern("tom").enabled);
}

TEST_F(CompositionTest, TemposTheClockCannotPlayAreRefused) {
    run({"bpm 150"});
    // Each refused tempo is either out of range (0, below 1, negative, above 2880000, 1e300) or a
    // string; none of them changes the 150 already playing.
    for (const char* tempo : {"0", "0.9", "-5", "2880001", "1e300", "\"140\""}) {
        ASSERT_TRUE(sequencer.from_json(parse_json(std::string(R"({"bpm": )") + tempo + "}")));
        EXPECT_EQ(sequencer.bpm.load(), 150) << tempo;
    }
    ASSERT_TRUE(sequencer.from_json(parse_json(R"({"bpm": 2880000})")));
    EXPECT_EQ(sequencer.bpm.load(), 2880000);
}

// A root that is not an object makes from_json return false and leaves the patterns and parts as
// they were.
TEST_F(CompositionTest, ARootThatIsNoObjectChangesNothingAndAnEmptyOneEmptiesAll) {
    run({"kick #", "=verse"});
    EXPECT_FALSE(sequencer.from_json(parse_json("[]")));
    EXPECT_FALSE(sequencer.from_json(picojson::value()));
    EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"kick"}));
    EXPECT_EQ(sequencer.get_state_names(), (Names{"verse"}));

    // More instruments than the step clock may walk, in the current list or
    // in a part, are refused whole (elements that are skipped count too); so
    // are more names in all than a save would write into the current list.
    auto named = [](const std::string& prefix, std::size_t count) {
        picojson::array list;
        for (std::size_t i = 0; i < count; ++i) {
            picojson::object element;
            element["name"] = picojson::value(prefix + std::to_string(i));
            list.emplace_back(std::move(element));
        }
        return list;
    };
    auto with = [](picojson::array current, std::vector<picojson::array> in_parts) {
        picojson::object parts;
        for (std::size_t i = 0; i < in_parts.size(); ++i) {
            picojson::object part;
            part["instrumentCollection"] = picojson::value(std::move(in_parts[i]));
            parts["big" + std::to_string(i)] = picojson::value(std::move(part));
        }
        picojson::object root;
        root["activeInstruments"] = picojson::value(std::move(current));
        root["parts"] = picojson::value(std::move(parts));
        root["bpm"] = picojson::value(90.0);
        return picojson::value(std::move(root));
    };
    // Worked example for "in all": half "c" names plus half "a" names plus one "b" name gives most
    // + 1 distinct names, one too many.
    const std::size_t most = Sequencer::max_instruments;
    const std::size_t half = most / 2;
    for (const auto& [composition, reason] :
         {std::pair{with(picojson::array(most + 1), {}), "more than 10000 instruments"},
          std::pair{with({}, {picojson::array(most + 1)}),
                    "more than 10000 instruments in the part big0"},
          std::pair{with(named("c", half), {named("a", half), named("b", 1)}),
                    "more than 10000 instruments in all"}}) {
        // too_large_to_load returns the reason as text, or "" when the composition fits.
        EXPECT_EQ(Sequencer::too_large_to_load(composition), reason);
        // A file is given up once the reading passes the bound: the same
        // text cut short says so, not that it is cut.
        const std::string text = composition.serialize();
        picojson::value parsed;
        EXPECT_EQ(parse_composition(text, parsed), reason);
        EXPECT_EQ(parse_composition(text.substr(0, text.size() - 1), parsed), reason);
        EXPECT_FALSE(sequencer.from_json(composition));
        EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"kick"}));
        EXPECT_EQ(sequencer.get_state_names(), (Names{"verse"}));
        // The tempo stays at the default 120 because every refused composition left the state as
        // it was.
        EXPECT_EQ(sequencer.bpm.load(), 120);
    }
    // The first fitting case has most nameless elements in the current list and in one part, plus
    // most "c" names in another part: the per-list bound is reached but not passed, and only most
    // names exist in all.
    for (const auto& fits : {with(picojson::array(most), {picojson::array(most), named("c", most)}),
                             with(named("c", half), {named("a", half)})}) {
        EXPECT_EQ(Sequencer::too_large_to_load(fits), "");
        picojson::value parsed;
        EXPECT_EQ(parse_composition(fits.serialize(true), parsed), "");
        // When the composition fits, parse_composition gives back a value equal to the original,
        // even when it reads pretty text.
        EXPECT_EQ(parsed, fits);
    }

    // An empty object clears every pattern and part, and the tempo then reads 120.
    ASSERT_TRUE(sequencer.from_json(parse_json("{}")));
    EXPECT_TRUE(sequencer.get_patterns(false).empty());
    EXPECT_TRUE(sequencer.get_state_names().empty());
    EXPECT_EQ(sequencer.bpm.load(), 120);
}

// Loading puts a new pattern object in place of "kick". The old one, which the clock may still be
// reading, keeps its steps and volume.
TEST_F(CompositionTest, LoadingNeverWritesIntoAPatternThatIsPlaying) {
    run({"kick 0.3 #"});
    const auto playing = sequencer.get_pattern("kick");
    ASSERT_TRUE(sequencer.from_json(parse_json(
        R"({"activeInstruments": [{"name": "kick", "patternRaw": "-", "volume": 1}]})")));
    EXPECT_NE(sequencer.get_pattern("kick"), playing);
    // The single "#" of the command fills all eight steps.
    EXPECT_EQ(steps_text(sequencer.read_pattern(playing).steps), "########");
    EXPECT_EQ(sequencer.read_pattern(playing).volume, 0.3f);
}

// Under ThreadSanitizer: saving and loading while the clock plays.
TEST_F(CompositionTest, SavesAndLoadsWhileTheClockPlays) {
    run({"kick #- &1", "=verse"});
    std::atomic<bool> done{false};
    // The audio thread calls tick for as long as the main thread is saving and loading.
    std::thread audio([&] {
        while (!done)
            sequencer.tick(24001, 96000);
    });
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(sequencer.from_json(sequencer.to_json()));
    done = true;
    audio.join();
    // After 100 save-load cycles with the clock running, the current list still holds only "kick".
    EXPECT_EQ(sequencer.get_pattern_names(false), (Names{"kick"}));
}

}  // namespace
