/*
 * Replaces the process-wide services with members of the fixture, so that a test can inspect
 * requests, log lines and stored values without a network. The constructor installs them and the
 * destructor takes them out again, while the members still exist.
 */
#pragma once
// An engine with the fake transport, the OpenSSL cipher, an in-memory store and a log
// recorder, under development-form cipher settings.
#include "analytics/RecordingAnalytics.h"
#include "engine/EngineFixture.h"
#include "engine/MemoryPrefs.h"
#include "engine/native/OpenSslCipher.h"
#include "framework/EventBus.h"
#include "framework/GameConfig.h"
#include "net/FakeHttp.h"
#include "net/HttpClient.h"
#include "net/HttpManager.h"
#include "platform/cipher.h"
#include "platform/deviceid.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace km::test {

class NetTest : public EngineTest {
protected:
    static constexpr const char* KEY = "K0rr1m0DevKey026";
    static constexpr const char* IV = "4205839017362514";

    NetTest() {
        Settings s;
        s.baseUrlTest = "http://127.0.0.1:9";
        s.baseUrlRelease = "https://release.example";
        s.cipherKey = KEY;
        s.cipherIv = IV;
        Settings::install(s);
        // The installs from here on hand out addresses of members, which are already constructed
        // when the constructor body runs.
        Prefs::install(&prefs);
        Log::setSink(&log);
        GameConfig::setDefaultLogDebug(true);
        Cipher::install(&cipher);
        Http::install(&http);
        DeviceId::install("dev-1234");
        // The bus and the manager are shared by the whole process, so each test begins by
        // resetting them.
        EventBus::ResetForTests();
        HttpManager::ResetForTests();
        HttpClient::setFailureOutput(&failures);
    }
    ~NetTest() override {
        // The failures stream dies with the fixture, so output is pointed back at std::cout first.
        HttpClient::setFailureOutput(&std::cout);
        engine.reset(); // routines go before the transport they look at
        Http::install(nullptr);
        Cipher::install(nullptr);
        Log::setSink(nullptr);
        Prefs::install(nullptr);
        Settings::install(Settings{});
    }
    HttpClient& client() { return *HttpClient::Instance(); }
    // Matches a whole line, prefix included: part of a message is not enough.
    bool logged(const std::string& text) const {
        return std::any_of(log.lines.begin(), log.lines.end(), [&](const RecordingLogSink::Line& l) {
            return l.text == "log>>>>>>:HttpClient>>>>" + text;
        });
    }
    // Counts lines, not occurrences: a line holding the text twice counts once.
    size_t linesContaining(const std::string& text) const {
        return size_t(std::count_if(log.lines.begin(), log.lines.end(), [&](const RecordingLogSink::Line& l) {
            return l.text.find(text) != std::string::npos;
        }));
    }

    MemoryPrefs prefs;
    RecordingLogSink log;
    OpenSslCipher cipher;
    FakeHttp http;
    RecordingAnalytics analytics;
    std::ostringstream failures; // descriptions of unreadable answers
};

} // namespace km::test
