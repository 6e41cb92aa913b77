// FileCommit's commit is all or nothing: when a move fails after earlier files were moved over the
// user's files, those files come back as they were, the new files that replaced nothing go, and no
// staged file or kept copy is left. A move failure is made by removing a staged file before the commit.
// Links planted in the output folder never carry a write outside it.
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

#include "check_support.h"
#include "file_commit.h"
#include "plughost_child/errors.h"

namespace fs = std::filesystem;

namespace {

using cli_check::expect;
using cli_check::read;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / ("file_commit_test-" + std::to_string(::getpid()));
    const fs::path outside = fs::temp_directory_path() / ("file_commit_test-outside-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::create_directories(outside);

    // The user's a.wav and c.csv; new.svg, b.wav and sub/d.csv do not exist yet. The run staged all five;
    // b.wav's staged file has gone, so its move fails after a.wav and new.svg were moved into place.
    write(folder / "a.wav", "the user's a.wav");
    write(folder / "c.csv", "the user's c.csv");
    {
        plughost::FileCommit commit(folder.string());
        std::vector<plughost::StagedFile> staged;
        for (const char* name : {"a.wav", "new.svg", "b.wav", "c.csv", "sub/d.csv"}) {
            staged.push_back({std::to_string(staged.size()), name});
            write(fs::path(commit.staging()) / staged.back().staged, std::string("new ") + name);
        }
        fs::remove(fs::path(commit.staging()) / staged[2].staged);
        bool threw = false;
        try {
            commit.commit(staged);
        } catch (const plughost::InputError& e) {
            threw = true;
            expect(std::string(e.what()).find("b.wav: cannot write the file") != std::string::npos, e.what());
        }
        expect(threw, "the commit reports the file it could not write");
    }
    expect(read(folder / "a.wav") == "the user's a.wav", "a.wav is restored");
    expect(read(folder / "c.csv") == "the user's c.csv", "c.csv is untouched");
    expect(listing(folder) == std::vector<std::string>{"a.wav", "c.csv"}, "nothing else is left, sub/ included");

    // A commit that succeeds replaces the user's file and leaves no kept copy or staging folder.
    {
        plughost::FileCommit commit(folder.string());
        write(fs::path(commit.staging()) / "0", "new a.wav");
        commit.commit({{"0", "a.wav"}});
    }
    expect(read(folder / "a.wav") == "new a.wav", "a.wav is replaced");
    expect(listing(folder) == std::vector<std::string>{"a.wav", "c.csv"}, "no kept copy is left");

    // Links planted in the output folder: one at a file's name is replaced, not written through; one at
    // a folder's name refuses the commit before anything moves. Nothing outside changes.
    write(outside / "victim", "outside");
    fs::create_symlink(outside / "victim", folder / "link.wav");
    fs::create_symlink(outside, folder / "sub");
    {
        plughost::FileCommit commit(folder.string());
        write(fs::path(commit.staging()) / "0", "new a.wav");
        write(fs::path(commit.staging()) / "1", "new d.csv");
        bool threw = false;
        try {
            commit.commit({{"0", "a.wav"}, {"1", "sub/d.csv"}});
        } catch (const plughost::InputError& e) {
            threw = true;
            expect(std::string(e.what()).find("sub: cannot write a file in it: it is a link") != std::string::npos,
                   e.what());
        }
        expect(threw, "a linked folder refuses the commit");
    }
    expect(read(folder / "a.wav") == "new a.wav", "a.wav is left as it was when the commit is refused");
    {
        plughost::FileCommit commit(folder.string());
        write(fs::path(commit.staging()) / "0", "new link.wav");
        commit.commit({{"0", "link.wav"}});
    }
    expect(!fs::is_symlink(folder / "link.wav") && read(folder / "link.wav") == "new link.wav",
           "the link at a file's name is replaced by the file");
    expect(read(outside / "victim") == "outside", "the file the link pointed at is untouched");
    expect(listing(outside) == std::vector<std::string>{"victim"}, "nothing is written outside");

    // Names that leave the output folder are refused, whoever sent them.
    for (const char* name : {"../escape", "/tmp/escape", "a/../../escape", ""}) {
        plughost::FileCommit commit(folder.string());
        write(fs::path(commit.staging()) / "0", "x");
        bool threw = false;
        try {
            commit.commit({{"0", name}});
        } catch (const plughost::InputError&) {
            threw = true;
        }
        expect(threw, std::string("the name \"") + name + "\" is refused");
    }
    expect(listing(folder) == std::vector<std::string>{"a.wav", "c.csv", "link.wav", "sub"}, "no staging is left");

    fs::remove_all(folder);
    fs::remove_all(outside);
    return cli_check::finish("file_commit_test");
}
