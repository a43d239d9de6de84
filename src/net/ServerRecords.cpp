/*
 * Turns the records exchanged with the server into JSON and back, in two ways that must agree. One
 * way goes through an nlohmann tree, with `written` and `read` behind the `toJson` and `readJson`
 * overloads. The other skips the tree: `TextWriter` appends an answer's envelope straight to a
 * string, and `RecordSax` fills a record from parser events. Both ways visit a record through its
 * `members` overload, so a field added there reaches them together. A change to how one way treats
 * nulls, ranges or escapes has to be matched in the other.
 */
#include "net/ServerRecords.h"

#include "net/JsonRead.h"

#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace km {

using nlohmann::ordered_json;

std::string compactText(const ordered_json& j) {
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// Drops const from R, so one `members` overload takes a const record when writing and a mutable
// one when reading.
template <class R, class Record>
concept Is = std::same_as<std::remove_const_t<R>, Record>;

// Each record's members in sending order. Writing and reading walk the same list, so a
// member cannot be renamed or moved on one side only.
template <Is<LoginRequest> R, class Visit> void members(R& r, Visit&& visit) {
    visit("platform", r.platform);
    visit("openid", r.openid);
    visit("device_id", r.device_id);
    visit("token", r.token);
    visit("pl_name", r.pl_name);
    visit("pl_avatar_url", r.pl_avatar_url);
    visit("adid", r.adid);
    visit("country", r.country);
    visit("token_for_business", r.token_for_business);
    visit("master_pk_name", r.master_pk_name);
    visit("is_new", r.is_new);
}

// `moneyGiven` is left out of this list on purpose: it never travels, and `readJson` works it out
// afterwards.
template <Is<LoginResponse> R, class Visit> void members(R& r, Visit&& visit) {
    visit("package_name", r.package_name);
    visit("create_version", r.create_version);
    visit("pk_id", r.pk_id);
    visit("money", r.money);
    visit("create_time", r.create_time);
    visit("be_invited", r.be_invited);
    visit("share_monty_total", r.share_monty_total);
    visit("user_id", r.user_id);
    visit("extra", r.extra);
    visit("invite_code", r.invite_code);
    visit("m2s", r.m2s);
    visit("money_today", r.money_today);
    visit("update_version", r.update_version);
    visit("login_time", r.login_time);
    visit("status", r.status);
    visit("rv_count", r.rv_count);
    visit("adid", r.adid);
    visit("coin_today", r.coin_today);
    visit("cash_shared", r.cash_shared);
    visit("ratio", r.ratio);
    visit("coin", r.coin);
    visit("device_id", r.device_id);
    visit("name", r.name);
    visit("country", r.country);
    visit("share_wd_total", r.share_wd_total);
    visit("share_invite_num", r.share_invite_num);
    visit("avatar_url", r.avatar_url);
    visit("token_for_business", r.token_for_business);
    visit("be_invited_code", r.be_invited_code);
    visit("is_bind_wechat", r.is_bind_wechat);
    visit("wd_mode", r.wd_mode);
}

template <Is<SynRequest> R, class Visit> void members(R& r, Visit&& visit) {
    visit("coin", r.coin);
    visit("coin_today", r.coin_today);
    visit("money", r.money);
    visit("money_today", r.money_today);
    visit("rv_count", r.rv_count);
}

template <Is<SynResponse> R, class Visit> void members(R& r, Visit&& visit) {
    visit("package_name", r.package_name);
    visit("extra", r.extra);
    visit("money", r.money);
    visit("money_today", r.money_today);
    visit("coin_today", r.coin_today);
    visit("coin", r.coin);
}

template <Is<ConfigInfo> R, class Visit> void members(R& r, Visit&& visit) {
    visit("red_dialog_show", r.red_dialog_show);
    visit("close_dialog", r.close_dialog);
}

template <class Record> ordered_json written(const Record& r) {
    ordered_json j;
    // `ordered_json` keeps insertion order, so the order of the list becomes the order of the
    // text.
    members(r, [&](const char* key, const auto& value) { j[key] = value; });
    return j;
}

template <class Record> void read(const nlohmann::json& j, Record& r) {
    JsonRead::requireObject(j);
    members(r, [&](const char* key, auto& value) { JsonRead::field(j, key, value); });
}

// Text written straight from the record, the same characters compactText gives the tree:
// anything the plain forms below do not cover is left to nlohmann's own writer.
class TextWriter {
public:
    explicit TextWriter(std::string& out) : mOut(out) {}

    void key(const char* key) {
        // Each key but the first brings its own comma, so one writer serves exactly one object.
        if (!mFirst) mOut += ',';
        mFirst = false;
        mOut += '"';
        mOut += key; // the records' own names: plain ASCII
        mOut += "\":";
    }
    void value(const std::string& text) {
        // Read as unsigned so that UTF-8 bytes compare as 0x80 and up, not as negative numbers.
        // One quote, backslash, control or non-ASCII byte sends the whole text through the tree,
        // before anything has been appended.
        for (unsigned char c : text)
            if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return viaTree(ordered_json(text));
        mOut += '"';
        mOut += text;
        mOut += '"';
    }
    void value(int32_t v) { integer(v); }
    void value(int64_t v) { integer(v); }
    // Hand over a `std::string`, not a literal: a pointer would convert to bool sooner than to a
    // string, and print as true.
    void value(bool v) { mOut += v ? "true" : "false"; }
    void value(double v) {
        // Negative zero equals 0 too, so the sign bit is what keeps it out of the short form;
        // nlohmann writes it as -0.0.
        if (v == 0 && !std::signbit(v))
            mOut += "0.0";
        else
            viaTree(ordered_json(v));
    }
    void value(const std::vector<std::string>& list) {
        mOut += '[';
        for (size_t i = 0; i < list.size(); ++i) {
            if (i) mOut += ',';
            value(list[i]);
        }
        mOut += ']';
    }

private:
    void integer(int64_t v) {
        // The longest `int64_t`, -9223372036854775808, takes 20 characters, so the conversion
        // always fits and its error code needs no look.
        char buf[24];
        mOut.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    }
    void viaTree(const ordered_json& j) { mOut += compactText(j); }

    std::string& mOut;
    bool mFirst = true;
};

template <class Record> std::string envelopeOf(int code, const std::string& msg, const Record& r) {
    std::string out;
    out.reserve(1024);
    // Code 0 with message ok begins {"msg":"ok","code":0,"data":{ and the record's members follow.
    // The fixed pieces carry their own commas; only the data object relies on the writer's.
    out += "{\"msg\":";
    TextWriter(out).value(msg);
    out += ",\"code\":";
    TextWriter(out).value(int64_t(code));
    out += ",\"data\":{";
    TextWriter data(out);
    members(r, [&](const char* key, const auto& value) {
        data.key(key);
        data.value(value);
    });
    out += "}}";
    return out;
}

// One scalar a SAX reader met, or the start of an object or array (kNested).
struct Met {
    // The handlers below fill this by position, so the order of the fields matters. Only the one
    // matching `kind` means anything, and `s` points at the parser's own string, good only during
    // the callback.
    enum Kind { kNull, kBool, kSigned, kUnsigned, kFloat, kString, kNested } kind = kNull;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::string* s = nullptr;
};

// Whether `met` may be stored in `field` as JsonRead::field would from the tree.
template <class T> bool store(const Met& met, T& field) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (met.kind != Met::kString) return false;
        field = std::move(*met.s);
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (met.kind != Met::kBool) return false;
        field = met.b;
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        // A whole number is fine for a double: 3 arrives as kUnsigned and becomes 3.0.
        if (met.kind == Met::kSigned)
            field = double(met.i);
        else if (met.kind == Met::kUnsigned)
            field = double(met.u);
        else if (met.kind == Met::kFloat)
            field = met.d;
        else
            return false;
        return true;
    } else {
        // Lists have no reader here, so a record with a vector member, such as LoginResponse, does
        // not compile with `RecordSax`.
        static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>, "no reader for this type");
        // The parser reports integers without a minus sign as unsigned and negative ones as
        // signed, so both need a range check. For an `int32_t`, 3000000000 is refused because it
        // exceeds 2147483647; 1.0 is a float and is refused as well.
        if (met.kind == Met::kUnsigned) {
            if (met.u > uint64_t(std::numeric_limits<T>::max())) return false;
            field = T(met.u);
            return true;
        }
        if (met.kind != Met::kSigned) return false;
        if (met.i < std::numeric_limits<T>::min() || met.i > std::numeric_limits<T>::max()) return false;
        field = T(met.i);
        return true;
    }
}

// Reads a record's members from the text as the tree's readJson does, without the tree: the
// last of a repeated member counts, a null one keeps the default, unknown ones are skipped.
template <class Record> class RecordSax : public nlohmann::json_sax<nlohmann::json> {
public:
    static constexpr size_t kMost = 64;
    // Counted by visiting a blank record. Throwing during static initialisation ends the program,
    // rather than letting a longer record run past `mState`.
    inline static const size_t kMembers = [] {
        size_t n = 0;
        Record r;
        members(r, [&](const char*, auto&) { ++n; });
        if (n > kMost) throw std::logic_error("record with too many members");
        return n;
    }();
    // The views point at the string literals in `members`, which live as long as the program.
    inline static const std::vector<std::string_view> kNames = [] {
        std::vector<std::string_view> names;
        Record r;
        members(r, [&](const char* name, auto&) { names.emplace_back(name); });
        return names;
    }();

    bool finish(Record& out) {
        // Checked before anything is moved, so a member of the wrong type leaves `out` untouched.
        for (State st : mState)
            if (st == kWrong) return false;
        size_t i = 0;
        members(mRead, [&](const char*, auto& field) {
            // The outer visit finds a member that was set, the inner one walks `out` to the same
            // position. Absent and null members are passed over and keep what `out` held.
            if (mState[i++] == kSet) members(out, assignAt(i - 1, field));
        });
        return mDone;
    }

    bool null() override { return met({Met::kNull}); }
    bool boolean(bool v) override { return met({Met::kBool, v}); }
    bool number_integer(number_integer_t v) override { return met({Met::kSigned, false, v}); }
    bool number_unsigned(number_unsigned_t v) override { return met({Met::kUnsigned, false, 0, v}); }
    bool number_float(number_float_t v, const string_t&) override {
        return met({Met::kFloat, false, 0, 0, v});
    }
    bool string(string_t& v) override { return met({Met::kString, false, 0, 0, 0, &v}); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (mDepth == 0) {
            mDepth = 1;
            return true;
        }
        return nested();
    }
    bool key(string_t& k) override {
        // Keys inside nested values are ignored, so a "token" deeper down cannot land in the
        // record's own.
        if (mDepth != 1) return true;
        // `kMembers` stands for an unknown name, whose value is then skipped.
        mAt = kMembers;
        for (size_t i = 0; i < kMembers; ++i)
            if (kNames[i] == k) {
                mAt = i;
                break;
            }
        return true;
    }
    bool end_object() override {
        if (--mDepth == 0) mDone = true;
        return true;
    }
    bool start_array(std::size_t) override { return mDepth == 0 ? false : nested(); }
    bool end_array() override {
        --mDepth;
        return true;
    }
    // Returning false makes `sax_parse` return false instead of throwing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // kAbsent must stay first: the zero-filled `mState` relies on it.
    enum State { kAbsent, kNull, kSet, kWrong };

    template <class T> static auto assignAt(size_t at, T& from) {
        return [at, &from, i = size_t(0)](const char*, auto& to) mutable {
            // The visitor is instantiated for each member type, so the assignment is compiled only
            // where the types match.
            if constexpr (std::is_same_v<std::remove_reference_t<decltype(to)>, T>)
                if (i == at) to = std::move(from);
            ++i;
        };
    }

    bool nested() {
        // No member read this way can hold an object or array. Only the outermost one marks the
        // member; deeper ones just move the depth.
        if (mDepth == 1 && mAt < kMembers) mState[mAt] = kWrong;
        ++mDepth;
        return true;
    }
    bool met(const Met& m) {
        if (mDepth == 0) return false; // not an object
        if (mDepth != 1 || mAt >= kMembers) return true;
        if (m.kind == Met::kNull) {
            // Overwrites an earlier state: after {"token":"a","token":null} the "a" still sits in
            // `mRead` but is not handed over.
            mState[mAt] = kNull;
            return true;
        }
        size_t i = 0;
        members(mRead, [&](const char*, auto& field) {
            // A later repeat also replaces kWrong, so {"platform":"x","platform":2} reads as 2.
            if (i++ == mAt) mState[mAt] = store(m, field) ? kSet : kWrong;
        });
        return true;
    }

    Record mRead;
    State mState[kMost] = {};
    size_t mAt = kMembers;
    int mDepth = 0;
    bool mDone = false;
};

} // namespace

bool readJsonText(std::string_view text, LoginRequest& r) {
    RecordSax<LoginRequest> sax;
    // Text left over after the object also fails the parse, so `finish` runs only on a complete
    // document.
    if (!nlohmann::json::sax_parse(text, &sax)) return false;
    return sax.finish(r);
}

std::string envelopeText(int code, const std::string& msg, const LoginResponse& data) {
    return envelopeOf(code, msg, data);
}
std::string envelopeText(int code, const std::string& msg, const SynResponse& data) {
    return envelopeOf(code, msg, data);
}

ordered_json toJson(const LoginRequest& r) {
    return written(r);
}
void readJson(const nlohmann::json& j, LoginRequest& r) {
    read(j, r);
}

ordered_json toJson(const LoginResponse& r) {
    return written(r);
}
void readJson(const nlohmann::json& j, LoginResponse& r) {
    read(j, r);
    auto money = j.find("money");
    // Tells a sent 0 from no amount: {"money":0} gives true, while a missing or null money gives
    // false. It comes after `read`, which has already thrown if `j` is not an object.
    r.moneyGiven = money != j.end() && money->is_number();
}

ordered_json toJson(const SynRequest& r) {
    return written(r);
}
void readJson(const nlohmann::json& j, SynRequest& r) {
    read(j, r);
}

ordered_json toJson(const SynResponse& r) {
    return written(r);
}
// Nothing here notes whether money was sent, so in a fresh record a missing amount and a sent 0
// look alike.
void readJson(const nlohmann::json& j, SynResponse& r) {
    read(j, r);
}

ordered_json toJson(const ConfigInfo& r) {
    return written(r);
}
void readJson(const nlohmann::json& j, ConfigInfo& r) {
    read(j, r);
}

} // namespace km
