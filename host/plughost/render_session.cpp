#include "render_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "csv_writers.h"
#include "errors.h"
#include "file_commit.h"
#include "midi_writer.h"
#include "pictures.h"
#include "progress.h"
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
    OutputStream(const OutputFile& output, const std::string& path, const std::string& temporary, PatchRun& run)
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
                m_midi = std::make_unique<MidiWriter>(temporary, names, patch.sample_rate);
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

std::vector<std::string> render_patch(const std::string& patch_path, const RenderOptions& options) {
    sepatch::ReadOptions read_options;
    read_options.plugin_dirs = options.plugin_dirs;
    // Held by pointer so that its modules are closed before the files are committed: a plug-in that
    // fails in close, or whose damage to the heap shows when the run's memory is freed, fails the run
    // with nothing written.
    auto owned_run = std::make_unique<PatchRun>(sepatch::read_patch_file(patch_path, read_options));
    PatchRun& run = *owned_run;
    const PatchDescription& patch = run.patch();
    const auto path_of = [&](const std::string& file) { return (fs::path(options.out_dir) / file).string(); };

    // From here on files are made: a signal removes them before the process ends.
    FileCommit::install_signal_cleanup();
    FileCommit commit;
    std::vector<std::string> written;
    std::vector<std::pair<std::string, std::unique_ptr<OutputStream>>> streams;  // (path, stream)
    if (options.write_data) {
        for (const OutputFile& output : patch.outputs) {
            const std::string path = path_of(output.file);
            const std::string temporary = commit.stage(path);
            writing(path,
                    [&] { streams.emplace_back(path, std::make_unique<OutputStream>(output, path, temporary, run)); });
        }
    }
    std::vector<std::pair<std::string, std::unique_ptr<Picture>>> pictures;  // (path, picture)
    if (options.write_plots)
        for (const sepatch::Plot& plot : patch.plots)
            pictures.emplace_back(path_of(plot.file), watch_picture(plot, run));

    Progress progress("plughost: rendering " + fs::path(patch_path).filename().string(), patch.frames,
                      options.progress);
    run.on_progress([&](uint64_t clock) { progress.update(clock); });
    run.run();
    progress.finish();

    for (auto& [path, stream] : streams) {
        stream->finish();
        written.push_back(path);
    }
    for (auto& [path, picture] : pictures) {
        const std::string temporary = commit.stage(path);
        writing(path, [&] {
            std::FILE* out = std::fopen(temporary.c_str(), "wb");
            if (!out) throw std::runtime_error(std::strerror(errno));
            const std::string text = picture->svg();
            const bool good = std::fwrite(text.data(), 1, text.size(), out) == text.size();
            if (std::fclose(out) != 0 || !good) throw std::runtime_error("the file could not be completed");
        });
        written.push_back(path);
    }
    streams.clear();
    pictures.clear();
    owned_run.reset();
    commit.commit();
    return written;
}

}  // namespace plughost
