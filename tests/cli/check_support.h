// What the command-line tool's small standalone tests share: a check that counts failures instead of
// stopping, the exit status that reports them, and a file read whole.
#pragma once

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace cli_check {

inline int& failures() {
    static int count = 0;
    return count;
}

inline void expect(bool condition, const std::string& what) {
    if (!condition) {
        std::cerr << "FAILED: " << what << '\n';
        ++failures();
    }
}

// main's answer: 0 when every check passed (and says so under `test_name`), else 1.
inline int finish(const char* test_name) {
    if (failures() == 0) std::cout << test_name << ": all passed\n";
    return failures() == 0 ? 0 : 1;
}

inline std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace cli_check
