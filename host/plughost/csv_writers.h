// CSV outputs written as the run goes: audio pins with a row per sample, or list, number, bool and GUI
// pins with a row per change. The first row names the columns: "sample", "time_s", then the pins.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plughost {

class CsvWriter {
public:
    // Creates the file and writes the header. Throws std::runtime_error when it cannot.
    CsvWriter(const std::string& path, const std::vector<std::string>& pin_names, double sample_rate);
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    // Rows of audio samples from `first_clock`.
    void write_samples(uint64_t first_clock, size_t frames, const std::vector<const float*>& channels);
    // One row of values; `as_float[i]` writes column i as the 32-bit float the pin holds.
    void write_values(uint64_t clock, const std::vector<double>& values, const std::vector<bool>& as_float);
    // Throws std::runtime_error when the file cannot be completed.
    void finish();

private:
    void begin_row(uint64_t clock);
    std::FILE* m_file = nullptr;
    double m_sample_rate;
    std::string m_row;
};

}  // namespace plughost
