// The tables and the reward list that ship in assets/: complete, loadable and sane.
#include "engine/Math.h"
#include "gameplay/BlockTemplate.h"
#include "gameplay/ProbabilityTemplate.h"
#include "platform/log.h"
#include "platform/money.h"
#include "platform/random.h"
#include "platform/resources.h"
#include "tables/JsonForLink.h"
#include "tables/TemplateMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <map>
#include <set>

namespace km {
namespace {

// Collects what is logged while a test loads its tables, so a test can demand that loading was
// silent. The previous sink is put back afterwards because mLog dies with the fixture.
class ShippedTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPreviousSink = Log::sink();
        Log::setSink(&mLog);
    }
    void TearDown() override { Log::setSink(mPreviousSink); }

    TemplateMgr mMgr; // our own, so no test fixture table can stand in for the shipped one
    RecordingLogSink mLog;
    LogSink* mPreviousSink = nullptr;
};

// Relative luminance as WCAG defines it: 0 for black, 1 for white, with green weighing most.
double luminance(const Color& c) {
    auto channel = [](float v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The WCAG contrast ratio, the same in either argument order. It runs from 1 for equal luminance
// to 1.05 / 0.05 = 21 for black on white.
double contrast(const Color& a, const Color& b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(ShippedTablesTest, EveryNumberHasAReadableBlock) {
    auto rows = mMgr.GetTemplateList<BlockTemplate>();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(mLog.lines.empty()) << mLog.lines.front().text;
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows.front()->Content, 2); // the block list's first row

    std::set<std::string> backgrounds;
    for (int e = 1; e <= 30; ++e) {
        // From 2 to 1073741824, the largest power of two an int holds.
        const int number = 1 << e;
        auto row = mMgr.GetTemplateByPropValue<BlockTemplate>("Content", number);
        ASSERT_NE(row, nullptr) << number;
        Color bg, text;
        ASSERT_TRUE(Color::parseHtml("#" + row->BgColor, bg)) << number;
        ASSERT_TRUE(Color::parseHtml("#" + row->TextColor, text)) << number;
        // Six digits leave no room for an alpha pair, so the contrast below is that of an opaque
        // background.
        EXPECT_EQ(row->BgColor.size(), 6u) << number;
        EXPECT_EQ(bg.a, 1.0f) << number;
        // 4.5 is the WCAG AA minimum for normal-sized text.
        EXPECT_GE(contrast(bg, text), 4.5) << number << " " << row->BgColor << " on " << row->TextColor;
        EXPECT_GT(row->TextSize, 0) << number;
        backgrounds.insert(row->BgColor);
    }
    // The set drops repeats, so 30 entries mean no two numbers share a background.
    EXPECT_EQ(backgrounds.size(), 30u);
}

// ---- colour differences as a player sees them ----

struct Lab {
    double L, a, b;
};

// Undoes the sRGB transfer curve for a channel from 0 to 1. The knee differs slightly from the one
// in luminance, but 8-bit channels give the same result: 10/255 lies below both and 11/255 above
// both.
double linear(float v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// sRGB (D65) to CIELAB, from linear RGB.
Lab labOf(const std::array<double, 3>& rgb) {
    // Each row's sum is the matching white value used below (0.95047, 1, 1.08883), so white comes
    // out as 1, 1, 1 and gets a and b of 0.
    const double X = 0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2];
    const double Y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
    const double Z = 0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2];
    // The straight piece replaces the cube root near zero, where that is infinitely steep. f(0) is
    // 16/116, which makes L exactly 0 for black.
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    const double fx = f(X / 0.95047), fy = f(Y), fz = f(Z / 1.08883);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// Machado, Oliveira and Fernandes (2009), severity 1, on linear RGB.
using Matrix = std::array<std::array<double, 3>, 3>;
const Matrix NORMAL{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
// The rows of this matrix and the next sum to 1 within rounding, so greys stay as they are and
// only colour differences shrink.
const Matrix DEUTERANOPIA{
    {{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}}};
const Matrix PROTANOPIA{
    {{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}}};

// How the colour looks to the eye that m describes. The matrix must be applied to linear light, so
// the channels are linearised first.
Lab seenAs(const Color& c, const Matrix& m) {
    const std::array<double, 3> rgb{linear(c.r), linear(c.g), linear(c.b)};
    std::array<double, 3> out{};
    // Negative coefficients can leave the displayable range: pure blue gives a red of -0.227968
    // for a deuteranope, which becomes 0.
    for (size_t i = 0; i < 3; ++i)
        out[i] = std::clamp(m[i][0] * rgb[0] + m[i][1] * rgb[1] + m[i][2] * rgb[2], 0.0, 1.0);
    return labOf(out);
}

// CIEDE2000 (Sharma, Wu and Dalal 2005), kL = kC = kH = 1.
double deltaE2000(const Lab& x, const Lab& y) {
    constexpr double PI = 3.14159265358979323846;
    auto rad = [](double d) { return d * PI / 180; };
    auto deg = [](double r) { return r * 180 / PI; };
    // Mean chroma to the seventh power. It makes g go from 0.5 for greys towards 0 for strong
    // colours, stretching a where chroma is low.
    const double c7 = std::pow((std::hypot(x.a, x.b) + std::hypot(y.a, y.b)) / 2, 7);
    const double g = 0.5 * (1 - std::sqrt(c7 / (c7 + std::pow(25.0, 7))));
    const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
    const double c1 = std::hypot(a1, x.b), c2 = std::hypot(a2, y.b);
    // Hue in degrees from 0 up to 360. A grey has none and gets 0, which the mean hue below relies
    // on.
    auto hueOf = [&](double b, double a) {
        return (a == 0 && b == 0) ? 0.0 : std::fmod(deg(std::atan2(b, a)) + 360, 360);
    };
    const double h1 = hueOf(x.b, a1), h2 = hueOf(y.b, a2);
    double dh = 0;
    if (c1 * c2 != 0) {
        dh = h2 - h1;
        // Takes the short way round the circle: from 350 to 10 the raw difference is -340, which
        // becomes 20.
        if (dh > 180) dh -= 360;
        if (dh < -180) dh += 360;
    }
    const double dL = y.L - x.L, dC = c2 - c1, dH = 2 * std::sqrt(c1 * c2) * std::sin(rad(dh / 2));
    const double L = (x.L + y.L) / 2, C = (c1 + c2) / 2;
    // If either colour is grey its hue is 0, so the sum is simply the other one's hue and must not
    // be halved.
    double H = h1 + h2;
    if (c1 * c2 != 0) {
        // Hues more than 180 apart are averaged across 0: 350 and 10 give (360 - 360) / 2 = 0, not
        // 180 on the opposite side.
        if (std::fabs(h1 - h2) <= 180)
            H = (h1 + h2) / 2;
        else
            H = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos(rad(H - 30)) + 0.24 * std::cos(rad(2 * H)) +
                     0.32 * std::cos(rad(3 * H + 6)) - 0.20 * std::cos(rad(4 * H - 63));
    const double rc = 2 * std::sqrt(std::pow(C, 7) / (std::pow(C, 7) + std::pow(25.0, 7)));
    // A correction for blues, strongest at a mean hue of 275 and fading quickly away from it. It
    // couples the chroma and hue terms in the last sum.
    const double rt = -std::sin(rad(2 * 30 * std::exp(-std::pow((H - 275) / 25, 2)))) * rc;
    // Equals 1 at L 50 and grows towards both ends, so the same lightness step counts for less in
    // very dark or very light colours.
    const double sl = 1 + 0.015 * (L - 50) * (L - 50) / std::sqrt(20 + (L - 50) * (L - 50));
    const double sc = 1 + 0.045 * C, sh = 1 + 0.015 * C * t;
    return std::sqrt(std::pow(dL / sl, 2) + std::pow(dC / sc, 2) + std::pow(dH / sh, 2) +
                     rt * (dC / sc) * (dH / sh));
}

// Takes hex digits without the leading #, as the block table stores them.
Color hexColour(const std::string& hex) {
    Color c;
    Color::parseHtml("#" + hex, c);
    return c;
}

TEST(ColourDifferenceTest, MeasuresAsPublished) {
    // Sharma, Wu and Dalal's test pairs 1, 17 and 34.
    EXPECT_NEAR(deltaE2000({50, 2.6772, -79.7751}, {50, 0, -82.7485}), 2.0425, 1e-4);
    // The hues are 0 and about 332 degrees, so this pair goes through the wrap-around in both the
    // hue difference and the mean hue.
    EXPECT_NEAR(deltaE2000({50, 2.5, 0}, {73, 25, -18}), 27.1492, 1e-4);
    EXPECT_NEAR(deltaE2000({2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}), 0.9082, 1e-4);
    EXPECT_NEAR(deltaE2000({60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}), 1.2644, 1e-4);
    // sRGB white is L 100, a and b 0; a full deuteranope sees pure red and green alike dim.
    Lab white = seenAs(hexColour("FFFFFF"), NORMAL);
    EXPECT_NEAR(white.L, 100, 0.01);
    EXPECT_NEAR(white.a, 0, 0.01);
    EXPECT_NEAR(white.b, 0, 0.01);
    EXPECT_LT(
        deltaE2000(seenAs(hexColour("FF0000"), DEUTERANOPIA), seenAs(hexColour("807000"), DEUTERANOPIA)),
        deltaE2000(seenAs(hexColour("FF0000"), NORMAL), seenAs(hexColour("807000"), NORMAL)));
}

// Numbers up to three doublings apart are the ones a player must tell apart to see a merge
// coming; any two must at least not be taken for each other.
TEST_F(ShippedTablesTest, BlocksDifferForEveryEyeAndStayWarm) {
    // Kept in order of size: index i holds 2 to the power i + 1, so j - i below is the number of
    // doublings between two blocks.
    std::vector<std::pair<int, Color>> blocks;
    for (int e = 1; e <= 30; ++e) {
        auto row = mMgr.GetTemplateByPropValue<BlockTemplate>("Content", 1 << e);
        ASSERT_NE(row, nullptr);
        blocks.emplace_back(1 << e, hexColour(row->BgColor));
    }
    // near is the least difference within three doublings, any the weaker limit that holds for all
    // pairs.
    const struct {
        const char* eye;
        const Matrix* m;
        double near, any;
    } eyes[] = {
        {"normal", &NORMAL, 12, 5}, {"deuteranopia", &DEUTERANOPIA, 8, 5}, {"protanopia", &PROTANOPIA, 8, 5}};
    for (const auto& eye : eyes) {
        // These minima serve only the printed summary, which shows how much room the colours have
        // above the limits.
        double nearest = 1e9, anyPair = 1e9;
        for (size_t i = 0; i < blocks.size(); ++i)
            for (size_t j = i + 1; j < blocks.size(); ++j) {
                const double d =
                    deltaE2000(seenAs(blocks[i].second, *eye.m), seenAs(blocks[j].second, *eye.m));
                const std::string pair =
                    std::to_string(blocks[i].first) + " and " + std::to_string(blocks[j].first);
                // 2 and 16 are three doublings apart and need the larger difference; 2 and 32 only
                // the smaller one.
                if (j - i <= 3) {
                    EXPECT_GE(d, eye.near) << eye.eye << ": " << pair;
                    nearest = std::min(nearest, d);
                }
                EXPECT_GE(d, eye.any) << eye.eye << ": " << pair;
                anyPair = std::min(anyPair, d);
            }
        std::cout << eye.eye << ": least difference " << nearest << " within three doublings, " << anyPair
                  << " between any two\n";
    }
    // Warm: every band of six rows keeps to reds, oranges, yellows and pinks (CIELAB hue 315 to
    // 100 degrees through 0).
    for (size_t band = 0; band < blocks.size() / 6; ++band) {
        double lowest = 1e9, highest = -1e9;
        for (size_t k = band * 6; k < band * 6 + 6; ++k) {
            const Lab lab = seenAs(blocks[k].second, NORMAL);
            // With negative angles the warm range is one unbroken stretch, -45 to 100, and 315
            // degrees appears as -45.
            double hue = std::atan2(lab.b, lab.a) * 180 / 3.14159265358979323846; // -180 to 180
            EXPECT_TRUE(hue >= -45 && hue <= 100) << blocks[k].first << " has hue " << hue;
            lowest = std::min(lowest, hue);
            highest = std::max(highest, hue);
        }
        std::cout << "rows " << blocks[band * 6].first << " to " << blocks[band * 6 + 5].first << ": hue "
                  << lowest << " to " << highest << " degrees\n";
    }
}

TEST_F(ShippedTablesTest, ProbabilityRowsAreFairAndGetHarder) {
    auto rows = mMgr.GetTemplateList<ProbabilityTemplate>();
    EXPECT_TRUE(mLog.lines.empty()) << mLog.lines.front().text;
    ASSERT_EQ(rows.size(), 27u);

    // Every draw is replayed through a scripted source so each listed number is seen to win.
    struct Replay : RandomSource {
        // Ignores the bounds and returns the number set by the loop, so a draw's outcome is chosen
        // and not random.
        int range(int, int) override { return next; }
        int next = 0;
    } replay;
    Random::install(&replay);

    double previousMean = 0;
    // Wider than int because it is doubled once more after the last row, reaching 2 to the 31st.
    long long num = 16;
    for (const auto& row : rows) {
        ASSERT_EQ(row->Num, num);
        EXPECT_EQ(mMgr.GetTemplateByPropValue<ProbabilityTemplate>("Num", row->Num), row);
        row->Init();
        // The replay needs a region to walk through, and the mean below divides by it.
        ASSERT_GT(row->AllRegion, 0) << row->Num;

        std::map<int, int> wins;
        // Each position of the region is drawn once, so wins[n] / AllRegion is the exact chance of
        // n, not an estimate.
        for (int r = 0; r < row->AllRegion; ++r) {
            replay.next = r;
            wins[row->GetValueByProbability()]++;
        }
        double mean = 0;
        for (int n : ProbabilityTemplate::DRAWABLE_NUMBERS) {
            const int weight = row->GetNumProbability(n);
            // A row must not hand out its own number or a larger one: the row for 16 may draw up
            // to 8.
            if (n >= row->Num) {
                EXPECT_LE(weight, 0) << "Num " << row->Num << " draws " << n;
            } else if (weight > 0) {
                EXPECT_GT(wins[n], 0) << "Num " << row->Num << " lists " << n << " but never draws it";
            }
            // The average exponent of the drawn numbers: half 2s and half 4s give 1.5. The product
            // is already a double, so the division loses nothing.
            mean += std::log2(n) * wins[n] / row->AllRegion;
        }
        const int small = wins[2] + wins[4] + wins[8];
        EXPECT_GT(small * 2, row->AllRegion) << "Num " << row->Num << " is not mostly small numbers";
        EXPECT_GE(mean, previousMean) << "Num " << row->Num << " is easier than the row before";
        previousMean = mean;
        num *= 2;
    }
    // replay is a local object, so it must not stay installed after the test.
    Random::install(nullptr);
    // 27 doublings from 16, so the rows ran from 16 to 2 to the 30th without a gap.
    EXPECT_EQ(num, 1LL << 31);
    // Property names are case-sensitive: "Num" finds the row for 16, "num" finds nothing.
    EXPECT_EQ(mMgr.GetTemplateByPropValue<ProbabilityTemplate>("num", 16), nullptr);
}

TEST_F(ShippedTablesTest, RewardListShrinksTowardsOneHundredYuan) {
    auto text = Resources::loadText("file/number");
    ASSERT_TRUE(text.has_value());
    auto tiers = JsonForLink::ExportJsonToArrayList(*text);
    ASSERT_TRUE(tiers.has_value());
    ASSERT_FALSE(tiers->empty());

    Money previousMoney, previousReward;
    bool first = true;
    for (const auto& tier : *tiers) {
        const auto* table = tier.table();
        ASSERT_NE(table, nullptr);
        // The amounts too must be stored as text, because they are dereferenced as strings for
        // Money::parse below.
        for (const char* member : {"id", "index", "reward", "money", "time"}) {
            ASSERT_TRUE(table->count(member)) << member;
            ASSERT_NE(table->at(member).text(), nullptr) << member;
        }
        auto money = Money::parse(*table->at("money").text());
        auto reward = Money::parse(*table->at("reward").text());
        ASSERT_TRUE(money && reward);
        EXPECT_FALSE(reward->isNegative() || reward->isZero());
        // The first tier has nothing to compare with. After it the money must rise strictly, while
        // a reward may repeat but not grow.
        if (!first) {
            EXPECT_GT(*money, previousMoney);
            EXPECT_LE(*reward, previousReward);
        }
        previousMoney = *money;
        previousReward = *reward;
        first = false;
    }
    // Holds the last tier's money after the loop. As the amounts rise strictly, the earlier tiers
    // all lie below 100.
    EXPECT_EQ(previousMoney, *Money::parse("100"));
}

} // namespace
} // namespace km
