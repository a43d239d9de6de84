#pragma once
// Conversion of one table cell to the type of the property it fills. A cell that does not
// convert writes the reason to the plain log and gives nullopt, so the property keeps its
// default; types the tables have no text form for give nullopt without a line.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace km {

class Money;

// Enumerations read by name opt in with an EnumNames<E> that provides
//   static std::span<const std::pair<std::string_view, E>> names();
// Without it only the member's number is accepted.
template <class E> struct EnumNames {};

namespace cell {

std::string_view trim(std::string_view text);
// A failure goes to the plain log; while a table loader has said which cell it reads, it is
// an error line that names the file, the line and the column.
void logFailure(std::string_view message);

struct Where {
    std::string_view file;
    std::size_t line = 0;   // 1 = the file's first line
    std::size_t column = 0; // 1 = the first cell
    std::string_view name;  // the column's header cell
    bool* failed = nullptr; // set when the cell's conversion failed
};
class WhereScope {
public:
    explicit WhereScope(const Where& where);
    ~WhereScope();
    WhereScope(const WhereScope&) = delete;
    WhereScope& operator=(const WhereScope&) = delete;

private:
    const Where* mOuter;
    Where mWhere;
};

std::optional<bool> readBool(std::string_view text);
std::optional<long long> readSigned(std::string_view text, long long min, long long max,
                                    std::string_view typeName);
std::optional<unsigned long long> readUnsigned(std::string_view text, unsigned long long max,
                                               std::string_view typeName);
std::optional<float> readSingle(std::string_view text);
std::optional<double> readDouble(std::string_view text);
bool readDecimal(std::string_view text, Money& out); // Money stays incomplete here
std::optional<char> readChar(std::string_view text);
void logUnknownEnumName(std::string_view text);

// As the overflow message names it.
template <class I> constexpr std::string_view integerTypeName() {
    constexpr bool SIGNED = std::is_signed_v<I>;
    switch (sizeof(I)) {
    case 1:
        return SIGNED ? "a signed byte" : "an unsigned byte";
    case 2:
        return SIGNED ? "an Int16" : "a UInt16";
    case 4:
        return SIGNED ? "an Int32" : "a UInt32";
    default:
        return SIGNED ? "an Int64" : "a UInt64";
    }
}

template <class I> std::optional<I> readInteger(std::string_view text) {
    if constexpr (std::is_signed_v<I>) {
        auto v = readSigned(text, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                            integerTypeName<I>());
        return v ? std::optional<I>(I(*v)) : std::nullopt;
    } else {
        auto v = readUnsigned(text, std::numeric_limits<I>::max(), integerTypeName<I>());
        return v ? std::optional<I>(I(*v)) : std::nullopt;
    }
}

template <class E> std::optional<E> readEnum(std::string_view text) {
    using U = std::underlying_type_t<E>;
    std::string_view t = trim(text);
    if (!t.empty() && (t.front() == '-' || t.front() == '+' || (t.front() >= '0' && t.front() <= '9'))) {
        auto n = readInteger<U>(t);
        return n ? std::optional<E>(E(*n)) : std::nullopt;
    }
    if constexpr (requires { EnumNames<E>::names(); }) {
        for (const auto& [name, value] : EnumNames<E>::names()) {
            if (name == t) return value;
        }
    }
    logUnknownEnumName(text);
    return std::nullopt;
}

template <class V>
inline constexpr bool IS_TABLE_INTEGER =
    std::is_integral_v<V> && !std::is_same_v<V, bool> && !std::is_same_v<V, char> &&
    !std::is_same_v<V, wchar_t> && !std::is_same_v<V, char8_t> && !std::is_same_v<V, char16_t> &&
    !std::is_same_v<V, char32_t>;

} // namespace cell

// Types whose properties can be matched by value (numbers, flags, enumerations, decimals).
template <class V>
inline constexpr bool IS_PLAIN_VALUE =
    std::is_arithmetic_v<V> || std::is_enum_v<V> || std::is_same_v<V, Money>;

template <class V> std::optional<V> ReadValue(std::string_view str) {
    if constexpr (std::is_same_v<V, bool>) {
        return cell::readBool(str);
    } else if constexpr (cell::IS_TABLE_INTEGER<V>) {
        return cell::readInteger<V>(str);
    } else if constexpr (std::is_same_v<V, float>) {
        return cell::readSingle(str);
    } else if constexpr (std::is_same_v<V, double>) {
        return cell::readDouble(str);
    } else if constexpr (std::is_same_v<V, Money>) {
        V value;
        if (!cell::readDecimal(str, value)) return std::nullopt;
        return value;
    } else if constexpr (std::is_same_v<V, std::string>) {
        return std::string(str);
    } else if constexpr (std::is_enum_v<V>) {
        return cell::readEnum<V>(str);
    } else if constexpr (std::is_same_v<V, char>) {
        return cell::readChar(str);
    } else {
        return std::nullopt;
    }
}

} // namespace km
