/// @file
/// Contract checks. They guard the host contract (event time stamps, pin existence, data types, pin-flag
/// combinations), never user input. Built in when SE_CHECKS is 1; otherwise the code goes on as if the
/// check had passed.
#pragma once

namespace se_sdk2 {

/// Receives every failed check: the condition text, the framework unit ("se_sdk2/SEModule_base") and
/// the line. The default prints one line to stderr and returns.
using CheckHandler = void (*)(const char* condition, const char* source, int line);

/// Installs handler (null restores the default) and returns the one it replaces.
CheckHandler SetCheckHandler(CheckHandler handler);

/// Sends one failure to the installed handler. `advice`, when given, tells a module author what to do
/// instead; the default handler prints it after the condition, other handlers get the condition only.
void ReportCheckFailure(const char* condition, const char* source, int line, const char* advice = nullptr);

}  // namespace se_sdk2

#ifndef SE_CHECKS
#  define SE_CHECKS 0
#endif

#if SE_CHECKS
/// condition_text is the text reported, written out so that it does not depend on how the expression
/// is spelled in the code.
#  define SE_CHECK_AT(expression, condition_text, source, line) \
    ((expression) ? (void)0 : ::se_sdk2::ReportCheckFailure(condition_text, source, line))
#else
#  define SE_CHECK_AT(expression, condition_text, source, line) ((void)0)
#endif
#define SE_CHECK(expression, condition_text, source) SE_CHECK_AT(expression, condition_text, source, __LINE__)
/// As SE_CHECK, with advice for the module author that the default report prints after the condition.
#if SE_CHECKS
#  define SE_CHECK_ADVISED(expression, condition_text, source, advice) \
    ((expression) ? (void)0 : ::se_sdk2::ReportCheckFailure(condition_text, source, __LINE__, advice))
#else
#  define SE_CHECK_ADVISED(expression, condition_text, source, advice) ((void)0)
#endif
