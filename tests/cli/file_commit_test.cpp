// FileCommit's commit is all or nothing: when a move fails after earlier files were moved over the
// user's files, those files come back as they were, the new files that replaced nothing go, and no
// staged file or kept copy is left. A move failure is made by removing a staged file before the commit.
// Links planted in the output folder never carry a write outside it; a staging folder the run filled
// with anything but plain files of the sizes it said refuses the commit and is removed whole; outputs
// on another mount are staged there (as root, on a tmpfs the test mounts).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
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

// Writes a staged file and answers it as the run would list it.
plughost::StagedFile stage(const plughost::FileCommit& commit, const std::string& staged, const std::string& file,
                           const std::string& text) {
    write(fs::path(commit.staging_for(file)) / staged, text);
    return {staged, file, text.size()};
}

// Whether the commit throws an InputError holding `what`.
bool refused(plughost::FileCommit& commit, const std::vector<plughost::StagedFile>& files, const std::string& what) {
    try {
        commit.commit(files);
    } catch (const plughost::InputError& e) {
        if (std::string(e.what()).find(what) != std::string::npos) return true;
        std::cerr << "refused as: " << e.what() << '\n';
    }
    return false;
}

void staged_files_are_checked(const fs::path& folder, const fs::path& outside) {
    // Each case leaves a.wav's staged file as the run left it, or the list as it said it: the commit is
    // refused before anything moves, and the user's a.wav stays as it was.
    write(folder / "a.wav", "the user's a.wav");
    write(outside / "secret", "outside");
    struct Case {
        const char* name;
        void (*spoil)(const fs::path& staging, const fs::path& outside, std::vector<plughost::StagedFile>& files);
        const char* what;
    };
    const Case cases[] = {
        {"a link to a file outside",
         [](const fs::path& staging, const fs::path& outside, std::vector<plughost::StagedFile>& files) {
             fs::remove(staging / "0");
             fs::create_symlink(outside / "secret", staging / "0");
             files[0].size = 7;
         },
         "is a link, not a plain file"},
        {"a FIFO",
         [](const fs::path& staging, const fs::path&, std::vector<plughost::StagedFile>& files) {
             fs::remove(staging / "0");
             mkfifo((staging / "0").c_str(), 0600);
             files[0].size = 0;
         },
         "not a plain file of its own"},
        {"a folder",
         [](const fs::path& staging, const fs::path&, std::vector<plughost::StagedFile>&) {
             fs::remove(staging / "0");
             fs::create_directory(staging / "0");
         },
         "not a plain file of its own"},
        {"a second name of another file",
         [](const fs::path& staging, const fs::path&, std::vector<plughost::StagedFile>&) {
             fs::create_hard_link(staging / "0", staging / "spare");
         },
         "not a plain file of its own"},
        {"shorter than said",
         [](const fs::path&, const fs::path&, std::vector<plughost::StagedFile>& files) { files[0].size += 1; },
         "holds 9 bytes, not the 10"},
        {"a staged name that climbs",
         [](const fs::path&, const fs::path&, std::vector<plughost::StagedFile>& files) { files[0].staged = "../0"; },
         "not plain"},
        {"a staged name \"..\"",
         [](const fs::path&, const fs::path&, std::vector<plughost::StagedFile>& files) { files[0].staged = ".."; },
         "not plain"},
        {"a staged name with a control character",
         [](const fs::path&, const fs::path&, std::vector<plughost::StagedFile>& files) { files[0].staged = "0\n"; },
         "not plain"},
        {"a hidden staged name (a kept copy's)",
         [](const fs::path&, const fs::path&, std::vector<plughost::StagedFile>& files) {
             files[0].staged = ".kept-0";
         },
         "not plain"},
        {"a file listed twice",
         [](const fs::path&, const fs::path&, std::vector<plughost::StagedFile>& files) { files[1].file = "a.wav"; },
         "written twice"},
    };
    for (const Case& c : cases) {
        {
            plughost::FileCommit commit(folder.string());
            std::vector<plughost::StagedFile> files{stage(commit, "0", "a.wav", "new a.wav"),
                                                    stage(commit, "1", "b.wav", "new b.wav")};
            c.spoil(commit.staging(), outside, files);
            expect(refused(commit, files, c.what), std::string("the commit is refused: ") + c.name);
        }
        expect(read(folder / "a.wav") == "the user's a.wav", std::string("a.wav is kept: ") + c.name);
        expect(listing(folder) == std::vector<std::string>{"a.wav"}, std::string("nothing is left: ") + c.name);
    }
    expect(read(outside / "secret") == "outside", "the file outside is untouched");
    fs::remove(folder / "a.wav");
    fs::remove(outside / "secret");
}

void staging_is_removed_whatever_it_holds(const fs::path& folder, const fs::path& outside) {
    // A run fails after filling its staging folder with folders 600 deep, a folder it may not enter,
    // links to folders and files outside, a FIFO: all of it goes, and nothing outside does.
    write(outside / "kept", "outside");
    const std::vector<std::string> outside_before = listing(outside);
    {
        plughost::FileCommit commit(folder.string());
        const fs::path staging = commit.staging();
        fs::path deep = staging;
        for (int i = 0; i < 600; ++i) deep /= "d";
        fs::create_directories(deep);
        write(deep / "file", "deep");
        fs::create_directories(staging / "closed" / "inner");
        write(staging / "closed" / "inner" / "file", "x");
        chmod((staging / "closed" / "inner").c_str(), 0);
        chmod((staging / "closed").c_str(), 0);
        fs::create_directory_symlink(outside, staging / "to_outside");
        fs::create_symlink(outside / "kept", staging / "to_file");
        mkfifo((staging / "fifo").c_str(), 0600);
    }
    expect(fs::is_empty(folder), "the staging folder is gone with all it held");
    expect(listing(outside) == outside_before && read(outside / "kept") == "outside", "nothing outside is touched");
    fs::remove(outside / "kept");
}

// Outputs on a tmpfs mounted below the output folder: each is staged on the mount it lands on, so the
// commit renames within each mount; a failure after files on both mounts moved puts both back.
void outputs_across_a_mount(const fs::path& folder) {
    if (::geteuid() != 0) {
        std::cout << "file_commit_test: outputs across a mount skipped: mounting a tmpfs needs root\n";
        return;
    }
    const fs::path mount = folder / "mnt";
    fs::create_directory(mount);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m") != 0) {
        std::cout << "file_commit_test: outputs across a mount skipped: cannot mount a tmpfs here\n";
        fs::remove(mount);
        return;
    }
    write(folder / "a.wav", "the user's a.wav");
    write(mount / "m.wav", "the user's m.wav");
    const std::vector<std::string> names{"a.wav", "mnt/m.wav", "mnt/sub/n.csv", "z.wav"};
    {
        plughost::FileCommit commit(folder.string(), names);
        expect(fs::path(commit.staging_for("mnt/m.wav")).parent_path() == mount &&
                   commit.staging_for("mnt/sub/n.csv") == commit.staging_for("mnt/m.wav") &&
                   commit.staging_for("a.wav") == commit.staging() && commit.staging_folders().size() == 2,
               "the mount's outputs are staged on it, the others in the output folder");
        std::vector<plughost::StagedFile> files;
        for (const std::string& name : names)
            files.push_back(stage(commit, std::to_string(files.size()), name, "new " + name));
        fs::remove(fs::path(commit.staging_for("z.wav")) / files.back().staged);
        expect(refused(commit, files, "z.wav: cannot write the file"), "the last file fails the commit");
    }
    expect(read(folder / "a.wav") == "the user's a.wav" && read(mount / "m.wav") == "the user's m.wav",
           "the files on both mounts are put back");
    expect(listing(mount) == std::vector<std::string>{"m.wav"}, "nothing is left on the mount");
    {
        plughost::FileCommit commit(folder.string(), names);
        std::vector<plughost::StagedFile> files;
        for (const std::string& name : names)
            files.push_back(stage(commit, std::to_string(files.size()), name, "new " + name));
        commit.commit(files);
    }
    for (const std::string& name : names) expect(read(folder / name) == "new " + name, name + " is written");
    expect(listing(mount) == std::vector<std::string>{"m.wav", "sub", "sub/n.csv"}, "no staging left on the mount");
    ::umount(mount.c_str());
    for (const char* name : {"mnt", "a.wav", "z.wav"}) fs::remove_all(folder / name);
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
        for (const char* name : {"a.wav", "new.svg", "b.wav", "c.csv", "sub/d.csv"})
            staged.push_back(stage(commit, std::to_string(staged.size()), name, std::string("new ") + name));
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
        commit.commit({stage(commit, "0", "a.wav", "new a.wav")});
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
        const std::vector<plughost::StagedFile> files{stage(commit, "0", "a.wav", "new a.wav"),
                                                      stage(commit, "1", "sub/d.csv", "new d.csv")};
        bool threw = false;
        try {
            commit.commit(files);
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
        commit.commit({stage(commit, "0", "link.wav", "new link.wav")});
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
            commit.commit({{"0", name, 1}});
        } catch (const plughost::InputError&) {
            threw = true;
        }
        expect(threw, std::string("the name \"") + name + "\" is refused");
    }
    expect(listing(folder) == std::vector<std::string>{"a.wav", "c.csv", "link.wav", "sub"}, "no staging is left");

    fs::remove_all(folder);
    fs::create_directories(folder);
    staged_files_are_checked(folder, outside);
    staging_is_removed_whatever_it_holds(folder, outside);
    outputs_across_a_mount(folder);

    // The list a run answers goes through its encoding whole, and a damaged one is refused.
    const std::vector<plughost::StagedFile> listed{{"0", "a b\nc.wav", 12}, {"1", "x.csv", 0}};
    const std::vector<plughost::StagedFile> back = plughost::decode_staged(plughost::encode_staged(listed));
    expect(back.size() == 2 && back[0].file == "a b\nc.wav" && back[0].size == 12 && back[1].staged == "1",
           "the list reads back as it was");
    for (const char* damaged : {"0 12\nx", "0 -1 1\nx", "0 1 5\nx", "0 1x 1\nx"}) {
        bool threw = false;
        try {
            plughost::decode_staged(damaged);
        } catch (const std::runtime_error&) {
            threw = true;
        }
        expect(threw, std::string("a damaged list is refused: ") + damaged);
    }

    fs::remove_all(folder);
    fs::remove_all(outside);
    return cli_check::finish("file_commit_test");
}
