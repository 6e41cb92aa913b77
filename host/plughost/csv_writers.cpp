/*
 * Writes a CSV file row by row. The constructor writes the header, and each row begins with the
 * sample clock and its time in seconds, followed by one cell per channel or value. finish() closes
 * the file and reports any write error.
 */
#include "csv_writers.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sepatch/text.h"

using sepatch::format_float;
using sepatch::format_number;

namespace plughost {
namespace {

// Quotes only cells holding a comma, quote or newline, doubling quotes: a"b,c becomes "a""b,c".
std::string csv_cell(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

CsvWriter::CsvWriter(const std::string& path, const std::vector<std::string>& pin_names, double sample_rate)
    : m_file(std::fopen(path.c_str(), "wb")), m_sample_rate(sample_rate) {
    if (!m_file) throw std::runtime_error(std::strerror(errno));
    m_row = "sample,time_s";
    for (const std::string& name : pin_names) m_row += "," + csv_cell(name);
    m_row += '\n';
    std::fputs(m_row.c_str(), m_file);
}

CsvWriter::~CsvWriter() {
    if (m_file) std::fclose(m_file);
}

// Starts the row in the reused m_row: clock 48000 at 48000 Hz gives "48000,1".
void CsvWriter::begin_row(uint64_t clock) {
    // Seconds to nine significant digits: enough to tell samples apart at any rate for an hour.
    char time[48];
    std::snprintf(time, sizeof time, "%llu,%.9g", static_cast<unsigned long long>(clock),
                  static_cast<double>(clock) / m_sample_rate);
    m_row = time;
}

void CsvWriter::write_samples(uint64_t first_clock, size_t frames, const std::vector<const float*>& channels) {
    for (size_t i = 0; i < frames; ++i) {
        begin_row(first_clock + i);
        for (const float* channel : channels) {
            m_row += ',';
            m_row += format_float(channel[i]);
        }
        m_row += '\n';
        std::fputs(m_row.c_str(), m_file);
    }
    // Errors are checked once per call, after all rows are written.
    if (std::ferror(m_file)) throw std::runtime_error(std::strerror(errno));
}

// as_float needs at least as many entries as values.
void CsvWriter::write_values(uint64_t clock, const std::vector<double>& values, const std::vector<bool>& as_float) {
    begin_row(clock);
    for (size_t i = 0; i < values.size(); ++i) {
        m_row += ',';
        m_row += as_float[i] ? format_float(static_cast<float>(values[i])) : format_number(values[i]);
    }
    m_row += '\n';
    std::fputs(m_row.c_str(), m_file);
    if (std::ferror(m_file)) throw std::runtime_error(std::strerror(errno));
}

void CsvWriter::finish() {
    // Cleared first so the destructor cannot close the file again, even when this throws; call it
    // at most once.
    std::FILE* file = m_file;
    m_file = nullptr;
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed) throw std::runtime_error("cannot write the file");
}

}  // namespace plughost
