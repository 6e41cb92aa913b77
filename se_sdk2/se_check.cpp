/*
 * Keeps one process-wide failure handler, a stderr printer until SetCheckHandler replaces it;
 * ReportCheckFailure sends each failed check there.
 */
#include <se_sdk2/se_check.h>

#include <cstdio>

namespace se_sdk2 {
namespace {

void PrintCheckFailure(const char* condition, const char* source, int line) {
    std::fprintf(stderr, "%s(%d): check failed: %s\n", source, line, condition);
}

CheckHandler g_check_handler = PrintCheckFailure;

}  // namespace

CheckHandler SetCheckHandler(CheckHandler handler) {
    CheckHandler previous = g_check_handler;
    g_check_handler = handler ? handler : PrintCheckFailure;
    return previous;
}

void ReportCheckFailure(const char* condition, const char* source, int line, const char* advice) {
    // The handler type takes no advice, so only the default printer, recognised by its address,
    // shows it; a custom handler gets the condition alone.
    if (advice != nullptr && g_check_handler == PrintCheckFailure) {
        std::fprintf(stderr, "%s(%d): check failed: %s (%s)\n", source, line, condition, advice);
        return;
    }
    g_check_handler(condition, source, line);
}

}  // namespace se_sdk2
