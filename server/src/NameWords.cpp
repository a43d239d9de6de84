/*
 * Reads the two word lists and draws names from them. load fills both lists or throws, and choose
 * relies on that, since an empty list would make its `size() - 1` wrap.
 */
#include "NameWords.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace km::server {

NameWords NameWords::load(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the name words " + path);
    NameWords words;
    std::vector<std::string>* list = nullptr;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Files with CRLF line ends would otherwise leave a '\r' in each word and match no
        // heading.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line == "[first]") {
            list = &words.mFirst;
        } else if (line == "[second]") {
            list = &words.mSecond;
        } else if (!list || line.size() > 32 || line.find_first_of(" \t") != std::string::npos) {
            throw std::runtime_error("name words " + path + " line " + std::to_string(number) +
                                     ": not a word of a list");
        } else {
            list->push_back(line);
        }
    }
    if (words.mFirst.empty() || words.mSecond.empty())
        throw std::runtime_error("name words " + path + " need a [first] and a [second] list");
    return words;
}

std::string NameWords::choose(const std::string& unlike) const {
    // One generator a thread, so choose needs no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<size_t> a(0, mFirst.size() - 1), b(0, mSecond.size() - 1);
    // With one word in each list the product is 1, and the loop returns that name even if it
    // equals `unlike` instead of drawing forever.
    bool another = mFirst.size() * mSecond.size() > 1;
    for (;;) {
        std::string name = mFirst[a(rng)] + mSecond[b(rng)];
        if (name != unlike || !another) return name;
    }
}

} // namespace km::server
