/*
 * Holds the process-wide HTTP transport, block cipher and device id, each replaced by an install
 * call and read through a getter. With no transport installed, Http::get hands out a
 * function-local NoNetwork, while the cipher getter returns null and the device id is empty.
 * Installed pointers are stored as given and not deleted here.
 */
#include "platform/cipher.h"
#include "platform/deviceid.h"
#include "platform/http.h"

#include <atomic>

namespace km {

namespace {
// Every request completes at the next poll with no answer, as without a network.
class NoNetwork : public HttpTransport {
public:
    // The caller watches the exchange through a const pointer, while mPending keeps a writable one
    // until poll marks it done.
    std::shared_ptr<const HttpExchange> send(HttpRequest) override {
        auto ex = std::make_shared<HttpExchange>();
        mPending.push_back(ex);
        return ex;
    }
    void poll() override {
        for (auto& ex : mPending)
            ex->done = true;
        mPending.clear();
    }
    size_t inFlight() const override { return mPending.size(); }

private:
    std::vector<std::shared_ptr<HttpExchange>> mPending;
};

HttpTransport* gTransport = nullptr;
std::atomic<BlockCipher*> gCipher{nullptr};
std::string gDeviceId;

// Folds only ASCII A to Z by adding 32, whatever the locale.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}
} // namespace

const std::string* HttpResponse::header(std::string_view name) const {
    for (auto& [k, v] : headers)
        if (equalsIgnoreCase(k, name)) return &v;
    return nullptr;
}

void Http::install(HttpTransport* transport) {
    gTransport = transport;
}
HttpTransport& Http::get() {
    static NoNetwork none;
    return gTransport ? *gTransport : none;
}

void Cipher::install(BlockCipher* cipher) {
    gCipher.store(cipher);
}
BlockCipher* Cipher::get() {
    return gCipher.load();
}

void DeviceId::install(std::string id) {
    gDeviceId = std::move(id);
}
const std::string& DeviceId::get() {
    return gDeviceId;
}

} // namespace km
