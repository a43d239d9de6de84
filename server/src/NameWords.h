#pragma once
// The two word lists a player's shown name is made of (assets/Names/words): a name is one
// first word and one second word, written together. Immutable once loaded; any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace km::server {

class NameWords {
public:
    // Throws std::runtime_error naming the file when it does not read or a list is empty.
    static NameWords load(const std::string& path);

    const std::vector<std::string>& first() const { return mFirst; }
    const std::vector<std::string>& second() const { return mSecond; }
    // A name from two random words, never `unlike` when another exists.
    std::string choose(const std::string& unlike = {}) const;

private:
    std::vector<std::string> mFirst, mSecond;
};

} // namespace km::server
