/*
 * Draws a list of equal-height entries, building only those that fit in the visible rows.
 * ComputeRequirement asks for every entry's rows; Render compares that with the rows actually
 * visible and writes the chosen window back into the caller's PageView. The caller pages by
 * changing view.first between renders, and Render clamps it.
 */
#include <algorithm>
#include <climits>
#include <utility>

#include "tui/dom/elements.h"

namespace tui {
namespace {

// Whole entries only, so that an entry is never shown without its other rows;
// the note takes the last row, where paging does not move it.
class Paged : public Node {
  public:
    Paged(int items, int rows_each, PageView& view, ItemBuilder build, PageNote note)
        : items_(std::max(items, 0)),
          rows_each_(std::max(rows_each, 1)),
          view_(view),
          build_(std::move(build)),
          note_(std::move(note)) {}

    void ComputeRequirement() override {
        requirement_ = Requirement{};
        // Capped at INT_MAX so a huge list cannot overflow int; 3 items of 2 rows ask for 6.
        requirement_.min_y = items_ > INT_MAX / rows_each_ ? INT_MAX : items_ * rows_each_;
    }

    void Render(Screen& screen) override {
        const Box shown = Box::Intersection(box_, screen.stencil);
        view_.box = shown;
        view_.items = items_;
        const int rows = shown.IsEmpty() ? 0 : shown.y_max - shown.y_min + 1;
        if (requirement_.min_y <= rows) {
            view_.first = 0;
            view_.shown = items_;
            Draw(build_(0, items_), shown.y_min, shown.y_min + requirement_.min_y - 1, screen);
            return;
        }
        // One row is kept for the note: 7 rows at 2 rows each show 3 entries in 6 rows, with the
        // note on row 7.
        view_.shown = std::max(rows - 1, 0) / rows_each_;
        // Keeps the last page full: with 10 items and 3 shown, first is at most 7.
        view_.first = std::clamp(view_.first, 0, items_ - view_.shown);
        if (rows == 0)
            return;
        if (view_.shown > 0) {
            Draw(build_(view_.first, view_.shown), shown.y_min,
                 shown.y_min + view_.shown * rows_each_ - 1, screen);
        }
        Draw(note_(view_.first, view_.shown, items_), shown.y_max, shown.y_max, screen);
    }

  private:
    void Draw(const Element& part, int top, int bottom, Screen& screen) {
        if (!part || top > bottom)
            return;
        // Each part is built anew every render, so its requirement is computed before it gets the
        // full-width box.
        part->ComputeRequirement();
        part->SetBox(Box{box_.x_min, box_.x_max, top, bottom});
        part->Render(screen);
    }

    int items_;
    int rows_each_;
    PageView& view_;
    ItemBuilder build_;
    PageNote note_;
};

}  // namespace

Element paged(int items, int rows_each, PageView& view, ItemBuilder build, PageNote note) {
    return std::make_shared<Paged>(items, rows_each, view, std::move(build), std::move(note));
}

}  // namespace tui
