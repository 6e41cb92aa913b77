// plughost validate PLUGIN.sem [--seed N] [--strictness 1..10] [--only NAME]... [--contract FILE] [--list]
//                            [--warnings-as-errors] [--json] [--junit FILE]
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "command.h"
#include "file_commit.h"
#include "plughost_child/errors.h"
#include "secontract/contract_file.h"
#include "sepatch/plugin_files.h"
#include "sepatch/text.h"
#include "sevalidate/report.h"
#include "sevalidate/timing.h"
#include "sevalidate/validate.h"

namespace plughost {

using sepatch::find_in_folders;
using sepatch::join;
using sepatch::plugin_folders;

namespace {

// Collects the command line into m_options and then calls sevalidate::ValidateFile. The Report
// that the checks fill lives in run(), so that the JSON and JUnit output can read it once the
// checks are done.
class ValidateCommand : public Command {
public:
    void configure(CLI::App& app) override {
        app.add_option("plugin", m_plugin,
                       "Plug-in file (.sem); a bare name is also looked for in the plug-in folders");
        // An optional holds the seed, so a seed of 0 given on the command line is kept. run()
        // draws one from the clock only when none was given.
        add_whole_number_option(app, "--seed", m_seed,
                                "Seed of every random choice; a failure prints the one that reproduces it "
                                "(default: drawn from the clock)");
        add_whole_number_option(app, "--strictness", m_options.strictness,
                                "1 to 10: which checks run, and how long (default 5)", 1, 10);
        app.add_option("--only", m_options.only, "Run just this check (repeatable; --list names them)");
        app.add_option("--contract", m_contract,
                       "The plug-in's contract file (default: <name>.contract.json beside "
                       "the plug-in, if there is one)");
        app.add_option("--plugins", m_plugin_dirs, "Extra folder to look for plug-in files in (repeatable)");
        // A value of 0 means no limit was set. TimeoutSeconds then uses max(5, 2 × strictness),
        // which gives 5 at strictness 2 and 20 at strictness 10.
        add_whole_number_option(
            app, "--timeout", m_options.timeout_seconds,
            "Seconds one check may take on one module (default: twice the strictness, at least 5; 10 at strictness 5)");
        app.add_flag("--list", m_list, "List the checks and stop");
        // run() turns this into m_options.isolate, so without the flag every check, and the
        // loading itself, runs in a sandboxed child.
        app.add_flag("--in-process", m_in_process, "Run the checks in this process (a crash ends the run)");
        app.add_flag("--verbose", m_options.verbose, "Show what the plug-in printed on stderr");
        app.add_flag("--warnings-as-errors", m_options.warnings_as_errors,
                     "A warning fails the run as a failed check does (exit status 1)");
        // With --json the Report gets a null stream, so no text report is written. The JSON is
        // printed only after ValidateFile returns.
        app.add_flag("--json", m_json,
                     "Print one JSON document on stdout instead of the text report: per check its name, module, "
                     "outcome, messages and cause; the causes; the summary; the seed");
        app.add_option("--junit", m_junit,
                       "Also write the report as JUnit XML to this file (one test case per check and module)");
        app.footer(sevalidate::TimingLimitsHelp() +
                   "\nMIDI in findings is decoded, channels counted from 1 to 16 (\"note on ch 3 key 61 vel 64\").\n"
                   "A failure met by several checks is told once, under the first; the others name it, and the "
                   "causes shared by several checks are listed before the summary.\n\n" +
                   app.get_footer());
    }

    int run() override {
        // Returns before a plug-in name is needed, so --list works on its own.
        if (m_list) {
            std::cout << sevalidate::ListChecks();
            return 0;
        }
        if (m_plugin.empty()) throw InputError("validate", "", "name a plug-in file (.sem)");
        const std::vector<std::string> folders = plugin_folders(".", m_plugin_dirs);
        const std::optional<std::string> path = find_in_folders(m_plugin, folders);
        if (!path) throw InputError(m_plugin, "", "no such plug-in file (looked in " + join(folders, ", ") + ")");
        // Holds the name as typed, not the resolved path. The report heading and each reproduce
        // command print this name, while *path is what gets loaded.
        m_options.plugin_path = m_plugin;
        // The modulo keeps a clock seed to at most nine digits. A count ending in ...123456789
        // becomes the seed 123456789.
        m_options.seed =
            m_seed ? *m_seed
                   : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000ull;
        m_options.isolate = !m_in_process;
        // A contract named with --contract is always read, so a missing file is reported by the
        // reader. The default beside the plug-in is read only if it exists. The error_code form of
        // exists() does not throw; it returns false when the check fails.
        const std::string contract = m_contract.empty() ? secontract::ContractPathBeside(*path) : m_contract;
        // Only whether it is there: opening it here would wait on a FIFO; the reader refuses what is no file.
        std::error_code missing;
        if (!m_contract.empty() || std::filesystem::exists(contract, missing)) {
            m_options.contract =
                std::make_shared<const secontract::ContractFile>(secontract::read_contract_file(contract));
        }
        // Recorded even when no contract was read, so the report can say where one was looked for.
        m_options.contract_looked_for = contract;
        // The JUnit file's folder is opened and its staging made before any check runs: a folder that
        // cannot take it is refused now, not after minutes of checks.
        std::optional<FileCommit> junit;
        if (!m_junit.empty()) {
            const std::filesystem::path file(m_junit);
            if (!file.has_filename()) throw InputError(m_junit, "", "--junit names a file, not a folder");
            FileCommit::install_signal_cleanup();
            // A bare file name stages in the current folder.
            junit.emplace(file.has_parent_path() ? file.parent_path().string() : std::string("."));
        }
        sevalidate::Report report(m_json ? nullptr : &std::cout);
        // ValidateFile and RunChecks add to this report instead of building their own one on
        // `out`.
        m_options.report = &report;
        int status = 0;
        try {
            // The status is 1 when loading fails; otherwise it is the report's exit status.
            status = sevalidate::ValidateFile(*path, m_options, std::cout);
        } catch (const secontract::ContractMismatch& e) {
            throw InputError(contract, e.place(), e.what());
        } catch (const std::invalid_argument& e) {
            // This comes from CheckNames, which throws it for an --only name that no check has.
            throw InputError("validate", "--only", e.what());
        } catch (const sehost::HostError& e) {
            throw InputError(m_plugin, "", std::string("not a usable plug-in: ") + e.what());
        }
        if (junit) {
            // The XML is written under a fixed name in the staging folder. commit() then places it
            // under the file name from --junit, passing the byte count of the text.
            const std::string staged = "validate.junit.xml";
            const std::string where = junit->staging() + "/" + staged;
            const std::string text = report.ToJUnit();
            std::ofstream xml(where, std::ios::binary);
            xml << text;
            xml.close();
            // The stream is tested after close(), so a failed flush is caught as well as a failed
            // write.
            if (!xml) throw InputError(m_junit, "", "cannot write the JUnit report");
            junit->commit({{staged, std::filesystem::path(m_junit).filename().string(), text.size()}});
        }
        if (m_json) {
            std::cout << report.ToJson();
            std::cout.flush();
        }
        return status;
    }

private:
    std::string m_plugin;
    std::optional<uint64_t> m_seed;
    std::vector<std::string> m_plugin_dirs;
    std::string m_contract;
    bool m_list = false;
    bool m_in_process = false;
    bool m_json = false;
    std::string m_junit;
    sevalidate::ValidateOptions m_options;
};

}  // namespace

// Registers the command under the name "validate" together with its one-line help.
PLUGHOST_COMMAND("validate",
                 "Try every module of a plug-in with named checks (lifecycle, sample rates, hostile "
                 "values, MIDI, GUI, timing, sleep, determinism, allocation)",
                 ValidateCommand);

}  // namespace plughost
