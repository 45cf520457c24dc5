#include "record_store.h"

namespace dravik::server {

SubmitOutcome RecordStore::Submit(int level, std::string_view nameUtf8, int tenths) {
    const Submission submission{level, std::string(nameUtf8), tenths};
    return SubmitAll(std::span(&submission, 1), WriteLimits{})[0];
}

std::unique_ptr<RecordStore> OpenStore(std::string_view uri, const StoreSettings& settings) {
    if (uri.starts_with("sqlite:")) {
        const std::string path(uri.substr(7));
        if (path.empty()) {
            throw StoreError("sqlite: store needs a file path");
        }
        return OpenSqliteStore(path, settings);
    }
    if (uri.starts_with("postgresql://") || uri.starts_with("postgres://")) {
        return OpenPostgresStore(std::string(uri), settings);
    }
    throw StoreError("unknown store (expected sqlite:PATH or postgresql://...): " +
                     RedactStoreUri(uri));
}

std::string RedactStoreUri(std::string_view uri) {
    std::string text(uri);
    // postgresql://user:password@host/... : hide what lies between the first ':' after the
    // scheme and the '@'.
    const std::size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        const std::size_t authorityStart = scheme + 3;
        const std::size_t authorityEnd = text.find_first_of("/?", authorityStart);
        const std::size_t at = text.rfind('@', authorityEnd);
        if (at != std::string::npos && at >= authorityStart) {
            const std::size_t colon = text.find(':', authorityStart);
            if (colon != std::string::npos && colon < at) {
                text.replace(colon + 1, at - colon - 1, "***");
            }
        }
    }
    // A password given as a query parameter.
    const std::size_t password = text.find("password=");
    if (password != std::string::npos) {
        const std::size_t valueStart = password + 9;
        const std::size_t valueEnd = text.find('&', valueStart);
        text.replace(valueStart,
                     (valueEnd == std::string::npos ? text.size() : valueEnd) - valueStart, "***");
    }
    return text;
}

}  // namespace dravik::server
