#pragma once
#include <array>
#include <cstdio>
#include <string>

namespace km::test {

struct CliResult {
    int status = -1;
    std::string out;
};

// Runs korrimo-cli with a shell-quoted argument string; stderr is discarded unless redirected.
inline CliResult runCli(const std::string& args) {
    CliResult r;
    std::string cmd = std::string(KORRIMO_CLI) + " " + args;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace km::test
