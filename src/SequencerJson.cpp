// The composition's JSON form: Sequencer::to_json and Sequencer::from_json.
#include "Sequencer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "CompositionFile.h"
#include "InputParser.h"

namespace {

// The device's rate; tempos above 30 times it would make a step 0 frames long.
constexpr int kDeviceRate = 96000;
constexpr double kMaxFileTempo = 30.0 * kDeviceRate;

picojson::value pattern_to_json(const SequencerPattern& pattern, bool mute) {
    picojson::array pitches;
    picojson::array notes;
    for (const auto& step : pattern.steps) {
        pitches.push_back(step.on ? picojson::value(static_cast<double>(step.pitch))
                                  : picojson::value());
        notes.push_back(step.on ? picojson::value(note_name(step.pitch)) : picojson::value());
    }
    const std::string text = step_text(pattern.steps);
    picojson::object object;
    object["mute"] = picojson::value(mute);
    object["name"] = picojson::value(pattern.name);
    object["pattern"] = picojson::value(std::move(pitches));
    object["patternRaw"] = picojson::value(text);
    object["rand"] = picojson::value(static_cast<double>(pattern.random));
    object["rawPattern"] = picojson::value(text);
    object["sequence"] = picojson::value(std::move(notes));
    object["volume"] = picojson::value(static_cast<double>(pattern.volume));
    return picojson::value(std::move(object));
}

// The same object as pattern_to_json, written straight. Its keys in the order
// picojson's object keeps them.
void write_pattern(JsonWriter& out, const SequencerPattern& pattern, bool mute) {
    const std::string text = step_text(pattern.steps);
    out.begin_object();
    out.key("mute");
    out.boolean(mute);
    out.key("name");
    out.string(pattern.name);
    out.key("pattern");
    out.begin_array();
    for (const auto& step : pattern.steps) {
        if (step.on)
            out.number(step.pitch);
        else
            out.null();
    }
    out.end_array();
    out.key("patternRaw");
    out.string(text);
    out.key("rand");
    out.number(pattern.random);
    out.key("rawPattern");
    out.string(text);
    out.key("sequence");
    out.begin_array();
    for (const auto& step : pattern.steps) {
        if (step.on)
            out.string(note_name(step.pitch));
        else
            out.null();
    }
    out.end_array();
    out.key("volume");
    out.number(pattern.volume);
    out.end_object();
}

// A tempo from the "bpm" member, truncated; none when absent, of the wrong
// type or outside what the step clock can play.
std::optional<int> tempo_from_json(const picojson::value& object) {
    if (!key_is<double>(object, "bpm"))
        return std::nullopt;
    const double tempo = std::trunc(object.get("bpm").get<double>());
    if (!(tempo >= 1 && tempo <= kMaxFileTempo))
        return std::nullopt;
    return static_cast<int>(tempo);
}

// The nearest float, held to the float range (a wider value has no float).
float to_float(double value) {
    return static_cast<float>(
        std::clamp(value, static_cast<double>(-FLT_MAX), static_cast<double>(FLT_MAX)));
}

// A new pattern from one element of "activeInstruments" or of an
// "instrumentCollection"; null when a required key is missing or mistyped.
PatternPtr pattern_from_json(const picojson::value& element, InputParser& parser) {
    const bool has_steps =
        key_is<std::string>(element, "patternRaw") || key_is<std::string>(element, "rawPattern");
    if (!key_is<std::string>(element, "name") || !has_steps || !key_is<double>(element, "volume"))
        return nullptr;
    auto pattern = std::make_shared<SequencerPattern>();
    pattern->name = element.get("name").get<std::string>();
    pattern->active = true;
    const char* steps_key =
        key_is<std::string>(element, "patternRaw") ? "patternRaw" : "rawPattern";
    // A text that does not parse leaves the steps off.
    parser.parse_pattern(element.get(steps_key).get<std::string>(), pattern->steps.data());
    pattern->volume = to_float(element.get("volume").get<double>());
    if (key_is<bool>(element, "mute"))
        pattern->enabled = !element.get("mute").get<bool>();
    if (key_is<double>(element, "rand"))
        pattern->random = truncate_to_int(element.get("rand").get<double>());
    return pattern;
}

// The elements of an object (in key order) or of an array.
std::vector<const picojson::value*> elements_of(const picojson::value& collection) {
    std::vector<const picojson::value*> elements;
    if (collection.is<picojson::object>()) {
        for (const auto& member : collection.get<picojson::object>())
            elements.push_back(&member.second);
    } else if (collection.is<picojson::array>()) {
        for (const auto& element : collection.get<picojson::array>())
            elements.push_back(&element);
    }
    return elements;
}

// Patterns whose name "activeInstruments" holds come first, in its order; the
// others keep their reading order.
void sort_by_order(PatternList& patterns, const std::map<std::string, int>& order) {
    auto rank = [&order](const PatternPtr& pattern) {
        auto found = order.find(pattern->name);
        return found == order.end() ? std::pair(1, 0) : std::pair(0, found->second);
    };
    std::stable_sort(
        patterns.begin(), patterns.end(),
        [&rank](const PatternPtr& a, const PatternPtr& b) { return rank(a) < rank(b); });
}

}  // namespace

std::string note_name(int pitch) {
    const int pitch_class = (pitch % 12 + 12) % 12;
    // Floor division, also for negative pitches.
    const long long octave = (static_cast<long long>(pitch) - pitch_class) / 12 + 3;
    return std::string(note_names[pitch_class]) + std::to_string(octave);
}

std::string step_text(const std::array<SequencePatternStep, 8>& steps) {
    std::string text;
    for (const auto& step : steps) {
        if (!step.on) {
            text += '-';
            continue;
        }
        text += '#';
        if (step.pitch != 0)
            text += std::to_string(step.pitch);
    }
    return text;
}

namespace {

// A part as it was when the save began: its patterns never change, so they
// are shared, not copied.
struct PartCopy {
    std::string name;
    int bpm;
    PatternList patterns;
};

}  // namespace

struct Sequencer::SongCopy {
    int bpm;
    PatternList current;
    std::vector<PartCopy> parts;
};

Sequencer::SongCopy Sequencer::copy_song() const {
    // Copies taken while no one else changes the lists; the JSON is made
    // after, so no other writer waits for it, and the audio thread waits no
    // longer than for a short run of the copies.
    SongCopy song{bpm.load(), {}, {}};
    std::lock_guard<std::mutex> writers(writers_mutex);
    song.current = copy_current();
    song.parts.reserve(states.size());
    for (const auto& state : states)
        song.parts.push_back(PartCopy{state->name, state->bpm, state->patterns});
    return song;
}

namespace {

struct Listed {
    const SequencerPattern* pattern;
    bool mute;
};

// What "activeInstruments" lists: the active current patterns, then every
// other instrument a part uses, muted; each name once.
std::vector<Listed> listed_instruments(const PatternList& current,
                                       const std::vector<PartCopy>& parts) {
    std::vector<Listed> listed;
    std::unordered_set<std::string_view> written;
    for (const auto& pattern : current) {
        if (pattern->active && written.insert(pattern->name).second)
            listed.push_back({pattern.get(), !pattern->enabled});
    }
    for (const auto& part : parts) {
        for (const auto& pattern : part.patterns) {
            if (written.insert(pattern->name).second)
                listed.push_back({pattern.get(), true});
        }
    }
    return listed;
}

// A part's "instrumentCollection": its active patterns in name order, the
// first of a name, as a JSON object keyed by name keeps them.
std::vector<const SequencerPattern*> collection_of(const PartCopy& part) {
    std::vector<const SequencerPattern*> collection;
    for (const auto& pattern : part.patterns) {
        if (pattern->active)
            collection.push_back(pattern.get());
    }
    auto by_name = [](const SequencerPattern* a, const SequencerPattern* b) {
        return a->name < b->name;
    };
    std::stable_sort(collection.begin(), collection.end(), by_name);
    const auto same_name = [](const SequencerPattern* a, const SequencerPattern* b) {
        return a->name == b->name;
    };
    collection.erase(std::unique(collection.begin(), collection.end(), same_name),
                     collection.end());
    return collection;
}

// The parts in name order, the first of a name, as the "parts" object keeps them.
std::vector<const PartCopy*> parts_by_name(const std::vector<PartCopy>& parts) {
    std::vector<const PartCopy*> sorted;
    sorted.reserve(parts.size());
    for (const auto& part : parts)
        sorted.push_back(&part);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PartCopy* a, const PartCopy* b) { return a->name < b->name; });
    sorted.erase(
        std::unique(sorted.begin(), sorted.end(),
                    [](const PartCopy* a, const PartCopy* b) { return a->name == b->name; }),
        sorted.end());
    return sorted;
}

}  // namespace

picojson::value Sequencer::to_json() const {
    const SongCopy song = copy_song();
    picojson::object root;
    root["bpm"] = picojson::value(static_cast<double>(song.bpm));
    root["name"] = picojson::value("composition");

    picojson::array instruments;
    for (const auto& [pattern, mute] : listed_instruments(song.current, song.parts))
        instruments.push_back(pattern_to_json(*pattern, mute));
    root["activeInstruments"] = picojson::value(std::move(instruments));

    picojson::object parts;
    for (const auto* part : parts_by_name(song.parts)) {
        picojson::object collection;
        for (const auto* pattern : collection_of(*part))
            collection.emplace(pattern->name, pattern_to_json(*pattern, !pattern->enabled));
        picojson::object part_object;
        part_object["bpm"] = picojson::value(static_cast<double>(part->bpm));
        part_object["instrumentCollection"] = picojson::value(std::move(collection));
        parts.emplace(part->name, picojson::value(std::move(part_object)));
    }
    root["parts"] = picojson::value(std::move(parts));
    return picojson::value(std::move(root));
}

std::optional<std::string> Sequencer::save_text(
    const std::map<std::string, std::string>& root_strings, std::string& error) const {
    const SongCopy song = copy_song();
    const auto listed = listed_instruments(song.current, song.parts);
    const auto parts = parts_by_name(song.parts);

    auto write = [&](JsonWriter& out) {
        // The root's members in key order, the song's own first among equals.
        std::map<std::string_view, std::function<void()>> members;
        members["activeInstruments"] = [&] {
            out.begin_array();
            for (const auto& [pattern, mute] : listed)
                write_pattern(out, *pattern, mute);
            out.end_array();
        };
        members["bpm"] = [&] { out.number(song.bpm); };
        members["name"] = [&] { out.string("composition"); };
        members["parts"] = [&] {
            out.begin_object();
            for (const auto* part : parts) {
                out.key(part->name);
                out.begin_object();
                out.key("bpm");
                out.number(part->bpm);
                out.key("instrumentCollection");
                out.begin_object();
                for (const auto* pattern : collection_of(*part)) {
                    out.key(pattern->name);
                    write_pattern(out, *pattern, !pattern->enabled);
                }
                out.end_object();
                out.end_object();
                if (out.full())
                    break;
            }
            out.end_object();
        };
        for (const auto& member : root_strings) {
            const std::string& text = member.second;
            members.emplace(member.first, [&out, &text] { out.string(text); });
        }
        out.begin_object();
        for (const auto& [key, write_value] : members) {
            out.key(key);
            write_value();
        }
        out.end_object();
    };
    return composition_text(write, error);
}

bool InstrumentTally::add(const picojson::value& element, std::size_t list_size,
                          const std::string* part) {
    // Made only for a refusal: this runs for every instrument of a file.
    auto refuse = [this](const std::string& where) {
        why = "more than " + std::to_string(Sequencer::max_instruments) + " instruments" + where;
        return false;
    };
    if (list_size > Sequencer::max_instruments)
        return refuse(part ? " in the part " + *part : "");
    // A save lists every instrument of the parts among the current ones too,
    // so the names of the whole composition must fit in one list for its
    // file to load back.
    if (key_is<std::string>(element, "name")) {
        names.insert(element.get("name").get<std::string>());
        if (names.size() > Sequencer::max_instruments)
            return refuse(part ? " in all" : "");
    }
    return true;
}

std::string Sequencer::too_large_to_load(const picojson::value& root) {
    InstrumentTally tally;
    auto count = [&tally](const picojson::value& object, const char* key, const std::string* part) {
        if (!object.is<picojson::object>() || !object.contains(key))
            return true;
        std::size_t size = 0;
        for (const auto* element : elements_of(object.get(key))) {
            if (!tally.add(*element, ++size, part))
                return false;
        }
        return true;
    };
    if (!count(root, "activeInstruments", nullptr))
        return tally.reason();
    if (key_is<picojson::object>(root, "parts")) {
        for (const auto& [name, part] : root.get("parts").get<picojson::object>()) {
            if (!count(part, "instrumentCollection", &name))
                return tally.reason();
        }
    }
    return "";
}

bool Sequencer::from_json(const picojson::value& root) {
    if (!root.is<picojson::object>() || !too_large_to_load(root).empty())
        return false;
    InputParser parser(*this, nullptr);
    PatternList new_patterns;
    std::vector<std::shared_ptr<SequencerState>> new_states;
    std::map<std::string, int> order;

    if (key_is<picojson::array>(root, "activeInstruments")) {
        for (const auto* element : elements_of(root.get("activeInstruments"))) {
            if (auto pattern = pattern_from_json(*element, parser)) {
                order[pattern->name] = static_cast<int>(new_patterns.size());
                new_patterns.push_back(std::move(pattern));
            }
        }
        // The list the step clock walks, in one block.
        new_patterns = clone_patterns(new_patterns);
    }
    if (key_is<picojson::object>(root, "parts")) {
        for (const auto& [name, part] : root.get("parts").get<picojson::object>()) {
            if (!key_is<picojson::object>(part, "instrumentCollection") &&
                !key_is<picojson::array>(part, "instrumentCollection"))
                continue;
            auto state = std::make_shared<SequencerState>(name);
            state->bpm = tempo_from_json(part).value_or(120);
            for (const auto* element : elements_of(part.get("instrumentCollection"))) {
                if (auto pattern = pattern_from_json(*element, parser))
                    state->patterns.push_back(std::move(pattern));
            }
            sort_by_order(state->patterns, order);
            new_states.push_back(std::move(state));
        }
    }
    if (auto tempo = tempo_from_json(root))
        bpm.store(*tempo);

    {
        std::lock_guard<std::mutex> writers(writers_mutex);
        // Looked up under the writers' lock, which a sample loaded meanwhile
        // waits for to mark its instruments: none is left out.
        for (auto& pattern : new_patterns)
            look_up_sample(*pattern);
        new_patterns = publish(std::move(new_patterns));
        states.swap(new_states);
    }
    // The old lists go here, outside the locks.
    return true;
}
