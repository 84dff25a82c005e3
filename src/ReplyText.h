#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

// Wrapping of the application's replies into lines that fit the output area.
// Pure functions; any thread.

// The columns of the output area where the terminal has room for them.
inline constexpr int reply_width = 48;

// Columns the text takes on screen: wide characters take two.
int columns_of(const std::wstring& text);

// The words of `text`, split at white space.
std::vector<std::wstring> words_of(const std::wstring& text);

// How a row of a reply goes on from the row above it, so that a narrower
// area can lay the reply's line out again without losing a word.
enum class RowJoin {
    starts_line,   // the first row of a line
    next_words,    // the line's next words, after a blank
    rest_of_word,  // the rest of a word cut at the end of the row above
};

struct ReplyRow {
    std::wstring text;
    RowJoin join = RowJoin::starts_line;
};

// A word list in rows of at most `width` columns, each word followed by one
// blank ("kick snare "). A word wider than a row is cut, a long path after
// one of its slashes where it can be.
std::vector<ReplyRow> word_rows(const std::vector<std::wstring>& words, int width = reply_width);
std::vector<std::wstring> wrap_words(const std::vector<std::wstring>& words,
                                     int width = reply_width);

// A line of text as it is when it fits; otherwise its words in rows of at
// most `width` columns, one blank between them.
std::vector<ReplyRow> text_rows(const std::wstring& text, int width = reply_width);
std::vector<std::wstring> wrap_text(const std::wstring& text, int width = reply_width);

// A row as an area `width` columns wide shows it; `line` is the index of the
// row its line starts with.
struct LaidRow {
    std::wstring text;
    std::size_t line;
};

// The rows laid out for an area `width` columns wide. A line whose rows all
// fit keeps them as they are; the words of another are filled anew into
// rows that fit, under the line's own indent.
std::vector<LaidRow> lay_out(const std::vector<ReplyRow>& rows, int width);

// What a failure is told by: the exception's message, or "an unknown error"
// for an exception that is no std::exception.
std::string reason_of(const std::exception_ptr& failure);
