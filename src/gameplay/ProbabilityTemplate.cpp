/*
 * Draws a number by weight: positive weights are laid end to end as cumulative bounds, and the
 * first bound that reaches a random draw decides. weights(), regions() and DRAWABLE_NUMBERS must
 * keep one order, since an index stands for the same number in all three.
 */
#include "gameplay/ProbabilityTemplate.h"

#include "platform/random.h"

namespace km {

std::span<const TemplateProperty<ProbabilityTemplate>> ProbabilityTemplate::properties() {
    using T = ProbabilityTemplate;
    using P = TemplateProperty<T>;
    static constexpr P LIST[] = {
        P::of<&T::Num>("Num"),         P::of<&T::Pro2>("Pro2"),       P::of<&T::Pro4>("Pro4"),
        P::of<&T::Pro8>("Pro8"),       P::of<&T::Pro16>("Pro16"),     P::of<&T::Pro32>("Pro32"),
        P::of<&T::Pro64>("Pro64"),     P::of<&T::Pro128>("Pro128"),   P::of<&T::Pro256>("Pro256"),
        P::of<&T::Pro512>("Pro512"),   P::of<&T::Pro1024>("Pro1024"), P::of<&T::Pro2048>("Pro2048"),
        P::of<&T::Pro4096>("Pro4096"),
    };
    return LIST;
}

std::array<std::int32_t, 12> ProbabilityTemplate::weights() const {
    return {Pro2, Pro4, Pro8, Pro16, Pro32, Pro64, Pro128, Pro256, Pro512, Pro1024, Pro2048, Pro4096};
}

std::array<std::int32_t*, 12> ProbabilityTemplate::regions() const {
    return {&Region2,   &Region4,   &Region8,   &Region16,   &Region32,   &Region64,
            &Region128, &Region256, &Region512, &Region1024, &Region2048, &Region4096};
}

// With Pro2 = 3, Pro8 = 2 and the rest 0, Region2 becomes 3, Region8 becomes 5, Region4 stays -1
// and AllRegion is 5. A draw of 3 then gives 2, and a draw of 4 gives 8.
void ProbabilityTemplate::Init() const {
    if (AllRegion >= 0) return;
    const auto w = weights();
    const auto r = regions();
    std::int64_t total = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i] <= 0) continue;
        // Twelve weights near INT32_MAX would overflow the running sum; stop adding shares
        // there rather than wrap into negative bounds.
        if (total + w[i] > INT32_MAX) break;
        total += w[i];
        *r[i] = std::int32_t(total);
    }
    AllRegion = std::int32_t(total);
}

int ProbabilityTemplate::GetValueByProbability() const {
    Init();
    const int draw = Random::range(0, AllRegion);
    const auto r = regions();
    for (std::size_t i = 0; i < r.size(); ++i) {
        // "At least the draw", so a draw on a bound belongs to the lower number.
        if (*r[i] != -1 && *r[i] >= draw) return DRAWABLE_NUMBERS[i];
    }
    // Reached when no bound was set, as in a row without a positive weight.
    return 2;
}

int ProbabilityTemplate::GetNumProbability(int value) const {
    const auto w = weights();
    for (std::size_t i = 0; i < DRAWABLE_NUMBERS.size(); ++i) {
        if (DRAWABLE_NUMBERS[i] == value) return w[i];
    }
    return -1;
}

} // namespace km
