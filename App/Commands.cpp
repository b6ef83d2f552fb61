/*
 * Turns lines of text into calls on the application's lifecycle, its screen and its message
 * sending. A detached thread only reads and queues; run() then picks the command on the main
 * queue, so groups, store and screen are not touched from the reading thread. Each non-empty line
 * ends in one answer, which a script can wait for before it writes the next.
 */
#include "App/Commands.h"

#include "Classes/Controllers/Chat/HXComposedMessage.h"
#include "Classes/Model/HXGroup.h"
#include "Classes/Network/HXSendMessageOperation.h"
#include "Classes/Singletons/HXDataManager.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/UIKit/UIApplicationLifecycle.h"
#include "Platform/UIKit/UIScreenHost.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace HuxloCommands {

namespace {

void answer(const std::string& line) {
    std::printf("huxlo: %s\n", line.c_str());
    // Standard output into a pipe is block-buffered, so without the flush a waiting script would
    // not see the answer.
    std::fflush(stdout);
}

void quit() {
    UIApplicationLifecycle::shared().terminate();
    answer("ok quit");
    // Not fflush(nullptr): the reading thread holds the standard input's lock.
    std::fflush(stderr);
    // Ends the process without running static destructors, as the reading thread may still be
    // blocked in getline.
    std::_Exit(0);
}

void send(const std::string& groupId, const std::string& text) {
    auto group = HXGroup::groupWithId(groupId);
    if (!group) {
        // Not listed yet (the inbox is still loading): the group's own record is enough to send.
        group = HXGroup::fetchOrInsertWithId(groupId);
        if (group) {
            group->setGroupId(groupId);
            group->setChatId(groupId);
            HXDataManager::sharedInstance().save();
        }
    }
    if (!group) {
        answer("error no group " + groupId);
        return;
    }
    HXComposedMessage composer;
    composer.setText(text);
    if (!HXSendMessageOperation::spawnOperationWithMessageComposerForOwningObjectId(composer, group->objectID())) {
        answer("error nothing sent");
        return;
    }
    // The send operation was started; this says nothing about the message having reached the
    // service.
    answer("ok send " + text);
}

void run(const std::string& line) {
    auto& lifecycle = UIApplicationLifecycle::shared();
    if (line.rfind("send ", 0) == 0) {
        const std::string rest = line.substr(5);
        const size_t space = rest.find(' ');
        // "send 12 hi there" leaves "12 hi there" with the space at 2: id "12", text "hi there". A
        // missing id or an empty text gets the usage line.
        if (space == std::string::npos || space == 0 || space + 1 >= rest.size()) {
            answer("error usage: send <group id> <text>");
            return;
        }
        send(rest.substr(0, space), rest.substr(space + 1));
    } else if (line == "background") {
        lifecycle.enterBackground();
        answer("ok background");
    } else if (line == "foreground") {
        lifecycle.enterForeground();
        lifecycle.becomeActive();
        answer("ok foreground");
    } else if (line.rfind("tap ", 0) == 0) {
        double x = 0, y = 0;
        if (std::sscanf(line.c_str() + 4, "%lf %lf", &x, &y) != 2) {
            answer("error usage: tap <x> <y>");
            return;
        }
        // As a click in the window: laid out as the window would have drawn it first.
        UIScreenHost::shared().click({x, y});
        answer("ok " + line);
    } else if (line == "return") {
        if (!UIScreenHost::shared().keyReturn()) {
            answer("error nothing takes text");
            return;
        }
        answer("ok return");
    } else if (line.rfind("screenshot ", 0) == 0) {
        const std::string file = line.substr(11);
        // Draws first, so the file shows what earlier commands changed.
        UIScreenHost::shared().renderFrame();
        if (file.empty() || !UIScreenHost::shared().writePNG(file)) {
            answer("error the screen could not be written to " + file);
            return;
        }
        answer("ok " + line);
    } else if (line == "quit") {
        quit();
    } else if (!line.empty()) {
        answer("error unknown command " + line);
    }
}

}  // namespace

void startReadingStandardInput() {
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The line is captured by copy because the loop overwrites it with the next one.
            DispatchQueue::main()->async([line] { run(line); });
        }
        // End of input quits too, queued after the commands already read.
        DispatchQueue::main()->async([] { quit(); });
    }).detach();
}

}  // namespace HuxloCommands
