// plughost validate PLUGIN.sem [--seed N] [--strictness 1..10] [--only NAME]... [--contract FILE] [--list]
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "command.h"
#include "plughost_child/errors.h"
#include "secontract/contract_file.h"
#include "sepatch/plugin_files.h"
#include "sepatch/text.h"
#include "sevalidate/validate.h"

namespace plughost {

using sepatch::find_in_folders;
using sepatch::join;
using sepatch::plugin_folders;

namespace {

class ValidateCommand : public Command {
public:
    void configure(CLI::App& app) override {
        app.add_option("plugin", m_plugin,
                       "Plug-in file (.sem); a bare name is also looked for in the plug-in folders");
        app.add_option("--seed", m_seed,
                       "Seed of every random choice; a failure prints the one that reproduces it "
                       "(default: drawn from the clock)")
            ->check([](const std::string& text) {
                return !text.empty() && text[0] == '-' ? std::string("a seed is a whole number, 0 or more")
                                                       : std::string();
            });
        app.add_option("--strictness", m_options.strictness, "1 to 10: which checks run, and how long (default 5)")
            ->check(CLI::Range(1, 10));
        app.add_option("--only", m_options.only, "Run just this check (repeatable; --list names them)");
        app.add_option("--contract", m_contract,
                       "The plug-in's contract file (default: <name>.contract.json beside "
                       "the plug-in, if there is one)");
        app.add_option("--plugins", m_plugin_dirs, "Extra folder to look for plug-in files in (repeatable)");
        app.add_option(
            "--timeout", m_options.timeout_seconds,
            "Seconds one check may take on one module (default: twice the strictness, at least 5; 10 at strictness 5)");
        app.add_flag("--list", m_list, "List the checks and stop");
        app.add_flag("--in-process", m_in_process, "Run the checks in this process (a crash ends the run)");
        app.add_flag("--verbose", m_options.verbose, "Show what the plug-in printed on stderr");
    }

    int run() override {
        if (m_list) {
            std::cout << sevalidate::ListChecks();
            return 0;
        }
        if (m_plugin.empty()) throw InputError("validate", "", "name a plug-in file (.sem)");
        const std::vector<std::string> folders = plugin_folders(".", m_plugin_dirs);
        const std::optional<std::string> path = find_in_folders(m_plugin, folders);
        if (!path) throw InputError(m_plugin, "", "no such plug-in file (looked in " + join(folders, ", ") + ")");
        m_options.plugin_path = m_plugin;
        m_options.seed =
            m_seed ? *m_seed
                   : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000ull;
        m_options.isolate = !m_in_process;
        const std::string contract = m_contract.empty() ? secontract::ContractPathBeside(*path) : m_contract;
        // Only whether it is there: opening it here would wait on a FIFO; the reader refuses what is no file.
        std::error_code missing;
        if (!m_contract.empty() || std::filesystem::exists(contract, missing)) {
            m_options.contract =
                std::make_shared<const secontract::ContractFile>(secontract::read_contract_file(contract));
        }
        m_options.contract_looked_for = contract;
        try {
            return sevalidate::ValidateFile(*path, m_options, std::cout);
        } catch (const secontract::ContractMismatch& e) {
            throw InputError(contract, e.place(), e.what());
        } catch (const std::invalid_argument& e) {
            throw InputError("validate", "--only", e.what());
        } catch (const sehost::HostError& e) {
            throw InputError(m_plugin, "", std::string("not a usable plug-in: ") + e.what());
        }
    }

private:
    std::string m_plugin;
    std::optional<uint64_t> m_seed;
    std::vector<std::string> m_plugin_dirs;
    std::string m_contract;
    bool m_list = false;
    bool m_in_process = false;
    sevalidate::ValidateOptions m_options;
};

}  // namespace

PLUGHOST_COMMAND("validate",
                 "Try every module of a plug-in with named checks (lifecycle, sample rates, hostile "
                 "values, MIDI, GUI, timing, sleep, determinism, allocation)",
                 ValidateCommand);

}  // namespace plughost
