#pragma once
// One running game per data folder: an exclusive lock on a file there, held for the life of
// this object and released by the system if the process dies. POSIX only.
#include <string>

namespace km {

class InstanceLock {
public:
    // Does not block: check held() afterwards. Creates the lock file when missing.
    explicit InstanceLock(const std::string& dataDir);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return mHeld; }
    // Why the lock is not held: another holder, or an error opening the file.
    const std::string& error() const { return mError; }
    bool heldElsewhere() const { return mHeldElsewhere; }

private:
    int mFd = -1;
    bool mHeld = false;
    bool mHeldElsewhere = false;
    std::string mError;
};

} // namespace km
