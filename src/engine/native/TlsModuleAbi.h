#pragma once
// The boundary between the game and its https module (korrimo-tls.so, opened on the first
// https request). Plain C: the game and the module each carry their own static copy of the
// C++ runtime, so no C++ object, exception or allocation crosses; every pointer is the
// caller's, valid for the call only. The module catches everything on its side.
#include <stddef.h>
#include <stdint.h>

extern "C" {

#define KORRIMO_TLS_ENTRY "korrimo_tls_api"
#define KORRIMO_TLS_ABI 1

struct KmTlsText {
    const char* data;
    size_t size;
};

struct KmTlsHeader {
    KmTlsText name;
    KmTlsText value;
};

// A request already checked by the game: host without brackets, port in digits, the path
// with its query.
struct KmTlsRequest {
    KmTlsText method;
    KmTlsText host;
    KmTlsText port;
    KmTlsText hostHeader;
    KmTlsText path;
    const KmTlsHeader* headers;
    size_t headerCount;
    KmTlsText body;
    int hasBody;
    double timeoutSeconds;
};

// One exchange's end, called from inside poll(): status 0 for every failure, with nothing
// else. Must not throw.
typedef void (*KmTlsFinished)(void* context, int status, const KmTlsHeader* headers, size_t headerCount,
                              KmTlsText body);

struct KmTlsApi {
    uint32_t abi; // KORRIMO_TLS_ABI
    // A client: its own event loop and TLS settings, the trusted roots read as for any
    // OpenSSL program. Null on failure, with the reason in `error` (always terminated).
    void* (*create)(char* error, size_t errorSize);
    // Ends every exchange still under way without calling back.
    void (*destroy)(void* client);
    // 0: could not start (`finished` is never called); else `finished` is called exactly once
    // from a later poll(), unless the client is destroyed first.
    int (*start)(void* client, const KmTlsRequest* request, KmTlsFinished finished, void* context);
    // Moves every exchange on without waiting; the number still under way.
    size_t (*poll)(void* client);
};

typedef const KmTlsApi* (*KmTlsEntry)(void);
}
