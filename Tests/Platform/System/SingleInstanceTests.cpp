// One client per home: the first claim of a data folder holds it, later starts find it held and
// hand their request over through the holder's socket and read its answer; a holder killed with
// SIGKILL leaves nothing that stops the next claim; requests that are not a start's are refused
// before they reach the holder's handler.
#include "Platform/System/SingleInstance.h"

#include "Platform/Foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using SingleInstance::Handover;
using SingleInstance::Owner;
using SingleInstance::Result;

std::string freshFolder(const std::string& name) {
    const std::string folder = FileSystem::temporaryDirectory() + "/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

unsigned modeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Connects to the holder's socket as any process might, sends raw bytes, reads the answer line.
std::string rawExchange(const std::string& socketPath, const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "no connection";
    }
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[512];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

TEST(SingleInstanceTest, TheFirstClaimHoldsTheFolderUntilItGoes) {
    const std::string folder = freshFolder("held");
    std::string failure = "untouched";
    auto first = Owner::claim(folder, &failure);
    ASSERT_TRUE(first) << failure;
    EXPECT_TRUE(failure.empty());
    EXPECT_EQ(modeOf(folder + "/client.lock"), 0600u);
    EXPECT_EQ(modeOf(first->socketPath()), 0600u);

    // Held: no second owner, and no failure either (someone else simply runs there).
    failure = "untouched";
    EXPECT_FALSE(Owner::claim(folder, &failure));
    EXPECT_TRUE(failure.empty());
    EXPECT_FALSE(Owner::claim(folder + "/", &failure));

    first.reset();
    EXPECT_FALSE(std::filesystem::exists(folder + "/client.sock"));
    auto next = Owner::claim(folder, &failure);
    EXPECT_TRUE(next) << failure;
}

TEST(SingleInstanceTest, AHandoverReachesTheHolderAndItsAnswerComesBack) {
    const std::string folder = freshFolder("handover");
    auto owner = Owner::claim(folder, nullptr);
    ASSERT_TRUE(owner);
    std::mutex mutex;
    std::vector<Handover> received;
    // Each request names how the holder answers it.
    owner->startAccepting([&](Handover handover, Owner::Reply reply) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            received.push_back(handover);
        }
        if (handover.openURL == "huxlo://g/refuse") {
            reply(false, "refused it");
        } else if (handover.openURL == "huxlo://g/drop") {
            // Never answered: the connection closes when the reply goes.
        } else {
            // Answered later, from another thread, as the main thread answers in the client.
            std::thread([reply] { reply(true, "took it"); }).detach();
        }
    });

    struct Case {
        Handover request;
        Result::Status status;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"huxlo://g/2001?l=9", ""}, Result::Status::Delivered, "took it"},
        {{"", R"({"g":"2002","t":"l"})"}, Result::Status::Delivered, "took it"},
        {{"", ""}, Result::Status::Delivered, "took it"},
        {{"huxlo://g/refuse", ""}, Result::Status::Refused, "refused it"},
        {{"huxlo://g/drop", ""}, Result::Status::NoAnswer, "the running client did not answer"},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        Result result = SingleInstance::handOver(folder, c.request, 20);
        EXPECT_EQ(result.status, c.status) << c.request.openURL;
        EXPECT_EQ(result.text, c.text) << c.request.openURL;
        EXPECT_EQ(result.ownerPid, ::getpid());
        // An unanswered request ends when its connection closes, not at the timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    }
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(received.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(received[i].openURL, cases[i].request.openURL);
        EXPECT_EQ(received[i].pushPayload, cases[i].request.pushPayload);
    }
}

TEST(SingleInstanceTest, WhatIsNotAStartsRequestIsRefusedBeforeTheHandler) {
    const std::string folder = freshFolder("garbage");
    auto owner = Owner::claim(folder, nullptr);
    ASSERT_TRUE(owner);
    std::atomic<int> handled{0};
    owner->startAccepting([&](Handover, Owner::Reply reply) {
        ++handled;
        reply(true, "took it");
    });
    const std::vector<std::string> requests = {
        "not json\n",
        "[1,2]\n",
        R"({"open-url": 5})" "\n",
        R"({"push": {"g": "1"}})" "\n",
        std::string(70 * 1024, 'x') + "\n",  // over the 64 KiB a request may take
        R"({"open-url": "huxlo://g/1")",      // never ended: the peer goes first
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        const std::string answer = rawExchange(owner->socketPath(), requests[i]);
        const bool refused = answer.find(R"("accepted":false)") != std::string::npos;
        // The last two may find the connection gone before the refusal is read.
        if (i < 4) EXPECT_TRUE(refused) << requests[i] << " -> " << answer;
        else EXPECT_TRUE(refused || answer.empty()) << answer;
    }
    EXPECT_EQ(handled.load(), 0);
    // The holder still takes a real request afterwards.
    EXPECT_EQ(SingleInstance::handOver(folder, {"huxlo://u/1002", ""}, 20).status, Result::Status::Delivered);
    EXPECT_EQ(handled.load(), 1);
}

TEST(SingleInstanceTest, AHolderKilledWithSigkillLeavesNothingThatStopsTheNextClaim) {
    const std::string folder = freshFolder("killed");
    // What a killed client leaves: a socket file nobody listens on.
    const std::string socketPath = SingleInstance::socketPathForFolder(folder);
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(socketPath));

    // A holder of the lock that never listens: flock(1) holding it (as the process it runs), then killed.
    const std::string lockPath = folder + "/client.lock";
    std::vector<std::string> words = {"flock", "--no-fork", "-x", lockPath, "sleep", "600"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t holder = -1;
    ASSERT_EQ(::posix_spawnp(&holder, "flock", nullptr, nullptr, argv.data(), environ), 0);
    // Until it has the lock, a claim could still win; wait for the holder to hold it.
    std::unique_ptr<Owner> early;
    for (int i = 0; i < 200; ++i) {
        early = Owner::claim(folder, nullptr);
        if (!early) break;
        early.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(early) << "flock never took the lock";

    // Held but unanswered: a start tries for the time it is given, then says so.
    auto start = SingleInstance::claimOrHandOver(folder, {"huxlo://g/1", ""}, 5, 0.3);
    EXPECT_FALSE(start.owner);
    ASSERT_TRUE(start.handedOver);
    EXPECT_EQ(start.handedOver->status, Result::Status::NoOwner);

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    start = SingleInstance::claimOrHandOver(folder, {"huxlo://g/1", ""}, 5, 5);
    ASSERT_TRUE(start.owner) << start.failure;
    EXPECT_FALSE(start.handedOver);
    // The old socket file was replaced by one that answers.
    start.owner->startAccepting([](Handover, Owner::Reply reply) { reply(true, "took it"); });
    EXPECT_EQ(SingleInstance::handOver(folder, {}, 20).status, Result::Status::Delivered);
}

TEST(SingleInstanceTest, AFolderTooDeepForASocketAddressGetsOneInThePrivateRuntimeFolder) {
    const std::string shallow = freshFolder("shallow");
    EXPECT_EQ(SingleInstance::socketPathForFolder(shallow), shallow + "/client.sock");
    EXPECT_EQ(SingleInstance::socketPathForFolder(shallow + "/"), shallow + "/client.sock");

    const std::string deep = freshFolder(std::string(60, 'd') + "/" + std::string(60, 'e'));
    const std::string path = SingleInstance::socketPathForFolder(deep);
    ASSERT_FALSE(path.empty());
    EXPECT_LT(path.size(), sizeof(sockaddr_un{}.sun_path));
    EXPECT_EQ(path.rfind(deep, 0), std::string::npos);
    EXPECT_EQ(path, SingleInstance::socketPathForFolder(deep + "/"));
    EXPECT_NE(path, SingleInstance::socketPathForFolder(freshFolder(std::string(60, 'd') + "/" + std::string(60, 'f'))));
    struct stat info {};
    const std::string runtime = path.substr(0, path.rfind('/'));
    ASSERT_EQ(::lstat(runtime.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);

    // The whole round works there too.
    auto owner = Owner::claim(deep, nullptr);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->socketPath(), path);
    owner->startAccepting([](Handover handover, Owner::Reply reply) { reply(true, handover.openURL); });
    EXPECT_EQ(SingleInstance::handOver(deep, {"huxlo://g/7", ""}, 20).text, "huxlo://g/7");
    owner.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
