#pragma once
// The base of every table row and the description of a row type's columns. A row type
// derives from TemplateBase and publishes its class name and its columns:
//
//   class BlockTemplate : public TemplateBase {
//   public:
//       static constexpr std::string_view CLASS_NAME = "BlockTemplate";
//       static std::span<const TemplateProperty<BlockTemplate>> properties() {
//           using P = TemplateProperty<BlockTemplate>;
//           static constexpr P list[] = {P::of<&BlockTemplate::Content>("Content")};
//           return list;
//       }
//       int Content = 0;
//   };
//
// Id is every row type's column already and is not listed again.
#include "tables/ReadValue.h"

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace km {

class TemplateBase {
public:
    std::uint32_t Id() const { return mId; }
    void setId(std::uint32_t id) { mId = id; }

private:
    std::uint32_t mId = 0;
};

template <class Row> class TemplateProperty {
public:
    // A public data member of Row filled from the column of the same name (any letter case).
    template <auto Member> static constexpr TemplateProperty of(std::string_view name) {
        using Field = std::remove_cvref_t<decltype(std::declval<Row&>().*Member)>;
        return TemplateProperty(
            name,
            [](Row& row, std::string_view cell) {
                if (auto v = ReadValue<Field>(cell)) row.*Member = std::move(*v);
            },
            [](const Row& row, const std::type_info& type, const void* value) {
                if constexpr (IS_PLAIN_VALUE<Field>) {
                    return type == typeid(Field) && row.*Member == *static_cast<const Field*>(value);
                } else {
                    return false;
                }
            });
    }

    static constexpr TemplateProperty id() {
        return TemplateProperty(
            "Id",
            [](Row& row, std::string_view cell) {
                if (auto v = ReadValue<std::uint32_t>(cell)) row.setId(*v);
            },
            [](const Row& row, const std::type_info& type, const void* value) {
                return type == typeid(std::uint32_t) && row.Id() == *static_cast<const std::uint32_t*>(value);
            });
    }

    std::string_view name() const { return mName; }
    void read(Row& row, std::string_view cell) const { mRead(row, cell); }
    // Same type and same value: an int never equals a long, a text property equals nothing.
    template <class V> bool holds(const Row& row, const V& value) const {
        return mHolds(row, typeid(V), &value);
    }

private:
    using ReadFn = void (*)(Row&, std::string_view);
    using HoldsFn = bool (*)(const Row&, const std::type_info&, const void*);

    constexpr TemplateProperty(std::string_view name, ReadFn read, HoldsFn holds)
        : mName(name), mRead(read), mHolds(holds) {}

    std::string_view mName;
    ReadFn mRead;
    HoldsFn mHolds;
};

template <class T>
concept TemplateRow = std::is_base_of_v<TemplateBase, T> && std::is_default_constructible_v<T> && requires {
    { T::CLASS_NAME } -> std::convertible_to<std::string_view>;
    { T::properties() } -> std::convertible_to<std::span<const TemplateProperty<T>>>;
};

} // namespace km
