/*
 * Reads the switches from bound fields; an absent log field leaves that switch unchanged.
 */
#include "framework/GameConfig.h"

namespace km {

void GameConfig::bindFields(const FieldBinder& fields) {
    if (fields.has("isLogDebug")) setLogDebug(fields.flag("isLogDebug", true));
    isMusicMute = fields.flag("isMusicMute", false);
    isAudioMute = fields.flag("isAudioMute", false);
}

} // namespace km
