#include "App.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ReplyText.h"
#include "io/RegularFile.h"
#include "tui/screen/unicode.h"

void App::load_sample_pack(const std::string& name, bool show_readme_lines) {
    if (name.empty()) {
        add_words(L"Sample packs: ", user_lib->get_sample_pack_names());
        return;
    }
    if (!is_plain_name(name)) {
        refuse_name();
        return;
    }
    pack_folder = base_folder + "/samples/" + name;
    // A name that is no pack still empties the composition (a file naming it
    // loads silent). A missing folder is followed, so that the pack loads once
    // it is made; one that is there but no pack ("." or a link back above the
    // samples folder would hold every pack) is not.
    std::error_code error;
    const bool follow =
        user_lib->is_pack(name) || (name != "." && !std::filesystem::exists(pack_folder, error));
    pack_name = to_wstring(name);  // as the pack list converts it, so that it is found there
    sequencer->clear();
    // From here on no change of the pack before is stored: the samples are
    // emptied after it.
    const std::uint64_t pack = intake->begin_pack();
    // The old pack's buffers are freed once the lock is released: the
    // trigger never waits for a free.
    SampleMap old_buffers;
    {
        std::lock_guard<std::mutex> lock(samples_mutex);
        old_buffers.swap(sample_buffers);
        sample_names.clear();
    }
    old_buffers.clear();
    if (!follow)
        return;  // the handlers of the pack before are out of date and stay out
    try {
        // Bound before the library moves to the new folder, so that no event of
        // the new pack falls between the two; the handlers keep to their folder.
        bind_file_handlers(pack, pack_folder);
        user_lib->set_active_sample_pack(pack_folder);
        load_pack_files(pack, user_lib->files());
    } catch (const std::exception& error) {
        // What is loaded stays.
        add_failure(L"could not load all of the pack " + pack_name + L":", error.what());
    }

    if (show_readme_lines)
        show_readme(pack_folder + "/readme.txt");
}

void App::load_pack_files(std::uint64_t pack, const std::vector<std::string>& all_paths) {
    const SampleIntake::Batch batch = intake->take_files(pack, all_paths, false);
    tell_refused(batch, false);

    // By name, in nodes that move into the samples without allocating.
    SampleMap loaded;
    for (std::size_t i = 0; i < batch.paths.size(); ++i) {
        if (batch.taken[i].verdict == SampleIntake::Verdict::store)
            loaded.emplace(batch.changes[i].name, batch.taken[i].buffer);
    }
    // Buffers a handler stored before the switch's files were listed: freed
    // once the locks are released (declared first), so that the trigger never
    // waits for a free.
    std::vector<std::shared_ptr<AudioBuffer>> replaced;
    intake->commit_all(batch, [&](const auto& stands) {
        std::lock_guard<std::mutex> lock(samples_mutex);
        // The pack's own files come first, in the order of their paths; where
        // a handler has stored a later change of a name, that stands. All
        // that can fail comes before the first change, so that a failure
        // leaves the samples and their names in step.
        const auto& changes = batch.changes;
        std::vector<std::string> order;
        std::unordered_set<std::string> placed;
        order.reserve(changes.size() + sample_names.size());
        placed.reserve(changes.size() + sample_names.size());
        replaced.reserve(changes.size());
        sample_buffers.reserve(sample_buffers.size() + loaded.size());
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const std::string& name = changes[i].name;
            const bool ours = stands(i);
            placed.insert(name);
            if (ours ? loaded.count(name) > 0 : sample_buffers.count(name) > 0)
                order.push_back(name);
        }
        for (const auto& name : sample_names) {
            if (placed.insert(name).second)
                order.push_back(name);
        }
        for (std::size_t i = 0; i < changes.size(); ++i) {
            if (!stands(i))
                continue;
            const auto found = sample_buffers.find(changes[i].name);
            if (found != sample_buffers.end()) {
                replaced.push_back(std::move(found->second));
                sample_buffers.erase(found);
            }
            if (auto node = loaded.extract(changes[i].name))
                sample_buffers.insert(std::move(node));
        }
        sample_names = std::move(order);
    });
}

void App::tell_refused(const SampleIntake::Batch& batch, bool now) {
    for (const auto refusal : {SampleIntake::Refusal::too_long, SampleIntake::Refusal::no_room}) {
        std::vector<std::wstring> names;
        std::string listed;
        for (std::size_t i = 0; i < batch.paths.size(); ++i) {
            if (batch.taken[i].verdict != SampleIntake::Verdict::refuse ||
                batch.taken[i].refusal != refusal)
                continue;
            const std::string name = std::filesystem::path(batch.paths[i]).filename().string();
            names.push_back(to_wstring(name));
            listed += (listed.empty() ? "" : " ") + name;
        }
        if (names.empty())
            continue;
        if (now)
            report_background_failure(intake->refusal_title(refusal), listed);
        else
            add_words(intake->refusal_title(refusal), names);
    }
}

void App::show_readme(const std::string& path) {
    // Readmes are a few lines; a FIFO or a link to a device under that name
    // must neither hang the switch nor fill the memory.
    constexpr std::uint64_t kLargestReadme = 64 * 1024;
    const auto text = io::read_regular_file(path, kLargestReadme);
    if (!text)
        return;
    std::vector<std::string> lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line) && !line.empty();)
        lines.push_back(std::move(line));
    queue_lines(lines, tui::bold);
}

void App::update_sample(const std::string& path, std::shared_ptr<AudioBuffer> buffer) {
    const std::string name = get_extension(path).name;
    if (!buffer)
        sequencer->delete_sample(name);
    // The buffer replaced or removed is freed after the lock is released
    // (declared first, so destroyed last): the trigger never waits for a free.
    std::shared_ptr<AudioBuffer> old_buffer;
    bool added = false;
    {
        std::lock_guard<std::mutex> lock(samples_mutex);
        const auto found = sample_buffers.find(name);
        if (!buffer) {
            if (found != sample_buffers.end()) {
                old_buffer = std::move(found->second);
                sample_buffers.erase(found);
            }
            std::erase(sample_names, name);
            return;
        }
        added = found == sample_buffers.end();
        if (added) {
            sample_names.push_back(name);
            sample_buffers.emplace(name, std::move(buffer));
        } else {
            old_buffer = std::exchange(found->second, std::move(buffer));
        }
    }
    // Instruments of a loaded song may have waited for it.
    if (added)
        sequencer->sample_loaded(name);
}

bool App::play_sample(const std::string& name, float volume, int semitones) {
    std::lock_guard<std::mutex> lock(samples_mutex);
    const auto found = sample_buffers.find(name);
    if (found == sample_buffers.end())
        return false;
    audio_engine->play(found->second, volume, semitones);
    return true;
}
