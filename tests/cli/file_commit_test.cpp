// FileCommit's commit is all or nothing: when a rename fails after earlier files were renamed over the
// user's files, those files come back as they were, the new files that replaced nothing go, and no
// temporary or kept copy is left. A rename failure is made by removing a temporary before the commit.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "errors.h"
#include "file_commit.h"

namespace fs = std::filesystem;

namespace {

int g_failures = 0;

void expect(bool condition, const std::string& what) {
    if (!condition) {
        std::cerr << "FAILED: " << what << '\n';
        ++g_failures;
    }
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / ("file_commit_test-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    // The user's a.wav and c.csv; new.svg, b.wav and sub/d.csv do not exist yet. The run staged all five;
    // b.wav's temporary has gone, so its rename fails after a.wav and new.svg were renamed into place.
    write(folder / "a.wav", "the user's a.wav");
    write(folder / "c.csv", "the user's c.csv");
    {
        plughost::FileCommit commit;
        std::vector<std::pair<std::string, std::string>> staged;
        for (const char* name : {"a.wav", "new.svg", "b.wav", "c.csv", "sub/d.csv"}) {
            const std::string final_path = (folder / name).string();
            staged.emplace_back(final_path, commit.stage(final_path));
            write(staged.back().second, std::string("new ") + name);
        }
        fs::remove(staged[2].second);
        bool threw = false;
        try {
            commit.commit();
        } catch (const plughost::InputError& e) {
            threw = true;
            expect(std::string(e.what()).find("b.wav: cannot write the file") != std::string::npos, e.what());
        }
        expect(threw, "the commit reports the file it could not write");
    }
    expect(read(folder / "a.wav") == "the user's a.wav", "a.wav is restored");
    expect(read(folder / "c.csv") == "the user's c.csv", "c.csv is untouched");
    expect(listing(folder) == std::vector<std::string>{"a.wav", "c.csv"}, "nothing else is left, sub/ included");

    // A commit that succeeds replaces the user's file and leaves no kept copy.
    {
        plughost::FileCommit commit;
        write(commit.stage((folder / "a.wav").string()), "new a.wav");
        commit.commit();
    }
    expect(read(folder / "a.wav") == "new a.wav", "a.wav is replaced");
    expect(listing(folder) == std::vector<std::string>{"a.wav", "c.csv"}, "no kept copy is left");

    fs::remove_all(folder);
    if (g_failures == 0) std::cout << "file_commit_test: all passed\n";
    return g_failures == 0 ? 0 : 1;
}
