/*
 * Exercises the traces that three classes leave on disk: named JSON-lines sinks, crash reports,
 * and the launch record that AdAttribution writes through a sink of its own. The sink tests write
 * with record() and read back through records() or from the file itself. Tests that call clear()
 * first do so for their counts to start from zero, whatever an earlier run recorded. The crash
 * tests tolerate older reports instead, by comparing with a count taken beforehand or by searching
 * the texts.
 */
#include "Platform/System/AnalyticsSink.h"
#include "Platform/System/CrashReporter.h"

#include "Platform/Foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

TEST(AnalyticsSinkTests, EachServiceAppendsOneJsonLinePerCallToItsOwnFile) {
    auto usage = AnalyticsSink::named("usage-test");
    auto people = AnalyticsSink::named("people-test");
    usage->clear();
    people->clear();
    // Asking again for a name must yield the same sink, so separate callers of a service share one
    // object.
    EXPECT_EQ(AnalyticsSink::named("usage-test"), usage);

    usage->record("event", {{"event", "Open"}, {"parameters", {{"Lottery", 3}}}});
    usage->record("event", {{"event", "Close"}});
    people->record("people.set", {{"properties", {{"Locale", "en_US"}}}});

    auto lines = usage->records();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["service"], "usage-test");
    EXPECT_EQ(lines[0]["kind"], "event");
    EXPECT_EQ(lines[0]["event"], "Open");
    EXPECT_EQ(lines[0]["parameters"]["Lottery"], 3);
    EXPECT_TRUE(lines[0]["time"].is_number());
    EXPECT_EQ(lines[1]["event"], "Close");
    ASSERT_EQ(people->records().size(), 1u);

    // The file lives in the caches folder and holds plain JSON lines.
    EXPECT_EQ(usage->filePath().rfind(FileSystem::cachesDirectory(), 0), 0u);
    std::ifstream in(usage->filePath());
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(nlohmann::json::parse(first)["event"], "Open");
}

TEST(AnalyticsSinkTests, AServiceNameCannotLeaveTheFolder) {
    auto sink = AnalyticsSink::named("../../escape");
    sink->record("event");
    // rfind with position 0 can match only at index 0, so a result of 0 means "starts with". The
    // added slash keeps a sibling folder whose name merely begins the same from passing.
    EXPECT_EQ(sink->filePath().rfind(AnalyticsSink::directory() + "/", 0), 0u);
    EXPECT_EQ(sink->filePath().find(".."), std::string::npos);
    EXPECT_EQ(sink->records().size(), 1u);
}

TEST(AnalyticsSinkTests, CallsFromManyThreadsGiveWholeLines) {
    auto sink = AnalyticsSink::named("threads-test");
    sink->clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The sink handle and t are captured by value: t changes on the next turn of the loop
        // while this thread may still be running.
        threads.emplace_back([sink, t] {
            for (int i = 0; i < 50; ++i) sink->record("event", {{"thread", t}, {"i", i}});
        });
    }
    for (auto& thread : threads) thread.join();
    // 4 threads times 50 calls give 200, so a single lost record fails the test.
    EXPECT_EQ(sink->records().size(), 200u);
}

TEST(CrashReporterTests, AReportNamesTheReasonAndTheDiagnosticLog) {
    auto before = CrashReporter::reports().size();
    auto path = CrashReporter::writeReport("uncaught exception: boom");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->rfind(CrashReporter::reportsDirectory(), 0), 0u);
    auto text = FileSystem::readFile(*path);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("reason: uncaught exception: boom"), std::string::npos);
    EXPECT_NE(text->find("diagnostic log: "), std::string::npos);
    EXPECT_EQ(CrashReporter::reports().size(), before + 1);
}

TEST(CrashReporterTests, AFatalSignalLeavesAReportBehind) {
    // The "fast" style forks and runs the statement directly in the child, without starting the
    // test program again. The empty pattern below accepts whatever the child prints.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The crash happens in a child process, which ends by the signal as it would have.
    EXPECT_DEATH(
        {
            CrashReporter::start();
            raise(SIGSEGV);
        },
        "");
    auto reports = CrashReporter::reports();
    bool found = false;
    for (const auto& report : reports) {
        auto text = FileSystem::readFile(report);
        // The child's memory is gone, so its file is the evidence. Reports of other crashes may
        // lie beside it, hence one match is enough.
        if (text && text->find("reason: SIGSEGV") != std::string::npos) found = true;
    }
    EXPECT_TRUE(found);
}

#include "Platform/System/AdAttribution.h"

TEST(AdAttributionTests, ALaunchIsRecordedWithTheAppIdOnly) {
    auto sink = AnalyticsSink::named(AdAttribution::kServiceName);
    sink->clear();
    AdAttribution::reportAppLaunch("com.huxlo.client");
    auto lines = sink->records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["kind"], "launch");
    EXPECT_EQ(lines[0]["app_id"], "com.huxlo.client");
    EXPECT_EQ(sink->filePath(), AnalyticsSink::directory() + "/ad-attribution.jsonl");
}
