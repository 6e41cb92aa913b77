// All-or-nothing output: every file is written under a temporary name in its own folder and renamed
// into place only when all of them are complete, so a failure leaves no output file half-written and
// none from the same run.
#pragma once

#include <string>
#include <vector>

namespace plughost {

class FileCommit {
public:
    FileCommit() = default;
    ~FileCommit();  // removes every temporary file that was not committed
    FileCommit(const FileCommit&) = delete;
    FileCommit& operator=(const FileCommit&) = delete;

    // Creates the file's folder when needed (InputError when it cannot) and answers the temporary path
    // to write instead of `path`.
    std::string stage(const std::string& path);
    // Renames every staged file into place. Throws an InputError naming the file that failed; files
    // renamed before it are removed again.
    void commit();

private:
    struct Staged {
        std::string temporary;
        std::string final_path;
    };
    std::vector<Staged> m_staged;
};

}  // namespace plughost
