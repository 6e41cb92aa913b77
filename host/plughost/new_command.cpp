// plughost new NAME [-o DIR]: a new module's folder from the installed template, with the template's
// names changed to NAME: its files, its class, the plug-in's file and target, the module ids, the
// contract file and the example patch. The folder is written whole or not at all.
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "installed_files.h"
#include "plughost_child/errors.h"

namespace plughost {
namespace {

namespace fs = std::filesystem;

// Accepts 1 to 64 characters, the first a letter or _, the rest letters, digits or _; "my_filter"
// passes, "2x" and "a-b" do not.
bool is_identifier(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (const char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
}

// "my_filter" -> "MyFilter": the module's class.
std::string class_name(const std::string& name) {
    // Drops each _ and capitalizes the first character and each character after an _; "my__x2"
    // gives "MyX2", and a name made only of _ gives "Module".
    std::string out;
    bool upper = true;
    for (const char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out.empty() ? "Module" : out;
}

// The template's names and what they become. Order matters: longer names first.
std::vector<std::pair<std::regex, std::string>> renames(const std::string& name) {
    const std::string cls = class_name(name);
    // The \b word boundaries make the "Module" rule replace whole words only, so a longer name
    // such as ModuleBase in the template stays as it is.
    return {
        {std::regex("my_note_cv"), name + "_note_cv"},
        {std::regex("My Note to CV"), cls + " Note to CV"},
        {std::regex("my_vca"), name},
        {std::regex("My VCA"), cls},
        {std::regex("\\bModule\\b"), cls},
        {std::regex("MODULE_H_"), cls + "_H_"},
    };
}

std::string renamed(std::string text, const std::vector<std::pair<std::regex, std::string>>& rules) {
    // Each rule replaces all of its matches, and each later rule runs on the previous rule's
    // output; the same rules serve for file contents and for relative paths.
    for (const auto& [pattern, replacement] : rules) text = std::regex_replace(text, pattern, replacement);
    return text;
}

std::string read_file(const fs::path& path) {
    // Binary mode keeps the template's bytes, line endings included, unchanged apart from the
    // renames.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path.string(), "", "cannot read the template file");
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

class NewCommand : public Command {
public:
    void configure(CLI::App& app) override {
        app.add_option("name", m_name,
                       "The plug-in's name, an identifier (letters, digits, _): its file NAME.sem, CMake target and "
                       "module id")
            ->required();
        app.add_option("-o,--out-dir", m_out, "Folder to create for it (default: ./NAME); must not exist or be empty");
        app.add_option("--template", m_template, "Template folder (default: the installed one)");
    }

    int run() override {
        if (!is_identifier(m_name))
            throw InputError(m_name, "",
                             "not a name for a plug-in: use letters, digits and _ (not first), up to 64 characters");
        // Without -o, the new folder is ./NAME.
        const fs::path target = m_out.empty() ? fs::path(m_name) : fs::path(m_out);
        std::error_code error;
        // The error_code overloads return false instead of throwing. So a path that exists but is
        // not a folder, or that cannot be confirmed empty, is refused; an empty folder is allowed
        // and is replaced at the end.
        if (fs::exists(target, error) && !(fs::is_directory(target, error) && fs::is_empty(target, error)))
            throw InputError(target.string(), "", "already exists and is not an empty folder; nothing written");

        // --template, when given, takes the place of the installed template.
        std::optional<std::string> source = m_template.empty() ? installed_template() : m_template;
        if (!source || !fs::is_directory(*source, error))
            throw InputError(source ? *source : "share/se_sdk2/templates/module", "",
                             "no module template there (give one with --template)");

        // Written into a fresh folder beside the target, then moved into place in one rename.
        const fs::path parent = fs::absolute(target).parent_path();
        // Staging happens in the target's own parent folder, so the final rename stays within one
        // file system.
        if (!fs::is_directory(parent, error)) throw InputError(parent.string(), "", "no such folder");
        std::string staging_name = (parent / ".plughost-new-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the string itself with a unique suffix and creates the
        // folder.
        if (::mkdtemp(staging_name.data()) == nullptr)
            throw InputError(parent.string(), "", "cannot create a folder here");
        const fs::path staging(staging_name);
        try {
            const auto rules = renames(m_name);
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(*source)) {
                const fs::path relative = fs::relative(entry.path(), *source);
                // Skips any entry whose first path component starts with "build", such as build or
                // build-debug, together with everything inside it.
                if (relative.begin()->string().rfind("build", 0) == 0) continue;  // a build folder in the template
                // Paths go through the same renames as contents, so a template file named
                // my_vca.cpp becomes NAME.cpp.
                const fs::path to = staging / renamed(relative.string(), rules);
                if (entry.is_directory()) {
                    fs::create_directories(to);
                } else if (entry.is_regular_file()) {
                    fs::create_directories(to.parent_path());
                    std::ofstream out(to, std::ios::binary);
                    out << renamed(read_file(entry.path()), rules);
                    out.close();
                    // Checked after close() so that a failed final flush is also caught.
                    if (!out) throw InputError(to.string(), "", "cannot write the file");
                }
            }
            // mkdtemp creates the folder readable by its owner only; before the move it is opened
            // to group and others for reading and listing.
            fs::permissions(staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
            // remove() deletes only an empty folder, which is the only kind the earlier check let
            // through.
            if (fs::exists(target, error)) fs::remove(target);  // the empty folder it replaces
            fs::rename(staging, target);
        } catch (...) {
            // Any failure removes the staging folder, using the non-throwing overload so that
            // cleanup cannot replace the original exception, which is then rethrown.
            fs::remove_all(staging, error);
            throw;
        }
        std::cout << "wrote " << target.string() << ": plug-in " << m_name << ".sem, module ids \"" << m_name
                  << "\" and \"" << m_name << "_note_cv\", class " << class_name(m_name) << "\n"
                  << "next: cmake -S " << target.string() << " -B " << (target / "build").string()
                  << " && cmake --build " << (target / "build").string() << " && ctest --test-dir "
                  << (target / "build").string() << "\n";
        return 0;
    }

private:
    std::string m_name;
    std::string m_out;
    std::string m_template;
};

// Registers NewCommand under the name "new" with its one-line description.
PLUGHOST_COMMAND("new", "Start a module from the installed template, its names changed to NAME", NewCommand);

}  // namespace
}  // namespace plughost
