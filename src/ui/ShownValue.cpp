/*
 * Turns stored values into ones fit for display, and logs the odd ones without writing anything
 * back. Both entry points first test the row's type, then clamp the value the caller has read.
 * Warnings share one set of keys, so a key's first fault silences its later ones, whatever their
 * kind.
 */
#include "ui/ShownValue.h"

#include "economy/RewardManager.h"
#include "platform/log.h"
#include "platform/prefs.h"

#include <algorithm>
#include <climits>
#include <set>
#include <string>

namespace km::ShownValue {

namespace {

std::set<std::string, std::less<>>& logged() {
    static std::set<std::string, std::less<>> keys;
    return keys;
}

void warnOnce(std::string_view key, const std::string& what) {
    // emplace reports false for a key already in the set, which ends the repeat here.
    if (!logged().emplace(key).second) return;
    Log::warning("stored value " + std::string(key) + " " + what);
}

// Two different defaults both come back only when the row holds another type.
bool holdsAnotherTypeThanInt(PreferencesStore& p, std::string_view key) {
    // One default is not enough: a stored INT_MIN passes the first test, but the second read
    // returns INT_MIN again, not INT_MAX, so the row counts as an int.
    return p.hasKey(key) && p.getInt(key, INT_MIN) == INT_MIN && p.getInt(key, INT_MAX) == INT_MAX;
}

bool holdsAnotherTypeThanText(PreferencesStore& p, std::string_view key) {
    return p.hasKey(key) && p.getString(key, "\x01") == "\x01" && p.getString(key, "\x02") == "\x02";
}

// Enough of a long amount to recognise it in the log.
std::string shortened(const std::string& text) {
    constexpr size_t KEEP = 24;
    if (text.size() <= KEEP) return text;
    return text.substr(0, KEEP) + "... (" + std::to_string(text.size()) + " characters)";
}

} // namespace

int count(std::string_view key, int read) {
    PreferencesStore& p = Prefs::get();
    if (holdsAnotherTypeThanInt(p, key))
        warnOnce(key, "is not a whole number; shown as " + std::to_string(std::max(read, 0)));
    // A read of 7 stays 7; -3 is logged and shown as 0.
    if (read >= 0) return read;
    warnOnce(key, "is " + std::to_string(read) + ", below 0; shown as 0");
    return 0;
}

Money balance(std::string_view key, const Money& read) {
    PreferencesStore& p = Prefs::get();
    if (holdsAnotherTypeThanText(p, key)) warnOnce(key, "is not an amount of yuan; shown as " + read.toF2());
    if (read.isNegative()) {
        warnOnce(key, "is " + shortened(read.toString()) + ", below 0; shown as 0.00");
        return Money();
    }
    const Money most = RewardManager::largestBalance();
    // A balance equal to the limit passes unchanged; only a larger one is cut down to it.
    if (read > most) {
        warnOnce(key, "is " + shortened(read.toString()) + ", more than the reward list pays; shown as " +
                          most.toF2());
        return most;
    }
    return read;
}

void forgetLogged() {
    logged().clear();
}

} // namespace km::ShownValue
