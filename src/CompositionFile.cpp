#include "CompositionFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Sequencer.h"
#include "io/RegularFile.h"

namespace {

// A save writes to a temporary of this name in the file's folder and renames
// it over the file. No user names a file so, and it stays short whatever the
// composition's name: a name that fits the folder never fails for it.
constexpr std::string_view kTemporaryPrefix = ".quarn-save-";
constexpr std::string_view kTemporaryUnique = "XXXXXX";  // mkstemp's part

bool is_temporary_name(const std::string& name) {
    if (name.size() != kTemporaryPrefix.size() + kTemporaryUnique.size() ||
        !name.starts_with(kTemporaryPrefix))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kTemporaryPrefix.size()),
                       name.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Left by a save that was killed before its rename: older than a minute and
// locked by no save in progress (each holds a lock on its temporary until it
// is renamed). Locked here when it is, so that no save takes it up meanwhile.
bool is_stale_temporary(const std::string& path, io::UniqueFd& fd) {
    fd = io::UniqueFd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    constexpr std::time_t kOldestLiveSave = 60;
    return std::time(nullptr) - info.st_mtime > kOldestLiveSave &&
           ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// Removes the temporaries that killed saves left in `folder`, and no other file.
void remove_stale_temporaries(const std::string& folder) {
    std::error_code failed;
    for (std::filesystem::directory_iterator entry(folder.empty() ? "/" : folder, failed), end;
         !failed && entry != end; entry.increment(failed)) {
        io::UniqueFd lock;
        if (is_temporary_name(entry->path().filename().string()) &&
            is_stale_temporary(entry->path().string(), lock))
            ::unlink(entry->path().c_str());
    }
}

// The file that `path` names: a symbolic link is followed to the file it
// points to (which need not exist yet), so that a save through a link
// replaces what the link points to and keeps the link. Nothing, with errno
// set, for links that go on past the kernel's own bound (a loop): the rename
// would replace the last of them.
std::optional<std::string> link_target(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path target = path;
    std::error_code error;
    constexpr int kMostLinks = 40;  // as the kernel follows them
    for (int hops = 0; fs::is_symlink(target, error); ++hops) {
        if (hops == kMostLinks) {
            errno = ELOOP;
            return std::nullopt;
        }
        const fs::path next = fs::read_symlink(target, error);
        if (error)
            break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target.string();
}

// Makes a rename in `folder` survive a power loss.
void sync_folder(const std::string& folder) {
    const io::UniqueFd fd(
        ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

// The parser recurses once per level, into objects without a bound: a file
// nested deeper than any composition is refused before it is parsed.
constexpr int kDeepestNesting = 100;

bool nests_deeper_than(const std::string& text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit)
                return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

// Builds the value as picojson's default context does, and hands every
// element of "activeInstruments" and of a part's "instrumentCollection" to
// the tally as soon as it is read: a file of more instruments than a song
// holds is given up at the first one too many.
class CountingParseContext {
  public:
    // Where the value read stands in a composition.
    enum class Place { root, active_list, parts, part, collection, other };

    CountingParseContext(picojson::value& out, InstrumentTally& tally, Place place,
                         const std::string* part, std::size_t depths)
        : out(out), tally(tally), place(place), part(part), depths(depths) {}

    bool set_null() {
        out = picojson::value();
        return true;
    }
    bool set_bool(bool value) {
        out = picojson::value(value);
        return true;
    }
    bool set_number(double value) {
        out = picojson::value(value);
        return true;
    }
    template <typename Iter>
    bool parse_string(picojson::input<Iter>& in) {
        out = picojson::value(picojson::string_type, false);
        return picojson::_parse_string(out.get<std::string>(), in);
    }
    bool parse_array_start() {
        if (depths == 0)
            return false;
        --depths;
        out = picojson::value(picojson::array_type, false);
        return true;
    }
    template <typename Iter>
    bool parse_array_item(picojson::input<Iter>& in, std::size_t) {
        auto& elements = out.get<picojson::array>();
        auto& element = elements.emplace_back();
        CountingParseContext inner(element, tally, Place::other, part, depths);
        return picojson::_parse(inner, in) && counted(element, elements.size());
    }
    bool parse_array_stop(std::size_t) {
        ++depths;
        return true;
    }
    bool parse_object_start() {
        if (depths == 0)
            return false;
        --depths;
        out = picojson::value(picojson::object_type, false);
        return true;
    }
    template <typename Iter>
    bool parse_object_item(picojson::input<Iter>& in, const std::string& key) {
        auto& members = out.get<picojson::object>();
        auto& member = members[key];  // the last of a key stands, as picojson has it
        CountingParseContext inner(member, tally, place_of(key),
                                   place == Place::parts ? &key : part, depths);
        return picojson::_parse(inner, in) && counted(member, members.size());
    }
    bool parse_object_stop() {
        ++depths;
        return true;
    }

  private:
    Place place_of(const std::string& key) const {
        if (place == Place::root && key == "activeInstruments")
            return Place::active_list;
        if (place == Place::root && key == "parts")
            return Place::parts;
        if (place == Place::parts)
            return Place::part;
        if (place == Place::part && key == "instrumentCollection")
            return Place::collection;
        return Place::other;
    }
    bool counted(const picojson::value& element, std::size_t list_size) {
        if (place != Place::active_list && place != Place::collection)
            return true;
        return tally.add(element, list_size, place == Place::collection ? part : nullptr);
    }

    picojson::value& out;
    InstrumentTally& tally;
    Place place;
    const std::string* part;  // the name of the part being read, if any
    std::size_t depths;       // levels still allowed below this one
};

std::string megabytes(std::size_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MB";
}

}  // namespace

JsonWriter::JsonWriter(bool pretty, std::size_t limit) : pretty(pretty), limit(limit) {}

void JsonWriter::append(std::string_view part) {
    if (!full())
        text.append(part);
}

void JsonWriter::next_line(std::size_t depth) {
    constexpr std::size_t kIndent = 2;
    if (pretty && !full()) {
        text += '\n';
        text.append(depth * kIndent, ' ');
    }
}

void JsonWriter::separate() {
    Level& level = open.back();
    if (!level.empty)
        append(",");
    level.empty = false;
    next_line(open.size());
}

void JsonWriter::begin_value() {
    // An object's member was set apart by its key.
    if (!open.empty() && open.back().is_array)
        separate();
}

void JsonWriter::end_value() {
    // Only the whole text, pretty-printed, ends with a line break.
    if (open.empty() && pretty)
        append("\n");
}

void JsonWriter::begin_object() {
    begin_value();
    append("{");
    open.push_back({false});
}

void JsonWriter::begin_array() {
    begin_value();
    append("[");
    open.push_back({true});
}

void JsonWriter::end_open(std::string_view bracket) {
    const bool empty = open.back().empty;
    open.pop_back();
    if (!empty)
        next_line(open.size());
    append(bracket);
    end_value();
}

void JsonWriter::end_object() {
    end_open("}");
}

void JsonWriter::end_array() {
    end_open("]");
}

void JsonWriter::key(std::string_view name) {
    separate();
    quoted(name);
    append(pretty ? ": " : ":");
}

void JsonWriter::string(std::string_view value) {
    begin_value();
    quoted(value);
    end_value();
}

void JsonWriter::quoted(std::string_view value) {
    append("\"");
    std::size_t plain = 0;  // start of the run of characters written as they are
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        const char* escape = nullptr;
        switch (c) {
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '/':
                escape = "\\/";
                break;
            case '\b':
                escape = "\\b";
                break;
            case '\f':
                escape = "\\f";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\t':
                escape = "\\t";
                break;
            default:
                break;
        }
        char code[7];
        if (!escape && (c < 0x20 || c == 0x7f)) {
            std::snprintf(code, sizeof code, "\\u%04x", c);
            escape = code;
        }
        if (!escape)
            continue;
        append(value.substr(plain, i - plain));
        append(escape);
        plain = i + 1;
    }
    append(value.substr(plain));
    append("\"");
}

void JsonWriter::number(double value) {
    if (!std::isfinite(value)) {
        null();
        return;
    }
    begin_value();
    // As picojson prints it, "%.f" or "%.17g", but with '.' whatever the locale.
    char digits[32];
    double whole = 0;
    const bool integral = std::fabs(value) < 9007199254740992.0 && std::modf(value, &whole) == 0;
    const auto written =
        integral ? std::to_chars(digits, std::end(digits), value, std::chars_format::fixed, 0)
                 : std::to_chars(digits, std::end(digits), value, std::chars_format::general, 17);
    append(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
    end_value();
}

void JsonWriter::boolean(bool value) {
    begin_value();
    append(value ? "true" : "false");
    end_value();
}

void JsonWriter::null() {
    begin_value();
    append("null");
    end_value();
}

std::optional<std::string> composition_text(const std::function<void(JsonWriter&)>& write,
                                            std::string& error) {
    for (const bool pretty : {true, false}) {
        JsonWriter writer(pretty, kLargestComposition);
        write(writer);
        if (!writer.full())
            return writer.take();
    }
    error = "it would be larger than the " + megabytes(kLargestComposition) + " a load reads";
    return std::nullopt;
}

bool write_composition_file(const std::string& path_named, const std::string& text,
                            std::string& error) {
    const auto target = link_target(path_named);
    if (!target) {
        error = std::strerror(errno);
        return false;
    }
    const std::string& path = *target;
    const auto slash = path.rfind('/');
    const auto file_start = slash == std::string::npos ? 0 : slash + 1;
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    remove_stale_temporaries(folder);
    std::string temporary = path.substr(0, file_start);
    temporary.append(kTemporaryPrefix).append(kTemporaryUnique);
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    const io::UniqueFd fd(::mkstemp(pattern.data()));
    if (!fd.valid()) {
        error = std::strerror(errno);
        return false;
    }
    temporary.assign(pattern.data());
    // Held until the rename, so that no other save takes it for a stale one.
    bool written = ::flock(fd.get(), LOCK_EX) == 0 && ::fchmod(fd.get(), 0644) == 0;
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += static_cast<std::size_t>(n);
    }
    written = written && ::fsync(fd.get()) == 0;
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
        written = false;
    if (!written) {
        error = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    sync_folder(folder);
    return true;
}

bool is_blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::optional<std::string> read_composition_file(const std::string& path, std::string& error) {
    io::Refusal refusal = io::Refusal::none;
    auto text = io::read_regular_file(path, kLargestComposition, &refusal);
    if (refusal == io::Refusal::too_large)
        error = "larger than " + megabytes(kLargestComposition);
    return text;
}

std::string parse_composition(const std::string& text, picojson::value& composition) {
    if (nests_deeper_than(text, kDeepestNesting))
        return "nested deeper than " + std::to_string(kDeepestNesting) + " levels";
    std::string error;
    InstrumentTally tally;
    try {
        CountingParseContext context(composition, tally, CountingParseContext::Place::root, nullptr,
                                     kDeepestNesting);
        const auto end = picojson::_parse(context, text.begin(), text.end(), &error);
        if (!tally.reason().empty())
            error = tally.reason();
        else if (error.empty() && !is_blank(std::string(end, text.end())))
            error = "text after the end";
    } catch (const std::overflow_error&) {
        // The library's number type holds no infinity.
        error = "a number out of range";
    } catch (const std::exception& failure) {
        error = *failure.what() ? failure.what() : "not readable as JSON";
    }
    return error;
}
