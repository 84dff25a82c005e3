#include "ReplyText.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "tui/screen/unicode.h"

namespace {

int column_of(wchar_t c) {
    return std::max(0, tui::codepoint_width(static_cast<char32_t>(c)));
}

// The word cut into pieces of at most `width` columns; a long path is cut
// after one of its slashes where it can be. Each frame lays the output out
// anew, so a long word costs its length, not its length times the width.
std::vector<std::wstring> pieces_of(const std::wstring& word, int width) {
    std::vector<std::wstring> pieces(1);
    int columns = 0;  // of the last piece
    for (wchar_t c : word) {
        const int wide = column_of(c);
        std::wstring& piece = pieces.back();
        if (!piece.empty() && columns + wide > width) {
            const auto slash = piece.find_last_of(L'/');
            std::wstring rest;
            if (slash != std::wstring::npos && slash > 0 && slash + 1 < piece.size()) {
                rest = piece.substr(slash + 1);
                piece.erase(slash + 1);
            }
            columns = columns_of(rest);
            pieces.push_back(std::move(rest));
            if (columns + wide > width) {
                pieces.emplace_back();  // a wide character after the slash's rest
                columns = 0;
            }
        }
        pieces.back() += c;
        columns += wide;
    }
    return pieces;
}

// The words filled into rows; `blank_after` columns follow every word, a
// blank between two words is counted otherwise.
std::vector<ReplyRow> fill_rows(const std::vector<std::wstring>& words, int width,
                                bool blank_after) {
    const int tail = blank_after ? 1 : 0;
    std::vector<ReplyRow> rows;
    ReplyRow row;
    bool started = false;  // an empty word still takes its place on a row
    for (const auto& whole_word : words) {
        bool first_piece = true;
        for (auto& word : pieces_of(whole_word, width - tail)) {
            if (started && columns_of(row.text) + 1 + columns_of(word) + tail > width) {
                rows.push_back(std::move(row));
                row = ReplyRow{{}, first_piece ? RowJoin::next_words : RowJoin::rest_of_word};
                started = false;
            }
            if (started)
                row.text += L' ';
            row.text += word;
            started = true;
            first_piece = false;
        }
    }
    if (started)
        rows.push_back(std::move(row));
    if (blank_after) {
        for (auto& filled : rows)
            filled.text += L' ';
    }
    return rows;
}

std::vector<std::wstring> texts_of(std::vector<ReplyRow> rows) {
    std::vector<std::wstring> texts;
    for (auto& row : rows)
        texts.push_back(std::move(row.text));
    return texts;
}

// Trailing blanks take no room that shows.
int shown_columns(const std::wstring& text) {
    const auto end = text.find_last_not_of(L' ');
    return end == std::wstring::npos ? 0 : columns_of(text.substr(0, end + 1));
}

// The words of the line of rows [first, end), a word cut over two rows whole again.
std::vector<std::wstring> words_of_line(const std::vector<ReplyRow>& rows, std::size_t first,
                                        std::size_t end) {
    std::vector<std::wstring> words;
    for (std::size_t i = first; i < end; ++i) {
        auto row_words = words_of(rows[i].text);
        auto next = row_words.begin();
        if (rows[i].join == RowJoin::rest_of_word && !words.empty() && next != row_words.end())
            words.back() += *next++;
        words.insert(words.end(), std::make_move_iterator(next),
                     std::make_move_iterator(row_words.end()));
    }
    return words;
}

// The line's words in rows of at most `width` columns, each under the line's
// indent while that leaves room for the words.
std::vector<std::wstring> refilled(const std::vector<ReplyRow>& rows, std::size_t first,
                                   std::size_t end, int width) {
    const std::wstring& head = rows[first].text;
    int indent = static_cast<int>(std::min(head.find_first_not_of(L' '), head.size()));
    if (indent * 2 > width)
        indent = 0;
    auto filled = texts_of(fill_rows(words_of_line(rows, first, end), width - indent, false));
    if (filled.empty())
        return {std::wstring()};
    for (auto& row : filled)
        row.insert(0, static_cast<std::size_t>(indent), L' ');
    return filled;
}

}  // namespace

int columns_of(const std::wstring& text) {
    int columns = 0;
    for (wchar_t c : text)
        columns += column_of(c);
    return columns;
}

std::vector<std::wstring> words_of(const std::wstring& text) {
    std::vector<std::wstring> words;
    std::wistringstream in(text);
    for (std::wstring word; in >> word;)
        words.push_back(std::move(word));
    return words;
}

std::vector<ReplyRow> word_rows(const std::vector<std::wstring>& words, int width) {
    return fill_rows(words, width, true);
}

std::vector<std::wstring> wrap_words(const std::vector<std::wstring>& words, int width) {
    return texts_of(word_rows(words, width));
}

std::vector<ReplyRow> text_rows(const std::wstring& text, int width) {
    if (columns_of(text) <= width)
        return {ReplyRow{text}};
    return fill_rows(words_of(text), width, false);
}

std::vector<std::wstring> wrap_text(const std::wstring& text, int width) {
    return texts_of(text_rows(text, width));
}

std::vector<LaidRow> lay_out(const std::vector<ReplyRow>& rows, int width) {
    width = std::max(width, 1);
    std::vector<LaidRow> laid;
    for (std::size_t first = 0; first < rows.size();) {
        std::size_t end = first + 1;
        while (end < rows.size() && rows[end].join != RowJoin::starts_line)
            ++end;
        const bool fits =
            std::all_of(rows.begin() + static_cast<std::ptrdiff_t>(first),
                        rows.begin() + static_cast<std::ptrdiff_t>(end),
                        [width](const ReplyRow& row) { return shown_columns(row.text) <= width; });
        if (fits) {
            for (std::size_t i = first; i < end; ++i)
                laid.push_back({rows[i].text, first});
        } else {
            for (auto& text : refilled(rows, first, end, width))
                laid.push_back({std::move(text), first});
        }
        first = end;
    }
    return laid;
}

std::string reason_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown error";
    }
}
