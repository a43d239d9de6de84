// The event log in the browser page: the same lines in the same file format, appended to a
// file of the page's in-memory file system with one write each. The page has no threads to
// map pages ahead of the writers, and its file system keeps nothing past the tab.
#include "sdk/EventLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

EventLog::EventLog(std::string path, uint64_t /*window*/, uint64_t /*ahead*/) : mPath(std::move(path)) {
    mFd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (mFd < 0) {
        mError = "cannot open " + mPath;
        return;
    }
    struct stat st {};
    if (::fstat(mFd, &st) == 0) mNext = uint64_t(st.st_size);
}

EventLog::~EventLog() {
    if (mFd >= 0) ::close(mFd);
}

void EventLog::append(std::string_view line) {
    if (mFd < 0) return;
    std::string text(line);
    for (char& c : text)
        if (c == '\n') c = ' ';
    text += '\n';
    if (::write(mFd, text.data(), text.size()) == ssize_t(text.size())) mNext += text.size();
}

EventLog::Read EventLog::readFrom(const std::string& path, uint64_t from, uint64_t to) {
    Read r;
    r.next = from;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return r;
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && std::min(uint64_t(st.st_size), to) > from) {
        text.resize(size_t(std::min(uint64_t(st.st_size), to) - from));
        if (::pread(fd, text.data(), text.size(), off_t(from)) != ssize_t(text.size())) text.clear();
    }
    ::close(fd);
    // Complete lines only; a file written here holds no NUL runs.
    size_t i = 0;
    for (size_t stop; (stop = text.find('\n', i)) != std::string::npos; i = stop + 1) {
        if (stop > i) r.lines.emplace_back(text, i, stop - i);
        r.next = from + stop + 1;
    }
    return r;
}

} // namespace km
