#include <cstdio>

int main() {
    std::puts("korrimo-cli");
    return 0;
}
