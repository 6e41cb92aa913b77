#include "render_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "csv_writers.h"
#include "midi_writer.h"
#include "pictures.h"
#include "plughost_child/errors.h"
#include "progress.h"
#include "secontract/declared_views.h"
#include "sepatch/patch_file.h"
#include "sepatch/patch_run.h"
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

}  // namespace

std::vector<StagedFile> render_patch(const std::string& patch_path, const RenderOptions& options) {
    sepatch::ReadOptions read_options;
    read_options.plugin_dirs = options.plugin_dirs;
    read_options.views = secontract::declared_views();
    // Held by pointer so that its modules are closed before the files are answered: a plug-in that
    // fails in close, or whose damage to the heap shows when the run's memory is freed, fails the run
    // with nothing written.
    auto owned_run = std::make_unique<PatchRun>(sepatch::read_patch_file(patch_path, read_options));
    PatchRun& run = *owned_run;
    const PatchDescription& patch = run.patch();
    const auto path_of = [&](const std::string& file) { return (fs::path(options.out_dir) / file).string(); };
    // Staged by number, by absolute path: a plug-in that changes the working folder changes nothing here.
    std::vector<StagedFile> staged;
    const auto stage = [&](const std::string& file) {
        staged.push_back({std::to_string(staged.size()), file});
        return (fs::path(options.staging) / staged.back().staged).string();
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

    Progress progress("plughost: rendering " + fs::path(patch_path).filename().string(), patch.frames,
                      options.progress);
    run.on_progress([&](uint64_t clock) { progress.update(clock); });
    run.run();
    progress.finish();

    for (auto& stream : streams) stream->finish();
    for (auto& [plot, picture] : pictures) {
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
    return staged;
}

}  // namespace plughost
