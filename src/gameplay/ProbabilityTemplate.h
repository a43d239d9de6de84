#pragma once
// One row of the probability table: the weights of the next numbers while the highest
// number on the board is Num.
#include "tables/TemplateBase.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace km {

class ProbabilityTemplate : public TemplateBase {
public:
    static constexpr std::string_view CLASS_NAME = "ProbabilityTemplate";
    static std::span<const TemplateProperty<ProbabilityTemplate>> properties();

    // The twelve numbers a draw can give, in the order their shares are laid out.
    static constexpr std::array<int, 12> DRAWABLE_NUMBERS{2,   4,   8,   16,   32,   64,
                                                          128, 256, 512, 1024, 2048, 4096};

    std::int32_t Num = 0;

    // Cumulative upper bound of each number's share; -1 until Init() and for numbers never
    // drawn. Written once, at the first draw, on a row that is otherwise read-only.
    mutable std::int32_t Region2 = -1, Region4 = -1, Region8 = -1, Region16 = -1, Region32 = -1,
                         Region64 = -1, Region128 = -1, Region256 = -1, Region512 = -1, Region1024 = -1,
                         Region2048 = -1, Region4096 = -1;
    // Sum of the positive weights; -1 until Init().
    mutable std::int32_t AllRegion = -1;

    // Relative weight of each number; 0 or less means never.
    std::int32_t Pro2 = 0, Pro4 = 0, Pro8 = 0, Pro16 = 0, Pro32 = 0, Pro64 = 0, Pro128 = 0, Pro256 = 0,
                 Pro512 = 0, Pro1024 = 0, Pro2048 = 0, Pro4096 = 0;

    // Computes the regions once; later calls keep them even if a weight changed.
    void Init() const;
    // Draws through km::Random.
    int GetValueByProbability() const;
    // Pro<value>, or -1 when value is not one of the drawable numbers.
    int GetNumProbability(int value) const;

private:
    std::array<std::int32_t, 12> weights() const;
    std::array<std::int32_t*, 12> regions() const;
};

} // namespace km
