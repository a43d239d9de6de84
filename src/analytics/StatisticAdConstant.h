#pragma once
// Ad event names. The interstitial ones go out followed by "_" and the placement id; the
// rewarded-video ones as they stand.
namespace km::StatisticAdConstant {

inline constexpr const char* AD_INTER_REQUEST = "ad_inter_request";
inline constexpr const char* AD_INTER_FILL = "ad_inter_fill";
inline constexpr const char* AD_INTER_FILL_FAILED = "ad_inter_fill_failed";
inline constexpr const char* AD_INTER_SHOW_FAILED = "ad_inter_show_failed";
inline constexpr const char* AD_INTER_SHOW = "ad_inter_show";
inline constexpr const char* AD_RV_REQUEST = "ad_rv_request";
inline constexpr const char* AD_RV_FILL = "ad_rv_fill";
inline constexpr const char* AD_RV_FILL_FAILED = "ad_rv_fill_failed";
inline constexpr const char* AD_RV_SHOW_FAILED = "ad_rv_show_failed";
inline constexpr const char* AD_RV_SHOW = "ad_rv_show";

} // namespace km::StatisticAdConstant
