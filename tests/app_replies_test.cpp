#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <picojson.h>

#include "Help.h"
#include "app_harness.h"
#include "tui/screen/unicode.h"
#include "tui_events.h"

using namespace quarn_test;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(AppReplies, ListingVolumeAndPlaybackCommands) {
    AppHarness quarn;
    ASSERT_TRUE(quarn.enter("samples"));
    ASSERT_TRUE(quarn.enter("volume 2"));
    ASSERT_TRUE(quarn.enter("volume"));
    ASSERT_TRUE(quarn.enter("kick"));  // plays it, no output
    const auto lines = quarn.app().output_lines();
    EXPECT_EQ(texts(lines), (Lines{"> samples", "clap hh kick oh percy snare ", "> volume 2",
                                   "> volume", "2.000000", "> kick"}));
    EXPECT_FALSE(first_cell(lines[0]).bold);  // the echo is plain, output bold
    EXPECT_TRUE(first_cell(lines[1]).bold);
    EXPECT_EQ(quarn.app().get_audio_engine().player_count(), 1u);
    EXPECT_FALSE(quarn.app().on_play_sample("Kick"));  // names are exact

    ASSERT_FALSE(quarn.run("."));
    EXPECT_FALSE(quarn.sequencer().playing);
    ASSERT_FALSE(quarn.run(">"));
    EXPECT_TRUE(quarn.sequencer().playing);

    AppHarness empty(false);
    ASSERT_TRUE(empty.enter("samples"));
    EXPECT_EQ(empty.output(), (Lines{"> samples", "You have no samples loaded.", "Very strange!"}));
}

TEST(AppReplies, AddWordsWrapsWordsIntoBoldLinesOf48Columns) {
    AppHarness quarn;
    const std::wstring ten = L"abcdefghij";
    quarn.app().add_words(L"Title: ", {ten, ten, ten, ten, ten});
    quarn.app().add_words(L"None", {});
    // Every word line ends with a blank.
    EXPECT_EQ(quarn.pending(), (Lines{"Title: ", "abcdefghij abcdefghij abcdefghij abcdefghij ",
                                      "abcdefghij ", "None"}));
    EXPECT_FALSE(first_cell(quarn.app().pending_lines()[0]).bold);
    EXPECT_TRUE(first_cell(quarn.app().pending_lines()[2]).bold);
}

TEST(AppReplies, EveryReplyLineFitsTheOutputArea) {
    AppHarness quarn;
    const std::string path = "/a/folder/" + std::string(60, 'p') + "/song.json";
    // Wide titles wrap over plain lines, wide words are cut (a path after a
    // slash where it can be); wide characters take two columns.
    quarn.app().add_words(L"could not save " + tui::to_wstring(path) + L": No such file",
                          {std::wstring(48, L'x'), L"y", std::wstring(30, L'中')});
    EXPECT_EQ(quarn.pending(),
              (Lines{"could not save /a/folder/", std::string(48, 'p'),
                     std::string(12, 'p') + "/song.json: No such file", std::string(47, 'x') + " ",
                     "x y ", tui::to_string(std::wstring(23, L'中')) + " ",
                     tui::to_string(std::wstring(7, L'中')) + " "}));
    EXPECT_FALSE(first_cell(quarn.app().pending_lines()[1]).bold);

    // The failures of a load and of a recording, as the commands give them.
    AppHarness missing(false);
    const std::string name(40, 'n');
    write_file(missing.base() / (name + ".json"), R"({"bpm": 100, "patterns": [ {"name": x]})");
    ASSERT_FALSE(missing.run("load " + name));
    fs::remove_all(missing.base());
    ASSERT_FALSE(missing.run("record start"));
    const auto lines = missing.pending();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0] + " " + lines[1], "could not load " + name + ".json:");
    EXPECT_TRUE(lines[2].starts_with("syntax error")) << lines[2];
    for (const auto& line : lines)
        EXPECT_LE(tui::string_width(line), 48) << line;
}

TEST(AppReplies, HelpQueuesEveryLineInLightCyan) {
    AppHarness quarn;
    ASSERT_FALSE(quarn.run("help nosuchtopic"));
    EXPECT_EQ(quarn.pending(), help("nosuchtopic"));  // empty lines included
    EXPECT_EQ(first_cell(quarn.app().pending_lines()[0]).foreground_color, tui::Color::CyanLight);
}

TEST(AppReplies, EnterShowsEchoThenQueuedLinesThenOutputAndKeepsTheLastTen) {
    AppHarness quarn;
    auto& field = *quarn.field;
    // A failed command shows its error under the field and leaves the
    // queued lines for the next accepted one.
    quarn.app().add_words(L"queued", {});
    EXPECT_FALSE(quarn.enter("nosuch #-"));
    EXPECT_EQ(field.command_text, L"nosuch #-");
    EXPECT_FALSE(field.status_text.empty());
    EXPECT_TRUE(quarn.output().empty());

    ASSERT_TRUE(quarn.enter("volume"));
    EXPECT_EQ(quarn.output(), (Lines{"> volume", "queued", "1.000000"}));
    EXPECT_TRUE(field.status_text.empty());
    EXPECT_TRUE(quarn.pending().empty());

    // The second tutorial page fills the area by itself: its echo goes.
    Tutorial expected;
    const auto page0 = expected.next();
    const auto page1 = expected.next();
    ASSERT_EQ(page1.size(), 10u);
    ASSERT_TRUE(quarn.enter("tutorial"));
    ASSERT_TRUE(quarn.enter("next"));
    EXPECT_EQ(quarn.output(), page1);
    EXPECT_EQ(field.history, (std::vector<std::wstring>{L"volume", L"tutorial", L"next"}));
    ASSERT_TRUE(quarn.enter("tutorial"));  // back to the first page
    const auto shown = quarn.output();
    EXPECT_EQ(Lines(shown.end() - static_cast<std::ptrdiff_t>(page0.size()), shown.end()), page0);
}

namespace {

// The rows inside the middle column's frame, trimmed (at the end only, when
// `where` counts), as a screen of `height` rows shows them.
Lines middle_column(AppHarness& quarn, int width, int height, bool where = false) {
    tui::Screen screen(width, height);
    tui::Render(screen, quarn.app().render_main(*quarn.field));
    Lines rows;
    for (int y = 1; y + 1 < height; ++y) {
        std::string row;
        for (int x = 1; x + 1 < width; ++x)
            row += screen.PixelAt(x, y).character;
        if (!where)
            row.erase(0, row.find_first_not_of(' '));
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

// "i" and the number; appended, since GCC 12 at -O3 warns falsely
// (-Wrestrict) on a literal added to a temporary string.
std::string instrument_name(std::size_t i) {
    std::string name = "i";
    name += std::to_string(i);
    return name;
}

// The output area's rows as a middle column of `width` x `height` shows
// them, from the area's left edge on, trimmed at the end.
Lines output_area(AppHarness& quarn, int width, int height) {
    const Lines rows = middle_column(quarn, width, height, true);
    const auto command = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
        return row.find("Command:") != std::string::npos;
    });
    if (command == rows.end() || command == rows.begin())
        return {};
    const std::size_t left = command->find("Command:");
    Lines area(rows.begin(), command - 1);  // the blank row above "Command:" is the field's
    for (auto& row : area)
        row.erase(0, std::min(left, row.size()));
    return area;
}

Lines right_trimmed(Lines rows) {
    for (auto& row : rows)
        row.erase(row.find_last_not_of(' ') + 1);
    return rows;
}

Lines words_in(const Lines& rows) {
    Lines words;
    for (const auto& row : rows) {
        std::istringstream in(row);
        for (std::string word; in >> word;)
            words.push_back(word);
    }
    return words;
}

// A composition of instruments "i0", "i1", ... and `last` at the end.
picojson::value song(std::size_t count, const std::string& last) {
    picojson::array instruments;
    for (std::size_t i = 0; i < count; ++i) {
        picojson::object pattern;
        pattern["name"] = picojson::value(i + 1 == count ? last : instrument_name(i));
        pattern["patternRaw"] = picojson::value("#-");
        pattern["volume"] = picojson::value(1.0);
        instruments.push_back(picojson::value(std::move(pattern)));
    }
    picojson::object root;
    root["activeInstruments"] = picojson::value(std::move(instruments));
    return picojson::value(std::move(root));
}

// The column of the lit cell of every cell row of the grid (-1 for none).
std::vector<int> lit_columns(const tui::Screen& screen) {
    std::vector<int> lit;
    for (int y = 0; y < screen.dimy(); ++y) {
        int column = -1;
        bool cells = false;
        for (int x = 0; x < screen.dimx(); ++x) {
            const auto background = screen.PixelAt(x, y).background_color;
            cells = cells || background == tui::Color::GrayDark;
            if (background == tui::Color::GrayLight && column < 0)
                column = x;
        }
        if (cells || column >= 0)
            lit.push_back(column);
    }
    return lit;
}

}  // namespace

TEST(AppReplies, AShortMiddleColumnKeepsTheNewestLinesTheFieldAndTheStatusLine) {
    AppHarness quarn;
    ASSERT_TRUE(quarn.enter("use drovan"));
    Lines grid;
    for (const char* name : {"bd", "cowbell", "rim", "sd", "shaker", "tom", "zap"}) {
        ASSERT_TRUE(quarn.enter(std::string(name) + " #"));
        std::string header = "> " + std::string(name);
        header.resize(16, ' ');
        grid.push_back(header + " 1.00 &0");
        grid.push_back("#  #  #  #  #  #  #  #");
    }
    ASSERT_TRUE(quarn.enter("bpm 133"));
    ASSERT_TRUE(quarn.enter("bpm"));
    EXPECT_FALSE(quarn.enter("nosuch #"));
    const Lines output = quarn.output();
    ASSERT_EQ(output.size(), 10u);
    const Lines command = {"", "Command:", "nosuch #", "pattern not found: nosuch", ""};

    // 34 columns: the middle column's share of an 80-column terminal. A grid
    // cut short shows whole instruments and says which, on its last row.
    struct Case {
        int height;
        size_t output_lines;  // the newest ones
        size_t grid_rows;     // the first ones
        std::string note;
    };
    const Case cases[] = {{44, 10, 14, ""},
                          {24, 10, 6, "1-3 of 7 (PgUp/PgDn)"},
                          {20, 10, 2, "1 of 7 (PgUp/PgDn)"},
                          {18, 10, 0, "7 instruments (PgUp/PgDn)"},
                          {12, 5, 0, ""},
                          {7, 0, 0, ""}};
    for (const Case& c : cases) {
        Lines expected(output.end() - static_cast<std::ptrdiff_t>(c.output_lines), output.end());
        expected.insert(expected.end(), command.begin(), command.end());
        expected.insert(expected.end(), grid.begin(),
                        grid.begin() + static_cast<std::ptrdiff_t>(c.grid_rows));
        expected.resize(static_cast<size_t>(c.height - 2));  // room to spare stays blank
        if (!c.note.empty())
            expected.back() = c.note;
        EXPECT_EQ(middle_column(quarn, 34, c.height), expected) << "height " << c.height;
    }
    // Shorter still, the field and its status line are the last to go.
    EXPECT_EQ(middle_column(quarn, 34, 4), (Lines{"nosuch #", "pattern not found: nosuch"}));

    // The keys the field has no use for and the wheel over the grid reach the
    // other instruments, a page or one at a time, never past either end.
    auto& field = *quarn.field;
    auto shown_after = [&](const tui::Event& event) {
        const bool used = field.on_key(event);
        const Lines rows = middle_column(quarn, 34, 24);
        return std::make_pair(used, Lines(rows.end() - 7, rows.end()));
    };
    auto view = [&grid](int first, const std::string& note) {
        Lines rows(grid.begin() + 2 * first, grid.begin() + 2 * first + 6);
        rows.push_back(note);
        return rows;
    };
    middle_column(quarn, 34, 24);
    const tui::Box box = field.grid_view.box;
    using tui::Event;
    using tui::Mouse;
    const std::pair<Event, std::pair<bool, Lines>> steps[] = {
        {Event::PageDown, {true, view(3, "4-6 of 7 (PgUp/PgDn)")}},
        {Event::PageDown, {true, view(4, "5-7 of 7 (PgUp/PgDn)")}},
        {Event::PageDown, {false, view(4, "5-7 of 7 (PgUp/PgDn)")}},
        {mouse_event(box.x_min, box.y_min, Mouse::WheelUp),
         {true, view(3, "4-6 of 7 (PgUp/PgDn)")}},
        {mouse_event(box.x_min, box.y_min - 1, Mouse::WheelUp),
         {false, view(3, "4-6 of 7 (PgUp/PgDn)")}},
        {Event::PageUp, {true, view(0, "1-3 of 7 (PgUp/PgDn)")}},
        {Event::PageUp, {false, view(0, "1-3 of 7 (PgUp/PgDn)")}},
        {mouse_event(box.x_max, box.y_max, Mouse::WheelDown),
         {true, view(1, "2-4 of 7 (PgUp/PgDn)")}},
    };
    for (const auto& [event, expected] : steps)
        EXPECT_EQ(shown_after(event), expected);
    // The field keeps its own keys.
    EXPECT_FALSE(field.on_key(Event::End));
    EXPECT_FALSE(field.on_key(Event::Home));
    // With room for all of them, the grid shows them all from the first.
    EXPECT_EQ(middle_column(quarn, 34, 44), [&] {
        Lines rows(output);
        rows.insert(rows.end(), command.begin(), command.end());
        rows.insert(rows.end(), grid.begin(), grid.end());
        rows.resize(42);
        return rows;
    }());
}

TEST(AppReplies, EightyColumnsShowEveryWordAndWiderOnesTheLinesAsTheyWere) {
    AppHarness quarn;
    // A pack of many samples, whose readme's lines are wider than the area.
    const auto roomy = quarn.pack("roomy");
    fs::create_directories(roomy);
    Lines names;
    for (int i = 10; i < 24; ++i) {
        names.push_back("a_long_sample_" + std::to_string(i));
        write_wav(roomy / (names.back() + ".wav"));
    }
    write_file(roomy / "readme.txt",
               "The roomy pack: fourteen samples with long names, and a readme whose lines are "
               "wider than any output area.\nIts second line is short.\n");

    std::vector<std::string> commands = {"tutorial"};
    commands.insert(commands.end(), 11, "next");
    for (const char* topic :
         {"", "samples", "pitch", "parts", "packs", "bpm", "io", "record", "about", "nosuchtopic"})
        commands.push_back(std::string("help ") + topic);
    commands.insert(commands.end(), {"use", "use roomy", "samples", "save", "record stop"});
    for (const auto& command : commands) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(quarn.enter(command));
        const Lines lines = right_trimmed(quarn.output());
        // 34 columns (an 80-column terminal) and 24 rows, the grid empty: the
        // newest words of the last ten lines, in rows that fit, down to the
        // echo of the command (or its whole reply, when that pushed the echo out).
        const Lines narrow = words_in(output_area(quarn, 34, 24));
        const Lines all = words_in(lines);
        const auto echo =
            std::find(lines.rbegin(), lines.rend(), right_trimmed({"> " + command})[0]);
        const std::size_t reply =
            words_in(Lines(echo.base() - (echo != lines.rend()), lines.end())).size();
        ASSERT_LE(reply, narrow.size());
        ASSERT_LE(narrow.size(), all.size());
        EXPECT_TRUE(std::equal(narrow.rbegin(), narrow.rend(), all.rbegin()));
        for (const auto& row : output_area(quarn, 34, 24))
            EXPECT_LE(tui::string_width(row), 32) << row;
        // With room for 48 columns the rows are the lines, as and where they were.
        EXPECT_EQ(output_area(quarn, 60, 30), lines);
    }

    // Wrapped lines keep their style, and their indent where it leaves room.
    ASSERT_TRUE(quarn.enter("help samples"));
    const auto rows = quarn.app().output_lines(32);
    const Lines texts_at_32 = texts(rows);
    const auto measures = std::find(texts_at_32.begin(), texts_at_32.end(), "    measures");
    ASSERT_NE(measures, texts_at_32.end());
    EXPECT_EQ(measures[-1], "    and randomize every 4");
    EXPECT_EQ(first_cell(rows[measures - texts_at_32.begin()]).foreground_color,
              tui::Color::CyanLight);

    // A command wider than the area is echoed whole at any width.
    const std::string long_line = "help me with a line of words wider than the output area";
    ASSERT_TRUE(quarn.enter(long_line));
    const Lines echo = words_in({"> " + long_line});
    for (int width : {34, 60, 34}) {
        const Lines shown = words_in(output_area(quarn, width, 40));
        EXPECT_NE(std::search(shown.begin(), shown.end(), echo.begin(), echo.end()), shown.end())
            << width;
    }
}

TEST(AppReplies, TheGridShowsTheRowsInViewAsASmallSongWouldWhateverItsSize) {
    AppHarness quarn(false);
    // Rows out of view change nothing in view: not even a long name in the
    // last of the most instruments a song holds moves the first ones.
    ASSERT_TRUE(quarn.sequencer().from_json(song(3, "i2")));
    Lines small = middle_column(quarn, 60, 12, true);
    ASSERT_EQ(small[5], std::string(17, ' ') + "> i0             1.00 &0");
    ASSERT_EQ(small[7], std::string(17, ' ') + "> i1             1.00 &0");
    ASSERT_EQ(small[9], std::string(19, ' ') + "1-2 of 3 (PgUp/PgDn)");
    const std::size_t count = Sequencer::max_instruments;
    ASSERT_TRUE(quarn.sequencer().from_json(song(count, std::string(40, 'x'))));
    Lines big = middle_column(quarn, 60, 12, true);
    // The note is centred in the 58 columns inside the border.
    const std::string note = "1-2 of " + std::to_string(count) + " (PgUp/PgDn)";
    EXPECT_EQ(big.back(), std::string((58 - note.size()) / 2, ' ') + note);
    big.pop_back();
    small.pop_back();
    EXPECT_EQ(big, small);
    // The last ones are as near as the first.
    quarn.field->grid_view.first = INT_MAX;
    const Lines last = middle_column(quarn, 60, 12);
    const std::string name = instrument_name(count - 2);
    EXPECT_EQ(last[5], "> " + name + std::string(15 - name.size(), ' ') + "1.00 &0");
    EXPECT_EQ(last[7], "> " + std::string(40, 'x') + " 1.00 &0");
    EXPECT_EQ(last[9], std::to_string(count - 1) + "-" + std::to_string(count) + " of " +
                           std::to_string(count) + " (PgUp/PgDn)");

    // The volume keeps its four columns, so every header is as wide as the
    // cells beneath it.
    AppHarness packs;
    const std::pair<const char*, const char*> volumes[] = {
        {"1000", "1000"}, {"0.5", "0.50"}, {"12.5", "12.5"}, {"100", " 100"}, {"300000", " 3e5"}};
    for (const auto& [typed, shown] : volumes) {
        ASSERT_TRUE(packs.enter(std::string("kick ") + typed + " #-"));
        const Lines rows = middle_column(packs, 60, 24, true);
        const auto cells =
            std::find(rows.begin(), rows.end(), std::string(18, ' ') + "#  -  #  -  #  -  #  -");
        ASSERT_NE(cells, rows.begin());
        ASSERT_NE(cells, rows.end()) << typed;
        EXPECT_EQ(cells[-1], std::string(17, ' ') + "> kick           " + shown + " &0") << typed;
    }
}

// Under ThreadSanitizer too: frames drawn while the clock runs light one
// step in every row of a frame.
TEST(AppReplies, EveryRowOfAFrameLightsTheSameStep) {
    AppHarness quarn;
    for (const char* line : {"kick #", "snare #", "hh #", "clap #", "oh #", "percy #"})
        ASSERT_TRUE(quarn.enter(line));
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done)
            quarn.sequencer().tick(24001, 96000);  // a step every call
    });
    for (int frame = 0; frame < 200; ++frame) {
        tui::Screen screen(60, 40);
        tui::Render(screen, quarn.app().render_main(*quarn.field));
        const auto lit = lit_columns(screen);
        ASSERT_EQ(lit.size(), 6u);
        EXPECT_EQ(std::count(lit.begin(), lit.end(), lit.front()), 6) << "frame " << frame;
    }
    done = true;
    audio.join();
}
