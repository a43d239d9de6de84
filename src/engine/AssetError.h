#pragma once
// A failure caused by one asset: the message as the thrower words it, and the asset's path
// so that whoever catches it can say which file to look at.
#include <stdexcept>
#include <string>

namespace km {

class AssetError : public std::runtime_error {
public:
    explicit AssetError(const std::string& message, std::string path = {})
        : std::runtime_error(message), mPath(std::move(path)) {}
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

} // namespace km
