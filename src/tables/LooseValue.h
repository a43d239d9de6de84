#pragma once
// A loose tree of untyped containers whose leaves are texts: what the JSON bridge reads and
// writes. Numbers and flags given to it are kept as their text form.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace km {

class LooseValue {
public:
    using List = std::vector<LooseValue>;
    using Table = std::map<std::string, LooseValue, std::less<>>;

    LooseValue() = default; // null
    LooseValue(std::nullptr_t) {}
    LooseValue(std::string text) : mValue(std::move(text)) {}
    LooseValue(std::string_view text) : mValue(std::string(text)) {}
    LooseValue(const char* text) : mValue(std::string(text)) {}
    LooseValue(bool flag) : mValue(std::string(flag ? "True" : "False")) {}
    template <class N>
    requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool> && !std::is_same_v<N, char>)
        LooseValue(N number)
        : mValue(textOf(number)) {}
    LooseValue(List list) : mValue(std::move(list)) {}
    LooseValue(Table table) : mValue(std::move(table)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(mValue); }
    const std::string* text() const { return std::get_if<std::string>(&mValue); }
    const List* list() const { return std::get_if<List>(&mValue); }
    const Table* table() const { return std::get_if<Table>(&mValue); }
    List* list() { return std::get_if<List>(&mValue); }
    Table* table() { return std::get_if<Table>(&mValue); }

    friend bool operator==(const LooseValue& a, const LooseValue& b) { return a.mValue == b.mValue; }

    // Integers as their digits; fractions with at most 15 significant digits ("0.1", "1E+20").
    static std::string textOf(double number);
    template <class I>
    requires std::is_integral_v<I>
    static std::string textOf(I number) { return std::to_string(number); }
    static std::string textOf(float number) { return textOf(double(number)); }
    static std::string textOf(long double number) { return textOf(double(number)); }

private:
    std::variant<std::monostate, std::string, List, Table> mValue;
};

} // namespace km
