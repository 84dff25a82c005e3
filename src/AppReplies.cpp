/*
 * Collects the reply rows shown above the command field, each a text row with its style. Words
 * from a command go through queue into pending_output, and stay there until show_accepted_command
 * moves them into output under the echoed command. show_words_now writes into output at once. Both
 * lists are guarded by output_mutex, and keep_last_lines trims output to its newest max_output_len
 * rows. The render calls copy or convert rows under that lock, and output_lines(width) lays them
 * out again for the width it is given.
 */
#include "App.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "ReplyText.h"
#include "string_utils.h"
#include "tui/screen/unicode.h"

namespace {

constexpr const wchar_t* kRefusedName = L"refused: names may not hold \"/\" or \"..\"";

// A plain title and bold word rows, every one within the output area.
std::vector<App::OutputRow> wrapped_lines(const std::wstring& title,
                                          const std::vector<std::wstring>& words) {
    std::vector<App::OutputRow> rows;
    for (auto& row : text_rows(title))
        rows.push_back({std::move(row), tui::nothing});
    for (auto& row : word_rows(words))
        rows.push_back({std::move(row), tui::bold});
    return rows;
}

// Drops the oldest rows. For example, with a limit of 100, a list of 105 rows loses its first 5.
void keep_last_lines(std::vector<App::OutputRow>& output) {
    if (output.size() > max_output_len)
        output.erase(output.begin(), output.end() - static_cast<std::ptrdiff_t>(max_output_len));
}

std::vector<tui::Element> elements_of(const std::vector<App::OutputRow>& rows) {
    std::vector<tui::Element> lines;
    for (const auto& row : rows)
        lines.push_back(tui::text(row.row.text) | row.style);
    return lines;
}

}  // namespace

void App::add_words(const std::wstring& title, const std::vector<std::wstring>& words) {
    queue(wrapped_lines(title, words));
}

void App::add_failure(const std::wstring& title, const std::string& reason) {
    add_words(title, words_of(tui::to_wstring(reason)));
}

void App::refuse_name() {
    add_words(kRefusedName, {});
}

// Skips the pending queue, so the rows show without waiting for a command to be accepted.
void App::show_words_now(const std::wstring& title, const std::vector<std::wstring>& words) {
    auto rows = wrapped_lines(title, words);
    std::lock_guard<std::mutex> lock(output_mutex);
    output.insert(output.end(), std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
    keep_last_lines(output);
}

// Rows wait here until the next accepted command puts them after its echo line.
void App::queue(std::vector<OutputRow> rows) {
    std::lock_guard<std::mutex> lock(output_mutex);
    pending_output.insert(pending_output.end(), std::make_move_iterator(rows.begin()),
                          std::make_move_iterator(rows.end()));
}

void App::queue_lines(const std::vector<std::string>& lines, tui::Decorator style) {
    std::vector<OutputRow> styled;
    for (const auto& line : lines) {
        for (auto& row : text_rows(tui::to_wstring(line)))
            styled.push_back({std::move(row), style});
    }
    queue(std::move(styled));
}

// The order is the echoed command, then what the command queued, then the pieces of its message.
void App::show_accepted_command(const std::wstring& command, const std::string& message) {
    std::lock_guard<std::mutex> lock(output_mutex);
    output.push_back({ReplyRow{L"> " + command}, tui::nothing});
    output.insert(output.end(), std::make_move_iterator(pending_output.begin()),
                  std::make_move_iterator(pending_output.end()));
    pending_output.clear();
    // The pieces of a word list (the sample listing) end with their blank:
    // they are one line, which a narrower area fills anew.
    bool in_word_list = false;
    for (const auto& piece : split(message, "\n")) {
        const RowJoin join = in_word_list ? RowJoin::next_words : RowJoin::starts_line;
        output.push_back({ReplyRow{tui::to_wstring(piece), join}, tui::bold});
        // A piece that ends in a blank makes the next piece continue the same word line. For
        // example, "kick snare \nhat" gives "hat" the join next_words.
        in_word_list = piece.ends_with(' ');
    }
    keep_last_lines(output);
}

void App::show_opening_lines() {
    std::lock_guard<std::mutex> lock(output_mutex);
    // Blank rows fill the area so that the two hints sit at its bottom.
    output.assign(max_output_len, OutputRow{ReplyRow{}, tui::nothing});
    output[max_output_len - 2] = {ReplyRow{L"type 'tutorial' for tutorial"}, tui::bold};
    output[max_output_len - 1] = {ReplyRow{L"type 'help' for help"}, tui::bold};
}

std::vector<tui::Element> App::output_lines() {
    std::lock_guard<std::mutex> lock(output_mutex);
    return elements_of(output);
}

std::vector<tui::Element> App::pending_lines() {
    std::lock_guard<std::mutex> lock(output_mutex);
    return elements_of(pending_output);
}

std::vector<tui::Element> App::output_lines(int width) {
    std::vector<OutputRow> rows;
    {
        std::lock_guard<std::mutex> lock(output_mutex);
        // Copied, so that the layout below runs without holding the lock.
        rows = output;
    }
    std::vector<ReplyRow> texts;
    for (const auto& row : rows)
        texts.push_back(row.row);
    std::vector<tui::Element> lines;
    // The width is capped at reply_width. laid.line points back to the source row, whose style
    // every laid-out piece of it takes.
    for (auto& laid : lay_out(texts, std::min(width, reply_width)))
        lines.push_back(tui::text(std::move(laid.text)) | rows[laid.line].style);
    return lines;
}
