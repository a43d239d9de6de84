#pragma once
// An exact decimal amount of yuan. Kept as plain decimal text in the store ("0", "0.3",
// "12.35") and shown or sent with two decimals (toF2). There is deliberately no way to
// build one from a binary floating-point value except fromDouble, for the server's balance.
#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include <boost/multiprecision/cpp_int.hpp>

namespace km {

class Money {
public:
    Money() = default; // zero

    // Plain decimal text: an optional '-', digits, optionally '.' and more digits. Anything
    // else (spaces, '+', exponents, grouping, a bare '.', over-long text) gives nullopt.
    static std::optional<Money> parse(std::string_view text);
    // The amount the double's shortest round-trip text denotes, so 0.3 is exactly 0.3.
    // Not-a-number and infinities give nullopt.
    static std::optional<Money> fromDouble(double value);

    // Plain decimal text without trailing zeros or exponent; parse reads it back exactly.
    // Arithmetic keeps it within parse's length by rounding away digits far below a fen.
    std::string toString() const;
    // Exactly two decimals, rounded half away from zero ("0.01" for 0.005, "-0.01" for -0.005).
    std::string toF2() const;

    bool isNegative() const { return mUnits.sign() < 0; }
    bool isZero() const { return mUnits.is_zero(); }

    Money operator-() const;
    Money& operator+=(const Money& other);
    Money& operator-=(const Money& other);
    friend Money operator+(Money a, const Money& b) { return a += b; }
    friend Money operator-(Money a, const Money& b) { return a -= b; }
    friend bool operator==(const Money& a, const Money& b) { return a.compare(b) == 0; }
    friend std::strong_ordering operator<=>(const Money& a, const Money& b) { return a.compare(b) <=> 0; }

private:
    using Int = boost::multiprecision::cpp_int;
    Money(Int units, unsigned scale);
    int compare(const Money& other) const;
    void normalise();
    void fitText();

    Int mUnits;          // the amount is mUnits / 10^mScale
    unsigned mScale = 0; // no trailing zero digits are kept in mUnits below the point
};

} // namespace km
