#include "render_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <sys/stat.h>

#include "csv_writers.h"
#include "midi_writer.h"
#include "pictures.h"
#include "plughost_child/errors.h"
#include "progress.h"
#include "secontract/contracts.h"
#include "secontract/declared_views.h"
#include "sepatch/limits.h"
#include "sepatch/patch_file.h"
#include "sepatch/patch_files.h"
#include "sepatch/patch_run.h"
#include "sepatch/text.h"
#include "wav_writer.h"

namespace fs = std::filesystem;

namespace plughost {
namespace {

using sepatch::OutputFile;
using sepatch::PatchDescription;
using sepatch::PatchRun;
using sepatch::PinRef;

// Runs `write`, turning a failure to write into an InputError naming the file.
template <typename Write>
void writing(const std::string& path, Write write) {
    try {
        write();
    } catch (const InputError&) {
        throw;
    } catch (const sehost::HostError&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw InputError(path, "", std::string("cannot write the file: ") + e.what());
    }
}

// An output file being written: the writer for its format, fed by the run.
class OutputStream {
public:
    OutputStream(const OutputFile& output, const std::string& path, const std::string& temporary, PatchRun& run,
                 uint64_t frames)
        : m_path(path) {
        const PatchDescription& patch = run.patch();
        std::vector<std::string> names;
        for (const PinRef& pin : output.pins) names.push_back(pin.text);
        switch (output.format) {
            case OutputFile::Format::Wav:
                m_wav = std::make_unique<WavWriter>(temporary, static_cast<int>(output.pins.size()),
                                                    static_cast<int>(patch.sample_rate));
                run.on_audio(output.pins, [this](uint64_t, size_t frames, const std::vector<const float*>& channels) {
                    writing(m_path, [&] { m_wav->write(frames, channels); });
                });
                break;
            case OutputFile::Format::AudioCsv:
                m_csv = std::make_unique<CsvWriter>(temporary, names, patch.sample_rate);
                run.on_audio(output.pins,
                             [this](uint64_t first_clock, size_t frames, const std::vector<const float*>& channels) {
                                 writing(m_path, [&] { m_csv->write_samples(first_clock, frames, channels); });
                             });
                break;
            case OutputFile::Format::ValueCsv:
                m_csv = std::make_unique<CsvWriter>(temporary, names, patch.sample_rate);
                for (const PinRef& pin : output.pins) m_as_float.push_back(patch.pin_info(pin).datatype == DT_FLOAT);
                run.on_values(output.pins, [this](uint64_t clock, const std::vector<double>& values) {
                    writing(m_path, [&] { m_csv->write_values(clock, values, m_as_float); });
                });
                break;
            case OutputFile::Format::Midi:
                m_midi = std::make_unique<MidiWriter>(temporary, names, patch.sample_rate, frames);
                run.on_midi(output.pins, [this](size_t track, const sehost::MidiMessage& message) {
                    writing(m_path, [&] { m_midi->write(track, message); });
                });
                break;
        }
    }

    void finish() {
        writing(m_path, [&] {
            if (m_wav) m_wav->finish();
            if (m_csv) m_csv->finish();
            if (m_midi) m_midi->finish();
        });
    }

private:
    std::string m_path;
    std::unique_ptr<WavWriter> m_wav;
    std::unique_ptr<CsvWriter> m_csv;
    std::unique_ptr<MidiWriter> m_midi;
    std::vector<bool> m_as_float;
};

// A file as the run meets it: by device and inode where it exists, by its normalised absolute path in
// any case. `follow`: a link at the name is followed (inputs are opened through links; an output
// replaces a link at its name instead of writing through it).
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string normal;

    FileIdentity(const std::string& path, bool follow) {
        struct stat info {};
        exists = (follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) == 0;
        device = info.st_dev;
        inode = info.st_ino;
        std::error_code error;
        const fs::path absolute = fs::absolute(path, error);
        normal = follow ? fs::weakly_canonical(absolute, error).string()
                        : (fs::weakly_canonical(absolute.parent_path(), error) / absolute.filename()).string();
    }

    bool same_as(const FileIdentity& other) const {
        if (exists && other.exists) return device == other.device && inode == other.inode;
        return normal == other.normal;
    }
};

}  // namespace

std::vector<std::string> planned_outputs(const std::string& patch_path, const RenderOptions& options) {
    const sepatch::PatchFiles named = sepatch::patch_files(patch_path, options.plugin_dirs);
    const auto at = [&](const std::string& place) { return place.empty() ? patch_path : patch_path + ":" + place; };
    struct Input {
        FileIdentity identity;
        std::string shown;  // where the run takes it from
    };
    std::vector<Input> inputs;
    for (const sepatch::NamedFile& input : named.inputs) {
        inputs.push_back({FileIdentity(input.path, true), at(input.place)});
        if (input.place.size() > 7 && input.place.compare(input.place.size() - 7, 7, ".plugin") == 0)
            inputs.push_back({FileIdentity(secontract::ContractPathBeside(input.path), true),
                              "the contract file of the plug-in at " + at(input.place)});
    }
    std::vector<std::string> planned;
    std::vector<sepatch::NamedFile> outputs = named.plots;
    if (options.write_data) outputs.insert(outputs.begin(), named.outputs.begin(), named.outputs.end());
    for (const sepatch::NamedFile& output : outputs) {
        const std::string path = (fs::path(options.out_dir) / output.path).string();
        const FileIdentity identity(path, false);
        for (const Input& input : inputs)
            if (identity.same_as(input.identity))
                throw InputError(patch_path, output.place,
                                 sepatch::show_text(path) + " is an input of this run (" +
                                     sepatch::show_text(input.shown) + "); an output may not replace it");
        planned.push_back(output.path);
    }
    return planned;
}

std::vector<StagedFile> render_patch(const std::string& patch_path, const RenderOptions& options) {
    sepatch::ReadOptions read_options;
    read_options.plugin_dirs = options.plugin_dirs;
    read_options.views = secontract::declared_views();
    // Data outputs are written as they come, so a run may pass an hour; pictures hold their samples to
    // the end, so a run that draws them keeps to the held limit.
    read_options.streamed = true;
    // Held by pointer so that its modules are closed before the files are answered: a plug-in that
    // fails in close, or whose damage to the heap shows when the run's memory is freed, fails the run
    // with nothing written.
    auto owned_run = std::make_unique<PatchRun>(sepatch::read_patch_file(patch_path, read_options));
    PatchRun& run = *owned_run;
    const PatchDescription& patch = run.patch();
    if (options.write_plots && !patch.plots.empty() &&
        static_cast<double>(patch.frames) > sepatch::max_duration(false) * patch.sample_rate)
        throw InputError(patch.name, "duration",
                         "a patch with plots holds its samples to draw them: " + sepatch::duration_limit_text(false) +
                             " (a patch without \"plots\" may run longer)");
    // Output names come from the patch: shown escaped, on one line, wherever a message names them.
    const auto path_of = [&](const std::string& file) {
        return sepatch::show_text((fs::path(options.out_dir) / file).string());
    };
    // Staged by number, by absolute path: a plug-in that changes the working folder changes nothing here.
    std::vector<StagedFile> staged;
    std::vector<std::string> staged_paths;
    const auto stage = [&](const std::string& file) {
        staged.push_back({std::to_string(staged.size()), file, 0});
        staged_paths.push_back((fs::path(options.staging_for(file)) / staged.back().staged).string());
        return staged_paths.back();
    };

    std::vector<std::unique_ptr<OutputStream>> streams;
    if (options.write_data) {
        for (const OutputFile& output : patch.outputs) {
            const std::string path = path_of(output.file);
            const std::string temporary = stage(output.file);
            writing(path, [&] {
                streams.push_back(std::make_unique<OutputStream>(output, path, temporary, run, patch.frames));
            });
        }
    }
    std::vector<std::pair<const sepatch::Plot*, std::unique_ptr<Picture>>> pictures;
    if (options.write_plots)
        for (const sepatch::Plot& plot : patch.plots) pictures.emplace_back(&plot, watch_picture(plot, run));

    Progress progress("plughost: rendering " + sepatch::show_text(fs::path(patch_path).filename().string()),
                      patch.frames, options.progress);
    run.on_progress([&](uint64_t clock) { progress.update(clock); });
    if (options.watch_run) options.watch_run(run, false);
    run.run();
    if (options.watch_run) options.watch_run(run, true);
    progress.finish();

    for (auto& stream : streams) stream->finish();
    for (auto& entry : pictures) {
        // Named apart from the pair: a lambda may not capture a structured binding before C++20.
        const sepatch::Plot* plot = entry.first;
        const Picture* picture = entry.second.get();
        const std::string path = path_of(plot->file);
        const std::string temporary = stage(plot->file);
        writing(path, [&] {
            std::FILE* out = std::fopen(temporary.c_str(), "wbx");
            if (!out) throw std::runtime_error(std::strerror(errno));
            const std::string text = picture->svg();
            const bool good = std::fwrite(text.data(), 1, text.size(), out) == text.size();
            if (std::fclose(out) != 0 || !good) throw std::runtime_error("the file could not be completed");
        });
    }
    streams.clear();
    pictures.clear();
    owned_run.reset();
    // The sizes the files were written to: the commit moves a file only at the size said here.
    for (size_t i = 0; i < staged.size(); ++i) {
        std::error_code error;
        staged[i].size = fs::file_size(staged_paths[i], error);
        if (error) throw InputError(path_of(staged[i].file), "", "cannot write the file: " + error.message());
    }
    return staged;
}

}  // namespace plughost
