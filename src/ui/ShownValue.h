#pragma once
// What a widget shows of a stored player value: one the game itself could have written. The
// store and what the economy reads are left alone; a row the game could not have written (of
// another type, a count below 0, a balance past what the reward list pays) is logged once per
// key, as a warning naming it. Main thread only.
#include "platform/money.h"

#include <string_view>

namespace km::ShownValue {

// `read` as the economy read the key: 0 or more on screen.
int count(std::string_view key, int read);
// `read` as the economy read the key: between 0 and the largest balance the reward list pays.
Money balance(std::string_view key, const Money& read);

// Every key may be logged again (a new process, or a test).
void forgetLogged();

} // namespace km::ShownValue
