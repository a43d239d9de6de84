#pragma once
// Loads tab-separated data tables into typed, shared, read-only rows. A row type's table is
// read once, at the first query for it, from "Templates/" + its class name in lower case
// without "template"; the rows (or the failure) are kept for the rest of the process.
// Main thread only.
#include "tables/TemplateBase.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace km {

// Rows by Id, iterated in file order, with where each came from for error lines.
template <class T> class TemplateMap {
public:
    using Row = std::shared_ptr<const T>;

    // False when the Id is taken already. `line` is the row's line in the file (1 = first).
    bool add(Row row, std::size_t line = 0) {
        if (!mIndex.emplace(row->Id(), mRows.size()).second) return false;
        mRows.push_back(std::move(row));
        mLines.push_back(line);
        return true;
    }
    // The file line of the row with that Id; 0 when unknown.
    std::size_t lineOf(std::uint32_t id) const {
        auto it = mIndex.find(id);
        return it == mIndex.end() ? 0 : mLines[it->second];
    }
    // The table's resource path and its header cells as written.
    const std::string& path() const { return mPath; }
    const std::vector<std::string>& header() const { return mHeader; }
    void setSource(std::string path, std::vector<std::string> header) {
        mPath = std::move(path);
        mHeader = std::move(header);
    }
    Row find(std::uint32_t id) const {
        auto it = mIndex.find(id);
        return it == mIndex.end() ? nullptr : mRows[it->second];
    }
    bool contains(std::uint32_t id) const { return mIndex.count(id) != 0; }
    // A cell whose text did not convert: its property kept the default.
    void markFailed(std::size_t line, std::size_t column) { mFailed.emplace_back(line, column); }
    bool cellFailed(std::size_t line, std::size_t column) const {
        return std::find(mFailed.begin(), mFailed.end(), std::pair{line, column}) != mFailed.end();
    }
    std::size_t size() const { return mRows.size(); }
    bool empty() const { return mRows.empty(); }
    auto begin() const { return mRows.begin(); }
    auto end() const { return mRows.end(); }

private:
    std::vector<Row> mRows;
    std::vector<std::size_t> mLines;
    std::unordered_map<std::uint32_t, std::size_t> mIndex;
    std::string mPath;
    std::vector<std::string> mHeader;
    std::vector<std::pair<std::size_t, std::size_t>> mFailed; // line, column
};

class TemplateMgr {
public:
    static constexpr std::string_view TABLE_PATH = "Templates/";
    static constexpr std::array<char, 2> SEPARATORS{',', '\n'};

    static TemplateMgr& Instance();

    // Tests and tools may keep a loader of their own; the game uses Instance().
    TemplateMgr() = default;
    TemplateMgr(const TemplateMgr&) = delete;
    TemplateMgr& operator=(const TemplateMgr&) = delete;

    // Null when the table could not be loaded.
    template <TemplateRow T> const TemplateMap<T>* GetTemplates() {
        auto it = mAllTemplates.find(std::type_index(typeid(T)));
        if (it == mAllTemplates.end()) {
            it = mAllTemplates
                     .emplace(std::type_index(typeid(T)), LoadTemplateDatas<T>(fileNameFor(T::CLASS_NAME)))
                     .first;
        }
        return static_cast<const TemplateMap<T>*>(it->second.get());
    }

    // A fresh list in file order; empty when the table could not be loaded.
    template <TemplateRow T> std::vector<std::shared_ptr<const T>> GetTemplateList() {
        const TemplateMap<T>* map = GetTemplates<T>();
        if (!map) return {};
        return {map->begin(), map->end()};
    }

    // Throws std::out_of_range when the table has no row with that Id.
    template <TemplateRow T> std::shared_ptr<const T> GetTemplateById(std::uint32_t Id) {
        const TemplateMap<T>* map = GetTemplates<T>();
        if (auto row = map ? map->find(Id) : nullptr) return row;
        throw std::out_of_range(std::string(TABLE_PATH) + fileNameFor(T::CLASS_NAME) +
                                " has no row with Id " + std::to_string(Id));
    }

    // The first row, in file order, whose property named exactly propName holds a value of
    // V's type equal to value; null if none.
    template <TemplateRow T, class V>
    std::shared_ptr<const T> GetTemplateByPropValue(std::string_view propName, const V& value) {
        const TemplateMap<T>* map = GetTemplates<T>();
        const TemplateProperty<T>* property = findProperty<T>(propName);
        if (!map || !property) return nullptr;
        for (const auto& row : *map) {
            if (property->holds(*row, value)) return row;
        }
        return nullptr;
    }

    // "km::BlockTemplate" -> "block".
    static std::string fileNameFor(std::string_view typeName);

    // Forgets every table so the next query reads its resource again; for tests and tools
    // that swap the assets. Rows already handed out stay valid.
    void clear() { mAllTemplates.clear(); }

private:
    template <TemplateRow T>
    std::shared_ptr<const TemplateMap<T>> LoadTemplateDatas(const std::string& fileName) {
        std::string path = std::string(TABLE_PATH) + fileName;
        if (!readLines(path)) return nullptr;
        return SetTemplatesValue<T>(mlsData, path);
    }

    template <TemplateRow T>
    std::shared_ptr<const TemplateMap<T>>
    SetTemplatesValue(const std::vector<std::vector<std::string>>& lsData, const std::string& path) {
        if (lsData.empty()) {
            logNoHeader(path);
            return nullptr;
        }
        const TemplateProperty<T> idProperty = TemplateProperty<T>::id();
        std::vector<const TemplateProperty<T>*> properties{&idProperty};
        for (const auto& p : T::properties())
            properties.push_back(&p);
        std::vector<std::string_view> names;
        for (const auto* p : properties)
            names.push_back(p->name());
        const std::vector<int> columns = columnsOf(lsData.front(), names);

        auto map = std::make_shared<TemplateMap<T>>();
        map->setSource(path, lsData.front());
        std::size_t fileLine = 0;
        try {
            // The header and the line under it (types, notes) are not rows.
            for (std::size_t line = 2; line < lsData.size(); ++line) {
                const std::vector<std::string>& cells = lsData[line];
                fileLine = mLineNumbers[line];
                auto row = std::make_shared<T>();
                for (std::size_t i = 0; i < properties.size(); ++i) {
                    int column = columns[i];
                    if (column >= 0 && std::size_t(column) < cells.size()) {
                        bool failed = false;
                        {
                            cell::WhereScope where(
                                {path, fileLine, std::size_t(column) + 1, lsData.front()[column], &failed});
                            properties[i]->read(*row, cells[column]);
                        }
                        if (failed) map->markFailed(fileLine, std::size_t(column) + 1);
                    }
                }
                if (!map->add(row, fileLine)) {
                    logDuplicateId(path, fileLine, columns[0], row->Id(), map->lineOf(row->Id()));
                    return nullptr;
                }
            }
        } catch (const std::exception& e) {
            logBuildFailure(path, fileLine, e.what());
            return nullptr;
        }
        return map;
    }

    template <TemplateRow T> static const TemplateProperty<T>* findProperty(std::string_view name) {
        static const TemplateProperty<T> idProperty = TemplateProperty<T>::id();
        if (name == idProperty.name()) return &idProperty;
        for (const auto& p : T::properties()) {
            if (p.name() == name) return &p;
        }
        return nullptr;
    }

    // Cuts the table at `path` into mlsData; false, with the error line, when it is missing.
    bool readLines(const std::string& path);
    // Column index for each property name (leftmost match, any letter case), or -1.
    static std::vector<int> columnsOf(const std::vector<std::string>& header,
                                      const std::vector<std::string_view>& names);
    static void logNoHeader(const std::string& path);
    static void logDuplicateId(const std::string& path, std::size_t line, int column, std::uint32_t id,
                               std::size_t firstLine);
    static void logBuildFailure(const std::string& path, std::size_t line, const char* message);

    std::unordered_map<std::type_index, std::shared_ptr<const void>> mAllTemplates;
    std::vector<std::vector<std::string>> mlsData; // scratch of the load in progress
    std::vector<std::size_t> mLineNumbers;         // file line of each entry of mlsData
};

} // namespace km
