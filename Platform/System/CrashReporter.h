#pragma once
// Stand-in for the crash reporter: its log is the diagnostic log (Platform/Foundation/Log.h), and
// once started it catches fatal signals and uncaught exceptions and writes a short report to
// "crash-reports/crash-<seconds since 1970>-<pid>.txt" in the caches folder before the process
// ends as it would have. Reports stay on the machine.

#include <map>
#include <optional>
#include <string>
#include <vector>

class CrashReporter {
public:
    // Installs the handlers (once; later calls do nothing).
    static void start();
    // The same, with the reporter's key (a setting of the build); the key goes into no log.
    static void startWithAPIKey(const std::string& apiKey);
    static std::string apiKey();
    // A value every later report carries ("userId" = the signed-in user's id); an empty value
    // removes the key.
    static void setCustomValueForKey(const std::string& value, const std::string& key);
    static std::optional<std::string> customValueForKey(const std::string& key);
    static bool isStarted();
    // The folder reports are written to.
    static std::string reportsDirectory();
    // Writes a report now (what the handlers do); answers its path, none when it could not be
    // written. `reason` is a signal name or an exception's text.
    static std::optional<std::string> writeReport(const std::string& reason);
    // The reports on disk, oldest name first.
    static std::vector<std::string> reports();
};
