/*
 * Tries once for an exclusive flock on the lock file and keeps the descriptor open, since the lock
 * lasts only as long as it does.
 */
#include "engine/native/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace km {

InstanceLock::InstanceLock(const std::string& dataDir) {
    std::string path = dataDir + "/korrimo.lock";
    mFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (mFd < 0) {
        mError = "cannot open " + path + ": " + std::strerror(errno);
        return;
    }
    if (::flock(mFd, LOCK_EX | LOCK_NB) == 0) {
        mHeld = true;
        return;
    }
    // EWOULDBLOCK means another open of the file has the lock; other codes are real errors.
    mHeldElsewhere = errno == EWOULDBLOCK;
    mError = mHeldElsewhere ? "held by another process"
                            : std::string("cannot lock ") + path + ": " + std::strerror(errno);
}

InstanceLock::~InstanceLock() {
    if (mFd >= 0) ::close(mFd); // closing drops the lock
}

} // namespace km
