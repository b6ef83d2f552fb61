#include "Platform/System/FileWatcher.h"

#include <climits>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

FileWatcher::FileWatcher(std::vector<std::string> folders, Callback callback) : callback_(std::move(callback)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0 || wakeFd_ < 0) {
        if (fd_ >= 0) ::close(fd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
        fd_ = wakeFd_ = -1;
        return;
    }
    for (const auto& folder : folders) addFolder(folder);
    thread_ = std::thread([this] { run(); });
}

FileWatcher::~FileWatcher() {
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool FileWatcher::addFolder(const std::string& folder) {
    if (fd_ < 0) return false;
    return ::inotify_add_watch(fd_, folder.c_str(),
                               IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB) >= 0;
}

void FileWatcher::run() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        std::vector<std::string> names;
        for (;;) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len > 0) names.emplace_back(event->name);
                p += sizeof(inotify_event) + event->len;
            }
        }
        if (!names.empty() && callback_) callback_(names);
    }
}
