// Money texts as the store hands them over: what parses prints back to the same amount, and
// its two-decimal form has exactly two decimals.
#include "FuzzSupport.h"

#include "platform/money.h"

#include <cstring>

using namespace km;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input = fuzz::text(data, size);
    if (auto m = Money::parse(input)) {
        auto back = Money::parse(m->toString());
        fuzz::require(back && *back == *m, "the plain text of an amount reads back exactly");
        std::string f2 = m->toF2();
        fuzz::require(f2.size() >= 4 && f2[f2.size() - 3] == '.', "two decimals after the point");
        Money sum = *m + *m;
        // Near parse's length limit sums round away fraction digits, or saturate, to stay
        // readable; any amount a balance can reach (a double's range) is far shorter and adds
        // exactly.
        fuzz::require(Money::parse(sum.toString()).has_value(), "a sum of readable amounts is readable");
        if (input.size() <= 330)
            fuzz::require(sum - *m == *m, "adding and taking away the same amount cancels");
        fuzz::require(m->isNegative() == (*m < Money()), "sign and order agree");
    }
    if (size >= sizeof(double)) {
        double d = 0;
        std::memcpy(&d, data, sizeof d);
        if (auto m = Money::fromDouble(d)) {
            auto back = Money::parse(m->toString());
            fuzz::require(back && *back == *m, "an amount from a double reads back exactly");
        }
    }
    return 0;
}
