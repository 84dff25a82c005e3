#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <picojson.h>

// Composition files on disk. Any thread; two processes may save the same
// name at once.

// The largest composition file read. Compositions are a few kilobytes; a
// bound keeps a huge file (or one that never ends) from filling the memory.
inline constexpr std::size_t kLargestComposition = 64 * 1024 * 1024;

// JSON text exactly as picojson's serialize writes it (its escapes, number
// forms and indentation), straight into a string: a save of a large song
// through picojson's tree costs microseconds an instrument. Writing stops
// once the text passes `limit` bytes.
class JsonWriter {
  public:
    JsonWriter(bool pretty, std::size_t limit);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member of the open object; its value follows.
    void key(std::string_view name);
    void string(std::string_view text);
    // A number that is no integer below 2^53 is written with 17 digits;
    // one that is not finite, which JSON cannot hold, as null.
    void number(double value);
    void boolean(bool value);
    void null();

    // The text passed the limit and was cut.
    bool full() const { return text.size() > limit; }
    std::string take() { return std::move(text); }

  private:
    struct Level {
        bool is_array;
        bool empty = true;
    };
    void begin_value();
    void end_value();
    void separate();
    void end_open(std::string_view bracket);
    void quoted(std::string_view value);
    void next_line(std::size_t depth);
    void append(std::string_view part);

    bool pretty;
    std::size_t limit;
    std::string text;
    std::vector<Level> open;  // the arrays and objects not yet ended, outermost first
};

// The text a save writes, so that a load reads it back: what `write` writes,
// pretty-printed when that is at most kLargestComposition bytes, else
// compact when that is. Nothing, with the reason in `error`, when neither
// fits.
std::optional<std::string> composition_text(const std::function<void(JsonWriter&)>& write,
                                            std::string& error);

// Writes `text` to a new file beside `path` and renames it over `path`, so
// that a failed or interrupted save never destroys the previous file. A
// symbolic link is kept: the file it points to gets the new text (links in a
// loop fail, as they do for the system's own calls). The temporaries that
// killed saves left in that folder go first, and no other file. False, with
// the reason in `error`, when the file could not be written.
bool write_composition_file(const std::string& path, const std::string& text, std::string& error);

// The whole text of a regular file. Nothing when it cannot be read or is no
// regular file (a folder, a FIFO, a device); `error` says why when it is too
// large to be a composition.
std::optional<std::string> read_composition_file(const std::string& path, std::string& error);

// Parses the whole text as one JSON value; the empty string, or why not. A
// composition with more instruments than the sequencer takes (see
// Sequencer::too_large_to_load) is refused as soon as the reading passes
// the bound, not after the whole file.
std::string parse_composition(const std::string& text, picojson::value& composition);

// Nothing but white space.
bool is_blank(const std::string& text);
