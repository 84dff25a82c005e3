#include "CommandField.h"

#include <algorithm>

#include "App.h"
#include "custom_input.h"
#include "tui/screen/unicode.h"

CommandField::CommandField(App& app)
    : status_style(tui::bgcolor(tui::Color::Default)),
      command_input(custom_Input(&command_text, "", &command_option)),
      app(app) {}

void CommandField::on_enter() {
    const InputError result = app.input_parser->parse(tui::to_string(command_text));
    if (result) {
        // The line stays for mending; queued lines wait for the next accepted one.
        status_text = tui::to_wstring(result.message);
        status_style = tui::color(tui::Color::Red);
        return;
    }
    app.show_accepted_command(command_text, result.message);
    history.push_back(command_text);
    command_text.clear();
    status_text.clear();
    status_style = tui::bgcolor(tui::Color::Default);
    history_index = history.size();
}

bool CommandField::on_key(const tui::Event& event) {
    if (event == tui::Event::ArrowUp || event == tui::Event::ArrowDown) {
        // Positions 0 .. n-1 are the entries, n the empty slot after the newest.
        const std::size_t n = history.size();
        history_index = event == tui::Event::ArrowUp ? (history_index + n) % (n + 1)
                                                     : (history_index + n + 2) % (n + 1);
        command_text = history_index == n ? std::wstring() : history[history_index];
        command_option.cursor_position = static_cast<int>(command_text.size());
        return true;
    }
    if (event == tui::Event::Tab) {
        play_checkbox->TakeFocus();
        return true;
    }
    if (event == tui::Event::TabReverse) {
        volume_slider->TakeFocus();
        return true;
    }
    // The field has no use for these: they reach the instruments that do not fit.
    if (event == tui::Event::PageDown || event == tui::Event::PageUp) {
        const int page = std::max(grid_view.shown, 1);
        return page_grid(event == tui::Event::PageDown ? page : -page);
    }
    if (event.is_mouse() && grid_view.box.Contain(event.mouse().x, event.mouse().y)) {
        if (event.mouse().button == tui::Mouse::WheelDown)
            return page_grid(1);
        if (event.mouse().button == tui::Mouse::WheelUp)
            return page_grid(-1);
    }
    return false;  // the command field itself takes it from here
}

bool CommandField::page_grid(int entries) {
    // From what the last render showed.
    const int before = grid_view.first;
    grid_view.first =
        std::clamp(before + entries, 0, std::max(grid_view.items - grid_view.shown, 0));
    return grid_view.first != before;
}
